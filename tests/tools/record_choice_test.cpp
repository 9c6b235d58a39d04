// Picking records as a sysop does, with the built programs on the sample
// database: by slot, by owner, by record type names in any letter case; a
// key value that finds nothing; counts in words; and the README's everyday
// recipes, run exactly as the README writes them.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "sample_folder.h"
#include "tool_fixture.h"

namespace kvtest {
namespace {

// Runs the built programs on a fresh sample database and judges them by exit code, output and
// error text. SetUp builds the sample in dir before each test, so an edit in one test cannot reach
// another. The commands name no folder: run() hands dir to run_tool, which is why relative names
// such as one.jsonl work. Within a test the runs share that folder, so each command sees what the
// earlier ones changed. Tests that edit end with expect_clean(), which asks kvcheck whether the
// files still agree.
class RecordChoiceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(build_sample_folder(dir)); }
    ToolRun run(const std::string& tool, const std::string& arguments) const {
        return run_tool(tool, arguments, dir.path());
    }
    // Uses EXPECT and not ASSERT, so a damaged database is reported with kvcheck's own output and
    // the test still runs on.
    void expect_clean() const {
        const ToolRun check = run("kvcheck", "");
        EXPECT_EQ(check.code, 0) << check.out;
    }
    TempDir dir;
};

// The line a dump with --slots gives for slot 26 while its Note is still empty. A test that
// changes the Note must look for it in output taken before that change.
const char kGusNewcomers[] =
    R"({"slot":26,"type":"C2_GROUPS","fields":{"Member":"Gus Tamm","Joined":20250175,"Note":""},)"
    R"("owners":{"C1_GROUPS":"Newcomers"}})";

// The sample holds Gus Tamm twice: slot 11 in Chess Club and slot 26 in Newcomers. Each way of
// choosing is used to set a different Note, so a mix-up of the two would show in the last dump.
TEST_F(RecordChoiceTest, OneOfSeveralRecordsWithTheSameValueIsChosenBySlotOrByOwner) {
    // Gus Tamm is in two groups: the key alone names both.
    ToolRun r = run("kvedit", "C2_GROUPS 'Member=Gus Tamm' --set Note=x");
    // The refused edit must also leave the data alone: the next dump still finds slot 26 with an
    // empty Note.
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("2 records of C2_GROUPS have Member \"Gus Tamm\"; --all changes every one of them, --slot N "
                         "one of them (kvdump --type C2_GROUPS --key 'Member=Gus Tamm' --slots"),
              std::string::npos)
        << r.err;
    r = run("kvdump", "--type C2_GROUPS --key 'Member=Gus Tamm' --slots");
    ASSERT_EQ(r.code, 0) << r.err;
    // The added newline ties the match to the end of the line, so nothing may follow the owners.
    EXPECT_NE(r.out.find(std::string(kGusNewcomers) + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("{\"slot\":11,\"type\":\"C2_GROUPS\",\"fields\":{\"Member\":\"Gus Tamm\""), std::string::npos)
        << r.out;

    // A slot number is enough by itself; no key value goes with it.
    r = run("kvedit", "C2_GROUPS --slot 26 --set Note=one");
    ASSERT_EQ(r.code, 0) << r.err;
    r = run("kvedit", "C2_GROUPS 'Member=Gus Tamm' --owner C1_GROUPS 'Group=chess club' --set Note=two");
    ASSERT_EQ(r.code, 0) << r.err;
    // The output is compared whole: one "-" line before and one "+" line after, differing in Note
    // alone. The owner was asked for as "chess club" and is shown as stored, "Chess Club", so key
    // values match without regard to case.
    EXPECT_EQ(r.out,
              "- {\"type\":\"C2_GROUPS\",\"fields\":{\"Member\":\"Gus Tamm\",\"Joined\":20250286,\"Note\":\"\"},"
              "\"owners\":{\"C1_GROUPS\":\"Chess Club\"}}\n"
              "+ {\"type\":\"C2_GROUPS\",\"fields\":{\"Member\":\"Gus Tamm\",\"Joined\":20250286,\"Note\":\"two\"},"
              "\"owners\":{\"C1_GROUPS\":\"Chess Club\"}}\n");
    r = run("kvdump", "--type C2_GROUPS --key 'Member=Gus Tamm'");
    EXPECT_NE(r.out.find("\"Note\":\"one\"},\"owners\":{\"C1_GROUPS\":\"Newcomers\"}"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"Note\":\"two\"},\"owners\":{\"C1_GROUPS\":\"Chess Club\"}"), std::string::npos) << r.out;

    // The owner alone: every member of its occurrence, with --all.
    r = run("kvedit", "B2_FILES --owner B1_FILES File=KESTRA11.ZIP --set Status=2");
    // Several records match the owner, so without --all the edit is refused, just as for an
    // ambiguous key.
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("records of B2_FILES have the owner B1_FILES with File \"KESTRA11.ZIP\"; --all"),
              std::string::npos)
        << r.err;
    r = run("kvedit", "B2_FILES --owner B1_FILES File=KESTRA11.ZIP --set Status=2 --all");
    ASSERT_EQ(r.code, 0) << r.err;
    // Only the "+" lines show the state after the edit; each must carry the new Status and the
    // owner asked for.
    std::istringstream lines(r.out);
    int after = 0;
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("+ ", 0) == 0) {
            ++after;
            EXPECT_NE(line.find("\"Status\":2},\"owners\":{\"B1_FILES\":\"KESTRA11.ZIP\"}"), std::string::npos) << line;
        }
    // Without this count the loop above would pass on output that has no "+" line at all.
    EXPECT_GT(after, 1);
    expect_clean();
}

