// The door's texts in its DOS code page: the tables, the choice of the code
// page, and the tools converting between the stored bytes and UTF-8 the
// same way whether a value is typed bare, quoted or loaded from a file.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "sample_folder.h"
#include "support/scoped_env.h"
#include "tool_fixture.h"
#include "tools/records/code_page.h"
#include "tools/records/json.h"

namespace kvtest {
namespace {

using tools::CodePage;

// The table of each code page must be one to one over all 256 bytes. Without that, a dump loaded
// again could store other bytes than it was made from.
TEST(CodePageTest, EveryByteHasOneCharacterAndComesBack) {
    for (CodePage cp : {CodePage::cp437, CodePage::cp850, CodePage::raw}) {
        SCOPED_TRACE(tools::code_page_name(cp));
        // The set is new for each code page, since the same character may well belong to several
        // of them.
        std::set<char32_t> seen;
        for (int b = 0; b < 256; ++b) {
            const char32_t c = tools::code_page_char(cp, static_cast<std::uint8_t>(b));
            // insert reports false when the character was already there, which means two bytes
            // share it and one of them could not come back.
            EXPECT_TRUE(seen.insert(c).second) << "byte " << b;
            std::uint8_t back = 0;
            ASSERT_TRUE(tools::code_page_byte(cp, c, back)) << "byte " << b;
            EXPECT_EQ(back, b);
            // The lower half stays ASCII in each code page, control bytes included: 0x01 is
            // U+0001, not the picture that DOS shows for it on the screen.
            if (b < 0x80) {
                EXPECT_EQ(c, static_cast<char32_t>(b));
            }
        }
    }
    // Bytes where the code pages differ, and where they agree.
    struct Known {
        CodePage cp;
        std::uint8_t byte;
        char32_t c;
    };
    // Bytes 0x8E and 0x9B appear under both DOS code pages, once agreeing and once not. Under raw
    // the character's number is the byte itself, so 0xC4 is U+00C4.
    const Known known[] = {{CodePage::cp437, 0x8E, U'Ä'}, {CodePage::cp850, 0x8E, U'Ä'},
                           {CodePage::cp437, 0x9B, U'¢'}, {CodePage::cp850, 0x9B, U'ø'},
                           {CodePage::cp437, 0xE1, U'ß'}, {CodePage::cp437, 0xB0, U'░'},
                           {CodePage::cp850, 0xD5, U'ı'}, {CodePage::raw, 0xC4, U'Ä'}};
    for (const Known& k : known) EXPECT_EQ(tools::code_page_char(k.cp, k.byte), k.c) << int(k.byte);
}

// A failed conversion gives the place of the first character it cannot convert, counted from 1: in
// "ab" followed by the euro sign that is 3.
TEST(CodePageTest, Utf8ConvertsOrNamesTheCharacterItLacks) {
    struct Case {
        CodePage cp;
        std::string in;
        bool ok;
        std::string bytes;  // when ok
        int column;         // when not
        const char* says;
    };
    // The failures are of two kinds: a valid character that the code page lacks, named by its U+
    // number, and bytes that are not UTF-8 at all, such as a lead byte with nothing after it. For
    // the latter the column is that of the lead byte.
    const Case cases[] = {
        {CodePage::cp437, "\xC3\x84nna", true, "\x8Enna", 0, ""},
        {CodePage::cp850, "\xC3\xB8", true, "\x9B", 0, ""},
        {CodePage::raw, "\xC3\x84", true, "\xC4", 0, ""},
        {CodePage::cp437, "ab\xE2\x82\xAC", false, "", 3, "U+20AC is not in code page 437"},
        {CodePage::cp850, "\xE2\x96\x91", true, "\xB0", 0, ""},
        {CodePage::cp850, "x\xCE\x98", false, "", 2, "U+0398 is not in code page 850"},
        {CodePage::raw, "\xC4\x80", false, "", 1, "U+0100 is not in code page raw"},
        {CodePage::cp437, "a\xC4", false, "", 2, "not UTF-8"},
        {CodePage::cp437, "a\xC0\x80", false, "", 2, "not UTF-8"},  // an overlong NUL
    };
    // The converted bytes are compared only after a success, the column and the message only after
    // a failure.
    for (const Case& c : cases) {
        std::string bytes, error;
        int column = 0;
        const bool ok = tools::utf8_to_code_page(c.cp, c.in, bytes, column, error);
        EXPECT_EQ(ok, c.ok) << c.in;
        if (c.ok) {
            EXPECT_EQ(bytes, c.bytes) << c.in;
        } else {
            EXPECT_EQ(column, c.column) << c.in;
            EXPECT_NE(error.find(c.says), std::string::npos) << error;
        }
    }
}

TEST(CodePageTest, JsonStringsCarryUtf8AndMarkTheEscapesOfBytes) {
    struct Case {
        std::string json;
        std::string text;
        std::vector<int> wide_columns;
        int byte_escape_column;
    };
    const Case cases[] = {
        {R"("a\u0001b")", "a\x01" "b", {}, 0},
        {"\"\xC3\x84x\"", "\xC3\x84x", {2}, 0},
        {R"("x\u00c4")", "x\xC3\x84", {3}, 3},
        {R"("\u2591\u00e9\u00E9")", "\xE2\x96\x91\xC3\xA9\xC3\xA9", {2, 8, 14}, 8},
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80", {2}, 0},
    };
    for (const Case& c : cases) {
        tools::json::Value v;
        int column = 0;
        std::string error;
        ASSERT_TRUE(tools::json::parse(c.json, v, column, error)) << c.json << ": " << error;
        EXPECT_EQ(v.text, c.text) << c.json;
        EXPECT_EQ(v.wide_columns, c.wide_columns) << c.json;
        EXPECT_EQ(v.byte_escape_column, c.byte_escape_column) << c.json;
        // Writing the text and parsing it again must give the same text, so append_string has to
        // supply the quotes and any escapes the text needs.
        std::string back;
        tools::json::append_string(back, v.text);
        tools::json::Value again;
        ASSERT_TRUE(tools::json::parse(back, again, column, error)) << back;
        EXPECT_EQ(again.text, v.text);
        EXPECT_EQ(again.byte_escape_column, 0) << back;  // never written as an escape of a byte
    }
    // A low surrogate alone, a high one without its partner, and a surrogate encoded directly as
    // UTF-8 name no character, so each makes the parse fail.
    for (const char* bad : {R"("\ude00")", R"("\ud83dx")", "\"\xED\xA0\x80\""}) {
        tools::json::Value v;
        int column = 0;
        std::string error;
        EXPECT_FALSE(tools::json::parse(bad, v, column, error)) << bad;
    }
}

// take_code_page also removes the option and its value from the arguments, so that what is left
// holds just the tool's own arguments.
TEST(CodePageTest, TheOptionWinsOverTheEnvironmentWhichWinsOver437) {
    struct Case {
        const char* env;  // nullptr: unset
        std::vector<std::string> arguments;
        bool ok;
        CodePage cp;
        std::vector<std::string> left;
    };
    // Names are taken in any case and with or without "cp", and the option may be written as one
    // argument or as two. An unknown name is an error wherever it comes from: a bad option does
    // not fall back to the environment's 850, nor a bad environment to 437.
    const Case cases[] = {
        {nullptr, {"a"}, true, CodePage::cp437, {"a"}},
        {"850", {"a"}, true, CodePage::cp850, {"a"}},
        {"RAW", {}, true, CodePage::raw, {}},
        {"850", {"--codepage", "437", "b"}, true, CodePage::cp437, {"b"}},
        {"raw", {"--codepage=cp850"}, true, CodePage::cp850, {}},
        {"1252", {}, false, CodePage::cp437, {}},
        {"850", {"--codepage", "utf8"}, false, CodePage::cp437, {}},
        {nullptr, {"--codepage"}, false, CodePage::cp437, {}},
    };
    for (const Case& c : cases) {
        ScopedEnv env("KV_CODEPAGE", c.env ? c.env : "");
        // The call changes the list it is given, so each case works on a copy.
        std::vector<std::string> arguments = c.arguments;
        CodePage cp = CodePage::cp437;
        std::string error;
        EXPECT_EQ(tools::take_code_page(arguments, cp, error), c.ok) << (c.env ? c.env : "-") << " " << error;
        if (c.ok) {
            EXPECT_EQ(cp, c.cp);
            EXPECT_EQ(arguments, c.left);
        } else {
            EXPECT_NE(error.find("437, 850 or raw"), std::string::npos) << error;
        }
    }
}

// The sample database with Anna Berg renamed to Änna Berg in one of the
// ways a sysop may type it.
class CodePageToolsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(build_sample_folder(dir)); }
    // The tool is started inside the sample folder, so a relative name such as more.jsonl in the
    // arguments is found there.
    ToolRun run(const std::string& tool, const std::string& arguments) const {
        return run_tool(tool, arguments, dir.path());
    }
    // The bytes of the user's Name field as stored: found in A_USERS's data file.
    bool data_file_holds(const std::string& bytes) const {
        // The whole file is searched as raw bytes without going through a tool, so a tool that
        // converted wrongly in both directions could not hide it.
        const std::string data = read_text(dir.file("KV010000.dat"));
        return data.find(bytes) != std::string::npos;
    }
    TempDir dir;
};

