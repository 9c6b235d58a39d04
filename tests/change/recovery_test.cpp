// The writing tools with other runs in the way, as a sysop meets them: a
// move a kill cut off is finished before an in-place change (not after it,
// over it), and kvload holds the database while it builds, so that a
// kvedit meanwhile is refused instead of being silently undone.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "support/background_run.h"
#include "support/program_run.h"
#include "support/temp_dir.h"
#include "tools/cli/options.h"
#include "change/session.h"
#include "tools/records/record_append.h"
#include "change/move_journal.h"
#include "tools/kvload/load.h"
#include "tools/tool_fixture.h"

namespace kvtest {
namespace {

struct Killed {};

const char kLateUser[] =
    "{\"type\":\"A_USERS\",\"fields\":{\"Name\":\"Late User\",\"SecLvl\":1,\"LastOn\":0,\"Offered\":0,\"Flags\":0}}";

class ChangeFindings : public ::testing::Test {
protected:
    void SetUp() override {
        compile_to(read_text(example("kestrava.ddl")), dir.file("KV01CDB.DBD"));
        write_text(input.file("records.jsonl"), records_text());
    }
    std::string dumped() { return run_tool("kvdump", "'" + dir.path() + "'").out; }

    TempDir dir, input;
};

TEST_F(ChangeFindings, AnInPlaceChangeAfterACutOffMoveSurvivesTheNextRepair) {
    for (const char* how : {"kvedit --add", "kvload --append"}) {
        SCOPED_TRACE(how);
        std::filesystem::remove_all(dir.path());
        std::filesystem::create_directory(dir.path());
        compile_to(read_text(example("kestrava.ddl")), dir.file("KV01CDB.DBD"));
        // kvload killed just after its first file was moved into place.
        int renames = 0;
        std::string out;
        std::vector<std::string> diagnostics;
        EXPECT_THROW(tools::load_file(platform::host_file_system(), dir.path(), "KV01CDB.DBD",
                                      input.file("records.jsonl"), out, diagnostics,
                                      [&](const std::string& step) {
                                          if (step.rfind("rename KV", 0) == 0 && ++renames == 2) throw Killed{};
                                      }),
                     Killed);
        ASSERT_TRUE(file_exists(dir.file(change::journal_names("KV01").move)));
        ToolRun change;
        if (std::string(how) == "kvedit --add") {
            change = run_tool("kvedit", "'" + dir.path() + "' --add '" + kLateUser + "'");
        } else {
            write_text(input.file("late.jsonl"), std::string(kLateUser) + "\n");
            change = run_tool("kvload", "'" + dir.path() + "' --append '" + input.file("late.jsonl") + "'");
        }
        EXPECT_EQ(change.code, 0) << change.err;
        EXPECT_NE(change.err.find("finished the interrupted move"), std::string::npos) << change.err;
        EXPECT_FALSE(file_exists(dir.file(change::journal_names("KV01").move)));
        // The next tool that recovers finds nothing left to put over the change.
        const ToolRun repair = run_tool("kvrepair", "'" + dir.path() + "'");
        EXPECT_EQ(repair.code, 0) << repair.err;
        EXPECT_NE(dumped().find("Late User"), std::string::npos);
        EXPECT_EQ(run_tool("kvcheck", "'" + dir.path() + "'").code, 0);
    }
}

TEST_F(ChangeFindings, KvloadHoldsTheDatabaseWhileItBuilds) {
    ToolRun during;
    std::string out;
    std::vector<std::string> diagnostics;
    bool ran = false;
    const int code = tools::load_file(platform::host_file_system(), dir.path(), "KV01CDB.DBD",
                                      input.file("records.jsonl"), out, diagnostics, [&](const std::string&) {
                                          if (ran) return;
                                          ran = true;
                                          during = run_tool("kvedit", "'" + dir.path() + "' --add '" + kLateUser + "'");
                                      });
    ASSERT_TRUE(ran);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(during.code, 2) << during.err;
    EXPECT_NE(during.err.find("another process"), std::string::npos) << during.err;
    EXPECT_EQ(dumped().find("Late User"), std::string::npos);
    EXPECT_EQ(run_tool("kvcheck", "'" + dir.path() + "'").code, 0);
}

// A stop requested before the load is moved in: nothing loaded, no work
// folder or journal left.
TEST_F(ChangeFindings, KvloadStoppedBeforeTheMoveLoadsNothing) {
    std::string out;
    std::vector<std::string> diagnostics;
    int signal = 0;
    const int code = tools::load_file(
        platform::host_file_system(), dir.path(), "KV01CDB.DBD", input.file("records.jsonl"), out, diagnostics,
        [&](const std::string&) { signal = 15; }, [&] { return signal; });
    EXPECT_NE(code, 0);
    EXPECT_TRUE(out.empty());
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"KV01CDB.DBD"});
}


