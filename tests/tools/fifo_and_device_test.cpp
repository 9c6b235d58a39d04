// A FIFO where a tool expects its dictionary or a database file: the tool
// refuses at once (it never waits in an open for a writer that never
// comes), with exit code 2 and the name. And a stop request ends a tool
// that waits where it still can: on a standard output nobody reads.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "support/background_run.h"
#include "support/temp_dir.h"
#include "tools/tool_fixture.h"

namespace kvtest {
namespace {

// Runs `tool` with `arguments` in the background: its exit code, or -1
// (the run killed) when it waited far longer than any refusal takes.
int run_unless_stuck(const std::string& tool, const std::vector<std::string>& arguments, const std::string& errors) {
    BackgroundRun run(built_program(tool), arguments, ".", errors + ".out", BackgroundRun::Output::file, errors);
    if (!run.started()) return -2;
    if (!run.ended_within(60)) {
        run.signal(SIGKILL);
        run.wait();
        return -1;
    }
    return run.wait();
}

TEST(SpecialFiles, AFifoAsTheDictionaryIsRefusedAtOnce) {
    TempDir dir, input;
    format::Catalog catalog;
    ASSERT_NO_FATAL_FAILURE(load_sample_database(dir.path(), catalog));
    ASSERT_EQ(::mkfifo(dir.file("PIPE.DBD").c_str(), 0600), 0);
    write_text(input.file("add.jsonl"), records_text().substr(0, records_text().find('\n') + 1));
    const std::vector<std::vector<std::string>> runs = {
        {"kvedit", "-d", "PIPE.DBD", dir.path(), "A_USERS", "Name=User 1001", "--set", "SecLvl=31"},
        {"kvload", "-d", "PIPE.DBD", dir.path(), input.file("add.jsonl")},
        {"kvload", "-d", "PIPE.DBD", dir.path(), "--append", input.file("add.jsonl")},
        {"kvrepair", "-d", "PIPE.DBD", dir.path()},
        {"kvcheck", "-d", "PIPE.DBD", dir.path()},
        {"kvdump", "-d", "PIPE.DBD", dir.path()},
    };
    for (const auto& words : runs) {
        SCOPED_TRACE(words[0] + " " + words[5 < words.size() ? 5 : words.size() - 1]);
        const std::vector<std::string> arguments(words.begin() + 1, words.end());
        const int code = run_unless_stuck(words[0], arguments, input.file("err.txt"));
        EXPECT_EQ(code, 2) << read_text(input.file("err.txt"));
        EXPECT_NE(read_text(input.file("err.txt")).find("PIPE.DBD is not a dictionary: it is a FIFO"),
                  std::string::npos)
            << read_text(input.file("err.txt"));
    }
}

// A FIFO in place of a data file: the readers and writers end (never wait
// for a writer of it), and the database's other files are untouched.
TEST(SpecialFiles, AFifoAsADataFileNeverKeepsATool) {
    TempDir dir, input;
    format::Catalog catalog;
    ASSERT_NO_FATAL_FAILURE(load_sample_database(dir.path(), catalog));
    std::filesystem::remove(dir.file("KV010001.dat"));
    ASSERT_EQ(::mkfifo(dir.file("KV010001.dat").c_str(), 0600), 0);
    const std::vector<std::vector<std::string>> runs = {
        {"kvdump", dir.path()},
        {"kvcheck", dir.path()},
        {"kvedit", dir.path(), "B1_FILES", "File=F1.ZIP", "--set", "Size=5"},
        {"kvrepair", dir.path(), "--dry-run"},
    };
    for (const auto& words : runs) {
        SCOPED_TRACE(words[0]);
        const std::vector<std::string> arguments(words.begin() + 1, words.end());
        const int code = run_unless_stuck(words[0], arguments, input.file("err.txt"));
        EXPECT_GT(code, 0) << read_text(input.file("err.txt"));
        EXPECT_LE(code, 2) << read_text(input.file("err.txt"));
    }
}

// A FIFO planted under a journal's name is no journal of ours: the writing
// tools refuse (exit 2) and leave it where it is, changing nothing.
TEST(SpecialFiles, AFifoUnderAJournalsNameIsRefusedAndLeftAlone) {
    for (const char* journal : {"KV01CHG.JNL", "KV01MOV.JNL", "KV01MOV.JNT"}) {
        SCOPED_TRACE(journal);
        TempDir dir, input;
        format::Catalog catalog;
        ASSERT_NO_FATAL_FAILURE(load_sample_database(dir.path(), catalog));
        const std::string before = read_text(dir.file("KV010001.dat"));
        ASSERT_EQ(::mkfifo(dir.file(journal).c_str(), 0600), 0);
        const int code = run_unless_stuck(
            "kvedit", {dir.path(), "B1_FILES", "File=F1.ZIP", "--set", "Size=5"}, input.file("err.txt"));
        EXPECT_EQ(code, 2) << read_text(input.file("err.txt"));
        EXPECT_NE(read_text(input.file("err.txt")).find(journal), std::string::npos) << read_text(input.file("err.txt"));
        struct stat st {};
        EXPECT_EQ(::lstat(dir.file(journal).c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        EXPECT_EQ(read_text(dir.file("KV010001.dat")), before);
    }
}

// kvedit with its standard output a pipe that nobody reads: once the pipe
// is full the tool waits in its write; a SIGTERM then ends it with 128 + 15
// (the change itself was finished before the lines were written).
TEST(SpecialFiles, AStopEndsAToolWaitingOnAnUnreadStandardOutput) {
    TempDir dir, input;
    format::Catalog catalog;
    ASSERT_NO_FATAL_FAILURE(load_sample_database(dir.path(), catalog));
    // Enough records of one key value for lines far past what a pipe holds.
    std::string many;
    for (int i = 0; i < 2000; ++i)
        many += "{\"type\":\"B2_FILES\",\"fields\":{\"Dnloader\":\"Waiting Reader\",\"Status\":0},"
                "\"owners\":{\"B1_FILES\":\"F0.ZIP\"}}\n";
    write_text(input.file("many.jsonl"), many);
    ASSERT_EQ(run_tool("kvload", "'" + dir.path() + "' --append '" + input.file("many.jsonl") + "'").code, 0);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const std::string program = built_program("kvedit");
    const std::string folder = dir.path();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        ::execl(program.c_str(), program.c_str(), folder.c_str(), "B2_FILES", "Dnloader=Waiting Reader", "--all",
                "--set", "Status=1", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    // Wait (as a hang guard only) until the pipe is full: the tool waits.
    int waiting = 0;
    for (int i = 0; i < 6000 && waiting < 60000; ++i) {
        ::ioctl(out[0], FIONREAD, &waiting);
        if (waiting < 60000) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(waiting, 60000) << "the tool wrote less than a pipe holds";
    ::kill(child, SIGTERM);
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 6000 && ended == 0; ++i) {
        ended = ::waitpid(child, &status, WNOHANG);
        if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (ended == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        ::close(out[0]);
        FAIL() << "a stop request did not end the tool";
    }
    ::close(out[0]);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
    EXPECT_EQ(run_tool("kvcheck", "'" + dir.path() + "'").code, 0);
}

}  // namespace
}  // namespace kvtest
#endif
