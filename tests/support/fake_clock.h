// A fake clock for tests: time stands still until someone sleeps, and each
// sleep moves it on by one clock step (or a chosen amount). Counts sleeps.
#pragma once

#include <cstdint>

#include "platform/clock.h"

namespace kvtest {

class FakeClock final : public platform::Clock {
public:
    FakeClock() = default;
    FakeClock(platform::DosDate date, platform::DosTime time) { set(date, time); }

    void set(platform::DosDate date, platform::DosTime time);

    platform::DosDateTime now() override;
    std::int64_t calendar_time() override;
    void sleep_step() override;

    // Moves the clock on by `hundredths` (crossing midnight into the next day).
    void advance(std::int64_t hundredths);

    // Hundredths each sleep moves the clock on (default one clock step).
    std::int64_t step = 1;
    // Hundredths each reading of now() moves the clock on (default none).
    std::int64_t per_reading = 0;
    // How often sleep_step was called.
    long sleeps = 0;
    // How often now() was read.
    long readings = 0;

private:
    std::int64_t day_number_ = 0;     // days since 1970-01-01
    std::int64_t hundredths_ = 0;     // since midnight
};

}  // namespace kvtest
