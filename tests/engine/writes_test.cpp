// Record writes: RECORD_ADD, RECORD_UPDATE and RECORD_DELETE, their effect
// on keys, slots and currency, the files they write and in which order, and
// what they refuse.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>

#include "engine/db.h"
#include "engine/files.h"
#include "engine/state.h"
#include "platform/testing/fault_file_system.h"
#include "support/db_builders.h"
#include "support/engine_fixture.h"

using namespace kvtest;

namespace {

class WriteTest : public EngineTest {
protected:
    void SetUp() override { open_schema(small_schema()); }

    std::vector<std::string> writes_of(const std::function<void()>& operation) {
        platform::FaultFileSystem rec(platform::host_file_system(), platform::FaultFileSystem::Trace::on);
        engine::set_file_system(&rec);
        operation();
        engine::set_file_system(nullptr);
        last_writes = rec.writes();
        return written(last_writes);
    }
    // Every write of the last writes_of(), with what it wrote.
    std::vector<platform::FaultFileSystem::Transfer> last_writes;
    // (Name, Num) of the OWNER records in the order of a key.
    std::vector<std::pair<std::string, int>> in_order(const char* key) {
        std::vector<std::pair<std::string, int>> rows;
        Bytes r(22);
        for (int rc = db_read_first("OWNER", key, r.data()); rc == RC_OK; rc = db_read_next("OWNER", key, r.data()))
            rows.push_back({get_text(r, 0, 20), get_i16(r, 20)});
        return rows;
    }
    bool key_file_open(const char* type) {
        return engine::state().file_table[static_cast<std::size_t>(engine::key_file_index(type_index(type)))].handle != 0;
    }
};

TEST_F(WriteTest, AddOfATypeWithoutKeysNeverOpensItsKeyFile) {
    const std::uint32_t a = add_record("PLAIN", plain_record("one"));
    const std::uint32_t b = add_record("PLAIN", plain_record("two"));
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 2u);
    EXPECT_FALSE(key_file_open("PLAIN"));
    EXPECT_FALSE(file_exists(key_path(dir, "PLAIN")));
    EXPECT_EQ(get_text(read_current("PLAIN", 10), 0, 10), "two");
    make_current("PLAIN", a);
    ASSERT_EQ(db_record_update("PLAIN", plain_record("uno").data()), RC_OK);
    ASSERT_EQ(db_record_delete("PLAIN"), RC_OK);
    EXPECT_FALSE(file_exists(key_path(dir, "PLAIN")));
    EXPECT_TRUE(database_is_consistent());
}

// The first add: the data file grows, its header and the slot are written,
// and the key file header once at the end (after its creation); the slot
// holds data_offset, zero pointers and the data.
TEST_F(WriteTest, AddWritesGrowthHeaderSlotThenKeyHeader) {
    EXPECT_EQ(writes_of([] { ASSERT_EQ(db_record_add("OWNER", owner_record("first", 1).data()), RC_OK); }),
              (std::vector<std::string>{"OWNER header", "OWNER growth", "OWNER header", "OWNER slot 1",
                                        "OWNER key header", "OWNER key header"}));
    EXPECT_EQ(writes_of([] { ASSERT_EQ(db_record_add("OWNER", owner_record("second", 2).data()), RC_OK); }),
              (std::vector<std::string>{"OWNER header", "OWNER slot 2", "OWNER key header"}));
    // The header takes the slot (next_slot past it) before the slot is written.
    ASSERT_EQ(last_writes.size(), 3u);
    ASSERT_GE(last_writes[0].bytes.size(), 20u);
    EXPECT_EQ(word32(last_writes[0].bytes, 12), 3u);
    EXPECT_EQ(word32(last_writes[0].bytes, 16), 0u);
    ASSERT_EQ(last_writes[1].bytes.size(), 44u);
    EXPECT_EQ(Bytes(last_writes[1].bytes.begin() + 22, last_writes[1].bytes.end()), owner_record("second", 2));
    Bytes slot = slot_on_disk(data_path(dir, "OWNER"), 44, 2);
    EXPECT_EQ(word16(slot, 0), 22);  // 6 + 8 x 2 owner-of links
    for (std::size_t i = 2; i < 22; ++i) EXPECT_EQ(slot[i], 0) << i;
    EXPECT_EQ(Bytes(slot.begin() + 22, slot.end()), owner_record("second", 2));
    // Key 0 ("Name") started page 1, key 1 ("Num") page 2.
    Bytes key_header = read_file(key_path(dir, "OWNER"));
    EXPECT_EQ(word16(key_header, 12), 3);
    EXPECT_EQ(word16(key_header, 16), 1);
    EXPECT_EQ(word16(key_header, 18), 2);
}

