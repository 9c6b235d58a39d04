// Record images, currency shortcuts and on-disk slot reads for engine tests.
#include "support/db_builders.h"

#include <algorithm>
#include <cstring>

#include "engine/check/check.h"
#include "format/bytes.h"
#include "engine/db.h"
#include "engine/dictionary.h"
#include "engine/db_host.h"
#include "engine/testing/probes.h"
#include "format/catalog.h"
#include "format/codes.h"

namespace kvtest {

// The field is zeroed first, so a shorter text leaves nothing of the old value: "abc" in a field
// of 20 gives 3 letters and 17 zeros. Longer text is cut, and text of exactly `length` bytes has
// no terminator. The record must already hold offset + length bytes.
void put_text(Bytes& record, int offset, int length, const std::string& text) {
    std::fill_n(record.begin() + offset, length, 0);
    std::copy_n(text.begin(), std::min<std::size_t>(text.size(), static_cast<std::size_t>(length)),
                record.begin() + offset);
}

// Low byte first: 258 is stored as 2, 1, and -2 as 0xFE, 0xFF.
void put_i16(Bytes& record, int offset, std::int16_t value) {
    const auto u = static_cast<std::uint16_t>(value);
    record[static_cast<std::size_t>(offset)] = static_cast<std::uint8_t>(u);
    record[static_cast<std::size_t>(offset) + 1] = static_cast<std::uint8_t>(u >> 8);
}

// Stops at the first zero byte, or takes the whole field when there is none. The marker text lets
// a test that passes the empty result of a failed read_current() fail on a comparison instead of
// reading out of bounds.
std::string get_text(const Bytes& record, int offset, int length) {
    if (record.size() < static_cast<std::size_t>(offset + length)) return "<short record>";
    std::string s(record.begin() + offset, record.begin() + offset + length);
    return s.substr(0, s.find('\0'));
}

std::int16_t get_i16(const Bytes& record, int offset) {
    // -32768 marks a short record, so a test should not use it as a real field value.
    if (record.size() < static_cast<std::size_t>(offset + 2)) return -32768;
    return static_cast<std::int16_t>(word16(record, static_cast<std::size_t>(offset)));
}

Bytes owner_record(const std::string& name, std::int16_t num) {
    // 20 bytes of text, then the 16-bit number at offset 20.
    Bytes r(22);
    put_text(r, 0, 20, name);
    put_i16(r, 20, num);
    return r;
}

Bytes member_record(const std::string& label, std::int16_t rank) {
    Bytes r(22);
    put_text(r, 0, 20, label);
    put_i16(r, 20, rank);
    return r;
}

Bytes plain_record(const std::string& text) {
    Bytes r(10);
    put_text(r, 0, 10, text);
    return r;
}

// A negative index means an unknown type; data_path() and key_path() rely on that.
int type_index(const std::string& name) { return engine::find_record_type(name.c_str()); }

std::uint32_t current_of(const std::string& type) {
    std::uint8_t block[DB_CURRENCY_SIZE] = {};
    if (db_get_currency(type.c_str(), block) != RC_OK) return 0;
    // The address sits at byte 32 of the currency block, the same place make_current() writes it.
    return format::get32(block + 32);
}

void make_current(const std::string& type, std::uint32_t address) {
    std::uint8_t block[DB_CURRENCY_SIZE] = {};
    format::put32(block + 32, address);  // current_record; no key positions
    db_set_currency(type.c_str(), block);
}

// Relies on a successful add leaving the new record current.
std::uint32_t add_record(const std::string& type, const Bytes& record) {
    if (db_record_add(type.c_str(), record.data()) != RC_OK) return 0;
    return current_of(type);
}

// The engine is given no buffer size, so `length` must be at least the record length of the type.
Bytes read_current(const std::string& type, int length) {
    Bytes out(static_cast<std::size_t>(length));
    if (db_read_current(type.c_str(), out.data()) != RC_OK) return {};
    return out;
}

std::uint16_t word16(const Bytes& b, std::size_t offset) {
    // at() throws for an offset past the end, so a short image fails the test instead of giving a
    // wrong word.
    return static_cast<std::uint16_t>(b.at(offset) | (b.at(offset + 1) << 8));
}

std::uint32_t word32(const Bytes& b, std::size_t offset) {
    // The low word comes first: bytes 78 56 34 12 give 0x12345678.
    return static_cast<std::uint32_t>(word16(b, offset)) | (static_cast<std::uint32_t>(word16(b, offset + 2)) << 16);
}

Bytes slot_on_disk(const std::string& path, int slot_length, std::uint32_t address) {
    Bytes file = read_file(path);
    // Addresses count from 1 behind a 32-byte header: address 3 with slots of 50 bytes starts at
    // 32 + 2 * 50 = 132, so the file needs 182 bytes. For address 0 the subtraction wraps, but the
    // check below rejects it before `start` is used.
    const std::size_t start = 32 + std::size_t(address - 1) * static_cast<std::size_t>(slot_length);
    if (address == 0 || file.size() < start + static_cast<std::size_t>(slot_length)) return {};
    return Bytes(file.begin() + static_cast<std::ptrdiff_t>(start),
                 file.begin() + static_cast<std::ptrdiff_t>(start) + slot_length);
}

// The prefix and the type index come from the engine, so the database must be open when the path
// is asked for.
std::string data_path(const TempDir& dir, const std::string& type) {
    if (type_index(type) < 0) return {};
    return dir.file(format::data_file_name(engine::db_file_prefix(), type_index(type)));
}

std::string key_path(const TempDir& dir, const std::string& type) {
    if (type_index(type) < 0) return {};
    return dir.file(format::key_file_name(engine::db_file_prefix(), type_index(type)));
}

::testing::AssertionResult database_is_consistent() {
    std::vector<engine::Problem> problems = engine::check_database();
    if (problems.empty()) return ::testing::AssertionSuccess();
    ::testing::AssertionResult r = ::testing::AssertionFailure();
    // Every problem goes into the message, so one failed assertion shows the whole damage.
    for (const auto& p : problems) r << engine::problem_line(p) << "\n";
    return r;
}

std::vector<std::string> written(const std::vector<platform::FaultFileSystem::Transfer>& writes) {
    const format::Catalog& c = engine::db_catalog();
    const int n = static_cast<int>(c.record_types.size());
    std::vector<std::string> out;
    for (const platform::FaultFileSystem::Transfer& w : writes) {
        std::string what = "?";
        const int i = engine::testing::file_of_handle(w.handle);
        if (i >= 0 && i < 2 * n) {
            // File indexes run over the key files first and then the data files: with 3 types,
            // index 1 is the key file of type 1 and index 4 its data file.
            const int t = i < n ? i : i - n;
            const std::string type = c.record_types[static_cast<std::size_t>(t)].name;
            // Key pages are 512 bytes behind a 32-byte header: offset 32 gives (32 + 480) / 512 =
            // page 1, offset 544 page 2. In data files growth is recognised by its size alone and
            // tested before the slot; the slot number reverses slot_on_disk(), so offset 132 with
            // slots of 50 is slot 3.
            if (i < n)
                what = w.offset == 0 ? type + " key header" : type + " key page " + std::to_string((w.offset + 480) / 512);
            else if (w.offset == 0)
                what = type + " header";
            else if (w.count == static_cast<std::size_t>(format::kGrowthBlock))
                what = type + " growth";
            else
                what = type + " slot " + std::to_string((w.offset - 32) / engine::testing::slot_length(t) + 1);
        }
        out.push_back(what);
    }
    return out;
}

}  // namespace kvtest
