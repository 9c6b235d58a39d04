// The name index: built from the catalog when DB_OPEN reads the dictionary,
// it answers the lookups of record type, field and set names with one hash
// probe instead of a scan of string compares, and gives exactly what the
// scans give: the index found or -1, and the entry each scan leaves current
// (the record type scan stops at the first entry above the name, so an
// entry that a dictionary out of name order puts behind a greater one is
// never found). A name the index does not hold is answered by the scan.
#pragma once

#include <cstdint>
#include <vector>

#include "format/catalog.h"

namespace engine {

// What a scan answers: the index (or ordinal) found, or -1, and the entry it
// leaves current (`current` is -1 when the scan leaves the current entry as
// it was).
struct NameAnswer {
    int found = -1;
    int current = -1;
};

// The linear scans the lookups are defined by. A null name is never found
// and changes nothing.
// Record types: each entry in turn becomes current; the first equal name is
// found, the first greater one ends the scan.
NameAnswer scan_record_type(const format::Catalog& c, const char* name);
// Fields of record type t: each becomes current until the first equal name.
NameAnswer scan_field(const format::Catalog& c, int t, const char* name);
// The owner-of (member-of) chain of record type t, for the set whose member
// (owner) type has the name: found is the ordinal, current the link; nothing
// becomes current when no link matches.
NameAnswer scan_owner_of(const format::Catalog& c, int t, const char* name);
NameAnswer scan_member_of(const format::Catalog& c, int t, const char* name);

enum class NameKind : std::uint8_t { record_type, field, owner_of, member_of };

// The hash table of the scans' answers for every name the catalog holds.
struct NameIndex {
    struct Slot {
        std::uint32_t hash = 0;
        std::uint16_t record_type = 0;
        NameKind kind = NameKind::record_type;
        bool used = false;
        char name[format::kNameSize] = {};  // zero bytes behind the name
        NameAnswer answer;
    };
    std::vector<Slot> slots;  // a power of two in size, at most half used
};

NameIndex build_name_index(const format::Catalog& c);

// The answer held for the name, or nullptr when the index holds none (the
// caller scans). `t` is the record type of the field and set lookups (0 for
// record types).
const NameAnswer* indexed_answer(const NameIndex& index, NameKind kind, int t, const char* name);

}  // namespace engine
