// The message file reader: tokenizer rules, kind parsing, field widths, and
// whole message files read through the text stream.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvutimsg/message_reader.h"
#include "platform/testing/fault_file_system.h"
#include "support/temp_dir.h"

using namespace kvutimsg;

namespace {

// Message lines are written with '|' for the separator 0x08.
std::string line_of(std::string text) {
    // The loop variable is a reference because the replacement is made in place in this by-value
    // copy, so the caller's string keeps its '|' characters.
    for (char& c : text)
        if (c == '|') c = kFieldSeparator;
    return text;
}

// Runs split_fields and checks its contract on each call: the slots below the returned count hold
// non-empty tokens and the slots from there up to max are empty. The tokens come back as owned
// strings, since the views must not outlive the local line.
std::vector<std::string> tokens_of(const std::string& text, std::size_t max = kFieldCount) {
    std::vector<std::string_view> tokens(max);
    const std::string line = line_of(text);
    std::size_t n = split_fields(line, tokens);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < max; ++i) {
        if (i >= n) {
            EXPECT_TRUE(tokens[i].empty());
            continue;
        }
        EXPECT_FALSE(tokens[i].empty());
        out.emplace_back(tokens[i]);
    }
    return out;
}

// Separators that stand together count as one, and those at either end are dropped, so no token is
// ever empty: "||1|||a||" gives just "1" and "a". A line end is ordinary text and stays with the
// last token.
TEST(SplitFields, ClassicTokenizerRules) {
    struct Case {
        const char* line;
        std::vector<std::string> tokens;
    } cases[] = {
        {"", {}},
        {"|||", {}},
        {"1|a|b", {"1", "a", "b"}},
        {"||1|||a||", {"1", "a"}},
        {"1|to| |d", {"1", "to", " ", "d"}},  // blanks and tabs are field text
        {"1|a\tb c|x", {"1", "a\tb c", "x"}},
        {"1|to|from|date|time|file|desc|\n", {"1", "to", "from", "date", "time", "file", "desc", "\n"}},
        {"1|to|from|date|time|file|desc|more text\n",
         {"1", "to", "from", "date", "time", "file", "desc", "more text\n"}},
        {"1|to|from|date|time|file|desc\n", {"1", "to", "from", "date", "time", "file", "desc\n"}},
        {"1|to|from|date|time|file|desc", {"1", "to", "from", "date", "time", "file", "desc"}},
        // The eighth token ends at a further separator; the rest is never looked at.
        {"1|2|3|4|5|6|7|8|9|10\n", {"1", "2", "3", "4", "5", "6", "7", "8"}},
        {"3|to|from", {"3", "to", "from"}},
    };
    for (const auto& c : cases) EXPECT_EQ(tokens_of(c.line), c.tokens) << c.line;
}

TEST(SplitFields, StopsAtTheRoomGiven) {
    EXPECT_EQ(tokens_of("a|b|c", 2), (std::vector<std::string>{"a", "b"}));
    // With no slots at all the result is a count of 0, even though the line has text.
    std::vector<std::string_view> none;
    EXPECT_EQ(split_fields("a|b", none), 0u);
}

// Leading white space and one sign are accepted, then digits are read up to the first other
// character; without a digit the kind is 0. Values beyond 16 bits are held at the nearest limit
// rather than wrapped, so "65537" gives 32767 and not 1.
TEST(ParseKind, DecimalWithSpaceAndSign) {
    struct Case {
        const char* token;
        int kind;
    } cases[] = {
        {"3", 3},      {" +03x", 3},  {"003", 3},     {"\t\n 3", 3},   {"0", 0},     {"11", 11},
        {"-1", -1},    {"text", 0},   {"", 0},        {"+", 0},        {"- 3", 0},   {"x3", 0},
        {"10\n", 10},  {"32767", 32767}, {"32768", 32767}, {"99999999999999999999", 32767},
        {"-32768", -32768}, {"-99999999999", -32768}, {"65537", 32767},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_kind(c.token), c.kind) << '"' << c.token << '"';
}

// The auto parameter lets one helper serve fields of different widths, and the copy gives the
// checks a string of their own.
std::string text(const auto& field) { return std::string(field_text(field)); }

