// The waits and open_with_retries on a fake clock whose time moves only when
// the code under test sleeps, so every count below is exact.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "app/open_helpers.h"
#include "app/schema.h"
#include "engine/db.h"
#include "format/writer/dictionary_writer.h"
#include "support/engine_fixture.h"
#include "platform/testing/fault_file_system.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace {

using kvtest::FakeClock;

// Day, month, year. The midnight tests count on the next day being the 15th.
constexpr platform::DosDate kDate{14, 3, 2026};

platform::DosTime at(int h, int m, int s, int c) { return platform::DosTime{h, m, s, c}; }

struct WaitCase {
    const char* name;
    bool microseconds;  // else milliseconds
    std::int32_t argument;
    std::int32_t hundredths;  // how far the run-time clock must move
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// WaitCase. Without it a failing case is printed as raw bytes instead of its name.
void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

class WaitTest : public ::testing::TestWithParam<WaitCase> {};

TEST_P(WaitTest, WaitsUntilTheRunTimeClockReachesItsTarget) {
    const WaitCase& c = GetParam();
    FakeClock clock(kDate, at(10, 0, 0, 0));
    const app::RunClock run = app::start_run_clock(clock);
    // With time already on the clock, a wait measured from the start of the run would show up as
    // wrong: "Pause" has to end at 1234 + 150 = 1384, not at 150.
    clock.advance(1234);  // the program has been running a while

    if (c.microseconds)
        app::wait_microseconds(run, c.argument);
    else
        app::wait_milliseconds(run, c.argument);

    EXPECT_EQ(app::run_time(run), 1234 + c.hundredths);
    EXPECT_EQ(clock.sleeps, c.hundredths);  // one clock step per sleep, none when already there
}

// One hundredth is 10'000 microseconds or 10 milliseconds, and a part of one is dropped, not
// rounded: 29'999 gives 2 and 9'999 gives 0. A negative argument puts the target behind the clock,
// so no sleep is expected.
INSTANTIATE_TEST_SUITE_P(
    Durations, WaitTest,
    ::testing::Values(WaitCase{"Pause", true, 1'500'000, 150}, WaitCase{"OneStep", true, 10'000, 1},
                      WaitCase{"JustUnderOneStep", true, 9'999, 0}, WaitCase{"RemainderDropped", true, 29'999, 2},
                      WaitCase{"ZeroUs", true, 0, 0}, WaitCase{"NegativeUs", true, -1'500'000, 0},
                      WaitCase{"Ms1500", false, 1'500, 150}, WaitCase{"Ms10", false, 10, 1},
                      WaitCase{"Ms9", false, 9, 0}, WaitCase{"NegativeMs", false, -20, 0}),
    [](const ::testing::TestParamInfo<WaitCase>& info) { return std::string(info.param.name); });

TEST(WaitTest, CoarseClockEndsAtTheFirstReadingPastTheTarget) {
    FakeClock clock(kDate, at(10, 0, 0, 0));
    clock.step = 7;
    const app::RunClock run = app::start_run_clock(clock);
    app::wait_microseconds(run, 1'500'000);
    EXPECT_EQ(app::run_time(run), 154);  // 22 steps of 7; 21 would be 147 < 150
    EXPECT_EQ(clock.sleeps, 22);
}

TEST(WaitTest, ClockThatMovesWhileReadNeedsNoSleep) {
    // A clock that ticks on its own is read again and again, never slept on
    // past its target.
    FakeClock clock(kDate, at(10, 0, 0, 0));
    // Each reading moves the clock by one hundredth, so the loop that checks the time also brings
    // the target nearer.
    clock.per_reading = 1;
    const app::RunClock run = app::start_run_clock(clock);  // reads once: clock at 1
    app::wait_milliseconds(run, 50);                        // target taken at reading 1 => 1 + 5
    // Only a lower bound can be given, because the call to run_time here is itself a reading that
    // moves the clock.
    EXPECT_GE(app::run_time(run), 6);
    // A clock that stood still between sleeps would need 5 of them for 50 ms; here the readings
    // cover part of that way.
    EXPECT_LT(clock.sleeps, 5);
}

TEST(RunClockTest, MidnightAddsOneDay) {
    FakeClock clock(kDate, at(23, 59, 0, 0));
    const app::RunClock run = app::start_run_clock(clock);
    // 23:59 is minute 1439 of the day, and 1439 * 6'000 hundredths = 8'634'000.
    EXPECT_EQ(run.start, 8'634'000);
    clock.set(platform::DosDate{15, 3, 2026}, at(0, 0, 1, 25));
    // The time of day is now 125, less than the start, so a day of 8'640'000 hundredths has to be
    // added: 125 + 8'640'000 - 8'634'000 = 6'125. That is the minute left before midnight and the
    // 1.25 s after it.
    EXPECT_EQ(app::run_time(run), 6'000 + 125);
}

TEST(RunClockTest, PauseAcrossMidnightStillLastsOneAndAHalfSeconds) {
    FakeClock clock(kDate, at(23, 58, 0, 0));
    const app::RunClock run = app::start_run_clock(clock);
    // Midnight falls inside the pause: 100 of its 150 hundredths pass before it and 50 after,
    // hence 00:00:00.50 on the 15th. The run clock started at 23:58, so both the target and the
    // readings must count on past the end of the day.
    clock.set(kDate, at(23, 59, 59, 0));
    app::wait_microseconds(run, 1'500'000);
    EXPECT_EQ(clock.sleeps, 150);
    const platform::DosDateTime now = clock.now();
    EXPECT_EQ(now.date.day, 15);
    EXPECT_EQ(app::hundredths_of_day(now.time), 50);  // 00:00:00.50
}

TEST(WaitSecondsTest, WaitsOnCalendarTime) {
    FakeClock clock(kDate, at(12, 0, 0, 50));
    const std::int64_t start = clock.calendar_time();
    // Calendar time moves in whole seconds, so the wait ends as the third new second begins.
    // Having started half way through a second, it lasts 2.5 s and not 3.
    app::wait_seconds(clock, 3);
    EXPECT_EQ(clock.calendar_time(), start + 3);
    EXPECT_EQ(clock.sleeps, 250);  // from 12:00:00.50 to 12:00:03.00

    const long before = clock.sleeps;
    app::wait_seconds(clock, 0);
    app::wait_seconds(clock, -4);
    EXPECT_EQ(clock.sleeps, before);
}

TEST(WaitSecondsTest, CalendarTimeCrossesMidnight) {
    FakeClock clock(kDate, at(23, 59, 59, 0));
    const std::int64_t start = clock.calendar_time();
    app::wait_seconds(clock, 2);
    EXPECT_EQ(clock.calendar_time(), start + 2);
    EXPECT_EQ(clock.now().date.day, 15);
}

// An open that fails until attempt `opens_at` (0: never) and records the
// run-time clock at every attempt.
struct FakeOpen {
    // Not owned: the run clock must outlive this object, which reads it at every attempt.
    const app::RunClock* run;
    int opens_at = 0;
    std::vector<std::int32_t> attempt_times;

    std::int16_t operator()() {
        // Recorded before the comparison, so the size is the number of this attempt, counted from
        // 1. An `opens_at` of 0 therefore can't match.
        attempt_times.push_back(app::run_time(*run));
        return static_cast<int>(attempt_times.size()) == opens_at ? 0 : -1;
    }
};

struct RetryCase {
    const char* name;
    int attempts;
    int opens_at;
    bool opened;
    // The number of opens expected, which is the full `attempts` when none succeeds.
    int calls;
};

void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.name; }

class OpenWithRetriesTest : public ::testing::TestWithParam<RetryCase> {};

TEST_P(OpenWithRetriesTest, AttemptsAndPauses) {
    const RetryCase& c = GetParam();
    FakeClock clock(kDate, at(9, 30, 0, 0));
    const app::RunClock run = app::start_run_clock(clock);
    FakeOpen open{&run, c.opens_at, {}};

    // A notice is expected only if another attempt follows: with 5 attempts and a failed first one
    // the list is {4}. "OneAttemptOnly" fails as well but has nothing left to announce, so its
    // list stays empty.
    std::vector<int> notices;
    // The lambda refers to `open` instead of copying it, so the attempt times end up in the object
    // examined below.
    const bool opened = app::open_with_retries(
        c.attempts, run, [&open] { return open(); }, nullptr, [&](int more) { notices.push_back(more); });

    EXPECT_EQ(opened, c.opened);
    // The user is told once, at the first failure, how many attempts remain.
    if (c.calls > 1)
        EXPECT_EQ(notices, std::vector<int>{c.attempts - 1});
    else
        EXPECT_TRUE(notices.empty());
    // This has to be an ASSERT: the loop below indexes up to `calls` and would read past the end
    // of a shorter vector.
    ASSERT_EQ(static_cast<int>(open.attempt_times.size()), c.calls);
    for (int i = 0; i < c.calls; ++i) EXPECT_EQ(open.attempt_times[static_cast<std::size_t>(i)], 150 * i) << i;
    // Every failed attempt, the last one included, is followed by its pause.
    const int failed = c.opened ? c.calls - 1 : c.calls;
    // A successful attempt has no pause after it. "FreedDuringThirdPause" fails at 0, 150 and 300
    // and opens at 450, so 3 * 150 = 450; "KvutimsgNeverOpens" pauses after all five failures and
    // ends at 750.
    EXPECT_EQ(app::run_time(run), 150 * failed);
    EXPECT_EQ(clock.sleeps, 150 * failed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenWithRetriesTest,
    ::testing::Values(RetryCase{"FirstAttemptNoPause", app::kKvreportAttempts, 1, true, 1},
                      RetryCase{"FreedDuringThirdPause", app::kKvutimsgAttempts, 4, true, 4},
                      RetryCase{"OpensAtLastAttempt", app::kKvutimsgAttempts, 5, true, 5},
                      RetryCase{"KvutimsgNeverOpens", app::kKvutimsgAttempts, 0, false, 5},
                      RetryCase{"KvreportNeverOpens", app::kKvreportAttempts, 0, false, 15},
                      RetryCase{"OneAttemptOnly", 1, 0, false, 1}),
    [](const ::testing::TestParamInfo<RetryCase>& info) { return std::string(info.param.name); });

// The real open: the dictionary "KV01CDB.DBD" in the current folder.
class RealOpenTest : public ::testing::Test {
protected:
    // The real open looks for the dictionary in the current folder, which belongs to the whole
    // process, so the old one is kept and put back afterwards.
    void SetUp() override {
        saved_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_.path());
    }
    void TearDown() override {
        // TearDown runs before the members are destroyed, so the database is closed and the
        // process has left the folder by the time `dir_` goes. Windows refuses to remove a folder
        // that is some process's current one.
        db_close();
        std::filesystem::current_path(saved_);
    }
    kvtest::TempDir dir_;
    std::filesystem::path saved_;
};

TEST_F(RealOpenTest, OpensTheDictionaryInTheCurrentFolder) {
    format::SchemaSpec schema;
    schema.file_prefix = "KV01";
    schema.records.push_back({app::kGlobal, {kvtest::int_field(app::kGlobalKey, 0x01, 1, true),
                                             kvtest::text_field("Directory", 81)}});
    std::string error;
    // Nothing but the dictionary is written, no data file, and the open is still expected to
    // succeed at its first attempt.
    ASSERT_TRUE(format::write_dictionary_file(schema, dir_.file(app::kDictionaryFile), error)) << error;

    FakeClock clock(kDate, at(9, 0, 0, 0));
    const app::RunClock run = app::start_run_clock(clock);
    EXPECT_TRUE(app::open_with_retries(app::kKvreportAttempts, run));
    EXPECT_EQ(clock.sleeps, 0);
}

TEST_F(RealOpenTest, MissingDictionaryFailsAfterEveryPause) {
    FakeClock clock(kDate, at(9, 0, 0, 0));
    const app::RunClock run = app::start_run_clock(clock);
    EXPECT_FALSE(app::open_with_retries(app::kKvutimsgAttempts, run));
    // Five pauses and not four: the last failure is followed by its pause too, before the function
    // gives up.
    EXPECT_EQ(clock.sleeps, 5 * 150);
}

// What the first failure tells the user: what is awaited, where, and for how
// long.
TEST_F(RealOpenTest, TheRetryNoticeNamesWhatIsAwaited) {
    auto& host = platform::host_file_system();
    // This folder is only text for the message. What the notice finds depends on the dictionary
    // name in the current folder, which SetUp made the temporary one.
    const std::string folder = "/srv/bbs/BBS/KESTRAVA";
    EXPECT_EQ(app::retry_notice(host, folder, 14),
              "no KV01CDB.DBD in /srv/bbs/BBS/KESTRAVA; trying again every 1.5 s, 14 more times");
    EXPECT_EQ(app::retry_notice(host, folder, 1),
              "no KV01CDB.DBD in /srv/bbs/BBS/KESTRAVA; trying again every 1.5 s, 1 more time");
    std::filesystem::create_directory(app::kDictionaryFile);
    EXPECT_EQ(app::retry_notice(host, folder, 4), "KV01CDB.DBD in /srv/bbs/BBS/KESTRAVA is a folder, not a "
                                                  "dictionary; trying again every 1.5 s, 4 more times");
    // The folder has to go first, since a file of the same name can't be written while it is
    // there.
    std::filesystem::remove(app::kDictionaryFile);
    kvtest::write_text(dir_.file(app::kDictionaryFile), "not a dictionary at all");
    EXPECT_EQ(app::retry_notice(host, folder, 4), "KV01CDB.DBD in /srv/bbs/BBS/KESTRAVA or one of its files was "
                                                  "refused as damaged; trying again every 1.5 s, 4 more times");
}

}  // namespace

// ---- why the open failed ------------------------------------------------------

namespace {

TEST(OpenFailureReason, NamesWhatKeepsTheDictionaryShut) {
    kvtest::TempDir dir;
    const std::string dictionary = dir.file(app::kDictionaryFile);
    auto& host = platform::host_file_system();
    // Opens for reading and for writing refused, and opens for writing alone.
    platform::FaultFileSystem unreadable(host), read_only(host);
    // rfind with position 0 tests for a prefix. The space after "open read" matters: without it
    // the first prefix would match "open read-write" steps as well.
    unreadable.refuse_when([](const std::string& step) {
        return step.rfind("open read ", 0) == 0 || step.rfind("open read-write ", 0) == 0;
    });
    read_only.refuse_when([](const std::string& step) { return step.rfind("open read-write ", 0) == 0; });

    EXPECT_EQ(app::open_failure_reason(host, dictionary),
              "there is no dictionary " + dictionary + " in the current folder");
    std::filesystem::create_directory(dictionary);
    EXPECT_EQ(app::open_failure_reason(host, dictionary), dictionary + " is a folder, not a dictionary");
    std::filesystem::remove(dictionary);

    kvtest::write_text(dictionary, "not a dictionary at all");
    // Shows that the engine itself refuses this file, so the reason expected next agrees with a
    // real open.
    EXPECT_NE(db_open(dir.prefix().c_str(), app::kDictionaryFile, DB_SHARE_DENY_NONE), RC_OK);
    EXPECT_EQ(app::open_failure_reason(host, dictionary), dictionary + " or one of its files was refused as damaged");
    // The file still holds the bad text, so this check and the next also fix the order of the
    // reasons: refused access is named before damage.
    EXPECT_EQ(app::open_failure_reason(unreadable, dictionary), dictionary + " cannot be read");
    EXPECT_EQ(app::open_failure_reason(read_only, dictionary), dictionary + " is read-only");

#ifdef _WIN32
    // GTEST_SKIP returns from the test, so on Windows the checks above have run, the held case
    // below has not, and the test is reported as skipped.
    GTEST_SKIP() << "Windows applies a held file's sharing mode to every open, so the probes take a held "
                    "dictionary for one that cannot be read";
#endif
    // The handle stays open during the next check because the hold lasts only as long as it does.
    const platform::Handle held = host.open(dictionary, platform::Access::read_write, platform::Share::deny_read_write);
    ASSERT_NE(held, 0);
    EXPECT_EQ(app::open_failure_reason(host, dictionary), dictionary + " is held by another process");
    host.close(held);
}

}  // namespace
