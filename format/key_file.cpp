// Key file headers and key page headers.
#include "format/key_file.h"

#include <cstring>

namespace format {

// Moves key file headers and page headers between raw bytes and structs. A key file header has a
// first page for each of the eight key numbers, and all eight are copied whether in use or not.
// decode_key_header checks the size it is given, while the page functions take a bare pointer and
// rely on the caller for a whole page header.
bool decode_key_header(std::span<const std::uint8_t> bytes, KeyHeader& out) {
    if (bytes.size() < static_cast<std::size_t>(kFileHeaderSize)) return false;
    const std::uint8_t* h = bytes.data();
    std::memcpy(out.file_name.data(), h, kFileNameSize);
    out.next_page = header_next_page(h);
    out.free_page_head = header_free_page_head(h);
    for (int k = 0; k < kMaxKeys; ++k) out.first_page[static_cast<std::size_t>(k)] = header_first_page(h, k);
    return true;
}

std::array<std::uint8_t, kFileHeaderSize> encode_key_header(const KeyHeader& k) {
    std::array<std::uint8_t, kFileHeaderSize> h{};
    std::memcpy(h.data(), k.file_name.data(), kFileNameSize);
    set_header_next_page(h.data(), k.next_page);
    set_header_free_page_head(h.data(), k.free_page_head);
    for (int i = 0; i < kMaxKeys; ++i) set_header_first_page(h.data(), i, k.first_page[static_cast<std::size_t>(i)]);
    return h;
}

KeyHeader new_key_header(const std::string& name) {
    KeyHeader h;
    h.file_name = file_name_field(name);
    // Leaves 0 free to mean no page, as has_key_entries takes it.
    h.next_page = 1;
    return h;
}

// Judges by the header alone; no page is read.
bool has_key_entries(const KeyHeader& h) {
    for (std::uint16_t p : h.first_page)
        if (p != 0) return true;
    return false;
}

std::string page_label(unsigned page) { return "page " + std::to_string(page); }

PageHeader decode_page_header(const std::uint8_t* img) {
    // The values fill PageHeader by position, so their order must match its declaration.
    return {left_page(img), right_page(img), entry_count(img), entry_size(img), page_flags(img)};
}

void encode_page_header(const PageHeader& h, std::uint8_t* img) {
    set_left_page(img, h.left_page);
    set_right_page(img, h.right_page);
    set_entry_count(img, h.entry_count);
    set_entry_size(img, h.entry_size);
    set_page_flags(img, h.page_flags);
}

PageHeader live_page_header(std::uint16_t left, std::uint16_t right, int count, int size) {
    PageHeader h;
    h.left_page = left;
    h.right_page = right;
    h.entry_count = static_cast<std::uint16_t>(count);
    h.entry_size = static_cast<std::uint16_t>(size);
    // The full flag is worked out from the count, so a page whose count changes needs its header
    // built anew.
    h.page_flags = count == page_capacity(size) ? kPageFull : 0;
    return h;
}

}  // namespace format
