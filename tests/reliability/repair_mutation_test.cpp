// kvrepair on randomly damaged copies of a small database: bytes changed
// anywhere in a data or key file, or a file cut short. The repair must not
// read outside what it has, must leave a database that checks clean or list
// what it could not mend, and a second repair of its result must find
// nothing to change.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "engine/dictionary.h"
#include "support/temp_dir.h"
#include "tools/base/common.h"
#include "tools/records/load.h"
#include "tools/repair/repair.h"
#include "tools/tool_fixture.h"

namespace kvtest {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Files = std::map<std::string, Bytes>;

TEST(RepairMutation, RandomDamageIsRepairedOrListedAndASecondRepairFindsNothing) {
    TempDir dir;
    compile_to(read_text(example("kestrava.ddl")), dir.file("KV01CDB.DBD"));
    const Bytes dictionary = read_file(dir.file("KV01CDB.DBD"));
    engine::Catalog c;
    std::string error;
    ASSERT_TRUE(tools::load_dictionary(platform::host_file_system(), dir.file("KV01CDB.DBD"), c, error)) << error;
    tools::LoadPlan plan;
    tools::LoadError bad;
    ASSERT_TRUE(tools::read_load_input(c, read_text(example("kestrava.jsonl")), plan, bad)) << bad.message;
    ASSERT_TRUE(tools::load_plan(platform::host_file_system(), dir.path(), "KV01CDB.DBD", c, dictionary, plan, error)) << error;
    Files good;
    for (const auto& e : fs::directory_iterator(dir.path()))
        if (e.is_regular_file() && e.path().filename() != "KV01CDB.DBD")
            good[e.path().filename().string()] = read_file(e.path().string());

    std::mt19937 rng(20261223);
    int clean = 0, listed = 0;
    for (int round = 0; round < 300; ++round) {
        Files files = good;
        auto it = std::next(files.begin(), static_cast<long>(rng() % files.size()));
        Bytes& f = it->second;
        const unsigned kind = rng() % 4;
        if (kind == 0) {
            f.resize(rng() % (f.size() + 1));
        } else {
            const int flips = 1 + static_cast<int>(rng() % (kind == 3 ? 40 : 4));
            for (int i = 0; i < flips && !f.empty(); ++i) f[rng() % f.size()] = static_cast<std::uint8_t>(rng());
        }
        const std::string label = "round " + std::to_string(round) + ": " + it->first;
        const tools::RepairPlan first = tools::plan_repair(dictionary, "KV01CDB.DBD", files);
        ASSERT_TRUE(first.readable) << label << ": " << first.error;
        (first.unrepaired.empty() ? clean : listed)++;
        for (const auto& [name, bytes] : first.new_files) files[name] = bytes;
        const tools::RepairPlan second = tools::plan_repair(dictionary, "KV01CDB.DBD", files);
        std::string changes;
        for (const auto& l : second.changes) changes += "\n  " + l;
        EXPECT_TRUE(second.new_files.empty()) << label << ": the second repair changes" << changes;
        if (first.unrepaired.empty()) {
            EXPECT_TRUE(second.problems_before.empty()) << label << ": " << second.problems_before[0];
        }
    }
    std::cout << "random damages: " << clean << " repaired clean, " << listed << " with what could not be mended listed\n";
}

}  // namespace
}  // namespace kvtest
