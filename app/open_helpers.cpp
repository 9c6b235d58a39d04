// The waits on the run-time clock and on calendar time, and the open with
// retries.
#include "app/open_helpers.h"

#include "platform/environment.h"

#include <cstdio>

#include "app/schema.h"
#include "change/recovery.h"
#include "engine/db.h"
#include "engine/db_host.h"
#include "format/catalog.h"
#include "platform/current_folder.h"
#include "platform/std_streams.h"

namespace app {

// Turns clock readings into waits, and wraps opening the database in a retry loop that tells the
// user why it is waiting. A RunClock holds a start reading; run_time measures from it, and the
// short waits poll run_time until their target. open_with_retries runs an attempt, by default
// open_database, and pauses on that same clock after a failure. The journal, holder and file
// checks that refuse an open also supply the wording of the messages.
std::int32_t hundredths_of_day(const platform::DosTime& t) {
    return ((t.hour * 60 + t.minute) * 60 + t.second) * 100 + t.hundredths;
}

// Keeps the address of `clock`, so the clock must outlive the RunClock and its copies.
RunClock start_run_clock(platform::Clock& clock) { return RunClock{&clock, hundredths_of_day(clock.now().time)}; }

std::int32_t run_time(const RunClock& run_clock) {
    std::int32_t elapsed = hundredths_of_day(run_clock.clock->now().time) - run_clock.start;
    // Started at 23:59:50.00 (8,639,000) and read at 00:00:05.00 (500), the difference is
    // -8,638,500; adding a day gives 1,500, which is 15 seconds.
    if (elapsed < 0) elapsed += kHundredthsPerDay;
    return elapsed;
}

void wait_seconds(platform::Clock& clock, std::int32_t n) {
    // Calendar time carries the date, so midnight needs no correction here; with n zero or
    // negative the loop ends without sleeping.
    const std::int64_t target = clock.calendar_time() + n;
    while (clock.calendar_time() < target) clock.sleep_step();
}

namespace {

void wait_hundredths(const RunClock& run_clock, std::int32_t hundredths) {
    const std::int32_t target = run_time(run_clock) + hundredths;
    while (run_time(run_clock) < target) run_clock.clock->sleep_step();
}

}  // namespace

// The division drops the remainder: 19 ms waits for 1 hundredth, and anything under 10 ms returns
// at once.
void wait_milliseconds(const RunClock& run_clock, std::int32_t n) { wait_hundredths(run_clock, n / 10); }

// The retry pause of 1,500,000 becomes 150 hundredths; values under 10,000 become 0.
void wait_microseconds(const RunClock& run_clock, std::int32_t n) { wait_hundredths(run_clock, n / 10000); }

std::string pending_change_journal(platform::FileSystem& fs) {
    const change::PendingChange pending = change::pending_change(fs, "", kDictionaryFile);
    return !pending.undo.empty() ? pending.undo : pending.move;
}

// Both checks run afresh on every call, so a retry can succeed once the tool has finished.
std::int16_t open_database() {
    // A change a sysop tool began and did not finish: the files may be in
    // between, so the database does not open until a tool finishes it.
    if (!pending_change_journal(engine::db_file_system()).empty()) return RC_FATAL;
    // A sysop tool changing the database: its files are kept out, and an
    // open of one would wait for it (or break its hold).
    if (!engine::db_file_system().folder_holder("").empty()) return RC_FATAL;
    return db_open(nullptr, kDictionaryFile, kDictionaryShareMode);
}

bool open_with_retries(int attempts, const RunClock& run_clock, const OpenAttempt& open,
                       const std::function<bool()>& give_up, const RetryNotice& notice) {
    for (int made = 0; made < attempts;) {
        // Asked before the first attempt too; an empty function means never give up.
        if (give_up && give_up()) return false;
        if (open() == 0) return true;
        if (made == 0) {
            const std::string journal = pending_change_journal(engine::db_file_system());
            // Written directly and not as a note, so KV_QUIET does not silence it.
            if (!journal.empty())
                write_standard_error_line("a change to the database is not finished (" + journal +
                                          " in the current folder); kvedit, kvload or kvrepair run there finishes "
                                          "or undoes it");
        }
        // With 5 attempts the notice is told 4; with a single attempt there is nothing to
        // announce.
        if (made == 0 && attempts > 1 && notice) notice(attempts - 1);
        // Five failed attempts therefore take about 7.5 seconds in all.
        wait_microseconds(run_clock, kRetryPauseMicroseconds);
        ++made;
    }
    // Also reached, without any attempt, when `attempts` is zero or negative.
    return false;
}

namespace {

// What keeps an existing dictionary file shut, as a phrase to follow its
// name: " cannot be read", " is read-only", ...
std::string why_the_file_stays_shut(platform::FileSystem& fs, const std::string& dictionary) {
    // Each probe is closed at once; only whether it opened counts.
    auto opens = [&](platform::Access access, platform::Share share) {
        const platform::Handle h = fs.open(dictionary, access, share);
        // Handle 0 means the open failed, so there is nothing to close.
        if (h != 0) fs.close(h);
        return h != 0;
    };
    if (!opens(platform::Access::read, platform::Share::none)) return " cannot be read";
    // Differs from the probe before only in asking for write access, so a failure here points at
    // writing.
    if (!opens(platform::Access::read_write, platform::Share::none)) return " is read-only";
    // Only the share mode has changed now, so a refusal is put down to another process.
    if (!opens(platform::Access::read_write, platform::Share::deny_none)) return " is held by another process";
    return " or one of its files was refused as damaged";
}

}  // namespace

std::string open_failure_reason(platform::FileSystem& fs, const std::string& dictionary) {
    // Checked in the order open_database uses, so the reason named is the one that stopped it
    // first.
    const std::string journal = pending_change_journal(fs);
    if (!journal.empty()) return "a change to it is not finished (" + journal + ")";
    const std::string holder = fs.folder_holder("");
    if (!holder.empty()) return "a sysop tool is changing it (" + holder + ")";
    // Settles a missing name or a folder first, because the probes would report either as
    // unreadable.
    switch (fs.find(dictionary)) {
        case platform::Found::nothing: return "there is no dictionary " + dictionary + " in the current folder";
        case platform::Found::directory: return dictionary + " is a folder, not a dictionary";
        case platform::Found::file: break;
    }
    return dictionary + why_the_file_stays_shut(fs, dictionary);
}

std::string retry_notice(platform::FileSystem& fs, const std::string& folder, int more_attempts,
                         const std::string& dictionary) {
    std::string what;
    const std::string holder = fs.folder_holder("");
    if (!holder.empty()) what = dictionary + " in " + folder + " is being changed by " + holder;
    else switch (fs.find(dictionary)) {
        case platform::Found::nothing: what = "no " + dictionary + " in " + folder; break;
        case platform::Found::directory: what = dictionary + " in " + folder + " is a folder, not a dictionary"; break;
        case platform::Found::file: what = dictionary + " in " + folder + why_the_file_stays_shut(fs, dictionary); break;
    }
    const double pause_seconds = kRetryPauseMicroseconds / 1e6;
    char retries[96];
    // %g prints 1,500,000 microseconds as "1.5", and a count of 1 gives "1 more time".
    std::snprintf(retries, sizeof retries, "; trying again every %g s, %d more time%s", pause_seconds, more_attempts,
                  more_attempts == 1 ? "" : "s");
    return what + retries;
}

void notice_retries_on_standard_error(int more_attempts) {
    // The folder's full name, so that a run started by a BBS event shows
    // where it looked.
    std::string folder;
    if (!platform::current_folder(folder)) folder = "the current folder";
    write_note_line(retry_notice(platform::host_file_system(), folder, more_attempts));
}

// Only the exact value "1" counts; "0" or "yes" leaves the notes on.
bool notes_turned_off() { return platform::environment_value("KV_QUIET") == "1"; }

void write_note_line(const std::string& line) {
    if (!notes_turned_off()) write_standard_error_line(line);
}

void write_standard_error_line(const std::string& line) {
    // Going through c_str() ends the line at its first NUL byte.
    platform::write_standard_error(std::string(line.c_str()) + "\n");
}

std::vector<std::string> open_database_file_names() {
    std::vector<std::string> names{kDictionaryFile};
    // The count comes from the engine, so the database must be open; seven record types give 15
    // names, the dictionary first.
    for (int t = 0; t < engine::db_record_type_count(); ++t) {
        names.push_back(format::key_file_name(engine::db_file_prefix(), t));
        names.push_back(format::data_file_name(engine::db_file_prefix(), t));
    }
    return names;
}

}  // namespace app
