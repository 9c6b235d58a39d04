// The file facilities the programs rely on for safety: paths split into
// folder and name, the lock between processes, file identity, renames that
// replace links, exclusive creation of text files, and how much of a file a
// reader took.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/file_identity.h"
#include "platform/file_lock.h"
#include "platform/file_system.h"
#include "platform/path_parts.h"
#include "platform/text_stream.h"
#include "support/program_run.h"
#include "support/temp_dir.h"

namespace kvtest {
namespace {

namespace fs = std::filesystem;

TEST(PathParts, FolderAndNameOfHostAndDosPaths) {
    // Folder and name joined give back the path in every case, because the folder keeps its
    // separator. Both '/' and '\' split on every host and the last one counts: "a\\b/c" gives
    // "a\\b/" and "c". "C:" is a folder by itself, but the digit in "1:X" makes no drive, so all
    // of it is the name.
    struct Case {
        const char* path;
        const char* folder;
        const char* name;
    } cases[] = {
        {"VAROZIVU.1", "", "VAROZIVU.1"},     {"C:VAROZIVU.1", "C:", "VAROZIVU.1"},
        {"node1/VAROZIVU.1", "node1/", "VAROZIVU.1"}, {"C:\\BBS\\N1\\V.1", "C:\\BBS\\N1\\", "V.1"},
        {"/srv/bbs/V.1", "/srv/bbs/", "V.1"}, {"a\\b/c", "a\\b/", "c"},
        {"node1/", "node1/", ""},             {"", "", ""},
        {"1:X", "", "1:X"},                   {"C:", "C:", ""},
    };
    for (const auto& c : cases) {
        const platform::PathParts p = platform::split_path(c.path);
        EXPECT_EQ(p.folder, c.folder) << c.path;
        EXPECT_EQ(p.name, c.name) << c.path;
    }
}

TEST(FileLock, HeldAgainstOtherProcessesUntilReleased) {
    TempDir dir;
    const std::string file = dir.file("VAROZIVU.1");
    platform::FileLock lock;
    // A failed acquire leaves the object usable: the same lock takes the file once it exists.
    EXPECT_EQ(lock.acquire(file), platform::LockResult::missing);
    EXPECT_EQ(lock.acquire(dir.path()), platform::LockResult::missing);  // a folder is no file to lock
    write_text(file, "x");
    ASSERT_EQ(lock.acquire(file), platform::LockResult::locked);

    // Another process: refused at once while we hold it.
    auto other_process_gets = [&] {
        // Each call starts a new process, whose exit code 0 stands for having got the lock. That
        // process has ended when the call returns, and the acquire further down relies on its lock
        // being gone by then.
        return run_in_folder(built_program("kvtest_locker"), {file}, dir.path()).exit_code == 0;
    };
    EXPECT_FALSE(other_process_gets());
    platform::FileLock same_process;  // a second lock of our own is refused too
    EXPECT_EQ(same_process.acquire(file), platform::LockResult::held);
    lock.release();
    EXPECT_TRUE(other_process_gets());
    // A file that was replaced since: the new one is what gets locked. (A
    // file removed on Windows keeps its name while a handle is open, so there
    // it is moved out of the way.)
    ASSERT_EQ(lock.acquire(file), platform::LockResult::locked);
#ifdef _WIN32
    fs::rename(file, file + ".old");
#else
    fs::remove(file);
#endif
    write_text(file, "new");
    // The first lock is still held here, but on the old file. The new file under the same name is
    // a different one, so a second lock gets it.
    EXPECT_EQ(same_process.acquire(file), platform::LockResult::locked);
}

TEST(FileIdentity, SameFileWhateverTheName) {
    TempDir dir;
    write_text(dir.file("KV01CDB.DBD"), "dictionary");
    // Both files have the same bytes, so the comparison of OTHER further down fails if same_file
    // goes by content.
    write_text(dir.file("OTHER"), "dictionary");
    fs::create_directory(dir.file("sub"));
    if (kSymbolicLinks) {
        fs::create_symlink("KV01CDB.DBD", dir.file("LINK"));
        EXPECT_TRUE(platform::same_file(dir.file("KV01CDB.DBD"), dir.file("LINK")));
    }
    // This must hold on a case-sensitive host too, where no file is stored under the small-letter
    // name.
    EXPECT_TRUE(platform::same_file(dir.file("kv01cdb.dbd"), dir.file("KV01CDB.DBD")));
    EXPECT_TRUE(platform::same_file(dir.file("sub/../KV01CDB.DBD"), dir.file("KV01CDB.DBD")));
    EXPECT_FALSE(platform::same_file(dir.file("OTHER"), dir.file("KV01CDB.DBD")));
    // Two equal paths are not enough: without an existing file there is no identity, so false does
    // not prove that two different files exist.
    EXPECT_FALSE(platform::same_file(dir.file("MISSING"), dir.file("MISSING")));
}

TEST(FileRename, ReplacesTheTargetAndALinkItself) {
    TempDir dir;
    write_text(dir.file("victim"), "kept");
    // Where links exist the target is a link to "victim". The rename has to replace the link
    // itself; following it would put the new text into "victim", which is checked below.
    if (kSymbolicLinks)
        fs::create_symlink("victim", dir.file("target"));
    else
        write_text(dir.file("target"), "old text");
    write_text(dir.file("new"), "new text");
    ASSERT_TRUE(platform::host_file_system().rename_replacing(dir.file("new"), dir.file("target")));
    EXPECT_FALSE(fs::is_symlink(dir.file("target")));
    EXPECT_EQ(read_text(dir.file("target")), "new text");
    EXPECT_EQ(read_text(dir.file("victim")), "kept");
    EXPECT_FALSE(file_exists(dir.file("new")));
    // The source is gone after the first rename, so this one must fail and leave the target as it
    // was.
    EXPECT_FALSE(platform::host_file_system().rename_replacing(dir.file("new"), dir.file("target")));
    EXPECT_EQ(read_text(dir.file("target")), "new text");
}

TEST(TextWriterCreateNew, NeverWritesAnExistingFileOrThroughALink) {
    TempDir dir;
    auto& host = platform::host_file_system();
    write_text(dir.file("victim"), "kept");
    if (kSymbolicLinks) {
        fs::create_symlink("victim", dir.file("link"));
        fs::create_symlink("nowhere", dir.file("dangling"));
    }
    for (const char* name : {"victim", "link", "dangling"}) {
        // The name is compared as a std::string; two const char* would compare addresses, not
        // text.
        if (!kSymbolicLinks && name != std::string("victim")) continue;
        platform::TextWriter w;
        EXPECT_FALSE(w.create_new(host, dir.file(name))) << name;
    }
    EXPECT_EQ(read_text(dir.file("victim")), "kept");
    // If creation followed the dangling link, it would succeed and make "nowhere", the file the
    // link points to.
    EXPECT_FALSE(file_exists(dir.file("nowhere")));
    platform::TextWriter w;
    ASSERT_TRUE(w.create_new(host, dir.file("fresh")));
    EXPECT_TRUE(w.write("a\n"));
    EXPECT_TRUE(w.close());
    // The writer turns LF into CR LF, so the two bytes written are three in the file.
    EXPECT_EQ(read_text(dir.file("fresh")), "a\r\n");
}

TEST(TextReaderConsumed, CountsTheBytesTakenUpToTheEnd) {
    TempDir dir;
    auto& host = platform::host_file_system();
    // One and a half buffers long, so the last case, with a buffer of B bytes, holds 3B + 2 and
    // makes the reader refill several times.
    const std::string big(3 * platform::TextReader::kBufferSize / 2, 'x');
    // The 0x1A case counts 3 + 1 = 4: the end mark itself is taken, the text after it is not. Its
    // literal is in two parts because the 'a' of "after" would otherwise be read as another hex
    // digit.
    struct Case {
        std::string text;
        std::uint64_t consumed;
    } cases[] = {
        {"", 0},
        {"a\r\nb\r\n", 6},
        {"a\r\nlast", 7},
        {"a\r\n\x1A" "after the end", 4},
        {big + "\r\n" + big, 2 * big.size() + 2},
    };
    for (const auto& c : cases) {
        write_text(dir.file("f"), c.text);
        platform::TextReader r;
        ASSERT_TRUE(r.open(host, dir.file("f")));
        // Far shorter than a long line may be, so such a line arrives in several pieces. They must
        // still add up to the full count.
        char line[256];
        std::size_t length = 0;
        while (r.read_line(line, length) == platform::ReadStatus::line) {
        }
        EXPECT_EQ(r.consumed(), c.consumed) << c.text.substr(0, 20);
    }
}

}  // namespace
}  // namespace kvtest