TEST_F(RecordChoiceTest, ChoicesThatNameNoRecordAreRefusedWithTheirCause) {
    // One refused command: its arguments, the exit code, and a piece of text that standard error
    // must contain.
    struct Case {
        std::string arguments;
        int code;
        const char* says;
    };
    // Code 4 is for arguments that are wrong in themselves, such as slot 0 or a slot given along
    // with a key. Code 1 is for well-formed requests that the dictionary or the data cannot meet.
    // As every case is refused, all of them can run on the same folder.
    const Case cases[] = {
        {"C2_GROUPS --slot 99 --delete", 1, "slot 99 of C2_GROUPS holds no record (kvdump --type C2_GROUPS --slots"},
        {"C2_GROUPS --slot 0 --delete", 4, "--slot takes a slot number from 1"},
        {"C2_GROUPS --slot 3 'Member=Gus Tamm' --delete", 4, "--slot names one record"},
        {"C2_GROUPS --owner C1_GROUPS Group=Nobody --delete", 1, "--owner: no record of C1_GROUPS has Group \"Nobody\""},
        {"C2_GROUPS --owner B1_FILES File=SONG.MOD --delete", 1, "no set B1_FILES -> C2_GROUPS"},
        {"C2_GROUPS 'Member=Gus Tamm' --owner C1_GROUPS Group=Board --delete", 1,
         "no record of C2_GROUPS has Member \"Gus Tamm\" and the owner C1_GROUPS with Group \"Board\""},
        {"USERS 'Name=Anna Berg' --delete", 1,
         "no record type \"USERS\"; its record types are A_USERS, B1_FILES, B2_FILES, C1_GROUPS, C2_GROUPS, "
         "D1_GLOBAL, D2_SECLVL"},
        {"A_USERS 'Name=Anna Berg' --connect GROUPS Group=Board", 1, "its record types are A_USERS"},
    };
    for (const Case& c : cases) {
        const ToolRun r = run("kvedit", c.arguments);
        EXPECT_EQ(r.code, c.code) << c.arguments << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.arguments << ": " << r.err;
    }
    // A slot freed by a delete holds no record any more.
    ASSERT_EQ(run("kvedit", "C2_GROUPS --slot 26 --delete").code, 0);
    // Slot 26 held a record until the delete just above, so this refusal comes from the slot being
    // free and not from a number out of range.
    const ToolRun r = run("kvedit", "C2_GROUPS --slot 26 --set Note=x");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("slot 26 of C2_GROUPS holds no record"), std::string::npos) << r.err;
    expect_clean();
}

