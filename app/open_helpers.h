// Opening the database with retries, and the three waits both programs
// carry. The waits read the clock until it reaches its target, giving the
// processor away for at most one clock step between readings. The clock and
// the open are passed in, so tests use a fake clock and count attempts.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/file_system.h"
#include "app/schema.h"

namespace app {

// Hundredths of a second in one day.
inline constexpr std::int32_t kHundredthsPerDay = 8'640'000;
// The pause after a failed open attempt, in microseconds.
inline constexpr std::int32_t kRetryPauseMicroseconds = 1'500'000;
// Attempts of each program.
inline constexpr int kKvutimsgAttempts = 5;
inline constexpr int kKvreportAttempts = 15;

// The run-time clock: hundredths of a second since `start` was read from the
// time of day. When midnight has passed since then, a day is added.
struct RunClock {
    platform::Clock* clock;
    std::int32_t start;  // hundredths since midnight when the clock was started
};

// ((h * 60 + m) * 60 + s) * 100 + c
std::int32_t hundredths_of_day(const platform::DosTime& time);

// Starts a run-time clock now (the programs do this once, at start-up).
RunClock start_run_clock(platform::Clock& clock);
// Hundredths since the run-time clock was started.
std::int32_t run_time(const RunClock& run_clock);

// Return when calendar time has reached start + n seconds.
void wait_seconds(platform::Clock& clock, std::int32_t n);
// Return when the run-time clock has reached start + n / 10.
void wait_milliseconds(const RunClock& run_clock, std::int32_t n);
// Return when the run-time clock has reached start + n / 10000.
void wait_microseconds(const RunClock& run_clock, std::int32_t n);

// One open attempt: 0 when the database is open, anything else when not.
using OpenAttempt = std::function<std::int16_t()>;

// The journal of a change a sysop tool began in the current folder and did
// not finish (change/recovery.h's pending_change; the undo journal named
// first), or "" when there is none.
std::string pending_change_journal(platform::FileSystem& fs);

// db_open with no directory (the current one), "KV01CDB.DBD", deny none. A
// pending change journal makes the attempt fail (nothing is finished or
// undone here).
std::int16_t open_database();

// Told once, after the first failed attempt, how many attempts are left,
// so that the user learns what is awaited before the pauses begin.
using RetryNotice = std::function<void(int more_attempts)>;
// The programs' notice: what keeps the dictionary of the current folder
// shut and how long the retries go on, on standard error.
void notice_retries_on_standard_error(int more_attempts);

// Tries `open` up to `attempts` times, pausing 1.5 seconds after every
// failed attempt, the last one included. True when an attempt succeeded.
// When `give_up` is given and returns true before an attempt, no more
// attempts are made (a stop request need not wait for all of them). After
// the first failed attempt, when more are to come, `notice` is told how
// many.
bool open_with_retries(int attempts, const RunClock& run_clock, const OpenAttempt& open = open_database,
                       const std::function<bool()>& give_up = nullptr,
                       const RetryNotice& notice = notice_retries_on_standard_error);

// The notice's text, for the dictionary `dictionary` of the folder shown as
// `folder`: "no KV01CDB.DBD in /srv/bbs; trying again every 1.5 s, 14 more
// times", or what else keeps it shut in place of "no ...".
std::string retry_notice(platform::FileSystem& fs, const std::string& folder, int more_attempts,
                         const std::string& dictionary = kDictionaryFile);

// Why the dictionary `dictionary` of the current folder does not open, as
// far as the file layer can tell: missing, not a file, unreadable,
// read-only, held by another process with a denying share mode; when none of
// these holds, the engine refused it (or its files) as damaged. One phrase,
// naming the file.
std::string open_failure_reason(platform::FileSystem& fs, const std::string& dictionary = kDictionaryFile);

// One diagnostic line for the user (the programs write them to standard
// error); the text comes without its line end.
using Diagnostic = std::function<void(const std::string& line)>;
void write_standard_error_line(const std::string& line);

// Whether the environment variable KV_QUIET is "1": the door's programs then
// write no notes on standard error (what a run did, lines it skipped, the
// retries), only the reasons of failures. Their standard output is the same
// either way.
bool notes_turned_off();
// A note for standard error, left out when notes are turned off.
void write_note_line(const std::string& line);

// The dictionary and every key and data file name of the open database.
std::vector<std::string> open_database_file_names();

}  // namespace app
