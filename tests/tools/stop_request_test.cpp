// A stop request (SIGINT, SIGTERM, SIGHUP, Ctrl+C) at every moment of
// kvrepair and kvload: the run ends with 128 + the signal, whatever else it
// would have reported, and the database is as it was or as the run would
// have left it, never in between. The request is raised by a file layer at
// its Nth call, so that every call of the run (the recovery of an earlier
// change, the reading, the backup, the work files, the move) is met once.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "format/bytes.h"
#include "format/dictionary.h"
#include "platform/file_system.h"
#include "support/background_run.h"
#include "platform/testing/fault_file_system.h"
#include "support/program_run.h"
#include "support/temp_dir.h"
#include "change/recovery.h"
#include "tools/kvcheck/check_folder.h"
#include "change/move_journal.h"
#include "tools/kvload/load.h"
#include "tools/kvrepair/repair_folder.h"
#include "tools/kvddl/ddl.h"
#include "tools/tool_fixture.h"

namespace kvtest {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Files = std::map<std::string, Bytes>;
namespace fs = std::filesystem;

const int kSignal = 15;

struct Killed {};

// A stop request raised when the `at`th call of a fault layer begins (0:
// before the first; -1: never, the calls only counted). The calls counted
// are those that open, create, read, write, close, remove, truncate, sync,
// rename, or make or remove a folder.
struct CallStop {
    long at;
    long calls = 0;
    int signal = 0;
};
void stop_at_call(platform::FaultFileSystem& files, CallStop& stop) {
    if (stop.at == 0) stop.signal = kSignal;
    files.before_each([&stop](const std::string& step) {
        static const char* const counted[] = {"open read ", "open write ", "open read-write ", "create ", "read ",
                                              "write ", "close ", "remove ", "truncate ", "sync ", "rename ",
                                              "make folder "};
        for (const char* call : counted)
            if (step.rfind(call, 0) == 0) {
                if (++stop.calls == stop.at) stop.signal = kSignal;
                return;
            }
    });
}

void copy_files(const std::string& from, const std::string& to) {
    for (const auto& e : fs::directory_iterator(from))
        if (e.is_regular_file())
            fs::copy_file(e.path(), fs::path(to) / e.path().filename(), fs::copy_options::overwrite_existing);
}

// The regular files of a folder (journals included; the backup and work
// folders not).
Files files_in(const std::string& folder) {
    Files out;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.is_regular_file()) out[e.path().filename().string()] = read_file(e.path().string());
    return out;
}

// Other records than the sample's: its users renamed.
std::string other_records() {
    std::string text = records_text();
    for (std::size_t at = text.find("User 1"); at != std::string::npos; at = text.find("User 1", at + 1))
        text[at + 5] = '7';
    return text;
}

std::string names(const Files& files) {
    std::string out;
    for (const auto& [name, bytes] : files) out += name + " ";
    return out;
}

int users(const format::Catalog& c) {
    for (int t = 0; t < static_cast<int>(c.record_types.size()); ++t)
        if (std::string(c.record_types[static_cast<std::size_t>(t)].name) == "A_USERS") return t;
    return 0;
}

std::size_t user_slot_length(const format::Catalog& c) {
    const auto& r = c.record_types[static_cast<std::size_t>(users(c))];
    return std::size_t(6 + 8 * r.owner_of_count + 12 * r.member_of_count + r.data_length);
}

// kvload loads into a database without records.
void keep_only_the_dictionary(const std::string& folder) {
    for (const auto& [name, bytes] : files_in(folder))
        if (name != "KV01CDB.DBD") fs::remove(folder + "/" + name);
}

// What a case starts from: the sample database, changed by `prepare`.
struct StopCase {
    const char* name;
    std::function<void(const std::string& folder, const format::Catalog& c)> prepare;
    int unstopped_exit;  // the run's exit code without a stop
};

void lose_a_key_entry(const std::string& folder, const format::Catalog& c) {
    // Users' key file: the last entry of the first page of the first key.
    const std::string key = folder + "/" + format::key_file_name(c, users(c));
    Bytes k = read_file(key);
    std::uint8_t* page = k.data() + 32 + (format::get16(k.data() + 16) - 1u) * 512;
    const int size = format::get16(page + 6), count = format::get16(page + 4);
    std::fill(page + 10 + (count - 1) * size, page + 10 + count * size, 0);
    format::put16(page + 4, static_cast<std::uint16_t>(count - 1));
    format::put16(page + 8, 0);
    write_file(key, k);
}