// kvddl over the dictionary of a database with a change cut off undoes
// that change first, with the files the old dictionary names.
TEST_F(ChangeFindings, KvddlUndoesACutOffChangeBeforeReplacingTheDictionary) {
    format::Catalog catalog;
    ASSERT_NO_FATAL_FAILURE(load_sample_database(dir.path(), catalog));
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> before;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        if (e.is_regular_file()) before.emplace_back(e.path().filename().string(), read_file(e.path().string()));
    {
        change::EditSession session;
        std::string error;
        ASSERT_TRUE(session.open(platform::host_file_system(), dir.path(), "KV01CDB.DBD", error)) << error;
        session.set_commit_hook([](const std::string& step) {
            if (step.rfind("sync KV", 0) == 0) throw Killed{};
        });
        tools::LoadPlan plan;
        tools::LoadError bad;
        ASSERT_TRUE(tools::read_append_input(session.catalog(), std::string(kLateUser) + "\n",
                                             tools::ExistingData(session.catalog().record_types.size()), plan, bad));
        tools::AppendResult result;
        ASSERT_TRUE(tools::append_plan(session.catalog(),
                                       std::vector<std::vector<std::uint32_t>>(session.catalog().record_types.size()),
                                       plan, result, error));
        EXPECT_THROW(session.close(error), Killed);
    }
    ASSERT_TRUE(file_exists(dir.file("KV01CHG.JNL")));
    const ToolRun ddl =
        run_tool("kvddl", "--force '" + example("kestrava.ddl") + "' '" + dir.file("KV01CDB.DBD") + "'");
    EXPECT_EQ(ddl.code, 0) << ddl.err;
    EXPECT_NE(ddl.err.find("undid a change"), std::string::npos) << ddl.err;
    EXPECT_FALSE(file_exists(dir.file("KV01CHG.JNL")));
    for (const auto& [name, bytes] : before) EXPECT_EQ(read_file(dir.file(name)), bytes) << name;
}

// A dry run shows a change of the database as it is: with a change cut
// off it refuses, leaving the journal for a real run.
TEST_F(ChangeFindings, DryRunRefusesWhileAChangeIsCutOff) {
    format::Catalog catalog;
    ASSERT_NO_FATAL_FAILURE(load_sample_database(dir.path(), catalog));
    for (const char* journal : {"KVCHANGE.JNL", "KVMOVE.JNL"}) {
        SCOPED_TRACE(journal);
        write_text(dir.file(journal), "pending");
        const ToolRun dry = run_tool("kvedit", "'" + dir.path() + "' A_USERS 'Name=User 1001' --delete --dry-run");
        EXPECT_EQ(dry.code, 2) << dry.err;
        EXPECT_NE(dry.err.find(journal), std::string::npos) << dry.err;
        EXPECT_EQ(read_text(dir.file(journal)), "pending");
        std::filesystem::remove(dir.file(journal));
    }
}

