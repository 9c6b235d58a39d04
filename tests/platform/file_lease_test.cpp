// The host's write leases and folder hold (Linux): a lease is refused
// while another process has the file open; while it is held another
// process's open waits, the break is noted, and this process's own opens
// of the file are served without breaking it; a held folder names its
// holder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "platform/clock.h"
#include "platform/file_lease.h"
#include "platform/file_system.h"
#include "support/child_program.h"
#include "support/program_run.h"
#include "support/temp_dir.h"

namespace kvtest {
namespace {

#if defined(__linux__)

std::string rest_of_output(ChildProgram& child) {
    std::string text;
    char buffer[256];
    long got;
    while ((got = child.read(buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
    return text;
}

TEST(FileLeases, RefusedWhileAnotherProcessHasTheFileOpenAndTheOpenerIsNamed) {
    TempDir dir;
    write_text(dir.file("KV010000.dat"), "old");
    ChildProgram node;
    ASSERT_TRUE(node.start(built_program("kvtest_holder"), {dir.file("KV010000.dat"), "64"}, dir.path()));
    char y = 0;
    ASSERT_EQ(node.read(&y, 1), 1);
    platform::WriteLeases leases;
    EXPECT_EQ(leases.take(dir.file("KV010000.dat")), platform::LeaseTaken::open_elsewhere);
    EXPECT_FALSE(leases.active());
    const std::string who = platform::opener_of(dir.file("KV010000.dat"));
    EXPECT_EQ(who.rfind("kvtest_holder (process ", 0), 0u) << who;
    node.close_input();
    EXPECT_EQ(node.wait(), 0);
    EXPECT_EQ(platform::opener_of(dir.file("KV010000.dat")), "");
    EXPECT_EQ(leases.take(dir.file("KV010000.dat")), platform::LeaseTaken::taken);
    // Neither a link nor a folder is leased.
    ASSERT_EQ(::symlink(dir.file("KV010000.dat").c_str(), dir.file("LINK.dat").c_str()), 0);
    EXPECT_EQ(leases.take(dir.file("LINK.dat")), platform::LeaseTaken::unavailable);
    EXPECT_EQ(leases.take(dir.path()), platform::LeaseTaken::unavailable);
}

// Through the host file layer, as the tools use it.
TEST(FileLeases, AnOpenerWaitsUntilTheLeaseIsGivenBack) {
    TempDir dir;
    const std::string path = dir.file("KV010000.dat");
    write_text(path, "old");
    platform::FileSystem& fs = platform::host_file_system();
    ASSERT_EQ(fs.keep_out(path), platform::LeaseTaken::taken);
    // Our own opens are served by the lease, which they leave unbroken;
    // sharing modes still apply among them.
    const platform::Handle h = fs.open(path, platform::Access::read_write, platform::Share::deny_read_write);
    ASSERT_NE(h, 0);
    EXPECT_EQ(fs.open(path, platform::Access::read, platform::Share::deny_none), 0);
    EXPECT_EQ(fs.open_elsewhere(path), platform::OpenElsewhere::no);
    EXPECT_EQ(fs.kept_out_opener(), "");
    ChildProgram node;
    ASSERT_TRUE(node.start(built_program("kvtest_opener"), {path}, dir.path()));
    char s = 0;
    ASSERT_EQ(node.read(&s, 1), 1);
    platform::Clock& clock = platform::host_clock();
    for (int step = 0; step < 3000 && fs.kept_out_opener().empty(); ++step) clock.sleep_step();
    EXPECT_EQ(fs.kept_out_opener(), path);
    // The node's open is still waiting: what it reads is what is there when
    // the lease is given back.
    EXPECT_EQ(fs.write_at(h, 0, "new", 3), 3);
    EXPECT_TRUE(fs.close(h));
    fs.let_in();
    EXPECT_EQ(fs.kept_out_opener(), "");
    node.close_input();
    EXPECT_EQ(rest_of_output(node), "new");
    EXPECT_EQ(node.wait(), 0);
}

// A file created while leases are held is leased at once.
TEST(FileLeases, AFileCreatedMeanwhileIsKeptOutToo) {
    TempDir dir;
    write_text(dir.file("KV01CDB.DBD"), "d");
    platform::FileSystem& fs = platform::host_file_system();
    ASSERT_EQ(fs.keep_out(dir.file("KV01CDB.DBD")), platform::LeaseTaken::taken);
    const platform::Handle h = fs.create_new(dir.file("KVMOVE.JNT"));
    ASSERT_NE(h, 0);
    EXPECT_TRUE(fs.close(h));
    ChildProgram node;
    ASSERT_TRUE(node.start(built_program("kvtest_opener"), {dir.file("KVMOVE.JNT")}, dir.path()));
    char s = 0;
    ASSERT_EQ(node.read(&s, 1), 1);
    platform::Clock& clock = platform::host_clock();
    for (int step = 0; step < 3000 && fs.kept_out_opener().empty(); ++step) clock.sleep_step();
    EXPECT_EQ(fs.kept_out_opener(), dir.file("KVMOVE.JNT"));
    fs.let_in();
    node.close_input();
    EXPECT_EQ(node.wait(), 0);
}

TEST(FolderHold, IsHeldByOneAndNamesItsHolder) {
    TempDir dir;
    EXPECT_EQ(platform::folder_holder(dir.path()), "");
    platform::FolderHold hold;
    ASSERT_EQ(hold.acquire(dir.path()), platform::LockResult::locked);
    const std::string who = platform::folder_holder(dir.path());
    EXPECT_NE(who.find("(process " + std::to_string(::getpid()) + ")"), std::string::npos) << who;
    platform::FolderHold second;
    EXPECT_EQ(second.acquire(dir.path()), platform::LockResult::held);
    hold.release();
    EXPECT_EQ(platform::folder_holder(dir.path()), "");
    EXPECT_EQ(second.acquire(dir.file("none")), platform::LockResult::missing);
}

TEST(FileLeases, LeaseBreakTimeIsRead) { EXPECT_GE(platform::lease_break_seconds(), 0); }

#endif

}  // namespace
}  // namespace kvtest
