// The built programs as a sysop meets them: every tool answers --version
// with the one version number and --help with its usage, and DOS paths with
// a drive letter reach the folder the drive is mapped to (a database
// folder, the importer's folder from the global record).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/version.h"
#include "engine/db.h"
#include "support/program_run.h"
#include "support/report_db.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace kvtest {
namespace {

// The tools as the build makes them: one per folder of tools/ with a main.cpp.
std::vector<std::string> tool_names() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(KV_SOURCE_DIR "/tools"))
        if (entry.is_directory() && std::filesystem::exists(entry.path() / "main.cpp"))
            names.push_back(entry.path().filename().string());
    return names;
}

std::string program(const std::string& name) {
#ifdef KV_EXE_SUFFIX
    return KV_BIN_DIR "/" + name + KV_EXE_SUFFIX;
#else
    return KV_BIN_DIR "/" + name;
#endif
}

TEST(ProgramsTest, EveryToolAnswersVersionAndHelp) {
    TempDir dir;  // no database here: neither answer may need one
    const std::vector<std::string> tools = tool_names();
    ASSERT_FALSE(tools.empty());
    for (const std::string& tool : tools) {
        SCOPED_TRACE(tool);
        ProgramRun version = run_in_folder(program(tool), {"--version"}, dir.path());
        ASSERT_TRUE(version.started);
        EXPECT_EQ(version.exit_code, 0);
        EXPECT_EQ(version.output, app::version_line(tool));
        EXPECT_EQ(version.output, tool + " (Kestrava sysop tools) " + KV_PROJECT_VERSION + "\n");

        ProgramRun help = run_in_folder(program(tool), {"--help"}, dir.path());
        EXPECT_EQ(help.exit_code, 0);
        EXPECT_EQ(help.output.rfind("Usage: " + tool + " ", 0), 0u) << help.output;
        EXPECT_NE(help.output.find("KV_DRIVE_C"), std::string::npos) << help.output;
    }
}

// A mistyped database folder is named as the cause, not only the dictionary
// that could not be opened; an existing folder without a dictionary is not
// said to be missing.
TEST(ProgramsTest, AMissingDatabaseFolderIsNamed) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("empty"));
    std::ofstream(dir.file("plain.txt")) << "not a folder\n";
    for (const std::string& tool : tool_names()) {
        if (tool == "kvddl") continue;  // takes files, not a database folder
        SCOPED_TRACE(tool);
        std::vector<std::string> tail;
        if (tool == "kvload") tail = {"records.jsonl"};
        if (tool == "kvedit") tail = {"A_USERS", "Name=Ann", "--delete"};
        std::vector<std::string> arguments{"nodir/sub"};
        arguments.insert(arguments.end(), tail.begin(), tail.end());
        ProgramRun r = run_captured(program(tool), arguments, dir.path());
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_NE(r.errors.find("cannot open nodir/sub/KV01CDB.DBD: the folder nodir/sub does not exist"),
                  std::string::npos)
            << r.errors;

        arguments[0] = "empty";
        r = run_captured(program(tool), arguments, dir.path());
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_NE(r.errors.find("cannot open empty/KV01CDB.DBD"), std::string::npos) << r.errors;
        EXPECT_EQ(r.errors.find("does not exist"), std::string::npos) << r.errors;

        // A file named where the folder should be (a records file, say).
        arguments[0] = "plain.txt";
        r = run_captured(program(tool), arguments, dir.path());
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_NE(r.errors.find("plain.txt is a file, not a folder"), std::string::npos) << r.errors;
    }
    ProgramRun r = run_captured(program("kvddl"), {"--print", "nodir/KV01CDB.DBD"}, dir.path());
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.errors.find("the folder nodir does not exist"), std::string::npos) << r.errors;
}

TEST(ProgramsTest, DatabaseFolderOnAMappedDrive) {
#ifdef _WIN32
    GTEST_SKIP() << "drive letters are the host's own on Windows";
#endif
    TempDir drive;
    std::filesystem::create_directories(drive.file("Bbs/Door"));
    TempDir db;
    ASSERT_TRUE(write_report_dictionary(db));
    std::filesystem::copy_file(db.file("KV01CDB.DBD"), drive.file("Bbs/Door/KV01CDB.DBD"));
    ScopedEnv c("KV_DRIVE_C", drive.path());

    write_text(db.file("users.jsonl"), "{\"type\":\"A_USERS\",\"fields\":{\"Name\":\"Ann\",\"SecLvl\":10}}\n");
    ProgramRun r = run_in_folder(program("kvload"), {"C:\\BBS\\DOOR", db.file("users.jsonl")}, db.path());
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(file_exists(drive.file("Bbs/Door/KV010000.dat")));
    r = run_in_folder(program("kvcheck"), {"C:\\BBS\\DOOR"}, db.path());
    EXPECT_EQ(r.exit_code, 0) << r.output;
    r = run_in_folder(program("kvdump"), {"c:\\bbs\\door"}, db.path());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.output.find("\"Ann\""), std::string::npos) << r.output;
    r = run_in_folder(program("kvcheck"), {"D:\\BBS\\DOOR"}, db.path());  // unmapped: /BBS/DOOR
    EXPECT_EQ(r.exit_code, 2) << r.output;
}

TEST(ProgramsTest, ImporterFolderOnAMappedDrive) {
#ifdef _WIN32
    GTEST_SKIP() << "drive letters are the host's own on Windows; the importer is a shell script";
#endif
    TempDir db;
    ASSERT_TRUE(write_report_dictionary(db));
    ASSERT_EQ(open_report_database(db), RC_OK);
    ASSERT_TRUE(add_global("C:\\BBS\\UTI"));
    ASSERT_EQ(db_close(), RC_OK);
    write_text(db.file("VAROZIVU.1"), "1\bANN\bBOB\b01-02-93\b12:34\bFILE.ZIP\bA file\b\r\n");

    TempDir drive;  // the folder a DOS emulator would mount as C:
    std::filesystem::create_directories(drive.file("bbs/uti"));
    const std::string importer = drive.file("bbs/uti/UTIIMPRT.EXE");
    write_text(importer, "#!/bin/sh\nprintf '%s\\n' \"$@\" > importer_args.txt\n");
    std::filesystem::permissions(importer, std::filesystem::perms::owner_all);
    ScopedEnv c("KV_DRIVE_C", drive.path());

    ProgramRun r = run_in_folder(program("kvutimsg"), {"VAROZIVU.1", "1"}, db.path());
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(read_text(db.file("importer_args.txt")), "1\n_AROZIVU.1\n");
    EXPECT_FALSE(file_exists(db.file("VAROZIVU.1")));
}

}  // namespace
}  // namespace kvtest
