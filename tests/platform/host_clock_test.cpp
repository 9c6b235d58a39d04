// The host clock: the DOS date and time of day are the local time of the
// calendar time, to within the two readings' distance.
#include <gtest/gtest.h>

#include <ctime>

#include "platform/clock.h"

namespace {

long long seconds_of_day(int hour, int minute, int second) { return hour * 3600LL + minute * 60LL + second; }

TEST(HostClock, DateAndTimeOfDayAreTheLocalCalendarTime) {
    auto& clock = platform::host_clock();
    const std::int64_t before = clock.calendar_time();
    const platform::DosDateTime now = clock.now();
    const std::int64_t after = clock.calendar_time();
    ASSERT_LE(before, after);

    EXPECT_GE(now.time.hundredths, 0);
    EXPECT_LE(now.time.hundredths, 99);
    EXPECT_LE(now.time.second, 59);
    // The reading lies between the two calendar times, as local time. The
    // calendar time may come from the system's coarse clock, which can lag
    // the precise one by a tick: a reading just past a second's turn may
    // then show the next second.
    bool matched = false;
    for (std::int64_t t = before; t <= after + 1 && !matched; ++t) {
        const std::time_t at = static_cast<std::time_t>(t);
        const std::tm* local = std::localtime(&at);
        ASSERT_NE(local, nullptr);
        matched = local->tm_year + 1900 == now.date.year && local->tm_mon + 1 == now.date.month &&
                  local->tm_mday == now.date.day &&
                  seconds_of_day(local->tm_hour, local->tm_min, local->tm_sec) ==
                      seconds_of_day(now.time.hour, now.time.minute, now.time.second);
    }
    EXPECT_TRUE(matched) << now.date.year << "-" << now.date.month << "-" << now.date.day << " " << now.time.hour
                         << ":" << now.time.minute << ":" << now.time.second;
}

}  // namespace
