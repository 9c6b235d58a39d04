// What the fuzz targets found, kept fixed: damaged key and member chains
// that a walk of engine calls (KVREPORT's reports) followed round a loop for
// ever; a RECORD_DELETE of a current record that was no record, which put a
// slot on the free-slot chain twice; kvload's reader passing a null buffer
// to memset/memcpy for an owner key of length 0, and sizing a record for
// another record type than the engine adds it to when a damaged dictionary
// names two alike. Each case is built here from the essence of the failing
// input.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "app/schema.h"
#include "format/bytes.h"
#include "format/catalog.h"
#include "engine/db.h"
#include "engine/db_host.h"
#include "engine/dictionary.h"
#include "format/writer/dictionary_writer.h"
#include "engine/testing/probes.h"
#include "engine/flush.h"
#include "kvreport/driver.h"
#include "platform/testing/memory_file_system.h"
#include "platform/text_stream.h"
#include "support/db_builders.h"
#include "support/engine_fixture.h"
#include "support/fake_clock.h"
#include "support/report_db.h"
#include "support/temp_dir.h"
#include "tools/kvload/load.h"

namespace kvtest {
namespace {

// A database of the application's schema in memory, installed as the
// engine's file layer for the test.
class MemoryReportDatabase : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<std::uint8_t> dictionary;
        std::string error;
        ASSERT_TRUE(format::build_dictionary(report_schema(), dictionary, error)) << error;
        fs.put("KV01CDB.DBD", dictionary);
        engine::db_use_file_system(&fs);
        ASSERT_EQ(open(), RC_OK);
    }
    void TearDown() override {
        engine::abandon_database();
        engine::db_use_file_system(nullptr);
    }
    static std::int16_t open() { return db_open(nullptr, "KV01CDB.DBD", DB_SHARE_DENY_NONE); }

    // The file of record type `type` (its key file or its data file).
    std::string file_of(const std::string& type, bool key) {
        const int t = type_index(type);
        return key ? format::key_file_name(engine::db_file_prefix(), t) : format::data_file_name(engine::db_file_prefix(), t);
    }
    std::vector<std::uint8_t> file(const std::string& name) {
        const auto* f = fs.get(name);
        EXPECT_NE(f, nullptr) << name;
        return f ? *f : std::vector<std::uint8_t>{};
    }

    // KVREPORT in-process with the reports given; the exit code.
    int report(std::vector<std::string_view> ids, std::string& out) {
        FakeClock clock;
        platform::TextWriter w;
        w.open_string(out);
        const int code = kvreport::run(ids, clock, w, open);
        w.close();
        return code;
    }

    platform::MemoryFileSystem fs;
};

// Key pages lie at 32 + (n - 1) x 512; a page begins with its left and
// right links.
std::size_t page_at(std::uint16_t page) { return 32 + std::size_t(page - 1) * 512; }

// Forty users give the Name key a chain of several pages.
void add_users() {
    for (int i = 0; i < 40; ++i) {
        const std::string name = "User " + std::to_string(100 + (i * 37) % 40);
        ASSERT_TRUE(add_user(name, static_cast<std::int16_t>(i)));
    }
}

// The pages of a key chain from its first page, in order.
std::vector<std::uint16_t> chain(const std::vector<std::uint8_t>& key_file, std::uint16_t first) {
    std::vector<std::uint16_t> pages;
    for (std::uint16_t p = first; p != 0 && pages.size() < 100; p = format::get16(key_file.data() + page_at(p) + 2))
        pages.push_back(p);
    return pages;
}