// kvdump only reads: with a change cut off the files may be in between,
// so it refuses (as the door's programs do) and names the journal, whole or
// filtered, and leaves the journal for a changing tool.
TEST_F(ChangeFindings, KvdumpRefusesWhileAChangeIsCutOff) {
    format::Catalog catalog;
    ASSERT_NO_FATAL_FAILURE(load_sample_database(dir.path(), catalog));
    for (const char* journal : {"KV01CHG.JNL", "KV01MOV.JNL", "KVCHANGE.JNL"}) {
        for (const char* how : {"", " --type A_USERS", " --type A_USERS --key 'Name=User 1001'"}) {
            SCOPED_TRACE(std::string(journal) + how);
            write_text(dir.file(journal), "pending");
            const ToolRun dump = run_tool("kvdump", "'" + dir.path() + "'" + how);
            EXPECT_EQ(dump.code, 2) << dump.err;
            EXPECT_EQ(dump.out, "");
            EXPECT_NE(dump.err.find(std::string("is not finished (") + journal + "); kvedit, kvload or kvrepair"),
                      std::string::npos)
                << dump.err;
            EXPECT_EQ(read_text(dir.file(journal)), "pending");
            std::filesystem::remove(dir.file(journal));
        }
    }
    EXPECT_EQ(run_tool("kvdump", "'" + dir.path() + "'").code, 0);
}

// kvcheck changes nothing: a change cut off is only named, for kvedit,
// kvload or kvrepair to undo.
TEST_F(ChangeFindings, KvcheckNamesAPendingChangeJournal) {
    format::Catalog catalog;
    ASSERT_NO_FATAL_FAILURE(load_sample_database(dir.path(), catalog));
    write_text(dir.file("KVCHANGE.JNL"), "pending");
    const ToolRun check = run_tool("kvcheck", "'" + dir.path() + "'");
    EXPECT_EQ(check.code, 1);
    EXPECT_EQ(check.out.rfind("KVCHANGE.JNL: a change of KV01CDB.DBD was cut off; kvedit, kvload or kvrepair undoes it", 0), 0u) << check.out;
    EXPECT_EQ(read_text(dir.file("KVCHANGE.JNL")), "pending");
}

// Two databases in one folder (another file prefix, another dictionary):
// a change of the second one cut off leaves a journal of its own, which
// the first never sees, and kvcheck names the dictionary and the command
// that undoes it. A journal under the shared name of the earlier form is
// still undone by the database whose files it names, and left alone by
// the other.
TEST_F(ChangeFindings, TwoDatabasesInOneFolderKeepTheirJournalsApart) {
    format::Catalog catalog;
    ASSERT_NO_FATAL_FAILURE(load_sample_database(dir.path(), catalog));
    std::string schema = read_text(example("kestrava.ddl"));
    schema.replace(schema.find("prefix \"KV01\""), 13, "prefix \"KV02\"");
    compile_to(schema, dir.file("TEST.DBD"));
    ASSERT_EQ(run_tool("kvload", "-d TEST.DBD '" + dir.path() + "' '" + input.file("records.jsonl") + "'").code, 0);
    const std::string first = dumped();
    for (const bool shared_name : {false, true}) {
        SCOPED_TRACE(shared_name ? "under the shared name" : "under its own name");
        {
            // kvedit -d TEST.DBD --add, killed after its first write in place.
            change::EditSession session;
            std::string error;
            ASSERT_TRUE(session.open(platform::host_file_system(), dir.path(), "TEST.DBD", error)) << error;
            session.set_commit_hook([](const std::string& step) {
                if (step.rfind("sync KV02", 0) == 0) throw Killed{};
            });
            tools::LoadPlan plan;
            tools::LoadError bad;
            ASSERT_TRUE(tools::read_append_input(session.catalog(), std::string(kLateUser) + "\n",
                                                 tools::ExistingData(session.catalog().record_types.size()), plan,
                                                 bad));
            tools::AppendResult result;
            ASSERT_TRUE(tools::append_plan(
                session.catalog(), std::vector<std::vector<std::uint32_t>>(session.catalog().record_types.size()),
                plan, result, error));
            EXPECT_THROW(session.close(error), Killed);
        }
        ASSERT_TRUE(file_exists(dir.file("KV02CHG.JNL")));
        EXPECT_FALSE(file_exists(dir.file("KV01CHG.JNL")));
        std::string journal = "KV02CHG.JNL";
        if (shared_name) {
            std::filesystem::rename(dir.file("KV02CHG.JNL"), dir.file("KVCHANGE.JNL"));
            journal = "KVCHANGE.JNL";
        }
        const std::string theirs = read_text(dir.file(journal));
        // The first database: nothing pending, its tools work and leave the
        // other's journal alone.
        const ToolRun check = run_tool("kvcheck", "'" + dir.path() + "'");
        EXPECT_EQ(check.code, 0) << check.out << check.err;
        const ToolRun edit = run_tool("kvedit", "'" + dir.path() + "' A_USERS 'Name=User 1001' --set SecLvl=31");
        EXPECT_EQ(edit.code, 0) << edit.err;
        const ToolRun repair = run_tool("kvrepair", "'" + dir.path() + "'");
        EXPECT_EQ(repair.code, 0) << repair.err;
        EXPECT_EQ(read_text(dir.file(journal)), theirs);
        // The second: named with its dictionary and the command for it.
        const ToolRun other = run_tool("kvcheck", "-d TEST.DBD '" + dir.path() + "'");
        EXPECT_EQ(other.code, 1);
        EXPECT_EQ(other.out.rfind(journal + ": a change of TEST.DBD was cut off; kvedit, kvload or kvrepair with "
                                  "-d TEST.DBD undoes it", 0), 0u)
            << other.out;
        const ToolRun undo = run_tool("kvrepair", "-d TEST.DBD '" + dir.path() + "'");
        EXPECT_EQ(undo.code, 0) << undo.err;
        EXPECT_NE(undo.err.find("undid a change"), std::string::npos) << undo.err;
        EXPECT_FALSE(file_exists(dir.file(journal)));
        EXPECT_EQ(run_tool("kvcheck", "-d TEST.DBD '" + dir.path() + "'").code, 0);
        EXPECT_EQ(run_tool("kvdump", "-d TEST.DBD '" + dir.path() + "'").out.find("Late User"), std::string::npos);
    }
    EXPECT_NE(dumped(), first);  // the first database's own edit went in
}

