#!/bin/sh
# Runs bench/compare (KVREPORT against sqlite3, KVUTIMSG against cat; scales
# in BENCH_SCALES, default 1), then every Google Benchmark program of the
# build, the engine-call cases on the database bench/compare built.
build=${1:-build}
scales=${BENCH_SCALES:-1}
KV_NEED_SQLITE=1 sh "$(dirname "$0")/bootstrap.sh" || exit 1
# shellcheck disable=SC2086
sh "$(dirname "$0")/../bench/compare" "$build" $scales || exit 1
last=$(echo "$scales" | awk '{ print $NF }')
KV_BENCH_DB=$(cd "$build" && pwd)/bench-data/scale-$last/db
export KV_BENCH_DB
found=0
for b in "$build"/bin/bench_*; do
  [ -x "$b" ] || continue
  found=1
  echo "== $(basename "$b")"
  "$b" || exit 1
done
[ "$found" = 1 ] || echo "bench: no benchmarks built (Google Benchmark missing?)"
