// The host file layer: which second open a sharing mode lets through (the
// DOS rule on Windows, the lock emulation on POSIX, which agree wherever
// both openers ask for reading and writing), exclusive creation, positioned
// transfers, find and delete.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/file_system.h"
#include "support/temp_dir.h"

namespace {

using platform::Access;
using platform::Share;

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

TEST(HostSharing, SecondOpenWhileTheFirstIsHeld) {
    kvtest::TempDir dir;
    const std::string path = dir.file("KV01CDB.DBD");
    kvtest::write_text(path, "dictionary");
    auto& fs = platform::host_file_system();
    const Access rw = Access::read_write, r = Access::read, w = Access::write;
    struct Case {
        Access first_access;
        Share first;
        Access second_access;
        Share second;
        bool posix, windows;  // the second open succeeds
    } cases[] = {
        {rw, Share::deny_none, rw, Share::deny_none, true, true},
        {rw, Share::deny_none, rw, Share::deny_write, false, false},
        {rw, Share::deny_write, rw, Share::deny_none, false, false},
        {rw, Share::deny_read, rw, Share::deny_none, false, false},
        {rw, Share::deny_read_write, rw, Share::deny_none, false, false},
        {rw, Share::compatibility, rw, Share::compatibility, false, false},
        {rw, Share::deny_none, rw, Share::none, true, true},
        // Mixed access: DOS (and so Windows) looks at what each opener does.
        {r, Share::deny_write, r, Share::deny_write, false, true},
        {rw, Share::deny_write, r, Share::deny_none, false, true},
        {rw, Share::deny_write, w, Share::deny_none, false, false},
        {r, Share::deny_read, w, Share::deny_none, false, true},
        {r, Share::deny_read, r, Share::deny_none, false, false},
        // No sharing mode: no lock on POSIX; on Windows such an opener still
        // counts against a later denying mode.
        {rw, Share::none, rw, Share::deny_read_write, true, false},
        {rw, Share::none, rw, Share::none, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "first " << static_cast<int>(c.first_access) << "/"
                                        << static_cast<int>(c.first) << ", second "
                                        << static_cast<int>(c.second_access) << "/" << static_cast<int>(c.second));
        const platform::Handle first = fs.open(path, c.first_access, c.first);
        ASSERT_NE(first, 0);
        const platform::Handle second = fs.open(path, c.second_access, c.second);
        EXPECT_EQ(second != 0, kWindows ? c.windows : c.posix);
        if (second) {
            EXPECT_TRUE(fs.close(second));
        }
        EXPECT_TRUE(fs.close(first));
        // Released with the close: the same mode opens again at once.
        const platform::Handle again = fs.open(path, c.first_access, c.first);
        EXPECT_NE(again, 0);
        if (again) fs.close(again);
    }
}

TEST(HostFiles, CreateReadWriteFindRemove) {
    kvtest::TempDir dir;
    auto& fs = platform::host_file_system();
    const std::string path = dir.file("KV010000.DAT");
    const platform::Handle h = fs.create_new(path);
    ASSERT_NE(h, 0);
    EXPECT_EQ(fs.create_new(path), 0) << "creation is exclusive";
    // A write past the end fills the gap with zeros; reads stop at the end.
    EXPECT_EQ(fs.write_at(h, 4, "abc", 3), 3);
    EXPECT_EQ(fs.write_at(h, 0, "XY", 2), 2);
    EXPECT_EQ(fs.size(h), 7);
    char buf[16] = {};
    EXPECT_EQ(fs.read_at(h, 0, buf, sizeof buf), 7);
    EXPECT_EQ(std::string(buf, 7), std::string("XY\0\0abc", 7));
    EXPECT_EQ(fs.read_at(h, 5, buf, 2), 2);
    EXPECT_EQ(std::string(buf, 2), "bc");
    EXPECT_EQ(fs.read_at(h, 100, buf, 4), 0);
    EXPECT_TRUE(fs.close(h));

    EXPECT_EQ(fs.find(path), platform::Found::file);
    EXPECT_EQ(fs.find(dir.path()), platform::Found::directory);
    EXPECT_EQ(fs.find(dir.file("NOSUCH.DAT")), platform::Found::nothing);
    EXPECT_EQ(fs.open(dir.path(), Access::read, Share::none), 0) << "a folder is no file";
    EXPECT_EQ(fs.open(dir.file("NOSUCH.DAT"), Access::read, Share::none), 0);

    const platform::Handle t = fs.create_truncate(path);
    ASSERT_NE(t, 0);
    EXPECT_EQ(fs.size(t), 0);
    EXPECT_TRUE(fs.close(t));
    EXPECT_TRUE(fs.remove(path));
    EXPECT_FALSE(fs.remove(path));
    EXPECT_EQ(fs.find(path), platform::Found::nothing);
}

}  // namespace
