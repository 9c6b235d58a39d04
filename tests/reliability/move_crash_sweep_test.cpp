// The second crash sweep: kvload and kvrepair run on file layers that stop
// them as a kill would, at every call in turn (the fault layer failing
// every call from the Nth on), and as a power loss would, after every
// change in turn (the power-loss layer dropping what was not synced). The
// next run's recovery then starts, itself killed at each of its calls in
// turn and then run to its end. After it the folder is either as it was or
// exactly as a clean run leaves it, and a rerun then finishes the work.
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "format/bytes.h"
#include "engine/dictionary.h"
#include "platform/testing/fault_file_system.h"
#include "platform/testing/memory_paths.h"
#include "platform/testing/power_loss_file_system.h"
#include "support/temp_dir.h"
#include "tools/cli/options.h"
#include "change/move_journal.h"
#include "tools/kvload/load.h"
#include "tools/kvload/replace.h"
#include "tools/kvrepair/repair_folder.h"
#include "tools/tool_fixture.h"

namespace kvtest {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Files = std::map<std::string, Bytes>;
using Disk = platform::PowerLossFileSystem;

// The database folder on the in-memory disk.
const std::string kFolder = "DB";

// The files directly in a folder, by name (in upper case, as the in-memory
// layers keep names).
Files files_in(const Disk& disk, const std::string& folder) {
    Files out;
    const std::string key = platform::memory_key(folder);
    for (const auto& [name, bytes] : disk.files())
        if (platform::memory_parent(name) == key) out[name.substr(name.rfind('/') + 1)] = bytes;
    return out;
}

std::string names(const Files& f) {
    std::string out;
    for (const auto& [name, bytes] : f) out += " " + name + "(" + std::to_string(bytes.size()) + ")";
    return out;
}

// The run of a tool under test on a file layer; true when it finished.
using Action = std::function<bool(platform::FileSystem&)>;

class MoveCrashSweep : public ::testing::Test {
protected:
    void SetUp() override {
        TempDir dir;
        compile_to(read_text(example("kestrava.ddl")), dir.file("KV01CDB.DBD"));
        dictionary = read_file(dir.file("KV01CDB.DBD"));
        ASSERT_TRUE(format::decode_dictionary(dictionary.data(), dictionary.size(), catalog));
        tools::LoadError bad;
        ASSERT_TRUE(tools::read_load_input(catalog, read_text(example("kestrava.jsonl")), plan, bad)) << bad.message;
        base.put(kFolder + "/KV01CDB.DBD", dictionary);
    }

    bool load(platform::FileSystem& files) {
        std::string error;
        return tools::load_plan(files, kFolder, "KV01CDB.DBD", catalog, dictionary, plan, error);
    }

    // The next run's recovery on `files`; true unless it failed.
    static bool recover(platform::FileSystem& files) {
        std::string detail;
        return change::finish_interrupted_move(files, kFolder, detail) != change::Recovery::failed;
    }

    // After a stop: the next run's recovery (killed at each of its own calls
    // in turn, then run to its end) leaves `as_was` or `done`; returns
    // which through `finished`.
    bool recovered_to(Disk& disk, const Files& as_was, const Files& done, const std::string& label, bool& finished) {
        for (long r = 1;; ++r) {
            Disk copy = disk;
            platform::FaultFileSystem killed(copy);
            killed.fail_at(r, true);
            const bool ok = recover(killed);
            const bool completed = !killed.failed();
            if (completed) {
                EXPECT_TRUE(ok) << label << ": the recovery fails";
            } else {
                EXPECT_TRUE(recover(copy)) << label << ", recovery killed at call " << r;
            }
            const Files now = files_in(copy, kFolder);
            if (now != as_was && now != done) {
                ADD_FAILURE() << label << ", recovery killed at call " << r << ": the folder holds" << names(now);
                return false;
            }
            if (completed) break;
        }
        EXPECT_TRUE(recover(disk)) << label;
        const Files now = files_in(disk, kFolder);
        finished = now == done;
        if (!finished && now != as_was) {
            ADD_FAILURE() << label << ": the folder holds" << names(now);
        }
        return now == as_was || finished;
    }

    // After the recovery: a rerun of the tool finishes the work, unless the
    // recovery did already.
    void rerun_finishes(Disk& disk, const Action& action, bool finished, const Files& done, const std::string& label) {
        if (!finished || always_rerun) {
            EXPECT_TRUE(action(disk)) << label << ": the rerun fails";
        }
        EXPECT_EQ(files_in(disk, kFolder), done) << label;
    }

