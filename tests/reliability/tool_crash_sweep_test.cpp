// The writing tools' work functions run in-process on a layer that fails
// every operation from the Nth on, as a kill there would leave the folder,
// for every N in turn: kvedit (--set of a key field, --delete, --add,
// --all), kvload --append, kvload, and kvddl's replacement of the
// dictionary. Each cut-off run is followed by the next tool's start, which
// recovers first: the database is then byte for byte as before the change
// or as after it, and the engine's checker finds nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/check/check.h"
#include "engine/db.h"
#include "engine/db_host.h"
#include "engine/flush.h"
#include "platform/testing/fault_file_system.h"
#include "platform/file_system.h"
#include "support/temp_dir.h"
#include "change/recovery.h"
#include "change/session.h"
#include "tools/kvedit/edit.h"
#include "tools/kvedit/edit_command_line.h"
#include "tools/kvload/append.h"
#include "tools/kvddl/ddl.h"
#include "tools/tool_fixture.h"

namespace kvtest {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::vector<std::uint8_t>>;

// The database's files; a new dictionary a kill left half written beside
// the old one (NAME.N.new) is no part of it.
Files files_in(const std::string& folder) {
    Files out;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (e.is_regular_file() && !(name.size() > 4 && name.compare(name.size() - 4, 4, ".new") == 0))
            out[name] = read_file(e.path().string());
    }
    return out;
}

void restore(const std::string& from, const std::string& to) {
    fs::remove_all(to);
    fs::create_directory(to);
    for (const auto& e : fs::directory_iterator(from))
        if (e.is_regular_file()) fs::copy_file(e.path(), fs::path(to) / e.path().filename());
}

std::string problems_in(const std::string& folder) {
    engine::db_use_file_system(nullptr);
    if (db_open((folder + "/").c_str(), "KV01CDB.DBD", DB_SHARE_DENY_NONE) != RC_OK) return "cannot open";
    std::string out;
    for (const auto& p : engine::check_database()) out += engine::problem_line(p) + "\n";
    if (db_close() != RC_OK) engine::abandon_database();
    return out;
}

// One writing tool's run on `folder` through the layer `layer`: its exit code.
struct ToolCase {
    const char* name;
    std::function<int(platform::FileSystem& layer, const std::string& folder, const std::string& scratch)> run;
    long stride = 1;  // every Nth operation only, for the long runs
};

void PrintTo(const ToolCase& c, std::ostream* os) { *os << c.name; }

int edit(platform::FileSystem& layer, const std::vector<std::string>& arguments, const std::string& folder) {
    tools::EditRequest request;
    std::string error;
    if (!tools::parse_edit_arguments(arguments, request, error)) return 99;
    request.folder = folder;
    std::string out;
    std::vector<std::string> diagnostics;
    return tools::run_edit(layer, request, out, diagnostics);
}

const char kAppended[] =
    "{\"type\":\"A_USERS\",\"fields\":{\"Name\":\"User 7777\",\"SecLvl\":10,\"LastOn\":0,\"Offered\":0,\"Flags\":0}}\n"
    "{\"type\":\"B1_FILES\",\"fields\":{\"File\":\"NEW.ZIP\",\"Uploader\":\"User 7777\",\"Expires\":0,\"Size\":0,"
    "\"Downloads\":0,\"Descr\":\"\",\"Extra\":\"\"}}\n"
    "{\"type\":\"B2_FILES\",\"fields\":{\"Dnloader\":\"User 1001\",\"Status\":0},\"owners\":{\"B1_FILES\":"
    "\"NEW.ZIP\"}}\n"
    "{\"type\":\"B2_FILES\",\"fields\":{\"Dnloader\":\"User 1003\",\"Status\":0},\"owners\":{\"B1_FILES\":\"F2.ZIP\"}}\n";

