#!/bin/sh
# Installs a build into a scratch folder and uses it as someone who installed
# the package would: every installed program answers --version with the one
# version number, each has its man page, the header and the sample database
# are in place, the installed kvddl and kvload build the sample database,
# and a project of its own (examples/kvengine_consumer) finds the library
# with find_package(kvengine), builds against it and reads that database.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build}" && pwd)
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "install-check: $*" >&2
  exit 1
}

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in $build/CMakeCache.txt"
cmake --build "$build" -j "$jobs" >/dev/null
cmake --install "$build" --prefix "$scratch/usr" >/dev/null
prefix=$scratch/usr

programs=$(cd "$prefix/bin" && ls)
[ -n "$programs" ] || fail "no programs installed"
for p in kvutimsg kvreport kvddl kvload kvdump kvcheck; do
  [ -x "$prefix/bin/$p" ] || fail "$p is not installed"
done
for p in $programs; do
  [ -s "$prefix/share/man/man1/$p.1" ] || fail "$p has no man page"
  case $p in
    kvutimsg | kvreport) continue ;;  # their command line is the door's
  esac
  line=$("$prefix/bin/$p" --version) || fail "$p --version failed"
  [ "$line" = "$p (Kestrava sysop tools) $version" ] || fail "$p --version printed '$line'"
  page=$prefix/share/man/man1/$p.1
  grep -q '^\.SH SYNOPSIS' "$page" && grep -qF "$line" "$page" || fail "$p.1 lacks the synopsis or the version"
done
[ -f "$prefix/include/kestrava/engine/db.h" ] || fail "engine/db.h is not installed"
for f in kestrava.ddl kestrava.jsonl VAROZIVU.1 UTIIMPRT.EXE; do
  [ -f "$prefix/share/kestrava/$f" ] || fail "share/kestrava/$f is not installed"
done

db=$scratch/db
mkdir -p "$db"
"$prefix/bin/kvddl" "$prefix/share/kestrava/kestrava.ddl" "$db/KV01CDB.DBD" >/dev/null
"$prefix/bin/kvload" "$db" "$prefix/share/kestrava/kestrava.jsonl" >/dev/null 2>&1 || fail "kvload failed"
users=$(grep -c '"type":"A_USERS"' "$prefix/share/kestrava/kestrava.jsonl")

cmake -S "$root/examples/kvengine_consumer" -B "$scratch/consumer" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null ||
  fail "find_package(kvengine) failed"
cmake --build "$scratch/consumer" >/dev/null || fail "the consumer project does not build"
out=$("$scratch/consumer/count_users" "$db") || fail "count_users failed"
[ "$out" = "$users users" ] || fail "count_users printed '$out', expected '$users users'"
echo "install-check: $(echo $programs | wc -w) programs, man pages, header, sample database and find_package(kvengine) in order"
