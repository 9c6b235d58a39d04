// DOS text streams: CR dropping, 0x1A, line pieces, CR LF on output, and
// failures of the file layer told apart from the end of the data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing/fault_file_system.h"
#include "platform/text_stream.h"
#include "support/temp_dir.h"

using platform::ReadStatus;
using platform::TextReader;
using platform::TextWriter;

namespace {

// Holds what one full reading gave: the pieces in order and the status that stopped it. After
// read_all, `last` is either end or error, since its loop leaves on the first status that is not a
// line.
struct Lines {
    std::vector<std::string> lines;
    ReadStatus last = ReadStatus::line;
};

// Reads every line with a buffer of `buffer_size` bytes.
Lines read_all(platform::FileSystem& fs, const std::string& path, std::size_t buffer_size = 255) {
    Lines out;
    TextReader reader;
    if (!reader.open(fs, path)) {
        // A failed open reports the same status as a failed read, with no lines, so callers have
        // one thing to check.
        out.last = ReadStatus::error;
        return out;
    }
    std::vector<char> buf(buffer_size);
    for (;;) {
        std::size_t n = 0;
        out.last = reader.read_line(buf, n);
        if (out.last != ReadStatus::line) break;
        // The reader ends the text with a NUL that n does not count, so a buffer of 255 bytes
        // yields at most 254 characters a piece.
        EXPECT_EQ(buf[n], '\0');
        // Built from pointer and length because NUL bytes are data here; a plain C string would
        // stop at the first one.
        out.lines.emplace_back(buf.data(), n);
    }
    // Runs after a failed read too, so closing has to succeed even when reading did not.
    EXPECT_TRUE(reader.close());
    return out;
}

// What a text-mode reader must deliver, the plain way.
std::vector<std::string> reference_lines(const std::string& bytes, std::size_t limit) {
    std::vector<std::string> lines;
    std::string cur;
    for (char c : bytes) {
        // CRs go before the length is looked at, so they take no room in a piece: 300 CRs and
        // "ab\n" still give the one line "ab\n".
        if (c == '\r') continue;
        // Ends the data, not just the line. What was gathered before the 0x1A is still delivered
        // after the loop, so "cd\x1A" gives "cd".
        if (c == 0x1A) break;
        cur += c;
        // A piece may end without an LF. With limit 254, 254 characters and an LF give two pieces,
        // the second being the LF alone; 253 characters and an LF just fit in one.
        if (c == '\n' || cur.size() == limit) {
            lines.push_back(cur);
            cur.clear();
        }
    }
    if (!cur.empty()) lines.push_back(cur);
    return lines;
}

class TextStreamTest : public ::testing::Test {
protected:
    // Must stay declared before `path`: members are initialised in order of declaration, and
    // `path` is built from the folder.
    kvtest::TempDir dir;
    std::string path = dir.file("T.TXT");
    platform::FileSystem& fs = platform::host_file_system();
};

TEST_F(TextStreamTest, ReadsLinesInTextMode) {
    const std::string l254(254, 'x');
    // A literal is split after \x1A where hex digits follow, as the escape would otherwise swallow
    // them: "\x1Aef" is one character, not three. Rows with a NUL give their length, or the string
    // would end there.
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> lines;
    } cases[] = {
        {"empty file", "", {}},
        {"LF ends", "ab\ncd\n", {"ab\n", "cd\n"}},
        {"CR LF same as LF", "ab\r\ncd\r\n", {"ab\n", "cd\n"}},
        {"last line without LF", "ab\ncd", {"ab\n", "cd"}},
        {"CR anywhere dropped", "a\rb\r\r\n\rc", {"ab\n", "c"}},
        {"lone CRs are nothing", "\r\r\r", {}},
        {"empty lines", "\n\r\n\n", {"\n", "\n", "\n"}},
        {"0x1A ends mid-line", std::string("ab\ncd\x1A" "ef\n"), {"ab\n", "cd"}},
        {"0x1A first", std::string("\x1A" "ab\n"), {}},
        {"0x1A after LF", std::string("ab\n\x1A\n"), {"ab\n"}},
        {"0xFF and NUL are data", std::string("a\xFF\0b\n", 5), {std::string("a\xFF\0b\n", 5)}},
        {"254 characters then LF", l254 + "\n", {l254, "\n"}},
        {"253 characters then LF", l254.substr(1) + "\n", {l254.substr(1) + "\n"}},
        {"over-long line in pieces", l254 + l254 + "yz\n", {l254, l254, "yz\n"}},
        {"CRs do not count", std::string(300, '\r') + "ab\n", {"ab\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kvtest::write_text(path, c.bytes);
        Lines got = read_all(fs, path);
        EXPECT_EQ(got.lines, c.lines);
        // An 0x1A in the data counts as a plain end, the same as running out of bytes.
        EXPECT_EQ(got.last, ReadStatus::end);
    }
}

TEST_F(TextStreamTest, LinesAcrossBufferBoundariesMatchThePlainModel) {
    // CR LF pairs, long lines and short ones land on every position of the
    // reader's buffer boundaries.
    std::string bytes;
    // A fixed seed makes the same bytes on every run, so a failure can be repeated. The unsigned
    // arithmetic wraps by definition.
    unsigned seed = 7;
    while (bytes.size() < 5 * TextReader::kBufferSize) {
        seed = seed * 1103515245u + 12345u;
        // Lengths run from 0 to 399, on both sides of the 254 characters that the middle buffer
        // size below can hold.
        std::size_t len = (seed >> 8) % 400;
        for (std::size_t i = 0; i < len; ++i) bytes += static_cast<char>('a' + (i + seed) % 26);
        bytes += (seed & 0x100) ? "\r\n" : "\n";
        // Now and then a stray CR opens the next line; the reader has to drop it there as well.
        if ((seed & 0x3000) == 0) bytes += '\r';
    }
    kvtest::write_text(path, bytes);
    // Size 2 leaves room for one character a piece, 255 cuts the longer lines, and 4096 takes each
    // line whole, the longest being 399 letters and an LF.
    for (std::size_t size : {std::size_t{2}, std::size_t{255}, std::size_t{4096}}) {
        SCOPED_TRACE(size);
        Lines got = read_all(fs, path, size);
        EXPECT_EQ(got.lines, reference_lines(bytes, size - 1));
        EXPECT_EQ(got.last, ReadStatus::end);
    }
}

TEST_F(TextStreamTest, LinesInPlaceAreTheCopiedLines) {
    // read_line_view delivers what read_line does, line by line, with the
    // same bytes taken, whether the line lies in the buffer, crosses its
    // end, ends in CR LF, holds stray CRs or meets an 0x1A; the last line
    // stays readable after the end.
    std::string mixed;
    unsigned seed = 11;
    while (mixed.size() < 3 * TextReader::kBufferSize) {
        seed = seed * 1103515245u + 12345u;
        const std::size_t len = (seed >> 8) % 300;
        for (std::size_t i = 0; i < len; ++i) mixed += static_cast<char>('a' + (i + seed) % 26);
        if ((seed & 0x7000) == 0) mixed += '\r';
        // Puts a NUL inside some lines, so a view cut at the first NUL would differ. The bits
        // tested exclude the stray CR above, so one line does not get both.
        if ((seed & 0x3000) == 0x1000) mixed += std::string("x\0y", 3);
        mixed += (seed & 0x100) ? "\r\n" : "\n";
    }
    const std::string l254(254, 'x');
    // The rows built from kBufferSize aim at its edge. With kBufferSize - 1 LFs first, the CR is
    // byte kBufferSize and its LF opens the next buffer. With kBufferSize - 3 LFs, "ab\n" exactly
    // fills the first buffer, and the CRs then fill another that holds no text at all.
    const struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"mixed lines over several buffers", mixed},
        {"CR LF with the CR last in a buffer", std::string(TextReader::kBufferSize - 1, '\n') + "\r\nab\r\n"},
        {"254 characters then CR LF", l254 + "\r\n" + l254.substr(1) + "\r\nz"},
        {"CR then CR LF", "ab\r\r\ncd\n"},
        {"0x1A in the middle", mixed.substr(0, 20000) + "\x1A" + mixed.substr(0, 100)},
        {"0x1A right after a CR", std::string("ab\r\x1A\n")},
        {"no last LF", "ab\ncd"},
        {"a buffer of CRs after the last line",
         std::string(TextReader::kBufferSize - 3, '\n') + "ab\n" + std::string(TextReader::kBufferSize, '\r')},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        kvtest::write_text(path, c.bytes);
        for (std::size_t limit : {std::size_t{1}, std::size_t{254}, std::size_t{4000}}) {
            SCOPED_TRACE(std::string(c.name) + ", limit " + std::to_string(limit));
            // Two readers on the same file, moved in step, so each call can be compared at once
            // and a mismatch names its line.
            TextReader copied, in_place;
            ASSERT_TRUE(copied.open(fs, path));
            ASSERT_TRUE(in_place.open(fs, path));
            // read_line needs a byte for its NUL while read_line_view takes the character limit
            // itself, so limit + 1 gives both the same cut.
            std::vector<char> buf(limit + 1);
            std::string last;
            std::size_t lines = 0;
            for (;;) {
                std::size_t n = 0;
                const ReadStatus want = copied.read_line(buf, n);
                std::string_view got;
                ASSERT_EQ(in_place.read_line_view(limit, got), want) << "line " << lines;
                // Compared before the loop is left, so the byte counts must agree at the end as
                // well, including where an 0x1A stops the reading.
                ASSERT_EQ(in_place.consumed(), copied.consumed()) << "line " << lines;
                if (want != ReadStatus::line) break;
                ASSERT_EQ(got, std::string_view(buf.data(), n)) << "line " << lines;
                EXPECT_EQ(in_place.last_line(), got);
                // A copy, not the view, so that the check after the loop compares the reader's
                // last line with bytes the reader does not own.
                last.assign(got);
                ++lines;
            }
            EXPECT_EQ(in_place.last_line(), last);
            // Guards against both readers being wrong in the same way: the count comes from the
            // plain model, not from either of them.
            EXPECT_EQ(lines, reference_lines(c.bytes, limit).size());
        }
    }
}