TEST_F(CodePageToolsTest, BareQuotedAndLoadedTextsAreStoredInTheCodePage) {
    const std::string anna = "\xC3\x84nna Berg";  // Änna Berg in UTF-8
    // Each spelling gets its own sample folder: after the first edit there is no Anna Berg left to
    // rename.
    for (const std::string& value : {anna, "\"" + anna + "\""}) {
        SCOPED_TRACE(value);
        TempDir fresh;
        ASSERT_NO_FATAL_FAILURE(build_sample_folder(fresh));
        ToolRun r = run_tool("kvedit", "A_USERS 'Name=Anna Berg' --set 'Name=" + value + "'", fresh.path());
        ASSERT_EQ(r.code, 0) << r.err;
        // kvedit shows the changed record in UTF-8 for both spellings, although it stores the name
        // in the code page.
        EXPECT_NE(r.out.find("+ {\"type\":\"A_USERS\",\"fields\":{\"Name\":\"" + anna + "\""), std::string::npos)
            << r.out;
        // In 437 the letter Ä is the single byte 0x8E. The second check makes sure that its two
        // UTF-8 bytes were not stored anywhere in the file as well.
        const std::string data = read_text(fresh.file("KV010000.dat"));
        EXPECT_NE(data.find("\x8Enna Berg"), std::string::npos);
        EXPECT_EQ(data.find(anna), std::string::npos);
        // Found again by the same text, bare and quoted; 850 has Ä at 0x8E too.
        for (const std::string& key : {anna, "\"" + anna + "\""}) {
            r = run_tool("kvdump", "--type A_USERS --key 'Name=" + key + "'", fresh.path());
            EXPECT_EQ(r.code, 0) << r.err;
            EXPECT_NE(r.out.find("\"Name\":\"" + anna + "\""), std::string::npos) << r.out;
        }
        r = run_tool("kvdump", "--codepage 850 --type A_USERS --key 'Name=" + anna + "'", fresh.path());
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(run_tool("kvcheck", "", fresh.path()).code, 0);
    }
}

