// Reading the input: a line in the compact form kvdump writes is read by
// the quick path, the same line with a trailing blank by the full JSON
// reading; both must give the same records, owner positions and errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format/dictionary.h"
#include "tools/records/record_input.h"
#include "tools/record_db.h"

namespace kvtest {
namespace {

// Covers each kind of value the tests need: signed and unsigned integers of several widths, text,
// and a double. MEMBER belongs to two sets, and their order here, OWNER and then BYNUM, is the
// order of the owner positions in a plan. BYNUM has a numeric key, so the tests can also name an
// owner by its place.
const char kSchema[] = R"(prefix "RI"
record OWNER {
    Name  text[6]  key
    N     short
}
record BYNUM {
    Id    long     key
}
record MEMBER {
    Who   text[4]  key
    A     char
    B     uchar
    C     ushort
    D     long
    E     ulong
}
record FLOATY {
    F     double
}
set OWNER -> MEMBER
set BYNUM -> MEMBER
)";

// Reports a failed decode with EXPECT, because ASSERT cannot be used in a function that returns a
// value.
format::Catalog catalog(const TempDir& dir) {
    compile_to(kSchema, dir.file("RI.DBD"));
    const std::vector<std::uint8_t> bytes = read_file(dir.file("RI.DBD"));
    format::Catalog c;
    EXPECT_TRUE(format::decode_dictionary(bytes.data(), bytes.size(), c));
    return c;
}

// Puts a blank before every newline. The blank comes after all other text of the line, so line and
// column numbers stay comparable with the unchanged input. The last line must end in a newline
// too: otherwise end is npos, end + 1 wraps to 0 and the loop starts over.
std::string blanked(const std::string& lines) {
    std::string out;
    std::size_t start = 0;
    while (start < lines.size()) {
        const std::size_t end = lines.find('\n', start);
        out += lines.substr(start, end - start) + " \n";
        start = end + 1;
    }
    return out;
}

TEST(RecordInput, TheQuickReadingGivesWhatTheFullReadingGives) {
    TempDir dir;
    const format::Catalog c = catalog(dir);
    // The two OWNER names differ only in letter case, so a case can ask for one of them by key and
    // nth. The second record gives N before Name, against the schema's order, and the Id is the
    // lowest 32-bit value.
    const std::string owners = R"({"type":"OWNER","fields":{"Name":"ab","N":-7}}
{"type":"OWNER","fields":{"N":32767,"Name":"AB"}}
{"type":"BYNUM","fields":{"Id":-2147483648}}
)";
    // The values sit at the edges of their types: -128 fits the char A and 128 does not, 255 fits
    // the uchar B and -1 does not, and "wxyz" fills text[4] while "wxyzv" is too long. The test
    // states no expected result for a case; it only demands that both readings agree.
    const std::vector<std::string> cases = {
        // Read by the quick path.
        R"({"type":"MEMBER","fields":{"Who":"w","A":-128,"B":255,"C":65535,"D":2147483647,"E":4294967295}})",
        R"({"type":"MEMBER","fields":{"Who":"wxyz","A":0,"B":0,"C":0,"D":0,"E":0},"owners":{"OWNER":"Ab","BYNUM":{"nth":1}}})",
        R"({"type":"MEMBER","fields":{"Who":"","A":1,"B":2,"C":3,"D":-4,"E":5},"owners":{"OWNER":{"key":"ab","nth":2}}})",
        R"({"type":"FLOATY","fields":{"F":1.5}})",
        R"({"type":"OWNER","fields":{"Name":"a\"b","N":1}})",
        R"({"type":"OWNER","fields":{"Name":"caf\u00e9","N":1}})",
        R"({"type":"OWNER","fields":{"Name":"x","N":1},"owners":{}})",
        // Errors, read by the full reading either way.
        R"({"type":"MEMBER","fields":{"Who":"wxyzv","A":0,"B":0,"C":0,"D":0,"E":0}})",
        R"({"type":"MEMBER","fields":{"Who":"w","A":128,"B":0,"C":0,"D":0,"E":0}})",
        R"({"type":"MEMBER","fields":{"Who":"w","A":0,"B":-1,"C":0,"D":0,"E":0}})",
        R"({"type":"MEMBER","fields":{"Who":"w","A":01,"B":0,"C":0,"D":0,"E":0}})",
        R"({"type":"MEMBER","fields":{"Who":"w","A":1e1,"B":0,"C":0,"D":0,"E":0}})",
        R"({"type":"MEMBER","fields":{"Who":"w","Who":"v","A":0,"B":0,"C":0,"D":0,"E":0}})",
        R"({"type":"MEMBER","fields":{"Who":"w","A":0,"B":0,"C":0,"D":0}})",
        R"({"type":"MEMBER","fields":{"Who":"w","A":0,"B":0,"C":0,"D":0,"E":0,"G":1}})",
        R"({"type":"MEMBER","fields":{"Who":7,"A":0,"B":0,"C":0,"D":0,"E":0}})",
        R"({"type":"MEMBER","fields":{"Who":"w","A":"0","B":0,"C":0,"D":0,"E":0}})",
        R"({"type":"MEMBER","fields":{"Who":"w","A":0,"B":0,"C":0,"D":0,"E":0},"owners":{"OWNER":"zz"}})",
        R"({"type":"MEMBER","fields":{"Who":"w","A":0,"B":0,"C":0,"D":0,"E":0},"owners":{"OWNER":"ab"}})",
        R"({"type":"MEMBER","fields":{"Who":"w","A":0,"B":0,"C":0,"D":0,"E":0},"owners":{"OWNER":"abcdefg"}})",
        R"({"type":"MEMBER","fields":{"Who":"w","A":0,"B":0,"C":0,"D":0,"E":0},"owners":{"OWNER":"ab","OWNER":"AB"}})",
        R"({"type":"MEMBER","fields":{"Who":"w","A":0,"B":0,"C":0,"D":0,"E":0},"owners":{"MEMBER":"ab"}})",
        R"({"type":"MEMBER","fields":{"Who":"w","A":0,"B":0,"C":0,"D":0,"E":0},"owners":{"BYNUM":"1"}})",
        R"({"type":"NOSUCH","fields":{}})",
        R"({"type":"OWNER","fields":{"Name":"x","N":1}}x)",
        R"({"type":"OWNER","fields":{"Name":"x","N":1},})",
    };
    for (const std::string& line : cases) {
        SCOPED_TRACE(line);
        const std::string quick = owners + line + "\n" + line + "\n";
        tools::LoadPlan a, b;
        tools::LoadError ea, eb;
        const bool ra = tools::read_load_input(c, quick, a, ea);
        const bool rb = tools::read_load_input(c, blanked(quick), b, eb);
        ASSERT_EQ(ra, rb);
        // The error is compared even when the reading succeeds; a and b then both have to leave it
        // alike.
        EXPECT_EQ(ea.line, eb.line);
        EXPECT_EQ(ea.column, eb.column);
        EXPECT_EQ(ea.message, eb.message);
        // After a refusal only the errors count, and the plans are not compared.
        if (!ra) continue;
        EXPECT_EQ(a.records, b.records);
        ASSERT_EQ(a.by_type.size(), b.by_type.size());
        for (std::size_t t = 0; t < a.by_type.size(); ++t) {
            // Has to stop the test on a difference, since the loop below indexes both sides with
            // one count.
            ASSERT_EQ(a.by_type[t].size(), b.by_type[t].size());
            for (std::size_t i = 0; i < a.by_type[t].size(); ++i) {
                EXPECT_EQ(a.by_type[t][i].line, b.by_type[t][i].line);
                EXPECT_EQ(a.by_type[t][i].data, b.by_type[t][i].data);
                EXPECT_EQ(a.by_type[t][i].owner, b.by_type[t][i].owner);
            }
        }
    }
}

