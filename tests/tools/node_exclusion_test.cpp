// The writing tools beside a node of the door (a second host process in
// place of the DOS program): refused while the node has a file of the
// database open, --wait until it closes, and on Linux a node that opens a
// file during the change waits, dropping a change not yet decided and
// seeing one being committed only once it is on disk. Also the readers'
// notices, and a file layer that keeps nobody out.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "change/session.h"
#include "platform/clock.h"
#include "platform/path_parts.h"
#include "platform/file_system.h"
#include "platform/testing/forwarding_file_system.h"
#include "support/background_run.h"
#include "support/child_program.h"
#include "support/program_run.h"
#include "support/temp_dir.h"
#include "tools/kvload/load.h"
#include "tools/records/record_append.h"
#include "tools/tool_fixture.h"

namespace kvtest {
namespace {

const char kLateUser[] =
    "{\"type\":\"A_USERS\",\"fields\":{\"Name\":\"Late User\",\"SecLvl\":1,\"LastOn\":0,\"Offered\":0,\"Flags\":0}}";

std::map<std::string, std::vector<std::uint8_t>> folder_bytes(const std::string& folder) {
    std::map<std::string, std::vector<std::uint8_t>> files;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.is_regular_file()) files[e.path().filename().string()] = read_file(e.path().string());
    return files;
}

// Adds the late user in an open session.
void add_late_user(change::EditSession& session) {
    std::string error;
    tools::LoadPlan plan;
    tools::LoadError bad;
    ASSERT_TRUE(tools::read_append_input(session.catalog(), std::string(kLateUser) + "\n",
                                         tools::ExistingData(session.catalog().record_types.size()), plan, bad));
    tools::AppendResult result;
    ASSERT_TRUE(tools::append_plan(session.catalog(),
                                   std::vector<std::vector<std::uint32_t>>(session.catalog().record_types.size()), plan,
                                   result, error))
        << error;
}

// Reads what a child wrote until its output ends (the lease tests, which
// are Linux's alone).
[[maybe_unused]] std::string rest_of_output(ChildProgram& child) {
    std::string text;
    char buffer[4096];
    long got;
    while ((got = child.read(buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
    return text;
}

class NodeExclusion : public ::testing::Test {
protected:
    void SetUp() override {
        format::Catalog catalog;
        ASSERT_NO_FATAL_FAILURE(load_sample_database(dir.path(), catalog));
        write_text(input.file("late.jsonl"), std::string(kLateUser) + "\n");
        write_text(input.file("records.jsonl"), records_text());
    }
    // A node holding `name` open (deny none, as the door opens its files).
    void hold(ChildProgram& node, const std::string& name) {
        ASSERT_TRUE(node.start(built_program("kvtest_holder"), {dir.file(name), "64"}, dir.path()));
        char c = 0;
        ASSERT_EQ(node.read(&c, 1), 1);
        ASSERT_EQ(c, 'y');
    }
    std::string quoted(const std::string& s) { return "'" + s + "'"; }

    TempDir dir, input, empty;
};

// Every writing tool refuses, names the file and the node's process, and
// changes nothing, whichever file of the database the node has open.
TEST_F(NodeExclusion, EveryWritingToolRefusesWhileANodeHasAFileOpen) {
    compile_to(read_text(example("kestrava.ddl")), empty.file("KV01CDB.DBD"));
    struct Case {
        const char* what;
        bool on_empty;
        std::string arguments;
    };
    const std::vector<Case> cases = {
        {"kvedit --add", false, quoted(dir.path()) + " --add " + quoted(kLateUser)},
        {"kvload --append", false, quoted(dir.path()) + " --append " + quoted(input.file("late.jsonl"))},
        {"kvrepair", false, quoted(dir.path())},
        {"kvddl", false, "--force " + quoted(example("kestrava.ddl")) + " " + quoted(dir.file("KV01CDB.DBD"))},
        {"kvload", true, quoted(empty.path()) + " " + quoted(input.file("records.jsonl"))},
    };
    for (const char* name : {"KV01CDB.DBD", "KV010000.dat", "KV010002.key"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " beside " + name);
            const std::string folder = c.on_empty ? empty.path() : dir.path();
            if (c.on_empty && std::string(name) != "KV01CDB.DBD") continue;
            const auto before = folder_bytes(folder);
            ChildProgram node;
            ASSERT_TRUE(node.start(built_program("kvtest_holder"), {platform::join_path(folder, name), "64"}, folder));
            char y = 0;
            ASSERT_EQ(node.read(&y, 1), 1);
            std::string tool = c.what;
            tool = tool.substr(0, tool.find(' '));
            const ToolRun run = run_tool(tool, c.arguments);
            EXPECT_EQ(run.code, 2) << run.err;
            // kvddl's own look at the dictionary it replaces finds it shared
            // first, and says so in its words.
            // Windows tells that the file is open elsewhere, not by whom.
#if defined(_WIN32)
            const std::string holder = " is open in another program";
#else
            const std::string holder = " is open in kvtest_holder (process ";
#endif
            const std::string named = tool == "kvddl" && std::string(name) == "KV01CDB.DBD"
                                          ? std::string("open in another program")
                                          : std::string(name) + holder;
            EXPECT_NE(run.err.find(named), std::string::npos) << run.err;
            EXPECT_NE(run.err.find("nothing "), std::string::npos) << run.err;
            EXPECT_EQ(folder_bytes(folder), before);
            node.close_input();
            EXPECT_EQ(node.wait(), 0);
        }
    }
}

// --wait: the tool goes on once the node has closed the database.
TEST_F(NodeExclusion, WaitGoesOnOnceTheNodeHasClosed) {
    ChildProgram node;
    ASSERT_NO_FATAL_FAILURE(hold(node, "KV010000.dat"));
    BackgroundRun edit(built_program("kvedit"), {dir.path(), "--wait", "60", "--add", kLateUser}, dir.path(),
                       input.file("edit.out"), BackgroundRun::Output::file, input.file("edit.err"));
    ASSERT_TRUE(edit.started());
    // Give kvedit time to find the file open (it waits either way).
    for (int step = 0; step < 50; ++step) platform::host_clock().sleep_step();
    node.close_input();
    EXPECT_EQ(node.wait(), 0);
    EXPECT_EQ(edit.wait(), 0) << read_text(input.file("edit.err"));
    EXPECT_NE(run_tool("kvdump", quoted(dir.path())).out.find("Late User"), std::string::npos);
}

// The readers run beside a node and say that it has the database open.
TEST_F(NodeExclusion, ReadersRunBesideANodeAndSaySo) {
    ChildProgram node;
    ASSERT_NO_FATAL_FAILURE(hold(node, "KV010002.dat"));
    for (const char* reader : {"kvcheck", "kvdump"}) {
        SCOPED_TRACE(reader);
        const ToolRun run = run_tool(reader, quoted(dir.path()));
        EXPECT_EQ(run.code, 0) << run.err;
        // Who has a file open is learnt from /proc, which Windows lacks.
#if !defined(_WIN32)
        EXPECT_NE(run.err.find("KV010002.dat is open in kvtest_holder (process "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("what follows may show a change in progress"), std::string::npos) << run.err;
#endif
    }
    node.close_input();
    EXPECT_EQ(node.wait(), 0);
}

// While a tool holds the database, the readers name it and exit 2.
TEST_F(NodeExclusion, ReadersNameTheToolThatHoldsTheDatabase) {
    change::EditSession session;
    std::string error;
    ASSERT_TRUE(session.open(platform::host_file_system(), dir.path(), "KV01CDB.DBD", error)) << error;
    for (const char* reader : {"kvcheck", "kvdump"}) {
        SCOPED_TRACE(reader);
        const ToolRun run = run_tool(reader, quoted(dir.path()));
        EXPECT_EQ(run.code, 2) << run.err;
        // On Windows the held dictionary refuses the reader's open; the
        // holder is named from the folder's lock on Linux.
#if defined(_WIN32)
        EXPECT_NE(run.err.find("open in another program"), std::string::npos) << run.err;
#else
        EXPECT_NE(run.err.find("(process "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("changing the database"), std::string::npos) << run.err;
#endif
    }
    EXPECT_TRUE(session.close(error, false));
    EXPECT_EQ(run_tool("kvcheck", quoted(dir.path())).code, 0);
}

#if defined(__linux__)
// Starts a node that opens `path` and waits until the tool's lease on it
// is asked to break (the node's open then waits).
void start_opener(ChildProgram& node, const std::string& path, const std::string& folder) {
    ASSERT_TRUE(node.start(built_program("kvtest_opener"), {path}, folder));
    char s = 0;
    ASSERT_EQ(node.read(&s, 1), 1);
    platform::Clock& clock = platform::host_clock();
    for (int step = 0; step < 3000 && platform::host_file_system().kept_out_opener().empty(); ++step)
        clock.sleep_step();
    ASSERT_FALSE(platform::host_file_system().kept_out_opener().empty());
}

// A node that opens a data file while the change is committed waits until
// it is on disk, and reads the file as it is after the change.
TEST_F(NodeExclusion, ANodeOpeningDuringTheCommitWaitsForIt) {
    ChildProgram node;
    {
        change::EditSession session;
        std::string error;
        bool started = false;
        session.set_commit_hook([&](const std::string& step) {
            if (started || step.rfind("write KV", 0) != 0) return;
            started = true;
            start_opener(node, dir.file("KV010000.dat"), dir.path());
        });
        ASSERT_TRUE(session.open(platform::host_file_system(), dir.path(), "KV01CDB.DBD", error)) << error;
        ASSERT_NO_FATAL_FAILURE(add_late_user(session));
        EXPECT_TRUE(session.close(error)) << error;
        EXPECT_TRUE(started);
    }
    node.close_input();
    const std::string seen = rest_of_output(node);
    EXPECT_EQ(node.wait(), 0);
    const auto after = read_file(dir.file("KV010000.dat"));
    EXPECT_EQ(seen, std::string(after.begin(), after.end()));
    EXPECT_NE(run_tool("kvdump", quoted(dir.path())).out.find("Late User"), std::string::npos);
}

// A node that opens a file during kvload's build drops the load.
TEST_F(NodeExclusion, ANodeOpeningDuringTheBuildDropsTheLoad) {
    TempDir fresh;
    compile_to(read_text(example("kestrava.ddl")), fresh.file("KV01CDB.DBD"));
    const auto before = folder_bytes(fresh.path());
    ChildProgram node;
    bool started = false;
    std::string out;
    std::vector<std::string> diagnostics;
    const int code = tools::load_file(platform::host_file_system(), fresh.path(), "KV01CDB.DBD",
                                      input.file("records.jsonl"), out, diagnostics, [&](const std::string&) {
                                          if (started) return;
                                          started = true;
                                          start_opener(node, fresh.file("KV01CDB.DBD"), fresh.path());
                                      });
    EXPECT_TRUE(started);
    EXPECT_EQ(code, 2);
    std::string all;
    for (const auto& d : diagnostics) all += d + "\n";
    EXPECT_NE(all.find("KV01CDB.DBD was opened by a node of the door"), std::string::npos) << all;
    node.close_input();
    rest_of_output(node);
    EXPECT_EQ(node.wait(), 0);
    EXPECT_EQ(folder_bytes(fresh.path()), before);
}
#endif

// A node that opens a data file after the hold, before the commit, drops
// the change and reads the file as it was. On Linux its open waits on the
// lease, whose break drops the change; on Windows the open goes through,
// and the open sharing nothing just before the commit finds it.
#if defined(_WIN32) || defined(__linux__)
TEST_F(NodeExclusion, ANodeOpeningBeforeTheCommitDropsTheChange) {
    const auto before = folder_bytes(dir.path());
    const std::string data(before.at("KV010000.dat").begin(), before.at("KV010000.dat").end());
    ChildProgram node;
    std::string seen;
    {
        change::EditSession session;
        std::string error;
        ASSERT_TRUE(session.open(platform::host_file_system(), dir.path(), "KV01CDB.DBD", error)) << error;
        ASSERT_NO_FATAL_FAILURE(add_late_user(session));
#if defined(_WIN32)
        ASSERT_TRUE(node.start(built_program("kvtest_opener"), {dir.file("KV010000.dat")}, dir.path()));
        // "s", then the file once the node's open went through.
        char buffer[4096];
        long got = 0;
        while (seen.size() < data.size() + 1 && (got = node.read(buffer, sizeof buffer)) > 0)
            seen.append(buffer, static_cast<std::size_t>(got));
        ASSERT_EQ(seen.substr(0, 1), "s");
        seen.erase(0, 1);
        EXPECT_FALSE(session.close(error));
        EXPECT_NE(error.find("KV010000.dat is open in another program"), std::string::npos) << error;
#else
        ASSERT_NO_FATAL_FAILURE(start_opener(node, dir.file("KV010000.dat"), dir.path()));
        EXPECT_FALSE(session.close(error));
        EXPECT_NE(error.find("KV010000.dat was opened by a node of the door"), std::string::npos) << error;
#endif
        EXPECT_NE(error.find("nothing changed"), std::string::npos) << error;
    }
    node.close_input();
    seen += rest_of_output(node);
    EXPECT_EQ(node.wait(), 0);
    EXPECT_EQ(seen, data);
    EXPECT_EQ(folder_bytes(dir.path()), before);
}
#endif

// A file layer on which nobody can be kept out: the tool says so once and
// goes on; --exclusive makes it a refusal.
// Or one whose leases the system would break too soon for a commit: then
// none is taken.
class KeepsNobodyOut : public platform::ForwardingFileSystem {
public:
    KeepsNobodyOut(platform::FileSystem& inner, bool grants_none, int break_seconds)
        : ForwardingFileSystem(inner), grants_none_(grants_none), break_seconds_(break_seconds) {}
    platform::LeaseTaken keep_out(const std::string& p) override {
        ++asked;
        return grants_none_ ? platform::LeaseTaken::unavailable : ForwardingFileSystem::keep_out(p);
    }
    int lease_break_time() override { return break_seconds_; }
    int asked = 0;

private:
    bool grants_none_;
    int break_seconds_;
};

TEST_F(NodeExclusion, WithoutLeasesTheToolSaysSoOrRefusesWhenExclusive) {
    for (const bool too_short : {false, true}) {
        KeepsNobodyOut layer(platform::host_file_system(), !too_short, too_short ? 10 : 45);
        for (const bool exclusive : {false, true}) {
            SCOPED_TRACE(std::string(exclusive ? "--exclusive" : "plain") + (too_short ? ", break time 10 s" : ""));
            std::vector<std::string> notices;
            change::Exclusion exclusion;
            exclusion.exclusive = exclusive;
            exclusion.notice = [&](const std::string& line) { notices.push_back(line); };
            change::EditSession session;
            session.set_exclusion(exclusion);
            std::string error;
            const bool opened = session.open(layer, dir.path(), "KV01CDB.DBD", error);
            EXPECT_EQ(opened, !exclusive) << error;
            if (exclusive) {
                EXPECT_NE(error.find("cannot keep other programs out of this database on this file system"),
                          std::string::npos)
                    << error;
                EXPECT_TRUE(notices.empty());
                continue;
            }
            ASSERT_EQ(notices.size(), 1u);
            EXPECT_NE(notices[0].find("cannot keep other programs out of this database on this file system"),
                      std::string::npos);
            if (too_short) {
                EXPECT_NE(notices[0].find("lease-break-time"), std::string::npos) << notices[0];
                EXPECT_EQ(layer.asked, 0);
            }
            ASSERT_NO_FATAL_FAILURE(add_late_user(session));
            EXPECT_TRUE(session.close(error)) << error;
        }
    }
    EXPECT_NE(run_tool("kvdump", quoted(dir.path())).out.find("Late User"), std::string::npos);
}

}  // namespace
}  // namespace kvtest
