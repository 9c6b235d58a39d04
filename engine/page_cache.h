// The key page cache: 16 page buffers in least-recently-used order. All page
// traffic between the engine and the key files goes through it; a changed
// page is marked dirty and reaches its file when its buffer is reused, when
// the page is freed, or at flush and close.
#pragma once

#include <cstdint>

#include "format/bytes.h"
#include "engine/state.h"
#include "format/key_file.h"

namespace engine {

// The key field of a buffer holding a freed page whose immediate write
// failed: no key's lookup finds it (no field has this index), but
// write-back still takes it to its file.
inline constexpr std::uint16_t kFreedPageField = 0xFFFF;

// Byte offset of page n in a key file: 32 + (n - 1) x 512.
using format::page_offset;

// The buffer holding (record type, key field, page), or -1. Page 0 matches
// any page of the key: the lowest-numbered buffer holding one. A hit becomes
// most recently used.
int find_page(int record_type, int key_field, std::uint16_t page);
// The least recently used buffer, written back when dirty, cleared, and made
// most recently used.
int take_buffer();
// Reads a page into a buffer; the buffer's identity is set only after a
// complete read. A failed or short read is a fatal I/O error.
void read_page(int buffer, int record_type, int key_field, std::uint16_t page);
// As read_page, but a page that lies wholly behind the end of the key file
// is reported (false, buffer left empty) instead of being fatal. A failed
// read, or a file that ends inside the page, is still fatal.
bool read_page_if_present(int buffer, int record_type, int key_field, std::uint16_t page);
// Writes a buffer's page to its own key file (reopened when the open-file
// limit closed it). Leaves the dirty flag alone.
void write_page(int buffer);
// find_page, else take_buffer and read_page. The result is most recent.
int get_page(int record_type, int key_field, std::uint16_t page);
void touch_buffer(int buffer);    // to the front of the LRU list
void release_buffer(int buffer);  // to the back: reused first
// A page number for a new page: the head of the free-page chain, else
// next_page. Fatal (nothing allocated) when next_page would pass 65,535,
// or when the free-page chain names a page that is not free.
std::uint16_t allocate_page(int record_type);
// Writes every dirty buffer, in buffer order, and clears its flag.
void flush_pages();

// Access to a buffer and to the fields of its page image.
inline PageBuffer& buffer(int b) { return state().buffers[static_cast<std::size_t>(b)]; }
inline std::uint8_t* image(int b) { return buffer(b).image; }
inline void mark_dirty(int b) { buffer(b).dirty |= kBufferDirty; }
inline bool is_dirty(int b) { return (buffer(b).dirty & kBufferDirty) != 0; }
// Empties a buffer (nothing is written) and makes it the next one reused.
void drop_buffer(int buffer);

// The fields of a page image (the format layer's).
using format::entry_at;
using format::entry_count;
using format::entry_size;
using format::left_page;
using format::page_flags;
using format::right_page;
using format::set_entry_count;
using format::set_entry_size;
using format::set_left_page;
using format::set_page_flags;
using format::set_right_page;

}  // namespace engine
