// KVREPORT's seven reports: users, files by name, files by uploader,
// receivers, groups by group, groups by host, members. Each prints a heading
// with the date of the run, column titles, one line per record, totals and
// a form feed, reading the open database through the engine's key walks,
// member walks and owner reads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/schema.h"
#include "platform/clock.h"
#include "platform/text_stream.h"

namespace kvreport {

inline constexpr int kFirstReport = 1;
inline constexpr int kLastReport = 7;

// The date and time every heading of one run shows, taken once at start-up.
struct ReportDate {
    int month = 1;
    int day = 1;
    int year = 1980;  // full year; headings print its last two digits
    int hour = 0;
    int minute = 0;
    int second = 0;
};

ReportDate report_date(const platform::DosDateTime& now);

// The grouping value of the last line printed in full (reports 3, 4, 6, 7).
struct PreviousValue {
    std::array<char, 256> text{};
    std::size_t length = 0;
    bool set = false;  // false until report 6 prints its first host
};

// Everything the reports work with: the output, the run's date, a record
// area for each record type they read, and the grouping value.
struct ReportContext {
    platform::TextWriter* out = nullptr;
    ReportDate date;
    app::RecordArea user{};
    app::RecordArea file{};
    app::RecordArea receiver{};
    app::RecordArea group{};
    app::RecordArea member{};
    PreviousValue previous;
};

// Prints report `id` (kFirstReport to kLastReport; any other id prints
// nothing). The database must be open.
void print_report(int id, ReportContext& context);

}  // namespace kvreport
