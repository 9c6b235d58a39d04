// The UTI message writer: the exact bytes of a message, the ten kinds,
// numbering, the echo flag, the terminating line and failed writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kvutimsg/uti_writer.h"
#include "platform/testing/fault_file_system.h"
#include "support/temp_dir.h"

using namespace kvutimsg;

namespace {

// Swaps every '|' for kFieldSeparator in its own copy, so a test line cannot hold a literal '|' in
// a field. The loop runs over the string's size, not to a terminator, so NULs inside a line
// survive.
std::string line_of(std::string text) {
    for (char& c : text)
        if (c == '|') c = kFieldSeparator;
    return text;
}

// The lines of a UTI text as written (CR LF split off).
std::vector<std::string> lines_of(const std::string& bytes) {
    // Only the pair CR LF ends a line; a lone CR or LF stays inside it. "a\r\n\r\n" becomes {"a",
    // ""}, and an empty text gives no lines.
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t end = bytes.find("\r\n", pos);
        EXPECT_NE(end, std::string::npos) << "unterminated last line";
        // Without this break, npos + 2 would wrap round to 1 and the scan would start over without
        // end. EXPECT_NE only records the failure and goes on.
        if (end == std::string::npos) break;
        lines.push_back(bytes.substr(pos, end - pos));
        pos = end + 2;
    }
    return lines;
}

// Writes the messages of the given message lines into a string.
std::string convert(const std::vector<std::string>& message_lines, char echo = 'N', UtiState* state_out = nullptr) {
    // All lines share one state, one record and one extra line, so numbering runs on from message
    // to message. The text is returned only after the writer is closed.
    std::string out;
    platform::TextWriter w;
    w.open_string(out);
    UtiState state;
    state.echo_flag[0] = echo;
    MessageRecord record;
    ExtraLine extra{};
    for (const auto& l : message_lines) {
        int kind = parse_message_line(line_of(l), record, extra);
        // The result must be true even for a kind that writes nothing: tests send 0, 11 and 12
        // through here, and skipping them is not a failed write.
        EXPECT_TRUE(write_uti_message(w, state, kind, record, extra));
    }
    EXPECT_TRUE(w.close());
    if (state_out) *state_out = state;
    return out;
}

TEST(UtiWriter, KindOneMessageByteForByte) {
    // The last field keeps the line's LF and the writer adds its own line end, which gives the
    // empty line between "Second line" and the via line.
    std::string got = convert({"1|JOHN DOE|JANE ROE|01-02-93|12:34|FILE.ZIP|A nice file|Second line\n"});
    const std::string expected =
        "JOHN DOE\r\n"
        "JANE ROE\r\n"
        "KESTRAVA UPLOAD\r\n"
        "1\r\n"
        "0\r\n"
        "01-02-93\r\n"
        "12:34\r\n"
        "PRIVATE\r\n"
        "N\r\n"
        "N\r\n"
        "TEXT:\r\n"
        "File: FILE.ZIP\r\n"
        "Desc: A nice file\r\n"
        "      Second line\r\n"
        "\r\n"
        "      via Kestrava Private-File Exchange Door, Version 1.1\r\n"
        "\r\n"
        "I uploaded this file to you.\r\n"
        "To receive this file, please run the Kestrava Door on this BBS\r\n"
        "ASAP.  This is time-dated material and will be deleted upon\r\n"
        "reaching its expiration date.\r\n"
        "\xFF\r\n";
    EXPECT_EQ(got, expected);
}

