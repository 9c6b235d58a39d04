#!/bin/sh
# The Debian packages: sets up BUILD (a fresh one without tests or
# benchmarks, as `make` does; one that exists keeps its options), builds the
# programs, makes the two .deb files with cpack (kestrava and
# libkvengine-dev) and checks them with lintian, which fails on an error or
# a warning. Prints one line per step; the output of CMake, the compiler,
# cpack and lintian goes to BUILD/package.log. JOBS and CMAKE_FLAGS are
# taken from the environment.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

sh "$root/scripts/bootstrap.sh" package || exit 1
mkdir -p "$build" || exit 1
build=$(cd "$build" && pwd) || exit 1
log=$build/package.log
: > "$log"
fresh=""
[ -f "$build/CMakeCache.txt" ] || fresh="-DKV_TESTS=OFF -DKV_BENCH=OFF"
me=package
. "$root/scripts/steps.sh"
# shellcheck disable=SC2086
step "configure ($build; output in $log)" cmake -S "$root" -B "$build" $fresh ${CMAKE_FLAGS:-}
step "build" cmake --build "$build" -j "$jobs"
rm -f "$build"/kestrava_*.deb "$build"/libkvengine-dev_*.deb
step "cpack: kestrava and libkvengine-dev" sh -c 'cd "$1" && cpack -G DEB' cpack "$build"
# lintian warns about running as root (a container, CI); as root it is
# told that this is meant.
as_root=""
[ "$(id -u)" = "0" ] && as_root=--allow-root
step "lintian" sh -c 'cd "$1" && shift && lintian "$@" --fail-on error,warning kestrava_*.deb libkvengine-dev_*.deb' \
  lintian "$build" $as_root
echo "== packages in $build:" $(cd "$build" && ls kestrava_*.deb libkvengine-dev_*.deb)
exit 0
