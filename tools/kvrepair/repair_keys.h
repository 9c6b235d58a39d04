// Rebuilding a record type's key file from its live records, in the shape
// the bulk builder gives, with equal values of each key in the order the old
// key file holds them where its chain can still be read, and in slot order
// otherwise (after those it holds), and an empty free-page chain.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/kvrepair/repair_model.h"

namespace tools::repair {

// The new key file image of record type t. False with `error` when the
// keys do not fit in a key file.
bool rebuild_key_file(const Database& db, int t, std::vector<std::uint8_t>& image, std::string& error,
                      Report& report);

// Every slot address that an entry of the old key file names, in any key
// chain as far as it can be read.
std::vector<std::uint32_t> addresses_in_old_keys(const Database& db, int t);

// One entry of an old key chain: the key field, the slot it names and the
// value it holds (pointing into the old key file's image).
struct OldKeyEntry {
    int field = 0;
    std::uint32_t address = 0;
    const std::uint8_t* value = nullptr;
};

// Every entry of every old key chain of record type t, chain by chain in
// chain order, as far as each chain can be read (to its last page). With
// `complete`, whether every chain could be read to its end (false also when
// the key file is missing and the type has keys).
std::vector<OldKeyEntry> old_key_entries(const Database& db, int t, bool* complete = nullptr);

// The offset of field `field` within record type t's data.
int field_offset_in(const Database& db, int t, int field);

}  // namespace tools::repair