TEST_F(WriteTest, AddMakesTheNewRecordCurrentInEveryKey) {
    for (auto [name, num] : {std::pair{"b", 20}, {"d", 40}, {"a", 10}}) add_record("OWNER", owner_record(name, std::int16_t(num)));
    const std::uint32_t c = add_record("OWNER", owner_record("c", 30));
    EXPECT_EQ(current_of("OWNER"), c);
    Bytes r(22);
    ASSERT_EQ(db_read_next("OWNER", "Name", r.data()), RC_OK);
    EXPECT_EQ(get_text(r, 0, 20), "d");
    ASSERT_EQ(db_read_prev("OWNER", "Num", r.data()), RC_OK);  // Num still stands on c (30)
    EXPECT_EQ(get_i16(r, 20), 20);
}

TEST_F(WriteTest, UpdateMovesOnlyTheKeysWhoseValueChanged) {
    for (auto [name, num] : {std::pair{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}}) add_record("OWNER", owner_record(name, std::int16_t(num)));
    Bytes r(22);
    Bytes v = owner_record("b", 0);
    ASSERT_EQ(db_read_find("OWNER", "Name", r.data(), v.data()), RC_OK);
    const std::uint32_t b = current_of("OWNER");
    ASSERT_EQ(db_read_first("OWNER", "Num", r.data()), RC_OK);  // Num stands on a
    make_current("OWNER", b);
    std::uint8_t before[DB_CURRENCY_SIZE];
    ASSERT_EQ(db_get_currency("OWNER", before), RC_OK);

    // Name changes, Num does not.
    ASSERT_EQ(db_record_update("OWNER", owner_record("z", 2).data()), RC_OK);
    EXPECT_EQ(current_of("OWNER"), b);
    std::uint8_t after[DB_CURRENCY_SIZE];
    ASSERT_EQ(db_get_currency("OWNER", after), RC_OK);
    EXPECT_EQ(std::memcmp(before + 4, after + 4, 4), 0);  // the Num key's position stays
    EXPECT_EQ(db_read_prev("OWNER", "Name", r.data()), RC_OK);  // Name now stands on z, the last
    EXPECT_EQ(get_text(r, 0, 20), "d");
    EXPECT_EQ(in_order("Name"), (std::vector<std::pair<std::string, int>>{{"a", 1}, {"c", 3}, {"d", 4}, {"z", 2}}));
    EXPECT_EQ(in_order("Num"), (std::vector<std::pair<std::string, int>>{{"a", 1}, {"z", 2}, {"c", 3}, {"d", 4}}));
    EXPECT_TRUE(database_is_consistent());
}

