// Running a program: exit codes, programs that cannot start, abnormal ends,
// and arguments that reach the program exactly as given. The program run is
// the test importer (tests/helpers), which records what it got.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/command_line.h"
#include "platform/process.h"
#include "support/program_run.h"
#include "support/temp_dir.h"

namespace {

class ProcessTest : public ::testing::Test {
protected:
    // The recorder copied into the test folder as `name`, ending as `how`
    // says ("exit N", "abort"; empty: exit 0).
    std::string recorder(const std::string& name, const std::string& how = "") {
        const std::string path = dir.file(name);
        std::filesystem::copy_file(kvtest::built_program("kvtest_importer"), path,
                                   std::filesystem::copy_options::overwrite_existing);
        if (!how.empty()) kvtest::write_text(path + ".how", how);
        return path;
    }
    // Runs `program` with the test folder as the current folder, as the
    // recorder writes its files there.
    platform::ProgramResult run(const std::string& program, const std::vector<std::string>& args) {
        const auto before = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());
        platform::ProgramResult r = platform::run_program(program, args);
        std::filesystem::current_path(before);
        return r;
    }
    std::string recorded() const { return kvtest::read_text(dir.file("importer_args.txt")); }
    kvtest::TempDir dir;
};

TEST_F(ProcessTest, ArgumentsArriveAsTheyAreWithoutAShell) {
    const std::string program = recorder("RECORD.EXE");
    const std::vector<std::string> args{
        "1", "a b", "", "$HOME", "'q'", "*", "x;y", "\"d\"", "back\\slash", "tail\\", "two\\\\\"q",
        "a\tb", "%PATH%", "x & y", "^|<>", "\\\\server\\share\\", " lead", "trail "};
    platform::ProgramResult r = run(program, args);
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.exit_code, 0);
    std::string expected = std::to_string(args.size()) + "\n";
    for (const auto& a : args) expected += "[" + a + "]\n";
    EXPECT_EQ(recorded(), expected);
}

TEST_F(ProcessTest, ExitCodesAndAbnormalEnds) {
    struct Case {
        const char* how;
        int code;  // -1: any code but 0
    } cases[] = {
        {"exit 0", 0},
        {"exit 3", 3},
        {"exit 255", 255},
        {"abort", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        platform::ProgramResult r = run(recorder("P.EXE", c.how), {});
        EXPECT_TRUE(r.started);
        if (c.code >= 0) {
            EXPECT_EQ(r.exit_code, c.code);
        } else {
            EXPECT_NE(r.exit_code, 0);
        }
    }
}

TEST_F(ProcessTest, ProgramsThatCannotStart) {
    std::filesystem::create_directory(dir.file("folder"));
    kvtest::write_text(dir.file("junk.exe"), "this is not a program\n");
    std::filesystem::permissions(dir.file("junk.exe"), std::filesystem::perms::owner_all);
    struct Case {
        const char* name;
        std::string path;
    } cases[] = {
        {"missing", dir.file("NOSUCH.EXE")},
        {"empty path", ""},
        {"no program format", dir.file("junk.exe")},
        {"a folder", dir.file("folder")},
    };
    for (const auto& c : cases) {
        platform::ProgramResult r = run(c.path, {"x"});
        EXPECT_FALSE(r.started) << c.name;
    }
}

TEST_F(ProcessTest, BatchFilesAreNotStarted) {
#ifndef _WIN32
    GTEST_SKIP() << "batch files are a Windows kind of program";
#else
    // The command interpreter would parse the arguments anew.
    for (const char* name : {"RUN.CMD", "run.bat"}) {
        kvtest::write_text(dir.file(name), "@echo off\r\necho ran > ran.txt\r\n");
        EXPECT_FALSE(run(dir.file(name), {"a & echo b"}).started) << name;
        EXPECT_FALSE(kvtest::file_exists(dir.file("ran.txt"))) << name;
    }
#endif
}

TEST_F(ProcessTest, ExecuteBitsInterpretersAndSignals) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no execute bit, no #! interpreter line and no signals";
#else
    const std::string plain = recorder("plain.exe");
    std::filesystem::permissions(plain, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_FALSE(run(plain, {}).started) << "not executable";
    kvtest::write_text(dir.file("odd.sh"), "#!/nonexistent/shell\nexit 0\n");
    std::filesystem::permissions(dir.file("odd.sh"), std::filesystem::perms::owner_all);
    EXPECT_FALSE(run(dir.file("odd.sh"), {}).started) << "missing interpreter";
    for (const auto& [body, code] : {std::pair{"kill -TERM $$", 128 + 15}, std::pair{"kill -KILL $$", 128 + 9}}) {
        kvtest::write_text(dir.file("sig.sh"), std::string("#!/bin/sh\n") + body + "\n");
        std::filesystem::permissions(dir.file("sig.sh"), std::filesystem::perms::owner_all);
        platform::ProgramResult r = run(dir.file("sig.sh"), {});
        EXPECT_TRUE(r.started) << body;
        EXPECT_EQ(r.exit_code, code) << body;
    }
#endif
}

TEST_F(ProcessTest, DosPathFindsTheProgramWhateverItsCase) {
    recorder("utiimprt.exe", "exit 5");
    platform::ProgramResult r = run(dir.path() + "\\UTIIMPRT.EXE", {});
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.exit_code, 5);
}

// The quoting itself, checked on every host against the rules by which the
// Windows C runtime splits a command line.
TEST(CommandLine, EachArgumentIsQuotedByTheRuntimeRules) {
    struct Case {
        const char* argument;
        const char* quoted;
    } cases[] = {
        {"plain", "plain"},
        {"", "\"\""},
        {"a b", "\"a b\""},
        {"a\tb", "\"a\tb\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"back\\slash", "back\\slash"},         // no quote follows: kept as they are
        {"tail\\ x", "\"tail\\ x\""},
        {"end\\", "end\\"},                     // not quoted, so not doubled
        {"end space\\", "\"end space\\\\\""},   // doubled before the closing quote
        {"two\\\\\"q", "\"two\\\\\\\\\\\"q\""}, // 2 backslashes + quote -> 5 + quote
        {"&|<>^%", "&|<>^%"},                   // no meaning to the runtime
    };
    for (const auto& c : cases) EXPECT_EQ(platform::quote_argument(c.argument), c.quoted) << c.argument;
}

TEST(CommandLine, ProgramIsAlwaysQuotedAndUnsafeTextsRefused) {
    std::string line;
    ASSERT_TRUE(platform::build_command_line("C:\\BBS UTI\\UTIIMPRT.EXE", {"1", "a b"}, line));
    EXPECT_EQ(line, "\"C:\\BBS UTI\\UTIIMPRT.EXE\" 1 \"a b\"");
    line = "kept";
    EXPECT_FALSE(platform::build_command_line("C:\\a\"b.exe", {}, line));
    EXPECT_FALSE(platform::build_command_line("C:\\UTI.EXE", {std::string("a\0b", 3)}, line));
    EXPECT_EQ(line, "kept");
}

}  // namespace
