// Key index search and navigation. A key is one doubly linked chain of
// 512-byte pages of (record address, value) entries in ascending order;
// KEY_FIRST .. KEY_FIND move a record type's key position along it.
#pragma once

#include <cstdint>

#include "engine/state.h"

namespace engine {

// One key operation (op KEY_FIRST .. KEY_FIND) with its checks in order:
// record type, field, key flag, key file opened, empty key. `value` is used
// by KEY_FIND only. The reading handler runs its reads through this.
std::int16_t key_navigate(int op, const char* record_type, const char* key_field, const std::uint8_t* value);

// The search of KEY_FIND on the key of field `field` (the current field
// entry) of record type t, whose key is not empty, through the working
// currency block: sets the key position and current_record; RC_OK or
// RC_NOT_FOUND.
std::int16_t key_search(int t, int field, const std::uint8_t* value);

// One KEY_NEXT step from the key position: RC_OK, RC_END, or RC_NO_CURRENT
// when the position lies outside its page.
std::int16_t key_step_next(int t, int field);

}  // namespace engine
