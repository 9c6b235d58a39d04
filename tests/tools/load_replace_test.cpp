// kvload --replace: the records of a database that holds records replaced
// by those of a file in one run, the old files kept in KVLOAD.BAK; a run
// that fails or is stopped before the move leaves the folder as it was,
// without a backup of its own; and kvddl --force naming the files it
// leaves.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "change/change.h"
#include "change/move_journal.h"
#include "platform/file_system.h"
#include "support/temp_dir.h"
#include "tools/cli/options.h"
#include "tools/kvload/load.h"
#include "tools/kvload/replace.h"
#include "tools/tool_fixture.h"

namespace kvtest {
namespace {

using Files = std::map<std::string, std::vector<std::uint8_t>>;
namespace fs = std::filesystem;

// The files directly in a folder, by name.
Files files_in(const std::string& folder) {
    Files out;
    if (!fs::is_directory(folder)) return out;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.is_regular_file()) out[e.path().filename().string()] = read_file(e.path().string());
    return out;
}

std::string quoted(const std::string& path) { return "'" + path + "'"; }

// Two users and a file one of them offers: fewer records than the sample,
// and no groups at all.
const char kNewRecords[] =
    "{\"type\":\"A_USERS\",\"fields\":{\"Name\":\"Nora Lind\",\"SecLvl\":30,\"LastOn\":0,\"Offered\":1,\"Flags\":0}}\n"
    "{\"type\":\"A_USERS\",\"fields\":{\"Name\":\"Olaf Brek\",\"SecLvl\":50,\"LastOn\":0,\"Offered\":0,\"Flags\":0}}\n"
    "{\"type\":\"B1_FILES\",\"fields\":{\"File\":\"NEW.ZIP\",\"Uploader\":\"Nora Lind\",\"Expires\":0,\"Size\":0,"
    "\"Downloads\":0,\"Descr\":\"\",\"Extra\":\"\"}}\n"
    "{\"type\":\"B2_FILES\",\"fields\":{\"Dnloader\":\"Olaf Brek\",\"Status\":0},\"owners\":{\"B1_FILES\":\"NEW.ZIP\"}}\n";

class LoadReplaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        compile_to(read_text(example("kestrava.ddl")), db.file("KV01CDB.DBD"));
        const ToolRun load = run_tool("kvload", quoted(db.path()) + " " + quoted(example("kestrava.jsonl")));
        ASSERT_EQ(load.code, 0) << load.err;
        write_text(input.file("new.jsonl"), kNewRecords);
        before = files_in(db.path());
        old_dump = run_tool("kvdump", quoted(db.path())).out;
        ASSERT_FALSE(old_dump.empty());
    }
    std::string backup() const { return db.file(tools::kLoadBackup); }

    TempDir db, input;
    Files before;
    std::string old_dump;
};

TEST_F(LoadReplaceTest, ReplacesEveryRecordAndKeepsTheOldFilesInTheBackup) {
    // Without --replace the loaded database is refused, as before.
    EXPECT_EQ(run_tool("kvload", quoted(db.path()) + " " + quoted(input.file("new.jsonl"))).code, 2);
    EXPECT_EQ(files_in(db.path()), before);

    const ToolRun r = run_tool("kvload", quoted(db.path()) + " --replace " + quoted(input.file("new.jsonl")));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("4 records loaded"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(tools::kLoadBackup), std::string::npos) << r.err;
    // Only the new records, in file order; the types the file lacks are empty.
    EXPECT_EQ(run_tool("kvdump", quoted(db.path())).out, kNewRecords);
    EXPECT_EQ(run_tool("kvcheck", quoted(db.path())).code, 0);
    EXPECT_EQ(run_tool("kvdump", quoted(db.path()) + " --type C2_GROUPS").out, "");
    EXPECT_FALSE(file_exists(db.file(change::kLoadWorkFolder)));
    EXPECT_FALSE(file_exists(db.file(change::journal_names("KV01").move)));
    // The backup is the database as it was, byte for byte, and kvdump reads it.
    EXPECT_EQ(files_in(backup()), before);
    EXPECT_EQ(run_tool("kvdump", quoted(backup())).out, old_dump);

    // A second reload finds the backup of the first in the way and changes
    // nothing until it is moved away.
    const Files reloaded = files_in(db.path());
    const ToolRun again = run_tool("kvload", quoted(db.path()) + " --replace " + quoted(example("kestrava.jsonl")));
    EXPECT_EQ(again.code, 2);
    EXPECT_NE(again.err.find("older backup"), std::string::npos) << again.err;
    EXPECT_EQ(files_in(db.path()), reloaded);
    EXPECT_EQ(files_in(backup()), before);
    fs::rename(backup(), input.file("kept.bak"));
    ASSERT_EQ(run_tool("kvload", quoted(db.path()) + " --replace " + quoted(example("kestrava.jsonl"))).code, 0);
    EXPECT_EQ(run_tool("kvdump", quoted(db.path())).out, old_dump);
    EXPECT_EQ(files_in(backup()), reloaded);
}

