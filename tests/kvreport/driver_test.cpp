// KVREPORT's command line, start-up and end: usage, undefined ids, the
// database that will not open, the report date taken once, the order of
// the reports, and the built program itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/schema.h"
#include "app/version.h"
#include "engine/db_host.h"
#include "change/undo_journal.h"
#include "kvreport/report_fixture.h"
#include "support/background_run.h"
#include "support/program_run.h"

namespace kvtest {
namespace {

using DriverTest = KvreportTest;

const std::string kUsage = kNotice +
                           ">>ERROR: KVReport should be called with the ID of the report(s) desired.\n"
                           "\nExample:  KVREPORT 1 2\n"
                           "          Generates Reports #1 and #2\n";

std::string undefined(const std::string& argument) {
    return kNotice + "\n\aUndefined Report ID: " + argument + "\nValid reports are 1 through 7\n\f";
}

const std::string kEmptyUsers = kUsersHeading + kUsersTitles + "\n Total:      0 Users on File\n\f";
const std::string kEmptyFiles = kFilesHeading + kFilesTitles +
                                "\n Total:      0 Files on File\n"
                                "             0 Downloads Pending\n\f";

TEST_F(DriverTest, NoArgumentShowsUsageWithoutTouchingTheDatabase) {
    EXPECT_EQ(run({}), dos(kUsage));
    EXPECT_EQ(code, 4);
    EXPECT_EQ(opens, 0);
}

struct IdCase {
    const char* argument;
    int report;  // 0: undefined
};

void PrintTo(const IdCase& c, std::ostream* os) { *os << '"' << c.argument << '"'; }

// The argument spelt as a test name: "-1" is Minus1, " +1" SpacePlus1.
std::string argument_name(const ::testing::TestParamInfo<IdCase>& info) {
    std::string name;
    for (const char* p = info.param.argument; *p; ++p) {
        if (*p == '-') name += "Minus";
        else if (*p == '+') name += "Plus";
        else if (*p == ' ') name += "Space";
        else name += *p;
    }
    return name.empty() ? "Empty" : name;
}

class ReportIdTest : public DriverTest, public ::testing::WithParamInterface<IdCase> {};

TEST_P(ReportIdTest, ArgumentNamesAReportOrIsUndefined) {
    const std::string out = run({GetParam().argument});
    EXPECT_EQ(code, 0);
    EXPECT_EQ(opens, 1);
    EXPECT_FALSE(engine::db_is_open());  // closed at the end of the run
    switch (GetParam().report) {
        case 0: EXPECT_EQ(out, dos(undefined(GetParam().argument))); break;
        case 1: EXPECT_EQ(out, dos(kEmptyUsers)); break;
        case 2: EXPECT_EQ(out, dos(kEmptyFiles)); break;
        default: FAIL();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, ReportIdTest,
    ::testing::Values(IdCase{"8", 0}, IdCase{"0", 0}, IdCase{"abc", 0}, IdCase{"-1", 0}, IdCase{"", 0},
                      IdCase{"2x", 2}, IdCase{" +1", 1}, IdCase{"01", 1},
                      // Too large for 16 bits: undefined, never wrapped round to 1 or 2.
                      IdCase{"65537", 0}, IdCase{"65538x", 0}, IdCase{"-65535", 0}, IdCase{"99999999999999999999", 0}),
    argument_name);

TEST(ReportIdValueTest, Conversion) {
    EXPECT_EQ(kvreport::report_id("  \t7"), 7);
    EXPECT_EQ(kvreport::report_id("-7"), -7);
    EXPECT_EQ(kvreport::report_id("+"), 0);
    EXPECT_EQ(kvreport::report_id("3 4"), 3);
    EXPECT_EQ(kvreport::report_id("32767"), 32767);
    EXPECT_EQ(kvreport::report_id("32768"), 32767);
    EXPECT_EQ(kvreport::report_id("-32768"), -32768);
    EXPECT_EQ(kvreport::report_id("-99999"), -32768);
}

TEST_F(DriverTest, ReportsAndUndefinedIdsFollowInArgumentOrder) {
    EXPECT_EQ(run({"2", "9", "1", "abc"}), dos(kEmptyFiles + undefined("9") + kEmptyUsers + undefined("abc")));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(opens, 1);
}

TEST_F(DriverTest, DateIsTakenOnceAndKeptAcrossMidnight) {
    // Every reading of the clock moves it on by ten minutes. Start-up reads
    // it twice (the run-time clock, then the report date at 23:59:58); a
    // heading that read it again would show a time after midnight.
    clock.set(platform::DosDate{31, 12, 1999}, platform::DosTime{23, 49, 58, 99});
    clock.per_reading = 60'000;
    const std::string heading = "12/31/99               Kestrava Users Database Contents                23:59:58\n\n";
    const std::string report = heading + kUsersTitles + "\n Total:      0 Users on File\n\f";
    EXPECT_EQ(run({"1", "1"}), dos(report + report));
}

struct YearCase {
    int year;
    const char* shown;
};

void PrintTo(const YearCase& c, std::ostream* os) { *os << c.year; }

class HeadingYearTest : public DriverTest, public ::testing::WithParamInterface<YearCase> {};

TEST_P(HeadingYearTest, YearPrintsAsTwoDigits) {
    clock.set(platform::DosDate{5, 7, GetParam().year}, platform::DosTime{8, 3, 0, 0});
    const std::string out = run({"5"});
    EXPECT_EQ(out.substr(0, out.find('\r')), std::string("07/05/") + GetParam().shown +
                                                 "              Kestrava Groups Database Contents                08:03:00");
}

INSTANTIATE_TEST_SUITE_P(Years, HeadingYearTest,
                         ::testing::Values(YearCase{1987, "87"}, YearCase{2000, "00"}, YearCase{2009, "09"},
                                           YearCase{2026, "26"}, YearCase{2107, "07"}),
                         [](const ::testing::TestParamInfo<YearCase>& info) { return std::to_string(info.param.year); });

TEST_F(DriverTest, HelpAndVersionAsTheOnlyArgument) {
    const std::string help = run({"--help"});
    EXPECT_EQ(code, 0);
    EXPECT_EQ(help.rfind("Usage: KVREPORT ID [ID ...]\r\n", 0), 0u) << help;
    EXPECT_NE(help.find("8 the\r\ndatabase cannot be opened, or standard output cannot be written."), std::string::npos);
    EXPECT_EQ(run({"--version"}), dos(app::version_line("kvreport")));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(opens, 0);
    // Beside a report id it is an argument as any other.
    EXPECT_EQ(run({"--help", "1"}), dos(undefined("--help") + kEmptyUsers));
    EXPECT_EQ(code, 0);
}

TEST_F(DriverTest, DatabaseThatNeverOpensEndsWithCodeEight) {
    std::vector<std::string> diagnostics;
    const std::string out = [&] {
        std::string text;
        platform::TextWriter writer;
        writer.open_string(text);
        code = kvreport::run(
            std::vector<std::string_view>{"1", "2"}, clock, writer,
            [this]() -> std::int16_t {
                ++opens;
                return -1;
            },
            [&](const std::string& line) { diagnostics.push_back(line); });
        writer.close();
        return text;
    }();
    EXPECT_EQ(out, dos(">>ERROR:   Cannot Open Kestrava Databases\n\n"));
    EXPECT_EQ(code, 8);
    // One line with the reason, after the last attempt, beside the output.
    ASSERT_EQ(diagnostics.size(), 1u);
    EXPECT_EQ(diagnostics[0].rfind("kvreport: cannot open the database: ", 0), 0u) << diagnostics[0];
    EXPECT_EQ(opens, 15);
    EXPECT_EQ(clock.sleeps, 15 * 150);  // 22.5 seconds of pauses, the last after the last attempt
}

// A change a sysop tool began and did not finish: the database counts as
// not opening, the journal is named at the first attempt, nothing changes.
TEST_F(DriverTest, PendingChangeJournalIsAFailedOpen) {
    ASSERT_TRUE(add_user("Alice", 10));
    ASSERT_EQ(db_close(), RC_OK);
    const std::filesystem::path saved = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    for (const char* journal : {"KVCHANGE.JNL", "KVMOVE.JNL"}) {
        SCOPED_TRACE(journal);
        write_text(dir.file(journal), "pending");
        const std::vector<std::uint8_t> dictionary = read_file(dir.file("KV01CDB.DBD"));
        std::vector<std::string> diagnostics;
        std::string text;
        platform::TextWriter out;
        out.open_string(text);
        clock.sleeps = 0;
        testing::internal::CaptureStderr();
        code = kvreport::run(std::vector<std::string_view>{"1"}, clock, out, app::open_database,
                             [&](const std::string& line) { diagnostics.push_back(line); });
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(out.close());
        EXPECT_EQ(text, dos(">>ERROR:   Cannot Open Kestrava Databases\n\n"));
        EXPECT_EQ(code, 8);
        EXPECT_EQ(clock.sleeps, 15 * 150);
        EXPECT_NE(err.find(journal), std::string::npos) << err;
        EXPECT_EQ(err.find(journal), err.rfind(journal)) << err;
        ASSERT_EQ(diagnostics.size(), 1u);
        EXPECT_NE(diagnostics[0].find(journal), std::string::npos) << diagnostics[0];
        EXPECT_FALSE(engine::db_is_open());
        EXPECT_EQ(read_text(dir.file(journal)), "pending");
        EXPECT_EQ(read_file(dir.file("KV01CDB.DBD")), dictionary);
        std::filesystem::remove(dir.file(journal));
    }
    std::filesystem::current_path(saved);
}

// The journals of another database in the same folder (another dictionary,
// file prefix KV02), under its own name or under the shared earlier name
// naming its files, keep nothing of this database shut.
TEST_F(DriverTest, AnotherDatabasesJournalIsNoPendingChangeOfThisOne) {
    ASSERT_TRUE(add_user("Alice", 10));
    ASSERT_EQ(db_close(), RC_OK);
    const std::filesystem::path saved = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    change::ChangeJournalFile theirs;
    theirs.name = "KV020000.dat";
    theirs.new_exists = true;
    theirs.new_size = 32;
    const std::vector<std::uint8_t> bytes = change::encode_change_journal({theirs});
    for (const char* journal : {"KV02CHG.JNL", "KV02MOV.JNL", "KVCHANGE.JNL"}) {
        SCOPED_TRACE(journal);
        write_file(dir.file(journal), bytes);
        std::vector<std::string> diagnostics;
        std::string text;
        platform::TextWriter out;
        out.open_string(text);
        clock.sleeps = 0;
        code = kvreport::run(std::vector<std::string_view>{"1"}, clock, out, app::open_database,
                             [&](const std::string& line) { diagnostics.push_back(line); });
        EXPECT_TRUE(out.close());
        EXPECT_EQ(code, 0) << (diagnostics.empty() ? "" : diagnostics[0]);
        EXPECT_EQ(clock.sleeps, 0);
        EXPECT_EQ(read_file(dir.file(journal)), bytes);
        if (engine::db_is_open()) db_close();
        std::filesystem::remove(dir.file(journal));
    }
    std::filesystem::current_path(saved);
}

// A sysop tool holding the database folder while it changes the database:
// KVREPORT counts it as a refused open (never touching the files, whose
// leases it would break) and says what it waits for.
TEST_F(DriverTest, AFolderHeldByAToolIsAFailedOpen) {
#if defined(_WIN32)
    GTEST_SKIP() << "the folder's lock is the Linux side's; on Windows the dictionary held sharing nothing "
                    "keeps the door's programs out";
#endif
    ASSERT_TRUE(add_user("Alice", 10));
    ASSERT_EQ(db_close(), RC_OK);
    const std::filesystem::path saved = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    platform::FolderHold tool;
    ASSERT_EQ(tool.acquire(dir.path()), platform::LockResult::locked);
    std::vector<std::string> diagnostics;
    std::string text;
    platform::TextWriter out;
    out.open_string(text);
    clock.sleeps = 0;
    testing::internal::CaptureStderr();
    code = kvreport::run(std::vector<std::string_view>{"1"}, clock, out, app::open_database,
                         [&](const std::string& line) { diagnostics.push_back(line); });
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(out.close());
    EXPECT_EQ(text, dos(">>ERROR:   Cannot Open Kestrava Databases\n\n"));
    EXPECT_EQ(code, 8);
    EXPECT_EQ(clock.sleeps, 15 * 150);
    EXPECT_NE(err.find("is being changed by"), std::string::npos) << err;
    ASSERT_EQ(diagnostics.size(), 1u);
    EXPECT_NE(diagnostics[0].find("a sysop tool is changing it"), std::string::npos) << diagnostics[0];
    EXPECT_FALSE(engine::db_is_open());
    tool.release();
    std::filesystem::current_path(saved);
}

// ---- the program -------------------------------------------------------------------

// Runs the built program in the database folder; its standard output goes
// to out.txt and its standard error to err.txt.
int run_program(const TempDir& dir, const std::string& arguments) {
    ProgramRun run = run_captured(built_program("kvreport"), split_words(arguments), dir.path());
    if (!run.started) return -1;
    write_text(dir.file("out.txt"), run.output);
    write_text(dir.file("err.txt"), run.errors);
    return run.exit_code;
}

// The text with the date and the time of every heading line blanked out.
std::string without_dates(std::string text) {
    for (std::size_t at = text.find(" Database Contents "); at != std::string::npos;
         at = text.find(" Database Contents ", at + 1)) {
        const std::size_t line_end = text.find("\r\n", at);
        std::size_t line_start = text.rfind('\n', at);
        line_start = line_start == std::string::npos ? 0 : line_start + 1;
        if (text[line_start] == '\f') ++line_start;  // the form feed that ended the report before
        if (line_end == std::string::npos || line_end < line_start + 16) break;
        text.replace(line_start, 8, "mm/dd/yy");
        text.replace(line_end - 8, 8, "hh:mm:ss");
    }
    return text;
}

TEST_F(DriverTest, ProgramPrintsAllSevenReports) {
    ASSERT_TRUE(add_user("Alice", 10));
    ASSERT_TRUE(add_file("A.ZIP", "Alice", 5));
    ASSERT_TRUE(add_receiver("Bob"));
    ASSERT_TRUE(add_group("Sysops", "Alice"));
    ASSERT_TRUE(add_member("Bob"));
    ASSERT_EQ(db_close(), RC_OK);

    ASSERT_EQ(run_program(dir, "1 2 3 4 5 6 7"), 0);
    const std::string program = read_text(dir.file("out.txt"));
    EXPECT_EQ(read_text(dir.file("err.txt")), "");

    // The same run in-process; only the headings' date and time differ.
    const std::string expected = run({"1", "2", "3", "4", "5", "6", "7"});
    EXPECT_EQ(without_dates(program), without_dates(expected));
    EXPECT_EQ(std::count(program.begin(), program.end(), '\f'), 7);
}

TEST_F(DriverTest, ProgramExitCodes) {
    ASSERT_EQ(db_close(), RC_OK);
    EXPECT_EQ(run_program(dir, ""), 4);
    EXPECT_EQ(read_text(dir.file("out.txt")), dos(kUsage));
    EXPECT_EQ(run_program(dir, "8"), 0);
    EXPECT_EQ(read_text(dir.file("out.txt")), dos(undefined("8")));
    EXPECT_EQ(run_program(dir, "--version"), 0);
    EXPECT_EQ(read_text(dir.file("out.txt")), dos(app::version_line("kvreport")));
}

TEST_F(DriverTest, ProgramFailsWhenStandardOutputRefusesTheReports) {
    ASSERT_TRUE(add_user("Alice", 10));
    ASSERT_EQ(db_close(), RC_OK);
    for (const char* ids : {"1", "1 2 3 4 5 6 7", "9"}) {
        SCOPED_TRACE(ids);
        BackgroundRun full(built_program("kvreport"), split_words(ids), dir.path(), "",
                           BackgroundRun::Output::refusing, dir.file("err.txt"));
        EXPECT_EQ(full.wait(), 8);
        EXPECT_EQ(read_text(dir.file("err.txt")), "kvreport: cannot write standard output; the reports are incomplete\n");
    }
    // A reader that went away: a closed pipe.
    BackgroundRun piped(built_program("kvreport"), {"1"}, dir.path(), "", BackgroundRun::Output::closed_pipe);
    EXPECT_EQ(piped.wait(), 8);
}

}  // namespace
}  // namespace kvtest
