#!/bin/sh
# The demo: builds the sample database with kvddl and kvload in a fresh
# folder under the build folder, checks it with kvcheck, then runs KVUTIMSG
# on the sample message file there and KVREPORT's seven reports. A program
# that is not built yet is skipped.
set -u
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
examples=$root/examples
build=$(cd "$build" 2>/dev/null && pwd) || { echo "demo: no build folder $1"; exit 1; }
bin=$build/bin
demo=$build/demo

for tool in kvddl kvload; do
  if [ ! -x "$bin/$tool" ]; then
    echo "demo: $tool is not built yet; no sample database to show"
    exit 0
  fi
done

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
