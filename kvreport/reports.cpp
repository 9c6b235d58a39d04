// The seven reports. Key walks run while the engine answers 0; any other
// answer (end, empty key, an error) ends the walk and the totals follow.
// Texts are read from the record areas only within their fields' widths.
#include "kvreport/reports.h"

#include <algorithm>
#include <cstring>

#include "engine/db.h"

namespace kvreport {

namespace {

using app::RecordArea;

// Counters. Wider than the 16 bits of old so that a large database never
// shows a negative count; "%6d" prints the same for anything below 32768.
using Counter = std::int32_t;

// Length of a field text as the precision of "%.*s".
int len(std::string_view s) { return static_cast<int>(s.size()); }

std::uint8_t* data(RecordArea& area) { return area.data(); }

// ---- headings ---------------------------------------------------------------

enum class Title { users, files, receivers, groups, members };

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
    c.previous.length = 0;
    c.previous.set = true;
}

// Byte for byte, with case.
bool same_as_previous(const ReportContext& c, std::string_view value) {
    return c.previous.set && std::string_view(c.previous.text.data(), c.previous.length) == value;
}

void remember(ReportContext& c, std::string_view value) {
    const std::size_t n = std::min(value.size(), c.previous.text.size() - 1);
    std::memcpy(c.previous.text.data(), value.data(), n);
    c.previous.text[n] = '\0';
    c.previous.length = n;
    c.previous.set = true;
}

// L dots, then spaces to 30 columns: the 30-column field of "%-30s".
void dot_leader(ReportContext& c, std::size_t length) {
    static constexpr char kDots[] = "..............................";
    static constexpr char kSpaces[] = "                              ";
    std::size_t left = length;
    while (left > 0) {
        const std::size_t n = std::min(left, sizeof kDots - 1);
        c.out->write(std::string_view(kDots, n));
        left -= n;
    }
    if (length < 30) c.out->write(std::string_view(kSpaces, 30 - length));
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
        c.out->print("%6d %-30.*s", app::user_security_level(c.user), len(name), name.data());
        ++users;
        c.out->write(users % 2 == 1 ? "     " : "\n");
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
        c.out->print("     %-13.*s%9lu  %-30.*s (Uploader)\n", len(name), name.data(),
                     static_cast<unsigned long>(app::file_expires(c.file)), len(uploader), uploader.data());
        for (int m = db_read_member_first(app::kFiles, app::kReceivers, data(c.receiver)); m == 0;
             m = db_read_member_next(app::kFiles, app::kReceivers, data(c.receiver))) {
            ++downloads;
            const std::string_view receiver = app::receiver_name(c.receiver);
            c.out->print("     ............  ........  %-30.*s (Receiver)\n", len(receiver), receiver.data());
        }
    }
    c.out->print("\n Total: %6d Files on File\n", files);
    c.out->print("        %6d Downloads Pending\n\f", downloads);
}

// One line of reports 3 and 4: a grouping name, then a file and its expiry.
// Returns true when the name was printed in full.
bool name_and_file_line(ReportContext& c, std::string_view name) {
    const std::string_view file = app::file_name(c.file);
    const auto expires = static_cast<unsigned long>(app::file_expires(c.file));
    if (!same_as_previous(c, name)) {
        c.out->print("             %-30.*s  %-13.*s%9lu\n", len(name), name.data(), len(file), file.data(), expires);
        remember(c, name);
        return true;
    }
    c.out->write("             ");
    dot_leader(c, name.size());
    c.out->print("  %-13.*s%9lu\n", len(file), file.data(), expires);
    return false;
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
        if (db_read_owner(app::kFiles, app::kReceivers, data(c.file)) != 0) continue;
        ++downloads;
        if (name_and_file_line(c, app::receiver_name(c.receiver))) ++receivers;
    }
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
        c.out->print("     %-30.*s  %-30.*s (Host)\n", len(group), group.data(), len(host), host.data());
        for (int m = db_read_member_first(app::kGroups, app::kMembers, data(c.member)); m == 0;
             m = db_read_member_next(app::kGroups, app::kMembers, data(c.member))) {
            const std::string_view member = app::member_name(c.member);
            c.out->print("     ..............................  %-30.*s (Member)\n", len(member), member.data());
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
        if (!same_as_previous(c, host)) {
            ++hosts;
            const std::string_view shown = host.empty() ? kNone : host;
            c.out->print("        %-30.*s  %-30.*s\n", len(shown), shown.data(), len(group), group.data());
            remember(c, host);
        } else {
            c.out->write("        ");
            if (c.previous.length == 0)
                c.out->write("......                        ");
            else
                dot_leader(c, host.size());
            c.out->print("  %-30.*s\n", len(group), group.data());
        }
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
        if (db_read_owner(app::kGroups, app::kMembers, data(c.group)) != 0) continue;
        const std::string_view member = app::member_name(c.member);
        const std::string_view group = app::group_name(c.group);
        if (!same_as_previous(c, member)) {
            c.out->print("        %-30.*s  %-30.*s\n", len(member), member.data(), len(group), group.data());
            remember(c, member);
            ++members;
        } else {
            c.out->write("        ");
            dot_leader(c, member.size());
            c.out->print("  %-30.*s\n", len(group), group.data());
        }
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
    static constexpr Report kReports[] = {users_report,     files_report,  uploaders_report, receivers_report,
                                          groups_report,    hosts_report,  members_report};
    if (id < kFirstReport || id > kLastReport) return;
    kReports[id - kFirstReport](context);
}

}  // namespace kvreport
