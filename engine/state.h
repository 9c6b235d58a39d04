// The engine state block: the one process-wide structure that holds all of
// the record manager's state while a database is open. DB_OPEN fills it and
// allocates every table; DB_CLOSE frees them again. Every other engine module
// reads and changes it through state().
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "format/catalog.h"
#include "format/currency.h"
#include "engine/name_index.h"
#include "platform/file_system.h"

namespace engine {

// Sizes, codes and catalog structs of the file formats, by their engine
// names.
using format::kDictionaryHeaderSize;
using format::kRecordTypeEntrySize;
using format::kMemberOfLinkSize;
using format::kOwnerOfLinkSize;
using format::kFieldEntrySize;
using format::kNameSize;
using format::kMaxRecordTypes;
using format::kMaxKeys;
using format::kMaxPrefix;
using format::kFileHeaderSize;
using format::kFileNameSize;
using format::kPageSize;
using format::kPageHeaderSize;
using format::kMaxKeyLength;
using format::FT_CHAR;
using format::FT_SHORT;
using format::FT_INT;
using format::FT_LONG;
using format::FT_FLOAT;
using format::FT_DOUBLE;
using format::FT_UNSIGNED;
using format::kFieldIsKey;
using format::kSetOrdered;
using format::kPageFull;
using format::RecordTypeEntry;
using format::MemberOfLink;
using format::OwnerOfLink;
using format::FieldEntry;
using format::Catalog;
using format::kCurrencySize;

// Sizes fixed by the engine's design.
inline constexpr int kPageBuffers = 16;
inline constexpr int kRecordBufferSize = format::kMaxSlotLength;  // also the largest slot
inline constexpr int kZeroBlockSize = format::kGrowthBlock;       // data files grow by this much
inline constexpr int kOpenFileLimit = 12;
inline constexpr std::uint32_t kSlotTailUnknown = 0xFFFFFFFF;  // no slot has this address
inline constexpr std::uint16_t kBufferDirty = 0x0001; // page buffer dirty word bit 0
inline constexpr std::uint16_t kWrittenSinceOpen = 0x0001;  // file table flags bit 0

// A page buffer of the key page cache.
struct PageBuffer {
    std::uint16_t owner = 0;      // record type whose key file holds the page
    std::uint16_t key_field = 0;  // field index of the key the page belongs to
    std::uint16_t page = 0;       // page number; 0 = empty buffer
    std::uint8_t image[kPageSize] = {};
    std::uint16_t dirty = 0;
};

// A file table entry: the handle while the file is open (0 = closed) and
// the written-since-open flag.
struct FileEntry {
    platform::Handle handle = 0;
    std::uint16_t flags = 0;
    // The operation that last opened or used the file through
    // open_key_file / open_data_file (EngineState::operation); the
    // open-file limit spares the running operation's files.
    std::uint32_t used_by_operation = 0;
};

// The state block holds the catalog of the open database (its Catalog part)
// and every working table.
struct EngineState : Catalog {
    bool is_open = false;
    // Set by db_open_read_only until the database is closed: every file is
    // opened for reading only and none is created.
    bool read_only = false;
    platform::FileSystem* fs = nullptr;  // the file layer; the host's unless a test swapped it

    // Directory (a plain prefix of every file name) and the path area.
    std::string directory;
    std::string path;

    // The lookups' answers for the catalog's names, built by DB_OPEN.
    NameIndex names;

    // Working cursors, set by the lookups and read later in the same call.
    int cur_record_type = 0;
    int cur_field = 0;
    int cur_member_of = 0;
    int cur_owner_of = 0;

    // Key page cache: 16 buffers and the LRU list (position 0 = most recent).
    std::vector<PageBuffer> buffers;
    std::vector<std::uint8_t> lru;

    // Record storage: the zero block and record buffers A to D.
    std::vector<std::uint8_t> zero_block;
    std::vector<std::uint8_t> record_buffers;

    // Files: the table (key files of types 0..n-1, then their data files),
    // the open-file list (most recently used first, 0 = empty) and the
    // 32-byte header copies.
    std::vector<FileEntry> file_table;
    std::vector<platform::Handle> open_files;
    std::vector<std::uint8_t> key_headers;
    std::vector<std::uint8_t> data_headers;
    // The last slot of each record type's free-slot chain, kept beside the
    // data file header copy: 0 when the chain is empty, kSlotTailUnknown
    // until it is first needed after the header was read from the file.
    std::vector<std::uint32_t> free_slot_tails;
    // The number of the running operation, counted up at each call's entry
    // (never 0, so that a file no operation used is never taken as used).
    std::uint32_t operation = 0;

    // Currency blocks (36 bytes per record type) and the working one.
    std::vector<std::uint8_t> currency;
    int working_currency = 0;

    int record_type_count() const { return static_cast<int>(record_types.size()); }
};

// The process-wide engine state block.
EngineState& state();

// The file layer the engine uses. Tests install a fault-injecting one;
// nullptr puts the host's back.
void set_file_system(platform::FileSystem* fs);
platform::FileSystem& file_system();

// Record buffers A to D (1024 bytes each).
inline std::uint8_t* record_buffer(int which) {
    return state().record_buffers.data() + which * kRecordBufferSize;
}
enum RecordBuffer { BUF_A = 0, BUF_B = 1, BUF_C = 2, BUF_D = 3 };

}  // namespace engine