TEST_F(RecordChoiceTest, RecordTypeNamesMatchWithoutCaseWhenThatNamesOneType) {
    ToolRun r = run("kvdump", "--type a_users --key 'Name=anna berg'");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.rfind("{\"type\":\"A_USERS\",\"fields\":{\"Name\":\"Anna Berg\"", 0), 0u) << r.out;
    // The four backslashes in the literal are two on the command line, which a POSIX shell reduces
    // to one outside quotes.
    r = run("kvedit", "d1_global Global=3 --set ImportDir=X:\\\\IMP");
    EXPECT_EQ(r.code, 0) << r.err;
    // Three places take a type name here, and each is given in another case than the dictionary's:
    // the record type, --owner and --disconnect.
    r = run("kvedit", "b2_files 'Dnloader=Anna Berg' --owner b1_files File=MAP.GIF --disconnect b1_FILES");
    EXPECT_EQ(r.code, 0) << r.err;
    // Only letter case is forgiven. "Users" is not completed to A_USERS, and the error lists the
    // names that would do.
    r = run("kvdump", "--type Users");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err,
              "kvdump: the dictionary has no record type \"Users\"; its record types are A_USERS, B1_FILES, B2_FILES, "
              "C1_GROUPS, C2_GROUPS, D1_GLOBAL, D2_SECLVL\n");
    expect_clean();
}

// Needs a dictionary of its own, as the sample has no two types whose names differ only in case.
// "Ab" is an exact name and is taken; "ab" fits both types and is refused.
TEST(RecordChoiceNames, TwoTypesDifferingOnlyInCaseAreNamedExactly) {
    TempDir dir;
    compile_to("prefix \"CA\"\nrecord Ab {\n    N short key\n}\nrecord AB {\n    N short key\n}\n",
               dir.file("KV01CDB.DBD"));
    ToolRun r = run_tool("kvdump", "--type Ab", dir.path());
    EXPECT_EQ(r.code, 0) << r.err;
    r = run_tool("kvdump", "--type ab", dir.path());
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("\"ab\" names 2 record types when letter case is not minded; give it exactly: AB, Ab"),
              std::string::npos)
        << r.err;
}

// Code 3 lets a script tell "no such record" from a failure, with nothing on standard output.
TEST_F(RecordChoiceTest, AKeyValueThatFindsNothingHasItsOwnExitCode) {
    ToolRun r = run("kvdump", "--type A_USERS --key 'Name=Nobody Here'");
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "kvdump: no record of A_USERS has Name \"Nobody Here\"\n");
    r = run("kvdump", "--help");
    EXPECT_NE(r.out.find("3 --key found no record"), std::string::npos) << r.out;
    // Damage is 1 still, not 3.
    r = run("kvdump", "--type A_USERS --key 'Nome=x'");
    // A_USERS has no field Nome, so the request fails before there is any value to look for.
    EXPECT_EQ(r.code, 1);
}

TEST_F(RecordChoiceTest, CountsAreWrittenInTheRightNumber) {
    write_text(dir.file("one.jsonl"),
               "{\"type\":\"A_USERS\",\"fields\":{\"Name\":\"New One\",\"SecLvl\":1,\"LastOn\":0,\"Offered\":0,"
               "\"Flags\":0}}\n");
    // --append adds to the filled sample and says "added"; the load into an empty database further
    // down says "loaded". Both must write "1 record", not "1 records".
    ToolRun r = run("kvload", "--append one.jsonl");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "kvload: 1 record added (A_USERS 1)\n");
    TempDir empty;
    ASSERT_EQ(run_tool("kvddl", std::string("'").append(example("kestrava.ddl")) + "' KV01CDB.DBD", empty.path()).code, 0);
    // This run works in the other folder, so the input file has to be given by its full path.
    r = run_tool("kvload", std::string("'").append(dir.file("one.jsonl")) + "'", empty.path());
    EXPECT_EQ(r.out, "kvload: 1 record loaded (A_USERS 1)\n");

    // A file with one receiver: deleting it leaves one member unconnected, and says so.
    r = run("kvedit", "B1_FILES File=SONG.MOD --delete");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("owns 1 member in the set B1_FILES -> B2_FILES"), std::string::npos) << r.err;
    // With --disconnect-members the delete succeeds with code 0, yet standard error still tells
    // how many records lost their owner.
    r = run("kvedit", "B1_FILES File=SONG.MOD --delete --disconnect-members");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("kvedit: left 1 record of B2_FILES unconnected in the set B1_FILES -> B2_FILES"),
              std::string::npos)
        << r.err;
    expect_clean();
}

