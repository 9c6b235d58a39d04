// kvcheck and kvdump on a database that cannot be written: the engine's
// read-only open, while the door's own open keeps asking for writing.
#include <gtest/gtest.h>

#include "engine/db.h"
#include "engine/db_host.h"
#include "platform/file_system.h"
#include "tools/kvcheck/check_folder.h"
#include "tools/kvdump/dump.h"
#include "platform/testing/fault_file_system.h"
#include "tool_fixture.h"

namespace kvtest {
namespace {

// The host's files as a read-only medium shows them: opening for writing,
// creating, writing and removing fail.
bool changes_the_medium(const std::string& step) {
    for (const char* call : {"open write ", "open read-write ", "create ", "write ", "truncate ", "remove ", "rename ",
                             "make folder "})
        if (step.rfind(call, 0) == 0) return true;
    return false;
}

class ReadOnlyTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(load_sample_database(dir.path(), catalog));
        medium.refuse_when([this](const std::string& step) { return changes_the_medium(step) && ++refused > 0; });
        engine::db_use_file_system(&medium);
    }
    void TearDown() override {
        if (engine::db_is_open()) db_close();
        engine::db_use_file_system(nullptr);
    }
    TempDir dir;
    format::Catalog catalog;
    platform::FaultFileSystem medium{platform::host_file_system()};
    int refused = 0;
};

TEST_F(ReadOnlyTest, CheckAndKeyDumpWorkWhereTheDoorsOpenIsRefused) {
    // The door's open asks for writing, as it always did.
    EXPECT_EQ(db_open((dir.path() + "/").c_str(), "KV01CDB.DBD", DB_SHARE_DENY_NONE), RC_FATAL);
    EXPECT_GT(refused, 0);
    refused = 0;

    const tools::CheckResult check = tools::check_folder(platform::host_file_system(), dir.path(), "KV01CDB.DBD");
    EXPECT_TRUE(check.opened) << check.error;
    EXPECT_TRUE(check.problems.empty()) << check.problems.front();

    std::string out, error;
    tools::DumpResult result;
    tools::DumpFilter filter;
    filter.type = "A_USERS";
    filter.key = "Name=user 1007";
    ASSERT_EQ(tools::dump_filtered(platform::host_file_system(), dir.path(), "KV01CDB.DBD", filter, out, result, error), 0) << error;
    EXPECT_EQ(out, "{\"type\":\"A_USERS\",\"fields\":{\"Name\":\"User 1007\",\"SecLvl\":30,\"LastOn\":0,"
                   "\"Offered\":0,\"Flags\":0}}\n");
    EXPECT_EQ(refused, 0);
    EXPECT_FALSE(engine::db_is_open());
}

TEST_F(ReadOnlyTest, TheReadOnlyOpenEndsWithItsDatabase) {
    const std::string prefix = dir.path() + "/";
    ASSERT_EQ(engine::db_open_read_only(prefix.c_str(), "KV01CDB.DBD"), RC_OK);
    std::uint8_t user[64] = {};
    EXPECT_EQ(db_read_first("A_USERS", "Name", user), RC_OK);
    // A change cannot reach the files.
    EXPECT_NE(db_record_delete("A_USERS"), RC_OK);
    if (engine::db_is_open()) db_close();
    refused = 0;
    // The next open is the door's own again: it asks for writing.
    EXPECT_EQ(db_open(prefix.c_str(), "KV01CDB.DBD", DB_SHARE_DENY_NONE), RC_FATAL);
    EXPECT_GT(refused, 0);
    engine::db_use_file_system(nullptr);
    ASSERT_EQ(db_open(prefix.c_str(), "KV01CDB.DBD", DB_SHARE_DENY_NONE), RC_OK);
    EXPECT_EQ(db_read_first("A_USERS", "Name", user), RC_OK);
    EXPECT_EQ(db_close(), RC_OK);
    EXPECT_EQ(tools::check_folder(platform::host_file_system(), dir.path(), "KV01CDB.DBD").problems, std::vector<std::string>{});
}

}  // namespace
}  // namespace kvtest
