#!/bin/sh
# The test suite: sets up BUILD with the tests, builds everything and runs
# every test with ctest. The build prints one line per step; CMake's and the
# compiler's output go to BUILD/test.log, and the tests are shown as they
# run. JOBS and CMAKE_FLAGS are taken from the environment.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

sh "$root/scripts/bootstrap.sh" test || exit 1
mkdir -p "$build" || exit 1
build=$(cd "$build" && pwd) || exit 1
log=$build/test.log
: > "$log"
me=test
. "$root/scripts/steps.sh"
# shellcheck disable=SC2086
step "configure ($build; output in $log)" cmake -S "$root" -B "$build" -DKV_TESTS=ON ${CMAKE_FLAGS:-}
step "build" cmake --build "$build" -j "$jobs"
echo "== test"
cd "$build" && exec ctest --output-on-failure --no-tests=error -j "$jobs"
