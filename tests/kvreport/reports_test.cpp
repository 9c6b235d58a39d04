// Golden outputs of the seven reports on databases built through the
// engine: whole outputs compared byte for byte, the expected texts written
// from the report layouts with their spaces visible.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/schema.h"
#include "engine/db_host.h"
#include "kvreport/report_fixture.h"
#include "platform/testing/fault_file_system.h"
#include "platform/file_system.h"
#include "support/db_builders.h"

namespace kvtest {
namespace {

using ReportsTest = KvreportTest;

// ---- every report on an empty database -----------------------------------

struct EmptyCase {
    // Serves both as the command line argument and, behind "Report", as the test's name, so it may
    // hold only characters gtest accepts in a name.
    const char* id;
    // Written with LF line ends; the test passes it through dos() before comparing.
    std::string expected;
};

// gtest finds this by argument-dependent lookup when it prints a parameter; without it a failure
// would show the struct as raw bytes.
void PrintTo(const EmptyCase& c, std::ostream* os) { *os << "report " << c.id; }

class EmptyReportTest : public KvreportTest, public ::testing::WithParamInterface<EmptyCase> {};

// SetUp() gives each parameter a fresh database, and run() closes and reopens it without adding a
// record, so the walks find nothing to list.
TEST_P(EmptyReportTest, HeadingTitlesZeroTotalsAndFormFeed) {
    const std::string out = run({GetParam().id});
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out, dos(GetParam().expected));
}

// The comparison is byte for byte, so small differences between the layouts count: report 2 ends
// with "Downloads Pending", report 4 with "Downloads pending". The titles end their own line, so
// the "\n" before " Total:" shows as an empty line here.
INSTANTIATE_TEST_SUITE_P(
    AllReports, EmptyReportTest,
    ::testing::Values(
        EmptyCase{"1", kUsersHeading + kUsersTitles + "\n Total:      0 Users on File\n\f"},
        EmptyCase{"2", kFilesHeading + kFilesTitles +
                           "\n Total:      0 Files on File\n"
                           "             0 Downloads Pending\n\f"},
        EmptyCase{"3", kFilesHeading + kUploadersTitles +
                           "\n Total:      0 Files on File\n"
                           "             0 Unique Uploaders\n\f"},
        EmptyCase{"4", kReceiversHeading + kReceiversTitles +
                           "\n Total:      0 Receivers on File\n"
                           "             0 Downloads pending\n\f"},
        EmptyCase{"5", kGroupsHeading + kGroupsTitles + "\n Total:      0 Groups on File\n\f"},
        EmptyCase{"6", kGroupsHeading + kHostsTitles +
                           "\n Total:      0 Groups on File\n"
                           "             0 Unique Hosts\n\f"},
        EmptyCase{"7", kMembersHeading + kMembersTitles + "\n Total:      0 Unique Members on File\n\f"}),
    [](const ::testing::TestParamInfo<EmptyCase>& info) { return std::string("Report") + info.param.id; });

// ---- report 1 ----------------------------------------------------------------

std::string user_cell(int level, std::string_view name) { return right(level, 6) + " " + left(name, 30); }

struct UsersCase {
    const char* name;
    // Both the number of users to add, taken from the end of the test's list, and the total the
    // report must show. It must lie between 0 and the length of that list (3).
    int users;
    // The lines between the column titles and the totals, including the padding after a left-hand
    // cell that has no neighbour.
    std::string body;
};

void PrintTo(const UsersCase& c, std::ostream* os) { *os << c.users << " users"; }

class UsersReportTest : public KvreportTest, public ::testing::WithParamInterface<UsersCase> {};

TEST_P(UsersReportTest, UsersGoTwoToALine) {
    // Added out of order; listed by name.
    const std::vector<std::pair<const char*, int>> all = {{"Carol Ng", -1}, {"alice Brown", 10}, {"Bob Stone", 250}};
    // Takes the last users: 1 gives Bob, 2 gives alice and Bob, 3 puts Carol in front of them.
    // With three, the order of adding (Carol, alice, Bob) differs from the listed order (alice,
    // Bob, Carol), which also shows that case is ignored: by plain byte values "alice" would come
    // after "Carol".
    std::vector<std::pair<const char*, int>> some(all.end() - GetParam().users, all.end());
    for (const auto& [name, level] : some) ASSERT_TRUE(add_user(name, static_cast<std::int16_t>(level)));

    const std::string out = run({"1"});
    // The "\n" before " Total:" does two jobs. After an odd number of users it ends the
    // half-filled line, so no empty line appears; after an even number the line has already ended
    // and it makes an empty one.
    EXPECT_EQ(out, dos(kUsersHeading + kUsersTitles + GetParam().body + "\n Total: " +
                       right(GetParam().users, 6) + " Users on File\n\f"));
}

// A left-hand cell is followed by five spaces and a right-hand cell by the line end. Three users
// thus give one full line and one that stops after the five spaces.
INSTANTIATE_TEST_SUITE_P(
    Counts, UsersReportTest,
    ::testing::Values(UsersCase{"One", 1, user_cell(250, "Bob Stone") + "     "},
                      UsersCase{"Two", 2, user_cell(10, "alice Brown") + "     " + user_cell(250, "Bob Stone") + "\n"},
                      UsersCase{"Three", 3,
                                user_cell(10, "alice Brown") + "     " + user_cell(250, "Bob Stone") + "\n" +
                                    user_cell(-1, "Carol Ng") + "     "}),
    [](const ::testing::TestParamInfo<UsersCase>& info) { return std::string(info.param.name); });

TEST_F(ReportsTest, TextFieldsAreReadOnlyWithinTheirWidth) {
    // 31 letters fill the name with no NUL; the security level behind it
    // reads as the bytes "AA" and must not show as part of the name.
    const std::string full_name(31, 'N');
    // 0x4141 is 65 * 256 + 65 = 16705, the level expected below. Both bytes are the letter A, so
    // the byte order does not matter and neither byte is a NUL that could end the name by chance.
    ASSERT_TRUE(add_user(full_name, 0x4141));
    const std::string full_group(31, 'G');
    ASSERT_TRUE(add_group(full_group, "Host"));

    // left() keeps a text longer than its width whole, so the 31-letter names make their cells one
    // column wider than usual, and what follows moves right by one.
    EXPECT_EQ(run({"1", "5"}),
              dos(kUsersHeading + kUsersTitles + user_cell(16705, full_name) + "     " +
                  "\n Total:      1 Users on File\n\f" +                                         //
                  kGroupsHeading + kGroupsTitles + "     " + full_group + "  " + left("Host", 30) + " (Host)\n" +
                  "\n Total:      1 Groups on File\n\f"));
}

// ---- report 2 ----------------------------------------------------------------

std::string file_line(std::string_view file, unsigned long expires, std::string_view uploader) {
    // The columns add up to the titles': 5 + 13 + 9 + 2 = 29 characters before the uploader. A
    // ten-digit value such as 4294967295 is wider than its 9 columns; right() does not cut it, so
    // the rest of that line moves one column to the right.
    return "     " + left(file, 13) + right(static_cast<long long>(expires), 9) + "  " + left(uploader, 30) +
           " (Uploader)\n";
}
// The dots stand for the file name and the expiry and have a fixed length here, unlike those of
// leader(), which follow the length of the repeated value.
std::string receiver_line(std::string_view receiver) {
    return "     ............  ........  " + left(receiver, 30) + " (Receiver)\n";
}

// Two files with receivers, one without, and receivers connected to no file.
void add_files_and_receivers() {
    // The order of calls matters: add_receiver() connects to the file added last, so the receivers
    // up to the next add_file() belong to SETUP.EXE. The expiry is the largest unsigned 32-bit
    // value, which would print as -1 if it were treated as signed.
    ASSERT_TRUE(add_file("SETUP.EXE", "Dana Ruiz", 4294967295u));
    ASSERT_TRUE(add_receiver(""));
    ASSERT_TRUE(add_receiver("Bob Stone"));
    // The loose receivers sit between connected ones and share a name with one of them, so that a
    // report has to tell them apart by their connection and not by their name.
    ASSERT_TRUE(add_loose_receiver("Bob Stone"));
    ASSERT_TRUE(add_loose_receiver("Aaron Loose"));
    ASSERT_TRUE(add_file("ALONE.TXT", "Carol Ng", 0));
    ASSERT_TRUE(add_file("GAMES.ZIP", "Dana Ruiz", 20260401));
    ASSERT_TRUE(add_receiver("Carol Ng"));
    // By now GAMES.ZIP is the file added last, so the older file is named explicitly. The new
    // receiver goes to the end of that file's chain.
    ASSERT_TRUE(add_receiver_to("SETUP.EXE", "Carol Ng"));
    ASSERT_TRUE(add_receiver_to("GAMES.ZIP", "Bob Stone"));
}

// Files come by name, but receivers in the order they were connected: Carol before Bob under
// GAMES.ZIP. The 5 pending downloads are 0 for ALONE.TXT, 2 for GAMES.ZIP and 3 for SETUP.EXE; the
// two loose receivers are neither listed nor counted.
TEST_F(ReportsTest, FilesWithUploaderAndReceivers) {
    add_files_and_receivers();
    EXPECT_EQ(run({"2"}), dos(kFilesHeading + kFilesTitles +                     //
                              file_line("ALONE.TXT", 0, "Carol Ng") +            // no receivers
                              file_line("GAMES.ZIP", 20260401, "Dana Ruiz") +    //
                              receiver_line("Carol Ng") +                        //
                              receiver_line("Bob Stone") +                       //
                              file_line("SETUP.EXE", 4294967295u, "Dana Ruiz") + // chain order
                              receiver_line("") +                                //
                              receiver_line("Bob Stone") +                       //
                              receiver_line("Carol Ng") +                        //
                              "\n Total:      3 Files on File\n"
                              "             5 Downloads Pending\n\f"));
}

// ---- reports 3 and 4: grouping by uploader and by receiver ---------------------

std::string name_file_line(std::string_view name, std::string_view file, unsigned long expires) {
    return "             " + left(name, 30) + "  " + left(file, 13) + right(static_cast<long long>(expires), 9) + "\n";
}
// Takes the length of the repeated name, not the name: 9 gives nine dots and 21 spaces, 0 gives 30
// spaces, the same as an empty name printed in full.
std::string repeat_file_line(std::size_t name_length, std::string_view file, unsigned long expires) {
    return "             " + leader(name_length) + "  " + left(file, 13) + right(static_cast<long long>(expires), 9) +
           "\n";
}

TEST_F(ReportsTest, FilesByUploaderGroupWithDotLeaders) {
    const std::string thirty = "Maximilian Alexander Wolfsberg";
    // The expected text below spells out thirty dots, so the name must fill the column exactly and
    // leave no padding.
    ASSERT_EQ(thirty.size(), 30u);
    ASSERT_TRUE(add_file("M1.ZIP", thirty, 7));
    ASSERT_TRUE(add_file("A1.ZIP", "Alice", 1));
    ASSERT_TRUE(add_file("NONAME.ZIP", "", 99));  // an empty uploader sorts first
    ASSERT_TRUE(add_file("A2.ZIP", "Alice", 2));
    ASSERT_TRUE(add_file("M2.ZIP", thirty, 8));
    ASSERT_TRUE(add_file("A3.ZIP", "Alice", 3));
    ASSERT_TRUE(add_file("LOWER.ZIP", "alice", 4));  // equal in the key, not in print

    // Four different uploaders are on file, yet the total is 3. The empty one equals the starting
    // value of the comparison and so counts as a repeat, while "Alice" and "alice" count
    // separately because the comparison for printing respects case.
    EXPECT_EQ(run({"3"}), dos(kFilesHeading + kUploadersTitles +
                              // previous value starts empty: the empty uploader is a repeat
                              "             " + std::string(30, ' ') + "  NONAME.ZIP          99\n" +
                              name_file_line("Alice", "A1.ZIP", 1) +  //
                              "             .....                           A2.ZIP               2\n"
                              "             .....                           A3.ZIP               3\n" +
                              name_file_line("alice", "LOWER.ZIP", 4) +  //
                              name_file_line(thirty, "M1.ZIP", 7) +      //
                              "             ..............................  M2.ZIP               8\n"
                              "\n Total:      7 Files on File\n"
                              "             3 Unique Uploaders\n\f"));
}

TEST_F(ReportsTest, ReceiversGroupAndSkipThoseWithoutAFile) {
    // Seven receivers less the two without a file leave 5 downloads. The loose "Bob Stone" between
    // the two connected ones does not break the group: the next line still shows nine dots. The
    // empty receiver comes first and counts as a repeat, so only Bob and Carol make up the total
    // of 2.
    add_files_and_receivers();
    // By receiver: "" (SETUP), "Aaron Loose" (no file), "Bob Stone" (SETUP),
    // "Bob Stone" (no file), "Bob Stone" (GAMES), "Carol Ng" (GAMES),
    // "Carol Ng" (SETUP).
    EXPECT_EQ(run({"4"}), dos(kReceiversHeading + kReceiversTitles +                     //
                              repeat_file_line(0, "SETUP.EXE", 4294967295u) +             //
                              name_file_line("Bob Stone", "SETUP.EXE", 4294967295u) +     //
                              repeat_file_line(9, "GAMES.ZIP", 20260401) +                //
                              name_file_line("Carol Ng", "GAMES.ZIP", 20260401) +         //
                              repeat_file_line(8, "SETUP.EXE", 4294967295u) +             //
                              "\n Total:      2 Receivers on File\n"
                              "             5 Downloads pending\n\f"));
}

// ---- reports 5, 6 and 7 ------------------------------------------------------

// Groups with hosts (two without), members in the ordered set, and members
// connected to no group.
void add_groups_and_members() {
    // As with files, add_member() connects to the group added last, and a loose member in between
    // does not change that: kate still goes to Alpha. Delta and Epsilon get no members.
    ASSERT_TRUE(add_group("Alpha", "Zed"));
    ASSERT_TRUE(add_member("Mike"));
    ASSERT_TRUE(add_loose_member("Mike"));
    ASSERT_TRUE(add_member("kate"));  // the set orders by member: kate before Mike
    ASSERT_TRUE(add_group("Beta", ""));
    ASSERT_TRUE(add_member("Mike"));
    ASSERT_TRUE(add_group("Gamma", ""));
    ASSERT_TRUE(add_member(""));
    ASSERT_TRUE(add_group("Delta", "Zed"));
    ASSERT_TRUE(add_group("Epsilon", "Amy"));
    ASSERT_TRUE(add_loose_member("Aaron"));
}

std::string group_line(std::string_view group, std::string_view host) {
    return "     " + left(group, 30) + "  " + left(host, 30) + " (Host)\n";
}
// The dots cover the whole group column whatever the length of the group's name.
std::string member_line(std::string_view member) {
    return "     ..............................  " + left(member, 30) + " (Member)\n";
}

// Groups come by name although Gamma was added before Delta. An empty host shows as "{none}", but
// an empty member stays blank.
TEST_F(ReportsTest, GroupsWithHostsAndMembers) {
    add_groups_and_members();
    EXPECT_EQ(run({"5"}), dos(kGroupsHeading + kGroupsTitles +          //
                              group_line("Alpha", "Zed") +              //
                              member_line("kate") +                     //
                              member_line("Mike") +                     //
                              group_line("Beta", "{none}") +            //
                              member_line("Mike") +                     //
                              group_line("Delta", "Zed") +              //
                              group_line("Epsilon", "Amy") +            //
                              group_line("Gamma", "{none}") +           //
                              member_line("") +                         //
                              "\n Total:      5 Groups on File\n\f"));
}

// The empty host is replaced by "{none}" before the leader is formed, so its repeat shows six
// dots, the length of the text printed. It also counts: {none}, Amy and Zed make 3, unlike the
// empty uploader that report 3 leaves out.
TEST_F(ReportsTest, GroupsByHostCountTheEmptyHostOnce) {
    add_groups_and_members();
    EXPECT_EQ(run({"6"}), dos(kGroupsHeading + kHostsTitles +
                              "        {none}                          Beta                          \n"
                              "        ......                          Gamma                         \n"
                              "        Amy                             Epsilon                       \n"
                              "        Zed                             Alpha                         \n"
                              "        ...                             Delta                         \n"
                              "\n Total:      5 Groups on File\n"
                              "             3 Unique Hosts\n\f"));
}

// The blank line for Gamma is the empty member, treated as a repeat and not counted, so kate and
// Mike make 2. The loose Mike between the connected ones is skipped without starting a new group,
// hence the four dots before Beta.
TEST_F(ReportsTest, MembersByMemberSkipThoseWithoutAGroup) {
    add_groups_and_members();
    // By member: "" (Gamma), "Aaron" (no group), "kate" (Alpha), "Mike"
    // (Alpha), "Mike" (no group), "Mike" (Beta).
    EXPECT_EQ(run({"7"}), dos(kMembersHeading + kMembersTitles +
                              "                                        Gamma                         \n"
                              "        kate                            Alpha                         \n"
                              "        Mike                            Alpha                         \n"
                              "        ....                            Beta                          \n"
                              "\n Total:      2 Unique Members on File\n\f"));
}

TEST_F(ReportsTest, FirstHostIsAlwaysPrintedInFull) {
    // Whatever the first host holds, even the byte 0x08, it starts a group.
    ASSERT_TRUE(add_group("Odd", "\b"));
    // The second group with the same host shows that the byte is an ordinary one-character value:
    // it repeats as a single dot and counts as one host.
    ASSERT_TRUE(add_group("Odder", "\b"));
    EXPECT_EQ(run({"6"}), dos(kGroupsHeading + kHostsTitles +                          //
                              "        " + left("\b", 30) + "  " + left("Odd", 30) + "\n" + //
                              "        " + leader(1) + "  " + left("Odder", 30) + "\n" +    //
                              "\n Total:      2 Groups on File\n"
                              "             1 Unique Hosts\n\f"));
}

// ---- key chains of many pages -------------------------------------------------

TEST_F(ReportsTest, UsersOverManyKeyPages) {
    // At 14 keys to a page, 150 users need at least 11 pages, so the walk has to cross from page
    // to page many times.
    constexpr int kUsers = 150;  // a 31-byte key fits 14 to a page
    for (int i = 0; i < kUsers; ++i) {
        // 37 and 150 have no common factor, so the products run through 0 to 149 without a repeat:
        // 0, 37, 74, 111, 148, 35 and so on.
        const int n = (i * 37) % kUsers;  // every number once, out of order
        // The number is padded to three columns so that order by name equals order by number;
        // unpadded, "User 10" would sort before "User 9". It is also the security level, which
        // ties each name to its own record.
        ASSERT_TRUE(add_user("User " + right(n, 3), static_cast<std::int16_t>(n)));
    }
    std::string body;
    for (int n = 0; n < kUsers; ++n) {
        const std::string name = "User " + right(n, 3);
        // Even numbers fill the left cell and odd ones the right. 150 is even, so the last line is
        // complete and an empty line precedes the total.
        body += user_cell(n, name) + (n % 2 == 0 ? "     " : "\n");
    }
    EXPECT_EQ(run({"1"}), dos(kUsersHeading + kUsersTitles + body + "\n Total:    150 Users on File\n\f"));
}

TEST_F(ReportsTest, UploaderGroupsSpanKeyPages) {
    const char* uploaders[] = {"Uploader C", "Uploader A", "Uploader B"};
    // The uploaders take turns, 20 files for each, so files of one uploader are never added one
    // after the other. Numbers starting at 100 keep three digits, which makes name order equal to
    // number order.
    for (int i = 0; i < 60; ++i)
        ASSERT_TRUE(add_file(std::string("F").append(std::to_string(100 + i)) + ".ZIP", uploaders[i % 3], static_cast<std::uint32_t>(i)));

    std::string body;
    // The indexes of uploaders A, B and C in the array, in the order the report lists them. For A
    // the inner loop then visits 1, 4, 7 up to 58, which are F101.ZIP to F158.ZIP.
    for (int u : {1, 2, 0}) {
        bool first = true;
        for (int i = u; i < 60; i += 3) {
            const std::string file = std::string("F").append(std::to_string(100 + i)) + ".ZIP";
            body += first ? name_file_line(uploaders[u], file, static_cast<unsigned long>(i))
                          : repeat_file_line(10, file, static_cast<unsigned long>(i));
            first = false;
        }
    }
    EXPECT_EQ(run({"3"}), dos(kFilesHeading + kUploadersTitles + body +
                              "\n Total:     60 Files on File\n"
                              "             3 Unique Uploaders\n\f"));
}

// ---- an engine failure in the middle of a walk ----------------------------------

TEST_F(ReportsTest, EngineErrorEndsTheWalkAndTheTotalsPrint) {
    for (int n = 0; n < 80; ++n) ASSERT_TRUE(add_user("User " + right(n, 3), 1));
    // Closed before the file system is exchanged, so that no file opened through the host layer is
    // still open when the wrapper takes over.
    ASSERT_EQ(db_close(), RC_OK);

    // Count the file operations of a whole run, then fail every one from
    // the middle of the walk on.
    platform::FaultFileSystem faults(platform::host_file_system());
    engine::db_use_file_system(&faults);
    faults.fail_at(0);
    const std::string whole = run({"1", "2"});
    const long operations = faults.operations();
    // Half of the count is used as the point of failure, so it must be well above 0, the value
    // that lets the counting run through.
    ASSERT_GT(operations, 4);

    // Both runs do the same work on the same database, so the operation in the middle of the first
    // run is reached at the same place in the second.
    faults.fail_at(operations / 2, true);
    const std::string broken = run({"1", "2"});
    // The engine holds a pointer to a local object. TearDown() also resets it, but only after the
    // test body has ended and the object is gone.
    engine::db_use_file_system(nullptr);
    // A read error during a report ends that report's walk, not the program, so the exit code
    // stays 0.
    EXPECT_EQ(code, 0);

    // Report 1 stops early: a true prefix of its lines, then its total of
    // fewer users; report 2 follows with nothing listed.
    const std::string::size_type cut = broken.find("\r\n Total: ");
    ASSERT_NE(cut, std::string::npos);
    // This holds for an odd and an even number of listed users: the line end that begins the total
    // is not part of the compared piece, and the five spaces after a left-hand cell are the same
    // in both outputs.
    EXPECT_EQ(whole.compare(0, cut, broken, 0, cut), 0);
    // The text searched for is 10 characters long, CR and LF included, so the number's six columns
    // start at cut + 10. std::stoi skips the spaces in front of it.
    const int listed = std::stoi(broken.substr(cut + 10, 6));
    EXPECT_LT(listed, 80);
    EXPECT_EQ(broken.substr(cut), dos("\n Total: " + right(listed, 6) + " Users on File\n\f" + kFilesHeading +
                                      kFilesTitles +
                                      "\n Total:      0 Files on File\n"
                                      "             0 Downloads Pending\n\f"));
}

// ---- large and damaged databases ------------------------------------------------

TEST_F(ReportsTest, CountsBeyondSixteenBitsStayPositive) {
    // 32768 users: a 16-bit counter would have wrapped round to -32768.
    constexpr int kUsers = 32768;
    // Numbers starting at 100000 keep six digits up to 132767, so the names have equal length and
    // do not repeat.
    for (int i = 0; i < kUsers; ++i) ASSERT_TRUE(add_user(std::string("U").append(std::to_string(100000 + i)), 1));
    const std::string out = run({"1"});
    // Only the end is compared. 32768 is even, so the first "\n" ends the last full line and the
    // second makes the empty line before the total.
    const std::string tail = dos("\n\n Total:  32768 Users on File\n\f");
    // Without this check a shorter output would make the unsigned subtraction below wrap round,
    // and substr() would throw.
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
}

TEST_F(ReportsTest, DamagedFilesEndTheWalksAndEveryReportStillEnds) {
    add_files_and_receivers();
    add_groups_and_members();
    const std::string file_keys = key_path(dir, app::kFiles);
    const std::string member_data = data_path(dir, app::kMembers);
    // The engine must have let go of the files before their bytes are replaced on disk.
    ASSERT_EQ(db_close(), RC_OK);
    // Garbage over the key pages of the files and over the member slots.
    std::vector<std::uint8_t> key = read_file(file_keys);
    ASSERT_GT(key.size(), 64u);
    // The first 32 bytes stay as they were; the damage starts behind them. The values are fixed,
    // not random, so a failure can be repeated. Because 131 is odd, the low byte runs through 256
    // different values before the pattern starts again.
    for (std::size_t i = 32; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 131 + 7);
    write_file(file_keys, key);
    std::vector<std::uint8_t> data = read_file(member_data);
    ASSERT_GT(data.size(), 64u);
    // Counts down from 223 at offset 32; the cast keeps the low byte, so the sequence starts again
    // at 255 after reaching 0.
    for (std::size_t i = 32; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(0xFF - i);
    write_file(member_data, data);

    // A walk that followed damaged links in a circle would keep this call from returning.
    const std::string out = run({"1", "2", "3", "4", "5", "6", "7"});
    EXPECT_EQ(code, 0);
    // A report ends with one form feed, so seven of them show that no report was cut off before
    // its end.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\f'), 7);
    // Checks that the last report reached its total line. The number in it is left open.
    EXPECT_NE(out.find("Unique Members on File\r\n\f"), std::string::npos);
}

}  // namespace
}  // namespace kvtest
