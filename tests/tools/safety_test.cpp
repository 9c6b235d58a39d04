// The tools in a sysop's hands: a standard output that refuses what is
// written, links planted where a temporary file goes, DOS folders, data
// files that are missing or unreadable, and file names that differ only in
// letter case.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/background_run.h"
#include "support/temp_dir.h"
#include "tools/tool_fixture.h"

namespace kvtest {
namespace {

namespace fs = std::filesystem;

// The sample database: the dictionary and the records of the examples.
class ToolSafetyTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(run_tool("kvddl", std::string("'").append(example("kestrava.ddl")) + "' KV01CDB.DBD", db.path()).code, 0);
        ASSERT_EQ(run_tool("kvload", std::string(". '").append(example("kestrava.jsonl")) + "'", db.path()).code, 0);
    }
    // Runs a tool in `folder` (the database folder when empty) with standard
    // output on a full disk.
    int run_on_full_disk(const std::string& tool, const std::string& arguments, std::string& err,
                         const std::string& folder = "") {
        BackgroundRun run(built_program(tool), split_words(arguments), folder.empty() ? db.path() : folder, "",
                          BackgroundRun::Output::refusing, scratch.file("err"));
        const int code = run.wait();
        err = read_text(scratch.file("err"));
        return code;
    }

    TempDir db, scratch;
};

TEST_F(ToolSafetyTest, FullStandardOutputIsAFailure) {
    fs::remove(db.file("KV010000.dat"));  // so that kvcheck has a problem to print
    struct Case {
        const char* tool;
        std::string arguments;
    } cases[] = {
        {"kvdump", ""},
        {"kvdump", "--help"},
        {"kvcheck", ""},
        {"kvddl", "--print KV01CDB.DBD"},
        {"kvddl", "--help"},
        {"kvddl", "--version"},
        {"kvload", "--version"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.arguments);
        std::string err;
        EXPECT_EQ(run_on_full_disk(c.tool, c.arguments, err), 2);
        EXPECT_NE(err.find(std::string(c.tool) + ": cannot write standard output"), std::string::npos) << err;
    }
}

// The tools that change a database report on standard output what they
// did; a full disk there is a failure too, although the change is made.
TEST_F(ToolSafetyTest, FullStandardOutputIsAFailureOfTheChangingTools) {
    write_text(scratch.file("more.jsonl"),
               "{\"type\":\"A_USERS\",\"fields\":{\"Name\":\"Zora Quill\",\"SecLvl\":30,\"LastOn\":20260401,"
               "\"Offered\":0,\"Flags\":0}}\n");
    struct Case {
        const char* tool;
        std::string arguments;
    } cases[] = {
        {"kvedit", "--dry-run A_USERS 'Name=Anna Berg' --set SecLvl=61"},
        {"kvrepair", "--dry-run"},
        {"kvrepair", ""},
        {"kvload", std::string("--append '").append(scratch.file("more.jsonl")) + "'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.arguments);
        std::string err;
        EXPECT_EQ(run_on_full_disk(c.tool, c.arguments, err), 2);
        EXPECT_NE(err.find(std::string(c.tool) + ": cannot write standard output"), std::string::npos) << err;
    }
    // The record was added all the same.
    EXPECT_NE(run_tool("kvdump", "--type A_USERS", db.path()).out.find("Zora Quill"), std::string::npos);
}

TEST_F(ToolSafetyTest, LoadSummaryOnAFullDiskIsAFailure) {
    TempDir fresh;
    ASSERT_EQ(run_tool("kvddl", std::string("'").append(example("kestrava.ddl")) + "' KV01CDB.DBD", fresh.path()).code, 0);
    std::string err;
    EXPECT_EQ(run_on_full_disk("kvload", std::string("'").append(example("kestrava.jsonl")) + "'", err, fresh.path()), 2);
}

TEST_F(ToolSafetyTest, DictionaryIsNeverWrittenThroughALink) {
    if (!kSymbolicLinks) GTEST_SKIP() << "symbolic links take a privilege on Windows";
    const std::string victim = "a file the link points to\n";
    write_text(scratch.file("victim.txt"), victim);
    const std::string dictionary = db.file("KV01CDB.DBD");
    const auto before = read_file(dictionary);
    // Links and a stale file at the names a temporary dictionary once had.
    fs::create_symlink(scratch.file("victim.txt"), dictionary + ".new");
    write_text(dictionary + ".tmp", "stale");
    ToolRun r = run_tool("kvddl", std::string("'").append(example("kestrava.ddl")) + "' KV01CDB.DBD", db.path());
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(read_text(scratch.file("victim.txt")), victim);
    EXPECT_FALSE(fs::is_symlink(dictionary));
    EXPECT_EQ(read_file(dictionary), before);
    EXPECT_TRUE(fs::is_symlink(dictionary + ".new"));  // left as it was
    // No temporary file is left behind.
    int files = 0;
    for (const auto& e : fs::directory_iterator(db.path())) files += e.path().filename().string().find("KV01CDB.DBD") == 0;
    EXPECT_EQ(files, 3);

    // A dictionary that is a link is replaced, not written through.
    fs::remove(dictionary);
    fs::create_symlink(scratch.file("victim.txt"), dictionary);
    r = run_tool("kvddl", std::string("'").append(example("kestrava.ddl")) + "' KV01CDB.DBD", db.path());
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(read_text(scratch.file("victim.txt")), victim);
    EXPECT_FALSE(fs::is_symlink(dictionary));
    EXPECT_EQ(read_file(dictionary), before);
}

TEST_F(ToolSafetyTest, LoadTakesADosFolder) {
    TempDir fresh;
    ASSERT_EQ(run_tool("kvddl", std::string("'").append(example("kestrava.ddl")) + "' KV01CDB.DBD", fresh.path()).code, 0);
    // A drive letter before the host path (Windows paths have one already).
    std::string dos_folder = fresh.path().size() > 1 && fresh.path()[1] == ':' ? fresh.path() : "C:" + fresh.path();
    for (char& c : dos_folder)
        if (c == '/') c = '\\';
    ToolRun r = run_tool("kvload", "'" + dos_folder + "' '" + example("kestrava.jsonl") + "'", scratch.path());
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("132 records loaded"), std::string::npos) << r.out;
    EXPECT_EQ(run_tool("kvdump", "", fresh.path()).out, read_text(example("kestrava.jsonl")));
    EXPECT_TRUE(fs::is_empty(scratch.path()) || !fs::exists(scratch.file(dos_folder)));
    for (const auto& e : fs::directory_iterator(scratch.path()))
        EXPECT_EQ(e.path().filename().string().find("C:"), std::string::npos) << e.path();
}

