// The dictionary: DB_OPEN reads it into the catalog and allocates every
// working table; the lookups turn names into indexes and leave the matching
// entry current for the rest of the call.
#pragma once

#include "format/dictionary.h"

namespace engine {

// Decoding and checking the dictionary, and the layout of the catalog's
// entries, are the format layer's.
using format::compare_names;
using format::decode_dictionary;
using format::dictionary_counts;
using format::DictionaryCounts;
using format::slot_length_of;
using format::validate_catalog;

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

// Frees every table and returns the state to closed.
void release_tables();

}  // namespace engine
