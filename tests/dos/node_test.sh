#!/bin/sh
# The writing tools beside a node of the door under DOSBox: a small DOS
# program (holder.asm) opens a file of the database through DOS and keeps
# it open, as a node does. Every writing tool refuses, names the file and
# the emulator's process, and leaves every file byte-identical; kvedit
# --wait goes on once the DOS program has closed the file; kvcheck and
# kvdump run beside it and say that it is open.
#   sh node_test.sh SOURCE-DIR BIN-DIR
# Exit code 77 (skipped) when dosbox or nasm is missing, unless
# KV_DOS_REQUIRED=1 (make test-dos).
set -u
root=$1
bin=$2
fail() {
  echo "dos node: $*" >&2
  exit 1
}
for tool in dosbox nasm; do
  if ! command -v $tool >/dev/null 2>&1; then
    [ "${KV_DOS_REQUIRED:-0}" = 1 ] && fail "$tool is not installed (sh scripts/bootstrap.sh dos)"
    echo "dos node: skipped, $tool is not installed (make test-dos installs it)"
    exit 77
  fi
done
scratch=$(mktemp -d)
node_pid=
trap '[ -n "$node_pid" ] && kill "$node_pid" 2>/dev/null; rm -rf "$scratch"' EXIT
db=$scratch/drive/DB
mkdir -p "$db" "$scratch/home" "$scratch/empty"
nasm -f bin -i "$root/tests/dos/" -o "$scratch/drive/HOLDER.COM" "$root/tests/dos/holder.asm" || fail "nasm failed"
nasm -f bin -i "$root/tests/dos/" -o "$scratch/drive/READER.COM" "$root/tests/dos/reader.asm" || fail "nasm failed"
"$bin/kvddl" "$root/examples/kestrava.ddl" "$db/KV01CDB.DBD" >/dev/null || fail "kvddl failed"
"$bin/kvddl" "$root/examples/kestrava.ddl" "$scratch/empty/KV01CDB.DBD" >/dev/null || fail "kvddl failed"
"$bin/kvload" "$db" "$root/examples/kestrava.jsonl" >/dev/null 2>&1 || fail "kvload failed"
printf '{"type":"A_USERS","fields":{"Name":"Late User","SecLvl":1,"LastOn":0,"Offered":0,"Flags":0}}\n' \
  >"$scratch/late.jsonl"
late=$(cat "$scratch/late.jsonl")

# run_dos PROGRAM FILE MARKER: starts C:\PROGRAM.COM FILE under DOSBox in
# the database folder and waits until the program has made DB\MARKER.
run_dos() {
  rm -f "$db/$3" "$db/GO.TXT"
  HOME=$scratch/home SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy dosbox -conf "$root/examples/dos/dosbox.conf" \
    -c "mount c \"$scratch/drive\"" -c "c:" -c "cd DB" -c "C:\\$1.COM $2" -c "exit" >/dev/null 2>&1 &
  node_pid=$!
  i=0
  while [ ! -e "$db/$3" ]; do
    i=$((i + 1))
    [ $i -gt 300 ] && fail "the DOS program $1 did not get to $3 with $2"
    sleep 0.1
  done
  rm -f "$db/$3"
}
# node FILE: the DOS program holds DB\FILE open until GO.TXT appears.
node() { run_dos HOLDER "$1" HELD.TXT; }
release() {
  touch "$db/GO.TXT"
  wait "$node_pid"
  node_pid=
  rm -f "$db/GO.TXT"
}
sums() { (cd "$db" && cksum KV*) }

