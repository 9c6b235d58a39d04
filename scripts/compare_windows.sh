#!/bin/sh
# Runs every program of the Linux build and of the Windows build (under
# Wine) on the same inputs in two fresh folders, and compares what they give
# byte for byte: standard output, standard error, exit codes, and every file
# they leave behind (the database files included).
#   sh scripts/compare_windows.sh [BUILD] [BUILD_WINDOWS]
# The Windows build's Wine prefix must exist (scripts/windows.sh test makes
# it). KVREPORT's headings carry the date and time of the run; those are
# blanked before the comparison.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
linux=$(cd "${1:-build}" && pwd) || exit 2
windows=$(cd "${2:-build-windows}" && pwd) || exit 2
out=$windows/compare
export WINEPREFIX="$windows/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

# run SIDE NAME PROGRAM ARGS...: one step, its streams and exit code kept
# as NAME.out, NAME.err and NAME.rc in the side's folder.
run() {
  side=$1 name=$2 program=$3
  shift 3
  if [ "$side" = linux ]; then
    "$linux/bin/$program" "$@" >"$out/$side.$name.out" 2>"$out/$side.$name.err"
  else
    wine "$windows/bin/$program.exe" "$@" >"$out/$side.$name.out" 2>"$out/$side.$name.err"
  fi
  echo $? >"$out/$side.$name.rc"
}

rm -rf "$out"
mkdir -p "$out"
for side in linux windows; do
  work=$out/$side
  mkdir -p "$work/UTI"
  cp "$root/examples/kestrava.ddl" "$root/examples/VAROZIVU.1" "$work/"
  grep -v '"type":"D1_GLOBAL"' "$root/examples/kestrava.jsonl" >"$work/sample.jsonl"
  printf '{"type":"D1_GLOBAL","fields":{"Global":3,"ImportDir":"UTI"}}\n' >>"$work/sample.jsonl"
  if [ "$side" = linux ]; then
    cp "$linux/bin/kvtest_importer" "$work/UTI/UTIIMPRT.EXE"
  else
    cp "$windows/bin/kvtest_importer.exe" "$work/UTI/UTIIMPRT.EXE"
  fi
  cd "$work" || exit 2
  run $side ddl kvddl kestrava.ddl KV01CDB.DBD
  run $side print kvddl --print KV01CDB.DBD
  run $side load kvload . sample.jsonl
  run $side check kvcheck .
  run $side dump kvdump .
  run $side usage kvutimsg
  run $side import kvutimsg VAROZIVU.1 1
  run $side missing kvutimsg VAROZIVU.9 1
  run $side report kvreport 1 2 3 4 5 6 7
  run $side undefined kvreport 8
  run $side version kvreport --version
  for f in "$out/$side".report.out; do
    sed 's#[0-9][0-9]/[0-9][0-9]/[0-9][0-9]#mm/dd/yy#; s#[0-9][0-9]:[0-9][0-9]:[0-9][0-9]#hh:mm:ss#' "$f" >"$f.masked"
    mv "$f.masked" "$f"
  done
  rm -f importer_cwd.txt  # the folder's own path differs
  cd "$root" || exit 2
done

status=0
steps=0
for f in "$out"/linux.*; do
  base=${f#"$out"/linux.}
  steps=$((steps + 1))
  cmp -s "$f" "$out/windows.$base" || { echo "compare: $base differs" >&2; status=1; }
done
files=$( (cd "$out/linux" && find . -type f | sort) )
[ "$files" = "$( (cd "$out/windows" && find . -type f | sort) )" ] || { echo "compare: the folders hold different files" >&2; status=1; }
count=0
for f in $files; do
  case "$f" in ./UTI/UTIIMPRT.EXE) continue ;; esac
  count=$((count + 1))
  cmp -s "$out/linux/$f" "$out/windows/$f" || { echo "compare: file $f differs" >&2; status=1; }
done
[ $status = 0 ] && echo "compare: Linux and Windows agree on $steps outputs and $count files"
exit $status
