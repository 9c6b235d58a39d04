// kvdump --type and --key: records found through the key among many equal
// values spread over several key pages, in key order rather than slot
// order; one type alone; and the filter's errors, which name their cause.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "engine/db_host.h"
#include "format/bytes.h"
#include "tools/cli/options.h"
#include "tools/kvdump/dump.h"
#include "tools/records/key_choice.h"
#include "tools/record_db.h"

namespace kvtest {
namespace {

// The compiler numbers OTHER's files 0000 and R's 0001.
const char kSchema[] = R"(prefix "KF"
record R {
    Name  text[6]  key
    Seq   ushort
}
record OTHER {
    V  short  key
}
)";

// Gives one record's line as the dump should write it, newline included, so lines can be joined
// and compared as one text. The name goes in without JSON escaping, so it must hold no quote or
// backslash.
std::string line_of(const std::string& name, int seq) {
    return R"({"type":"R","fields":{"Name":")" + name + R"(","Seq":)" + std::to_string(seq) + "}}\n";
}

// i % 3 settles the name and i % 6 its letter case: 31 gives "Bb" and 34 gives "bB", one key value
// when case is ignored.
const char* name_of(int i) {
    static const char* names[] = {"aa", "Bb", "cC", "AA", "bB", "CC"};
    return names[i % 6];
}

class DumpFilterTest : public ::testing::Test {
protected:
    // An ASSERT that fails inside build returns before its db_close, so an engine still open is
    // closed here.
    void TearDown() override {
        if (engine::db_is_open()) db_close();
    }

    // Lays out R by hand: six bytes of Name, padded with zeros, then Seq at offset 6, so a name
    // may have six bytes at most. The address is noted right after the add, while the new record
    // is the current one.
    void add(int seq, const char* name) {
        std::uint8_t data[8] = {};
        std::memcpy(data, name, std::strlen(name));
        format::put16(data + 6, static_cast<std::uint16_t>(seq));
        ASSERT_EQ(db_record_add("R", data), RC_OK);
        addresses.push_back(tools::current_address("R"));
    }

    // 300 records cycling through three names in mixed letter case, the
    // first 30 deleted and 30 more of the second name added into their
    // slots: slot order and key order differ.
    void build(const TempDir& dir) {
        compile_to(kSchema, dir.file(kRecordDictionary));
        ASSERT_EQ(db_open(dir.prefix().c_str(), kRecordDictionary, DB_SHARE_DENY_NONE), RC_OK);
        for (int i = 0; i < 300; ++i) add(i, name_of(i));
        // Deletes Seq 0 to 29, ten records of each name, which leaves 90 of the second name. The
        // addresses were noted in the order of adding, so the index of an address is the record's
        // Seq.
        for (int i = 0; i < 30; ++i) {
            ASSERT_TRUE(tools::make_current("R", addresses[static_cast<std::size_t>(i)]));
            ASSERT_EQ(db_record_delete("R"), RC_OK);
        }
        for (int i = 300; i < 330; ++i) add(i, "BB");
        ASSERT_EQ(db_close(), RC_OK);
    }

    std::vector<std::uint32_t> addresses;
};

TEST_F(DumpFilterTest, EqualValuesAcrossKeyPagesComeInKeyOrder) {
    TempDir dir;
    build(dir);
    // The key of Name holds 300 entries of 10 bytes: many pages.
    ASSERT_GT(file_size(dir.file("KF0001.key")), 32 + 4 * 512);
    std::string expected;
    // Equal values are expected in the order they were added: 31, 34, up to 298, then 300 to 329,
    // which makes 120 lines.
    for (int i = 30; i < 300; ++i)
        if (i % 3 == 1) expected += line_of(name_of(i), i);
    for (int i = 300; i < 330; ++i) expected += line_of("BB", i);

    std::string out, error;
    tools::DumpResult result;
    // No stored spelling is "bb", so a match also shows that the search ignores letter case, while
    // the output keeps the case as stored.
    ASSERT_EQ(tools::dump_filtered(platform::host_file_system(), dir.path(), kRecordDictionary, {"R", "Name=bb"}, out, result, error), 0) << error;
    EXPECT_TRUE(result.warnings.empty());
    EXPECT_EQ(out, expected);

    // The program, with the value as a JSON string; and a value no record has.
    ToolRun r = run_tool("kvdump", "--type R --key 'Name=\"BB\"'", dir.path());
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, expected);
    // "ab" falls between "aa" and "bb", so the search ends amid existing entries and not past the
    // last one.
    r = run_tool("kvdump", "'" + dir.path() + "' --type R --key Name=ab");
    EXPECT_EQ(r.code, tools::kExitNoMatch) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "kvdump: no record of R has Name \"ab\"\n");
    EXPECT_EQ(check_problems(dir), "");
}

