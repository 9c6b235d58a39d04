// Currency blocks: for each record type one key position (page, entry) per
// key number, then the current record's address; 36 bytes, as DB_GET_CURRENCY
// gives them and DB_SET_CURRENCY takes them.
#pragma once

#include <cstdint>

#include "format/bytes.h"
#include "format/codes.h"

namespace format {

inline constexpr int kCurrencySize = 4 * kMaxKeys + 4;

inline std::uint16_t key_page(const std::uint8_t* c, int key) { return get16(c + 4 * key); }
inline std::uint16_t key_entry(const std::uint8_t* c, int key) { return get16(c + 4 * key + 2); }
inline void set_key_position(std::uint8_t* c, int key, std::uint16_t page, std::uint16_t entry) {
    put16(c + 4 * key, page);
    put16(c + 4 * key + 2, entry);
}
inline std::uint32_t current_record(const std::uint8_t* c) { return get32(c + 4 * kMaxKeys); }
inline void set_current_record(std::uint8_t* c, std::uint32_t r) { put32(c + 4 * kMaxKeys, r); }

}  // namespace format