for file in KV010000.DAT KV01CDB.DBD; do
  node "$file"
  shown=$(ls "$db" | grep -i "^$file\$")
  before=$(sums)
  for tool in "kvedit $db --add $late" "kvload $db --append $scratch/late.jsonl" "kvrepair $db" \
              "kvddl --force $root/examples/kestrava.ddl $db/KV01CDB.DBD"; do
    # shellcheck disable=SC2086
    set -- $tool
    name=$1
    shift
    if [ "$name" = kvedit ]; then "$bin/kvedit" "$db" --add "$late" >"$scratch/out" 2>"$scratch/err"
    else "$bin/$name" "$@" >"$scratch/out" 2>"$scratch/err"; fi
    rc=$?
    [ $rc = 2 ] || { cat "$scratch/err"; fail "$name beside a node holding $file exited with $rc, expected 2"; }
    if [ "$name" != kvddl ] || [ "$file" != KV01CDB.DBD ]; then
      grep -q "$shown is open in dosbox (process " "$scratch/err" ||
        { cat "$scratch/err"; fail "$name did not name $shown and the emulator"; }
    fi
    [ "$(sums)" = "$before" ] || fail "$name changed the database beside a node holding $file"
  done
  for reader in kvcheck kvdump; do
    "$bin/$reader" "$db" >/dev/null 2>"$scratch/err" || { cat "$scratch/err"; fail "$reader failed beside a node"; }
    grep -q "is open in dosbox (process .*what follows may show a change in progress" "$scratch/err" ||
      { cat "$scratch/err"; fail "$reader did not say that a node has the database open"; }
  done
  release
done

# --wait: kvedit goes on once the node has closed the file.
node KV010000.DAT
"$bin/kvedit" "$db" --wait 60 --add "$late" >"$scratch/out" 2>"$scratch/err" &
edit=$!
sleep 1
release
wait $edit || { cat "$scratch/err"; fail "kvedit --wait did not go on after the node closed the file"; }
"$bin/kvdump" "$db" | grep -q "Late User" || fail "kvedit --wait did not add the record"
"$bin/kvcheck" "$db" >/dev/null 2>&1 || fail "kvcheck finds problems after kvedit --wait"
# A node that opens a data file while kvload --append is making its change
# (a large one, so that the open comes before its end): on Linux the DOS
# program's open waits, the change not yet decided is dropped, and what the
# node reads is the file as it was, never a change half made.
if [ "$(uname -s)" = Linux ]; then
  awk 'BEGIN { for (i = 0; i < 1500000; i++)
    printf "{\"type\":\"A_USERS\",\"fields\":{\"Name\":\"Many %07d\",\"SecLvl\":1,\"LastOn\":0,\"Offered\":0,\"Flags\":0}}\n", i }' \
    >"$scratch/many.jsonl"
  data=$db/$(ls "$db" | grep -i '^KV010000.DAT$')
  old_header=$(head -c 32 "$data" | od -An -tx1)
  before=$(sums)
  rm -f "$db/SEEN.BIN"
  run_dos READER KV010000.DAT WAITING.TXT
  "$bin/kvload" "$db" --append "$scratch/many.jsonl" >"$scratch/out" 2>"$scratch/err" &
  load=$!
  sleep 0.3
  touch "$db/GO.TXT"
  wait $load
  rc=$?
  wait "$node_pid"
  node_pid=
  [ -e "$db/SEEN.BIN" ] || fail "the DOS program's open of the data file failed while kvload --append ran"
  seen=$(od -An -tx1 "$db/SEEN.BIN")
  rm -f "$db/GO.TXT" "$db/SEEN.BIN"
  [ $rc = 2 ] || { cat "$scratch/err"; fail "kvload --append went on although a node opened its data file (exit $rc)"; }
  # Dropped, and said so (naming the node where the break was seen before
  # the engine's next call).
  grep -q "nothing added" "$scratch/err" || { cat "$scratch/err"; fail "kvload --append did not say it added nothing"; }
  [ "$seen" = "$old_header" ] || fail "the node read a data file header that is not the one before the change"
  [ "$(sums)" = "$before" ] || fail "kvload --append changed the database although it was dropped"
  "$bin/kvcheck" "$db" >/dev/null 2>&1 || fail "kvcheck finds problems after the dropped append"
fi
echo "dos node: every writing tool refuses beside a DOS program holding the database; --wait goes on after it; a node opening the database during a change waits and sees it as it was"
