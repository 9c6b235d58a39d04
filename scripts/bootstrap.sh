#!/bin/sh
# Finds what the build needs and is missing (cmake, g++, GoogleTest, Google
# Benchmark). As root it installs the missing Debian packages; otherwise it
# prints the one command that does and stops.

# The Windows cross build (scripts/windows.sh) asks for "windows": mingw-w64
# and GoogleTest's sources; its test run asks for "wine" too. Installed on
# their own, without recommended packages (Wine's recommends are a desktop).
windows_needs() {
  wmissing=""
  for need in "$@"; do
    case "$need" in
      windows)
        command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 || wmissing="$wmissing g++-mingw-w64-x86-64-posix"
        [ -f /usr/src/googletest/CMakeLists.txt ] || wmissing="$wmissing googletest" ;;
      wine)
        { command -v wine >/dev/null 2>&1 && [ -x /usr/lib/wine/wine64 ]; } || wmissing="$wmissing wine wine64" ;;
    esac
  done
  [ -z "$wmissing" ] && return 0
  if [ "$(id -u)" != "0" ]; then
    echo "bootstrap: missing$wmissing. Install with:" >&2
    echo "  sudo apt-get install -y --no-install-recommends$wmissing" >&2
    exit 1
  fi
  echo "bootstrap: installing$wmissing"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q >/dev/null && apt-get install -y -q --no-install-recommends $wmissing >/dev/null || {
    echo "bootstrap: apt-get install failed" >&2
    exit 1
  }
}
windows_needs "$@"

missing=""
command -v cmake >/dev/null 2>&1 || missing="$missing cmake"
command -v g++ >/dev/null 2>&1 || missing="$missing g++"
command -v make >/dev/null 2>&1 || missing="$missing make"
[ -f /usr/include/gtest/gtest.h ] || missing="$missing libgtest-dev"
[ -f /usr/include/benchmark/benchmark.h ] || missing="$missing libbenchmark-dev"
[ -n "${KV_NEED_SQLITE:-}" ] && ! command -v sqlite3 >/dev/null 2>&1 && missing="$missing sqlite3"
if [ -n "${KV_NEED_CLANG:-}" ]; then
  command -v clang++ >/dev/null 2>&1 || missing="$missing clang"
  ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 || missing="$missing libclang-rt-14-dev"
fi
[ -z "$missing" ] && exit 0

if [ "$(id -u)" = "0" ]; then
  echo "bootstrap: installing$missing"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q >/dev/null && apt-get install -y -q $missing >/dev/null || {
    echo "bootstrap: apt-get install failed" >&2
    exit 1
  }
else
  echo "bootstrap: missing$missing. Install with:" >&2
  echo "  sudo apt-get install -y$missing" >&2
  exit 1
fi