TEST(ParseMessageLine, FillsEveryField) {
    MessageRecord r;
    ExtraLine extra{};
    // No token of a message line goes into other_name, so a value set before the parse must
    // survive it.
    set_field(r.other_name, "untouched");
    auto kind = parse_message_line(line_of("1|JOHN DOE|JANE ROE|01-02-93|12:34|FILE.ZIP|A nice file|More\n"), r, extra);
    EXPECT_EQ(kind, 1);
    EXPECT_EQ(text(r.to_name), "JOHN DOE");
    EXPECT_EQ(text(r.from_name), "JANE ROE");
    EXPECT_EQ(text(r.date_text), "01-02-93");
    EXPECT_EQ(text(r.time_text), "12:34");
    EXPECT_EQ(text(r.file_name), "FILE.ZIP");
    EXPECT_EQ(text(r.description), "A nice file");
    // An eighth field that has other text keeps its line end; it is emptied only when it begins
    // with one.
    EXPECT_EQ(text(extra), "More\n");
    EXPECT_EQ(text(r.other_name), "untouched");
}

TEST(ParseMessageLine, EighthFieldOfOnlyALineEndIsEmpty) {
    // The first character decides: "\rjunk" counts as empty although text follows the carriage
    // return. The last case has no eighth token at all, and there too the stale text must go.
    for (const char* l : {"1|a|b|c|d|e|f|\n", "1|a|b|c|d|e|f|\r\n", "1|a|b|c|d|e|f|\rjunk", "1|a|b|c|d|e|f"}) {
        MessageRecord r;
        ExtraLine extra{};
        set_field(extra, "stale");
        parse_message_line(line_of(l), r, extra);
        EXPECT_EQ(text(extra), "") << l;
        EXPECT_EQ(text(r.description), "f") << l;
    }
}

// The same record and extra line serve one line after another, so a short line has to clear the
// fields it doesn't supply.
TEST(ParseMessageLine, MissingFieldsAreEmptyNotThePreviousLines) {
    MessageRecord r;
    ExtraLine extra{};
    parse_message_line(line_of("1|to1|from1|d1|t1|file1|desc1|extra1\n"), r, extra);
    EXPECT_EQ(parse_message_line(line_of("2|to2|from2\n"), r, extra), 2);
    EXPECT_EQ(text(r.to_name), "to2");
    // The last token present carries the line end, whichever field it lands in.
    EXPECT_EQ(text(r.from_name), "from2\n");
    for (const auto* f : {r.date_text.data(), r.time_text.data(), r.file_name.data(), r.description.data()})
        EXPECT_STREQ(f, "");
    EXPECT_EQ(text(extra), "");
    // An empty field among 2 to 7 moves the rest forward.
    parse_message_line(line_of("3|to||d|t|file|desc|x\n"), r, extra);
    // Seven tokens are left, so each value after the gap lands one field early: "d" in from_name,
    // "t" in date_text, "file" in time_text. Nothing remains for the eighth.
    EXPECT_EQ(text(r.from_name), "d");
    EXPECT_EQ(text(r.file_name), "desc");
    EXPECT_EQ(text(r.description), "x\n");
    EXPECT_EQ(text(extra), "");
}

// Each field keeps its last byte for the terminating NUL, so a 100-character value is cut to the
// array size less one. For time_text that leaves 5 characters, just enough for "12:34".
TEST(ParseMessageLine, OverLongFieldsAreCutToCapacity) {
    const std::string s(100, 'w');
    MessageRecord r;
    ExtraLine extra{};
    parse_message_line(line_of("1|" + s + "|" + s + "|" + s + "|" + s + "|" + s + "|" + s + "|" + s + "\n"), r, extra);
    EXPECT_EQ(text(r.to_name), s.substr(0, 31));
    EXPECT_EQ(text(r.from_name), s.substr(0, 31));
    EXPECT_EQ(text(r.date_text), s.substr(0, 9));
    EXPECT_EQ(text(r.time_text), s.substr(0, 5));
    EXPECT_EQ(text(r.file_name), s.substr(0, 13));
    EXPECT_EQ(text(r.description), s.substr(0, 61));
    EXPECT_EQ(text(extra), s.substr(0, 61));
    EXPECT_EQ(r.to_name.back(), '\0');
    EXPECT_EQ(extra.back(), '\0');
}

TEST(ParseMessageLine, TextEndsAtANulByte) {
    MessageRecord r;
    ExtraLine extra{};
    std::string l = line_of("5|to|fr");
    // The NUL is added as a single character because a C string literal would end there. The
    // parser gets the full length and must still stop at this byte, which leaves "fr" as the last
    // token.
    l += '\0';
    l += line_of("om|d|t|f|g|h\n");
    EXPECT_EQ(parse_message_line(l, r, extra), 5);
    EXPECT_EQ(text(r.from_name), "fr");
    EXPECT_EQ(text(r.date_text), "");
}

