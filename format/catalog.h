// The catalog: a dictionary's record types, fields and sets as plain
// structs, and what follows from them alone: the owner-of and member-of
// chains, a record type's slot layout, a field's place in the record, and
// the names of a record type's key and data files.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "format/codes.h"

namespace format {

// One record type entry of the dictionary (46 bytes on disk).
struct RecordTypeEntry {
    std::uint16_t member_of_first = 0;
    std::uint16_t member_of_count = 0;
    std::uint16_t owner_of_first = 0;
    std::uint16_t owner_of_count = 0;
    std::uint16_t first_field = 0;
    std::uint16_t field_count = 0;
    std::uint16_t data_length = 0;
    char name[kNameSize] = {};
};

// A set's link on its member type's chain (4 bytes on disk).
struct MemberOfLink {
    std::uint16_t next = 0;
    std::uint16_t owner_type = 0;
};

// A set's link on its owner type's chain (8 bytes on disk).
struct OwnerOfLink {
    std::uint16_t next = 0;
    std::uint16_t member_type = 0;
    std::uint16_t order_field = 0;  // ordinal within the member type's fields
    std::uint16_t flags = 0;
};

// One field entry (40 bytes on disk).
struct FieldEntry {
    std::uint8_t type = 0;
    std::uint16_t length = 0;
    std::uint16_t reserved = 0;  // bytes 3-4, not interpreted
    char name[kNameSize] = {};
    std::uint16_t key_number = 0;
    std::uint8_t flags = 0;
};

// A dictionary decoded from its file image: the header and the four arrays
// as read, and the file prefix.
struct Catalog {
    std::array<std::uint8_t, kDictionaryHeaderSize> header{};
    std::vector<RecordTypeEntry> record_types;
    std::vector<MemberOfLink> member_of;
    std::vector<OwnerOfLink> owner_of;
    std::vector<FieldEntry> fields;
    std::string file_prefix;
};

// Name comparison: bytes as unsigned values up to and including the NUL,
// with case. Negative, 0 or positive.
inline int compare_names(const char* a, const char* b) {
    const auto* x = reinterpret_cast<const unsigned char*>(a);
    const auto* y = reinterpret_cast<const unsigned char*>(b);
    for (;; ++x, ++y) {
        if (*x != *y) return *x < *y ? -1 : 1;
        if (*x == 0) return 0;
    }
}

// A name of a fixed-size array, up to its NUL (all of it when it has none).
std::string name_of(const char (&name)[kNameSize]);

// Slot layout of a record type: the slot header, then 8 bytes of owner
// pointers per set it owns, 12 bytes of member pointers per set it is a
// member of, then the record's data.
inline long slot_length_for(long owner_of_count, long member_of_count, long data_length) {
    return kSlotHeaderSize + kOwnerPointersSize * owner_of_count + kMemberPointersSize * member_of_count + data_length;
}
inline int slot_data_offset(const RecordTypeEntry& r) {
    return static_cast<int>(slot_length_for(r.owner_of_count, r.member_of_count, 0));
}
inline int slot_length_of(const RecordTypeEntry& r) { return slot_data_offset(r) + r.data_length; }
// Offset in the slot of the owner pointers of the set at `ordinal` of the
// type's owner-of chain, and of the member pointers of the set at `ordinal`
// of its member-of chain.
inline int owner_pointers_offset(int ordinal) { return kSlotHeaderSize + kOwnerPointersSize * ordinal; }
inline int member_pointers_offset(const RecordTypeEntry& r, int ordinal) {
    return kSlotHeaderSize + kOwnerPointersSize * r.owner_of_count + kMemberPointersSize * ordinal;
}

// The chains, walked by count from the record type's first link: the link
// index at each ordinal. A chain must lie inside its array (validate_catalog).
std::vector<int> owner_of_chain(const Catalog& c, int record_type);
std::vector<int> member_of_chain(const Catalog& c, int record_type);
// The link index at `ordinal` of a chain.
int owner_of_link_at(const Catalog& c, int record_type, int ordinal);
int member_of_link_at(const Catalog& c, int record_type, int ordinal);
// The ordinal of the first link of the owner's owner-of chain naming
// `member_type`, and of the first link of the member's member-of chain
// naming `owner_type`; -1 when there is none.
int owner_ordinal_of(const Catalog& c, int owner_type, int member_type);
int member_ordinal_of(const Catalog& c, int member_type, int owner_type);

// The field at ordinal i of record type t.
const FieldEntry& field_at(const Catalog& c, int record_type, int ordinal);
// Byte offset of field `field_index` (an index of the field table) within
// its record's data: the lengths of the fields before it in the record
// type's field list.
int field_offset(const Catalog& c, int record_type, int field_index);
// The offsets of each of the record type's fields, by ordinal.
std::vector<int> field_offsets(const Catalog& c, int record_type);

// A record type's files: prefix, four-digit record type number, ".key" /
// ".dat" ("KV010003.key").
std::string key_file_name(const std::string& prefix, int record_type);
std::string data_file_name(const std::string& prefix, int record_type);
inline std::string key_file_name(const Catalog& c, int record_type) {
    return key_file_name(c.file_prefix, record_type);
}
inline std::string data_file_name(const Catalog& c, int record_type) {
    return data_file_name(c.file_prefix, record_type);
}

}  // namespace format
