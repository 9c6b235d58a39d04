// kvcheck and kvdump on a database that cannot be written: the engine's
// read-only open, while the door's own open keeps asking for writing.
#include <gtest/gtest.h>

#include "engine/db.h"
#include "engine/db_host.h"
#include "platform/file_system.h"
#include "tools/kvcheck/check_folder.h"
#include "tools/kvdump/dump.h"
#include "platform/testing/forwarding_file_system.h"
#include "tool_fixture.h"

namespace kvtest {
namespace {

// The host's files as a read-only medium shows them: opening for writing,
// creating, writing and removing fail.
class ReadOnlyMedium final : public platform::ForwardingFileSystem {
public:
    explicit ReadOnlyMedium(platform::FileSystem& inner) : ForwardingFileSystem(inner) {}
    platform::Handle open(const std::string& p, platform::Access a, platform::Share s) override {
        if (a != platform::Access::read) {
            ++refused;
            return 0;
        }
        return ForwardingFileSystem::open(p, a, s);
    }
    platform::Handle open_no_follow(const std::string& p, platform::Access a, platform::Share s) override {
        if (a != platform::Access::read) {
            ++refused;
            return 0;
        }
        return ForwardingFileSystem::open_no_follow(p, a, s);
    }
    platform::Handle create_new(const std::string&) override { return ++refused, 0; }
    platform::Handle create_truncate(const std::string&) override { return ++refused, 0; }
    long write_at(platform::Handle, std::uint64_t, const void*, std::size_t) override { return ++refused, -1; }
    bool truncate(platform::Handle, std::uint64_t) override { return ++refused, false; }
    bool remove(const std::string&) override { return ++refused, false; }
    bool rename_replacing(const std::string&, const std::string&) override { return ++refused, false; }
    bool make_folder(const std::string&) override { return ++refused, false; }
    bool remove_folder(const std::string&) override { return ++refused, false; }
    int refused = 0;
};

class ReadOnlyTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(load_sample_database(dir.path(), catalog));
        engine::db_use_file_system(&medium);
    }
    void TearDown() override {
        if (engine::db_is_open()) db_close();
        engine::db_use_file_system(nullptr);
    }
    TempDir dir;
    format::Catalog catalog;
    ReadOnlyMedium medium{platform::host_file_system()};
};

TEST_F(ReadOnlyTest, CheckAndKeyDumpWorkWhereTheDoorsOpenIsRefused) {
    // The door's open asks for writing, as it always did.
    EXPECT_EQ(db_open((dir.path() + "/").c_str(), "KV01CDB.DBD", DB_SHARE_DENY_NONE), RC_FATAL);
    EXPECT_GT(medium.refused, 0);
    medium.refused = 0;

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
    EXPECT_EQ(medium.refused, 0);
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
    medium.refused = 0;
    // The next open is the door's own again: it asks for writing.
    EXPECT_EQ(db_open(prefix.c_str(), "KV01CDB.DBD", DB_SHARE_DENY_NONE), RC_FATAL);
    EXPECT_GT(medium.refused, 0);
    engine::db_use_file_system(nullptr);
    ASSERT_EQ(db_open(prefix.c_str(), "KV01CDB.DBD", DB_SHARE_DENY_NONE), RC_OK);
    EXPECT_EQ(db_read_first("A_USERS", "Name", user), RC_OK);
    EXPECT_EQ(db_close(), RC_OK);
    EXPECT_EQ(tools::check_folder(platform::host_file_system(), dir.path(), "KV01CDB.DBD").problems, std::vector<std::string>{});
}

}  // namespace
}  // namespace kvtest