// The command lines of the README's everyday cases: the indented lines that
// start with a program's name, from "The everyday cases" to the next heading.
std::vector<std::string> readme_recipes() {
    const std::string readme = read_text(KV_SOURCE_DIR "/README.md");
    // If the phrase is missing from the README, from is npos and substr throws std::out_of_range,
    // so a renamed section fails the test loudly.
    const std::size_t from = readme.find("The everyday cases");
    // When no heading follows, to is npos and the text runs to the end of the README.
    const std::size_t to = readme.find("\n#", from);
    std::vector<std::string> out;
    std::istringstream lines(readme.substr(from, to - from));
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("    kv", 0) == 0) out.push_back(line.substr(4));
    return out;
}

TEST_F(RecordChoiceTest, TheReadmesEverydayRecipesRunOnTheSampleAsWritten) {
    const std::vector<std::string> recipes = readme_recipes();
    // Guards against a README whose layout no longer matches the search: with no recipes found,
    // the loop would check nothing.
    ASSERT_GE(recipes.size(), 7u);
    std::string shown;
    for (const std::string& line : recipes) {
        SCOPED_TRACE(line);
        // The first blank parts the program's name from its arguments, so each recipe needs at
        // least one argument. The recipes run in README order on one database, and later ones may
        // build on earlier ones.
        const std::size_t space = line.find(' ');
        const ToolRun r = run(line.substr(0, space), line.substr(space + 1));
        EXPECT_EQ(r.code, 0) << r.err;
        shown += r.out;
    }
    // What each did.
    EXPECT_NE(run("kvdump", "--type D1_GLOBAL").out.find("\"ImportDir\":\"C:\\\\SRV\\\\BBS\\\\UTI\""),
              std::string::npos);
    // Code 3 means the key found no record, which proves that both the user and his group
    // membership are gone.
    for (const char* gone : {"A_USERS --key 'Name=Hugo Stray'", "C2_GROUPS --key 'Member=Hugo Stray'"})
        EXPECT_EQ(run("kvdump", std::string("--type ") + gone).code, 3) << gone;
    // This line is looked for in the collected output, since a later recipe may have changed the
    // record again; the checks that call run() look at the final state.
    EXPECT_NE(shown.find("{\"type\":\"B2_FILES\",\"fields\":{\"Dnloader\":\"Anna Berg\",\"Status\":0},"
                         "\"owners\":{\"B1_FILES\":\"MAP.GIF\"}}\n"),
              std::string::npos)
        << shown;
    EXPECT_NE(run("kvdump", "--type B2_FILES --key 'Dnloader=Anna Berg'")
                  .out.find("\"Status\":1},\"owners\":{\"B1_FILES\":\"PHOTOS.ZIP\"}"),
              std::string::npos);
    EXPECT_NE(shown.find(kGusNewcomers), std::string::npos) << shown;
    EXPECT_NE(run("kvdump", "--type C2_GROUPS --key 'Member=Gus Tamm'")
                  .out.find("\"Note\":\"Back from a year abroad\"},\"owners\":{\"C1_GROUPS\":\"Newcomers\"}"),
              std::string::npos);
    expect_clean();
}

}  // namespace
}  // namespace kvtest