// Unlike kvdump, which converts to UTF-8, kvreport passes the stored bytes through: the name comes
// out with 0x8E, and its UTF-8 form must not appear.
TEST_F(CodePageToolsTest, KvreportWritesTheStoredBytesAsTheyAre) {
    ASSERT_EQ(run("kvedit", "A_USERS 'Name=Anna Berg' --set 'Name=\xC3\x84nna Berg'").code, 0);
    const ToolRun r = run("kvreport", "1");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("\x8Enna Berg"), std::string::npos);  // DOS text in the code page
    EXPECT_EQ(r.out.find("\xC3\x84nna"), std::string::npos);
}

TEST_F(CodePageToolsTest, TheCodePageDecidesTheCharacterOfAByte) {
    // ø is 0x9B in 850; the same byte is ¢ in 437.
    ToolRun r = run("kvedit", "--codepage 850 A_USERS 'Name=Anna Berg' --set 'Name=J\xC3\xB8rn'");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(data_file_holds("J\x9Brn"));
    // The key is converted before the search: ¢ becomes 0x9B in 437, the byte that ø was stored as
    // under 850. The lookup therefore finds the record and shows it with ¢.
    r = run("kvdump", "--type A_USERS --key 'Name=J\xC2\xA2rn'");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("\"Name\":\"J\xC2\xA2rn\""), std::string::npos) << r.out;
    {
        // The variable holds for this block only, so the runs before it used the default code
        // page.
        ScopedEnv env("KV_CODEPAGE", "850");
        r = run("kvdump", "--type A_USERS --key 'Name=J\xC3\xB8rn'");
        EXPECT_NE(r.out.find("\"Name\":\"J\xC3\xB8rn\""), std::string::npos) << r.err;
        // The option wins over the environment.
        r = run("kvdump", "--codepage 437 --type A_USERS --key 'Name=J\xC3\xB8rn'");
        // 437 has no ø, so the key cannot be turned into bytes and the run fails before any record
        // could match. This shows that the 850 in the environment was not used.
        EXPECT_NE(r.code, 0);
        EXPECT_NE(r.err.find("is not in code page 437"), std::string::npos) << r.err;
    }
}

