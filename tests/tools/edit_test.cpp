// kvedit: a table of changes on a small database, each shown before and
// after, each followed by the engine's checker; the refusals that leave the
// database as it was; dry runs; the command line; and the dictionary held
// in a denying sharing mode while records are changed.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "engine/db_host.h"
#include "tools/kvdump/dump.h"
#include "tools/kvedit/edit.h"
#include "tools/kvedit/edit_command_line.h"
#include "change/session.h"
#include "tools/record_db.h"

namespace kvtest {
namespace {

// OWNER and MEMBER are joined by a set, SOLO stands in none. MEMBER has two keys, so one of two
// records with equal Who can still be chosen by N. Size and Note are no keys, and Id takes 0 to
// 255, which the range cases rely on.
const char kSchema[] = R"(prefix "ED"
record OWNER {
    Name  text[8]  key
    Size  ushort
}
record MEMBER {
    Who   text[8]  key
    N     short    key
}
record SOLO {
    Id    uchar    key
    Note  text[6]
}
set OWNER -> MEMBER
)";

// A owns x and the first y, B owns the second y, and z is unconnected. So one owner has two
// members to free, Who=y finds two records, and there is a free record to connect. A change here
// shifts the counts and lines expected in the table of cases.
const char kLines[] =
    R"({"type":"OWNER","fields":{"Name":"A","Size":1}}
{"type":"OWNER","fields":{"Name":"B","Size":2}}
{"type":"MEMBER","fields":{"Who":"x","N":1},"owners":{"OWNER":"A"}}
{"type":"MEMBER","fields":{"Who":"y","N":2},"owners":{"OWNER":"A"}}
{"type":"MEMBER","fields":{"Who":"y","N":3},"owners":{"OWNER":"B"}}
{"type":"MEMBER","fields":{"Who":"z","N":4}}
{"type":"SOLO","fields":{"Id":1,"Note":"one"}}
)";

// Lines of the fixture as kvdump writes them.
const std::string kOwnerA = R"({"type":"OWNER","fields":{"Name":"A","Size":1}})";
const std::string kOwnerB = R"({"type":"OWNER","fields":{"Name":"B","Size":2}})";
// These are compared as text with the tool's output, so the order of fields and the spacing must
// match it exactly.
const std::string kX = R"({"type":"MEMBER","fields":{"Who":"x","N":1},"owners":{"OWNER":"A"}})";
// A record that is not connected has no "owners" part at all, not an empty one; the same record
// before and after a disconnect differs in just that.
const std::string kXFree = R"({"type":"MEMBER","fields":{"Who":"x","N":1}})";
const std::string kYA = R"({"type":"MEMBER","fields":{"Who":"y","N":2},"owners":{"OWNER":"A"}})";
const std::string kYAFree = R"({"type":"MEMBER","fields":{"Who":"y","N":2}})";
const std::string kYB = R"({"type":"MEMBER","fields":{"Who":"y","N":3},"owners":{"OWNER":"B"}})";
const std::string kZ = R"({"type":"MEMBER","fields":{"Who":"z","N":4}})";
const std::string kSolo = R"({"type":"SOLO","fields":{"Id":1,"Note":"one"}})";

// An update shows a minus line and then a plus line for the record; a deletion shows the first
// alone and an addition the second alone.
std::string minus(const std::string& l) { return "- " + l + "\n"; }
std::string plus(const std::string& l) { return "+ " + l + "\n"; }

// One row of the table: the edit to run, what it must print, and a look at the database
// afterwards. A code other than 0 also demands that the folder stays the same to the byte.
struct EditCase {
    const char* name;
    // The words after the program's name, without a folder; the test sets that in the request
    // itself.
    std::vector<std::string> arguments;
    int code;
    std::string out;          // the before and after lines
    // Empty is a strict demand: the edit must then say nothing at all.
    std::string diagnostic;   // a part of the diagnostics ("" for none)
    std::string probe_type;   // then kvdump --type probe_type [--key probe_key]
    // Left empty, the probe lists all records of the type, which is how the deletions show what
    // remains.
    std::string probe_key;
    std::string probe_out;    // must give this (ignored when probe_type is "")
};