const std::vector<StopCase>& repair_cases() {
    static const std::vector<StopCase> table = {
        {"a repairable damage", lose_a_key_entry, 0},
        {"records lost (not repaired: lines)",
         [](const std::string& folder, const format::Catalog& c) {
             const std::string data = folder + "/" + format::data_file_name(c, users(c));
             Bytes d = read_file(data);
             d.resize(32 + 2 * user_slot_length(c));
             write_file(data, d);
         },
         1},
        {"an older backup in the way (cannot write)",
         [](const std::string& folder, const format::Catalog& c) {
             lose_a_key_entry(folder, c);
             fs::create_directory(folder + "/" + tools::kRepairBackup);
             write_text(folder + "/" + tools::kRepairBackup + "/OLD.TXT", "older");
         },
         2},
        {"a repair cut off in its move",
         [](const std::string& folder, const format::Catalog& c) {
             lose_a_key_entry(folder, c);
             int renames = 0;
             try {
                 tools::repair_folder(platform::host_file_system(), folder, "KV01CDB.DBD", false,
                                      [&](const std::string& step) {
                                          if (step.rfind("rename KV", 0) == 0 && ++renames == 1) throw Killed{};
                                      });
             } catch (const Killed&) {
             }
             ASSERT_TRUE(file_exists(folder + "/" + change::journal_names("KV01").move));
         },
         0},
        {"a load cut off in its move",
         [](const std::string& folder, const format::Catalog&) {
             keep_only_the_dictionary(folder);
             TempDir input;
             write_text(input.file("more.jsonl"), other_records());
             std::string out;
             std::vector<std::string> diagnostics;
             int renames = 0;
             try {
                 tools::load_file(platform::host_file_system(), folder, "KV01CDB.DBD", input.file("more.jsonl"), out,
                                  diagnostics, [&](const std::string& step) {
                                      if (step.rfind("rename KV", 0) == 0 && ++renames == 2) throw Killed{};
                                  });
             } catch (const Killed&) {
             }
             ASSERT_TRUE(file_exists(folder + "/" + change::journal_names("KV01").move)) << (diagnostics.empty() ? "" : diagnostics.front());
         },
         0},
    };
    return table;
}

class StopRequest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(load_sample_database(sample.path(), catalog)); }

    // A fresh copy of the sample with `c` applied, in `folder` (emptied).
    void start_from(const StopCase& c, const std::string& folder) {
        fs::remove_all(folder);
        fs::create_directory(folder);
        copy_files(sample.path(), folder);
        c.prepare(folder, catalog);
    }

    TempDir sample;
    format::Catalog catalog;
};

// The outcome of a run stopped at call `at`, checked against the folder as
// it was (`before`) and as an unstopped run leaves it (`after`); true when
// it is `after`.
bool expect_before_or_after(const std::string& folder, const Files& before, const Files& after) {
    const Files now = files_in(folder);
    EXPECT_TRUE(now == before || now == after) << "in between: " << names(now);
    EXPECT_FALSE(file_exists(folder + "/" + change::kRepairWorkFolder));
    EXPECT_FALSE(file_exists(folder + "/" + change::journal_names("KV01").move_draft));
    return now == after && now != before;
}

TEST_F(StopRequest, KvrepairStoppedAtEveryCallEndsWithTheSignalAndTheDatabaseBeforeOrAfter) {
    for (const StopCase& c : repair_cases()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string folder = dir.file("db");
        ASSERT_NO_FATAL_FAILURE(start_from(c, folder));
        const Files before = files_in(folder);
        const bool pending = before.count(change::journal_names("KV01").move) != 0;

        // The run without a stop: its exit code, its files, how many calls.
        CallStop counting_stop{-1};
        platform::FaultFileSystem counting(platform::host_file_system());
        stop_at_call(counting, counting_stop);
        const tools::RepairRun plain = tools::repair_folder(counting, folder, "KV01CDB.DBD", false, {},
                                                            [&] { return counting_stop.signal; });
        ASSERT_EQ(plain.exit_code, c.unstopped_exit) << (plain.notes.empty() ? "" : plain.notes.back());
        const Files after = files_in(folder);
        if (c.unstopped_exit != 2) {
            const tools::CheckResult check = tools::check_folder(platform::host_file_system(), folder, "KV01CDB.DBD");
            ASSERT_TRUE(check.opened && check.problems.empty()) << (check.problems.empty() ? "" : check.problems[0]);
        } else {
            ASSERT_EQ(after, before);
        }
        ASSERT_FALSE(after.count(change::journal_names("KV01").move));

        int stopped_after = 0, stopped_before = 0;
        std::set<std::string> phases;  // the kind of step in hand when a stop came
        for (long at = 0; at <= counting_stop.calls; ++at) {
            SCOPED_TRACE("stop at call " + std::to_string(at));
            ASSERT_NO_FATAL_FAILURE(start_from(c, folder));
            CallStop layer_stop{at};
            platform::FaultFileSystem layer(platform::host_file_system());
            stop_at_call(layer, layer_stop);
            std::string in_hand = "reading and planning";
            const tools::RepairRun run = tools::repair_folder(
                layer, folder, "KV01CDB.DBD", false,
                [&](const std::string& step) {
                    if (!layer_stop.signal) in_hand = step.substr(0, step.find(' '));
                },
                [&] { return layer_stop.signal; });
            phases.insert(in_hand);
            EXPECT_EQ(run.exit_code, 128 + kSignal) << (run.notes.empty() ? "" : run.notes.back());
            // A change an earlier run left is finished whenever the stop
            // comes: the folder as it was is not a state to come back to.
            const bool repaired = expect_before_or_after(folder, pending ? after : before, after);
            (repaired ? stopped_after : stopped_before) += 1;
            if (::testing::Test::HasFailure()) return;
        }
        // Both ends were met where the run changes something.
        if (after != before && !pending) {
            EXPECT_GT(stopped_before, 0);
            EXPECT_GT(stopped_after, 0);
            // Before planning, during the backup, the work files and the move.
            for (const char* phase : {"reading and planning", "back", "write", "sync", "rename"})
                EXPECT_TRUE(phases.count(phase)) << phase;
        }
    }
}

