// Bulk-built key chains: the page shape of ascending insertion, key files
// identical to the ones one-at-a-time insertion writes where it inserts in
// ascending order, and for any order the same reading order and a clean
// check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "format/bytes.h"
#include "engine/check/check.h"
#include "engine/db.h"
#include "engine/db_host.h"
#include "engine/dictionary.h"
#include "support/temp_dir.h"
#include "tools/records/bulk_keys.h"
#include "tools/kvload/load.h"
#include "tools/kvrepair/repair.h"
#include "tools/tool_fixture.h"

namespace kvtest {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Ascending insertion always adds at the last page. When that page is full and one more entry
// comes, the lower half, (capacity + 1) / 2 entries, stays behind and the rest moves to a new last
// page. With capacity 20 the 21st entry gives 10 and 11, the 31st gives 10, 10, 11 and the 41st
// gives 10, 10, 10, 11, so 45 entries end as 10, 10, 10, 15.
TEST(AscendingPageCounts, FollowTheSplitsOfAscendingInsertion) {
    struct Case {
        std::size_t entries;
        int capacity;
        std::vector<int> counts;
    };
    const Case cases[] = {
        {0, 20, {}},
        {1, 20, {1}},
        {20, 20, {20}},
        {21, 20, {10, 11}},
        {45, 20, {10, 10, 10, 15}},
        {22, 21, {11, 11}},
        {3, 2, {1, 2}},
        {5, 2, {1, 1, 1, 2}},
    };
    for (const Case& c : cases) EXPECT_EQ(tools::ascending_page_counts(c.entries, c.capacity), c.counts) << c.entries;
}

// Holds two folders with the same dictionary, one filled through the engine and one by the loader,
// so that a test can compare the results. A test calls setup first, because load_in_bulk needs the
// catalog and dictionary it fills in.
class BulkKeysTest : public ::testing::Test {
protected:
    // Closes what a failed ASSERT, or a test that ends with the database open, leaves behind. This
    // runs before the TempDir members are destroyed, so their folders are removed with the
    // database closed.
    void TearDown() override {
        if (engine::db_is_open()) db_close();
    }

    void setup(const std::string& schema) {
        compile_to(schema, one_by_one.file("K.DBD"));
        compile_to(schema, bulk.file("K.DBD"));
        dictionary = read_file(bulk.file("K.DBD"));
        ASSERT_TRUE(format::decode_dictionary(dictionary.data(), dictionary.size(), catalog));
    }

    // Adds the records one at a time through the engine.
    void add_one_by_one(const std::vector<Bytes>& records) {
        ASSERT_EQ(db_open(one_by_one.prefix().c_str(), "K.DBD", DB_SHARE_DENY_NONE), RC_OK);
        for (const Bytes& r : records) ASSERT_EQ(db_record_add("R", r.data()), RC_OK);
        EXPECT_TRUE(engine::check_database().empty());
        ASSERT_EQ(db_close(), RC_OK);
    }

    // Loads the same records the way kvload does.
    void load_in_bulk(const std::vector<Bytes>& records) {
        tools::LoadPlan plan;
        // One list for each record type of the catalog. The schemas here declare only R, so its
        // records go to index 0.
        plan.by_type.resize(catalog.record_types.size());
        for (const Bytes& r : records) plan.by_type[0].push_back({0, r, {}});
        plan.records = static_cast<long>(records.size());
        std::string error;
        ASSERT_TRUE(tools::load_plan(platform::host_file_system(), bulk.path(), "K.DBD", catalog, dictionary, plan, error)) << error;
    }

    // Every record's data in the order of a key.
    static std::vector<Bytes> key_order(const TempDir& dir, const char* key, int length) {
        // Returns whole records, not just key values, so a comparison also shows the order among
        // records with equal keys. The length must be that of the full record, since the engine
        // reads into a buffer of that size. The open is checked with EXPECT because a fatal ASSERT
        // cannot be used in a function that returns a value.
        std::vector<Bytes> out;
        EXPECT_EQ(db_open(dir.prefix().c_str(), "K.DBD", DB_SHARE_DENY_NONE), RC_OK);
        Bytes r(static_cast<std::size_t>(length));
        for (int rc = db_read_first("R", key, r.data()); rc == RC_OK; rc = db_read_next("R", key, r.data()))
            out.push_back(r);
        db_close();
        return out;
    }