// GoogleTest finds this through the namespace of EditCase, so it has to stay in the same one.
// Without it a failure would print the raw bytes of the struct instead of the case's name.
void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }

// Each case gets a fresh database from the test, so rows do not build on one another and their
// order is free. The refusals expect code 1, no output lines and a part of the message that names
// the cause.
std::vector<EditCase> edit_cases() {
    // The probes look where a half-done change would show. Renaming owner A to C is checked
    // through member x, which must now name C as its owner. Changing Who of the record with N=3 is
    // checked by looking up Who=y, which must still find the record with N=2 and no longer the
    // moved one. Deleting A with its members freed prints x, then the first y, and the owner last.
    return {
        {"KeyFieldUpdateMovesItsEntry",
         {"OWNER", "Name=A", "--set", "Name=C"},
         0,
         minus(kOwnerA) + plus(R"({"type":"OWNER","fields":{"Name":"C","Size":1}})"),
         "",
         "MEMBER",
         "Who=x",
         R"({"type":"MEMBER","fields":{"Who":"x","N":1},"owners":{"OWNER":"C"}})"
         "\n"},
        {"KeyUpdateOfOneOfEqualValuesMovesOnlyItsEntry",
         {"MEMBER", "N=3", "--set", "Who=a"},
         0,
         minus(kYB) + plus(R"({"type":"MEMBER","fields":{"Who":"a","N":3},"owners":{"OWNER":"B"}})"),
         "",
         "MEMBER",
         "Who=y",
         kYA + "\n"},
        {"NonKeyFieldUpdateKeepsTheOtherBytes",
         {"SOLO", "Id=1", "--set", "Note=uno"},
         0,
         minus(kSolo) + plus(R"({"type":"SOLO","fields":{"Id":1,"Note":"uno"}})"),
         "",
         "SOLO",
         "Id=1",
         R"({"type":"SOLO","fields":{"Id":1,"Note":"uno"}})"
         "\n"},
        {"TextValuesFindWithoutRegardToCaseAndTakeJsonStrings",
         {"OWNER", "Name=a", "--set", R"(Name="\u0001b")", "Size=65535"},
         0,
         minus(kOwnerA) + plus(R"({"type":"OWNER","fields":{"Name":"\u0001b","Size":65535}})"),
         "",
         "OWNER",
         R"(Name="\u0001B")",
         R"({"type":"OWNER","fields":{"Name":"\u0001b","Size":65535}})"
         "\n"},
        {"DeleteOfAMemberDisconnectsItFirst",
         {"MEMBER", "Who=x", "--delete"},
         0,
         minus(kX),
         "",
         "MEMBER",
         "",
         kYA + "\n" + kYB + "\n" + kZ + "\n"},
        {"DeleteOfAnOwnerIsRefused",
         {"OWNER", "Name=A", "--delete"},
         1,
         "",
         "owns 2 members in the set OWNER -> MEMBER",
         "",
         "",
         ""},
        {"DeleteWithDisconnectMembersShowsEachMember",
         {"OWNER", "Name=A", "--delete", "--disconnect-members"},
         0,
         minus(kX) + plus(kXFree) + minus(kYA) + plus(kYAFree) + minus(kOwnerA),
         "left 2 records of MEMBER unconnected in the set OWNER -> MEMBER",
         "OWNER",
         "",
         kOwnerB + "\n"},
        {"DeleteOfAnOwnerWithoutMembers",
         {"OWNER", "Name=B", "--delete", "--disconnect-members", "--dry-run"},
         0,
         minus(kYB) + plus(R"({"type":"MEMBER","fields":{"Who":"y","N":3}})") + minus(kOwnerB),
         "dry run",
         "OWNER",
         "",
         kOwnerA + "\n" + kOwnerB + "\n"},
        {"AddConnectsToTheOwnerItNames",
         {"--add", R"({"type":"MEMBER","fields":{"Who":"w","N":5},"owners":{"OWNER":"b"}})"},
         0,
         plus(R"({"type":"MEMBER","fields":{"Who":"w","N":5},"owners":{"OWNER":"B"}})"),
         "",
         "MEMBER",
         "N=5",
         R"({"type":"MEMBER","fields":{"Who":"w","N":5},"owners":{"OWNER":"B"}})"
         "\n"},
        {"AddNamingNoOwnerIsRefused",
         {"--add", R"({"type":"MEMBER","fields":{"Who":"w","N":5},"owners":{"OWNER":"Q"}})"},
         1,
         "",
         "no record of OWNER has Name \"Q\"",
         "MEMBER",
         "Who=w",
         ""},
        {"AddWithAFieldMissingIsRefused",
         {"--add", R"({"type":"MEMBER","fields":{"Who":"w"}})"},
         1,
         "",
         "field \"N\" of MEMBER is missing",
         "",
         "",
         ""},
        {"AllChangesEveryRecordFound",
         {"MEMBER", "Who=Y", "--set", "N=9", "--all"},
         0,
         minus(kYA) + plus(R"({"type":"MEMBER","fields":{"Who":"y","N":9},"owners":{"OWNER":"A"}})") +
             minus(kYB) + plus(R"({"type":"MEMBER","fields":{"Who":"y","N":9},"owners":{"OWNER":"B"}})"),
         "",
         "MEMBER",
         "N=9",
         R"({"type":"MEMBER","fields":{"Who":"y","N":9},"owners":{"OWNER":"A"}})"
         "\n"
         R"({"type":"MEMBER","fields":{"Who":"y","N":9},"owners":{"OWNER":"B"}})"
         "\n"},
        {"SeveralFoundAreRefusedWithoutAll",
         {"MEMBER", "Who=y", "--delete"},
         1,
         "",
         "2 records of MEMBER have Who \"y\"; --all",
         "",
         "",
         ""},
        {"ConnectToTheOneOwnerFound",
         {"MEMBER", "Who=z", "--connect", "OWNER", "Name=B"},
         0,
         minus(kZ) + plus(R"({"type":"MEMBER","fields":{"Who":"z","N":4},"owners":{"OWNER":"B"}})"),
         "",
         "",
         "",
         ""},
        {"ConnectOfAConnectedRecordIsRefused",
         {"MEMBER", "Who=x", "--connect", "OWNER", "Name=B"},
         1,
         "",
         "is connected to a record of OWNER already",
         "",
         "",
         ""},
        {"DisconnectFromTheOwner",
         {"MEMBER", "Who=x", "--disconnect", "OWNER"},
         0,
         minus(kX) + plus(kXFree),
         "",
         "",
         "",
         ""},
        {"DisconnectOfAFreeRecordIsRefused",
         {"MEMBER", "Who=z", "--disconnect", "OWNER"},
         1,
         "",
         "is not connected in the set OWNER -> MEMBER",
         "",
         "",
         ""},
        {"DryRunShowsTheChangeAndKeepsTheDatabase",
         {"OWNER", "Name=A", "--set", "Name=C", "--dry-run"},
         0,
         minus(kOwnerA) + plus(R"({"type":"OWNER","fields":{"Name":"C","Size":1}})"),
         "dry run: the database is unchanged",
         "OWNER",
         "Name=C",
         ""},
        {"TextTooLongDoesNotFit",
         {"SOLO", "Id=1", "--set", "Note=toolong"},
         1,
         "",
         "the value of Note does not fit the field (text[6]): a text of 7 bytes does not fit in 6 bytes",
         "",
         "",
         ""},
        {"NumberOutOfRangeDoesNotFit", {"SOLO", "Id=256", "--delete"}, 1, "", "is outside 0..255", "", "", ""},
        {"NumberFieldGivenAWord", {"MEMBER", "Who=x", "--set", "N=many"}, 1, "", "the value of N does not fit", "", "", ""},
        {"NoSuchRecord", {"OWNER", "Name=Q", "--set", "Size=3"}, 1, "", "no record of OWNER has Name \"Q\"", "", "", ""},
        {"ChoiceByAFieldThatIsNoKey", {"OWNER", "Size=1", "--delete"}, 1, "", "is not a key", "", "", ""},
        {"UnknownField", {"OWNER", "Name=A", "--set", "Colour=red"}, 1, "", "OWNER has no field \"Colour\"", "", "", ""},
        {"UnknownType", {"NOPE", "Name=A", "--delete"}, 1, "", "no record type \"NOPE\"", "", "", ""},
        {"NoSuchSet", {"SOLO", "Id=1", "--disconnect", "OWNER"}, 1, "", "no set OWNER -> SOLO", "", "", ""},
    };
}

