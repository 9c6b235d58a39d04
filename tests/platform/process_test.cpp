// Running a program: exit codes, programs that cannot start, signals, and
// arguments that reach the program exactly as given.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/temp_dir.h"

namespace {

class ProcessTest : public ::testing::Test {
protected:
    std::string script(const std::string& name, const std::string& body, bool executable = true) {
        std::string path = dir.file(name);
        kvtest::write_text(path, body);
        using std::filesystem::perms;
        std::filesystem::permissions(path, executable ? perms::owner_all : perms::owner_read | perms::owner_write);
        return path;
    }
    kvtest::TempDir dir;
};

TEST_F(ProcessTest, ArgumentsArriveAsTheyAreWithoutAShell) {
    std::string recorder = script("record.sh",
                                  "#!/bin/sh\n"
                                  "{ printf '%s\\n' \"$#\"; for a; do printf '[%s]\\n' \"$a\"; done; } > \"$0.args\"\n");
    std::vector<std::string> args{"1", "a b", "", "$HOME", "'q'", "*", "x;y", "\"d\"", "back\\slash"};
    platform::ProgramResult r = platform::run_program(recorder, args);
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(kvtest::read_text(recorder + ".args"),
              "9\n[1]\n[a b]\n[]\n[$HOME]\n['q']\n[*]\n[x;y]\n[\"d\"]\n[back\\slash]\n");
}

TEST_F(ProcessTest, ExitCodesAndSignals) {
    struct Case {
        const char* body;
        int code;
    } cases[] = {
        {"exit 0", 0},
        {"exit 3", 3},
        {"exit 255", 255},
        {"kill -TERM $$", 128 + 15},
        {"kill -KILL $$", 128 + 9},
    };
    for (const auto& c : cases) {
        platform::ProgramResult r = platform::run_program(script("p.sh", std::string("#!/bin/sh\n") + c.body + "\n"), {});
        EXPECT_TRUE(r.started) << c.body;
        EXPECT_EQ(r.exit_code, c.code) << c.body;
    }
}

TEST_F(ProcessTest, ProgramsThatCannotStart) {
    std::filesystem::create_directory(dir.file("folder"));
    struct Case {
        const char* name;
        std::string path;
    } cases[] = {
        {"missing", dir.file("NOSUCH.EXE")},
        {"empty path", ""},
        {"not executable", script("plain.sh", "#!/bin/sh\nexit 0\n", false)},
        {"no program format", script("junk.exe", "this is not a program\n")},
        {"a folder", dir.file("folder")},
        {"missing interpreter", script("odd.sh", "#!/nonexistent/shell\nexit 0\n")},
    };
    for (const auto& c : cases) {
        platform::ProgramResult r = platform::run_program(c.path, {"x"});
        EXPECT_FALSE(r.started) << c.name;
    }
}

TEST_F(ProcessTest, DosPathFindsTheProgramWhateverItsCase) {
    script("utiimprt.exe", "#!/bin/sh\nexit 5\n");
    platform::ProgramResult r = platform::run_program(dir.path() + "\\UTIIMPRT.EXE", {});
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.exit_code, 5);
}

}  // namespace
