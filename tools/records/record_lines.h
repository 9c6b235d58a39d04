// A record as one JSON line, the form kvdump writes and kvload and kvedit
// --add read,
//
//   {"type":"B2_FILES","fields":{"Dnloader":"Anna Berg","Status":0},"owners":{"B1_FILES":"KESTRA.ZIP"}}
//
// "fields" holds every field in dictionary order, written as field_values.h
// says; "owners" names, for each set the record is connected in, the owner
// by the value of the owner type's first key field. When several records of
// the owner type share that value the reference is {"key":VALUE,"nth":N},
// the Nth of them in dump order; when the owner type has no key it is
// {"nth":N}, the Nth record of that type. kvdump writes every record so;
// kvedit writes the lines of single records (its before and after lines).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "format/dictionary.h"
#include "tools/records/code_page.h"

namespace tools {

// `owner_of(o, address, reference)` gives the JSON value that names the
// owner of type o in slot `address`, or false when that slot holds no
// record.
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

}  // namespace tools
