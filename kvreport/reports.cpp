// The seven reports. Key walks run while the engine answers 0; any other
// answer (end, empty key, an error) ends the walk and the totals follow.
// Texts are read from the record areas only within their fields' widths.
#include "kvreport/reports.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "engine/db.h"

namespace kvreport {

namespace {

using app::RecordArea;

// Counters. Wider than the 16 bits of old so that a large database never
// shows a negative count; "%6d" prints the same for anything below 32768.
using Counter = std::int32_t;

// One output line put together as "%-30s", "%9lu" and "%6d" would lay it
// out, then written in one piece. The room is far more than the widest line
// needs; what would not fit is cut.
class Line {
public:
    // Appends as much of s as still fits and drops the rest. The other layout methods go through
    // this one or repeat(), so used_ stays within bytes_ and a long name cannot write past the
    // line.
    Line& text(std::string_view s) {
        const std::size_t n = std::min(s.size(), bytes_.size() - used_);
        std::memcpy(bytes_.data() + used_, s.data(), n);
        used_ += n;
        return *this;
    }
    Line& spaces(std::size_t n) { return repeat(' ', n); }
    Line& repeat(char c, std::size_t n) {
        n = std::min(n, bytes_.size() - used_);
        std::memset(bytes_.data() + used_, c, n);
        used_ += n;
        return *this;
    }
    // Left-aligned in `width` columns; a longer text is not cut.
    Line& left(std::string_view s, std::size_t width) {
        // "BOB" in 30 columns gets 27 spaces. A text of the full width or more gets none, which
        // also keeps the unsigned width - s.size() from wrapping round.
        text(s);
        return s.size() < width ? spaces(width - s.size()) : *this;
    }
    // Right-aligned in `width` columns.
    template <typename Number>
    Line& right(Number value, std::size_t width) {
        // A 64-bit number with its sign fits in 24 bytes. to_chars writes no terminator, so the
        // length comes from its end pointer: 42 in 6 columns gives four spaces and two digits. A
        // number wider than the column is printed whole.
        char digits[24];
        const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
        const std::size_t n = ec == std::errc{} ? static_cast<std::size_t>(end - digits) : 0;
        if (n < width) spaces(width - n);
        return text(std::string_view(digits, n));
    }
    // L dots, then spaces to 30 columns: the 30-column field of "%-30s".
    Line& dot_leader(std::size_t length) {
        // Stands in for a repeated name: one of 8 characters becomes 8 dots and 22 spaces, so the
        // next column starts where it would after the name itself.
        repeat('.', length);
        return length < 30 ? spaces(30 - length) : *this;
    }
    void write_to(platform::TextWriter& out) const { out.write(std::string_view(bytes_.data(), used_)); }

private:
    std::array<char, 512> bytes_;
    std::size_t used_ = 0;
};

// The engine calls get a bare address with no length, so a RecordArea must have room for the
// largest record read into it.
std::uint8_t* data(RecordArea& area) { return area.data(); }

// ---- headings ---------------------------------------------------------------

enum class Title { users, files, receivers, groups, members };

// The formats take the same six numbers in one order: month, day, year, hour, minute, second. A
// new title must keep to it, because a single print call serves them all.
void heading(ReportContext& c, Title title) {
    const char* format = nullptr;
    switch (title) {
        case Title::users:
            format = "%02d/%02d/%02d               Kestrava Users Database Contents                %02d:%02d:%02d\n\n";
            break;
        case Title::files:
            format = "%02d/%02d/%02d               Kestrava Files Database Contents                %02d:%02d:%02d\n";
            break;
        case Title::receivers:
            format = "%02d/%02d/%02d             Kestrava Receivers Database Contents              %02d:%02d:%02d\n";
            break;
        case Title::groups:
            format = "%02d/%02d/%02d              Kestrava Groups Database Contents                %02d:%02d:%02d\n";
            break;
        case Title::members:
            format = "%02d/%02d/%02d              Kestrava Members Database Contents               %02d:%02d:%02d\n";
            break;
    }
    const ReportDate& d = c.date;
    // The year as the heading was laid out for it: two digits.
    const int year = ((d.year % 100) + 100) % 100;
    // The year 2005 becomes 5 and prints as 05. Adding 100 before the second remainder keeps a
    // minus sign out of the heading: -1 becomes 99.
    c.out->print(format, d.month, d.day, year, d.hour, d.minute, d.second);
}

// Texts printed with a line end of their own.
void lines(ReportContext& c, std::initializer_list<const char*> texts) {
    for (const char* text : texts) {
        c.out->write(text);
        c.out->put('\n');
    }
}

// ---- grouping ---------------------------------------------------------------

void start_grouping(ReportContext& c) {
    // The previous name starts as set but empty, so a first record with an empty name passes for a
    // repeat: its column stays blank and it is not added to the unique total. hosts_report starts
    // with set false instead, so that an empty host counts.
    c.previous.length = 0;
    c.previous.set = true;
}

// Byte for byte, with case.
bool same_as_previous(const ReportContext& c, std::string_view value) {
    // Looks at the last remembered name and no earlier one, so the unique totals rely on the key
    // walk bringing equal names together: A, A, B counts 2, but A, B, A would count 3.
    return c.previous.set && std::string_view(c.previous.text.data(), c.previous.length) == value;
}

void remember(ReportContext& c, std::string_view value) {
    // The text is copied because the next read overwrites the record area it came from. One byte
    // is kept for the terminator. A name longer than the rest would be cut and then match nothing,
    // so previous.text must stay wider than the widest name compared.
    const std::size_t n = std::min(value.size(), c.previous.text.size() - 1);
    std::memcpy(c.previous.text.data(), value.data(), n);
    c.previous.text[n] = '\0';
    c.previous.length = n;
    c.previous.set = true;
}

// ---- the reports ------------------------------------------------------------

void users_report(ReportContext& c) {
    Counter users = 0;
    heading(c, Title::users);
    lines(c, {"SecLvl Name                               SecLvl Name",
              "------ ------------------------------     ------ ------------------------------"});
    for (int rc = db_read_first(app::kUsers, app::kName, data(c.user)); rc == 0;
         rc = db_read_next(app::kUsers, app::kName, data(c.user))) {
        const std::string_view name = app::user_name(c.user);
        ++users;
        // Two users share an output line: an odd count is followed by a gap, an even one by the
        // line end. With three users the last line is still open, and the line end that begins the
        // total closes it; with four, that same line end leaves a blank line.
        Line()
            .right(app::user_security_level(c.user), 6)
            .text(" ")
            .left(name, 30)
            .text(users % 2 == 1 ? "     " : "\n")
            .write_to(*c.out);
    }
    c.out->print("\n Total: %6d Users on File\n\f", users);
}

void files_report(ReportContext& c) {
    Counter files = 0;
    Counter downloads = 0;
    heading(c, Title::files);
    lines(c, {"                       By FileName, Uploader, Receivers\n",
              "       FileName    Expires       Uploader/Receiver(s)",
              "     ------------  --------  ------------------------------"});
    for (int rc = db_read_first(app::kFiles, app::kFile, data(c.file)); rc == 0;
         rc = db_read_next(app::kFiles, app::kFile, data(c.file))) {
        ++files;
        const std::string_view name = app::file_name(c.file);
        const std::string_view uploader = app::file_uploader(c.file);
        // The widths follow the column heads: 5 spaces, 13 for the name, 9 for the expiry and 2
        // more spaces put the uploader in column 30, where the receiver lines below also start
        // theirs.
        Line()
            .text("     ")
            .left(name, 13)
            .right(static_cast<unsigned long>(app::file_expires(c.file)), 9)
            .text("  ")
            .left(uploader, 30)
            .text(" (Uploader)\n")
            .write_to(*c.out);
        // The call names the set and the receiving area but no file, so it works from the engine's
        // current one, just read by the outer walk. Reading into c.receiver leaves c.file intact.
        // For a file without receivers the loop ends at once.
        for (int m = db_read_member_first(app::kFiles, app::kReceivers, data(c.receiver)); m == 0;
             m = db_read_member_next(app::kFiles, app::kReceivers, data(c.receiver))) {
            // Counts receiver records, so a person waiting for three files adds three.
            ++downloads;
            const std::string_view receiver = app::receiver_name(c.receiver);
            Line().text("     ............  ........  ").left(receiver, 30).text(" (Receiver)\n").write_to(*c.out);
        }
    }
    c.out->print("\n Total: %6d Files on File\n", files);
    c.out->print("        %6d Downloads Pending\n\f", downloads);
}

// One line of reports 3 and 4: a grouping name, then a file and its expiry.
// Returns true when the name was printed in full.
bool name_and_file_line(ReportContext& c, std::string_view name) {
    // Uses c.file as the caller left it: uploaders_report fills it by its key walk,
    // receivers_report through db_read_owner. It must be filled before this call.
    const std::string_view file = app::file_name(c.file);
    const auto expires = static_cast<unsigned long>(app::file_expires(c.file));
    // Must be decided before remember() runs, or the name would match itself.
    const bool full = !same_as_previous(c, name);
    Line line;
    line.text("             ");
    if (full) {
        line.left(name, 30);
        remember(c, name);
    } else {
        line.dot_leader(name.size());
    }
    line.text("  ").left(file, 13).right(expires, 9).text("\n").write_to(*c.out);
    return full;
}

void uploaders_report(ReportContext& c) {
    Counter files = 0;
    Counter uploaders = 0;
    start_grouping(c);
    heading(c, Title::files);
    lines(c, {"                            By Uploader, FileName\n",
              "                       Uploader                FileName    Expires",
              "             ------------------------------  ------------  --------"});
    for (int rc = db_read_first(app::kFiles, app::kUploader, data(c.file)); rc == 0;
         rc = db_read_next(app::kFiles, app::kUploader, data(c.file))) {
        ++files;
        // For files by ANN, ANN and BOB this counts 3 files and 2 uploaders: the second ANN prints
        // as three dots and returns false.
        if (name_and_file_line(c, app::file_uploader(c.file))) ++uploaders;
    }
    c.out->print("\n Total: %6d Files on File\n", files);
    c.out->print("        %6d Unique Uploaders\n\f", uploaders);
}

void receivers_report(ReportContext& c) {
    Counter receivers = 0;
    Counter downloads = 0;
    start_grouping(c);
    heading(c, Title::receivers);
    lines(c, {"                            By Receiver, FileName\n",
              "                       Receiver                FileName    Expires",
              "             ------------------------------  ------------  --------"});
    for (int rc = db_read_first(app::kReceivers, app::kDnloader, data(c.receiver)); rc == 0;
         rc = db_read_next(app::kReceivers, app::kDnloader, data(c.receiver))) {
        // The walk goes by receiver, so the file comes from the owner of the current record.
        // Without an owner c.file may still hold an earlier receiver's file, so the record is left
        // out of the lines and both totals; continue still moves on to the next one.
        if (db_read_owner(app::kFiles, app::kReceivers, data(c.file)) != 0) continue;
        ++downloads;
        if (name_and_file_line(c, app::receiver_name(c.receiver))) ++receivers;
    }
    // The first figure counts distinct names, the second printed lines: ANN waiting for two files
    // and BOB for one give 2 and 3.
    c.out->print("\n Total: %6d Receivers on File\n", receivers);
    c.out->print("        %6d Downloads pending\n\f", downloads);
}

constexpr std::string_view kNone = "{none}";

void groups_report(ReportContext& c) {
    Counter groups = 0;
    heading(c, Title::groups);
    lines(c, {"                             By Group, Host/Member\n",
              "                 Group                         Host/Member",
              "     ------------------------------  ------------------------------"});
    for (int rc = db_read_first(app::kGroups, app::kGroup, data(c.group)); rc == 0;
         rc = db_read_next(app::kGroups, app::kGroup, data(c.group))) {
        ++groups;
        const std::string_view group = app::group_name(c.group);
        std::string_view host = app::group_host(c.group);
        if (host.empty()) host = kNone;
        Line().text("     ").left(group, 30).text("  ").left(host, 30).text(" (Host)\n").write_to(*c.out);
        // Members are printed but enter no total; the figure at the end counts groups.
        for (int m = db_read_member_first(app::kGroups, app::kMembers, data(c.member)); m == 0;
             m = db_read_member_next(app::kGroups, app::kMembers, data(c.member))) {
            const std::string_view member = app::member_name(c.member);
            Line().text("     ..............................  ").left(member, 30).text(" (Member)\n").write_to(*c.out);
        }
    }
    c.out->print("\n Total: %6d Groups on File\n\f", groups);
}

void hosts_report(ReportContext& c) {
    Counter groups = 0;
    Counter hosts = 0;
    // Nothing printed yet: the first group's host differs, even an empty one.
    c.previous.length = 0;
    c.previous.set = false;
    heading(c, Title::groups);
    lines(c, {"                                 By Host, Group\n",
              "                    Host                            Group",
              "        ------------------------------  ------------------------------"});
    for (int rc = db_read_first(app::kGroups, app::kHost, data(c.group)); rc == 0;
         rc = db_read_next(app::kGroups, app::kHost, data(c.group))) {
        ++groups;
        const std::string_view host = app::group_host(c.group);
        const std::string_view group = app::group_name(c.group);
        Line line;
        line.text("        ");
        if (!same_as_previous(c, host)) {
            ++hosts;
            // The placeholder goes to the print alone. remember() stores the empty host itself, so
            // that the next empty one matches it and the two count as one host.
            line.left(host.empty() ? kNone : host, 30);
            remember(c, host);
        } else if (c.previous.length == 0) {
            // Reached when this host and the previous one are both empty. dot_leader(0) would
            // print nothing but spaces, so six dots stand for the six characters of {none}.
            line.text("......                        ");
        } else {
            line.dot_leader(host.size());
        }
        line.text("  ").left(group, 30).text("\n").write_to(*c.out);
    }
    c.out->print("\n Total: %6d Groups on File\n", groups);
    c.out->print("        %6d Unique Hosts\n\f", hosts);
}

void members_report(ReportContext& c) {
    Counter members = 0;
    start_grouping(c);
    heading(c, Title::members);
    lines(c, {"                                By Member, Group\n",
              "                   Member                           Group",
              "        ------------------------------  ------------------------------"});
    for (int rc = db_read_first(app::kMembers, app::kMember, data(c.member)); rc == 0;
         rc = db_read_next(app::kMembers, app::kMember, data(c.member))) {
        // Skipped before the name is compared or remembered, so a member whose first group cannot
        // be read is still printed in full and counted at the next record that has one.
        if (db_read_owner(app::kGroups, app::kMembers, data(c.group)) != 0) continue;
        const std::string_view member = app::member_name(c.member);
        const std::string_view group = app::group_name(c.group);
        Line line;
        line.text("        ");
        if (!same_as_previous(c, member)) {
            line.left(member, 30);
            remember(c, member);
            // Counts names, not memberships: a member of three groups fills three lines and adds
            // 1.
            ++members;
        } else {
            line.dot_leader(member.size());
        }
        line.text("  ").left(group, 30).text("\n").write_to(*c.out);
    }
    c.out->print("\n Total: %6d Unique Members on File\n\f", members);
}

}  // namespace

ReportDate report_date(const platform::DosDateTime& now) {
    ReportDate d;
    d.month = now.date.month;
    d.day = now.date.day;
    d.year = now.date.year;
    d.hour = now.time.hour;
    d.minute = now.time.minute;
    d.second = now.time.second;
    return d;
}

void print_report(int id, ReportContext& context) {
    using Report = void (*)(ReportContext&);
    // The order of this table is the numbering of the reports. A new report goes at the end, with
    // kLastReport and the help text in the driver changed to match.
    static constexpr Report kReports[] = {users_report,     files_report,  uploaders_report, receivers_report,
                                          groups_report,    hosts_report,  members_report};
    // run() checks the range too; here the test keeps the table index valid for other callers, who
    // get no output for an unknown ID.
    if (id < kFirstReport || id > kLastReport) return;
    kReports[id - kFirstReport](context);
}

}  // namespace kvreport
