// The dictionary: DB_OPEN reads it into the catalog and allocates every
// working table; the lookups turn names into indexes and leave the matching
// entry current for the rest of the call.
#pragma once

#include <cstddef>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/state.h"

namespace engine {

// Name comparison: bytes as unsigned values up to and including the NUL,
// with case. Negative, 0 or positive.
int compare_names(const char* a, const char* b);

// Lookups. Each returns the index (or ordinal) found, or -1, and on success
// leaves the entry as the current one of its kind. A null name is never
// found.
int find_record_type(const char* name);  // sets cur_record_type
int find_field(const char* name);        // in cur_record_type; sets cur_field
int find_owner_of(const char* member_name);  // in cur_record_type's owner-of chain; sets cur_owner_of
int find_member_of(const char* owner_name);  // in cur_record_type's member-of chain; sets cur_member_of

// The link index at `ordinal` of a record type's owner-of / member-of chain.
int owner_of_link_at(int record_type, int ordinal);
int member_of_link_at(int record_type, int ordinal);

// Byte offset of a field within its record's data (the lengths of the
// fields before it in the record type's field list).
int field_offset(int record_type, int field_index);

// Slot length of a record type: 6 + 8 x owner-of + 12 x member-of + data.
int slot_length_of(const RecordTypeEntry& rt);

// Sizes of the parts of a dictionary file, from its header.
struct DictionaryCounts {
    int record_types = 0, member_of_links = 0, owner_of_links = 0, fields = 0;
    std::size_t file_size() const {
        return kDictionaryHeaderSize + std::size_t(kRecordTypeEntrySize) * record_types +
               std::size_t(kMemberOfLinkSize) * member_of_links +
               std::size_t(kOwnerOfLinkSize) * owner_of_links + std::size_t(kFieldEntrySize) * fields;
    }
};
DictionaryCounts dictionary_counts(const std::uint8_t* header);

// Decodes a whole dictionary image (header and arrays, nothing missing).
// Returns false when the image is shorter than its header says.
bool decode_dictionary(const std::uint8_t* bytes, std::size_t size, Catalog& out);

// Checks a decoded dictionary; returns an empty string when the engine can
// work with it without reading or writing outside its tables, records,
// pages or buffers, or else what is wrong.
std::string validate_catalog(const Catalog& c);

// Frees every table and returns the state to closed.
void release_tables();

}  // namespace engine
