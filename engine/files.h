// The key and data files of each record type: their names, creation with a
// fresh 32-byte header, the header copies, the file table and the 12-entry
// open-file list that closes the least recently used file.
#pragma once

#include <cstdint>
#include <string>

#include "format/bytes.h"
#include "engine/state.h"
#include "format/data_file.h"
#include "format/key_file.h"

namespace engine {

// File table index of a record type's key file and data file.
inline int key_file_index(int record_type) { return record_type; }
inline int data_file_index(int record_type) { return state().record_type_count() + record_type; }

// Names: prefix, four-digit record type number, ".key" / ".dat".
std::string key_file_name(int record_type);
std::string data_file_name(int record_type);

// Make sure the file is open and most recently used; create it with a fresh
// header when it does not exist. Failure: fatal I/O error.
void open_key_file(int record_type);
void open_data_file(int record_type);

// The handle of an open file from the file table, reopening the file (with
// its header read anew) when the open-file limit closed it. Take the handle
// at each use: opening another file may close this one.
platform::Handle key_file_handle(int record_type);
platform::Handle data_file_handle(int record_type);

// Header transfers between the open file and its copy.
void read_key_header(int record_type);
void read_data_header(int record_type);
void write_key_header(int record_type);
void write_data_header(int record_type);

// Sets a file's written-since-open flag.
void mark_written(int file_index);

// Removes a handle from the open-file list (entries behind it move up).
void remove_from_open_list(platform::Handle h);
// Replaces a handle in the open-file list at its position.
void replace_in_open_list(platform::Handle old_handle, platform::Handle new_handle);

// The header copies (32 bytes each).
inline std::uint8_t* key_header(int record_type) {
    return state().key_headers.data() + record_type * kFileHeaderSize;
}
inline std::uint8_t* data_header(int record_type) {
    return state().data_headers.data() + record_type * kFileHeaderSize;
}

// Key file header fields of the copy.
inline std::uint16_t next_page(int t) { return format::header_next_page(key_header(t)); }
inline void set_next_page(int t, std::uint16_t v) { format::set_header_next_page(key_header(t), v); }
inline std::uint16_t free_page_head(int t) { return format::header_free_page_head(key_header(t)); }
inline void set_free_page_head(int t, std::uint16_t v) { format::set_header_free_page_head(key_header(t), v); }
inline std::uint16_t first_page(int t, int key) { return format::header_first_page(key_header(t), key); }
inline void set_first_page(int t, int key, std::uint16_t v) { format::set_header_first_page(key_header(t), key, v); }

// Data file header fields of the copy.
inline std::uint32_t next_slot(int t) { return format::header_next_slot(data_header(t)); }
inline void set_next_slot(int t, std::uint32_t v) { format::set_header_next_slot(data_header(t), v); }
inline std::uint32_t free_slot_head(int t) { return format::header_free_slot_head(data_header(t)); }
inline void set_free_slot_head(int t, std::uint32_t v) { format::set_header_free_slot_head(data_header(t), v); }
inline std::uint16_t slot_length(int t) { return format::header_slot_length(data_header(t)); }

}  // namespace engine