TEST_F(CodePageToolsTest, ACharacterTheCodePageLacksIsRefusedWithItsPlace) {
    // The euro sign is in neither 437 nor 850.
    ToolRun r = run("kvedit", "A_USERS 'Name=Anna Berg' --set 'Name=Anna \xE2\x82\xAC'");
    // "Anna " is five characters long, which puts the euro sign at character 6 of the value.
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("the character \xE2\x82\xAC (U+20AC) is not in code page 437 (character 6 of the value)"),
              std::string::npos)
        << r.err;
    r = run("kvdump", "--codepage 850 --type A_USERS --key 'Name=\"\xE2\x82\xAC\"'");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("is not in code page 850"), std::string::npos) << r.err;

    // The first line is good and the second is not, so the test can also tell whether a failed
    // append leaves the good line behind.
    write_text(dir.file("more.jsonl"),
               "{\"type\":\"A_USERS\",\"fields\":{\"Name\":\"New One\",\"SecLvl\":1,\"LastOn\":0,\"Offered\":0,"
               "\"Flags\":0}}\n"
               "{\"type\":\"A_USERS\",\"fields\":{\"Name\":\"Zo\xC3\xAB \xE2\x82\xAC\",\"SecLvl\":1,\"LastOn\":0,"
               "\"Offered\":0,\"Flags\":0}}\n");
    // For a file the column counts bytes: the opening quote of the name is byte 36, "Zo" takes 37
    // and 38, ë takes 39 and 40 and the space 41, so the euro sign is at 42. Counted in characters
    // it would be 41.
    r = run("kvload", "--append more.jsonl");
    EXPECT_EQ(r.code, 1);
    // Line 2, the column of the euro sign (bytes from the line's start).
    EXPECT_NE(r.err.find("more.jsonl:2:42: field Name (text[31]): the character \xE2\x82\xAC (U+20AC) is not in code "
                         "page 437"),
              std::string::npos)
        << r.err;
    // An append is all or nothing: the good first line must not have been stored either.
    EXPECT_FALSE(data_file_holds("New One"));
}

TEST_F(CodePageToolsTest, ADumpOfVersion12LoadsOnlyWithTheRawCodePage) {
    // Version 1.2 wrote stored bytes from 0x80 as escapes: C4 was \u00c4.
    TempDir old;
    ASSERT_EQ(run_tool("kvddl", "'" + example("kestrava.ddl") + "' KV01CDB.DBD", old.path()).code, 0);
    // The opening quote of the name is byte 36 of the line, so the escape begins at column 37, the
    // place that the message below has to give.
    const std::string line =
        "{\"type\":\"A_USERS\",\"fields\":{\"Name\":\"\\u00c4nna\",\"SecLvl\":1,\"LastOn\":0,\"Offered\":0,"
        "\"Flags\":0}}\n";
    write_text(old.file("old.jsonl"), line);
    ToolRun r = run_tool("kvload", "old.jsonl", old.path());
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("old.jsonl:1:37: field Name (text[31]): an escape \\u0080 to \\u00FF stands for a stored "
                         "byte, as dumps of version 1.2 wrote them"),
              std::string::npos)
        << r.err;
    // The message must also name the setting that makes the load work, which the next step then
    // uses.
    EXPECT_NE(r.err.find("KV_CODEPAGE=raw"), std::string::npos) << r.err;
    {
        // Under raw, character and byte have the same number, so both readings of the escape give
        // 0xC4 and nothing is ambiguous. The dump has to run under the same setting to write the
        // escape again.
        ScopedEnv env("KV_CODEPAGE", "raw");
        r = run_tool("kvload", "old.jsonl", old.path());
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(run_tool("kvdump", "", old.path()).out, line);  // what version 1.2 wrote, to the byte
    }
    EXPECT_NE(read_text(old.file("KV010000.dat")).find("\xC4nna"), std::string::npos);
    // In 437 the byte C4 is a box-drawing character, written as UTF-8.
    r = run_tool("kvdump", "", old.path());
    // The three bytes are U+2500, the horizontal line that 437 has at 0xC4. The stored byte is the
    // same as before; only the code page used for reading it has changed.
    EXPECT_NE(r.out.find("\"Name\":\"\xE2\x94\x80nna\""), std::string::npos) << r.out;
}

}  // namespace
}  // namespace kvtest
