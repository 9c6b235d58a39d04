// The host clock on Windows: local date and time of day from the system's
// local time (read together, to the millisecond), calendar time from the
// standard time function, and a sleep of one clock step.
#include <windows.h>

#include <ctime>

#include "platform/clock.h"

namespace platform {

namespace {

class HostClock final : public Clock {
public:
    DosDateTime now() override {
        SYSTEMTIME local{};
        ::GetLocalTime(&local);
        DosDateTime result;
        result.date.day = local.wDay;
        result.date.month = local.wMonth;
        result.date.year = local.wYear;
        result.time.hour = local.wHour;
        result.time.minute = local.wMinute;
        result.time.second = local.wSecond > 59 ? 59 : local.wSecond;
        result.time.hundredths = local.wMilliseconds > 999 ? 99 : local.wMilliseconds / 10;
        return result;
    }

    std::int64_t calendar_time() override { return static_cast<std::int64_t>(std::time(nullptr)); }

    void sleep_step() override { ::Sleep(kClockStepMilliseconds); }
};

}  // namespace

Clock& host_clock() {
    static HostClock clock;
    return clock;
}

}  // namespace platform