// Every file of the folder with its bytes.
std::map<std::string, std::vector<std::uint8_t>> folder_bytes(const TempDir& dir) {
    // The map is keyed by file name, so comparing two of them catches a file that was added or
    // removed as well as one whose bytes changed.
    std::map<std::string, std::vector<std::uint8_t>> out;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        out[e.path().filename().string()] = read_file(e.path().string());
    return out;
}

class KvEditCases : public ::testing::TestWithParam<EditCase> {
protected:
    // A check that stops the test early may leave the engine open; it is closed here so that the
    // next case can open its own database.
    void TearDown() override {
        if (engine::db_is_open()) db_close();
    }
};

// Runs one row through the parser and the edit within this process, then judges the result from
// three sides: the lines printed, the checker, and either the unchanged folder or the probe.
TEST_P(KvEditCases, ChangeShowsBeforeAndAfterAndLeavesAConsistentDatabase) {
    const EditCase& c = GetParam();
    TempDir dir;
    make_record_db(dir, kSchema, kLines);
    // The dump and the file bytes are both taken before the edit, as the state a refusal or a dry
    // run has to leave behind.
    const std::string original = dump_all(dir);
    const auto files_before = folder_bytes(dir);

    tools::EditRequest request;
    std::string error;
    // The refusals of the table must get past the parser too: an unknown type or a number out of
    // range reads as a proper command line and is turned down by run_edit, which knows the
    // dictionary.
    ASSERT_TRUE(tools::parse_edit_arguments(c.arguments, request, error)) << error;
    request.folder = dir.path();
    std::string out;
    std::vector<std::string> diagnostics;
    const int code = tools::run_edit(platform::host_file_system(), request, out, diagnostics);
    std::string said;
    for (const auto& d : diagnostics) said += d + "\n";

    EXPECT_EQ(code, c.code) << said;
    EXPECT_EQ(out, c.out);
    if (c.diagnostic.empty()) {
        EXPECT_EQ(said, "");
    } else {
        EXPECT_NE(said.find(c.diagnostic), std::string::npos) << said;
    }
    // Checked after refusals as well as after changes; a change has to leave key entries and set
    // links in agreement with the records.
    EXPECT_EQ(check_problems(dir), "");
    // A dry run ends with 0 like a real change, so the code alone does not tell that the folder
    // must be the same.
    if (c.code != 0 || request.dry_run) {  // nothing changed, to the byte
        EXPECT_EQ(folder_bytes(dir), files_before);
        EXPECT_EQ(dump_all(dir), original);
    }
    // An empty probe_out with a key, as Name=C after the dry run, expects kExitNoMatch. With no
    // key the whole type is listed and the code is 0.
    if (!c.probe_type.empty()) {
        std::string probe;
        tools::DumpResult result;
        // A key value no record has any more answers with its own code.
        EXPECT_EQ(tools::dump_filtered(platform::host_file_system(), dir.path(), kRecordDictionary,
                                       {c.probe_type, c.probe_key}, probe, result, error),
                  c.probe_out.empty() && !c.probe_key.empty() ? tools::kExitNoMatch : 0)
            << error;
        EXPECT_TRUE(result.warnings.empty());
        EXPECT_EQ(probe, c.probe_out);
    }
}