TEST(UtiWriter, EachKindsSubjectSenderAndLastBodyLine) {
    // For kinds 6 to 10 the sender line is KESTRAVA, and BOB turns up, if at all, in the body.
    // body_lines leaves out the closing 0xFF line.
    struct Case {
        int kind;
        const char* subject;
        const char* sender;
        const char* last_body;
        int body_lines;
    } cases[] = {
        {1, "KESTRAVA UPLOAD", "BOB", "reaching its expiration date.", 4},
        {2, "KESTRAVA RECEIVED", "BOB", "I successfully received this file. Thank you.", 1},
        {3, "KESTRAVA DECLINED", "BOB", "for your consideration and interest to share.", 2},
        {4, "KESTRAVA UPDATED", "BOB", "deletion of this file.", 4},
        {5, "KESTRAVA DELETED", "BOB", "This file is no longer available to you; I have deleted it.", 1},
        {6, "KESTRAVA EXPIRED", "KESTRAVA", "contact BOB.", 3},
        {7, "KESTRAVA EXPIRED", "KESTRAVA", "BOB received it.", 2},
        {8, "KESTRAVA USER UNKNOWN", "KESTRAVA", "file because he/she is no longer a user of this BBS.", 2},
        {9, "KESTRAVA SYSOP PURGE", "KESTRAVA", "The Sysop deleted this file. It is no longer available.", 1},
        {10, "KESTRAVA SYSOP PURGE", "KESTRAVA", "BOB did not receive it.", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        // The last field holds just the LF, which makes no extra line. That keeps the indexes
        // below fixed: the via line is at 13 and the body starts at 15.
        auto lines = lines_of(convert({std::to_string(c.kind) + "|ANN|BOB|d|t|F.ZIP|desc|\n"}));
        // 13 header lines, the via line and its empty line, the body, 0xFF.
        ASSERT_EQ(lines.size(), 15u + static_cast<std::size_t>(c.body_lines) + 1);
        // Kind 1 has 15 + 4 + 1 = 20 lines: the body at 15 to 18 and 0xFF at 19. The size is
        // asserted first because these indexes would otherwise run past a short result.
        EXPECT_EQ(lines[0], "ANN");
        EXPECT_EQ(lines[1], c.sender);
        EXPECT_EQ(lines[2], c.subject);
        EXPECT_EQ(lines[12], "Desc: desc");
        EXPECT_EQ(lines[13], "      via Kestrava Private-File Exchange Door, Version 1.1");
        EXPECT_EQ(lines[14], "");
        EXPECT_EQ(lines[lines.size() - 2], c.last_body);
        EXPECT_EQ(lines.back(), "\xFF");
    }
}

TEST(UtiWriter, MiddleBodyLinesKeepTheirOwnSpelling) {
    auto six = lines_of(convert({"6|ANN|BOB|d|t|f|g|\n"}));
    // The body starts at index 15, so this checks the first two of kind 6's three lines; the table
    // above covers the last. The match is exact, down to the small "if" here and the double space
    // in kind 4.
    EXPECT_EQ(six[15], "This file is no longer available because you did not download it");
    EXPECT_EQ(six[16], "before it reached it's expiration date. if you want this file,");
    auto four = lines_of(convert({"4|ANN|BOB|d|t|f|g|\n"}));
    EXPECT_EQ(four[16], "file is no longer available.  This is time-dated material.");
    auto eight = lines_of(convert({"8|ANN|BOB|d|t|f|g|\n"}));
    EXPECT_EQ(eight[15], "BOB did not receive this");
}

TEST(UtiWriter, OtherNameMovesForKindsSixToTen) {
    std::string out;
    platform::TextWriter w;
    w.open_string(out);
    UtiState state;
    MessageRecord r;
    ExtraLine extra{};
    parse_message_line(line_of("9|ANN|BOB|d|t|f|g|\n"), r, extra);
    // Writing changes the record: for kind 9 BOB moves to other_name and "KESTRAVA" takes his
    // place in from_name. The next parse puts CID into from_name, and kind 2 leaves that name
    // there.
    ASSERT_TRUE(write_uti_message(w, state, 9, r, extra));
    EXPECT_STREQ(r.other_name.data(), "BOB");
    EXPECT_STREQ(r.from_name.data(), "KESTRAVA");
    parse_message_line(line_of("2|ANN|CID|d|t|f|g|\n"), r, extra);
    ASSERT_TRUE(write_uti_message(w, state, 2, r, extra));
    EXPECT_STREQ(r.from_name.data(), "CID");
}

TEST(UtiWriter, NumbersOnlyWrittenMessages) {
    UtiState state;
    // Kinds 12 and 0 write nothing and use up no number, so the fourth line becomes message 2, not
    // 4.
    std::string out = convert({"1|A|B|d|t|f|g|\n", "12|A|B|d|t|f|g|\n", "0|x\n", "2|A|B|d|t|f|g|\n"}, 'N', &state);
    // The number is the fourth line of each message.
    std::vector<std::string> numbers;
    std::size_t start = 0;
    auto lines = lines_of(out);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] != "\xFF") continue;
        ASSERT_GT(i, start + 3);
        numbers.push_back(lines[start + 3]);
        start = i + 1;
    }
    EXPECT_EQ(numbers, (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(state.message_number, 2);
}

TEST(UtiWriter, EchoFlagLine) {
    for (char echo : {'Y', 'N'}) {
        auto lines = lines_of(convert({"3|A|B|d|t|f|g|\n"}, echo));
        EXPECT_EQ(lines[7], "PRIVATE");
        EXPECT_EQ(lines[8], "N");
        EXPECT_EQ(lines[9], std::string(1, echo));
        EXPECT_EQ(lines[10], "TEXT:");
    }
}

TEST(UtiWriter, ExtraLineAsItStands) {
    // An LF at the end of the extra text is written as part of it, so "more\n" gives its line and
    // an empty one, while "more" gives just its line. A lone LF counts as no extra text.
    struct Case {
        const char* line;
        std::vector<std::string> between;  // lines between "Desc: g" and the via line
    } cases[] = {
        {"1|A|B|d|t|f|g|\n", {}},
        {"1|A|B|d|t|f|g", {}},
        {"1|A|B|d|t|f|g|more\n", {"      more", ""}},
        {"1|A|B|d|t|f|g|more", {"      more"}},
    };
    for (const auto& c : cases) {
        auto lines = lines_of(convert({c.line}));
        ASSERT_EQ(lines[12], "Desc: g");
        std::vector<std::string> between;
        // rfind with position 0 tests only the start of the line. Extra lines have the same
        // six-space indent, so the prefix needs the "via " to tell them apart.
        for (std::size_t i = 13; i < lines.size() && lines[i].rfind("      via ", 0) != 0; ++i)
            between.push_back(lines[i]);
        EXPECT_EQ(between, c.between) << c.line;
    }
}

TEST(UtiWriter, EveryMessageEndsInFfCrLf) {
    std::vector<std::string> input;
    // Kinds 0 and 11 lie just outside the valid range and write nothing, so these twelve lines
    // give ten terminators.
    for (int k = 0; k <= 11; ++k) input.push_back(std::to_string(k) + "|A|B|d|t|f|g|x\n");
    std::string out = convert(input);
    std::size_t ff = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        // Where plain char is signed, the byte 0xFF reads as -1 and would never equal 0xFF without
        // the cast.
        if (static_cast<unsigned char>(out[i]) != 0xFF) continue;
        ++ff;
        ASSERT_LE(i + 3, out.size());
        EXPECT_EQ(out.substr(i, 3), "\xFF\r\n");
        EXPECT_TRUE(i == 0 || out[i - 1] == '\n');
    }
    EXPECT_EQ(ff, 10u);
    EXPECT_EQ(out.substr(out.size() - 3), "\xFF\r\n");
}