#ifndef _WIN32
// A stop signal at some moment of kvload --append: the run ends with 0 (it
// came too late) or 128 + the signal, and the database holds every record
// of the file or none, never some, and checks clean.
TEST_F(ChangeFindings, StopSignalDuringAnAppendLeavesAllOrNothing) {
    format::Catalog catalog;
    ASSERT_NO_FATAL_FAILURE(load_sample_database(dir.path(), catalog));
    std::string lines;
    for (int i = 0; i < 30000; ++i)
        lines += "{\"type\":\"B2_FILES\",\"fields\":{\"Dnloader\":\"Extra " + std::to_string(i) +
                 "\",\"Status\":0},\"owners\":{\"B1_FILES\":\"F" + std::to_string(i % 5) + ".ZIP\"}}\n";
    write_text(input.file("many.jsonl"), lines);
    const std::string before = dumped();
    int index = 0;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        TempDir copy;
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            if (e.is_regular_file()) std::filesystem::copy_file(e.path(), copy.file(e.path().filename().string()));
        BackgroundRun run(built_program("kvload"), {copy.path(), "--append", input.file("many.jsonl")}, ".",
                          input.file("out.txt"), BackgroundRun::Output::file, input.file("err.txt"));
        ASSERT_TRUE(run.started());
        run.ended_within(0.01 * ++index);  // some moment of the run, whichever
        run.signal(signal);
        const int code = run.wait();
        EXPECT_TRUE(code == 0 || code == 128 + signal) << code << ": " << read_text(input.file("err.txt"));
        const std::string after = run_tool("kvdump", "'" + copy.path() + "'").out;
        const auto count = [](const std::string& text) {
            std::size_t n = 0;
            for (std::size_t at = text.find("Extra "); at != std::string::npos; at = text.find("Extra ", at + 1)) ++n;
            return n;
        };
        EXPECT_TRUE(after == before || count(after) == 30000) << count(after) << " of 30000 records added";
        EXPECT_EQ(run_tool("kvcheck", "'" + copy.path() + "'").code, 0);
        EXPECT_FALSE(file_exists(copy.file("KV01CHG.JNL")));
    }
}
#endif

}  // namespace
}  // namespace kvtest
