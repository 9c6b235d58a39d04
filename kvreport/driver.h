// KVREPORT's driver: the command line, the report date, the database open
// with retries, the dispatch of each argument to its report, and the close.
// It takes its clock, its output and its open attempt from the caller, so
// tests run it in-process on a fixed clock.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "app/open_helpers.h"
#include "platform/clock.h"
#include "platform/text_stream.h"

namespace kvreport {

// Exit codes.
inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 4;
inline constexpr int kExitNoDatabase = 8;
inline constexpr int kExitWriteFailed = 8;  // standard output refused the reports

// A command-line argument as a report identifier: optional leading white
// space, an optional sign, decimal digits up to the first other character;
// no digits gives 0. Values beyond 16 bits saturate, so they never wrap
// round onto a report number.
std::int16_t report_id(std::string_view argument);

// Runs KVREPORT with `arguments` (the program name not included) and
// returns the exit code. Output goes to `out`; the caller flushes it. The
// reason of a failed open and a missing ID go to `diagnose` (an ID that
// names no report is said on `out` alone). "--help" or "--version" as the
// only argument prints the usage or the version line and returns 0.
int run(std::span<const std::string_view> arguments, platform::Clock& clock, platform::TextWriter& out,
        const app::OpenAttempt& open = app::open_database,
        const app::Diagnostic& diagnose = app::write_standard_error_line);

}  // namespace kvreport
