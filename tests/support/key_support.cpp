// Key test helpers: set-up through the internal routines and a chain reader
// that leaves the cache as it is.
#include "support/key_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "format/bytes.h"
#include "engine/compare.h"
#include "engine/currency.h"
#include "engine/dictionary.h"
#include "engine/files.h"
#include "engine/key_update.h"
#include "engine/db_host.h"
#include "engine/testing/probes.h"

namespace kvtest {

// A failed lookup records a test failure without stopping the test. It returns early with t or
// field still -1, before that index could reach the catalog, so capacity is 0 in such a KeyRef.
KeyRef use_key(const char* record_type, const char* field) {
    KeyRef k;
    k.t = engine::find_record_type(record_type);
    EXPECT_GE(k.t, 0) << record_type;
    if (k.t < 0) return k;
    k.field = engine::find_field(field);
    EXPECT_GE(k.field, 0) << field;
    if (k.field < 0) return k;
    const format::FieldEntry& f = engine::db_catalog().fields[static_cast<std::size_t>(k.field)];
    k.key = f.key_number;
    k.length = f.length;
    // Each entry is a 4-byte address followed by the value. With a 20-byte key an entry takes 24
    // bytes, so the 502 bytes behind the page header hold 20 entries and 22 bytes stay unused.
    k.capacity = (format::kPageSize - format::kPageHeaderSize) / (k.length + 4);
    reuse_key(k);
    return k;
}

// The internal key routines work on the current field, the working currency block and an open key
// file, so the add and remove helpers call this first; a test may switch between keys freely.
void reuse_key(const KeyRef& k) {
    engine::testing::set_current_field(k.t, k.field);
    engine::set_working_currency(k.t);
    engine::open_key_file(k.t);
}

void add_entry(const KeyRef& k, std::uint32_t address, const std::vector<std::uint8_t>& value) {
    reuse_key(k);
    engine::add_key_entry(k.t, k.field, address, value.data());
}

void remove_entry(const KeyRef& k, std::uint32_t address, const std::vector<std::uint8_t>& value) {
    reuse_key(k);
    // Has to come right before the removal: remove_key_entry receives neither value nor address
    // and relies on the entry located here.
    engine::locate_record_entry(k.t, k.field, value.data(), address);
    engine::remove_key_entry(k.t, k.field);
}

std::vector<std::uint8_t> text(const std::string& s, int length) {
    // Starts as zeros, so a short text is padded: "abc" with length 5 gives 61 62 63 00 00. A
    // longer text is cut at the length and then has no NUL.
    std::vector<std::uint8_t> v(static_cast<std::size_t>(length), 0);
    std::copy_n(s.begin(), std::min<std::size_t>(s.size(), v.size()), v.begin());
    return v;
}

std::vector<std::uint8_t> le16(int v) {
    std::vector<std::uint8_t> b(2);
    format::put16(b.data(), static_cast<std::uint16_t>(v));
    return b;
}

std::vector<std::uint8_t> le32(std::uint32_t v) {
    std::vector<std::uint8_t> b(4);
    format::put32(b.data(), v);
    return b;
}

// The page header is five 16-bit words at offsets 0 to 8; the entries start at offset 10.
std::uint16_t Page::left() const { return format::get16(bytes.data() + 0); }
std::uint16_t Page::right() const { return format::get16(bytes.data() + 2); }
std::uint16_t Page::count() const { return format::get16(bytes.data() + 4); }
std::uint16_t Page::size() const { return format::get16(bytes.data() + 6); }
std::uint16_t Page::flags() const { return format::get16(bytes.data() + 8); }

std::vector<Entry> Page::entries() const {
    std::vector<Entry> out;
    // Limits a damaged count to what the 502 bytes behind the header can hold: size 24 allows at
    // most 20 entries. Size 0 gives none and avoids the division.
    const int n = std::min<int>(count(), size() ? 502 / size() : 0);
    for (int i = 0; i < n; ++i) {
        const std::uint8_t* e = bytes.data() + 10 + i * size();
        out.push_back({format::get32(e), std::vector<std::uint8_t>(e + 4, e + size())});
    }
    return out;
}

Page page_on_disk(int t, std::uint16_t number) {
    Page p;
    p.number = number;
    p.bytes.assign(format::kPageSize, 0);
    std::ifstream in(engine::testing::open_directory() + engine::key_file_name(t), std::ios::binary);
    // Page numbers start at 1 behind a 32-byte file header, so page 3 lies at 32 + 2 * 512 = 1056.
    // Bytes that cannot be read stay 0 from the assign above and raise no error.
    in.seekg(static_cast<std::streamoff>(32 + (number - 1) * 512));
    in.read(reinterpret_cast<char*>(p.bytes.data()), format::kPageSize);
    return p;
}

Page page_of(int t, int field, std::uint16_t number) {
    // The cached copy goes first because it may hold changes the file has not received yet.
    if (const std::uint8_t* image = engine::testing::cached_key_page(t, field, number)) {
        Page p;
        p.number = number;
        p.bytes.assign(image, image + format::kPageSize);
        return p;
    }
    return page_on_disk(t, number);
}

std::vector<Page> chain(const KeyRef& k, std::string* problems) {
    std::vector<Page> pages;
    std::string found;
    auto note = [&](const std::string& s) { found += s + "\n"; };
    const format::FieldEntry& f = engine::db_catalog().fields[static_cast<std::size_t>(k.field)];
    std::set<int> seen;
    std::uint16_t prev = 0;
    for (std::uint16_t p = engine::first_page(k.t, k.key); p != 0;) {
        // Without this check a link back to an earlier page would keep the walk going forever.
        if (!seen.insert(p).second) {
            note("page " + std::to_string(p) + " is reached twice");
            break;
        }
        pages.push_back(page_of(k.t, k.field, p));
        const Page& pg = pages.back();
        const std::string where = "page " + std::to_string(p) + ": ";
        // The left link must name the page just walked from, which is 0 for the first page.
        if (pg.left() != prev) note(where + "left_page " + std::to_string(pg.left()) + ", expected " + std::to_string(prev));
        if (pg.count() < 1 || pg.count() > k.capacity) note(where + "entry_count " + std::to_string(pg.count()));
        if (pg.size() != k.length + 4) note(where + "entry_size " + std::to_string(pg.size()));
        if (pg.flags() != (pg.count() == k.capacity ? 1 : 0)) note(where + "page_flags " + std::to_string(pg.flags()));
        // The count is capped at the capacity so that a damaged one cannot move the start of the
        // scan past the page end. Three entries of a 20-byte key end at 10 + 3 * 24 = 82.
        const std::size_t used = 10 + std::size_t(std::min<int>(pg.count(), k.capacity)) * std::size_t(k.length + 4);
        if (std::any_of(pg.bytes.begin() + static_cast<long>(used), pg.bytes.end(), [](auto b) { return b != 0; }))
            note(where + "bytes behind the last entry are not 0");
        prev = p;
        p = pg.right();
    }
    std::vector<Entry> all;
    for (const Page& pg : pages) {
        auto es = pg.entries();
        for (std::size_t i = 0; i < es.size(); ++i) {
            // Compares with the last entry collected so far, so the order is checked across page
            // borders too. Equal neighbours pass, as duplicate keys are allowed here.
            if (!all.empty() && engine::compare_key(f, all.back().value.data(), es[i].value.data()) > 0)
                note("page " + std::to_string(pg.number) + ": entry " + std::to_string(i + 1) + " out of order");
            all.push_back(es[i]);
        }
    }
    // Problems reach the caller only through this string. The entries and page_counts helpers pass
    // none, so they return whatever was walked, even from a broken chain.
    if (problems) *problems = found;
    return pages;
}

std::vector<Entry> entries(const KeyRef& k) {
    std::vector<Entry> out;
    for (const Page& p : chain(k)) {
        auto es = p.entries();
        out.insert(out.end(), es.begin(), es.end());
    }
    return out;
}

std::vector<int> page_counts(const KeyRef& k) {
    std::vector<int> out;
    for (const Page& p : chain(k)) out.push_back(p.count());
    return out;
}

Position position(const KeyRef& k) {
    const std::uint8_t* c = engine::currency_block(k.t);
    return {engine::key_page(c, k.key), engine::key_entry(c, k.key)};
}

void KeyTest::edit_key_file(int t, const std::function<void(std::vector<std::uint8_t>&)>& edit) {
    // Done while the database is still open, as is the name lookup; the close below then writes
    // the cached pages, so the edit sees the complete file.
    engine::write_key_header(t);
    const std::string name = engine::key_file_name(t);
    ASSERT_EQ(db_close(), RC_OK);
    // An empty function, as commit_and_reopen passes, leaves the file's bytes alone.
    if (edit) {
        auto bytes = read_file(dir.file(name));
        edit(bytes);
        write_file(dir.file(name), bytes);
    }
    ASSERT_EQ(db_open(dir.prefix().c_str(), "TEST.DBD", DB_SHARE_DENY_NONE), RC_OK);
}

std::uint32_t current(const KeyRef& k) { return engine::current_record(engine::currency_block(k.t)); }

}  // namespace kvtest
