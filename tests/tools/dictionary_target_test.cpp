// What kvddl writes its dictionary over: only a free name, an empty file or
// a dictionary; never the schema itself (by any name), a dictionary another
// program holds, or the dictionary of a database that holds records unless
// --force is given.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/sysmacros.h>
#endif

#include "platform/file_system.h"
#include "support/temp_dir.h"
#include "tools/tool_fixture.h"

namespace kvtest {
namespace {

namespace fs = std::filesystem;

const char kSchema[] = "prefix \"KV01\"\nrecord A {\n  Name  text[9]  key\n}\n";

struct TargetCase {
    const char* name;
    std::function<void(const TempDir&)> prepare;  // makes s.ddl's target (and the database beside it)
    const char* arguments;
    const char* target;  // the file that must keep its bytes on a refusal
    int code;
    const char* says;  // on standard error
    bool hold = false;  // the target is held open by another program meanwhile
};

void sample_database(const TempDir& dir) {
    format::Catalog c;
    load_sample_database(dir.path(), c);
}

TEST(KvddlTarget, RefusesToWriteOverWhatIsNotItsOwn) {
    const std::vector<TargetCase> cases = {
        {"a records file", [](const TempDir& d) { write_text(d.file("records.jsonl"), records_text()); },
         "s.ddl records.jsonl", "records.jsonl", 1, "over dictionaries only"},
        {"a short text file", [](const TempDir& d) { write_text(d.file("notes.txt"), "keep me\n"); },
         "s.ddl notes.txt", "notes.txt", 1, "over dictionaries only"},
        {"the schema itself", [](const TempDir&) {}, "s.ddl s.ddl", "s.ddl", 1, "is the schema"},
        {"the schema by another path", [](const TempDir& d) { fs::create_directory(d.file("sub")); },
         "sub/../s.ddl ./s.ddl", "s.ddl", 1, "is the schema"},
        {"a dictionary over records", sample_database, "s.ddl KV01CDB.DBD", "KV01CDB.DBD", 1,
         "kvdump . > records.jsonl"},
        {"a dictionary over records, --check is no target", sample_database, "--force --check s.ddl",
         "KV01CDB.DBD", 4, "--force"},
        {"a dictionary held by another program", sample_database, "--force s.ddl KV01CDB.DBD", "KV01CDB.DBD", 2,
         "open in another program", true},
        // The data and key files of a database: by their name, and by the
        // header a data or key file begins with, under another name too;
        // --force never makes them dictionaries.
        {"a data file of the database", sample_database, "s.ddl KV010000.dat", "KV010000.dat", 1,
         "name of a data or key file"},
        {"a key file of the database, --force", sample_database, "--force s.ddl KV010000.key", "KV010000.key", 1,
         "name of a data or key file"},
        {"a data file under another name, --force",
         [](const TempDir& d) {
             sample_database(d);
             fs::copy_file(d.file("KV010000.dat"), d.file("USERS.BAK"));
         },
         "--force s.ddl USERS.BAK", "USERS.BAK", 1, "begins as the data or key file KV010000.dat"},
        {"a header of zero counts, --force",
         [](const TempDir& d) { write_file(d.file("ZERO.DBD"), std::vector<std::uint8_t>(600, 0)); },
         "--force s.ddl ZERO.DBD", "ZERO.DBD", 1, "declares no record types"},
    };
    for (const TargetCase& k : cases) {
        SCOPED_TRACE(k.name);
        TempDir dir;
        write_text(dir.file("s.ddl"), kSchema);
        ASSERT_NO_FATAL_FAILURE(k.prepare(dir));
        const std::vector<std::uint8_t> before = read_file(dir.file(k.target));
        const std::vector<std::uint8_t> schema = read_file(dir.file("s.ddl"));
        platform::Handle held = 0;
        if (k.hold) {
            held = platform::host_file_system().open(dir.file(k.target), platform::Access::read,
                                                     platform::Share::deny_read_write);
            ASSERT_NE(held, 0);
        }
        const ToolRun r = run_tool("kvddl", k.arguments, dir.path());
        if (held) platform::host_file_system().close(held);
        EXPECT_EQ(r.code, k.code) << r.err;
        EXPECT_NE(r.err.find(k.says), std::string::npos) << r.err;
        EXPECT_EQ(read_file(dir.file(k.target)), before);
        EXPECT_EQ(read_file(dir.file("s.ddl")), schema);
    }
}

TEST(KvddlTarget, RefusesTheSchemaThroughLinks) {
    if (!kSymbolicLinks) GTEST_SKIP() << "no symbolic links here";
    TempDir dir;
    write_text(dir.file("s.ddl"), kSchema);
    fs::create_symlink(dir.file("s.ddl"), dir.file("LINK.DBD"));
    const ToolRun r = run_tool("kvddl", "s.ddl LINK.DBD", dir.path());
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_TRUE(fs::is_symlink(dir.file("LINK.DBD")));
    EXPECT_EQ(read_text(dir.file("s.ddl")), kSchema);
    fs::create_hard_link(dir.file("s.ddl"), dir.file("HARD.DBD"));
    EXPECT_EQ(run_tool("kvddl", "s.ddl HARD.DBD", dir.path()).code, 1);
    EXPECT_EQ(read_text(dir.file("s.ddl")), kSchema);
}

#ifndef _WIN32
// A device node is neither read nor renamed over: it stays the device it
// was, with or without --force, by its own name or through a link.
TEST(KvddlTarget, RefusesDevices) {
    TempDir dir;
    write_text(dir.file("s.ddl"), kSchema);
    if (::mknod(dir.file("NULL.DBD").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        GTEST_SKIP() << "device nodes cannot be made here";
    if (kSymbolicLinks) fs::create_symlink(dir.file("NULL.DBD"), dir.file("LINK.DBD"));
    for (const char* arguments : {"s.ddl NULL.DBD", "--force s.ddl NULL.DBD", "s.ddl LINK.DBD"}) {
        SCOPED_TRACE(arguments);
        if (!kSymbolicLinks && std::string(arguments).find("LINK") != std::string::npos) continue;
        const ToolRun r = run_tool("kvddl", arguments, dir.path());
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_NE(r.err.find("is a device or special file"), std::string::npos) << r.err;
        EXPECT_TRUE(fs::is_character_file(dir.file("NULL.DBD")));
    }
    if (kSymbolicLinks) {
        EXPECT_TRUE(fs::is_symlink(dir.file("LINK.DBD")));
    }
}
#endif

TEST(KvddlTarget, ReplacesWhatLosesNothing) {
    TempDir dir;
    write_text(dir.file("s.ddl"), kSchema);
    // A free name, an empty file, a dictionary of a database without records.
    EXPECT_EQ(run_tool("kvddl", "s.ddl NEW.DBD", dir.path()).code, 0);
    write_text(dir.file("EMPTY.DBD"), "");
    EXPECT_EQ(run_tool("kvddl", "s.ddl EMPTY.DBD", dir.path()).code, 0);
    EXPECT_EQ(read_file(dir.file("EMPTY.DBD")), read_file(dir.file("NEW.DBD")));
    compile_to(read_text(example("kestrava.ddl")), dir.file("OLD.DBD"));
    EXPECT_EQ(run_tool("kvddl", "s.ddl OLD.DBD", dir.path()).code, 0);
    EXPECT_EQ(read_file(dir.file("OLD.DBD")), read_file(dir.file("NEW.DBD")));

    // Over records: the same schema again, or a new one with --force.
    TempDir db;
    format::Catalog c;
    ASSERT_NO_FATAL_FAILURE(load_sample_database(db.path(), c));
    write_text(db.file("same.ddl"), read_text(example("kestrava.ddl")));
    const std::vector<std::uint8_t> old = read_file(db.file("KV01CDB.DBD"));
    ToolRun r = run_tool("kvddl", "same.ddl KV01CDB.DBD", db.path());
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(read_file(db.file("KV01CDB.DBD")), old);
    write_text(db.file("s.ddl"), kSchema);
    r = run_tool("kvddl", "--force s.ddl KV01CDB.DBD", db.path());
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(read_file(db.file("KV01CDB.DBD")), read_file(dir.file("NEW.DBD")));
}

}  // namespace
}  // namespace kvtest