// The plan keeps each type's records in arrays of its own: records of the
// types interleaved, lines the quick path leaves to the full reading, a
// blank line and owners named before and after them must land at their own
// positions, with their own lines and owners.
TEST(RecordInput, ThePlanKeepsEachRecordsLineDataAndOwners) {
    TempDir dir;
    const format::Catalog c = catalog(dir);
    const std::string text = R"({"type":"MEMBER","fields":{"Who":"m1","A":1,"B":0,"C":0,"D":0,"E":0},"owners":{"OWNER":"o2","BYNUM":{"nth":1}}}
{"type":"OWNER","fields":{"Name":"o1","N":1}}

{"type":"OWNER","fields":{"Name":"o\u0032x","N":2}}
{"type":"BYNUM","fields":{"Id":5}}
{"type":"OWNER","fields":{"Name":"o2","N":3}}
{"type":"MEMBER","fields":{"Who":"m2","A":2,"B":0,"C":0,"D":0,"E":0},"owners":{"OWNER":"O1"}}
{"type":"MEMBER","fields":{"Who":"m\"3","A":3,"B":0,"C":0,"D":0,"E":0}} 
)";
    tools::LoadPlan plan;
    tools::LoadError e;
    ASSERT_TRUE(tools::read_load_input(c, text, plan, e)) << e.line << ": " << e.message;
    // Eight lines give seven records, because the blank one counts for none.
    EXPECT_EQ(plan.records, 7);
    // Finds a type's records by its name. For a name not in the catalog, at() is asked for an
    // index past the last type and throws, so a misspelt name cannot yield another type's records.
    auto of = [&](const std::string& name) -> const tools::TypeRecords& {
        for (std::size_t t = 0; t < c.record_types.size(); ++t)
            if (format::name_of(c.record_types[t].name) == name) return plan.by_type[t];
        return plan.by_type.at(c.record_types.size());
    };
    const tools::TypeRecords& owners = of("OWNER");
    const tools::TypeRecords& members = of("MEMBER");
    const tools::TypeRecords& numbers = of("BYNUM");
    ASSERT_EQ(owners.size(), 3u);
    ASSERT_EQ(numbers.size(), 1u);
    ASSERT_EQ(members.size(), 3u);
    // Line numbers start at 1 and count the blank line, hence 2, 4 and 6.
    EXPECT_EQ(owners[0].line, 2);
    EXPECT_EQ(owners[1].line, 4);
    EXPECT_EQ(owners[2].line, 6);
    EXPECT_EQ(numbers[0].line, 5);
    // Reading the data as a C string works because the name is shorter than its six bytes and a
    // zero byte follows it.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(owners[1].data.data())), "o2x");
    EXPECT_EQ(owners[2].data[6], 3);  // N after the six bytes of Name
    const std::vector<int> lines = {1, 7, 8};
    // One row per member, holding its OWNER position and then its BYNUM position, counted from 0
    // within the type, with -1 for no owner. For m1, "o2" is the third OWNER, so 2, and nth 1
    // becomes 0. For m2, "O1" finds "o1" without regard to case, so 0, and it names no BYNUM.
    const std::vector<std::vector<std::int32_t>> links = {{2, 0}, {0, -1}, {-1, -1}};
    const std::vector<std::string> who = {"m1", "m2", "m\"3"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(members[i].line, lines[i]);
        EXPECT_EQ(members[i].owner, tools::PlanValues<std::int32_t>(links[i]));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(members[i].data.data())), who[i]);
        // A follows the four bytes of Who, and the members were given A values 1, 2 and 3 in
        // order.
        EXPECT_EQ(members[i].data[4], static_cast<std::uint8_t>(i + 1));
    }

    // An owner that cannot be found is named at its own line, after lines
    // the quick path left to the full reading.
    ASSERT_FALSE(tools::read_load_input(
        c, text + R"({"type":"MEMBER","fields":{"Who":"m4","A":4,"B":0,"C":0,"D":0,"E":0},"owners":{"OWNER":"o3"}})" "\n",
        plan, e));
    EXPECT_EQ(e.line, 9);
    EXPECT_EQ(e.message, "no record of OWNER has Name \"o3\"");
}

}  // namespace
}  // namespace kvtest
