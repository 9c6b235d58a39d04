// kvload --append: owner references resolved among the records already in
// the database and the new ones of the file (by key, by key and place, by
// place alone), ordered sets kept in order, a bad line changing nothing,
// and a failure part way listing exactly what was added.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "engine/db_host.h"
#include "format/bytes.h"
#include "platform/testing/fault_file_system.h"
#include "tools/kvdump/dump.h"
#include "tools/records/live_records.h"
#include "tools/records/key_choice.h"
#include "change/session.h"
#include "tools/records/record_input.h"
#include "tools/kvload/append.h"
#include "tools/records/record_append.h"
#include "tools/record_db.h"

namespace kvtest {
namespace {

const char kSchema[] = R"(prefix "AP"
record OWNER {
    Name  text[8]  key
}
record MEMBER {
    Who   text[8]  key
    N     short
}
record NOKEY {
    V  short
}
set OWNER -> MEMBER order N
set NOKEY -> MEMBER
)";

const char kOld[] = R"({"type":"OWNER","fields":{"Name":"A"}}
{"type":"OWNER","fields":{"Name":"B"}}
{"type":"MEMBER","fields":{"Who":"gone","N":0}}
{"type":"MEMBER","fields":{"Who":"m1","N":10},"owners":{"OWNER":"A"}}
{"type":"MEMBER","fields":{"Who":"m3","N":30},"owners":{"OWNER":"A"}}
{"type":"NOKEY","fields":{"V":1}}
{"type":"NOKEY","fields":{"V":2}}
)";

// References to old records, to a new owner further down the file, to the
// second of two owners sharing a name (the old one counts first) and to a
// new record of a type without key.
const char kNew[] = R"({"type":"MEMBER","fields":{"Who":"m2","N":20},"owners":{"OWNER":"a","NOKEY":{"nth":2}}}
{"type":"MEMBER","fields":{"Who":"n1","N":5},"owners":{"OWNER":"C"}}
{"type":"OWNER","fields":{"Name":"C"}}

{"type":"OWNER","fields":{"Name":"B"}}
{"type":"MEMBER","fields":{"Who":"n2","N":1},"owners":{"OWNER":{"key":"B","nth":2},"NOKEY":{"nth":3}}}
{"type":"NOKEY","fields":{"V":3}}
)";

class LoadAppendTest : public ::testing::Test {
protected:
    void SetUp() override {
        make_record_db(dir, kSchema, kOld);
        // A free slot for the new records to take.
        ASSERT_EQ(db_open(dir.prefix().c_str(), kRecordDictionary, DB_SHARE_DENY_NONE), RC_OK);
        std::uint8_t value[8] = {'g', 'o', 'n', 'e'};
        std::uint8_t record[16];
        ASSERT_EQ(db_read_find("MEMBER", "Who", record, value), RC_OK);
        ASSERT_EQ(db_record_delete("MEMBER"), RC_OK);
        ASSERT_EQ(db_close(), RC_OK);
        write_text(dir.file("new.jsonl"), kNew);
    }
    void TearDown() override {
        engine::db_use_file_system(nullptr);
        if (engine::db_is_open()) db_close();
    }

    std::string find(const std::string& type, const std::string& key) {
        std::string out, error;
        tools::DumpResult result;
        EXPECT_EQ(tools::dump_filtered(platform::host_file_system(), dir.path(), kRecordDictionary, {type, key}, out, result, error), 0) << error;
        return out;
    }

    // The Who of the members of owner `name`, in chain order.
    std::string members_of(const std::string& name) {
        std::string out;
        EXPECT_EQ(db_open(dir.prefix().c_str(), kRecordDictionary, DB_SHARE_DENY_NONE), RC_OK);
        std::uint8_t value[8] = {};
        std::copy(name.begin(), name.end(), value);
        std::uint8_t record[16] = {};
        EXPECT_EQ(db_read_find("OWNER", "Name", record, value), RC_OK);
        for (std::int16_t rc = db_read_member_first("OWNER", "MEMBER", record); rc == RC_OK;
             rc = db_read_member_next("OWNER", "MEMBER", record))
            out += std::string(reinterpret_cast<const char*>(record)) + " ";
        db_close();
        return out;
    }

