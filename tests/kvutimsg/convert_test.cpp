// Converting whole message files: messages numbered past the 16-bit range,
// and the conversion's output the same, byte for byte, as reading each line
// into the record and writing its message from there.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvutimsg/uti_writer.h"
#include "support/temp_dir.h"

using namespace kvutimsg;

namespace {

// Builds a new state and record on every call, so numbering starts again at 1 for each file. The
// caller chooses the echo flag, and the result is the raw bytes with their CR LF.
std::string convert_file(const std::string& path, char echo = 'N') {
    platform::FileSystem& host = platform::host_file_system();
    platform::TextReader r;
    EXPECT_TRUE(r.open(host, path));
    std::string uti;
    platform::TextWriter w;
    w.open_string(uti);
    UtiState state;
    state.echo_flag[0] = echo;
    MessageRecord rec;
    ExtraLine extra{};
    EXPECT_EQ(convert_messages(r, w, state, rec, extra), ConvertStatus::done);
    // Closed before `uti` is returned, so that the text is complete.
    EXPECT_TRUE(w.close());
    return uti;
}

// Kinds run from 1 to 10 in turn, so the numbering is checked across all of them. A signed 16-bit
// counter would turn negative after message 32767.
TEST(ConvertWholeFiles, FortyThousandMessagesAreNumberedOneToFortyThousand) {
    kvtest::TempDir dir;
    std::string text;
    for (int i = 0; i < 40000; ++i)
        text += std::to_string(1 + i % 10) + "\bTo " + std::to_string(i) + "\bFrom\b12-23-26\b13:00\bF.ZIP\bDesc\b\n";
    kvtest::write_text(dir.file("VAROZIVU.1"), text);
    const std::string uti = convert_file(dir.file("VAROZIVU.1"));

    // The number is the fourth line of each message, each message ends with
    // its 0xFF line.
    int expected = 1;
    std::size_t start = 0;
    while (start < uti.size()) {
        std::size_t end = uti.find("\xFF\r\n", start);
        ASSERT_NE(end, std::string::npos);
        std::vector<std::string> lines;
        for (std::size_t at = start; lines.size() < 4;) {
            std::size_t stop = uti.find("\r\n", at);
            lines.push_back(uti.substr(at, stop - at));
            at = stop + 2;
        }
        // Recipients are numbered from 0 and messages from 1, so message 1 is addressed to "To 0".
        ASSERT_EQ(lines[0], "To " + std::to_string(expected - 1));
        ASSERT_EQ(lines[3], std::to_string(expected));
        ++expected;
        // Skips the 0xFF byte and its CR LF, three bytes, to the first line of the next message.
        start = end + 3;
    }
    // The loop alone would also pass on an empty output, so the count is checked at the end.
    EXPECT_EQ(expected - 1, 40000);
}

TEST(ConvertWholeFiles, GivesWhatReadingAndWritingLineByLineGives) {
    kvtest::TempDir dir;
    const std::string long_name(40, 'n');
    // The "\x1A" literal is closed before "5" because the hex escape would otherwise take in that
    // digit. The NUL is appended as a character, since a plain literal would be cut off there. The
    // entry for 10 has no line end, so the entry for 3 continues its line.
    const std::string lines[] = {
        "1\bAnna\bBruno\b12-23-26\b13:00\bA.ZIP\bA file\b\n",
        "2\bAnna\bBruno\b12-23-26\b13:00\bA.ZIP\bA file\bA second line\n",
        "6\bCarla\bDmitri\b12-23-26\b13:00\bB.ZIP\bExpired\b\r\n",
        "12\bskipped\bline\b\b\b\b\b\n",
        "7\b" + long_name + "\b" + long_name + "\b123456789012\b123456789\bLONGFILENAME.ZIP\b" +
            std::string(70, 'd') + "\b" + std::string(70, 'e') + "\n",
        "8\bEdda\b\bFelix\b12-23-26\b13:00\bC.ZIP\bDesc\b\n",  // an empty field: the rest moves up
        "  +0009xyz\bGreta\bHugo\b12-23-26\b13:00\bD.ZIP\bNo eighth field\n",
        "10\bInes\bJonas\b12-23-26\b13:00\bE.ZIP\bDesc\bExtra",
        std::string("3\bKarin\bLars\b12-23-26\b13:00\bF.ZIP\bWith a NUL\b") + '\0' + "after\n",
        std::string(300, 'x') + "\n",
        "4\bMira\bNils\b12-23-26\b13:00\bG.ZIP\bD\b\x1A" "5\bafter\bthe end\n",
    };
    std::string text;
    for (const std::string& l : lines) text += l;
    kvtest::write_text(dir.file("VAROZIVU.2"), text);

    // Line by line, through the record.
    platform::TextReader r;
    ASSERT_TRUE(r.open(platform::host_file_system(), dir.file("VAROZIVU.2")));
    std::string expected;
    platform::TextWriter w;
    w.open_string(expected);
    UtiState state;
    // Must be the same flag as the one given to convert_file() below, or the two outputs would
    // differ for that reason alone.
    state.echo_flag[0] = 'Y';
    MessageRecord rec;
    ExtraLine extra{};
    std::int16_t kind = 0;
    // The kind found by the read decides how the record is written. One record and one extra line
    // serve all messages, as they do in convert_file().
    while (read_message(r, rec, extra, kind) == platform::ReadStatus::line)
        ASSERT_TRUE(write_uti_message(w, state, kind, rec, extra));
    ASSERT_TRUE(w.close());
    // Two outputs that are both empty would compare equal, so the number of messages is fixed here
    // as well.
    EXPECT_EQ(state.message_number, 8);

    EXPECT_EQ(convert_file(dir.file("VAROZIVU.2"), 'Y'), expected);
}

}  // namespace