class MessageFileTest : public ::testing::Test {
protected:
    struct Read {
        std::vector<int> kinds;
        std::vector<std::string> to_names;
        std::vector<std::string> extras;
        platform::ReadStatus last;
    };
    // The bytes are written directly to the path and only the reading goes through fs, so a fault
    // file system counts no operations for the setup.
    Read read_file(const std::string& bytes, platform::FileSystem& fs = platform::host_file_system()) {
        kvtest::write_text(path, bytes);
        Read out;
        platform::TextReader reader;
        EXPECT_TRUE(reader.open(fs, path));
        MessageRecord r;
        ExtraLine extra{};
        std::int16_t kind = 0;
        // The status is stored before it is compared, so after the loop last tells whether the
        // file ended or a read failed.
        while ((out.last = read_message(reader, r, extra, kind)) == platform::ReadStatus::line) {
            out.kinds.push_back(kind);
            out.to_names.push_back(text(r.to_name));
            out.extras.push_back(text(extra));
        }
        return out;
    }
    kvtest::TempDir dir;
    // Must stay declared after dir, because members are initialised in declaration order and this
    // one calls it.
    std::string path = dir.file("VAROZIVU.1");
};

TEST_F(MessageFileTest, CrLfAndLfGiveTheSameMessages) {
    // The third line has neither an eighth field nor a line end, and must still be delivered as a
    // message.
    std::string lf = line_of("1|ann|bob|d|t|f|desc|extra\n2|cid|dan|d|t|f|desc|\n3|eve|fay|d|t|f|desc");
    std::string crlf;
    for (char c : lf) crlf += (c == '\n') ? std::string("\r\n") : std::string(1, c);
    Read a = read_file(lf);
    Read b = read_file(crlf);
    EXPECT_EQ(a.kinds, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(a.to_names, (std::vector<std::string>{"ann", "cid", "eve"}));
    // The CRLF file has to give these same extras, so a "\r\n" pair reaches the parser as a single
    // "\n".
    EXPECT_EQ(a.extras, (std::vector<std::string>{"extra\n", "", ""}));
    EXPECT_EQ(a.kinds, b.kinds);
    EXPECT_EQ(a.to_names, b.to_names);
    EXPECT_EQ(a.extras, b.extras);
    EXPECT_EQ(b.last, platform::ReadStatus::end);
}

TEST_F(MessageFileTest, EmptyFileAndEndOfFileByte) {
    EXPECT_TRUE(read_file("").kinds.empty());
    // The 0x1A byte ends the text, so the third message is not read, and the status is a normal
    // end.
    Read r = read_file(line_of("1|ann|b|d|t|f|g|\n2|bob|b|d|t|f|g|\n") + "\x1A" + line_of("3|cid|b|d|t|f|g|\n"));
    EXPECT_EQ(r.kinds, (std::vector<int>{1, 2}));
    EXPECT_EQ(r.last, platform::ReadStatus::end);
}

TEST_F(MessageFileTest, OverLongLineIsReadInPiecesWhoseTailsAreSkipped) {
    // 254 characters make the first piece; the tail is a line of its own
    // whose kind is 0, unless it happens to begin with a number.
    std::string head = line_of("1|ann|bob|d|t|f|");
    // The head is 16 characters long, so 238 of 'x' fill the piece exactly and the next text
    // starts a new one.
    std::string desc(254 - head.size(), 'x');
    std::string bytes = head + desc + "tail of the line\n" + line_of("2|cid|b|d|t|f|g|\n") + head + desc +
                        line_of("7|more|text\n");
    Read r = read_file(bytes);
    // The 0 comes from "tail of the line" and the 7 from the second long line's tail, which is
    // parsed as a full message with "more" as its to_name.
    EXPECT_EQ(r.kinds, (std::vector<int>{1, 0, 2, 1, 7}));
    EXPECT_EQ(r.to_names[0], "ann");
    EXPECT_EQ(r.to_names[4], "more");
}

TEST_F(MessageFileTest, ReadErrorIsReported) {
    platform::FaultFileSystem fault(platform::host_file_system());
    fault.fail_at(2);  // the first read after the open
    Read r = read_file(line_of("1|ann|b|d|t|f|g|\n"), fault);
    // The failure comes before any line is delivered, and it must not pass for an empty file,
    // which would end the loop with status end.
    EXPECT_TRUE(r.kinds.empty());
    EXPECT_EQ(r.last, platform::ReadStatus::error);
}

}  // namespace
