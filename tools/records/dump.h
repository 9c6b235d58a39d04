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
#include <map>
#include <string>
#include <vector>

#include "format/dictionary.h"
#include "platform/file_system.h"

namespace tools {

struct DumpResult {
    long records = 0;
    std::vector<std::string> warnings;  // damage met; the records concerned are left out or cut short
};

// Dumps the database in `folder` whose dictionary file is `dictionary`,
// appending the lines to `out`. False with `error` when the dictionary
// cannot be read or is not one the engine would open.
bool dump_database(platform::FileSystem& files, const std::string& folder, const std::string& dictionary, std::string& out, DumpResult& result,
                   std::string& error);

// Reads the dictionary file `dictionary` in `folder` and checks that the
// engine would open it. False with `error` otherwise.
bool load_checked_dictionary(platform::FileSystem& files, const std::string& folder, const std::string& dictionary,
                             format::Catalog& c,
                             std::string& error);

// kvdump --type NAME [--key FIELD=VALUE]: the records of one record type
// in slot order, or with `key` only those whose key field FIELD equals
// VALUE as the key compares, in key order. Those are found through the
// engine's key (READ_FIND, then READ_NEXT), opened in deny-none mode; when
// the record type has no data file or key file the engine is not opened
// (it would create them) and no record is found.
struct DumpFilter {
    std::string type;
    std::string key;  // FIELD=VALUE, or "" for every record of the type
};

// Returns kExitOk with the lines appended to `out`, kExitProblems with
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
                  DumpResult& result);

// Every live record of every record type, in slot order, read from the
// data files as the dump reads them.
struct LiveRecord {
    std::uint32_t address = 0;
    std::vector<std::uint8_t> data;
};
void read_live_records(platform::FileSystem& files, const std::string& folder, const format::Catalog& c,
                       std::vector<std::vector<LiveRecord>>& by_type, std::vector<std::string>& warnings);

}  // namespace tools
