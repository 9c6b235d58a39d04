#!/bin/sh
# Finds what the build needs and is missing (cmake, g++, GoogleTest, Google
# Benchmark). As root it installs the missing Debian packages; otherwise it
# prints the one command that does and stops.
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