TEST(UtiWriter, UnknownKindWritesNothing) {
    for (int kind : {0, 11, -1, 32767}) EXPECT_EQ(convert({std::to_string(kind) + "|A|B|d|t|f|g|\n"}), "");
}

TEST(UtiWriter, FailedWriteIsReported) {
    kvtest::TempDir dir;
    platform::FaultFileSystem fault(platform::host_file_system());
    fault.fail_at(2, true);  // every write after the create
    platform::TextWriter w;
    ASSERT_TRUE(w.create(fault, dir.file("_AROZIVU.1")));
    UtiState state;
    MessageRecord r;
    ExtraLine extra{};
    int kind = parse_message_line(line_of("1|A|B|d|t|f|g|\n"), r, extra);
    // Messages stay in the buffer until it fills; the write that follows fails.
    int written = 0;
    while (write_uti_message(w, state, kind, r, extra) && written < 1000) ++written;
    // A count below 1000 means that a write returned false and the loop did not just run out.
    // After that failure close() must report failure as well.
    EXPECT_LT(written, 1000);
    EXPECT_GT(written, 0);
    EXPECT_FALSE(w.close());
}

TEST(ConvertMessages, SameBytesAndRecordAsMessageByMessage) {
    // convert_messages reads lines in place and builds messages from the
    // tokens; reading and writing one message at a time through the record
    // is the plain model. Odd lines repeat so that they meet the reader's
    // buffer ends at many places.
    const std::string l31(31, 'n'), l40(40, 'o'), l70(70, 'p'), l254(254, 'q');
    // The two lines with a NUL inside give their lengths, 18 and 15, because a string built from
    // the bare literal would stop at the NUL. Keep each length in step with its text.
    const std::vector<std::string> odd = {
        "1|JOHN DOE|JANE ROE|01-02-93|12:34|FILE.ZIP|A nice file|Second line\n",
        "6|ANN|BOB|d|t|f|g|\n",
        "7|ANN|BOB\n",                  // the sender keeps the line's LF
        "8|ANN|" + l40 + "|d\n",        // a sender cut to its width
        "10|ANN|" + l31 + "\n",         // the LF just past the width
        "2|" + l40 + "|" + l40 + "|" + l40 + "|" + l40 + "|" + l40 + "|" + l70 + "|" + l70 + "|more\n",
        "3|A|B|d|t|f|g|\rnot an extra line\n",
        "3|A|B|d|t|f|g|\n",
        "4|A|B|d|t|f|g|\r\n",           // the CR goes, the line stays
        "5||||A|||B\n",                 // runs of separators are one
        "|||9|A|B|d|t|f|g|x|y|z\n",     // leading separators, more than eight fields
        std::string("1|A\0B|C|d|t|f|g|h\n", 18),  // the line ends at its NUL
        std::string("2|A|B\0|d|t|f|g\n", 15),
        " +6|x\n",
        "-3|A|B|d|t|f|g|\n",
        "99999|A\n",
        "0|A|B|d|t|f|g|\n",
        "11|A|B|d|t|f|g|\n",
        "\n",
        "1|" + l254 + "|B|d|t|f|g|\n",  // cut by the reader into two lines
        "9|A|B|d|t|" + l40 + "|g\xFF|h\n",
        "1|a|b|c|d|e|f|g",              // the last line has no LF
    };
    for (char echo : {'N', 'Y'}) {
        SCOPED_TRACE(echo);
        kvtest::TempDir dir;
        const std::string in = dir.file("VAROZIVU.1"), out = dir.file("_AROZIVU.1");
        std::string bytes;
        // Steps of 7 through 22 entries reach every index, since the two numbers share no factor;
        // a list whose length is a multiple of 7 would leave lines out. The last entry is skipped
        // here because it has no LF and would run into the next line; it is added once at the end.
        for (std::size_t i = 0; bytes.size() < 3 * platform::TextReader::kBufferSize; i += 7)
            if (i % odd.size() != odd.size() - 1) bytes += line_of(odd[i % odd.size()]);
        bytes += line_of(odd.back());
        kvtest::write_text(in, bytes);
        platform::FileSystem& host = platform::host_file_system();

        std::string want;
        UtiState want_state;
        want_state.echo_flag[0] = echo;
        MessageRecord want_record;
        ExtraLine want_extra{};
        {
            // The model run: one record goes through all the lines, as it does in
            // convert_messages, so what a line leaves in it is there for the next one.
            platform::TextReader r;
            ASSERT_TRUE(r.open(host, in));
            platform::TextWriter w;
            w.open_string(want);
            std::int16_t kind = 0;
            while (read_message(r, want_record, want_extra, kind) == platform::ReadStatus::line)
                ASSERT_TRUE(write_uti_message(w, want_state, kind, want_record, want_extra));
            ASSERT_TRUE(w.close());
        }
        UtiState state;
        state.echo_flag[0] = echo;
        MessageRecord record;
        ExtraLine extra{};
        {
            platform::TextReader r;
            ASSERT_TRUE(r.open(host, in));
            platform::TextWriter w;
            ASSERT_TRUE(w.create(host, out));
            ASSERT_EQ(convert_messages(r, w, state, record, extra), ConvertStatus::done);
            ASSERT_TRUE(w.close());
        }
        const std::string got = kvtest::read_text(out);
        EXPECT_EQ(got.size(), want.size());
        // Comparing to a bool keeps gtest from printing both long texts on failure. The
        // four-iterator mismatch stops at the shorter text's end, so if one text is a prefix of
        // the other, the offset is the shorter length.
        EXPECT_TRUE(got == want) << "first difference at byte "
                                 << std::distance(got.begin(), std::mismatch(got.begin(), got.end(), want.begin(),
                                                                             want.end()).first);
        EXPECT_EQ(state.message_number, want_state.message_number);
        // The caller's record is part of the contract: after the run it must hold the same field
        // texts as after the model's last message.
        EXPECT_EQ(field_text(record.to_name), field_text(want_record.to_name));
        EXPECT_EQ(field_text(record.from_name), field_text(want_record.from_name));
        EXPECT_EQ(field_text(record.other_name), field_text(want_record.other_name));
        EXPECT_EQ(field_text(record.date_text), field_text(want_record.date_text));
        EXPECT_EQ(field_text(record.time_text), field_text(want_record.time_text));
        EXPECT_EQ(field_text(record.file_name), field_text(want_record.file_name));
        EXPECT_EQ(field_text(record.description), field_text(want_record.description));
        EXPECT_EQ(field_text(extra), field_text(want_extra));
    }
}

