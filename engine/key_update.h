// Key index insertion and deletion: entries go in after their equals, full
// pages split, empty pages leave the chain for the free-page chain. The
// callers (the record writes) set the current field entry, the working
// currency block and open the key file; they write the key file header once
// after their last key change.
#pragma once

#include <cstdint>

namespace engine {

// Adds (address, value) to the key of field `field` of record type t and
// leaves the key position on the new entry.
void add_key_entry(int t, int field, std::uint32_t address, const std::uint8_t* value);
// Leaves the key position on the entry of `address` among the entries equal
// to `value`; current_record ends equal to `address`. A key that lacks the
// entry (a damaged key file) is a fatal error: the operation returns -1.
void locate_record_entry(int t, int field, const std::uint8_t* value, std::uint32_t address);
// The same search, telling whether the key holds the entry at all: false
// when the key ends without it (damage in a walk is still a fatal error).
bool seek_record_entry(int t, int field, const std::uint8_t* value, std::uint32_t address);
// Removes the entry at the key position (fatal when the position lies
// outside its page). An emptied page leaves the chain and is written at once
// as the new head of the free-page chain.
void remove_key_entry(int t, int field);

// The steps of an insertion, for tests. The buffers passed in must be among
// the most recently used (as find_insert_page leaves them), so that the
// buffers an insertion takes never evict them.
void start_first_page(int t, int field, std::uint32_t address, const std::uint8_t* value);
int find_insert_page(int t, int field, const std::uint8_t* value);  // returns a buffer
void insert_into_page(int t, int field, int buffer, const std::uint8_t* value, std::uint32_t address);
int split_page(int t, int field, int buffer);                       // returns the new page's buffer

}  // namespace engine
