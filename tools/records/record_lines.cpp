// Writing a record's JSON line: its fields and its owner references.
#include "tools/records/record_lines.h"

#include <cstring>

#include "format/catalog.h"
#include "format/data_file.h"
#include "tools/records/field_values.h"
#include "tools/records/json.h"
#include "tools/records/live_records.h"

namespace tools {

using format::Catalog;
using format::FieldEntry;

namespace {

std::string type_name(const Catalog& c, int t) { return format::name_of(c.record_types[static_cast<std::size_t>(t)].name); }

}  // namespace

// The ordinal counts from 0 within the type, while first_field indexes the field table shared by
// all types: with first_field 10 and the first key at entry 12 the result is 2. Callers add
// first_field again to get back to the entry.
int first_key_field(const Catalog& c, int t) {
    const auto& r = c.record_types[static_cast<std::size_t>(t)];
    for (int i = 0; i < r.field_count; ++i)
        if (c.fields[static_cast<std::size_t>(r.first_field + i)].flags & format::kFieldIsKey) return i;
    return -1;
}

// Only one of the two counts is used: `position` when the type has no key field, `place` when it
// has one and `shared` is not 1. A caller may therefore pass a filler for the other. `owner_data`
// points at the record's data, not at the start of its slot.
std::string owner_reference(const Catalog& c, int o, const std::uint8_t* owner_data, long position, long place,
                            long shared, CodePage cp) {
    const int key = first_key_field(c, o);
    if (key < 0) return "{\"nth\":" + std::to_string(position) + "}";
    const FieldEntry& kf = c.fields[static_cast<std::size_t>(c.record_types[static_cast<std::size_t>(o)].first_field + key)];
    const std::uint8_t* kv = owner_data + format::field_offsets(c, o)[static_cast<std::size_t>(key)];
    std::string out;
    // A value held by one record names it alone and is written bare. With shared 3 and place 2 the
    // same value becomes {"key":VALUE,"nth":2}.
    if (shared == 1) {
        append_value(out, kf, kv, cp);
    } else {
        out += "{\"key\":";
        append_value(out, kf, kv, cp);
        out += ",\"nth\":" + std::to_string(place) + "}";
    }
    return out;
}

bool record_line(const Catalog& c, int t, std::uint32_t a, const std::uint8_t* slot, std::size_t slot_length,
                 const std::string& file_name, const OwnerLookup& owner_of, std::string& line,
                 std::vector<std::string>& warnings, CodePage cp) {
    const auto& r = c.record_types[static_cast<std::size_t>(t)];
    const std::uint8_t* data = record_data_in(c, t, slot, slot_length);
    // On this path `line` is left as the caller passed it; it is overwritten only once the data
    // has been located.
    if (!data) {
        warnings.push_back(file_name + ": slot " + std::to_string(a) +
                           ": its data offset lies outside the slot; record not dumped");
        return false;
    }
    line = "{\"type\":";
    json::append_string(line, type_name(c, t));
    line += ",\"fields\":{";
    // Fields lie end to end in dictionary order, so the running sum of lengths is the offset:
    // lengths 25 and 2 put the third field at 27.
    int offset = 0;
    for (int i = 0; i < r.field_count; ++i) {
        const FieldEntry& f = c.fields[static_cast<std::size_t>(r.first_field + i)];
        if (i) line += ',';
        json::append_string(line, std::string(f.name, strnlen(f.name, format::kNameSize)));
        line += ':';
        append_value(line, f, data + offset, cp);
        offset += f.length;
    }
    line += '}';
    // Owners, in the order of the type's member-of chain.
    std::string owners, reference;
    // Two counters go together here: `link` follows the chain through the catalog's member-of
    // table, and `k` is the ordinal on that chain, which selects the pointers within the slot.
    // Both must advance for every set, also for those skipped below.
    int link = r.member_of_first;
    for (int k = 0; k < r.member_of_count; ++k) {
        const auto& l = c.member_of[static_cast<std::size_t>(link)];
        link = l.next;
        const int o = l.owner_type;
        const std::uint32_t owner = format::member_pointers(slot + format::member_pointers_offset(r, k)).owner_record;
        if (owner == 0) continue;
        // An owner that cannot be named costs only its reference, not the record: the line is
        // still written and the answer stays true. A caller that needs every owner has to notice
        // the failure in its own callback.
        if (!owner_of(o, owner, reference)) {
            warnings.push_back(file_name + ": slot " + std::to_string(a) + ": its owner in the set of " +
                               type_name(c, o) + " is slot " + std::to_string(owner) +
                               ", which holds no record; dumped without that owner");
            continue;
        }
        owners += owners.empty() ? "" : ",";
        // The type name is quoted here, but `reference` is JSON already and is appended as it
        // stands.
        json::append_string(owners, type_name(c, o));
        owners += ':';
        owners += reference;
    }
    if (!owners.empty()) line += ",\"owners\":{" + owners + "}";
    line += "}\n";
    return true;
}

}  // namespace tools