    TempDir dir;
};

TEST_F(LoadAppendTest, ReferencesReachOldAndNewRecords) {
    std::string out;
    std::vector<std::string> diagnostics;
    ASSERT_EQ(tools::append_file(platform::host_file_system(), dir.path(), kRecordDictionary, dir.file("new.jsonl"), out, diagnostics), 0)
        << (diagnostics.empty() ? "" : diagnostics[0]);
    EXPECT_EQ(out, "kvload: 6 records added (MEMBER 3, NOKEY 1, OWNER 2)\n");
    EXPECT_EQ(check_problems(dir), "");

    EXPECT_EQ(find("MEMBER", "Who=m2"),
              R"({"type":"MEMBER","fields":{"Who":"m2","N":20},"owners":{"OWNER":"A","NOKEY":{"nth":2}}})"
              "\n");
    EXPECT_EQ(find("MEMBER", "Who=n1"),
              R"({"type":"MEMBER","fields":{"Who":"n1","N":5},"owners":{"OWNER":"C"}})"
              "\n");
    EXPECT_EQ(find("MEMBER", "Who=n2"),
              R"({"type":"MEMBER","fields":{"Who":"n2","N":1},"owners":{"OWNER":{"key":"B","nth":2},"NOKEY":{"nth":3}}})"
              "\n");
    // The ordered set took the new member between the old ones.
    EXPECT_EQ(members_of("A"), "m1 m2 m3 ");
    EXPECT_EQ(members_of("B"), "");
    // The old owners keep what they had; kvdump and kvload into an empty
    // database give the same text again.
    const std::string all = dump_all(dir);
    TempDir again;
    make_record_db(again, kSchema, all);
    EXPECT_EQ(dump_all(again), all);
}

TEST_F(LoadAppendTest, ABadLineChangesNothing) {
    const std::string before = dump_all(dir);
    const std::vector<std::uint8_t> key_before = read_file(dir.file("AP0000.key"));
    struct Case {
        std::string text;
        std::string error;
    };
    const std::vector<Case> cases = {
        // Two records of OWNER are named B once the new one is there.
        {R"({"type":"OWNER","fields":{"Name":"B"}}
{"type":"MEMBER","fields":{"Who":"x","N":1},"owners":{"OWNER":"B"}})",
         ":2:"},
        {R"({"type":"MEMBER","fields":{"Who":"x","N":1},"owners":{"NOKEY":{"nth":3}}})",
         "there is no record 3 of NOKEY (the database and the file have 2)"},
        {R"({"type":"MEMBER","fields":{"Who":"x","N":1},"owners":{"OWNER":"Q"}})", "no record of OWNER has Name"},
        {R"({"type":"MEMBER","fields":{"Who":"x","N":100000}})", ":1:"},
    };
    for (const Case& c : cases) {
        write_text(dir.file("bad.jsonl"), c.text);
        std::string out;
        std::vector<std::string> diagnostics;
        EXPECT_EQ(tools::append_file(platform::host_file_system(), dir.path(), kRecordDictionary, dir.file("bad.jsonl"), out, diagnostics), 1);
        std::string said;
        for (const auto& d : diagnostics) said += d + "\n";
        EXPECT_NE(said.find(c.error), std::string::npos) << said;
        EXPECT_NE(said.find("nothing added"), std::string::npos) << said;
        EXPECT_EQ(out, "");
    }
    EXPECT_EQ(dump_all(dir), before);
    EXPECT_EQ(read_file(dir.file("AP0000.key")), key_before);
}

