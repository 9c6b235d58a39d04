// Key index search and navigation. A key is one doubly linked chain of
// 512-byte pages of (record address, value) entries in ascending order;
// KEY_FIRST .. KEY_FIND move a record type's key position along it. Also the
// page checks that every walk of a chain goes through, so that a damaged key
// file is refused instead of being read past a page or walked forever.
#pragma once

#include <cstdint>

#include "format/bytes.h"
#include "engine/page_cache.h"
#include "engine/state.h"

namespace engine {

// One key operation (op KEY_FIRST .. KEY_FIND) with its checks in order:
// record type, field, key flag, key file opened, empty key. `value` is used
// by KEY_FIND only. The reading handler runs its reads through this.
std::int16_t key_navigate(int op, const char* record_type, const char* key_field, const std::uint8_t* value);

// The search of KEY_FIND on the key of field `field` (the current field
// entry) of record type t, through the working currency block: sets the key
// position and current_record; RC_OK or RC_NOT_FOUND (RC_EMPTY, nothing
// changed, when the key has no entries).
std::int16_t key_search(int t, int field, const std::uint8_t* value);

// One KEY_NEXT step from the key position: RC_OK, RC_END, or RC_NO_CURRENT
// when the position lies outside its page; `crossed` tells whether the step
// moved on to another page.
std::int16_t key_step_next_counted(int t, int field, bool& crossed);

// A walk along a chain that makes more moves than a key file can hold
// pages is walking a loop.
inline constexpr long kMaxChainMoves = 65535;

// What the key routines need to know about one key.
struct KeyInfo {
    int record_type = 0;
    int field = 0;  // index in the field table
    int key = 0;    // key number 0..7
    const FieldEntry* entry = nullptr;
    int length = 0;      // the field's length: bytes of a value
    int entry_size = 0;  // length + 4
    int capacity = 0;    // entries per page
};
KeyInfo key_info(int record_type, int field);

// Whether a buffer holds a live page of the key: 1..capacity entries of the
// key's entry size.
bool is_live_page(const KeyInfo& k, int buffer);
// Whether a live page holds as many entries as it can. In a sound file that
// is exactly when its full flag is set; the count is what is trusted, so a
// damaged flag never splits off an empty page nor overfills one.
bool is_full_page(const KeyInfo& k, int buffer);

// Refuses a page the engine will not walk into (fatal); a copy that was
// only read is not kept.
[[noreturn]] void refuse_page(int buffer);
// get_page for a page that a chain or the header names: page 0, a page the
// file does not hold, or one that is not a live page of the key is a fatal
// error (a copy read in for nothing is not kept).
int fetch_key_page(const KeyInfo& k, std::uint16_t page);
// The start page of KEY_LAST and KEY_FIND: a cached page of the key, else
// the page of the key position, else first_page.
int start_page(const KeyInfo& k);

// Entries of a page in a buffer (1-based), their record addresses and
// values.
inline std::uint8_t* key_entry_at(const KeyInfo& k, int buffer, int i) {
    return entry_at(image(buffer), k.entry_size, i);
}
using format::entry_address;
using format::entry_value;
using format::set_entry_address;

}  // namespace engine
