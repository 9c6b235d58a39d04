// Currency blocks: for each record type one key position (page, entry) per
// key number and the current record, 36 bytes, in memory only.
#pragma once

#include <cstdint>

#include "engine/bytes.h"
#include "engine/state.h"

namespace engine {

inline std::uint8_t* currency_block(int record_type) {
    return state().currency.data() + record_type * kCurrencySize;
}
// The working currency block: the one of the record type the running
// operation works on.
inline void set_working_currency(int record_type) { state().working_currency = record_type; }
inline std::uint8_t* working_currency() { return currency_block(state().working_currency); }

inline std::uint16_t key_page(const std::uint8_t* c, int key) { return get16(c + 4 * key); }
inline std::uint16_t key_entry(const std::uint8_t* c, int key) { return get16(c + 4 * key + 2); }
inline void set_key_position(std::uint8_t* c, int key, std::uint16_t page, std::uint16_t entry) {
    put16(c + 4 * key, page);
    put16(c + 4 * key + 2, entry);
}
inline std::uint32_t current_record(const std::uint8_t* c) { return get32(c + 32); }
inline void set_current_record(std::uint8_t* c, std::uint32_t r) { put32(c + 32, r); }

}  // namespace engine
