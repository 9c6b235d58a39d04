// The waits on the run-time clock and on calendar time, and the open with
// retries.
#include "app/open_helpers.h"

#include <cstdio>

#include "app/schema.h"
#include "engine/db.h"
#include "engine/db_host.h"
#include "format/catalog.h"

namespace app {

std::int32_t hundredths_of_day(const platform::DosTime& t) {
    return ((t.hour * 60 + t.minute) * 60 + t.second) * 100 + t.hundredths;
}

RunClock start_run_clock(platform::Clock& clock) { return RunClock{&clock, hundredths_of_day(clock.now().time)}; }

std::int32_t run_time(const RunClock& run_clock) {
    std::int32_t elapsed = hundredths_of_day(run_clock.clock->now().time) - run_clock.start;
    if (elapsed < 0) elapsed += kHundredthsPerDay;
    return elapsed;
}

void wait_seconds(platform::Clock& clock, std::int32_t n) {
    const std::int64_t target = clock.calendar_time() + n;
    while (clock.calendar_time() < target) clock.sleep_step();
}

namespace {

void wait_hundredths(const RunClock& run_clock, std::int32_t hundredths) {
    const std::int32_t target = run_time(run_clock) + hundredths;
    while (run_time(run_clock) < target) run_clock.clock->sleep_step();
}

}  // namespace

void wait_milliseconds(const RunClock& run_clock, std::int32_t n) { wait_hundredths(run_clock, n / 10); }

void wait_microseconds(const RunClock& run_clock, std::int32_t n) { wait_hundredths(run_clock, n / 10000); }

std::int16_t open_database() { return db_open(nullptr, kDictionaryFile, kDictionaryShareMode); }

bool open_with_retries(int attempts, const RunClock& run_clock, const OpenAttempt& open,
                       const std::function<bool()>& give_up) {
    for (int made = 0; made < attempts;) {
        if (give_up && give_up()) return false;
        if (open() == 0) return true;
        wait_microseconds(run_clock, kRetryPauseMicroseconds);
        ++made;
    }
    return false;
}

std::string open_failure_reason(platform::FileSystem& fs, const std::string& dictionary) {
    switch (fs.find(dictionary)) {
        case platform::Found::nothing: return "there is no dictionary " + dictionary + " in the current folder";
        case platform::Found::directory: return dictionary + " is a folder, not a dictionary";
        case platform::Found::file: break;
    }
    // Each probe is closed at once; only whether it opened counts.
    auto opens = [&](platform::Access access, platform::Share share) {
        const platform::Handle h = fs.open(dictionary, access, share);
        if (h != 0) fs.close(h);
        return h != 0;
    };
    if (!opens(platform::Access::read, platform::Share::none)) return dictionary + " cannot be read";
    if (!opens(platform::Access::read_write, platform::Share::none)) return dictionary + " is read-only";
    if (!opens(platform::Access::read_write, platform::Share::deny_none))
        return dictionary + " is held by another process";
    return dictionary + " or one of its files was refused as damaged";
}

void write_standard_error_line(const std::string& line) {
    std::fputs(line.c_str(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

std::vector<std::string> open_database_file_names() {
    std::vector<std::string> names{kDictionaryFile};
    for (int t = 0; t < engine::db_record_type_count(); ++t) {
        names.push_back(format::key_file_name(engine::db_file_prefix(), t));
        names.push_back(format::data_file_name(engine::db_file_prefix(), t));
    }
    return names;
}

}  // namespace app