TEST_F(WriteTest, UpdateWithEqualKeysRewritesOnlyTheSlot) {
    add_record("OWNER", owner_record("Smith", 7));
    const std::uint32_t r = add_record("OWNER", owner_record("jones", 8));
    const std::string slot = "OWNER slot " + std::to_string(r);
    // identical data, and a change of letter case only
    EXPECT_EQ(writes_of([] { ASSERT_EQ(db_record_update("OWNER", owner_record("jones", 8).data()), RC_OK); }),
              std::vector<std::string>{slot});
    EXPECT_EQ(writes_of([] { ASSERT_EQ(db_record_update("OWNER", owner_record("JONES", 8).data()), RC_OK); }),
              std::vector<std::string>{slot});
    EXPECT_EQ(get_text(read_current("OWNER", 22), 0, 20), "JONES");
    EXPECT_EQ(in_order("Name"), (std::vector<std::pair<std::string, int>>{{"JONES", 8}, {"Smith", 7}}));
    // The key entry keeps the old letter case: the page holds "jones".
    const std::string path = key_path(dir, "OWNER");
    ASSERT_EQ(db_close(), RC_OK);
    Bytes key = read_file(path);
    ASSERT_GE(key.size(), 544u);
    const std::string page1(key.begin() + 32, key.begin() + 544);
    EXPECT_NE(page1.find("jones"), std::string::npos);
    EXPECT_EQ(page1.find("JONES"), std::string::npos);
}

// Of several records with one value, update and delete take exactly their
// own entry, across a page boundary too (24-byte entries: 20 per page).
TEST_F(WriteTest, EqualValuesLoseExactlyTheirOwnEntry) {
    std::vector<std::uint32_t> same;
    for (int i = 0; i < 30; ++i) same.push_back(add_record("OWNER", owner_record("dup", std::int16_t(i))));
    make_current("OWNER", same[24]);
    ASSERT_EQ(db_record_update("OWNER", owner_record("dup2", 24).data()), RC_OK);
    make_current("OWNER", same[3]);
    ASSERT_EQ(db_record_delete("OWNER"), RC_OK);
    make_current("OWNER", same[21]);
    ASSERT_EQ(db_record_delete("OWNER"), RC_OK);

    std::vector<std::pair<std::string, int>> expected;
    for (int i = 0; i < 30; ++i)
        if (i != 3 && i != 21 && i != 24) expected.push_back({"dup", i});
    expected.push_back({"dup2", 24});
    EXPECT_EQ(in_order("Name"), expected);
    EXPECT_TRUE(database_is_consistent());
}

TEST_F(WriteTest, DeleteThenAddReusesTheSlot) {
    add_record("OWNER", owner_record("a", 1));
    const std::uint32_t b = add_record("OWNER", owner_record("b", 2));
    add_record("OWNER", owner_record("c", 3));
    make_current("OWNER", b);
    EXPECT_EQ(writes_of([] { ASSERT_EQ(db_record_delete("OWNER"), RC_OK); }),
              (std::vector<std::string>{"OWNER header", "OWNER key header"}));
    std::uint8_t block[DB_CURRENCY_SIZE];
    ASSERT_EQ(db_get_currency("OWNER", block), RC_OK);
    EXPECT_EQ(std::count(block, block + DB_CURRENCY_SIZE, 0), DB_CURRENCY_SIZE);
    EXPECT_EQ(read_current("OWNER", 22), Bytes{});
    EXPECT_EQ(add_record("OWNER", owner_record("new", 9)), b);
    EXPECT_EQ(in_order("Name"), (std::vector<std::pair<std::string, int>>{{"a", 1}, {"c", 3}, {"new", 9}}));
    EXPECT_TRUE(database_is_consistent());
}