// The row's name becomes the last part of the test's name, so it has to be unique in the table and
// made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Table, KvEditCases, ::testing::ValuesIn(edit_cases()),
                         [](const ::testing::TestParamInfo<EditCase>& i) { return std::string(i.param.name); });

TEST(KvEditCommandLine, WrongCommandLinesAreRefused) {
    // Among these are a choice without an action, two actions at once, --disconnect-members
    // without --delete, a choice with no value, a word too many before the type, and --add
    // together with --all. A repeated --slot is refused even when both numbers are the same. The
    // rows never meet a dictionary, so it does not matter that MEMBER has no field Size.
    const std::vector<std::vector<std::string>> wrong = {
        {},
        {"OWNER", "Name=A"},
        {"OWNER", "Name=A", "--set"},
        {"OWNER", "Name=A", "--delete", "--set", "Size=1"},
        {"OWNER", "Name=A", "--set", "Size=1", "--disconnect-members"},
        {"OWNER", "--delete"},
        {"OWNER", "Name", "--delete"},
        {"dir", "extra", "OWNER", "Name=A", "--delete"},
        {"OWNER", "Name=A", "--connect", "OWNER"},
        {"--add"},
        {"--add", "{}", "--all"},
        {"OWNER", "Name=A", "--delete", "--bogus"},
        // A selection given twice: neither one silently wins.
        {"MEMBER", "--slot", "5", "--slot", "6", "--set", "Size=2"},
        {"MEMBER", "--slot", "5", "--slot", "5", "--delete"},
        {"MEMBER", "--owner", "OWNER", "Name=A", "--owner", "OWNER", "Name=B", "--set", "Size=2", "--all"},
        {"MEMBER", "--owner", "OWNER", "Name=A", "--all", "--delete", "--all"},
    };
    for (const auto& arguments : wrong) {
        tools::EditRequest request;
        std::string error;
        std::string shown;
        for (const auto& a : arguments) shown += a + " ";
        EXPECT_FALSE(tools::parse_edit_arguments(arguments, request, error)) << shown;
        EXPECT_FALSE(error.empty()) << shown;
    }
    // A line that is accepted, to show how the words are divided: the first of three plain words
    // is the folder, then come type and choice, and the words after --set are assignments up to
    // the next option.
    tools::EditRequest request;
    std::string error;
    ASSERT_TRUE(tools::parse_edit_arguments({"db", "OWNER", "Name=A", "--set", "Size=1", "Name=B", "--all", "--dry-run"},
                                            request, error))
        << error;
    EXPECT_EQ(request.folder, "db");
    EXPECT_EQ(request.type, "OWNER");
    EXPECT_EQ(request.choice, "Name=A");
    EXPECT_EQ(request.assignments, (std::vector<std::string>{"Size=1", "Name=B"}));
    EXPECT_TRUE(request.all);
    EXPECT_TRUE(request.dry_run);
}

