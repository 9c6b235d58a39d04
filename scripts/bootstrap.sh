#!/bin/sh
# Finds what a make target needs and is missing. Building the programs
# needs cmake, g++ and make; each argument names one more need:
#   test     GoogleTest                       (make test)
#   bench    Google Benchmark                 (make bench)
#   fuzz     clang and its fuzzer runtime     (make fuzz; also KV_NEED_CLANG=1)
#   package  the Debian packaging tools and lintian (make package)
#   dos      DOSBox and nasm                  (make test-dos)
#   windows  mingw-w64 and GoogleTest's sources (make windows)
#   wine     Wine                             (make test-windows)
#   sqlite   sqlite3                          (make bench; also KV_NEED_SQLITE=1)
# for example `sh scripts/bootstrap.sh test`. As root it installs the missing
# Debian packages; otherwise it prints the one command that does and stops.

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
need() { missing="$missing $1"; }

command -v cmake >/dev/null 2>&1 || need cmake
command -v g++ >/dev/null 2>&1 || need g++
command -v make >/dev/null 2>&1 || need make
[ -n "${KV_NEED_CLANG:-}" ] && set -- "$@" fuzz
[ -n "${KV_NEED_SQLITE:-}" ] && set -- "$@" sqlite
for what in "$@"; do
  case "$what" in
    test) [ -f /usr/include/gtest/gtest.h ] || need libgtest-dev ;;
    bench) [ -f /usr/include/benchmark/benchmark.h ] || need libbenchmark-dev ;;
    fuzz)
      command -v clang++ >/dev/null 2>&1 || need clang
      ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 || need libclang-rt-14-dev
      ;;
    package)
      command -v dpkg-shlibdeps >/dev/null 2>&1 || need dpkg-dev
      command -v lintian >/dev/null 2>&1 || need lintian
      ;;
    dos)
      command -v dosbox >/dev/null 2>&1 || need dosbox
      command -v nasm >/dev/null 2>&1 || need nasm
      ;;
    sqlite) command -v sqlite3 >/dev/null 2>&1 || need sqlite3 ;;
    windows | wine) ;;  # windows_needs above
    *)
      echo "bootstrap: unknown need '$what' (test, bench, fuzz, package, dos, sqlite, windows, wine)" >&2
      exit 1
      ;;
  esac
done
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
