// The platform clocks: the DOS date, the DOS time of day (to the hundredth),
// calendar time in seconds, and a short sleep of at most one clock step.
// Code above the platform layer reads time only through a Clock&, so tests
// pass a fake one.
#pragma once

#include <cstdint>

namespace platform {

// DOS time of day.
struct DosTime {
    int hour = 0;        // 0..23
    int minute = 0;      // 0..59
    int second = 0;      // 0..59
    int hundredths = 0;  // 0..99
};

// DOS date.
struct DosDate {
    int day = 1;         // 1..31
    int month = 1;       // 1..12
    int year = 1980;     // full year, e.g. 2026
};

// Date and time of day read at one instant.
struct DosDateTime {
    DosDate date;
    DosTime time;
};

// One clock step of the DOS time of day, in milliseconds.
inline constexpr int kClockStepMilliseconds = 10;

class Clock {
public:
    virtual ~Clock() = default;
    // The local date and time of day, read together.
    virtual DosDateTime now() = 0;
    // Seconds since the epoch, as the standard time function gives them.
    virtual std::int64_t calendar_time() = 0;
    // Gives the processor away for at most one clock step (10 ms).
    virtual void sleep_step() = 0;
};

// The host's clock. One instance serves the whole process; it holds no state.
Clock& host_clock();

}  // namespace platform