    TempDir one_by_one, bulk;
    Bytes dictionary;
    format::Catalog catalog;
};

TEST_F(BulkKeysTest, KeyFileIsTheOneAscendingInsertionWrites) {
    // Capacity 7 (60 + 4 bytes an entry); runs of equal values, letter case
    // differing within a run, crossing page boundaries.
    setup("prefix K\nrecord R {\n  k  text[60]  key\n  n  short\n}\n");
    std::vector<Bytes> records;
    for (int i = 0; i < 100; ++i) {
        Bytes r(62, 0);
        // Four records in a row share a value, from "value 100" to "value 124". Starting at 100
        // keeps the numbers at three digits, so text order is also numeric order and the input is
        // ascending.
        std::string v = "value " + std::to_string(100 + i / 4);
        if (i % 2) v[0] = 'V';
        std::memcpy(r.data(), v.data(), v.size());
        format::put16(r.data() + 60, static_cast<std::uint16_t>(i));
        records.push_back(r);
    }
    add_one_by_one(records);
    load_in_bulk(records);
    EXPECT_EQ(read_file(bulk.file("K0000.key")), read_file(one_by_one.file("K0000.key")));
    EXPECT_EQ(read_file(bulk.file("K0000.dat")), read_file(one_by_one.file("K0000.dat")));
}

TEST_F(BulkKeysTest, AnyOrderReadsBackAsOneAtATimeInsertionGives) {
    setup("prefix K\nrecord R {\n  name  text[20]  key\n  n  short  key\n  big  ulong  key 5\n  pad  text[3]\n}\n");
    // The fixed seed gives the same records on each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::vector<Bytes> records;
    const char* names[] = {"smith", "SMITH", "Jones", "jones", "Brown", "ab", "AB", "abc", "", "zed"};
    for (int i = 0; i < 1500; ++i) {
        Bytes r(29, 0);
        const char* name = names[random() % 10];
        std::memcpy(r.data(), name, std::strlen(name));
        // Gives -30 to 30, so negative keys are covered; the cast stores -30 as 65506, its two's
        // complement form.
        format::put16(r.data() + 20, static_cast<std::uint16_t>(static_cast<int>(random() % 61) - 30));
        // The largest value is 199 * 21474836 = 4273492364, which still fits 32 bits. Factors from
        // 101 up pass 2^31, so an order that took the key as signed would show.
        format::put32(r.data() + 22, static_cast<std::uint32_t>(random() % 200) * 21474836u);
        format::put16(r.data() + 26, static_cast<std::uint16_t>(i));  // tells equal records apart
        records.push_back(r);
    }
    add_one_by_one(records);
    load_in_bulk(records);
    for (const char* key : {"name", "n", "big"}) {
        const std::vector<Bytes> bulk_order = key_order(bulk, key, 29);
        // The size is checked on its own because key_order stops at the first code other than
        // RC_OK; two lists cut short alike would still compare equal.
        EXPECT_EQ(bulk_order.size(), records.size()) << key;
        EXPECT_TRUE(bulk_order == key_order(one_by_one, key, 29)) << key;
    }
    ASSERT_EQ(db_open(bulk.prefix().c_str(), "K.DBD", DB_SHARE_DENY_NONE), RC_OK);
    for (const auto& p : engine::check_database()) ADD_FAILURE() << engine::problem_line(p);
}

TEST_F(BulkKeysTest, FillsPagesUpWhenHalfFullOnesDoNotFitAndRefusesOnlyWhatFullOnesCannotHold) {
    setup("prefix K\nrecord R {\n  k  text[247]  key\n}\n");
    // Capacity 2: half full, every page but the last holds one entry, and
    // 70,000 entries would need 69,999 pages.
    const Bytes value(247, 0);
    // An entry takes 247 + 4 = 251 bytes. All the entries pass the same value.data(), so they
    // differ only in their record number, and the value has to outlive both builds.
    std::vector<tools::KeyedRecord> records;
    for (std::uint32_t i = 1; i <= 70000; ++i) records.push_back({i, value.data()});
    Bytes image;
    std::string error;
    ASSERT_TRUE(tools::build_key_file(catalog, 0, records, image, error)) << error;
    EXPECT_EQ(format::get16(image.data() + 12), 35001u);  // next_page: 35,000 full pages
    EXPECT_EQ(image.size(), 32u + 35000u * 512u);
    // Full pages hold at most 2 * 65534 = 131068 entries. The list grows to 131069, one more than
    // fits, so the refusal is tested right at the limit.
    for (std::uint32_t i = 70001; i <= 2 * 65534 + 1; ++i) records.push_back({i, value.data()});
    EXPECT_FALSE(tools::build_key_file(catalog, 0, records, image, error));
    EXPECT_NE(error.find("65,534 pages"), std::string::npos) << error;
}

// kvload of 100,000 records with a 200-byte key, which the engine holds,
// and kvrepair of it with its key file cut short.
TEST_F(BulkKeysTest, ALongKeyOfAHundredThousandRecordsLoadsAndRepairs) {
    // An entry of 200 + 4 bytes leaves room for two on a page, so half-full pages would number
    // 99,999, over the limit of 65,534. The load therefore depends on pages being filled up, which
    // brings it to 50,000.
    setup("prefix K\nrecord R {\n  k  text[200]  key\n}\n");
    std::vector<Bytes> records;
    for (int i = 0; i < 100000; ++i) {
        Bytes r(200, 0);
        // 7919 shares no factor with 100000, so the remainders run through 0 to 99999 once each in
        // scattered order: i = 13 gives 102947 % 100000 = 2947 and "name 1002947". The names are
        // therefore distinct, equally long and not in ascending order.
        const std::string v = "name " + std::to_string(1000000 + i * 7919 % 100000);
        std::memcpy(r.data(), v.data(), v.size());
        records.push_back(r);
    }
    load_in_bulk(records);
    // A failed ASSERT in load_in_bulk returns only from that helper, so the test has to stop
    // itself here.
    if (HasFatalFailure()) return;
    std::map<std::string, Bytes> files{{"K0000.key", read_file(bulk.file("K0000.key"))},
                                       {"K0000.dat", read_file(bulk.file("K0000.dat"))}};
    // Only the copy in memory is cut; the file in the folder stays whole until the repaired one is
    // written over it.
    files["K0000.key"].resize(files["K0000.key"].size() / 2);
    const tools::RepairPlan plan = tools::plan_repair(dictionary, "K.DBD", files);
    ASSERT_TRUE(plan.readable) << plan.error;
    // The message is evaluated only when the check fails, and then the list has a first element to
    // show.
    EXPECT_TRUE(plan.unrepaired.empty()) << plan.unrepaired[0];
    EXPECT_TRUE(plan.lost.empty());
    ASSERT_EQ(plan.new_files.count("K0000.key"), 1u);
    write_file(bulk.file("K0000.key"), plan.new_files.at("K0000.key"));
    const std::vector<Bytes> order = key_order(bulk, "k", 200);
    ASSERT_EQ(order.size(), records.size());
    // Whole records can be compared as bytes because the key is the entire record and the names
    // have the same length and letter case.
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
}

}  // namespace
}  // namespace kvtest