    // Kills `action` at every call of its clean run in turn, and cuts the
    // power after every change of it in turn. `check` runs on each folder
    // after the rerun. Returns the points covered.
    long sweep(const Disk& start, const Action& action, const Files& as_was, const Files& done,
               const std::function<void(Disk&, const std::string&)>& check) {
        Disk reference = start;
        platform::FaultFileSystem counting(reference);
        counting.fail_at(0);
        EXPECT_TRUE(action(counting));
        const long calls = counting.operations();
        Disk measured = start;
        measured.cut_power_after(-1);
        EXPECT_TRUE(action(measured));
        const long changes = measured.changes();
        EXPECT_GT(changes, 10);

        for (long n = 1; n <= calls; ++n) {
            const std::string label = "killed at call " + std::to_string(n);
            Disk disk = start;
            platform::FaultFileSystem killed(disk);
            killed.fail_at(n, true);
            action(killed);  // a kill after the last call that matters leaves a run that reports success
            bool finished = false;
            if (!recovered_to(disk, as_was, done, label, finished)) return n;
            rerun_finishes(disk, action, finished, done, label);
            check(disk, label);
            if (HasFailure()) return n;
        }
        for (long n = 0; n <= changes; ++n) {
            const std::string label = "power lost after change " + std::to_string(n);
            Disk disk = start;
            disk.cut_power_after(n);
            action(disk);
            disk.power_cut();
            disk.power_on();
            bool finished = false;
            if (!recovered_to(disk, as_was, done, label, finished)) return calls + n;
            rerun_finishes(disk, action, finished, done, label);
            check(disk, label);
            if (HasFailure()) return calls + n;
        }
        std::cout << "[ sweep    ] " << calls << " kill points, " << changes + 1 << " power cuts\n";
        return calls + changes + 1;
    }

    Disk base;
    bool always_rerun = false;  // a rerun after a finished recovery too (it must find nothing to do)
    Bytes dictionary;
    format::Catalog catalog;
    tools::LoadPlan plan;
};

TEST_F(MoveCrashSweep, KvloadKilledOrCutOffAtEveryStep) {
    const Files empty = files_in(base, kFolder);
    Disk clean = base;
    ASSERT_TRUE(load(clean));
    const Files loaded = files_in(clean, kFolder);
    ASSERT_GT(loaded.size(), empty.size());
    const std::string work = kFolder + "/" + change::kLoadWorkFolder;
    sweep(base, [&](platform::FileSystem& files) { return load(files); }, empty, loaded,
          [&](Disk& disk, const std::string& label) {
              EXPECT_EQ(disk.find(work), platform::Found::nothing) << label;
          });
}

TEST_F(MoveCrashSweep, KvloadReplaceKilledOrCutOffAtEveryStep) {
    ASSERT_TRUE(load(base));
    const Files loaded = files_in(base, kFolder);
    // The reload: other records, and none of the groups.
    tools::LoadPlan other;
    tools::LoadError bad;
    ASSERT_TRUE(tools::read_load_input(catalog, records_text(), other, bad)) << bad.message;
    auto replace = [&](platform::FileSystem& files) {
        std::string error;
        return tools::load_plan(files, kFolder, "KV01CDB.DBD", catalog, dictionary, other, error, {}, true);
    };
    Disk clean = base;
    ASSERT_TRUE(replace(clean));
    const Files replaced = files_in(clean, kFolder);
    const std::string backup_folder = kFolder + "/" + tools::kLoadBackup;
    ASSERT_EQ(files_in(clean, backup_folder), loaded);

    sweep(base, replace, loaded, replaced, [&](Disk& disk, const std::string& label) {
        EXPECT_EQ(files_in(disk, backup_folder), loaded) << label;
        EXPECT_EQ(disk.find(kFolder + "/" + change::kLoadWorkFolder), platform::Found::nothing) << label;
    });
}

TEST_F(MoveCrashSweep, KvrepairKilledOrCutOffAtEveryStep) {
    ASSERT_TRUE(load(base));
    // Damage: a key file gone, another cut short, a data file's next_slot
    // raised over a slot never written.
    ASSERT_TRUE(base.remove(kFolder + "/KV010000.key"));
    ASSERT_TRUE(base.sync_folder(kFolder));
    Bytes k = *base.get(kFolder + "/KV010003.key");
    k.resize(1000);
    base.put(kFolder + "/KV010003.key", k);
    Bytes d = *base.get(kFolder + "/KV010001.dat");
    format::put32(d.data() + 12, format::get32(d.data() + 12) + 1);
    base.put(kFolder + "/KV010001.dat", d);
    const Files damaged = files_in(base, kFolder);

    auto repair = [](platform::FileSystem& files) {
        return tools::repair_folder(files, kFolder, "KV01CDB.DBD", false).exit_code == 0;
    };
    Disk clean = base;
    const tools::RepairRun first = tools::repair_folder(clean, kFolder, "KV01CDB.DBD", false);
    ASSERT_EQ(first.exit_code, 0) << first.summary;
    const Files repaired = files_in(clean, kFolder);
    const std::string backup_folder = kFolder + "/" + tools::kRepairBackup;
    const Files backup = files_in(clean, backup_folder);
    std::string lines;
    for (const auto& l : first.changes) lines += "\n" + l;
    ASSERT_EQ(backup, damaged) << lines;  // the whole database as it was, dictionary included

    always_rerun = true;
    sweep(base, repair, damaged, repaired, [&](Disk& disk, const std::string& label) {
        EXPECT_EQ(files_in(disk, backup_folder), backup) << label;
        EXPECT_EQ(disk.find(kFolder + "/" + change::kRepairWorkFolder), platform::Found::nothing) << label;
    });
}

}  // namespace
}  // namespace kvtest