TEST_F(TextStreamTest, LinesInPlaceAfterAFailedRead) {
    std::string bytes;
    while (bytes.size() < 2 * TextReader::kBufferSize) bytes += "0123456789abcdef\n";
    kvtest::write_text(path, bytes);
    platform::FaultFileSystem fault(fs);
    fault.fail_at(3);  // 1 open, 2 first read, 3 second read
    TextReader reader;
    ASSERT_TRUE(reader.open(fault, path));
    std::string_view line;
    std::size_t lines = 0;
    ReadStatus st;
    while ((st = reader.read_line_view(254, line)) == ReadStatus::line) ++lines;
    EXPECT_EQ(st, ReadStatus::error);
    // Each line is 17 bytes, so only the whole ones in the first buffer arrive. A buffer of 4096
    // bytes, for instance, would give 240 lines and lose the 16 bytes left over.
    EXPECT_EQ(lines, TextReader::kBufferSize / 17);
    // The failure must not replace the last delivered line with the piece that was cut off.
    EXPECT_EQ(reader.last_line(), "0123456789abcdef\n");
    EXPECT_EQ(reader.read_line_view(254, line), ReadStatus::error);
    EXPECT_EQ(reader.read_line_view(0, line), ReadStatus::error);
}

TEST_F(TextStreamTest, ReaderRefusesMissingFileAndTinyBuffer) {
    TextReader reader;
    EXPECT_FALSE(reader.open(fs, dir.file("NONE.TXT")));
    std::array<char, 8> buf{};
    // Starts at a value other than zero, so the check below shows that a refused read clears it.
    std::size_t n = 9;
    EXPECT_EQ(reader.read_line(buf, n), ReadStatus::error);  // not open
    EXPECT_EQ(n, 0u);

    kvtest::write_text(path, "ab\n");
    ASSERT_TRUE(reader.open(fs, path));
    // One byte has room for the NUL but for no character. Unlike a failed read, this refusal takes
    // no data and does not stick: the next call still gets the whole line.
    EXPECT_EQ(reader.read_line(std::span<char>(buf.data(), 1), n), ReadStatus::error);
    EXPECT_EQ(reader.read_line(buf, n), ReadStatus::line);
    EXPECT_EQ(std::string(buf.data(), n), "ab\n");
}

