#!/bin/sh
# The demo: builds the programs it runs (nothing else: no tests, no
# benchmarks), then the sample database with kvddl and kvload in a fresh
# folder under the build folder, checks it with kvcheck, and runs KVUTIMSG
# on the sample message file there and KVREPORT's seven reports. The build
# prints one line per step; CMake's and the compiler's output go to
# BUILD/demo.log. JOBS and CMAKE_FLAGS are taken from the environment.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
examples=$root/examples
build=${1:-build}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
programs="kvddl kvload kvcheck kvutimsg kvreport"

sh "$root/scripts/bootstrap.sh" || exit 1
mkdir -p "$build" || exit 1
build=$(cd "$build" && pwd) || exit 1
log=$build/demo.log
: > "$log"
# A fresh build folder is set up for the programs alone, optimised without
# debug information (the quickest optimised build); one that exists keeps
# the options it was configured with.
fresh=""
[ -f "$build/CMakeCache.txt" ] || fresh="-DKV_TESTS=OFF -DKV_BENCH=OFF -DCMAKE_BUILD_TYPE=Release"
me=demo
. "$root/scripts/steps.sh"
# shellcheck disable=SC2086
step "configure ($build; output in $log)" cmake -S "$root" -B "$build" $fresh ${CMAKE_FLAGS:-}
step "build $programs" cmake --build "$build" -j "$jobs" --target demo_programs
bin=$build/bin
demo=$build/demo

rm -rf "$demo"
mkdir -p "$demo" || exit 1
echo "== kvddl: examples/kestrava.ddl -> KV01CDB.DBD"
"$bin/kvddl" "$examples/kestrava.ddl" "$demo/KV01CDB.DBD" || exit 1

# The global record names the directory of the importer. DOS gives the
# importer's path 81 characters, so the bundled sample importer is used where
# it lies when its directory is short and plain enough, and a copy in the
# demo folder otherwise.
importer_dir=$examples
case "$importer_dir" in
  *[!A-Za-z0-9_./-]*) plain=no ;;
  *) plain=yes ;;
esac
if [ "$plain" = no ] || [ ${#importer_dir} -gt 68 ] || [ ! -x "$examples/UTIIMPRT.EXE" ]; then
  mkdir -p "$demo/UTI" && cp "$examples/UTIIMPRT.EXE" "$demo/UTI/" && chmod +x "$demo/UTI/UTIIMPRT.EXE" || exit 1
  importer_dir=UTI
fi
grep -v '"type":"D1_GLOBAL"' "$examples/kestrava.jsonl" > "$demo/sample.jsonl" || exit 1
printf '{"type":"D1_GLOBAL","fields":{"Global":3,"ImportDir":"%s"}}\n' "$importer_dir" >> "$demo/sample.jsonl"

echo "== kvload: the sample records (importer directory $importer_dir)"
"$bin/kvload" "$demo" "$demo/sample.jsonl" || exit 1
if [ -x "$bin/kvcheck" ]; then
  echo "== kvcheck"
  "$bin/kvcheck" "$demo" || exit 1
fi
cp "$examples/VAROZIVU.1" "$demo/" || exit 1

cd "$demo" || exit 1
if [ -x "$bin/kvutimsg" ]; then
  echo "== KVUTIMSG VAROZIVU.1 1"
  "$bin/kvutimsg" VAROZIVU.1 1
  rc=$?
  echo "== KVUTIMSG exit code $rc"
  [ "$rc" -eq 0 ] || exit 1
else
  echo "== KVUTIMSG is not built yet; skipped"
fi
if [ -x "$bin/kvreport" ]; then
  echo "== KVREPORT 1 2 3 4 5 6 7"
  "$bin/kvreport" 1 2 3 4 5 6 7
  rc=$?
  echo "== KVREPORT exit code $rc"
  [ "$rc" -eq 0 ] || exit 1
else
  echo "== KVREPORT is not built yet; skipped"
fi
echo "== demo done; the database is in $demo"
exit 0
