// The invariant checker: silent on databases the engine built, one named
// problem for each kind of damage written into the files, and strictly
// read-only (no file created, no engine table, cache order or currency
// changed).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>

#include "engine/check/check.h"
#include "engine/db.h"
#include "engine/files.h"
#include "engine/state.h"
#include "support/db_builders.h"
#include "support/engine_fixture.h"

using namespace kvtest;

namespace {

// "HEAD" (H 8, key) owns "KEYED" (K 40, key 0; N short, key 1) in
// insertion order. K entries are 44 bytes: 11 to a page.
format::SchemaSpec check_schema() {
    format::SchemaSpec s;
    s.file_prefix = "CK";
    s.records.push_back({"HEAD", {text_field("H", 8, true)}});
    // K fills bytes 0 to 39 and N bytes 40 and 41, which makes the 42-byte record that keyed()
    // allocates.
    s.records.push_back({"KEYED", {text_field("K", 40, true), int_field("N", 0x02, 2, true)}});
    s.sets.push_back({"HEAD", "KEYED", false, ""});
    return s;
}

// A 6-byte slot header (data_offset at 0, free_link at 2), 12 bytes of member pointers and the
// 42-byte record: 60 in all, with K starting at byte 18.
constexpr int kKeyedSlot = 6 + 12 + 42;  // member of one set
constexpr int kHeadSlot = 6 + 8 + 8;     // owner of one set
// owner_record is at kQ, prev_member at kQ + 4 and next_member at kQ + 8.
constexpr std::size_t kQ = 6;            // KEYED's member pointers
// first_member is at kP and last_member at kP + 4.
constexpr std::size_t kP = 6;            // HEAD's owner pointers

Bytes keyed(int i) {
    Bytes r(42);
    char name[8];
    // Two digits keep text order equal to the order of i: k02 sorts before k10, k2 would not.
    std::snprintf(name, sizeof name, "k%02d", i);
    put_text(r, 0, 40, name);
    // N falls from 100 to 71 as i rises from 0 to 29, so key N orders the records the opposite way
    // to key K.
    put_i16(r, 40, std::int16_t(100 - i));
    return r;
}

// The files of the base database, loaded for damage and written back.
struct Files {
    Bytes head_dat, keyed_dat, keyed_key;

    // Slots are numbered from 1 behind a 32-byte header, so KEYED slot 2 starts at 32 + 60 = 92.
    // Passing 0 would wrap a - 1.
    std::uint8_t* slot(Bytes& dat, int length, std::uint32_t a) { return dat.data() + 32 + (a - 1) * length; }
    std::uint8_t* keyed_slot(std::uint32_t a) { return slot(keyed_dat, kKeyedSlot, a); }
    std::uint8_t* head_slot(std::uint32_t a) { return slot(head_dat, kHeadSlot, a); }
    // Pages are 512 bytes and numbered from 1: page 2 starts at 544. In a page the left link is at
    // 0, the right link at 2, entry_count at 4, entry_size at 6, page_flags at 8 and the entries
    // from 10.
    std::uint8_t* page(unsigned p) { return keyed_key.data() + 32 + (p - 1) * 512; }
    unsigned first_page(int key) { return word16(keyed_key, 16 + 2 * std::size_t(key)); }
    unsigned free_page_head() { return word16(keyed_key, 14); }
    // Pages of key K in chain order.
    std::vector<unsigned> chain() {
        std::vector<unsigned> pages;
        // The limit of 100 pages ends the walk even if the right links loop.
        for (unsigned p = first_page(0); p != 0 && pages.size() < 100; p = format::get16(page(p) + 2)) pages.push_back(p);
        return pages;
    }
};

struct Damage {
    const char* name;
    std::function<void(Files&)> apply;
    std::string file, where, what;  // the problem expected; an empty `where` matches any
};

// After SetUp() 22 KEYED records are live: k[0] to k[4] are h1's members, k[5] is h2's, and k[6]
// to k[9] and k[18] to k[29] have no owner. The slots of k[10] to k[17] are free. The damage table
// picks its records by these roles, so a change here can invalidate its rows.
class CheckTest : public EngineTest {
protected:
    void SetUp() override {
        open_schema(check_schema());
        h1 = add_record("HEAD", [] { Bytes r(8); put_text(r, 0, 8, "h1"); return r; }());
        h2 = add_record("HEAD", [] { Bytes r(8); put_text(r, 0, 8, "h2"); return r; }());
        // Thirty K entries at 11 to a page need at least three pages, so key K becomes a chain
        // with a middle page.
        for (int i = 0; i < 30; ++i) k.push_back(add_record("KEYED", keyed(i)));
        for (int i = 0; i < 5; ++i) connect(h1, k[static_cast<std::size_t>(i)]);
        connect(h2, k[5]);
        // Each freed slot goes to the front of the free-slot chain, so deleting upwards leaves it
        // running from k[17] down to k[10].
        for (int i = 10; i < 18; ++i) {
            make_current("KEYED", k[static_cast<std::size_t>(i)]);
            ASSERT_EQ(db_record_delete("KEYED"), RC_OK);
        }
    }
    // db_set_connect() gets only type names and links their current records, so both must be made
    // current first.
    void connect(std::uint32_t o, std::uint32_t m) {
        make_current("HEAD", o);
        make_current("KEYED", m);
        ASSERT_EQ(db_set_connect("HEAD", "KEYED"), RC_OK);
    }
    // Sees only what is on disk, not pages still in the engine's cache.
    Files load() {
        return {read_file(dir.file("CK0000.dat")), read_file(dir.file("CK0001.dat")), read_file(dir.file("CK0001.key"))};
    }
    // Rewrites all three files, so damage from an earlier case does not stay behind in any of
    // them.
    void store(const Files& f) {
        write_file(dir.file("CK0000.dat"), f.head_dat);
        write_file(dir.file("CK0001.dat"), f.keyed_dat);
        write_file(dir.file("CK0001.key"), f.keyed_key);
    }