TEST_F(TextStreamTest, ReadErrorIsNotEndOfFile) {
    // The first buffer holds whole lines; the second read fails.
    std::string bytes;
    while (bytes.size() < 2 * TextReader::kBufferSize) bytes += "0123456789abcdef\n";
    kvtest::write_text(path, bytes);
    platform::FaultFileSystem fault(fs);
    fault.fail_at(3);  // 1 open, 2 first read, 3 second read
    TextReader reader;
    ASSERT_TRUE(reader.open(fault, path));
    std::array<char, 255> buf{};
    std::size_t n = 0;
    std::size_t lines = 0;
    ReadStatus st;
    while ((st = reader.read_line(buf, n)) == ReadStatus::line) ++lines;
    EXPECT_EQ(st, ReadStatus::error);
    EXPECT_EQ(lines, TextReader::kBufferSize / 17);  // the line cut by the buffer end is not delivered
    EXPECT_EQ(reader.read_line(buf, n), ReadStatus::error);  // and it stays so
}

TEST_F(TextStreamTest, FailedFirstReadIsAnError) {
    kvtest::write_text(path, "");
    platform::FaultFileSystem fault(fs);
    // Operation 1 is the open and 2 the first read. The file is empty, so a reader that took the
    // failure for no data would report a normal end.
    fault.fail_at(2);
    EXPECT_EQ(read_all(fault, path).last, ReadStatus::error);
}

