// The second crash sweep: kvload and kvrepair are stopped, as a kill would
// stop them, before each step of their work on the folder (backup, work
// files, journal, every rename, every sync, the clean-up), and again before
// each step of the recovery that the next run starts with. After the next
// run's recovery the folder is either as it was or exactly as a clean run
// leaves it, and a rerun then finishes the work.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "engine/bytes.h"
#include "engine/dictionary.h"
#include "support/temp_dir.h"
#include "tools/base/common.h"
#include "tools/records/load.h"
#include "tools/base/move_into_place.h"
#include "tools/repair/repair_folder.h"
#include "tools/tool_fixture.h"

namespace kvtest {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Files = std::map<std::string, Bytes>;

struct Killed {};

// A hook that kills the run before its nth step; counts the steps met.
struct Killer {
    long at = 0;
    long steps = 0;
    tools::MoveStepHook hook() {
        return [this](const std::string&) {
            if (++steps == at) throw Killed{};
        };
    }
};

// The regular files directly in a folder, by name.
Files files_in(const std::string& folder) {
    Files out;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.is_regular_file()) out[e.path().filename().string()] = read_file(e.path().string());
    return out;
}

void copy_folder(const std::string& from, const std::string& to) {
    fs::remove_all(to);
    fs::copy(from, to, fs::copy_options::recursive);
}

std::string names(const Files& f) {
    std::string out;
    for (const auto& [name, bytes] : f) out += " " + name + "(" + std::to_string(bytes.size()) + ")";
    return out;
}

class MoveCrashSweep : public ::testing::Test {
protected:
    void SetUp() override {
        compile_to(read_text(example("kestrava.ddl")), base.file("KV01CDB.DBD"));
        dictionary = read_file(base.file("KV01CDB.DBD"));
        std::string error;
        ASSERT_TRUE(tools::load_dictionary(base.file("KV01CDB.DBD"), catalog, error)) << error;
        tools::LoadError bad;
        ASSERT_TRUE(tools::read_load_input(catalog, read_text(example("kestrava.jsonl")), plan, bad)) << bad.message;
    }

    bool load(const std::string& folder, const tools::MoveStepHook& hook, std::string& error) {
        return tools::load_plan(folder, "KV01CDB.DBD", catalog, dictionary, plan, error, hook);
    }

    // Runs the next run's recovery, itself killed before step `at` (0: never);
    // false when the kill came.
    static bool recover(const std::string& folder, long at) {
        Killer k{at};
        std::string detail;
        try {
            EXPECT_NE(tools::finish_interrupted_move(folder, detail, k.hook()), tools::MoveRecovery::failed) << detail;
        } catch (const Killed&) {
            return false;
        }
        return true;
    }

    // After a kill: the next run's recovery (killed at each of its own steps
    // in turn, then run to its end) leaves `as_was` or `done`; returns which.
    bool recovered_to(const std::string& folder, const Files& as_was, const Files& done, const std::string& label,
                      bool& finished) {
        for (long r = 1;; ++r) {
            copy_folder(folder, scratch.file("r"));
            const bool completed = recover(scratch.file("r"), r);
            if (!completed) {
                EXPECT_TRUE(recover(scratch.file("r"), 0)) << label << ", recovery killed at step " << r;
            }
            const Files now = files_in(scratch.file("r"));
            if (now != as_was && now != done) {
                ADD_FAILURE() << label << ", recovery killed at step " << r << ": the folder holds" << names(now);
                return false;
            }
            if (completed) break;
        }
        EXPECT_TRUE(recover(folder, 0));
        const Files now = files_in(folder);
        finished = now == done;
        return now == as_was || finished;
    }

    TempDir base, scratch;
    Bytes dictionary;
    engine::Catalog catalog;
    tools::LoadPlan plan;
};

TEST_F(MoveCrashSweep, KvloadKilledAtEveryStep) {
    const Files empty = files_in(base.path());
    copy_folder(base.path(), scratch.file("ref"));
    Killer count;
    std::string error;
    ASSERT_TRUE(load(scratch.file("ref"), count.hook(), error)) << error;
    const Files loaded = files_in(scratch.file("ref"));
    ASSERT_GT(loaded.size(), empty.size());
    ASSERT_GT(count.steps, 10);
    for (long n = 1; n <= count.steps; ++n) {
        const std::string label = "kvload killed before step " + std::to_string(n);
        copy_folder(base.path(), scratch.file("d"));
        Killer k{n};
        EXPECT_THROW(load(scratch.file("d"), k.hook(), error), Killed) << label;
        bool finished = false;
        ASSERT_TRUE(recovered_to(scratch.file("d"), empty, loaded, label, finished)) << label;
        if (!finished) {
            ASSERT_TRUE(load(scratch.file("d"), {}, error)) << label << ": the rerun fails: " << error;
            EXPECT_EQ(files_in(scratch.file("d")), loaded) << label;
        }
        EXPECT_FALSE(file_exists(scratch.file("d/") + tools::kWorkFolder)) << label;
    }
    std::cout << "kvload kill points: " << count.steps << "\n";
}

TEST_F(MoveCrashSweep, KvrepairKilledAtEveryStep) {
    std::string error;
    ASSERT_TRUE(load(base.path(), {}, error)) << error;
    // Damage: a key file gone, another cut short, a data file's next_slot
    // raised over a slot never written.
    fs::remove(base.file("KV010000.key"));
    fs::resize_file(base.file("KV010003.key"), 1000);
    Bytes d = read_file(base.file("KV010001.dat"));
    engine::put32(d.data() + 12, engine::get32(d.data() + 12) + 1);
    write_file(base.file("KV010001.dat"), d);
    const Files damaged = files_in(base.path());

    copy_folder(base.path(), scratch.file("ref"));
    Killer count;
    const tools::RepairRun clean = tools::repair_folder(scratch.file("ref"), "KV01CDB.DBD", false, count.hook());
    ASSERT_EQ(clean.exit_code, 0) << clean.summary;
    const Files repaired = files_in(scratch.file("ref"));
    const Files backup = files_in(scratch.file("ref/") + tools::kRepairBackup);
    std::string lines;
    for (const auto& l : clean.changes) lines += "\n" + l;
    ASSERT_EQ(backup, damaged) << lines;  // the whole database as it was, dictionary included

    for (long n = 1; n <= count.steps; ++n) {
        const std::string label = "kvrepair killed before step " + std::to_string(n);
        copy_folder(base.path(), scratch.file("d"));
        Killer k{n};
        EXPECT_THROW(tools::repair_folder(scratch.file("d"), "KV01CDB.DBD", false, k.hook()), Killed) << label;
        bool finished = false;
        ASSERT_TRUE(recovered_to(scratch.file("d"), damaged, repaired, label, finished)) << label;
        const tools::RepairRun rerun = tools::repair_folder(scratch.file("d"), "KV01CDB.DBD", false);
        EXPECT_EQ(rerun.exit_code, 0) << label << ": " << rerun.summary
                                      << (rerun.notes.empty() ? "" : " " + rerun.notes[0]);
        EXPECT_EQ(files_in(scratch.file("d")), repaired) << label;
        EXPECT_EQ(files_in(scratch.file("d/") + tools::kRepairBackup), backup) << label;
    }
    std::cout << "kvrepair kill points: " << count.steps << "\n";
}

}  // namespace
}  // namespace kvtest
