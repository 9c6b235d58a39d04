#!/bin/sh
# Runs every benchmark program of the build.
build=${1:-build}
found=0
for b in "$build"/bin/bench_*; do
  [ -x "$b" ] || continue
  found=1
  echo "== $(basename "$b")"
  "$b" || exit 1
done
[ "$found" = 1 ] || echo "bench: no benchmarks built (Google Benchmark missing?)"
