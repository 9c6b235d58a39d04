// kvedit's warnings on the door's own consistency, on the sample database:
// a second user, group or file of one name, a record naming a user there
// is no record of, and a user gone while files,
// receivers, groups or group members name them, with the kvedit lines that
// remove those; the change is made all the same, and the lines do what
// they say.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "tools/tool_fixture.h"

namespace kvtest {
namespace {

std::string quoted(const std::string& path) { return "'" + path + "'"; }

class EditWarningsTest : public ::testing::Test {
protected:
    void SetUp() override {
        compile_to(read_text(example("kestrava.ddl")), db.file("KV01CDB.DBD"));
        ASSERT_EQ(run_tool("kvload", quoted(db.path()) + " " + quoted(example("kestrava.jsonl"))).code, 0);
    }
    ToolRun edit(const std::string& arguments) { return run_tool("kvedit", quoted(db.path()) + " " + arguments); }
    std::string dump() { return run_tool("kvdump", quoted(db.path())).out; }
    TempDir db;
};

TEST_F(EditWarningsTest, ASecondRecordOfTheSameName) {
    struct Case {
        const char* name;
        std::string arguments;
        std::string warning;  // "" for none
    };
    const std::vector<Case> cases = {
        {"a user renamed to another's name", "A_USERS 'Name=Anna Berg' --set 'Name=Bruno Kask'",
         " --type A_USERS --key 'Name=Bruno Kask' --slots shows them)\n"},
        {"a user renamed to another's name, the warning", "A_USERS 'Name=Ines Marlow' --set 'Name=Olga Vesk'",
         "kvedit: warning: 2 users are named Olga Vesk now; the door tells them apart by nothing (kvdump "},
        {"a group added under a group's name", "--add '{\"type\":\"C1_GROUPS\",\"fields\":{\"Group\":\"chess club\",\"Host\":\"\"}}'",
         "kvedit: warning: 2 groups are named chess club now"},
        {"a file renamed to another's name", "B1_FILES File=MAP.GIF --set File=PHOTOS.ZIP",
         "kvedit: warning: 2 files are named PHOTOS.ZIP now"},
        {"a group's host who is no user", "C1_GROUPS Group=Board --set 'Host=Nora Nobody'",
         "kvedit: warning: no user is named Nora Nobody, but the host of a group (C1_GROUPS Host) names that user now\n"},
        {"a receiver added for no user",
         "--add '{\"type\":\"B2_FILES\",\"fields\":{\"Dnloader\":\"Nora Nobody\",\"Status\":0},"
         "\"owners\":{\"B1_FILES\":\"SONG.MOD\"}}'",
         "kvedit: warning: no user is named Nora Nobody, but a receiver record (B2_FILES Dnloader) names that user now\n"},
        {"a group's host cleared", "C1_GROUPS Group=Board --set 'Host=\"\"'", ""},
        {"another field of a user", "A_USERS 'Name=Karin Usk' --set SecLvl=40", ""},
        {"a name given anew", "A_USERS 'Name=Karin Usk' --set 'Name=Karin Usk-Berg'", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = dump();
        const ToolRun r = edit(c.arguments);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_TRUE(dump() != before);  // the change is made all the same
        if (c.warning.empty()) {
            EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
        } else {
            EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
        }
        EXPECT_EQ(r.out.find("warning"), std::string::npos);  // never on standard output
    }
}

TEST_F(EditWarningsTest, AUserGoneWhileRecordsNameThem) {
    // Nobody names Karin Usk; a namesake keeps Dmitri Olen a user.
    ToolRun r = edit("A_USERS 'Name=Karin Usk' --delete");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
    ASSERT_EQ(edit("--add '{\"type\":\"A_USERS\",\"fields\":{\"Name\":\"Dmitri Olen\",\"SecLvl\":30,\"LastOn\":0,"
                   "\"Offered\":0,\"Flags\":0}}'").code, 0);
    r = edit("A_USERS --slot 4 --delete");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("\"Name\":\"Dmitri Olen\""), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("no user is named"), std::string::npos) << r.err;

    // A dry run warns as the change would.
    const std::string before = dump();
    r = edit("A_USERS 'Name=Anna Berg' --delete --dry-run");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(dump(), before);
    const std::string warning = "kvedit: warning: no user is named Anna Berg now, but 2 files offered by Anna Berg, "
                                "4 receiver records, 1 group hosted by Anna Berg and 1 group member record name that "
                                "user; to remove them:\n";
    EXPECT_NE(r.err.find(warning), std::string::npos) << r.err;

    r = edit("A_USERS 'Name=Anna Berg' --delete");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(dump().find("\"Name\":\"Anna Berg\""), std::string::npos);
    const std::size_t at = r.err.find(warning);
    ASSERT_NE(at, std::string::npos) << r.err;
    // Each line after it runs as it is given and leaves no record naming her.
    const std::string prefix = "kvedit:   kvedit ";
    std::vector<std::string> lines;
    for (std::size_t p = at + warning.size(); r.err.compare(p, prefix.size(), prefix) == 0;) {
        const std::size_t end = r.err.find('\n', p);
        lines.push_back(r.err.substr(p + prefix.size(), end - p - prefix.size()));
        p = end + 1;
    }
    EXPECT_EQ(lines.size(), 6u) << r.err;
    for (const std::string& line : lines) {
        const ToolRun fix = run_tool("kvedit", line);
        EXPECT_EQ(fix.code, 0) << line << ": " << fix.err;
        EXPECT_EQ(fix.err.find("warning"), std::string::npos) << line << ": " << fix.err;
    }
    EXPECT_EQ(dump().find("Anna Berg"), std::string::npos) << dump();
    EXPECT_NE(dump().find("{\"Group\":\"Readers\",\"Host\":\"\"}"), std::string::npos);
    EXPECT_EQ(run_tool("kvcheck", quoted(db.path())).code, 0);
}

TEST_F(EditWarningsTest, ARenameLeavesTheOldNameNamed) {
    const ToolRun r = edit("A_USERS 'Name=Carla Vint' --set 'Name=Carla Wendt'");
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.err.find("kvedit: warning: no user is named Carla Vint now, but "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("B2_FILES 'Dnloader=Carla Vint' --delete --all"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace kvtest
