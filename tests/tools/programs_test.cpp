// The built programs as a sysop meets them: every tool answers --version
// with the one version number and --help with its usage, DOS paths with a
// drive letter reach the folder the drive is mapped to (a database folder,
// the importer's folder from the global record), wrong command lines and
// refusals say what is wrong and what to do, every change ends with a
// summary on standard error, and --quiet (KV_QUIET=1 for the door's
// programs) leaves out all but the errors.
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

// The sample database of examples/, made by the tools themselves.
void make_sample_database(const TempDir& dir) {
    ProgramRun r = run_captured(program("kvddl"), {KV_SOURCE_DIR "/examples/kestrava.ddl", "KV01CDB.DBD"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.errors;
    r = run_captured(program("kvload"), {".", KV_SOURCE_DIR "/examples/kestrava.jsonl"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.errors;
}

struct MessageCase {
    const char* program;
    const char* arguments;  // split as a shell would, single quotes grouping
    int exit_code;
    const char* says;       // a part of standard error
    const char* not_said = nullptr;  // a knock-on message that must not follow
};

void run_message_cases(const TempDir& dir, const std::vector<MessageCase>& cases) {
    for (const MessageCase& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.arguments);
        const ProgramRun r = run_captured(program(c.program), split_words(c.arguments), dir.path());
        ASSERT_TRUE(r.started);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.errors;
        EXPECT_NE(r.errors.find(c.says), std::string::npos) << r.errors;
        if (c.not_said) {
            EXPECT_EQ(r.errors.find(c.not_said), std::string::npos) << r.errors;
        }
    }
}

// Every wrong command line exits 4 and says what is wrong, --quiet or not;
// nothing is opened or changed for it.
TEST(ProgramsTest, WrongCommandLinesSayWhatIsWrong) {
    TempDir dir;
    make_sample_database(dir);
    const std::string before = read_text(dir.file("KV010000.dat"));
    run_message_cases(dir, {
        {"kvdump", "--type A_USERS --key Name", 4, "kvdump: --key needs FIELD=VALUE (as in --key Name=Ann), not Name"},
        {"kvdump", "--type A_USERS --key =Ann", 4, "--key needs FIELD=VALUE"},
        {"kvdump", "--type A_USERS --key", 4, "kvdump: --key needs a value"},
        {"kvdump", "--key Name=Ann", 4, "--key needs --type"},
        {"kvdump", "--quiet --type A_USERS --key Name", 4, "--key needs FIELD=VALUE"},
        {"kvdump", "--bogus", 4, "kvdump: unknown option --bogus"},
        {"kvcheck", ". other", 4, "kvcheck: expected at most one folder"},
        {"kvrepair", "--quiet --nope", 4, "kvrepair: unknown option --nope"},
        {"kvload", "", 4, "kvload: expected [DIR] FILE"},
        {"kvload", ". --append", 4, "kvload: --append needs one FILE"},
        {"kvedit", "A_USERS 'Name=Anna Berg'", 4, "kvedit: no action"},
        {"kvddl", "", 4, "kvddl: no schema given"},
        {"kvddl", "--quiet", 4, "kvddl: no schema given"},
        {"kvutimsg", "", 4, "kvutimsg: the message file and the node number are missing (KVUTIMSG FILE NODE [Y])"},
        {"kvutimsg", "VAROZIVU.1", 4, "kvutimsg: the node number is missing after VAROZIVU.1"},
        {"kvutimsg", "VAROZIVU.1 1 Y extra", 4, "kvutimsg: 1 argument too many, from extra on"},
        {"kvreport", "", 4, "kvreport: no report ID given; name one or more of 1 to 7"},
    });
    EXPECT_EQ(read_text(dir.file("KV010000.dat")), before);
}

// Refusals and failures name the cause and what to do about it.
TEST(ProgramsTest, MessagesNameTheCauseAndWhatToDo) {
    TempDir dir;
    make_sample_database(dir);
    write_text(dir.file("bad.ddl"), "prefix \"KV01\"\nrecord A {\n    x blob\n}\nrecord B {\n    y text[4]\n"
                                    "    z double[2x]\n}\nset A -> B order z\n");
    write_text(dir.file("short.jsonl"), "{\"type\":\"A_USERS\",\"fields\":{\"Name\":\"Xa\",\"SecLvl\":1}}\n");
    run_message_cases(dir, {
        {"kvload", ". nofile.jsonl", 2, "kvload: cannot open nofile.jsonl: no such file"},
        {"kvload", ". --append nofile.jsonl", 2, "kvload: cannot open nofile.jsonl: no such file"},
        {"kvload", ". " KV_SOURCE_DIR "/examples/kestrava.jsonl", 2,
         "the database already holds records of A_USERS (KV010000.dat); kvload loads into a database without "
         "records: kvload --append FILE adds the records to those there, and kvload --replace FILE loads the "
         "database anew in place of the old one"},
        {"kvload", ". --append short.jsonl", 1,
         "short.jsonl:1:28: field \"LastOn\" of A_USERS is missing, and so are \"Offered\", \"Flags\""},
        {"kvedit", "--add '{\"type\":\"A_USERS\",\"fields\":{\"Name\":\"Xa\",\"Flags\":1}}'", 1,
         "field \"SecLvl\" of A_USERS is missing, and so are \"LastOn\", \"Offered\""},
        {"kvdump", "--type A_USERS --key Nmae=x", 1,
         "kvdump: A_USERS has no field \"Nmae\" (its fields: Name, SecLvl, LastOn, Offered, Flags)"},
        {"kvedit", "A_USERS 'Name=Anna Berg' --set Nmae=x", 1,
         "A_USERS has no field \"Nmae\" (its fields: Name, SecLvl, LastOn, Offered, Flags)"},
        {"kvddl", KV_SOURCE_DIR "/examples/kestrava.ddl nosuch/KV01CDB.DBD", 2,
         "kvddl: cannot create a new file beside nosuch/KV01CDB.DBD (the folder nosuch does not exist); "
         "nothing changed"},
        {"kvddl", "nosuch.ddl KV02CDB.DBD", 2, "kvddl: cannot open nosuch.ddl: no such file"},
        // One message per bad field: no "has no fields", no unknown order field.
        {"kvddl", "--check bad.ddl", 1, "bad.ddl:3: field 'x': unknown type 'blob'", "has no fields"},
        {"kvddl", "--check bad.ddl", 1, "kvddl: 2 errors; no dictionary written", "order field"},
    });
}

// A change ends with a line on standard error saying what it did; --quiet
// leaves it out and keeps standard output as it was.
TEST(ProgramsTest, ChangesEndWithASummaryThatQuietLeavesOut) {
    TempDir dir;
    make_sample_database(dir);
    const std::string schema = KV_SOURCE_DIR "/examples/kestrava.ddl";
    ProgramRun r = run_captured(program("kvedit"), {"A_USERS", "Name=Anna Berg", "--set", "SecLvl=61"}, dir.path());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.errors, "kvedit: 1 record changed (A_USERS, slot 1)\n");
    const std::string shown = r.output;
    r = run_captured(program("kvedit"), {"A_USERS", "Name=Anna Berg", "--set", "SecLvl=62", "--dry-run"}, dir.path());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.errors.find("kvedit: dry run: 1 record would be changed (A_USERS, slot 1)\n"), std::string::npos)
        << r.errors;
    r = run_captured(program("kvedit"), {"--quiet", "A_USERS", "Name=Anna Berg", "--set", "SecLvl=60"}, dir.path());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.errors, "");
    // Standard output as without --quiet: the change back shows the lines swapped.
    const std::string first_before = shown.substr(2, shown.find('\n') - 1);
    const std::string first_after = shown.substr(shown.find("\n+ ") + 3);
    EXPECT_EQ(r.output, "- " + first_after + "+ " + first_before);
    r = run_captured(program("kvedit"), {"--quiet", "A_USERS", "Name=Nobody", "--delete"}, dir.path());
    EXPECT_EQ(r.exit_code, 1);  // a refusal is never left out
    EXPECT_NE(r.errors.find("kvedit: no record of A_USERS"), std::string::npos) << r.errors;
    r = run_captured(program("kvedit"),
                     {"--add", "{\"type\":\"A_USERS\",\"fields\":{\"Name\":\"Xa\",\"SecLvl\":1,\"LastOn\":0,"
                               "\"Offered\":0,\"Flags\":0}}"},
                     dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.errors;
    EXPECT_NE(r.errors.find("kvedit: 1 record added (A_USERS, slot 37)\n"), std::string::npos) << r.errors;

    r = run_captured(program("kvddl"), {schema, "KV01CDB.DBD"}, dir.path());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.errors, "kvddl: KV01CDB.DBD already held this dictionary (7 record types, 25 fields, 8 of them "
                        "keys, 2 sets); its bytes are unchanged\n");
    r = run_captured(program("kvddl"), {schema, "NEW.DBD"}, dir.path());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.errors, "kvddl: wrote NEW.DBD: 7 record types, 25 fields, 8 of them keys, 2 sets\n");
    r = run_captured(program("kvddl"), {"--check", schema}, dir.path());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.errors.find("compiles: 7 record types"), std::string::npos) << r.errors;
    for (const std::vector<std::string>& quiet :
         {std::vector<std::string>{"--quiet", schema, "KV01CDB.DBD"}, {schema, "NEW.DBD", "--quiet"},
          {"--check", schema, "--quiet"}}) {
        r = run_captured(program("kvddl"), quiet, dir.path());
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.errors, "") << quiet[0];
    }

    r = run_captured(program("kvcheck"), {"--quiet"}, dir.path());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.errors, "");
    r = run_captured(program("kvdump"), {"--quiet", "--type", "A_USERS", "--key", "Name=Xa"}, dir.path());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.errors, "");
    r = run_captured(program("kvrepair"), {"--quiet"}, dir.path());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.errors, "");
}