// Runs the built program itself for what the table cannot show: 4 for a wrong command line, 1 for
// a refused edit, 2 for a dictionary that is not there, and the program's name in front of its
// messages.
TEST(KvEditProgram, AnswersHelpVersionAndExitCodes) {
    TempDir dir;
    make_record_db(dir, kSchema, kLines);
    ToolRun help = run_tool("kvedit", "--help");
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("Usage: kvedit"), std::string::npos);
    ToolRun version = run_tool("kvedit", "--version");
    EXPECT_EQ(version.code, 0);
    // rfind with position 0 gives 0 only when the text starts with "kvedit ", so the version
    // behind it is left open.
    EXPECT_EQ(version.out.rfind("kvedit ", 0), 0u) << version.out;
    EXPECT_EQ(run_tool("kvedit", "OWNER Name=A").code, 4);

    // The folder reaches the program through run_tool's last argument here and as a quoted word of
    // the command line in the next run; both ways must work.
    ToolRun changed = run_tool("kvedit", "OWNER Name=B --set Size=7", dir.path());
    EXPECT_EQ(changed.code, 0) << changed.err;
    EXPECT_EQ(changed.out, minus(kOwnerB) + plus(R"({"type":"OWNER","fields":{"Name":"B","Size":7}})"));
    ToolRun missing = run_tool("kvedit", "'" + dir.path() + "' OWNER Name=Q --delete");
    EXPECT_EQ(missing.code, 1);
    EXPECT_NE(missing.err.find("kvedit: no record of OWNER has Name \"Q\""), std::string::npos) << missing.err;
    EXPECT_EQ(run_tool("kvedit", "-d NONE.DBD OWNER Name=A --delete", dir.path()).code, 2);
}

