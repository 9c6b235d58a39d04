// The fake clock: a day number and the hundredths since its midnight, turned
// into a DOS date and time of day and into calendar seconds (taken as UTC).
#include "support/fake_clock.h"

namespace kvtest {

namespace {

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day at the end: January and February
    // belong to the year before.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // The constant moves day 0 to 1970-01-01: that date gives era 4 and day 135080 within it, and
    // 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

platform::DosDate civil_from_days(std::int64_t z) {
    z += 719468;
    // Division rounds toward zero, so the numerator is shifted for negative days to get the floor.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    platform::DosDate date;
    date.day = static_cast<int>(d);
    date.month = static_cast<int>(m);
    // Undoes the March-based year: January and February go back to the following civil year.
    date.year = static_cast<int>(y + (m <= 2));
    return date;
}

constexpr std::int64_t kDay = 8'640'000;

}  // namespace

void FakeClock::set(platform::DosDate date, platform::DosTime time) {
    day_number_ = days_from_civil(date.year, static_cast<unsigned>(date.month), static_cast<unsigned>(date.day));
    // The LL makes the whole sum 64-bit. One o'clock gives 360000.
    hundredths_ = ((time.hour * 60LL + time.minute) * 60 + time.second) * 100 + time.hundredths;
}

platform::DosDateTime FakeClock::now() {
    ++readings;
    platform::DosDateTime result;
    result.date = civil_from_days(day_number_);
    std::int64_t h = hundredths_;
    result.time.hundredths = static_cast<int>(h % 100);
    h /= 100;
    result.time.second = static_cast<int>(h % 60);
    h /= 60;
    result.time.minute = static_cast<int>(h % 60);
    result.time.hour = static_cast<int>(h / 60);
    // Moves on only after the result is filled, so a reading returns the time before its own step.
    advance(per_reading);
    return result;
}

std::int64_t FakeClock::calendar_time() { return day_number_ * 86400 + hundredths_ / 100; }

void FakeClock::sleep_step() {
    ++sleeps;
    advance(step);
}

void FakeClock::advance(std::int64_t hundredths) {
    hundredths_ += hundredths;
    // Whole days are carried before the remainder is kept: 8,639,999 + 1 gives the next day at 0.
    day_number_ += hundredths_ / kDay;
    hundredths_ %= kDay;
}

}  // namespace kvtest