// An add into a slot of the free-slot chain writes the new image while the
// slot still heads the chain (its free_link naming the next free slot),
// then the header that takes it off, then the image with free_link 0; the
// chain's last slot needs no second write. The slots end as a plain write
// of the new image leaves them.
TEST_F(WriteTest, AddFromTheFreeSlotChainWritesTheSlotBeforeAndAfterTheHeader) {
    for (int i = 0; i < 4; ++i) add_record("OWNER", owner_record(std::string("r").append(std::to_string(i)).c_str(), i));
    for (std::uint32_t a : {2u, 3u}) {
        make_current("OWNER", a);
        ASSERT_EQ(db_record_delete("OWNER"), RC_OK);  // the chain: 3, 2
    }
    EXPECT_EQ(writes_of([] { ASSERT_EQ(db_record_add("OWNER", owner_record("x", 7).data()), RC_OK); }),
              (std::vector<std::string>{"OWNER slot 3", "OWNER header", "OWNER slot 3", "OWNER key header"}));
    // What each write holds: the new image still linked to the next free
    // slot, the header whose chain starts there, the image unlinked.
    ASSERT_EQ(last_writes.size(), 4u);
    const Bytes image = owner_record("x", 7);
    for (std::size_t w : {0u, 2u}) {
        const Bytes& slot = last_writes[w].bytes;
        ASSERT_EQ(slot.size(), 44u) << "write " << w;
        EXPECT_EQ(word16(slot, 0), 22) << "write " << w;
        EXPECT_EQ(word32(slot, 2), w == 0 ? 2u : 0u) << "write " << w;  // free_link
        for (std::size_t i = 6; i < 22; ++i) EXPECT_EQ(slot[i], 0) << "write " << w << " byte " << i;
        EXPECT_EQ(Bytes(slot.begin() + 22, slot.end()), image) << "write " << w;
    }
    const Bytes& header = last_writes[1].bytes;
    ASSERT_GE(header.size(), 20u);
    EXPECT_EQ(last_writes[1].offset, 0u);
    EXPECT_EQ(word32(header, 16), 2u);  // free_slot_head: the next free slot
    EXPECT_EQ(word32(header, 12), 5u);  // next_slot unchanged
    EXPECT_EQ(writes_of([] { ASSERT_EQ(db_record_add("OWNER", owner_record("y", 8).data()), RC_OK); }),
              (std::vector<std::string>{"OWNER slot 2", "OWNER header", "OWNER key header"}));
    for (std::uint32_t a : {2u, 3u}) {
        const Bytes slot = slot_on_disk(data_path(dir, "OWNER"), 44, a);
        EXPECT_EQ(word16(slot, 0), 22);
        for (std::size_t i = 2; i < 22; ++i) EXPECT_EQ(slot[i], 0) << "slot " << a << " byte " << i;
        EXPECT_EQ(Bytes(slot.begin() + 22, slot.end()), owner_record(a == 3 ? "x" : "y", a == 3 ? 7 : 8));
    }
    const Bytes data = read_file(data_path(dir, "OWNER"));
    EXPECT_EQ(word32(data, 16), 0u);  // free_slot_head
    EXPECT_TRUE(database_is_consistent());
}

TEST_F(WriteTest, DeletingEveryRecordEmptiesEveryKey) {
    std::vector<std::uint32_t> all;
    for (int i = 0; i < 45; ++i) all.push_back(add_record("OWNER", owner_record(std::string("r").append(std::to_string(i)), std::int16_t(i))));
    for (std::uint32_t r : all) {
        make_current("OWNER", r);
        ASSERT_EQ(db_record_delete("OWNER"), RC_OK);
    }
    Bytes r(22);
    EXPECT_EQ(db_read_first("OWNER", "Name", r.data()), RC_EMPTY);
    EXPECT_EQ(db_read_last("OWNER", "Num", r.data()), RC_EMPTY);
    EXPECT_TRUE(database_is_consistent());
    const std::uint16_t pages_used = engine::next_page(type_index("OWNER"));

    reopen();
    ASSERT_NE(add_record("OWNER", owner_record("again", 1)), 0u);
    EXPECT_EQ(in_order("Num"), (std::vector<std::pair<std::string, int>>{{"again", 1}}));
    EXPECT_EQ(engine::next_page(type_index("OWNER")), pages_used);  // freed pages came back
    EXPECT_TRUE(database_is_consistent());
}