TEST_F(TextStreamTest, WritesLfAsCrLfAndEverythingElseAsIs) {
    // The writer does not look at what precedes an LF, so text that already holds CR LF comes out
    // as CR CR LF. Callers pass bare LFs.
    struct Case {
        std::string text;
        std::string bytes;
    } cases[] = {
        {"", ""},
        {"ab\ncd", "ab\r\ncd"},
        {"\n\n", "\r\n\r\n"},
        {"\r\n", "\r\r\n"},
        {"\xFF\n", "\xFF\r\n"},
        {std::string("\x1A\0\t", 3), std::string("\x1A\0\t", 3)},
    };
    for (const auto& c : cases) {
        TextWriter w;
        ASSERT_TRUE(w.create(fs, path));
        EXPECT_TRUE(w.write(c.text));
        // Output is buffered, so the file is compared only after the close has written the rest.
        EXPECT_TRUE(w.close());
        EXPECT_EQ(kvtest::read_text(path), c.bytes) << c.text;
    }
}

TEST_F(TextStreamTest, LongOutputCrossesTheBufferIntact) {
    // LFs at every position of the buffer end, including its last byte.
    std::string text, expected;
    for (std::size_t i = 0; text.size() < 3 * TextWriter::kBufferSize; ++i) {
        std::string line(i % 37, static_cast<char>('A' + i % 26));
        text += line + "\n";
        expected += line + "\r\n";
    }
    TextWriter w;
    ASSERT_TRUE(w.create(fs, path));
    // Half in one piece, half byte by byte.
    std::size_t half = text.size() / 2;
    // Half the text is at least one and a half buffers, so this single write has to cross the
    // buffer's end by itself.
    EXPECT_TRUE(w.write(std::string_view(text).substr(0, half)));
    // put shares the buffer with write: it must carry on behind the bytes left there and turn LF
    // into CR LF too.
    for (std::size_t i = half; i < text.size(); ++i) ASSERT_TRUE(w.put(text[i]));
    EXPECT_TRUE(w.close());
    EXPECT_EQ(kvtest::read_text(path), expected);
}

