#!/bin/sh
# Finds what a make target needs and is missing. Building the programs
# needs cmake, g++ and make; each argument names one more need:
#   test     GoogleTest                       (make test)
#   bench    Google Benchmark                 (make bench)
#   fuzz     clang and its fuzzer runtime     (make fuzz; also KV_NEED_CLANG=1)
#   package  the Debian packaging tools       (make package)
# for example `sh scripts/bootstrap.sh test`. As root it installs the missing
# Debian packages; otherwise it prints the one command that does and stops.
missing=""
need() { missing="$missing $1"; }

command -v cmake >/dev/null 2>&1 || need cmake
command -v g++ >/dev/null 2>&1 || need g++
command -v make >/dev/null 2>&1 || need make
[ -n "${KV_NEED_CLANG:-}" ] && set -- "$@" fuzz
for what in "$@"; do
  case "$what" in
    test) [ -f /usr/include/gtest/gtest.h ] || need libgtest-dev ;;
    bench) [ -f /usr/include/benchmark/benchmark.h ] || need libbenchmark-dev ;;
    fuzz)
      command -v clang++ >/dev/null 2>&1 || need clang
      ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 || need libclang-rt-14-dev
      ;;
    package) command -v dpkg-shlibdeps >/dev/null 2>&1 || need dpkg-dev ;;
    *)
      echo "bootstrap: unknown need '$what' (test, bench, fuzz, package)" >&2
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
