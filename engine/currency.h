// Currency blocks in the engine's memory: one per record type in the state
// block, and the working one of the running operation. A block's layout is
// the format's (format/currency.h).
#pragma once

#include <cstdint>

#include "engine/state.h"
#include "format/currency.h"

namespace engine {

using format::current_record;
using format::key_entry;
using format::key_page;
using format::set_current_record;
using format::set_key_position;

inline std::uint8_t* currency_block(int record_type) {
    return state().currency.data() + record_type * kCurrencySize;
}
// The working currency block: the one of the record type the running
// operation works on.
inline void set_working_currency(int record_type) { state().working_currency = record_type; }
inline std::uint8_t* working_currency() { return currency_block(state().working_currency); }

}  // namespace engine