// A stop during a dry run: 128 + the signal, nothing changed.
TEST_F(StopRequest, KvrepairDryRunStoppedChangesNothing) {
    TempDir dir;
    const std::string folder = dir.file("db");
    ASSERT_NO_FATAL_FAILURE(start_from(repair_cases()[0], folder));
    const Files before = files_in(folder);
    CallStop counting_stop{-1};
    platform::FaultFileSystem counting(platform::host_file_system());
    stop_at_call(counting, counting_stop);
    ASSERT_EQ(tools::repair_folder(counting, folder, "KV01CDB.DBD", true, {}, [] { return 0; }).exit_code, 1);
    for (long at = 0; at <= counting_stop.calls; ++at) {
        CallStop layer_stop{at};
        platform::FaultFileSystem layer(platform::host_file_system());
        stop_at_call(layer, layer_stop);
        EXPECT_EQ(tools::repair_folder(layer, folder, "KV01CDB.DBD", true, {}, [&] { return layer_stop.signal; }).exit_code,
                  128 + kSignal)
            << at;
        EXPECT_EQ(files_in(folder), before) << at;
    }
}

struct LoadCase {
    const char* name;
    std::string input;  // the file kvload reads; empty: none there
    int unstopped_exit;
};

TEST_F(StopRequest, KvloadStoppedAtEveryCallEndsWithTheSignalAndTheDatabaseBeforeOrAfter) {
    const std::vector<LoadCase> cases = {
        {"a load", other_records(), 0},
        {"a bad line (exit 1)", other_records() + "{\"type\":\"NO_SUCH\"}\n", 1},
        {"no input file (exit 2)", "", 2},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir, input;
        const std::string folder = dir.file("db");
        const std::string records = input.file("records.jsonl");
        if (!c.input.empty()) write_text(records, c.input);
        const auto fresh = [&] {
            fs::remove_all(folder);
            fs::create_directory(folder);
            copy_files(sample.path(), folder);
            keep_only_the_dictionary(folder);
        };
        fresh();
        const Files before = files_in(folder);
        CallStop counting_stop{-1};
        platform::FaultFileSystem counting(platform::host_file_system());
        stop_at_call(counting, counting_stop);
        std::string out;
        std::vector<std::string> diagnostics;
        ASSERT_EQ(tools::load_file(counting, folder, "KV01CDB.DBD", records, out, diagnostics, {},
                                   [&] { return counting_stop.signal; }),
                  c.unstopped_exit)
            << (diagnostics.empty() ? "" : diagnostics.front());
        const Files after = files_in(folder);
        EXPECT_EQ(after != before, c.unstopped_exit == 0);
        int stopped_after = 0;
        for (long at = 0; at <= counting_stop.calls; ++at) {
            SCOPED_TRACE("stop at call " + std::to_string(at));
            fresh();
            CallStop layer_stop{at};
            platform::FaultFileSystem layer(platform::host_file_system());
            stop_at_call(layer, layer_stop);
            out.clear();
            diagnostics.clear();
            EXPECT_EQ(tools::load_file(layer, folder, "KV01CDB.DBD", records, out, diagnostics, {},
                                       [&] { return layer_stop.signal; }),
                      128 + kSignal);
            const Files now = files_in(folder);
            EXPECT_TRUE(now == before || now == after) << "in between: " << names(now);
            EXPECT_FALSE(file_exists(folder + "/" + change::kLoadWorkFolder));
            if (now == after && now != before) ++stopped_after;
            if (::testing::Test::HasFailure()) return;
        }
        if (c.unstopped_exit == 0) {
            EXPECT_GT(stopped_after, 0);
        }
    }
}

