#!/bin/sh
# Builds the fuzz targets with clang and runs each for FUZZ_SECONDS (default
# 120) on its seed corpus (fuzz/seeds/<target>/), keeping what it finds in
# fuzz-out/<target>/. An input that runs longer than 20 seconds counts as a
# hang. Exits non-zero on the first crash, leak, hang or memory blow-up.
set -e
cd "$(dirname "$0")/.."
KV_NEED_CLANG=1 sh scripts/bootstrap.sh
build=${FUZZ_BUILD:-build-fuzz}
seconds=${FUZZ_SECONDS:-120}
CXX=clang++ cmake -S . -B "$build" -DKV_FUZZ=ON -DKV_TESTS=OFF -DKV_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)"
for exe in "$build"/bin/fuzz_*; do
  name=$(basename "$exe" | sed 's/^fuzz_//')
  corpus=fuzz-out/$name
  mkdir -p "$corpus"
  seeds=fuzz/seeds/$name
  [ -d "$seeds" ] || seeds=
  echo "== fuzz $name for ${seconds}s"
  "$exe" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -timeout=20 -print_final_stats=1 \
    -artifact_prefix="$corpus/" "$corpus" $seeds 2>&1 | grep -E '^(stat::|#[0-9]+[[:space:]]+DONE|==|SUMMARY|artifact)' || true
  if ls "$corpus"/crash-* "$corpus"/leak-* "$corpus"/timeout-* "$corpus"/oom-* >/dev/null 2>&1; then
    echo "fuzz $name: found a failing input in $corpus" >&2
    exit 1
  fi
done