TEST_F(WriteTest, ChecksComeBeforeAnyFileIsTouched) {
    Bytes rec = owner_record("x", 1);
    EXPECT_EQ(db_record_add("NOPE", rec.data()), RC_UNKNOWN_RECORD);
    EXPECT_EQ(db_record_update("NOPE", rec.data()), RC_UNKNOWN_RECORD);
    EXPECT_EQ(db_record_delete("NOPE"), RC_UNKNOWN_RECORD);
    EXPECT_EQ(db_record_update("OWNER", rec.data()), RC_NO_CURRENT);
    EXPECT_EQ(db_record_delete("OWNER"), RC_NO_CURRENT);
    EXPECT_FALSE(file_exists(data_path(dir, "OWNER")));
    EXPECT_FALSE(file_exists(key_path(dir, "OWNER")));
}

// Current records that are no live record of their type: never handed out,
// freed (the last slot of the free-slot chain, one inside it, its head), or
// freed after a GET_CURRENCY whose block is restored with SET_CURRENCY.
// RECORD_UPDATE, RECORD_DELETE, SET_CONNECT and SET_DISCONNECT give
// RC_NO_CURRENT and write nothing, whether the engine freed the slots in
// this session or finds the chain in the file after reopening.
TEST_F(WriteTest, WritesRefuseCurrentRecordsThatAreNotLive) {
    const char* types[] = {"OWNER", "MEMBER", "PLAIN"};
    std::map<std::string, Bytes> saved;  // a block saved before the slot was freed
    for (const char* t : types) {
        for (int i = 1; i <= 5; ++i) {
            const std::string n = std::string(1, char('a' + i));
            const Bytes r = std::string(t) == "OWNER"    ? owner_record(n, std::int16_t(i))
                            : std::string(t) == "MEMBER" ? member_record(n, std::int16_t(i))
                                                         : plain_record(n);
            ASSERT_EQ(add_record(t, r), std::uint32_t(i));
        }
        saved[t] = Bytes(DB_CURRENCY_SIZE);
        for (std::uint32_t r : {1u, 2u, 3u}) {  // the chain: 3 (head) -> 2 -> 1 (last, link 0)
            make_current(t, r);
            if (std::string(t) == "OWNER" && r == 3) {
                Bytes v(22);
                ASSERT_EQ(db_read_find("OWNER", "Name", v.data(), owner_record("d", 3).data()), RC_OK);
            }
            if (r == 3) {
                ASSERT_EQ(db_get_currency(t, saved[t].data()), RC_OK);
            }
            ASSERT_EQ(db_record_delete(t), RC_OK);
        }
    }
    // Live members for the owner side: 4 unconnected, 5 connected to owner 4.
    for (const char* m : {"MEMBER", "PLAIN"}) {
        make_current("OWNER", 4);
        make_current(m, 5);
        ASSERT_EQ(db_set_connect("OWNER", m), RC_OK);
    }

    struct NotLive {
        const char* what;
        std::uint32_t address;  // 0: the saved block
    };
    const NotLive cases[] = {
        {"never handed out, next_slot", 6}, {"never handed out, far beyond", 40},
        {"freed, last of the chain", 1},    {"freed, inside the chain", 2},
        {"freed, head of the chain", 3},    {"restored from a saved block", 0},
    };
    auto set_not_live = [&](const char* type, const NotLive& c) {
        if (c.address == 0) {
            ASSERT_EQ(db_set_currency(type, saved[type].data()), RC_OK);
        } else {
            make_current(type, c.address);
        }
    };
    for (bool reopened : {false, true}) {
        if (reopened) reopen();
        for (const NotLive& c : cases) {
            for (const char* t : types) {
                SCOPED_TRACE(std::string(c.what) + ", " + t + (reopened ? ", after reopening" : ""));
                set_not_live(t, c);
                const Bytes r = std::string(t) == "OWNER"    ? owner_record("new", 9)
                                : std::string(t) == "MEMBER" ? member_record("new", 9)
                                                             : plain_record("new");
                EXPECT_EQ(writes_of([&] { EXPECT_EQ(db_record_update(t, r.data()), RC_NO_CURRENT); }),
                          std::vector<std::string>{});
                set_not_live(t, c);
                EXPECT_EQ(writes_of([&] { EXPECT_EQ(db_record_delete(t), RC_NO_CURRENT); }),
                          std::vector<std::string>{});
                if (std::string(t) == "OWNER") {
                    for (const char* m : {"MEMBER", "PLAIN"}) {
                        make_current(m, 4);
                        set_not_live("OWNER", c);
                        EXPECT_EQ(writes_of([&] { EXPECT_EQ(db_set_connect("OWNER", m), RC_NO_CURRENT); }),
                                  std::vector<std::string>{}) << m;
                        make_current(m, 5);
                        set_not_live("OWNER", c);
                        EXPECT_EQ(writes_of([&] { EXPECT_EQ(db_set_disconnect("OWNER", m), RC_NO_CURRENT); }),
                                  std::vector<std::string>{}) << m;
                    }
                } else {
                    make_current("OWNER", 4);
                    set_not_live(t, c);
                    EXPECT_EQ(writes_of([&] { EXPECT_EQ(db_set_connect("OWNER", t), RC_NO_CURRENT); }),
                              std::vector<std::string>{});
                    set_not_live(t, c);
                    EXPECT_EQ(writes_of([&] { EXPECT_EQ(db_set_disconnect("OWNER", t), RC_NO_CURRENT); }),
                              std::vector<std::string>{});
                }
            }
        }
        EXPECT_TRUE(database_is_consistent());
    }
    // The live records are still written, and the freed slots come back in
    // chain order.
    for (const char* t : {"MEMBER", "PLAIN"}) {
        make_current(t, 4);
        EXPECT_EQ(db_record_update(t, std::string(t) == "MEMBER" ? member_record("e2", 4).data()
                                                                 : plain_record("e2").data()),
                  RC_OK);
    }
    EXPECT_EQ(add_record("OWNER", owner_record("x", 7)), 3u);
    EXPECT_EQ(add_record("OWNER", owner_record("y", 8)), 2u);
    EXPECT_EQ(add_record("OWNER", owner_record("z", 9)), 1u);
    make_current("OWNER", 1);
    EXPECT_EQ(db_record_update("OWNER", owner_record("z", 10).data()), RC_OK);
    EXPECT_TRUE(database_is_consistent());
}

