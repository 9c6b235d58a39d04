// KVREPORT from its command line to its exit code. The database stays open
// while all requested reports print, and every heading shows the date and
// time taken once, before the open.
#include "kvreport/driver.h"

#include "app/version.h"
#include "engine/db.h"
#include "kvreport/reports.h"
#include "platform/file_system.h"

namespace kvreport {

namespace {

void notice(platform::TextWriter& out) {
    out.write("\nKVREPORT - reports on the contents of the Kestrava door's database\n\n");
}

constexpr char kHelp[] =
    "Usage: KVREPORT ID [ID ...]\n"
    "\n"
    "Prints the reports named by their IDs on standard output, in the order given:\n"
    "  1 users, by name\n"
    "  2 files, by file name, with uploader and receivers\n"
    "  3 files, by uploader\n"
    "  4 receivers, by receiver\n"
    "  5 groups, by group, with host and members\n"
    "  6 groups, by host\n"
    "  7 group members, by member\n"
    "Run it in the folder that holds the Kestrava databases; it only reads them.\n"
    "\n"
    "Exit codes: 0 done (also when an ID named no report); 4 no ID given; 8 the\n"
    "database cannot be opened, or standard output cannot be written.\n";

// A fixed set of six characters, so the answer does not depend on the locale, and a negative char
// needs no cast, as it would for std::isspace.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

// Stops at the first other character without complaint: "2abc" gives 2 and so prints report 2,
// while "abc" gives 0, which run() answers as undefined.
std::int16_t report_id(std::string_view argument) {
    std::size_t i = 0;
    while (i < argument.size() && is_space(argument[i])) ++i;
    bool negative = false;
    if (i < argument.size() && (argument[i] == '+' || argument[i] == '-')) {
        negative = argument[i] == '-';
        ++i;
    }
    std::int32_t value = 0;
    for (; i < argument.size() && argument[i] >= '0' && argument[i] <= '9'; ++i) {
        value = value * 10 + (argument[i] - '0');
        // Clamping after each digit bounds the next step to 32768 * 10 + 9 = 327689, so no string
        // of digits can overflow value. Holding 32768 rather than 32767 lets -32768 come through
        // exact.
        if (value > 32768) value = 32768;  // saturated; stays out of range
    }
    if (negative) value = -value;
    // 99999 is held at 32768 above and becomes 32767 here; the cast alone would turn it into
    // -32768.
    if (value > INT16_MAX) value = INT16_MAX;
    return static_cast<std::int16_t>(value);
}

int run(std::span<const std::string_view> arguments, platform::Clock& clock, platform::TextWriter& out,
        const app::OpenAttempt& open, const app::Diagnostic& diagnose) {
    const app::RunClock run_clock = app::start_run_clock(clock);

    if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "--version")) {
        out.write(arguments[0] == "--help" ? std::string(kHelp) : app::version_line("kvreport"));
        return kExitOk;
    }

    if (arguments.empty()) {
        notice(out);
        out.write(">>ERROR: KVReport should be called with the ID of the report(s) desired.\n");
        out.write("\nExample:  KVREPORT 1 2\n");
        out.write("          Generates Reports #1 and #2\n");
        diagnose("kvreport: no report ID given; name one or more of 1 to 7, as in KVREPORT 1 2");
        return kExitUsage;
    }

    // The record areas and texts of the run, held for its whole length.
    ReportContext context;
    context.out = &out;
    context.date = report_date(clock.now());

    if (!app::open_with_retries(app::kKvreportAttempts, run_clock, open)) {
        out.write(">>ERROR:   Cannot Open Kestrava Databases\n\n");
        diagnose("kvreport: cannot open the database: " + app::open_failure_reason(platform::host_file_system()));
        return kExitNoDatabase;
    }

    for (const std::string_view argument : arguments) {
        const int id = report_id(argument);
        if (id >= kFirstReport && id <= kLastReport) {
            print_report(id, context);
        } else {
            notice(out);
            out.print("\n\aUndefined Report ID: %.*s\n", static_cast<int>(argument.size()), argument.data());
            out.write("Valid reports are 1 through 7\n\f");
        }
    }

    db_close();
    return kExitOk;
}

}  // namespace kvreport
