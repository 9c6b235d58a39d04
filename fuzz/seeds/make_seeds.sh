#!/bin/sh
# Makes the seed corpora of the fuzz targets with the project's own tools:
# schema texts compiled by kvddl into dictionaries, JSON Lines files loaded
# by kvload (through the engine) into databases, and message files. Each
# corpus goes to fuzz/seeds/<target>/; what is there is replaced.
#
#   sh fuzz/seeds/make_seeds.sh [BUILD]   (BUILD: a normal build, default build)
#
# Inputs of several files are packed the way fuzz/fuzz_support.h reads them:
# [name length u8][name][size u16 LE][bytes] for each file.
set -e
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-build}
case $build in /*) ;; *) build=$root/$build ;; esac
bin=$build/bin
for tool in kvddl kvload kvcheck; do
  [ -x "$bin/$tool" ] || { echo "make_seeds: $bin/$tool is missing; build first" >&2; exit 2; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

byte() { printf "\\$(printf '%03o' "$1")"; }

# pack FILE...: the files as one input, each under its base name.
pack() {
  for f in "$@"; do
    name=$(basename "$f")
    size=$(wc -c < "$f")
    [ "$size" -le 65535 ] || { echo "make_seeds: $f is too large to pack" >&2; exit 2; }
    byte ${#name}
    printf '%s' "$name"
    byte $((size % 256))
    byte $((size / 256))
    cat "$f"
  done
}

# A deterministic run of pseudo-random bytes: rand_bytes COUNT SEED.
rand_bytes() {
  awk -v n="$1" -v s="$2" 'BEGIN { for (i = 0; i < n; i++) { s = (s * 1103515245 + 12345) % 2147483648; printf "%c", int(s / 65536) % 256 } }' |
    LC_ALL=C cat
}

for d in dictionary print_dictionary database writes messages ddl load repair journals; do
  rm -rf "${here:?}/$d"
  mkdir -p "$here/$d"
done

# ---- schema texts ---------------------------------------------------------

cat > "$work/kestrava.ddl" <<'EOF'
# The door's database as the programs read it.
prefix "KV01"
record A_USERS {
    Name      text[31]  key
    SecLvl    short
}
record B1_FILES {
    File      text[13]  key
    Uploader  text[31]  key
    Expires   ulong
    Desc      text[60]
}
record B2_FILES {
    Dnloader  text[31]  key
}
record C1_GROUPS {
    Group     text[31]  key
    Host      text[31]  key
}
record C2_GROUPS {
    Member    text[31]  key
}
record D1_GLOBAL {
    Global    uchar     key
    Directory text[81]
}
record D2_SECLVL {
    SecLvl    short     key
    Minutes   short
}
set B1_FILES -> B2_FILES
set C1_GROUPS -> C2_GROUPS order Member
EOF

cat > "$work/types.ddl" <<'EOF'
# Every field type, given key numbers, a record type without keys, quoted
# names, a type owning two sets and one member of two owners.
prefix "TY"
record NUMBERS {
    C     char     key
    UC    uchar    key 5
    S     short    key
    US    ushort
    I     int
    UI    uint     key
    L     long     key
    UL    ulong
    F     float    key
    D     double   key 7
    Wide  long[6]
    Odd   0x82[3]
}
record "NAMES 2" {
    "Full\x20Name"  text[20]  key
    Raw             utext[8]  key
    "Q\"uote"       short
}
record LOOSE {
    Note  text[12]
}
set NUMBERS -> "NAMES 2" order Raw
set NUMBERS -> LOOSE
set "NAMES 2" -> LOOSE
EOF

cat > "$work/minimal.ddl" <<'EOF'
prefix "M"
record ONE {
    K  short  key
}
EOF

cat > "$work/errors.ddl" <<'EOF'
prefix "TOOLONGPREFIX"
record A {
    X  text[300]  key
    X  short
    Y  wobble
    Z  short  key 9
}
record A {
}
set A -> NOWHERE order Q
set B -> A
record B {
EOF

for s in kestrava types minimal; do
  "$bin/kvddl" "$work/$s.ddl" "$work/$s.dbd"
  cp "$work/$s.ddl" "$here/ddl/$s.ddl"
  cp "$work/$s.dbd" "$here/dictionary/$s.dbd"
  cp "$work/$s.dbd" "$here/print_dictionary/$s.dbd"
done
cp "$work/errors.ddl" "$here/ddl/errors.ddl"
if "$bin/kvddl" --check "$work/errors.ddl" 2>/dev/null; then
  echo "make_seeds: errors.ddl compiles" >&2
  exit 2
fi

# ---- records --------------------------------------------------------------

cat > "$work/kestrava.jsonl" <<'EOF'
{"type":"A_USERS","fields":{"Name":"Anna Berg","SecLvl":60}}
{"type":"A_USERS","fields":{"Name":"Bruno Kask","SecLvl":30}}
{"type":"A_USERS","fields":{"Name":"Carla Vint","SecLvl":90}}
{"type":"A_USERS","fields":{"Name":"anna berg","SecLvl":-1}}
{"type":"B1_FILES","fields":{"File":"KESTRA11.ZIP","Uploader":"Sysop","Expires":20261231,"Desc":"The door itself"}}
{"type":"B1_FILES","fields":{"File":"PHOTOS.ZIP","Uploader":"Anna Berg","Expires":20260401,"Desc":"Summer meeting"}}
{"type":"B1_FILES","fields":{"File":"EMPTY.TXT","Uploader":"Anna Berg","Expires":0,"Desc":""}}
{"type":"B2_FILES","fields":{"Dnloader":"Bruno Kask"},"owners":{"B1_FILES":"KESTRA11.ZIP"}}
{"type":"B2_FILES","fields":{"Dnloader":"Anna Berg"},"owners":{"B1_FILES":"KESTRA11.ZIP"}}
{"type":"B2_FILES","fields":{"Dnloader":"Carla Vint"},"owners":{"B1_FILES":"PHOTOS.ZIP"}}
{"type":"B2_FILES","fields":{"Dnloader":"Nobody Atall"}}
{"type":"C1_GROUPS","fields":{"Group":"Board","Host":"Carla Vint"}}
{"type":"C1_GROUPS","fields":{"Group":"Chess","Host":""}}
{"type":"C2_GROUPS","fields":{"Member":"Carla Vint"},"owners":{"C1_GROUPS":"Board"}}
{"type":"C2_GROUPS","fields":{"Member":"Anna Berg"},"owners":{"C1_GROUPS":"Board"}}
{"type":"C2_GROUPS","fields":{"Member":"Bruno Kask"},"owners":{"C1_GROUPS":"Chess"}}
{"type":"C2_GROUPS","fields":{"Member":"Lone Wolf"}}
{"type":"D1_GLOBAL","fields":{"Global":3,"Directory":"C:\\BBS\\UTI"}}
{"type":"D2_SECLVL","fields":{"SecLvl":20,"Minutes":30}}
{"type":"D2_SECLVL","fields":{"SecLvl":90,"Minutes":600}}
EOF

cat > "$work/types.jsonl" <<'EOF'
{"type":"NUMBERS","fields":{"C":-5,"UC":250,"S":-300,"US":65535,"I":7,"UI":9,"L":-70000,"UL":4000000000,"F":1.5,"D":-2.25,"Wide":"\u0001\u0002","Odd":"ab"}}
{"type":"NUMBERS","fields":{"C":5,"UC":0,"S":300,"US":0,"I":-7,"UI":0,"L":70000,"UL":0,"F":"NaN","D":"-Infinity","Wide":"","Odd":"\u00ff"}}
{"type":"NUMBERS","fields":{"C":0,"UC":1,"S":0,"US":1,"I":0,"UI":1,"L":0,"UL":1,"F":-0,"D":1e300,"Wide":"x","Odd":""}}
{"type":"NAMES 2","fields":{"Full Name":"Zed","Raw":"b","Q\"uote":1},"owners":{"NUMBERS":{"key":-5}}}
{"type":"NAMES 2","fields":{"Full Name":"Amy","Raw":"a","Q\"uote":2},"owners":{"NUMBERS":{"key":-5}}}
{"type":"NAMES 2","fields":{"Full Name":"amy","Raw":"\u00e9","Q\"uote":3},"owners":{"NUMBERS":{"key":5}}}
{"type":"LOOSE","fields":{"Note":"first"},"owners":{"NUMBERS":{"key":0},"NAMES 2":"Zed"}}
{"type":"LOOSE","fields":{"Note":"second"},"owners":{"NAMES 2":{"key":"Amy","nth":2}}}
{"type":"LOOSE","fields":{"Note":"free"}}
EOF

# A longer chain: enough users and members for keys of several pages.
awk 'BEGIN {
  for (i = 0; i < 40; i++) printf "{\"type\":\"A_USERS\",\"fields\":{\"Name\":\"User %03d\",\"SecLvl\":%d}}\n", (i * 37) % 40, i % 5
  printf "{\"type\":\"C1_GROUPS\",\"fields\":{\"Group\":\"Big\",\"Host\":\"User 001\"}}\n"
  for (i = 0; i < 30; i++) printf "{\"type\":\"C2_GROUPS\",\"fields\":{\"Member\":\"User %03d\"},\"owners\":{\"C1_GROUPS\":\"Big\"}}\n", (i * 7) % 30
}' > "$work/many.jsonl"

# load SCHEMA JSONL NAME: a database folder $work/db-NAME loaded by kvload.
load() {
  db=$work/db-$3
  mkdir -p "$db"
  cp "$work/$1.dbd" "$db/KV01CDB.DBD"
  "$bin/kvload" "$db" "$work/$2.jsonl" >/dev/null
  "$bin/kvcheck" "$db" >/dev/null 2>&1
}
load kestrava kestrava small
load types types types
load kestrava many many
mkdir -p "$work/db-empty"
cp "$work/kestrava.dbd" "$work/db-empty/KV01CDB.DBD"
cp "$work/types.dbd" "$work/db-types/KV01CDB.DBD"

for s in kestrava types; do
  cp "$work/$s.dbd" "$work/KV01CDB.DBD"
  cp "$work/$s.jsonl" "$work/RECORDS.JSONL"
  pack "$work/KV01CDB.DBD" "$work/RECORDS.JSONL" > "$here/load/$s"
done
cp "$work/kestrava.dbd" "$work/KV01CDB.DBD"
cp "$work/many.jsonl" "$work/RECORDS.JSONL"
pack "$work/KV01CDB.DBD" "$work/RECORDS.JSONL" > "$here/load/many"
# The types dictionary with a line that names an owner twice over.
cp "$work/types.dbd" "$work/KV01CDB.DBD"
printf '%s\n' '{"type":"LOOSE","fields":{"Note":"x"},"owners":{"NUMBERS":{"key":0,"nth":2}}}' > "$work/RECORDS.JSONL"
pack "$work/KV01CDB.DBD" "$work/RECORDS.JSONL" > "$here/load/refused"

for name in small types many empty; do
  # The dictionary first, then the key and data files in name order.
  (cd "$work/db-$name" && pack KV01CDB.DBD $(ls | grep -v '^KV01CDB.DBD$' | LC_ALL=C sort)) > "$here/database/$name"
done

# ---- op scripts for the writes target -------------------------------------
# One op: [op][type][selector][data...]; see fuzz/writes.cpp. The record
# types of kestrava.ddl by index: 0 A_USERS, 1 B1_FILES, 2 B2_FILES,
# 3 C1_GROUPS, 4 C2_GROUPS, 5 D1_GLOBAL, 6 D2_SECLVL.
text() { printf '%s' "$1"; n=${#1}; while [ "$n" -lt "$2" ]; do byte 0; n=$((n + 1)); done; }
{
  byte 0; byte 0; byte 0; text "Zoe Quist" 31; byte 40; byte 0          # add a user
  byte 7; byte 0; byte 0                                                 # read first user
  byte 2; byte 0; byte 0; text "Aaron" 31                                # rename it
  byte 9; byte 0; byte 0                                                 # read next
  byte 3; byte 0; byte 0                                                 # delete it
  byte 11; byte 1; byte 0; text "PHOTOS.ZIP" 13                          # find a file
  byte 0; byte 2; byte 0; text "New Receiver" 31                         # add a receiver
  byte 4; byte 2; byte 0                                                 # connect it
  byte 13; byte 1; byte 0                                                # first receiver of the file
  byte 5; byte 2; byte 0                                                 # disconnect it
  byte 6; byte 0; byte 0                                                 # flush
  byte 11; byte 3; byte 0; text "Board" 31                               # find a group
  byte 0; byte 4; byte 0; text "Bea Ahl" 31                              # add a member
  byte 4; byte 4; byte 0                                                 # connect in order
  byte 14; byte 3; byte 0                                                # next member
  byte 15; byte 4; byte 0                                                # its owner
  byte 12; byte 4; byte 0; byte 2; byte 0                                # member slot 2 current
  byte 3; byte 4; byte 0                                                 # delete it (connected)
  byte 8; byte 3; byte 1                                                 # last group by host
  byte 2; byte 3; byte 1; text "Zed Host" 31                             # change the host key
} > "$work/script.ops"
rand_bytes 300 7 > "$work/random.ops"
mkdir -p "$work/ops"
# ops DATABASE SCRIPT SEED: a database seed with the script packed as OPS.
ops() {
  cp "$work/$2.ops" "$work/ops/OPS"
  { cat "$here/database/$1"; pack "$work/ops/OPS"; } > "$here/writes/$3"
}
ops small script small-script
ops many script many-script
ops small random small-random
ops types random types-random
ops empty random empty-random

# ---- message files --------------------------------------------------------
# [options][file]; see fuzz/messages.cpp.
msg() { printf '%s\010%s\010%s\010%s\010%s\010%s\010%s\010%s\r\n' "$@"; }
{
  msg 1 "Anna Berg" Sysop 03/14/26 09:12 KESTRA11.ZIP "The door itself" "Install notes inside"
  msg 2 "Bruno Kask" "Anna Berg" 03/15/26 18:40 PHOTOS.ZIP "Summer meeting" ""
  msg 3 "Bruno Kask" "Dmitri Olen" 03/15/26 20:03 PHOTOS.ZIP "Summer meeting" ""
  msg 4 "Lars Aberg" "Anna Berg" 03/16/26 07:55 TAXES.XLS "Club accounts" "Check the totals"
  msg 5 "Rita Solberg" "Lars Aberg" 03/16/26 08:30 BUDGET.WK1 "Budget draft" ""
  msg 6 "Quinn Dale" "Hugo Stray" 03/21/26 00:01 SONG.MOD "A tune" "Best played loud"
  msg 7 "Hugo Stray" "Quinn Dale" 03/21/26 00:01 SONG.MOD "A tune" ""
  msg 8 "Cora Wendt" "Ivo Sand" 03/22/26 12:00 POEM.TXT "A poem" ""
  msg 9 "Anna Berg" Sysop 03/31/26 23:59 OLDLOGS.ZIP "Caller logs" ""
  msg 10 Sysop "Zeno Pratt" 04/01/26 10:10 GAME.EXE "Shareware game" "Do not pass on"
  msg 12 Nobody Nobody 03/16/26 08:31 NONE.TXT "Unknown kind" ""
} > "$work/all-kinds"
{ byte 16; cat "$work/all-kinds"; } > "$here/messages/all-kinds-imported"
{ byte 49; cat "$work/all-kinds"; } > "$here/messages/all-kinds-echo-importer-fails"
{ byte 80; cat "$work/all-kinds"; } > "$here/messages/all-kinds-importer-missing"
{ byte 22; cat "$work/all-kinds"; } > "$here/messages/all-kinds-disk-full"
{ byte 0; cat "$work/all-kinds"; } > "$here/messages/all-kinds-convert"
{
  byte 16
  printf '1\010\010\010short line\n'
  printf '\010\0102\010lead separators\n'
  printf ' +7\010Ann\010Bo\010d\010t\010F\010D\010\r\n'
  awk 'BEGIN { printf "3"; for (i = 0; i < 300; i++) printf "\010x%d", i; printf "\n" }'
  printf '6\010A\010B\010C\010D\010E\010F\010G\010H\010I\n'
  printf '1\010no line end'
  printf '\032after the end of file\n'
} > "$here/messages/odd-lines"
{ byte 16; } > "$here/messages/empty-file"

# ---- damage scripts for the repair target ----------------------------------
# Ops of 5 bytes: [op: 0 set, 1 flip, 2 cut][file][offset u16 LE][value]; the
# files in name order are FZ0000.dat, FZ0000.key, FZ0001.dat, ...
{ byte 1; byte 0; byte 16; byte 0; byte 1; } > "$here/repair/flip-free-head"
{ byte 0; byte 2; byte 12; byte 0; byte 2; } > "$here/repair/lower-next-slot"
{ byte 2; byte 0; byte 100; byte 0; byte 0; byte 2; byte 1; byte 0; byte 2; byte 0; } > "$here/repair/cut-data-and-key"
{ byte 1; byte 2; byte 64; byte 0; byte 3; byte 1; byte 4; byte 34; byte 0; byte 0; } > "$here/repair/flip-slot-headers"

# ---- journals for the journals target ---------------------------------------
# [mode][journal]: mode bits 0-2 the name (0 FZCHG.JNL, 1 FZMOV.JNL, 2 its
# draft, 3 KVCHANGE.JNL, 4 KVMOVE.JNL), 0x40 a work folder, 0x80 an undo
# journal's body sealed with its hash and end mark.
u32() { byte $(($1 & 255)); byte $(($1 >> 8 & 255)); byte $(($1 >> 16 & 255)); byte $(($1 >> 24 & 255)); }
u64() { u32 "$1"; u32 0; }
{ byte 128; printf 'KVCHJNL1'; u32 1; u32 10; printf 'FZ0000.dat'; byte 3; u64 32; u64 64; u32 1
  u64 0; u64 64; u64 0; u64 32; rand_bytes 32 7; } > "$here/journals/undo-one-region"
{ byte 128; printf 'KVCHJNL1'; u32 1; u32 10; printf 'FZ0000.key'; byte 2; u64 0; u64 32; u32 1
  u64 0; u64 32; u64 0; u64 0; } > "$here/journals/undo-new-file"
{ byte 65; printf 'kvmove 2\nwork KVLOAD.TMP\nfile FZ0000.dat - 0000000000000000\nend\n'; } > "$here/journals/move"
{ byte 66; printf 'kvmove 2\nwork KVLOAD.TMP\nfile FZ0001.dat - 0000000000000000\nend\n'; } > "$here/journals/draft"
{ byte 68; printf 'kvmove 2\nwork KVLOAD.TMP\nfile XX0000.dat - 0000000000000000\nend\n'; } > "$here/journals/shared-move-of-another"
{ byte 3; printf 'KVCHJNL1'; } > "$here/journals/shared-undo-cut-off"

echo "make_seeds: seeds written under $here"
du -sh "$here" | sed 's/^/make_seeds: /'