// A record still linked in a set, as member or as an owner with members,
// is not deleted: -1 and nothing written.
TEST_F(WriteTest, DeleteOfALinkedRecordIsRefused) {
    const std::uint32_t o = add_record("OWNER", owner_record("o", 1));
    const std::uint32_t p = add_record("PLAIN", plain_record("p"));
    ASSERT_EQ(db_set_connect("OWNER", "PLAIN"), RC_OK);
    EXPECT_EQ(writes_of([] { EXPECT_EQ(db_record_delete("PLAIN"), RC_FATAL); }), std::vector<std::string>{});
    EXPECT_EQ(writes_of([] { EXPECT_EQ(db_record_delete("OWNER"), RC_FATAL); }), std::vector<std::string>{});
    EXPECT_EQ(current_of("OWNER"), o);
    EXPECT_EQ(current_of("PLAIN"), p);

    ASSERT_EQ(db_set_disconnect("OWNER", "PLAIN"), RC_OK);
    EXPECT_EQ(db_record_delete("PLAIN"), RC_OK);
    EXPECT_EQ(db_record_delete("OWNER"), RC_OK);
    EXPECT_TRUE(database_is_consistent());
}

// A key that lacks the record's entry (damaged on disk): update of that
// key and delete give -1.
TEST_F(WriteTest, ADamagedKeyWithoutTheRecordsEntryGivesMinusOne) {
    add_record("OWNER", owner_record("a", 1));
    const std::uint32_t b = add_record("OWNER", owner_record("b", 2));
    const std::string path = key_path(dir, "OWNER");
    ASSERT_EQ(db_close(), RC_OK);
    Bytes key = read_file(path);
    ASSERT_GE(key.size(), 544u);
    // Page 1 (Name): entry 2 is b's; make it name slot 7 instead.
    ASSERT_EQ(word32(key, 32 + 10 + 24), b);
    format::put32(key.data() + 32 + 10 + 24, 7);
    write_file(path, key);
    ASSERT_EQ(db_open(dir.prefix().c_str(), "TEST.DBD", DB_SHARE_DENY_NONE), RC_OK);

    make_current("OWNER", b);
    EXPECT_EQ(db_record_update("OWNER", owner_record("b", 5).data()), RC_OK);  // Name unchanged: not looked up
    make_current("OWNER", b);
    EXPECT_EQ(db_record_update("OWNER", owner_record("c", 5).data()), RC_FATAL);
    make_current("OWNER", b);
    EXPECT_EQ(db_record_delete("OWNER"), RC_FATAL);
}