TEST_F(ToolSafetyTest, MissingOrUnreadableDataFileIsNamed) {
    struct Case {
        const char* what;
        bool folder_in_its_place;  // else the file is simply gone
        const char* dump_warning;
    } cases[] = {
        {"missing", false, "kvdump: KV010000.dat: is missing; the records of its record type are not dumped\n"},
        {"unreadable", true, "kvdump: KV010000.dat: cannot be read; no records of A_USERS dumped\n"},
    };
    const std::string all = read_text(example("kestrava.jsonl"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir copy;
        for (const auto& e : fs::directory_iterator(db.path())) fs::copy_file(e.path(), copy.file(e.path().filename().string()));
        fs::remove(copy.file("KV010000.dat"));
        if (c.folder_in_its_place) fs::create_directory(copy.file("KV010000.dat"));
        ToolRun dump = run_tool("kvdump", "", copy.path());
        EXPECT_EQ(dump.code, 1);
        EXPECT_EQ(dump.err, c.dump_warning);
        EXPECT_EQ(dump.out.find("\"type\":\"A_USERS\""), std::string::npos);
        EXPECT_NE(dump.out.find("\"type\":\"B1_FILES\""), std::string::npos);  // the others are all there
        if (!c.folder_in_its_place) {
            ToolRun check = run_tool("kvcheck", "", copy.path());
            EXPECT_EQ(check.code, 1);
            EXPECT_EQ(check.out, "KV010000.dat: is missing, though the database holds records of its record type\n");
        }
    }
    // A dictionary without any other file is a database without records.
    TempDir fresh;
    fs::copy_file(db.file("KV01CDB.DBD"), fresh.file("KV01CDB.DBD"));
    ToolRun dump = run_tool("kvdump", "", fresh.path());
    EXPECT_EQ(dump.code, 0) << dump.err;
    EXPECT_EQ(dump.out + dump.err, "");
    EXPECT_EQ(run_tool("kvcheck", "", fresh.path()).code, 0);
}

TEST_F(ToolSafetyTest, MissingKeyFileIsOneProblem) {
    fs::remove(db.file("KV010001.key"));
    ToolRun check = run_tool("kvcheck", "", db.path());
    EXPECT_EQ(check.code, 1);
    EXPECT_EQ(check.out, "KV010001.key: is missing, but the record type has 15 records\n");
}

TEST_F(ToolSafetyTest, NamesThatDifferOnlyInLetterCaseAreNamed) {
#ifdef _WIN32
    GTEST_SKIP() << "a Windows folder cannot hold two names that differ only in letter case";
#endif
    fs::copy_file(db.file("KV010000.key"), db.file("KV010000.KEY"));
    fs::copy_file(db.file("KV01CDB.DBD"), db.file("kv01cdb.dbd"));
    ToolRun check = run_tool("kvcheck", "", db.path());
    EXPECT_EQ(check.code, 1);
    EXPECT_EQ(check.out,
              "KV01CDB.DBD: the folder also holds kv01cdb.dbd, whose name differs only in letter case; the engine "
              "uses KV01CDB.DBD\n"
              "KV010000.key: the folder also holds KV010000.KEY, whose name differs only in letter case; the engine "
              "uses KV010000.key\n");
}

}  // namespace
}  // namespace kvtest