TEST_F(MemoryReportDatabase, DamagedKeyChainsEndEveryWalkOfCalls) {
    add_users();
    const std::string users_key = file_of("A_USERS", true);
    ASSERT_EQ(db_close(), RC_OK);
    const std::vector<std::uint8_t> sound = file(users_key);
    const std::uint16_t first = format::get16(sound.data() + 16);  // Name is key 0: the first of the header's first pages
    const std::vector<std::uint16_t> pages = chain(sound, first);
    ASSERT_GE(pages.size(), 3u);

    struct Case {
        const char* name;
        // Changes to make: (page, link offset 0 = left / 2 = right, value).
        std::vector<std::array<std::uint16_t, 3>> links;
    } cases[] = {
        // The last page leads back to the first: the fuzzed input's loop.
        {"last page links on to the first", {{pages.back(), 2, pages.front()}}},
        // A ring whose links agree both ways: no page is a first page.
        {"the chain closed into a ring",
         {{pages.back(), 2, pages.front()}, {pages.front(), 0, pages.back()}}},
        // A page further on links back to the second page.
        {"a page links back into the chain", {{pages.back(), 2, pages[1]}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> damaged = sound;
        for (const auto& l : c.links) format::put16(damaged.data() + page_at(l[0]) + l[1], l[2]);
        fs.put(users_key, damaged);

        ASSERT_EQ(open(), RC_OK);
        app::RecordArea area{};
        long steps = 0;
        int rc = db_read_first("A_USERS", "Name", area.data());
        while (rc == RC_OK && steps < 1000) {
            rc = db_read_next("A_USERS", "Name", area.data());
            ++steps;
        }
        EXPECT_EQ(rc, RC_FATAL) << "after " << steps << " steps";
        steps = 0;
        rc = db_read_last("A_USERS", "Name", area.data());
        while (rc == RC_OK && steps < 1000) {
            rc = db_read_prev("A_USERS", "Name", area.data());
            ++steps;
        }
        EXPECT_LT(steps, 1000);
        EXPECT_EQ(db_close(), RC_OK);

        // The report ends, with the users it could read. (Not run when the
        // walks above went round: it would never end.)
        if (HasFailure()) return;
        std::string out;
        EXPECT_EQ(report({"1"}, out), kvreport::kExitOk);
        EXPECT_LT(out.size(), 20000u);
        EXPECT_FALSE(engine::db_is_open());
    }
}

TEST_F(MemoryReportDatabase, DamagedMemberChainsEndEveryWalkOfCalls) {
    ASSERT_TRUE(add_file("KESTRA.ZIP", "Sysop", 20261231));
    for (const char* r : {"Anna", "Bruno", "Carla"}) ASSERT_TRUE(add_receiver_to("KESTRA.ZIP", r));
    ASSERT_TRUE(add_group("Board", "Anna"));
    for (const char* m : {"Anna", "Bruno", "Carla"}) ASSERT_TRUE(add_member_to("Board", m));
    const int receivers = type_index("B2_FILES");
    const int members = type_index("C2_GROUPS");
    const int receiver_slot = engine::testing::slot_length(receivers);
    const int member_slot = engine::testing::slot_length(members);
    const std::string receivers_data = file_of("B2_FILES", false);
    const std::string members_data = file_of("C2_GROUPS", false);
    ASSERT_EQ(db_close(), RC_OK);
    const std::vector<std::uint8_t> sound_receivers = file(receivers_data);
    const std::vector<std::uint8_t> sound_members = file(members_data);

    // Each member type is member of one set and owns none: its member
    // pointers (owner, prev, next) lie at 6. Slots 1 to 3 hold the three.
    struct Case {
        const char* name;
        std::uint32_t slot, offset, value;  // offset within the pointers: 4 prev, 8 next
    } cases[] = {
        {"the last member links on to the first", 3, 8, 1},
        {"the middle member links on to itself", 2, 8, 2},
        {"the first member links back to the last", 1, 4, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool receiver : {true, false}) {
            std::vector<std::uint8_t> damaged = receiver ? sound_receivers : sound_members;
            const int length = receiver ? receiver_slot : member_slot;
            format::put32(damaged.data() + 32 + std::size_t(c.slot - 1) * static_cast<std::size_t>(length) + 6 + c.offset,
                          c.value);
            fs.put(receiver ? receivers_data : members_data, damaged);
            fs.put(receiver ? members_data : receivers_data, receiver ? sound_members : sound_receivers);

            ASSERT_EQ(open(), RC_OK);
            const char* owner = receiver ? "B1_FILES" : "C1_GROUPS";
            const char* member = receiver ? "B2_FILES" : "C2_GROUPS";
            make_current(owner, 1);
            app::RecordArea area{};
            long steps = 0;
            for (int rc = db_read_member_first(owner, member, area.data()); rc == RC_OK && steps < 1000; ++steps)
                rc = db_read_member_next(owner, member, area.data());
            EXPECT_LT(steps, 1000);
            make_current(owner, 1);
            steps = 0;
            for (int rc = db_read_member_last(owner, member, area.data()); rc == RC_OK && steps < 1000; ++steps)
                rc = db_read_member_prev(owner, member, area.data());
            EXPECT_LT(steps, 1000);
            EXPECT_EQ(db_close(), RC_OK);

            if (HasFailure()) return;  // the reports would never end
            std::string out;
            EXPECT_EQ(report({"2", "5"}, out), kvreport::kExitOk);
            EXPECT_LT(out.size(), 20000u);
        }
    }
}

// ---- RECORD_DELETE of a record that is none ---------------------------------

class DeleteOfNoRecord : public EngineTest {};

TEST_F(DeleteOfNoRecord, ASlotNeverHandedOutIsNotFreed) {
    // The fuzzed input: one record of a type without keys, then its current
    // record set to slot 2 and deleted.
    open_schema(small_schema());
    ASSERT_EQ(add_record("PLAIN", plain_record("one")), 1u);
    make_current("PLAIN", 2);
    EXPECT_EQ(db_record_delete("PLAIN"), RC_NO_CURRENT);
    make_current("PLAIN", 5000);
    EXPECT_EQ(db_record_delete("PLAIN"), RC_NO_CURRENT);
    EXPECT_TRUE(database_is_consistent());
    // Slot 2 is handed out once, and the record in slot 1 stays.
    EXPECT_EQ(add_record("PLAIN", plain_record("two")), 2u);
    EXPECT_EQ(add_record("PLAIN", plain_record("three")), 3u);
    make_current("PLAIN", 1);
    EXPECT_EQ(read_current("PLAIN", 10), plain_record("one"));
    EXPECT_TRUE(database_is_consistent());
}

TEST_F(DeleteOfNoRecord, ARecordDeletedAlreadyIsNotFreedAgain) {
    // A currency block saved before a delete and put back after it: the
    // record is gone, wherever its slot stands in the free-slot chain.
    open_schema(small_schema());
    for (const char* type : {"PLAIN", "MEMBER"}) {
        SCOPED_TRACE(type);
        const bool plain = std::string(type) == "PLAIN";
        auto record = [&](const std::string& text) { return plain ? plain_record(text) : member_record(text, 1); };
        const std::uint32_t a = add_record(type, record("a"));
        const std::uint32_t b = add_record(type, record("b"));
        const std::uint32_t c = add_record(type, record("c"));
        ASSERT_TRUE(a && b && c);
        make_current(type, a);
        ASSERT_EQ(db_record_delete(type), RC_OK);  // a: the chain's only and last slot
        make_current(type, a);
        EXPECT_EQ(db_record_delete(type), RC_NO_CURRENT) << "the head of the chain";
        make_current(type, b);
        ASSERT_EQ(db_record_delete(type), RC_OK);  // b -> a
        make_current(type, a);
        EXPECT_EQ(db_record_delete(type), RC_NO_CURRENT) << "the tail of the chain";
        make_current(type, b);
        EXPECT_EQ(db_record_delete(type), RC_NO_CURRENT) << "the head again";
        EXPECT_TRUE(database_is_consistent());
        // Three adds take the two freed slots and one new one.
        std::set<std::uint32_t> taken;
        for (const char* text : {"x", "y", "z"}) taken.insert(add_record(type, record(text)));
        EXPECT_EQ(taken.size(), 3u);
        EXPECT_EQ(taken.count(a) + taken.count(b), 2u);
        EXPECT_EQ(taken.count(c), 0u);
        EXPECT_TRUE(database_is_consistent());
    }
}

// ---- kvload's reader ----------------------------------------------------------

TEST(LoadReaderFinding, OwnerKeyOfLengthZeroIsReadWithoutABuffer) {
    // The fuzzed dictionary: the owner type's first key field has length 0;
    // an owner reference by key then decoded a value of 0 bytes into an
    // empty buffer. The catalog check now refuses such a dictionary, and the
    // reader still handles it safely when handed one.
    format::SchemaSpec s;
    s.file_prefix = "LZ";
    s.records.push_back({"OWNER", {text_field("Pad", 4), text_field("K", 2, true)}});
    s.records.push_back({"MEMBER", {text_field("Note", 4)}});
    s.sets.push_back({"OWNER", "MEMBER", false, ""});
    std::vector<std::uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(format::build_dictionary(s, bytes, error)) << error;
    format::Catalog c;
    ASSERT_TRUE(format::decode_dictionary(bytes.data(), bytes.size(), c));
    for (auto& f : c.fields)
        if (std::string(f.name) == "K") f.length = 0;
    for (auto& r : c.record_types)
        if (std::string(r.name) == "OWNER") r.data_length = 4;
    EXPECT_NE(format::validate_catalog(c), "");

    for (const std::string text : {
             R"({"type":"MEMBER","fields":{"Note":"x"},"owners":{"OWNER":{"key":"","nth":1}}})",
             R"({"type":"MEMBER","fields":{"Note":"x"},"owners":{"OWNER":{"key":0,"nth":2}}})",
             R"({"type":"MEMBER","fields":{"Note":"x"},"owners":{"OWNER":""}})",
         }) {
        SCOPED_TRACE(text);
        tools::LoadPlan plan;
        tools::LoadError e;
        EXPECT_FALSE(tools::read_load_input(c, text, plan, e));  // no OWNER record to name
        EXPECT_FALSE(e.message.empty());
    }
}

TEST(LoadReaderFinding, TwoRecordTypesOfOneNameGetTheEnginesDataLength) {
    // The fuzzed dictionary named two record types alike; the reader took
    // the last of them (4 bytes of data) and the engine added the record to
    // the first (31 bytes), reading past the record's buffer.
    format::SchemaSpec s;
    s.file_prefix = "DN";
    s.records.push_back({"AA", {text_field("Y", 31, true)}});
    s.records.push_back({"BB", {text_field("X", 4)}});
    std::vector<std::uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(format::build_dictionary(s, bytes, error)) << error;
    const std::size_t name_at = format::kDictionaryHeaderSize + 14;  // the first record type's name
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(bytes.data() + name_at)), "AA");
    bytes[name_at] = bytes[name_at + 1] = 'B';
    format::Catalog c;
    ASSERT_TRUE(format::decode_dictionary(bytes.data(), bytes.size(), c));
    ASSERT_EQ(format::validate_catalog(c), "");

    tools::LoadPlan plan;
    tools::LoadError e;
    EXPECT_FALSE(tools::read_load_input(c, R"({"type":"BB","fields":{"X":"ab"}})", plan, e));
    ASSERT_TRUE(tools::read_load_input(c, R"({"type":"BB","fields":{"Y":"ab"}})", plan, e)) << e.message;
    ASSERT_EQ(plan.by_type[0].size(), 1u);
    EXPECT_EQ(plan.by_type[0][0].data.size(), 31u);

    // kvload itself, on a folder with that dictionary.
    TempDir dir;
    write_file(dir.file("DN.DBD"), bytes);
    tools::load_plan(platform::host_file_system(), dir.path(), "DN.DBD", c, bytes, plan, error);
    EXPECT_FALSE(engine::db_is_open());
}

}  // namespace
}  // namespace kvtest