    std::uint32_t h1 = 0, h2 = 0;
    std::vector<std::uint32_t> k;  // k[i] holds "kii"
};

// One damage can raise several problems, so a single match is enough and others are accepted.
// `file` and a given `where` must match exactly; `what` need only occur in the text.
bool has_problem(const std::vector<engine::Problem>& problems, const Damage& d) {
    for (const auto& p : problems)
        if (p.file == d.file && (d.where.empty() || p.where == d.where) && p.what.find(d.what) != std::string::npos)
            return true;
    return false;
}

std::string lines(const std::vector<engine::Problem>& problems) {
    std::string s;
    for (const auto& p : problems) s += engine::problem_line(p) + "\n";
    return s;
}

TEST_F(CheckTest, FindsNothingInWhatTheEngineBuilt) {
    EXPECT_TRUE(database_is_consistent());  // with dirty pages still in the cache
    Files f = load();
    ASSERT_NE(f.free_page_head(), 0u);  // the deletes freed a page of key K
    reopen();
    EXPECT_TRUE(database_is_consistent());
}

TEST_F(CheckTest, NamesEachKindOfDamage) {
    ASSERT_EQ(db_close(), RC_OK);
    const std::string key = "CK0001.key", dat = "CK0001.dat", head = "CK0000.dat";
    auto at = [](unsigned p) { return "page " + std::to_string(p); };
    auto slot = [](std::uint32_t a) { return "slot " + std::to_string(a); };
    Files base = load();
    const std::vector<unsigned> pages = base.chain();
    // With three pages or more, p1, p2 and last are distinct and p2 has a neighbour on both sides,
    // as the left_page case needs.
    ASSERT_GE(pages.size(), 3u);
    const unsigned p1 = pages[0], p2 = pages[1], last = pages.back(), free_page = base.free_page_head();
    const std::uint32_t free_slot = word32(base.keyed_dat, 16);  // k[17]'s slot, then k[16]'s ...
    ASSERT_EQ(free_slot, k[17]);

    // A K entry is a 4-byte slot number followed by the 40-byte value. Entry 1 of a page therefore
    // has its slot number at 10 and its value at 14, entry 2 at 54 and 58; the swap exchanges the
    // two values and leaves the slot numbers. Eleven entries end at 10 + 11 * 44 = 494, so byte
    // 511 lies behind the last one even on a full page. Slots 1 to 30 are handed out, which makes
    // 31 + 2 a number past next_slot.
    const Damage cases[] = {
        {"an entry naming a free slot", [&](Files& f) { format::put32(f.page(p1) + 10, free_slot); },
         key, at(p1) + " entry 1", "not a live record"},
        {"...so its record has no entry", [&](Files& f) { format::put32(f.page(p1) + 10, free_slot); },
         dat, slot(k[0]), "has no entry in key K"},
        {"entry_count over the capacity", [&](Files& f) { format::put16(f.page(p2) + 4, 12); },
         key, at(p2), "entry_count is 12"},
        {"entry_count 0", [&](Files& f) { format::put16(f.page(p2) + 4, 0); }, key, at(p2), "entry_count is 0"},
        {"a wrong entry_size", [&](Files& f) { format::put16(f.page(p1) + 6, 40); }, key, at(p1), "entry_size is 40"},
        {"a left_page that does not mirror", [&](Files& f) { format::put16(f.page(p2), 0); }, key, at(p2), "left_page"},
        {"a full flag on a page that is not full", [&](Files& f) { format::put16(f.page(p2) + 8, 1); },
         key, at(p2), "page_flags is 1"},
        {"entries out of order",
         [&](Files& f) { std::swap_ranges(f.page(p1) + 14, f.page(p1) + 54, f.page(p1) + 58); },
         key, at(p1) + " entry 2", "orders before"},
        {"a byte behind the last entry", [&](Files& f) { f.page(p2)[511] = 1; }, key, at(p2), "behind the last entry"},
        {"a key chain that loops", [&](Files& f) { format::put16(f.page(last) + 2, p1); },
         key, at(last), "already in a chain"},
        {"a key chain naming a page never handed out", [&](Files& f) { format::put16(f.page(last) + 2, 999); },
         key, at(last), "never handed out"},
        {"a value that differs from the record's",
         [&](Files& f) { f.keyed_slot(k[2])[18] = 'X'; }, key, "", "differs from the one slot " + std::to_string(k[2])},
        {"a free page that is not blank", [&](Files& f) { f.page(free_page)[100] = 7; }, key, at(free_page), "free page"},
        {"the free-page chain naming a key page", [&](Files& f) { format::put16(f.keyed_key.data() + 14, p2); },
         key, "header", "which is in a key chain"},
        {"a page in no chain", [&](Files& f) { format::put16(f.keyed_key.data() + 14, 0); },
         key, at(free_page), "in no key chain"},
        {"first_page of an unused key number", [&](Files& f) { format::put16(f.keyed_key.data() + 16 + 2 * 5, 3); },
         key, "header", "key number 5"},
        {"a free-slot chain that loops", [&](Files& f) { format::put32(f.keyed_slot(k[10]) + 2, k[17]); },
         dat, slot(k[10]), "comes back to slot " + std::to_string(k[17])},
        {"a free-slot chain past next_slot", [&](Files& f) { format::put32(f.keyed_slot(k[10]) + 2, 31 + 2); },
         dat, slot(k[10]), "never handed out"},
        {"a live slot with a wrong data_offset", [&](Files& f) { format::put16(f.keyed_slot(k[3]), 17); },
         dat, slot(k[3]), "data_offset is 17"},
        {"a live slot with a free_link", [&](Files& f) { format::put32(f.keyed_slot(k[3]) + 2, 9); },
         dat, slot(k[3]), "free_link"},
        {"a file shorter than next_slot says", [&](Files& f) { f.keyed_dat.resize(32 + 20 * kKeyedSlot); },
         dat, "header", "ends after slot 20"},
        {"a slot_length that does not fit the record type", [&](Files& f) { format::put16(f.keyed_dat.data() + 20, 59); },
         dat, "header", "slot_length is 59"},
        {"a wrong file_name", [&](Files& f) { f.keyed_dat[0] = 'Z'; }, dat, "header", "file_name"},
        {"a member naming another owner", [&](Files& f) { format::put32(f.keyed_slot(k[1]) + kQ, h2); },
         dat, slot(k[1]), "owner_record is " + std::to_string(h2)},
        {"a prev_member that does not mirror", [&](Files& f) { format::put32(f.keyed_slot(k[2]) + kQ + 4, k[0]); },
         dat, slot(k[2]), "prev_member"},
        {"first_member without last_member", [&](Files& f) { format::put32(f.head_slot(h2) + kP + 4, 0); },
         head, slot(h2), "first_member"},
        {"a member chain that loops", [&](Files& f) { format::put32(f.keyed_slot(k[4]) + kQ + 8, k[1]); },
         dat, slot(k[1]), "the chain loops"},
        {"a chain naming a free slot", [&](Files& f) { format::put32(f.keyed_slot(k[4]) + kQ + 8, k[12]); },
         head, slot(h1), "not a live record"},
        {"a member in no chain", [&](Files& f) { format::put32(f.keyed_slot(k[7]) + kQ, h1); },
         dat, slot(k[7]), "in no owner's chain"},
        {"last_member that is not the chain's end", [&](Files& f) { format::put32(f.head_slot(h1) + kP + 4, k[3]); },
         head, slot(h1), "last_member is " + std::to_string(k[3])},
        {"an unconnected member with a next_member", [&](Files& f) { format::put32(f.keyed_slot(k[8]) + kQ + 8, k[9]); },
         dat, slot(k[8]), "not connected"},
    };
    for (const Damage& d : cases) {
        SCOPED_TRACE(d.name);
        Files f = base;
        d.apply(f);
        store(f);
        ASSERT_EQ(db_open(dir.prefix().c_str(), "TEST.DBD", DB_SHARE_DENY_NONE), RC_OK);
        const std::vector<engine::Problem> problems = engine::check_database();
        EXPECT_TRUE(has_problem(problems, d)) << lines(problems);
        // Closing ends the engine's use of the damaged files before the next store() replaces
        // them.
        ASSERT_EQ(db_close(), RC_OK);
    }
    // The undamaged bytes pass after the same load and store, so the problems above came from the
    // damage alone.
    store(base);
    ASSERT_EQ(db_open(dir.prefix().c_str(), "TEST.DBD", DB_SHARE_DENY_NONE), RC_OK);
    EXPECT_TRUE(database_is_consistent());
}

TEST_F(CheckTest, AMissingKeyFileIsReported) {
    ASSERT_EQ(db_close(), RC_OK);
    ASSERT_EQ(std::remove(dir.file("CK0001.key").c_str()), 0);
    ASSERT_EQ(db_open(dir.prefix().c_str(), "TEST.DBD", DB_SHARE_DENY_NONE), RC_OK);
    const auto problems = engine::check_record_type(type_index("KEYED"));
    ASSERT_FALSE(problems.empty());
    // 30 records added less 8 deleted in SetUp() gives the 22.
    EXPECT_EQ(engine::problem_line(problems.front()), "CK0001.key: is missing, but the record type has 22 records");
    EXPECT_FALSE(file_exists(dir.file("CK0001.key")));  // not created by the check
}

// The check changes nothing: no file is created or written, and the file
// table, open-file list, cache order and currency blocks stay as they were.
TEST_F(CheckTest, IsReadOnly) {
    Bytes r(42);
    ASSERT_EQ(db_read_first("KEYED", "K", r.data()), RC_OK);
    ASSERT_EQ(db_close(), RC_OK);
    ASSERT_EQ(db_open(dir.prefix().c_str(), "TEST.DBD", DB_SHARE_DENY_NONE), RC_OK);
    ASSERT_EQ(db_read_first("KEYED", "N", r.data()), RC_OK);  // KEYED's files open, HEAD's closed

    // s is a reference and shows the state after the check; the `const auto` lines below take
    // copies from before it.
    const engine::EngineState& s = engine::state();
    const auto table = s.file_table;
    const auto open_files = s.open_files;
    const auto lru = s.lru;
    const auto currency = s.currency;
    const auto key_headers = s.key_headers;
    platform::FaultFileSystem rec(platform::host_file_system(), platform::FaultFileSystem::Trace::on);
    engine::set_file_system(&rec);
    EXPECT_TRUE(database_is_consistent());
    // rec is a local object, so the engine must let go of it before the test ends.
    engine::set_file_system(nullptr);
    EXPECT_TRUE(rec.writes().empty());
    // Reads were traced, so the check did go through rec and the empty write list means something.
    EXPECT_FALSE(rec.reads().empty());
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(s.file_table[i].handle, table[i].handle);
        EXPECT_EQ(s.file_table[i].flags, table[i].flags);
    }
    EXPECT_EQ(s.open_files, open_files);
    EXPECT_EQ(s.lru, lru);
    EXPECT_EQ(s.currency, currency);
    EXPECT_EQ(s.key_headers, key_headers);
}

TEST_F(CheckTest, ADatabaseWithoutFilesIsClean) {
    ASSERT_EQ(db_close(), RC_OK);
    TempDir fresh;
    std::string error;
    ASSERT_TRUE(format::write_dictionary_file(check_schema(), fresh.file("TEST.DBD"), error)) << error;
    ASSERT_EQ(db_open(fresh.prefix().c_str(), "TEST.DBD", DB_SHARE_DENY_NONE), RC_OK);
    EXPECT_TRUE(engine::check_database().empty());
    EXPECT_FALSE(file_exists(fresh.file("CK0000.dat")));
    EXPECT_FALSE(file_exists(fresh.file("CK0001.key")));
    // The database lies in `fresh`, so it is closed before that folder object goes away.
    ASSERT_EQ(db_close(), RC_OK);
    // With no database open the result is one problem, not an empty list that would pass for a
    // consistent database.
    EXPECT_EQ(engine::check_database().size(), 1u);  // nothing open
}

}  // namespace