TEST_F(LoadReplaceTest, AFailureOrStopBeforeTheMoveLeavesTheFolderAsItWas) {
    struct Case {
        const char* name;
        std::string records;      // the input
        std::string stop_at;      // a stop requested at this step of the change ("" none)
        bool older_backup;        // KVLOAD.BAK holds a file of another database
        int code;
    };
    const std::vector<Case> cases = {
        {"a bad line", std::string(kNewRecords) + "{\"type\":\"A_USERS\"}\n", "", false, tools::kExitProblems},
        {"an older backup in the way", kNewRecords, "", true, tools::kExitCannot},
        {"a stop while the backup is written", kNewRecords, "back up KV010001.dat", false, 143},
        {"a stop before the journal", kNewRecords, "write journal", false, 143},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.older_backup) {
            fs::create_directory(backup());
            write_text(backup() + "/OLD.TXT", "older");
        }
        write_text(input.file("case.jsonl"), c.records);
        bool stopping = false;
        change::StepHook hook([&](const std::string& step) {
            if (step == c.stop_at) stopping = true;
        });
        std::string out;
        std::vector<std::string> diagnostics;
        const int code = tools::load_file(platform::host_file_system(), db.path(), "KV01CDB.DBD", input.file("case.jsonl"),
                                          out, diagnostics, hook, [&] { return stopping ? 15 : 0; },
                                          tools::CodePage::cp437, true);
        EXPECT_EQ(code, c.code) << (diagnostics.empty() ? "" : diagnostics.back());
        EXPECT_EQ(files_in(db.path()), before);
        EXPECT_FALSE(file_exists(db.file(change::kLoadWorkFolder)));
        if (c.older_backup) {
            EXPECT_EQ(files_in(backup()), (Files{{"OLD.TXT", {'o', 'l', 'd', 'e', 'r'}}}));
            fs::remove_all(backup());
        }
        EXPECT_FALSE(file_exists(backup()));
    }
}

TEST_F(LoadReplaceTest, KvddlForceNamesTheFilesItLeaves) {
    std::string schema = read_text(example("kestrava.ddl"));
    const std::string field = "SecLvl     short";
    ASSERT_NE(schema.find(field), std::string::npos);
    schema.replace(schema.find(field), field.size(), "SecLvl     long ");
    write_text(input.file("new.ddl"), schema);
    const ToolRun refused = run_tool("kvddl", quoted(input.file("new.ddl")) + " " + quoted(db.file("KV01CDB.DBD")));
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.err.find("--force:"), std::string::npos) << refused.err;

    const ToolRun forced =
        run_tool("kvddl", "--force " + quoted(input.file("new.ddl")) + " " + quoted(db.file("KV01CDB.DBD")));
    ASSERT_EQ(forced.code, 0) << forced.err;
    for (const char* part : {"left as they are", "KV010000.dat (36 records)", "KV010000.key", "KV010006.dat (6 records)",
                             "--replace"})
        EXPECT_NE(forced.err.find(part), std::string::npos) << part << " in " << forced.err;
    // The files are as they were; a reload puts records under the new
    // dictionary.
    for (const auto& [name, bytes] : before)
        if (name != "KV01CDB.DBD") {
            EXPECT_EQ(read_file(db.file(name)), bytes) << name;
        }
    ASSERT_EQ(run_tool("kvload", quoted(db.path()) + " --replace " + quoted(input.file("new.jsonl"))).code, 0);
    EXPECT_EQ(run_tool("kvcheck", quoted(db.path())).code, 0);
    EXPECT_EQ(run_tool("kvdump", quoted(db.path())).out, kNewRecords);
}

}  // namespace
}  // namespace kvtest
