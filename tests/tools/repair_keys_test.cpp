// The key rebuild of kvrepair keeps equal values of a key in the order the
// old key chain holds them where it can be read, slot order after those,
// and lays the pages out as the bulk builder does.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "format/bytes.h"
#include "engine/db.h"
#include "support/db_builders.h"
#include "support/engine_fixture.h"
#include "tools/kvrepair/repair.h"

namespace kvtest {
namespace {

using format::get16;
using format::get32;

// The addresses of key k's entries, in chain order.
std::vector<std::uint32_t> key_order(const Bytes& key, int k, int entry_size) {
    std::vector<std::uint32_t> out;
    for (unsigned p = get16(key.data() + 16 + 2 * k); p != 0 && out.size() < 1000;) {
        const std::uint8_t* page = key.data() + 32 + (p - 1) * 512;
        for (int e = 0; e < get16(page + 4); ++e) out.push_back(get32(page + 10 + e * entry_size));
        p = get16(page + 2);
    }
    return out;
}

class RepairKeysTest : public EngineTest {};

TEST_F(RepairKeysTest, EqualValuesKeepTheOldKeysOrder) {
    open_schema(small_schema());
    // Five owners named alike but the third; the third renamed to the same
    // name afterwards, so the Name key holds it where the engine put it.
    std::vector<std::uint32_t> slots;
    for (int i = 0; i < 5; ++i) slots.push_back(add_record("OWNER", owner_record(i == 2 ? "other" : "same", std::int16_t(i))));
    make_current("OWNER", slots[2]);
    ASSERT_EQ(db_record_update("OWNER", owner_record("same", 2).data()), RC_OK);
    const std::string key = key_path(dir, "OWNER").substr(dir.path().size() + 1);
    const std::string data = data_path(dir, "OWNER").substr(dir.path().size() + 1);
    ASSERT_EQ(db_close(), RC_OK);

    std::map<std::string, Bytes> files{{key, read_file(dir.file(key))}, {data, read_file(dir.file(data))}};
    const Bytes old = files[key];
    // Key 0 is Name (24-byte entries), key 1 is Num (6-byte entries).
    const std::vector<std::uint32_t> names = key_order(old, 0, 24);
    ASSERT_EQ(names.size(), 5u);
    ASSERT_NE(names, (std::vector<std::uint32_t>{1, 2, 3, 4, 5})) << "the fixture needs an order other than slot order";

    // Damage only the Num key: the whole key file is rebuilt.
    Bytes& k = files[key];
    const unsigned num_page = get16(k.data() + 16 + 2);
    format::put16(k.data() + 32 + (num_page - 1) * 512 + 4, 4);
    const tools::RepairPlan plan = tools::plan_repair(read_file(dictionary_path()), "TEST.DBD", files);
    ASSERT_TRUE(plan.readable) << plan.error;
    EXPECT_TRUE(plan.unrepaired.empty()) << plan.unrepaired[0];
    ASSERT_EQ(plan.new_files.count(key), 1u);
    const Bytes& rebuilt = plan.new_files.at(key);
    EXPECT_EQ(key_order(rebuilt, 0, 24), names);
    EXPECT_EQ(key_order(rebuilt, 1, 6), (std::vector<std::uint32_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(plan.new_files.count(data), 0u) << "the data file had nothing to mend";

    // With the Name key unreadable too, equal values fall back to slot order.
    format::put16(k.data() + 32 + (get16(k.data() + 16) - 1) * 512 + 6, 99);
    const tools::RepairPlan both = tools::plan_repair(read_file(dictionary_path()), "TEST.DBD", files);
    ASSERT_EQ(both.new_files.count(key), 1u);
    EXPECT_EQ(key_order(both.new_files.at(key), 0, 24), (std::vector<std::uint32_t>{1, 2, 3, 4, 5}));
}

}  // namespace
}  // namespace kvtest