TEST(ConvertMessages, ReportsReadAndWriteFailures) {
    kvtest::TempDir dir;
    std::string in = dir.file("VAROZIVU.1"), out = dir.file("_AROZIVU.1");
    std::string lines = line_of("1|A|B|d|t|f|g|\n5|C|D|d|t|f|g|\n11|x\n");
    for (int i = 0; i < 200; ++i) lines += line_of("2|E|F|d|t|f|g|\n");
    kvtest::write_text(in, lines);
    platform::FileSystem& host = platform::host_file_system();
    {
        platform::TextReader r;
        platform::TextWriter w;
        ASSERT_TRUE(r.open(host, in));
        ASSERT_TRUE(w.create(host, out));
        UtiState state;
        MessageRecord rec;
        ExtraLine extra{};
        EXPECT_EQ(convert_messages(r, w, state, rec, extra), ConvertStatus::done);
        // 1 + 1 + 200: the kind 11 line takes no number.
        EXPECT_EQ(state.message_number, 202);
        EXPECT_TRUE(w.close());
        EXPECT_EQ(lines_of(kvtest::read_text(out))[2], "KESTRAVA UPLOAD");
    }
    {
        platform::FaultFileSystem fault(host);
        // Operation 1 is the open, which has to succeed. The writer uses the host directly, so a
        // failure can come only from reading.
        fault.fail_at(2);  // the first read
        platform::TextReader r;
        platform::TextWriter w;
        ASSERT_TRUE(r.open(fault, in));
        ASSERT_TRUE(w.create(host, out));
        UtiState state;
        MessageRecord rec;
        ExtraLine extra{};
        EXPECT_EQ(convert_messages(r, w, state, rec, extra), ConvertStatus::read_failed);
    }
    {
        platform::FaultFileSystem fault(host);
        // Now the reader uses the host and only the writer can fail. The input must be larger than
        // the writer's buffer, or the failure would not show before close().
        fault.fail_at(2, true);  // the writes; 200 messages overflow the buffer
        platform::TextReader r;
        platform::TextWriter w;
        ASSERT_TRUE(r.open(host, in));
        ASSERT_TRUE(w.create(fault, out));
        UtiState state;
        MessageRecord rec;
        ExtraLine extra{};
        EXPECT_EQ(convert_messages(r, w, state, rec, extra), ConvertStatus::write_failed);
    }
}

}  // namespace