TEST_F(WriteTest, WritesSurviveClosingAndReopening) {
    for (int i = 0; i < 60; ++i) add_record("OWNER", owner_record(std::string("n").append(std::to_string(100 + i)), std::int16_t(-i)));
    make_current("OWNER", 10);
    ASSERT_EQ(db_record_delete("OWNER"), RC_OK);
    reopen();
    EXPECT_TRUE(database_is_consistent());
    EXPECT_EQ(in_order("Name").size(), 59u);
    EXPECT_EQ(in_order("Num").front().second, -59);
}

// A failure of any one file operation inside a write ends that call with
// -1 and leaves the engine usable: the next calls run normally.
TEST_F(WriteTest, AFailureAnywhereEndsTheCallWithMinusOne) {
    const std::function<int()> operations[] = {
        [] { return db_record_add("OWNER", owner_record("new", 5).data()); },
        [] { return db_record_update("OWNER", owner_record("changed", 6).data()); },
        [] { return db_set_connect("OWNER", "MEMBER"); },
        [] { return db_set_disconnect("OWNER", "MEMBER"); },
        [] { return db_record_delete("MEMBER"); },
        [] { return db_record_delete("OWNER"); },
    };
    ASSERT_EQ(db_close(), RC_OK);
    platform::FaultFileSystem fault(platform::host_file_system());
    for (std::size_t which = 0; which < std::size(operations); ++which) {
        for (long n = 1;; ++n) {
            SCOPED_TRACE("operation " + std::to_string(which) + ", failing file call " + std::to_string(n));
            TempDir fresh;
            std::string error;
            ASSERT_TRUE(format::write_dictionary_file(small_schema(), fresh.file("TEST.DBD"), error));
            ASSERT_EQ(db_open(fresh.prefix().c_str(), "TEST.DBD", DB_SHARE_DENY_NONE), RC_OK);
            for (int i = 0; i < 25; ++i) add_record("OWNER", owner_record(std::string("o").append(std::to_string(i)), std::int16_t(i)));
            add_record("MEMBER", member_record("m", 1));
            if (which == 3 || which == 4) {
                ASSERT_EQ(db_set_connect("OWNER", "MEMBER"), RC_OK);
            }
            if (which == 4) {
                ASSERT_EQ(db_set_disconnect("OWNER", "MEMBER"), RC_OK);
            }

            engine::set_file_system(&fault);
            fault.fail_at(n);
            const int rc = operations[which]();
            const bool failed = fault.failed();
            fault.fail_at(0);
            fault.clear_failure();
            engine::set_file_system(nullptr);
            EXPECT_EQ(rc, failed ? RC_FATAL : RC_OK);
            Bytes r(22);
            EXPECT_EQ(db_read_current("PLAIN", r.data()), RC_NO_CURRENT);
            EXPECT_NE(add_record("PLAIN", plain_record("after")), 0u);
            ASSERT_EQ(db_close(), RC_OK);
            if (!failed) break;
        }
    }
}

}  // namespace
