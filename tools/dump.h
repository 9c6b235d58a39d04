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

#include <string>
#include <vector>

namespace tools {

struct DumpResult {
    long records = 0;
    std::vector<std::string> warnings;  // damage met; the records concerned are left out or cut short
};

// Dumps the database in `folder` whose dictionary file is `dictionary`,
// appending the lines to `out`. False with `error` when the dictionary
// cannot be read or is not one the engine would open.
bool dump_database(const std::string& folder, const std::string& dictionary, std::string& out, DumpResult& result,
                   std::string& error);

}  // namespace tools