TEST_F(LoadAppendTest, TheProgramAppends) {
    ToolRun r = run_tool("kvload", "--append new.jsonl", dir.path());
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "kvload: 6 records added (MEMBER 3, NOKEY 1, OWNER 2)\n");
    // The plain load still refuses a database with records.
    write_text(dir.file("one.jsonl"), R"({"type":"OWNER","fields":{"Name":"D"}})");
    r = run_tool("kvload", "'" + dir.path() + "' '" + dir.file("one.jsonl") + "'");
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("already holds records"), std::string::npos) << r.err;
    EXPECT_EQ(run_tool("kvload", "--append", dir.path()).code, 4);
    EXPECT_EQ(check_problems(dir), "");
}

// A failure at each file operation in turn: the append is all or nothing.
// After the next run's recovery the folder holds either every record of the
// file or none, byte for byte as before, and checks clean.
TEST_F(LoadAppendTest, AFailurePartWayAddsNothing) {
    format::Catalog c;
    std::string error;
    ASSERT_TRUE(tools::load_checked_dictionary(platform::host_file_system(), dir.path(), kRecordDictionary, c, error));
    namespace fs = std::filesystem;
    auto files = [](const std::string& folder) {
        std::map<std::string, std::vector<std::uint8_t>> out;
        for (const auto& e : fs::directory_iterator(folder)) out[e.path().filename().string()] = read_file(e.path().string());
        return out;
    };
    TempDir pristine;
    for (const auto& e : fs::directory_iterator(dir.path())) fs::copy_file(e.path(), fs::path(pristine.path()) / e.path().filename());
    const auto before = files(pristine.path());
    platform::FaultFileSystem faults(platform::host_file_system());
    int failures = 0;
    for (long n = 1; n < 2000; ++n) {
        for (const auto& e : fs::directory_iterator(dir.path())) fs::remove(e.path());
        for (const auto& e : fs::directory_iterator(pristine.path()))
            fs::copy_file(e.path(), fs::path(dir.path()) / e.path().filename());
        std::vector<std::vector<tools::LiveRecord>> live;
        std::vector<std::string> warnings;
        tools::read_live_records(platform::host_file_system(), dir.path(), c, live, warnings);
        tools::ExistingData data(live.size());
        std::vector<std::vector<std::uint32_t>> existing(live.size());
        for (std::size_t t = 0; t < live.size(); ++t)
            for (const auto& r : live[t]) {
                existing[t].push_back(r.address);
                data[t].push_back(r.data);
            }
        tools::LoadPlan plan;
        tools::LoadError bad;
        ASSERT_TRUE(tools::read_append_input(c, kNew, data, plan, bad)) << bad.message;

        faults.fail_at(0);
        change::EditSession session;
        ASSERT_TRUE(session.open(faults, dir.path(), kRecordDictionary, error)) << error;
        faults.fail_at(n, true);
        tools::AppendResult result;
        const bool ok = tools::append_plan(c, existing, plan, result, error);
        std::string close_error;
        const bool closed = session.close(close_error, ok);
        faults.fail_at(0);
        if (ok && closed) {
            EXPECT_EQ(result.added.size(), 6u);
            EXPECT_EQ(check_problems(dir), "");
            break;
        }
        ++failures;
        // The next run recovers first.
        change::EditSession next;
        ASSERT_TRUE(next.open(platform::host_file_system(), dir.path(), kRecordDictionary, error))
            << "n=" << n << ": " << error;
        ASSERT_TRUE(next.close(error, false));
        const auto now = files(dir.path());
        if (now != before) {
            // Only a commit that got past its journal may stay: all six then.
            tools::read_live_records(platform::host_file_system(), dir.path(), c, live, warnings);
            std::size_t records = 0;
            for (const auto& t : live) records += t.size();
            std::size_t had = 0;
            for (const auto& t : existing) had += t.size();
            EXPECT_EQ(records, had + 6) << "n=" << n;
        }
        EXPECT_EQ(check_problems(dir), "") << "n=" << n;
    }
    EXPECT_GT(failures, 6);
}

}  // namespace
}  // namespace kvtest
