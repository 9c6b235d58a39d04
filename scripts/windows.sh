#!/bin/sh
# The Windows build on Linux: cross-compiles every program, tool and test
# executable with mingw-w64 into build-windows/ (statically linked .exe
# files), and with "test" runs the whole test suite under Wine.
#   sh scripts/windows.sh build [BUILD]
#   sh scripts/windows.sh test [BUILD]
# The Wine prefix lives in BUILD/wine-prefix; it is made on first use,
# headless, and works as root. After the suite, when the Linux build
# ($BUILD, default build/) is there, scripts/compare_windows.sh checks that
# both builds' programs give the same bytes.
set -e
cd "$(dirname "$0")/.."
root=$(pwd)
what=${1:-build}
build=${2:-${BUILD_WINDOWS:-build-windows}}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
case "$what" in
  build) sh scripts/bootstrap.sh windows ;;
  test) sh scripts/bootstrap.sh windows wine ;;
  *) echo "windows.sh: build or test, not $what" >&2; exit 4 ;;
esac

cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DKV_BENCH=OFF ${CMAKE_FLAGS:-} >/dev/null
cmake --build "$build" -j "$jobs"
[ "$what" = test ] || exit 0

build=$(cd "$build" && pwd)
export WINEPREFIX="$build/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# No display: Wine's console programs need none, and it must not look for one.
unset DISPLAY WAYLAND_DISPLAY
# Wine would give the system the zone named by a POSIX TZ, which the Windows
# C runtime reads by its own rules (and takes as UTC): without TZ both use
# the machine's zone, as on a Windows machine.
unset TZ
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "== windows: making the Wine prefix $WINEPREFIX"
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w
fi
# Wine's own background programs start with the first program of a prefix
# and inherit its standard streams; a test runner that reads a test's
# output through a pipe would wait for them forever. So one idle command
# interpreter, its streams on /dev/null and its input on a FIFO, keeps them
# running, started apart from the tests, until the run ends.
# The interpreter tells that it runs (and so Wine's programs too) by
# writing a file; the tests start only then.
keep="$build/wine-keep.fifo"
ready="$build/wine-ready.txt"
rm -f "$keep" "$ready" && mkfifo "$keep"
wine cmd.exe <"$keep" >/dev/null 2>&1 &
exec 9>"$keep"
printf 'echo ready> Z:%s\n' "$(printf '%s' "$ready" | tr / '\\')" >&9
waited=0
while [ ! -f "$ready" ]; do
  waited=$((waited + 1))
  if [ $waited -gt 600 ]; then
    echo "windows: Wine did not start" >&2
    exit 1
  fi
  sleep 0.1
done
cd "$build"
status=0
# Wine now and then fails to start a program on a busy machine (a test that
# ends at once with no output); such a test is run again, up to three times
# in all. A test that fails for a reason of its own fails every time.
ctest --output-on-failure -j "$jobs" --repeat until-pass:3 || status=$?
cd "$root"
# With a Linux build beside it, every program must give the same bytes.
linux=${BUILD:-build}
if [ "$status" = 0 ] && [ -x "$linux/bin/kvtest_importer" ]; then
  # Run again once when it fails, for the same reason as the tests above.
  sh scripts/compare_windows.sh "$linux" "$build" ||
    { echo "windows: the comparison failed; once more" >&2; sh scripts/compare_windows.sh "$linux" "$build"; } ||
    status=$?
fi
exec 9>&-  # end of input: the interpreter ends
wait
# Wine's driver programs can outlive it; end this prefix's server and them.
wineserver -k 2>/dev/null || true
rm -f "$keep" "$ready"
exit $status