TEST_F(TextStreamTest, CreateTruncatesAnExistingFile) {
    kvtest::write_text(path, "old contents that are longer");
    TextWriter w;
    ASSERT_TRUE(w.create(fs, path));
    // Shorter than the old contents: without the truncation the file would read "new contents that
    // are longer".
    w.write("new");
    ASSERT_TRUE(w.close());
    EXPECT_EQ(kvtest::read_text(path), "new");
}

TEST_F(TextStreamTest, PrintFormats) {
    std::string out;
    TextWriter w;
    // The string is compared below with the writer still open, so each print must have reached it
    // by the time it returns.
    w.open_string(out);
    // A width is a minimum: the ten digits of 4000000000 overrun %9lu and are kept whole, while
    // -42 is padded to six places.
    EXPECT_TRUE(w.print("%-30s|%9lu|%6d|%d\n", "Name", 4000000000ul, -42, 7));
    EXPECT_TRUE(w.print("%c\n", 255));
    // Long enough to show that formatted text is not cut to a small fixed length.
    std::string big(2000, 'q');
    EXPECT_TRUE(w.print("<%s>", big.c_str()));
    EXPECT_EQ(out, "Name                          |4000000000|   -42|7\r\n\xFF\r\n<" + big + ">");
}

TEST_F(TextStreamTest, FailedWriteFlushOrCloseIsReported) {
    // Operations on the fault layer: 1 create, 2 write (the flush), 3 close.
    for (long fail : {1L, 2L, 3L}) {
        SCOPED_TRACE(fail);
        platform::FaultFileSystem fault(fs);
        fault.fail_at(fail);
        TextWriter w;
        if (!w.create(fault, path)) {
            EXPECT_EQ(fail, 1);
            continue;
        }
        EXPECT_TRUE(w.write("buffered\n"));  // nothing reaches the file yet
        // With 2 the flush inside close fails; with 3 the bytes are written and the close itself
        // fails. The caller sees false either way, so the result of close must be checked even
        // when each write succeeded.
        EXPECT_FALSE(w.close());
        EXPECT_FALSE(w.ok());
    }
}

TEST_F(TextStreamTest, FailureIsStickyAndStopsWriting) {
    platform::FaultFileSystem fault(fs);
    fault.fail_at(2);  // the first flush
    TextWriter w;
    ASSERT_TRUE(w.create(fault, path));
    // Three bytes only land in the buffer, so the flush is what makes operation 2 and fails.
    w.write("abc");
    EXPECT_FALSE(w.flush());
    EXPECT_FALSE(w.write("more"));
    EXPECT_FALSE(w.put('x'));
    EXPECT_FALSE(w.print("%d", 1));
    EXPECT_FALSE(w.flush());
    EXPECT_FALSE(w.close());
    // The unwritten "abc" is not tried again by the later flush or close, so nothing is written
    // behind a gap.
    EXPECT_EQ(fault.writes_after_failure(), 0);
}

TEST_F(TextStreamTest, WriteThatFillsTheBufferReportsFailure) {
    // A write that fills the buffer fails when the layer refuses it.
    platform::FaultFileSystem fault(fs);
    fault.fail_at(2);
    TextWriter w;
    ASSERT_TRUE(w.create(fault, path));
    // Exactly one buffer with no LF to widen it, so the buffer fills inside this one call and the
    // failure shows there, before any flush or close.
    std::string chunk(TextWriter::kBufferSize, 'z');
    EXPECT_FALSE(w.write(chunk));
    EXPECT_FALSE(w.ok());
}

}  // namespace