// KVUTIMSG says what it passed to the importer and which lines it skipped,
// or the importer's exit code; KV_QUIET=1 leaves the notes out, not the
// failure, and standard output is the same either way.
TEST(ProgramsTest, KvutimsgSaysWhatItDid) {
#ifdef _WIN32
    GTEST_SKIP() << "the importer is a shell script";
#endif
    TempDir db;
    ASSERT_TRUE(write_report_dictionary(db));
    ASSERT_EQ(open_report_database(db), RC_OK);
    ASSERT_TRUE(add_global("C:\\UTI"));
    ASSERT_EQ(db_close(), RC_OK);
    TempDir drive;
    std::filesystem::create_directories(drive.file("uti"));
    const std::string importer = drive.file("uti/UTIIMPRT.EXE");
    write_text(importer, "#!/bin/sh\nexit \"${UTIIMPRT_TEST_EXIT:-0}\"\n");
    std::filesystem::permissions(importer, std::filesystem::perms::owner_all);
    ScopedEnv c("KV_DRIVE_C", drive.path());
    const std::string messages =
        "1\bANN\bBOB\b01-02-93\b12:34\bFILE.ZIP\bA file\b\r\n"
        "12\bANN\bBOB\b01-02-93\b12:34\bFILE.ZIP\bA file\b\r\n"
        "\r\n"
        "2\bANN\bBOB\b01-02-93\b12:34\bFILE.ZIP\bA file\b\r\n";

    write_text(db.file("VAROZIVU.1"), messages);
    ProgramRun r = run_captured(program("kvutimsg"), {"VAROZIVU.1", "1"}, db.path());
    EXPECT_EQ(r.exit_code, 0) << r.errors;
    EXPECT_EQ(r.errors,
              "kvutimsg: VAROZIVU.1:2: skipped, unknown kind 12 (the kinds are 1 to 10)\n"
              "kvutimsg: VAROZIVU.1:3: skipped, an empty line (the kinds are 1 to 10)\n"
              "kvutimsg: 2 messages of VAROZIVU.1 passed to the importer C:\\UTI\\UTIIMPRT.EXE\n");
    const std::string shown = r.output;

    write_text(db.file("VAROZIVU.1"), messages);
    {
        ScopedEnv quiet("KV_QUIET", "1");
        r = run_captured(program("kvutimsg"), {"VAROZIVU.1", "1"}, db.path());
    }
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.errors, "");
    EXPECT_EQ(r.output, shown);

    // Past ten skipped lines only their number is said.
    std::string many = messages;
    for (int i = 0; i < 12; ++i) many += "99\bX\r\n";
    write_text(db.file("VAROZIVU.1"), many);
    r = run_captured(program("kvutimsg"), {"VAROZIVU.1", "1"}, db.path());
    EXPECT_NE(r.errors.find("VAROZIVU.1:12: skipped, unknown kind 99"), std::string::npos) << r.errors;
    EXPECT_EQ(r.errors.find("VAROZIVU.1:13:"), std::string::npos) << r.errors;
    EXPECT_NE(r.errors.find("kvutimsg: VAROZIVU.1: 4 more lines skipped\n"), std::string::npos) << r.errors;

    write_text(db.file("VAROZIVU.1"), messages);
    ScopedEnv fails("UTIIMPRT_TEST_EXIT", "3");
    ScopedEnv quiet("KV_QUIET", "1");
    r = run_captured(program("kvutimsg"), {"VAROZIVU.1", "1"}, db.path());
    EXPECT_EQ(r.exit_code, 8);
    EXPECT_NE(r.output.find("UTIIMPRT did not run properly"), std::string::npos) << r.output;
    EXPECT_EQ(r.errors, "kvutimsg: the importer C:\\UTI\\UTIIMPRT.EXE ended with exit code 3 on 2 messages of "
                        "VAROZIVU.1; VAROZIVU.1 is kept for the next run\n");
    EXPECT_EQ(read_text(db.file("VAROZIVU.1")), messages);
}

}  // namespace
}  // namespace kvtest