// kvddl's change, the dictionary renamed into place: a stop at any call
// leaves the old dictionary or the new one and no file of its own beside
// them, and never cuts off the recovery of a change an earlier run left.
TEST_F(StopRequest, KvddlStoppedAtEveryCallLeavesTheOldDictionaryOrTheNew) {
    std::string schema = read_text(example("kestrava.ddl"));
    schema.replace(schema.find("prefix \"KV01\""), 13, "prefix \"KV02\"");
    Bytes replacement;
    std::vector<tools::SchemaError> errors;
    ASSERT_TRUE(tools::compile_schema(schema, replacement, errors));
    for (const StopCase* c : {&repair_cases()[0], &repair_cases()[3]}) {
        SCOPED_TRACE(c->name);
        TempDir dir;
        const std::string folder = dir.file("db");
        ASSERT_NO_FATAL_FAILURE(start_from(*c, folder));
        // The folder as the recovery leaves it, with the old dictionary.
        std::string detail;
        if (file_exists(folder + "/" + change::journal_names("KV01").move)) {
            ASSERT_EQ(change::finish_interrupted_move(platform::host_file_system(), folder, detail),
                      change::Recovery::finished)
                << detail;
        }
        const Files before = files_in(folder);
        Files after = before;
        after["KV01CDB.DBD"] = replacement;

        ASSERT_NO_FATAL_FAILURE(start_from(*c, folder));
        CallStop counting_stop{-1};
        platform::FaultFileSystem counting(platform::host_file_system());
        stop_at_call(counting, counting_stop);
        std::vector<std::string> notes;
        std::string error;
        ASSERT_TRUE(change::replace_dictionary(counting, folder + "/KV01CDB.DBD", replacement, notes, error,
                                              [&] { return counting_stop.signal; }))
            << error;
        ASSERT_EQ(files_in(folder), after);
        int replaced = 0;
        for (long at = 0; at <= counting_stop.calls; ++at) {
            SCOPED_TRACE("stop at call " + std::to_string(at));
            ASSERT_NO_FATAL_FAILURE(start_from(*c, folder));
            CallStop layer_stop{at};
            platform::FaultFileSystem layer(platform::host_file_system());
            stop_at_call(layer, layer_stop);
            const bool done = change::replace_dictionary(layer, folder + "/KV01CDB.DBD", replacement, notes, error,
                                                        [&] { return layer_stop.signal; });
            const Files now = files_in(folder);
            EXPECT_EQ(now, done ? after : before) << names(now);
            replaced += done;
            if (::testing::Test::HasFailure()) return;
        }
        EXPECT_GT(replaced, 0);
    }
}

#ifndef _WIN32
// The kvrepair program with SIGTERM, SIGINT or SIGHUP at some moment of its
// run: 128 + the signal or, where the signal came too late, the exit of a
// run without one; the database as it was or repaired, never in between.
TEST_F(StopRequest, KvrepairProgramStoppedBySignalLeavesTheDatabaseBeforeOrAfter) {
    const StopCase& c = repair_cases()[0];
    TempDir dir, reference, logs;
    ASSERT_NO_FATAL_FAILURE(start_from(c, reference.file("db")));
    ASSERT_EQ(tools::repair_folder(platform::host_file_system(), reference.file("db"), "KV01CDB.DBD", false).exit_code,
              0);
    const Files after = files_in(reference.file("db"));
    int index = 0;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        const std::string folder = dir.file("db");
        ASSERT_NO_FATAL_FAILURE(start_from(c, folder));
        const Files before = files_in(folder);
        BackgroundRun run(built_program("kvrepair"), {folder}, ".", logs.file("out.txt"), BackgroundRun::Output::file,
                          logs.file("err.txt"));
        ASSERT_TRUE(run.started());
        run.ended_within(0.002 * index++);  // some moment of the run, whichever
        run.signal(signal);
        const int code = run.wait();
        EXPECT_TRUE(code == 0 || code == 128 + signal) << code << ": " << read_text(logs.file("err.txt"));
        const Files now = files_in(folder);
        EXPECT_TRUE(now == before || now == after) << "in between: " << names(now);
        EXPECT_FALSE(file_exists(folder + "/" + change::kRepairWorkFolder));
        // Whatever the moment, the next run leaves the database repaired.
        const ToolRun again = run_tool("kvrepair", "'" + folder + "'");
        EXPECT_EQ(again.code, 0) << again.out << again.err;
        EXPECT_EQ(files_in(folder), after);
    }
}
#endif

}  // namespace
}  // namespace kvtest
