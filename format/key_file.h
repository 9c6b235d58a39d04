// The key file of a record type: a 32-byte header, then 512-byte pages
// numbered from 1. Each key of the record type is a chain of pages linked
// left and right from its first page (named in the header); a page holds
// sorted entries of a record address and the key field's value. Freed pages
// form a chain through their right_page from the header's free_page_head.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "format/bytes.h"
#include "format/codes.h"
#include "format/data_file.h"

namespace format {

// A 32-byte key file header image's fields, read and changed in place.
inline std::uint16_t header_next_page(const std::uint8_t* h) { return get16(h + 12); }
inline void set_header_next_page(std::uint8_t* h, std::uint16_t v) { put16(h + 12, v); }
inline std::uint16_t header_free_page_head(const std::uint8_t* h) { return get16(h + 14); }
inline void set_header_free_page_head(std::uint8_t* h, std::uint16_t v) { put16(h + 14, v); }
inline std::uint16_t header_first_page(const std::uint8_t* h, int key) { return get16(h + 16 + 2 * key); }
inline void set_header_first_page(std::uint8_t* h, int key, std::uint16_t v) { put16(h + 16 + 2 * key, v); }

// A key file header decoded.
struct KeyHeader {
    FileName file_name{};
    std::uint16_t next_page = 0;       // the next page never used; 1 in a new file
    std::uint16_t free_page_head = 0;  // 0: no free page
    std::array<std::uint16_t, kMaxKeys> first_page{};  // by key number; 0: no entries
};
// False when fewer than 32 bytes are given.
bool decode_key_header(std::span<const std::uint8_t> bytes, KeyHeader& out);
std::array<std::uint8_t, kFileHeaderSize> encode_key_header(const KeyHeader& h);
// The header of a new key file of this name.
KeyHeader new_key_header(const std::string& name);
// Whether any key of the header has a first page.
bool has_key_entries(const KeyHeader& h);

// Byte position of page n (from 1): 32 + (n - 1) x 512.
inline std::uint32_t page_offset(std::uint16_t page) { return std::uint32_t(page) * kPageSize - 480; }

// How reports name a page: "page 3".
std::string page_label(unsigned page);

// A key page's header fields, in a page image.
inline std::uint16_t left_page(const std::uint8_t* img) { return get16(img + 0); }
inline std::uint16_t right_page(const std::uint8_t* img) { return get16(img + 2); }
inline std::uint16_t entry_count(const std::uint8_t* img) { return get16(img + 4); }
inline std::uint16_t entry_size(const std::uint8_t* img) { return get16(img + 6); }
inline std::uint16_t page_flags(const std::uint8_t* img) { return get16(img + 8); }
inline void set_left_page(std::uint8_t* img, std::uint16_t v) { put16(img + 0, v); }
inline void set_right_page(std::uint8_t* img, std::uint16_t v) { put16(img + 2, v); }
inline void set_entry_count(std::uint8_t* img, std::uint16_t v) { put16(img + 4, v); }
inline void set_entry_size(std::uint8_t* img, std::uint16_t v) { put16(img + 6, v); }
inline void set_page_flags(std::uint8_t* img, std::uint16_t v) { put16(img + 8, v); }

// Entries of a key of `key_length` bytes: the record address, then the
// value. A page holds 502 / entry size of them.
inline int key_entry_size(int key_length) { return key_length + 4; }
inline int page_capacity(int entry_size) { return (kPageSize - kPageHeaderSize) / entry_size; }
// Entry i (from 1) of a page whose entries are `size` bytes.
inline std::uint8_t* entry_at(std::uint8_t* img, int size, int i) { return img + kPageHeaderSize + (i - 1) * size; }
inline const std::uint8_t* entry_at(const std::uint8_t* img, int size, int i) {
    return img + kPageHeaderSize + (i - 1) * size;
}
inline std::uint32_t entry_address(const std::uint8_t* entry) { return get32(entry); }
inline void set_entry_address(std::uint8_t* entry, std::uint32_t address) { put32(entry, address); }
inline const std::uint8_t* entry_value(const std::uint8_t* entry) { return entry + 4; }
inline std::uint8_t* entry_value(std::uint8_t* entry) { return entry + 4; }

// A live page's header: its links, count and entry size, and the full flag
// set exactly when the count reaches the capacity.
struct PageHeader {
    std::uint16_t left_page = 0;
    std::uint16_t right_page = 0;
    std::uint16_t entry_count = 0;
    std::uint16_t entry_size = 0;
    std::uint16_t page_flags = 0;
};
PageHeader decode_page_header(const std::uint8_t* img);
void encode_page_header(const PageHeader& h, std::uint8_t* img);
// The header of a page of `count` entries of `size` bytes between two pages.
PageHeader live_page_header(std::uint16_t left, std::uint16_t right, int count, int size);

}  // namespace format
