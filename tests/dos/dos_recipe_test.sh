#!/bin/sh
# The README's recipe for a DOS importer, run as a sysop would set it up:
# examples/dos/UTIRUN.BAT and the host wrapper examples/dos/UTIIMPRT.EXE
# (both shown in the README as they stand) beside a real DOS program under
# DOSBox, which reads the UTI file KVUTIMSG wrote. An importer that ends
# with 0 has the message file deleted; one that ends with 1 has it kept,
# also when a marker of an earlier success is still there.
#   sh dos_recipe_test.sh SOURCE-DIR BIN-DIR
# Exit code 77 (skipped) when dosbox or nasm is missing, unless
# KV_DOS_REQUIRED=1 (make test-dos), which makes that a failure.
set -u
root=$1
bin=$2
fail() {
  echo "dos recipe: $*" >&2
  exit 1
}
for tool in dosbox nasm; do
  if ! command -v $tool >/dev/null 2>&1; then
    [ "${KV_DOS_REQUIRED:-0}" = 1 ] && fail "$tool is not installed (sh scripts/bootstrap.sh dos)"
    echo "dos recipe: skipped, $tool is not installed (make test-dos installs it)"
    exit 77
  fi
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# What the README shows is what is run here.
readme=$(cat "$root/README.md")
for f in UTIRUN.BAT UTIIMPRT.EXE; do
  block=$(tr -d '\r' <"$root/examples/dos/$f" | sed 's/^\(.\)/    \1/')
  case "$readme" in
    *"$block"*) ;;
    *) fail "README.md does not show examples/dos/$f as it stands" ;;
  esac
done

# The drive C: of DOSBox and of the programs: C:\BBS\UTI, the importer's
# folder the sample's global record names, and C:\BBS\KESTRAVA, the database.
drive=$scratch/drive
uti=$drive/BBS/UTI
db=$drive/BBS/KESTRAVA
mkdir -p "$uti" "$db" "$scratch/home"
cp "$root/examples/dos/UTIRUN.BAT" "$root/examples/dos/dosbox.conf" "$uti/"
cp "$root/examples/dos/UTIIMPRT.EXE" "$uti/UTIIMPRT.EXE"
chmod +x "$uti/UTIIMPRT.EXE"
"$bin/kvddl" "$root/examples/kestrava.ddl" "$db/KV01CDB.DBD" >/dev/null || fail "kvddl failed"
"$bin/kvload" "$db" "$root/examples/kestrava.jsonl" >/dev/null 2>&1 || fail "kvload failed"
grep -qF '"ImportDir":"C:\\BBS\\UTI"' "$root/examples/kestrava.jsonl" || fail "the sample's importer folder is not C:\\BBS\\UTI"

# The UTI file KVUTIMSG writes for the sample message file, taken by a host
# importer that keeps a copy: what the DOS importer must read.
mkdir -p "$scratch/host"
printf '#!/bin/sh\ncp "$2" "%s"\n' "$scratch/expected.uti" >"$scratch/host/UTIIMPRT.EXE"
chmod +x "$scratch/host/UTIIMPRT.EXE"
mkdir -p "$scratch/expect"
cp "$db"/* "$scratch/expect/"
( cd "$scratch/expect" && "$bin/kvedit" . D1_GLOBAL Global=3 --set "ImportDir=$scratch/host/" >/dev/null &&
  cp "$root/examples/VAROZIVU.1" . && "$bin/kvutimsg" VAROZIVU.1 1 >/dev/null ) || fail "the host importer's run failed"
[ -s "$scratch/expected.uti" ] || fail "no UTI file from the host importer's run"

# run EXIT-CODE: the DOS importer assembled to end with EXIT-CODE, KVUTIMSG
# run on a fresh copy of the sample message file; KVUTIMSG's exit code is
# left in $rc.
run() {
  nasm -f bin -DEXIT_CODE="$1" -o "$uti/UTIDOS.EXE" "$root/tests/dos/importer.asm" || fail "nasm failed"
  rm -f "$uti/IMPORTED.UTI"
  cp "$root/examples/VAROZIVU.1" "$db/"
  ( cd "$db" && HOME=$scratch/home KV_DRIVE_C=$drive "$bin/kvutimsg" VAROZIVU.1 1 >"$scratch/out.txt" 2>&1 )
  rc=$?
}

run 0
[ $rc = 0 ] || { cat "$scratch/out.txt"; fail "KVUTIMSG exited with $rc after a successful DOS import"; }
[ -f "$uti/IMPORTED.UTI" ] || fail "the DOS importer did not run"
cmp -s "$uti/IMPORTED.UTI" "$scratch/expected.uti" || fail "the DOS importer read other bytes than KVUTIMSG wrote"
[ ! -e "$db/VAROZIVU.1" ] || fail "the message file was kept after a successful import"
[ ! -e "$db/_AROZIVU.1" ] || fail "the UTI file was left behind"

# A failed import, with the marker of the last success still in place.
printf 'OK\r\n' >"$uti/UTIOK.TXT"
run 1
[ $rc = 8 ] || { cat "$scratch/out.txt"; fail "KVUTIMSG exited with $rc after a failed DOS import, expected 8"; }
[ -f "$uti/IMPORTED.UTI" ] || fail "the failing DOS importer did not run"
cmp -s "$db/VAROZIVU.1" "$root/examples/VAROZIVU.1" || fail "the message file was not kept after a failed import"
[ ! -e "$db/_AROZIVU.1" ] || fail "the UTI file was left behind"
echo "dos recipe: a DOS importer under DOSBox: success deletes the message file, failure keeps it"
