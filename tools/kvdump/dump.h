// kvdump's work: every live record of a database as one JSON line
// (tools/records/record_lines.h), record types in dictionary order, the
// records of a type in the order of their slots; or the records of one type,
// or those a key value finds. An owner reference tells apart the owners that
// share their first key value by their place among them in dump order.
//
// The dump reads the files directly and only reads (live_records.h): the
// engine would create the files of record types that have none, and offers
// no walk over the records of a type without keys.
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

}  // namespace tools
