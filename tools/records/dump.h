// kvdump's work: every live record of a database as one JSON line,
//
//   {"type":"B2_FILES","fields":{"Dnloader":"Anna Berg","Status":0},"owners":{"B1_FILES":"KESTRA.ZIP"}}
//
// record types in dictionary order, the records of a type in the order of
// their slots. "fields" holds every field in dictionary order, written as
// field_values.h says; "owners" names, for each set the record is connected
// in, the owner by the value of the owner type's first key field. When
// several records of the owner type share that value the reference is
// {"key":VALUE,"nth":N}, the Nth of them in dump order; when the owner type
// has no key it is {"nth":N}, the Nth record of that type.
//
// The dump reads the files directly and only reads: the engine would create
// the files of record types that have none, and offers no walk over the
// records of a type without keys.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "format/dictionary.h"
#include "platform/file_system.h"
#include "tools/records/code_page.h"

namespace tools {

struct DumpResult {
    long records = 0;
    std::vector<std::string> warnings;  // damage met; the records concerned are left out or cut short
};

// Dumps the database in `folder` whose dictionary file is `dictionary`,
// appending the lines to `out`. False with `error` when the dictionary
// cannot be read or is not one the engine would open.
bool dump_database(platform::FileSystem& files, const std::string& folder, const std::string& dictionary,
                   std::string& out, DumpResult& result, std::string& error, CodePage cp = CodePage::cp437);

// The same, each line handed to `emit` as it is made (with the record's
// address), so that the dump holds a bounded part of the database at a time:
// the data files are read through windows of whole slots, and only what an
// owner reference needs is kept (the free slots, and the places of records of
// owner types whose first key value other records share).
using DumpSink = std::function<void(std::uint32_t address, const std::string& line)>;
bool dump_database_to(platform::FileSystem& files, const std::string& folder, const std::string& dictionary,
                      const DumpSink& emit, DumpResult& result, std::string& error,
                      CodePage cp = CodePage::cp437);

// The pieces of a line, for tools that write the lines of single records
// (kvedit's before and after lines). `owner_of(o, address, reference)` gives
// the JSON value that names the owner of type o in slot `address`, or false
// when that slot holds no record.
using OwnerLookup = std::function<bool(int owner_type, std::uint32_t owner, std::string& reference)>;
// The line (with its line end) of the record of type t in slot `a`, whose
// slot image of `slot_length` bytes is `slot`. False with a warning when
// its data offset is damaged; an owner that is not found is left out with a
// warning.
bool record_line(const format::Catalog& c, int t, std::uint32_t a, const std::uint8_t* slot,
                 std::size_t slot_length, const std::string& file_name, const OwnerLookup& owner_of,
                 std::string& line, std::vector<std::string>& warnings, CodePage cp = CodePage::cp437);
// The JSON value naming an owner of type o with data `owner_data`: its first
// key value, {"key":VALUE,"nth":place} when `shared` records hold that
// value, {"nth":position} when the type has no key.
std::string owner_reference(const format::Catalog& c, int o, const std::uint8_t* owner_data, long position,
                            long place, long shared, CodePage cp = CodePage::cp437);
// The first key field of record type t (its ordinal), or -1.
int first_key_field(const format::Catalog& c, int t);

// Reads the dictionary file `dictionary` in `folder` and checks that the
// engine would open it. False with `error` otherwise.
bool load_checked_dictionary(platform::FileSystem& files, const std::string& folder, const std::string& dictionary, format::Catalog& c,
                             std::string& error);

// kvdump --type NAME [--key FIELD=VALUE] [--slots]: the records of one record type
// (NAME as choose_record_type matches it)
// in slot order, or with `key` only those whose key field FIELD equals
// VALUE as the key compares, in key order. Those are found through the
// engine's key (READ_FIND, then READ_NEXT), opened in deny-none mode; when
// the record type has no data file or key file the engine is not opened
// (it would create them) and no record is found.
struct DumpFilter {
    std::string type;
    std::string key;  // FIELD=VALUE, or "" for every record of the type
    CodePage code_page = CodePage::cp437;
    bool slots = false;  // each line begins with the record's slot: {"slot":N,"type":...
};

// kvdump --key found no record (and met no damage): its own exit code.
inline constexpr int kExitNoMatch = 3;

// Returns kExitOk with the lines appended to `out`, kExitNoMatch with
// `error` saying so when a key value finds no record, kExitProblems with
// `error` when the filter names no record type or no key field or its value
// does not fit, kExitCannot with `error` when the dictionary or the
// database cannot be read.
int dump_filtered(platform::FileSystem& files, const std::string& folder, const std::string& dictionary, const DumpFilter& filter,
                  std::string& out, DumpResult& result, std::string& error);

// The JSON lines (each with its line end) of the records of record type t
// at `addresses`, keyed by address, as the files in `folder` hold them now.
// A record that cannot be dumped has no line and a warning.
void dump_records(platform::FileSystem& files, const std::string& folder, const format::Catalog& c, int t,
                  const std::vector<std::uint32_t>& addresses, std::map<std::uint32_t, std::string>& lines,
                  DumpResult& result, CodePage cp = CodePage::cp437);

// Every live record of every record type, in slot order, read from the
// data files as the dump reads them.
struct LiveRecord {
    std::uint32_t address = 0;
    std::vector<std::uint8_t> data;
};
// With `owner_types_only` only the record types that own sets are read
// (the others are left empty): what resolving owner references takes.
void read_live_records(platform::FileSystem& files, const std::string& folder, const format::Catalog& c,
                       std::vector<std::vector<LiveRecord>>& by_type, std::vector<std::string>& warnings,
                       bool owner_types_only = false);

}  // namespace tools