TEST(KvEditSession, HoldsTheDictionarySoNoOtherProgramCanOpenIt) {
    TempDir dir;
    make_record_db(dir, kSchema, kLines);
    platform::FileSystem& files = platform::host_file_system();
    const std::string dictionary = dir.file(kRecordDictionary);
    {
        // The block sets how long the session lives; the dictionary is tried again after it, when
        // it must be free.
        change::EditSession session;
        std::string error;
        ASSERT_TRUE(session.open(platform::host_file_system(), dir.path(), kRecordDictionary, error)) << error;
        // Handle 0 means the open failed. Even a reader that denies nothing to others is turned
        // away while the session holds the file.
        EXPECT_EQ(files.open(dictionary, platform::Access::read, platform::Share::deny_none), 0);
        // A second tool started meanwhile cannot open the database.
        ToolRun second = run_tool("kvedit", "OWNER Name=B --set Size=7", dir.path());
        EXPECT_EQ(second.code, 2);
#ifndef _WIN32
        EXPECT_NE(second.err.find("open in another program"), std::string::npos) << second.err;
#endif
        EXPECT_TRUE(session.close(error)) << error;
    }
    // The same open as before now has to succeed, which shows that close gave the dictionary back.
    const platform::Handle h = files.open(dictionary, platform::Access::read, platform::Share::deny_none);
    EXPECT_NE(h, 0);
    if (h) files.close(h);
#ifdef _WIN32
    // The skip comes last, so the other checks have run on Windows too; it marks that the wording
    // of the message was not tested there.
    GTEST_SKIP() << "on Windows the second tool's first read of the held dictionary fails already, and its "
                    "message does not say that another program has it open";
#endif
}

// The reverse of the test before: another handle is open first, for reading and denying nothing,
// and that is enough to keep the edit from taking the dictionary for itself.
TEST(KvEditSession, RefusesADatabaseAnotherProgramHasOpen) {
    TempDir dir;
    make_record_db(dir, kSchema, kLines);
    platform::FileSystem& files = platform::host_file_system();
    const platform::Handle other =
        files.open(dir.file(kRecordDictionary), platform::Access::read, platform::Share::deny_none);
    ASSERT_NE(other, 0);
    tools::EditRequest request;
    std::string error;
    ASSERT_TRUE(tools::parse_edit_arguments({"OWNER", "Name=A", "--set", "Size=5"}, request, error));
    request.folder = dir.path();
    std::string out;
    std::vector<std::string> diagnostics;
    EXPECT_EQ(tools::run_edit(platform::host_file_system(), request, out, diagnostics), 2);
    // The first message is read next, so an empty list has to end the test here.
    ASSERT_FALSE(diagnostics.empty());
    EXPECT_NE(diagnostics[0].find("open in another program"), std::string::npos) << diagnostics[0];
    files.close(other);
    // The fixture's sizes are 1 and 2, so a Size of 5 in the dump could come only from the refused
    // edit.
    EXPECT_EQ(dump_all(dir).find("\"Size\":5"), std::string::npos);
}

}  // namespace
}  // namespace kvtest
