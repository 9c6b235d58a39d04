#!/bin/sh
# Installs a build into scratch folders, one per package, and uses them as
# someone who installed the packages would:
#   kestrava         every program, each answering --version with the one
#                    version number and with a compressed man page in
#                    Debian's form (NAME "program \- ... Kestrava ...", the
#                    sections a sysop looks for, the version); apropos
#                    kestrava finds all of them; the README, copyright and
#                    changelog; the sample database, which the installed
#                    kvddl and kvload build; no library, header or CMake
#                    package;
#   libkvengine-dev  the library, its header and the CMake package, with
#                    which a project of its own (examples/kvengine_consumer)
#                    builds and reads that database; no programs or man
#                    pages.
# Nothing may be installed outside these two. When the .deb files of this
# version are in the build folder, their contents must split the same way.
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
cmake --install "$build" --component kestrava --prefix "$scratch/programs/usr" >/dev/null
cmake --install "$build" --component dev --prefix "$scratch/dev/usr" >/dev/null
cmake --install "$build" --component Unspecified --prefix "$scratch/other/usr" >/dev/null
[ ! -d "$scratch/other" ] || fail "files outside both packages: $(cd "$scratch/other" && find . -type f | head -5)"
prefix=$scratch/programs/usr
dev=$scratch/dev/usr

# The programs' package.
programs=$(cd "$prefix/bin" && ls)
[ -n "$programs" ] || fail "no programs installed"
for p in kvutimsg kvreport kvddl kvload kvdump kvcheck kvedit kvrepair; do
  [ -x "$prefix/bin/$p" ] || fail "$p is not installed"
done
for d in lib include; do
  [ ! -e "$prefix/$d" ] || fail "the programs' package holds $d/"
done
for p in $programs; do
  page=$prefix/share/man/man1/$p.1.gz
  [ -s "$page" ] || fail "$p has no compressed man page"
  text=$(gzip -dc "$page") || fail "$p.1.gz is not gzip"
  line=$("$prefix/bin/$p" --version | tr -d '\r') || fail "$p --version failed"
  [ "$line" = "$p (Kestrava sysop tools) $version" ] || fail "$p --version printed '$line'"
  printf '%s\n' "$text" | grep -q "^\.TH $(echo "$p" | tr a-z A-Z) 1 .*Kestrava sysop tools $version" ||
    fail "$p.1 does not name version $version in its .TH line"
  printf '%s\n' "$text" | grep -A1 '^\.SH NAME' | grep -qi "^$p \\\\- .*kestrava" ||
    fail "$p.1: the NAME line is not '$p \\- ... Kestrava ...'"
  for section in SYNOPSIS DESCRIPTION OPTIONS 'EXIT STATUS' ENVIRONMENT FILES 'SEE ALSO'; do
    printf '%s\n' "$text" | grep -q "^\.SH $section\$" || fail "$p.1 has no $section section"
  done
done
if command -v mandb >/dev/null 2>&1 && command -v apropos >/dev/null 2>&1; then
  mandb -q "$prefix/share/man" >/dev/null 2>&1 || fail "mandb cannot index the man pages"
  found=$(apropos -M "$prefix/share/man" kestrava | wc -l)
  [ "$found" -eq "$(echo $programs | wc -w)" ] || fail "apropos kestrava finds $found of the programs"
fi
doc=$prefix/share/doc/kestrava
[ -s "$doc/copyright" ] || fail "share/doc/kestrava/copyright is not installed"
gzip -dc "$doc/README.md.gz" | grep -q '^# Kestrava sysop tools' || fail "share/doc/kestrava/README.md.gz is not the README"
gzip -dc "$doc/changelog.gz" | head -n 1 | grep -qF "kestrava ($version)" ||
  fail "share/doc/kestrava/changelog.gz does not start with version $version"
for f in kestrava.ddl kestrava.jsonl VAROZIVU.1 UTIIMPRT.EXE; do
  [ -f "$prefix/share/kestrava/$f" ] || fail "share/kestrava/$f is not installed"
done

# The library's package.
[ -f "$dev/include/kestrava/engine/db.h" ] || fail "engine/db.h is not installed"
[ -f "$dev/lib/libkvengine.a" ] || fail "libkvengine.a is not installed"
[ -f "$dev/lib/cmake/kvengine/kvengineConfig.cmake" ] || fail "the CMake package of kvengine is not installed"
for d in bin share/man share/kestrava; do
  [ ! -e "$dev/$d" ] || fail "the library's package holds $d/"
done
[ -s "$dev/share/doc/libkvengine-dev/copyright" ] && [ -s "$dev/share/doc/libkvengine-dev/changelog.gz" ] ||
  fail "share/doc/libkvengine-dev lacks its copyright or changelog"

# The .deb files, when made for this version.
programs_deb=$build/kestrava_${version}_amd64.deb
dev_deb=$build/libkvengine-dev_${version}_amd64.deb
debs=""
if [ -f "$programs_deb" ] && [ -f "$dev_deb" ] && command -v dpkg-deb >/dev/null 2>&1; then
  programs_list=$(dpkg-deb -c "$programs_deb") || fail "cannot list $programs_deb"
  dev_list=$(dpkg-deb -c "$dev_deb") || fail "cannot list $dev_deb"
  printf '%s\n' "$programs_list" | grep -q '\./usr/bin/kvutimsg$' || fail "kestrava.deb lacks the programs"
  ! printf '%s\n' "$programs_list" | grep -q '\./usr/\(lib\|include\)/.' || fail "kestrava.deb holds library files"
  printf '%s\n' "$dev_list" | grep -q '\./usr/lib/libkvengine\.a$' || fail "libkvengine-dev.deb lacks the library"
  ! printf '%s\n' "$dev_list" | grep -q '\./usr/\(bin\|share/man\)/.' || fail "libkvengine-dev.deb holds programs"
  debs=", the two .deb files"
fi

db=$scratch/db
mkdir -p "$db"
"$prefix/bin/kvddl" "$prefix/share/kestrava/kestrava.ddl" "$db/KV01CDB.DBD" >/dev/null
"$prefix/bin/kvload" "$db" "$prefix/share/kestrava/kestrava.jsonl" >/dev/null 2>&1 || fail "kvload failed"
users=$(grep -c '"type":"A_USERS"' "$prefix/share/kestrava/kestrava.jsonl")

cmake -S "$root/examples/kvengine_consumer" -B "$scratch/consumer" -DCMAKE_PREFIX_PATH="$dev" >/dev/null ||
  fail "find_package(kvengine) failed"
cmake --build "$scratch/consumer" >/dev/null || fail "the consumer project does not build"
out=$("$scratch/consumer/count_users" "$db") || fail "count_users failed"
[ "$out" = "$users users" ] || fail "count_users printed '$out', expected '$users users'"
echo "install-check: kestrava ($(echo $programs | wc -w) programs, man pages, documentation, sample database)" \
  "and libkvengine-dev (library, header, find_package(kvengine)) in order$debs"