const std::vector<ToolCase>& tool_cases() {
    static const std::vector<ToolCase> all = {
        {"kvedit_set_key_field",
         [](platform::FileSystem& layer, const std::string& d, const std::string&) {
             return edit(layer, {"A_USERS", "Name=User 1005", "--set", "Name=User 9999"}, d);
         }},
        {"kvedit_delete",
         [](platform::FileSystem& layer, const std::string& d, const std::string&) {
             return edit(layer, {"B2_FILES", "Dnloader=User 1004", "--delete", "--all"}, d);
         }},
        {"kvedit_add",
         [](platform::FileSystem& layer, const std::string& d, const std::string&) {
             return edit(layer, {"--add", "{\"type\":\"B2_FILES\",\"fields\":{\"Dnloader\":\"User 1100\",\"Status\":0},"
                                   "\"owners\":{\"B1_FILES\":\"F3.ZIP\"}}"},
                         d);
         }},
        {"kvedit_all",
         [](platform::FileSystem& layer, const std::string& d, const std::string&) {
             return edit(layer, {"B2_FILES", "Dnloader=User 1002", "--set", "Status=1", "--all"}, d);
         }},
        {"kvload_append",
         [](platform::FileSystem& layer, const std::string& d, const std::string& scratch) {
             write_text(scratch + "/add.jsonl", kAppended);
             std::string out;
             std::vector<std::string> diagnostics;
             return tools::append_file(layer, d, "KV01CDB.DBD", scratch + "/add.jsonl", out, diagnostics);
         }},
        {"kvddl_over_the_dictionary",
         [](platform::FileSystem& layer, const std::string& d, const std::string&) {
             std::vector<std::uint8_t> bytes;
             std::vector<tools::SchemaError> errors;
             if (!tools::compile_schema(read_text(example("kestrava.ddl")) + "\nrecord Z_EXTRA {\n    N long key\n}\n",
                                        bytes, errors))
                 return 99;
             std::vector<std::string> notes;
             std::string error;
             return change::replace_dictionary(layer, d + "/KV01CDB.DBD", bytes, notes, error) ? 0 : 2;
         }},
    };
    return all;
}

class ToolCrashSweep : public ::testing::TestWithParam<ToolCase> {
protected:
    void SetUp() override {
        format::Catalog catalog;
        ASSERT_NO_FATAL_FAILURE(load_sample_database(pristine.path(), catalog));
        before = files_in(pristine.path());
        restore(pristine.path(), work.path());
        ASSERT_EQ(GetParam().run(platform::host_file_system(), work.path(), scratch.path()), 0);
        after = files_in(work.path());
        ASSERT_NE(before, after);
        ASSERT_EQ(problems_in(work.path()), "");
    }
    void TearDown() override {
        if (engine::db_is_open()) engine::abandon_database();
        engine::db_use_file_system(nullptr);
    }

    TempDir pristine, work, scratch;
    Files before, after;
};

// Killed at operation N (every operation from N on fails), or only
// operation N fails (a full disk, a read error) and the tool goes on: the
// change is all or nothing either way.
void sweep(const ToolCase& c, bool killed, const std::string& pristine, const std::string& work,
           const std::string& scratch, const Files& before, const Files& after) {
    platform::FaultFileSystem faults(platform::host_file_system());
    long cuts = 0;
    for (long n = 1;; n += c.stride) {
        SCOPED_TRACE((killed ? "killed at operation " : "operation failed: ") + std::to_string(n));
        restore(pristine, work);
        faults.fail_at(n, killed);
        engine::db_use_file_system(&faults);
        const int code = c.run(faults, work, scratch);
        if (engine::db_is_open()) engine::abandon_database();
        engine::db_use_file_system(nullptr);
        const bool cut = faults.failed();
        faults.fail_at(0);
        if (!cut) {
            EXPECT_EQ(code, 0);
            EXPECT_EQ(files_in(work), after);
            break;
        }
        ++cuts;
        // The next tool's start: the hold, and the recovery before anything.
        change::DatabaseHold hold;
        format::Catalog catalog;
        std::vector<std::string> notes;
        std::string error;
        ASSERT_TRUE(change::begin_change(platform::host_file_system(), work, "KV01CDB.DBD", hold, catalog, notes,
                                        error))
            << error;
        hold.release();
        const Files now = files_in(work);
        const bool as_before = now == before, as_after = now == after;
        EXPECT_TRUE(as_before || as_after) << "exit " << code;
        if (as_before || as_after) {
            EXPECT_EQ(problems_in(work), "");
        }
        if (::testing::Test::HasFailure()) break;
    }
    EXPECT_GT(cuts, 5);
}

TEST_P(ToolCrashSweep, KilledAtEveryOperationThenTheNextRunRecovers) {
    sweep(GetParam(), true, pristine.path(), work.path(), scratch.path(), before, after);
}

TEST_P(ToolCrashSweep, OneFailedOperationDropsTheWholeChange) {
    sweep(GetParam(), false, pristine.path(), work.path(), scratch.path(), before, after);
}

INSTANTIATE_TEST_SUITE_P(Tools, ToolCrashSweep, ::testing::ValuesIn(tool_cases()),
                         [](const ::testing::TestParamInfo<ToolCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace kvtest