// The slot freed last is reused first: Seq 0 was deleted first, so its slot is filled last, by Seq
// 329, and that record leads the dump. OTHER has no records, so a dump of the whole database must
// give the same text.
TEST_F(DumpFilterTest, TypeAloneGivesItsRecordsInSlotOrder) {
    TempDir dir;
    build(dir);
    std::string out, error;
    tools::DumpResult result;
    ASSERT_EQ(tools::dump_filtered(platform::host_file_system(), dir.path(), kRecordDictionary, {"R", ""}, out, result, error), 0) << error;
    // The reused slots come first.
    EXPECT_EQ(out.substr(0, line_of("BB", 329).size()), line_of("BB", 329));
    EXPECT_EQ(out, dump_all(dir));
}

// build adds no record of OTHER, so a search has to take the absent files as no match and must not
// make them by opening them.
TEST_F(DumpFilterTest, ATypeWithoutFilesIsFoundEmptyAndNoFileIsMade) {
    TempDir dir;
    build(dir);
    std::string out, error;
    tools::DumpResult result;
    ASSERT_EQ(tools::dump_filtered(platform::host_file_system(), dir.path(), kRecordDictionary, {"OTHER", "V=1"}, out,
                                   result, error),
              tools::kExitNoMatch)
        << error;
    EXPECT_EQ(out, "");
    EXPECT_FALSE(file_exists(dir.file("KF0000.dat")));
    EXPECT_FALSE(file_exists(dir.file("KF0000.key")));
}

TEST_F(DumpFilterTest, FilterErrorsNameTheirCause) {
    TempDir dir;
    build(dir);
    struct Case {
        tools::DumpFilter filter;
        int code;
        std::string error;
    };
    // V=40000 is refused as a bad value although OTHER has no files, where V=1 just gives no
    // match.
    const std::vector<Case> cases = {
        {{"NONE", ""}, tools::kExitProblems, "the dictionary has no record type \"NONE\""},
        {{"R", "Seq=1"}, tools::kExitProblems, "field Seq of R is not a key"},
        {{"R", "Colour=1"}, tools::kExitProblems, "R has no field \"Colour\""},
        {{"R", "Name=toolong"}, tools::kExitProblems, "the value of Name does not fit the field"},
        {{"R", "Name"}, tools::kExitProblems, "expected FIELD=VALUE"},
        {{"OTHER", "V=40000"}, tools::kExitProblems, "outside -32768..32767"},
    };
    for (const Case& c : cases) {
        std::string out, error;
        tools::DumpResult result;
        EXPECT_EQ(tools::dump_filtered(platform::host_file_system(), dir.path(), kRecordDictionary, c.filter, out, result, error), c.code)
            << c.filter.key;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_EQ(out, "");
    }
    // A command line wrong in itself, --key without --type or --type without a value, ends with 4;
    // one that reads well but asks for a field that is no key ends with 1.
    EXPECT_EQ(run_tool("kvdump", "--key Name=aa", dir.path()).code, 4);
    EXPECT_EQ(run_tool("kvdump", "--type", dir.path()).code, 4);
    EXPECT_EQ(run_tool("kvdump", "--type R --key Seq=1", dir.path()).code, 1);
}

TEST_F(DumpFilterTest, AMissingKeyFileIsReportedNotCreated) {
    TempDir dir;
    build(dir);
    std::remove(dir.file("KF0001.key").c_str());
    std::string out, error;
    tools::DumpResult result;
    // With the key file gone, an empty result does not prove that no record matches, so the code
    // is 0 with a warning and not kExitNoMatch.
    ASSERT_EQ(tools::dump_filtered(platform::host_file_system(), dir.path(), kRecordDictionary, {"R", "Name=aa"}, out, result, error), 0) << error;
    EXPECT_EQ(out, "");
    ASSERT_EQ(result.warnings.size(), 1u);
    EXPECT_NE(result.warnings[0].find("KF0001.key: missing"), std::string::npos) << result.warnings[0];
    EXPECT_FALSE(file_exists(dir.file("KF0001.key")));
}

}  // namespace
}  // namespace kvtest
