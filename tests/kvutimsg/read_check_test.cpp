// The check a run record keeps of the message file, taken from the pieces
// the converter reads instead of a second reading of the file: the same
// value wherever the checked bytes end among the pieces, and wherever the
// reading stops before them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kvutimsg/run_record.h"
#include "platform/testing/memory_file_system.h"
#include "platform/text_stream.h"

namespace {

// A message file of CR LF lines across several reader pieces, with an
// end-of-file byte `eof_at` bytes from its start when that is given.
std::string message_bytes(std::size_t size, std::size_t eof_at = std::string::npos) {
    std::string bytes;
    for (int n = 0; bytes.size() < size; ++n)
        bytes += "1\x08USER " + std::to_string(n) + "\x08SENDER\x08" + "01/02/95\x08" + "12:00\x08" + "F.ZIP\x08" +
                 "DESC\r\n";
    bytes.resize(size);
    if (eof_at < size) bytes[eof_at] = '\x1A';
    return bytes;
}

TEST(KvutimsgReadCheck, CheckTakenWhileReadingIsTheCheckOfTheFile) {
    constexpr std::size_t kPiece = platform::TextReader::kBufferSize;
    struct Case {
        const char* what;
        std::size_t size, eof_at;
        std::uint64_t limit, tail_start;
    } cases[] = {
        {"inside the first piece", 3 * kPiece + 100, std::string::npos, 5000, 5000},
        {"at a piece's end", 3 * kPiece + 100, std::string::npos, 2 * kPiece, 2 * kPiece},
        {"one past a piece's end", 3 * kPiece + 100, std::string::npos, 2 * kPiece + 1, 2 * kPiece + 1},
        {"the whole file", 3 * kPiece + 100, std::string::npos, 3 * kPiece + 100, 3 * kPiece + 100},
        {"nothing", 3 * kPiece + 100, std::string::npos, 0, 0},
        {"reading stopped at an early end-of-file byte", 5 * kPiece, kPiece + 7, 5 * kPiece - 20, 5 * kPiece - 20},
        {"the file grew: checked further than the limit", 3 * kPiece + 100, std::string::npos, 2 * kPiece + 9,
         3 * kPiece + 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string bytes = message_bytes(c.size, c.eof_at);
        platform::MemoryFileSystem fs;
        fs.put("VAROZIVU.1", std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        kvutimsg::PrefixCheck check;
        check.limit = c.limit;
        platform::TextReader reader;
        ASSERT_TRUE(reader.open(fs, "VAROZIVU.1", kPiece));
        reader.watch_reads(
            [](void* context, std::uint64_t offset, const char* data, std::size_t count) {
                static_cast<kvutimsg::PrefixCheck*>(context)->take(offset, data, count);
            },
            &check);
        std::string_view line;
        while (reader.read_line_view(254, line) == platform::ReadStatus::line) {
        }
        reader.close();
        EXPECT_TRUE(check.in_order);
        EXPECT_LE(check.count, c.limit);

        kvutimsg::Record with, without;
        ASSERT_TRUE(kvutimsg::describe_file(fs, "VAROZIVU.1", c.tail_start, "", with, &check));
        ASSERT_TRUE(kvutimsg::describe_file(fs, "VAROZIVU.1", c.tail_start, "", without));
        EXPECT_EQ(with.check, without.check);
        EXPECT_EQ(with.check, kvutimsg::check_bytes(kvutimsg::kCheckStart, bytes.data(), c.tail_start));
    }
}

TEST(KvutimsgReadCheck, PiecesOutOfOrderAreNotUsed) {
    // A piece that does not follow the last one leaves the check to a
    // reading of the file.
    const std::string bytes = message_bytes(1000);
    kvutimsg::PrefixCheck check;
    check.limit = 1000;
    check.take(0, bytes.data(), 300);
    check.take(400, bytes.data() + 400, 300);
    EXPECT_FALSE(check.in_order);
    platform::MemoryFileSystem fs;
    fs.put("VAROZIVU.1", std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    kvutimsg::Record r;
    ASSERT_TRUE(kvutimsg::describe_file(fs, "VAROZIVU.1", 1000, "", r, &check));
    EXPECT_EQ(r.check, kvutimsg::check_bytes(kvutimsg::kCheckStart, bytes.data(), 1000));
}

}  // namespace
