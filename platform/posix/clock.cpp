// The host clock: local date and time of day from the system clock, calendar
// time from the standard time function, and a sleep of one clock step.
#include "platform/clock.h"

#include <chrono>
#include <ctime>
#include <thread>

namespace platform {

namespace {

class HostClock final : public Clock {
public:
    DosDateTime now() override {
        const auto point = std::chrono::system_clock::now();
        const std::time_t seconds = std::chrono::system_clock::to_time_t(point);
        const auto since_second = point - std::chrono::system_clock::from_time_t(seconds);
        long long millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_second).count();
        if (millis < 0) millis = 0;
        if (millis > 999) millis = 999;

        std::tm local{};
        DosDateTime result;
        if (localtime_r(&seconds, &local) == nullptr) return result;
        result.date.day = local.tm_mday;
        result.date.month = local.tm_mon + 1;
        result.date.year = local.tm_year + 1900;
        result.time.hour = local.tm_hour;
        result.time.minute = local.tm_min;
        // A leap second reads as the last second of its minute, as DOS keeps it.
        result.time.second = local.tm_sec > 59 ? 59 : local.tm_sec;
        result.time.hundredths = static_cast<int>(millis / 10);
        return result;
    }

    std::int64_t calendar_time() override { return static_cast<std::int64_t>(std::time(nullptr)); }

    void sleep_step() override { std::this_thread::sleep_for(std::chrono::milliseconds(kClockStepMilliseconds)); }
};

}  // namespace

Clock& host_clock() {
    static HostClock clock;
    return clock;
}

}  // namespace platform
