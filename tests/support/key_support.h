// Helpers for tests of the key routines: setting a key up as the key
// operations do, adding entries through the internal routines, values in a
// field's layout, and a reader of a key's page chain (taken from the cache
// where a page is cached, else from the key file, without moving the cache's
// order) with a check of every chain invariant.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/testing/fault_file_system.h"
#include "support/engine_fixture.h"

namespace kvtest {

// A key: record type index and field index, as looked up by name.
struct KeyRef {
    int t = -1;
    int field = -1;
    int key = 0;
    int length = 0;
    int capacity = 0;
};

// Looks the names up (leaving the field entry current), makes the record
// type's currency block the working one and opens its key file.
KeyRef use_key(const char* record_type, const char* field);
// Makes the key's field entry and currency block current again and its key
// file open (after other keys were used).
void reuse_key(const KeyRef& k);

// Adds an entry through add_key_entry (after reuse_key).
void add_entry(const KeyRef& k, std::uint32_t address, const std::vector<std::uint8_t>& value);
// Locates the entry of `address` with `value` and removes it.
void remove_entry(const KeyRef& k, std::uint32_t address, const std::vector<std::uint8_t>& value);

// Values laid out as a field of `length` bytes: text NUL-padded, integers
// little-endian.
std::vector<std::uint8_t> text(const std::string& s, int length);
std::vector<std::uint8_t> le16(int v);
std::vector<std::uint8_t> le32(std::uint32_t v);

struct Entry {
    std::uint32_t address = 0;
    std::vector<std::uint8_t> value;
    bool operator==(const Entry&) const = default;
};

struct Page {
    std::uint16_t number = 0;
    std::vector<std::uint8_t> bytes;  // the 512-byte image
    std::uint16_t left() const;
    std::uint16_t right() const;
    std::uint16_t count() const;
    std::uint16_t size() const;
    std::uint16_t flags() const;
    std::vector<Entry> entries() const;
};

// A page of the record type's key file: the cached copy held for the key
// field when there is one, else the bytes in the file.
Page page_of(int t, int field, std::uint16_t number);
// A page as it stands in the key file.
Page page_on_disk(int t, std::uint16_t number);

// The key's chain from first_page. `problems` collects every broken
// invariant: links that do not match, a loop, counts outside 1..capacity,
// a wrong entry size, a full flag that does not match the count, bytes
// behind the last entry that are not 0, entries out of order.
std::vector<Page> chain(const KeyRef& k, std::string* problems = nullptr);
// Every entry of the key, in chain order.
std::vector<Entry> entries(const KeyRef& k);
// Entries per page, in chain order.
std::vector<int> page_counts(const KeyRef& k);

// The key position of the key in the working currency block.
struct Position {
    std::uint16_t page = 0;
    std::uint16_t entry = 0;
    bool operator==(const Position&) const = default;
};
Position position(const KeyRef& k);
std::uint32_t current(const KeyRef& k);

// Engine tests on key indexes: the fixture's database plus file surgery,
// and file-layer wrappers that outlive the close at the end of each test.
class KeyTest : public EngineTest {
protected:
    platform::FaultFileSystem faults{platform::host_file_system()};
    platform::FaultFileSystem traced{platform::host_file_system(), platform::FaultFileSystem::Trace::on};

    // Writes the key file header of `t`, closes the database (writing the
    // cached pages), lets `edit` change the key file's bytes, and opens the
    // database again: empty cache, zero currency blocks.
    void edit_key_file(int t, const std::function<void(std::vector<std::uint8_t>&)>& edit);
    // Writes the header and reopens (empty cache, zero currency blocks).
    void commit_and_reopen(int t) { edit_key_file(t, {}); }
};

// Byte offset of page n in a key file image.
inline std::size_t page_at(int n) { return 32 + std::size_t(n - 1) * 512; }

}  // namespace kvtest
