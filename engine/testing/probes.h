// What the tests of the engine's key routines and of its file traffic may
// look at or set beyond engine/db_host.h, without seeing the state block:
// a cached key page, the current record type and field of the running
// operation, the file a handle belongs to, a data file's slot length as
// its header copy has it, the open database's folder.
// The door's programs and the tools never link it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file_system.h"

namespace engine::testing {

// The image (512 bytes) of key page `page` of record type t's key field
// `field` when the page cache holds it, else nullptr. The cache's order
// stays as it is.
const std::uint8_t* cached_key_page(int record_type, int field, std::uint16_t page);

// Makes record type t and its field `field` the current entries, as a
// key operation's lookups leave them.
void set_current_field(int record_type, int field);

// The file table index (key files of types 0..n-1, then their data files)
// of the open file `handle`, or -1 when no database file has it.
int file_of_handle(platform::Handle handle);

// The slot length in the header copy of record type t's data file (the
// file was opened in this database's session).
int slot_length(int record_type);

// The folder prefix the open database was opened with (empty when none is).
std::string open_directory();

}  // namespace engine::testing
