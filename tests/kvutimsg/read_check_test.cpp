// The check a run record keeps of the message file, taken from the pieces
// the converter reads instead of a second reading of the file: the same
// value wherever the checked bytes end among the pieces, and wherever the
// reading stops before them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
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

std::uint64_t check_of(const char* bytes, std::size_t n) {
    kvutimsg::ByteCheck check;
    check.add(bytes, n);
    return check.value();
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
        EXPECT_EQ(with.check, check_of(bytes.data(), c.tail_start));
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
    EXPECT_EQ(r.check, check_of(bytes.data(), 1000));
}

TEST(KvutimsgReadCheck, PiecesOfAnySizeGiveTheCheckOfTheWhole) {
    // The lanes take 8-byte words of 32-byte stripes: pieces that end
    // inside a word or a stripe, empty pieces and single bytes included.
    std::mt19937 random(31);
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{8}, std::size_t{31},
                                   std::size_t{32}, std::size_t{33}, std::size_t{100}, std::size_t{4099}}) {
        SCOPED_TRACE(size);
        const std::string bytes = message_bytes(size);
        const std::uint64_t whole = check_of(bytes.data(), bytes.size());
        for (int round = 0; round < 50; ++round) {
            kvutimsg::ByteCheck check;
            std::size_t at = 0;
            while (at < bytes.size()) {
                const std::size_t n = std::min<std::size_t>(random() % 70, bytes.size() - at);
                check.add(bytes.data() + at, n);
                at += n;
            }
            ASSERT_EQ(check.value(), whole);
        }
    }
}

TEST(KvutimsgReadCheck, OneChangedByteChangesTheCheck) {
    // 4099 bytes: 128 whole stripes and 3 bytes of a partial word after them;
    // 100 bytes: three stripes, one whole word and half a word pending.
    for (const std::size_t size : {std::size_t{1}, std::size_t{100}, std::size_t{4099}}) {
        const std::string bytes = message_bytes(size);
        const std::uint64_t before = check_of(bytes.data(), bytes.size());
        std::vector<std::size_t> places = {0, size / 2, size - 1};
        if (size > 3) places.insert(places.end(), {size - 2, size - 3, (size - 1) / 32 * 32, size - size % 8 - 1});
        for (const std::size_t at : places) {
            SCOPED_TRACE("size " + std::to_string(size) + ", byte " + std::to_string(at));
            for (const int flip : {0x01, 0x80, 0xff}) {
                std::string changed = bytes;
                changed[at] = static_cast<char>(changed[at] ^ flip);
                EXPECT_NE(check_of(changed.data(), changed.size()), before);
            }
        }
    }
    // Bytes of the same value but more or fewer of them: the count tells.
    const std::string zeros(64, '\0');
    EXPECT_NE(check_of(zeros.data(), 0), check_of(zeros.data(), 1));
    EXPECT_NE(check_of(zeros.data(), 31), check_of(zeros.data(), 32));
    EXPECT_NE(check_of(zeros.data(), 32), check_of(zeros.data(), 64));
    // Two words swapped between lanes.
    std::string swapped = message_bytes(64);
    const std::string original = swapped;
    std::swap_ranges(swapped.begin(), swapped.begin() + 8, swapped.begin() + 8);
    ASSERT_NE(swapped, original);
    EXPECT_NE(check_of(swapped.data(), swapped.size()), check_of(original.data(), original.size()));
}

}  // namespace
