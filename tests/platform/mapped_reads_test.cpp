// Reads through the host file layer once its mapped read path serves them:
// they keep seeing what other openers write, and a file truncated or grown
// under them gives what a positioned read gives, never a crash.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/file_system.h"
#include "support/temp_dir.h"

namespace {

constexpr std::size_t kFileSize = 256 * 1024;

std::uint8_t pattern(std::uint64_t at) { return static_cast<std::uint8_t>((at * 131 + 7) % 251); }

std::vector<std::uint8_t> patterned(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = pattern(i);
    return bytes;
}

// Writes through a stream of its own, as another process would.
void write_elsewhere(const std::string& path, std::uint64_t offset, const std::vector<std::uint8_t>& bytes) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(f.is_open());
    f.seekp(static_cast<std::streamoff>(offset));
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(f.good());
}

class MappedReadsTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = dir.file("DATA.DAT");
        kvtest::write_file(path, patterned(kFileSize));
        h = fs.open(path, platform::Access::read_write, platform::Share::none);
        ASSERT_NE(h, 0);
        read_whole_file();
    }
    // Reads all over the file, enough that it is served from a mapping of
    // all of it from then on.
    void read_whole_file() {
        std::vector<std::uint8_t> page(512);
        for (int i = 0; i < 64; ++i) {
            const std::uint64_t at = static_cast<std::uint64_t>(i) * 4000;
            ASSERT_EQ(fs.read_at(h, at, page.data(), page.size()), 512);
            ASSERT_EQ(page[0], pattern(at));
            ASSERT_EQ(page[511], pattern(at + 511));
        }
    }
    void TearDown() override {
        if (h != 0) fs.close(h);
    }

    long read(std::uint64_t at, std::vector<std::uint8_t>& into) { return fs.read_at(h, at, into.data(), into.size()); }

    kvtest::TempDir dir;
    platform::FileSystem& fs = platform::host_file_system();
    std::string path;
    platform::Handle h = 0;
};

TEST_F(MappedReadsTest, ReadsSeeWhatAnotherOpenerWroteSinceTheLastRead) {
    std::vector<std::uint8_t> slot(100);
    ASSERT_EQ(read(50000, slot), 100);
    EXPECT_EQ(slot[0], pattern(50000));
    write_elsewhere(path, 50000, std::vector<std::uint8_t>(100, 0xEE));
    ASSERT_EQ(read(50000, slot), 100);
    EXPECT_EQ(slot, std::vector<std::uint8_t>(100, 0xEE));
    // And what this handle itself wrote.
    ASSERT_EQ(fs.write_at(h, 50010, "xyz", 3), 3);
    ASSERT_EQ(read(50000, slot), 100);
    EXPECT_EQ(slot[10], 'x');
    EXPECT_EQ(slot[12], 'z');
}

TEST_F(MappedReadsTest, TruncatedUnderTheReaderGivesShortReadsAsAPositionedReadDoes) {
    std::vector<std::uint8_t> page(512);
    struct Case {
        std::uintmax_t truncate_to;
        std::uint64_t read_at;
        long expected;
    };
    const Case cases[] = {
        // A size on a page boundary.
        {128 * 1024, 200 * 1024, 0},            // wholly behind the new end
        {128 * 1024, 128 * 1024 - 256, 256},    // across it
        {128 * 1024, 1024, 512},                // before it: the bytes as they are
        // A size inside a page, read where that page's rest lies.
        {128 * 1024 + 100, 128 * 1024 + 200, 0},
        {128 * 1024 + 100, 128 * 1024 + 50, 50},
        {128 * 1024 + 100, 128 * 1024 - 100, 200},
        {128 * 1024 + 100, 128 * 1024 - 600, 512},
        {0, 1024, 0},                           // nothing left
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "truncated to " << c.truncate_to << ", read at " << c.read_at);
        std::filesystem::resize_file(path, c.truncate_to);
        EXPECT_EQ(read(c.read_at, page), c.expected);
        if (c.expected > 0) {
            EXPECT_EQ(page[0], pattern(c.read_at));
        }
        // Many more reads, so that the layer maps the file again where it can.
        for (int i = 0; i < 40; ++i) {
            EXPECT_EQ(read(c.read_at, page), c.expected);
        }
        std::filesystem::resize_file(path, kFileSize);
        write_elsewhere(path, 0, patterned(kFileSize));
        read_whole_file();
    }
}

TEST_F(MappedReadsTest, AFileGrownByAnotherOpenerIsReadToItsNewEnd) {
    const std::vector<std::uint8_t> more(300 * 1024, 0x5A);
    write_elsewhere(path, kFileSize, more);
    std::vector<std::uint8_t> page(512);
    for (int i = 0; i < 40; ++i) {
        const std::uint64_t at = kFileSize + static_cast<std::uint64_t>(i) * 7000;
        ASSERT_EQ(read(at, page), 512);
        EXPECT_EQ(page, std::vector<std::uint8_t>(512, 0x5A));
    }
    // A read that crosses the end still gives what is there.
    EXPECT_EQ(read(kFileSize + more.size() - 100, page), 100);
}

TEST_F(MappedReadsTest, AHandleNumberUsedAgainReadsItsOwnFile) {
    fs.close(h);
    const std::string other = dir.file("OTHER.DAT");
    kvtest::write_file(other, std::vector<std::uint8_t>(kFileSize, 0x11));
    h = fs.open(other, platform::Access::read_write, platform::Share::none);
    ASSERT_NE(h, 0);
    std::vector<std::uint8_t> page(512);
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(read(static_cast<std::uint64_t>(i) * 4000, page), 512);
        ASSERT_EQ(page, std::vector<std::uint8_t>(512, 0x11));
    }
}

// Whether the process has a mapping of `path`, or -1 when the host does not
// list its mappings.
int mapped_in_process(const std::string& path) {
    std::ifstream maps("/proc/self/maps");
    if (!maps) return -1;
    const std::string name = std::filesystem::path(path).filename().string();
    for (std::string line; std::getline(maps, line);)
        if (line.size() >= name.size() && line.compare(line.size() - name.size(), name.size(), name) == 0) return 1;
    return 0;
}

TEST_F(MappedReadsTest, AHandleReadPlainlyIsNeverMappedUntilItIsClosed) {
#ifdef _WIN32
    GTEST_SKIP() << "the Windows file layer maps nothing";
#endif
    const int listed = mapped_in_process(path);
    if (listed < 0) GTEST_SKIP() << "the host lists no mappings";
    ASSERT_EQ(listed, 1);  // the fixture's reads mapped DATA.DAT
    const std::string other = dir.file("PLAIN.DAT");
    kvtest::write_file(other, patterned(kFileSize));
    platform::Handle p = fs.open(other, platform::Access::read, platform::Share::none);
    ASSERT_NE(p, 0);
    fs.read_plainly(p);
    std::vector<std::uint8_t> page(512);
    auto read_all_over = [&] {
        for (int i = 0; i < 64; ++i) {
            const std::uint64_t at = static_cast<std::uint64_t>(i) * 4000;
            ASSERT_EQ(fs.read_at(p, at, page.data(), page.size()), 512);
            ASSERT_EQ(page[0], pattern(at));
            ASSERT_EQ(page[511], pattern(at + 511));
        }
    };
    read_all_over();
    EXPECT_EQ(mapped_in_process(other), 0);
    // Asked for a handle already mapped, the mapping goes.
    fs.read_plainly(h);
    EXPECT_EQ(mapped_in_process(path), 0);
    std::vector<std::uint8_t> slot(100);
    ASSERT_EQ(read(50000, slot), 100);
    EXPECT_EQ(slot[0], pattern(50000));
    // A handle opened anew is mapped again.
    fs.close(p);
    p = fs.open(other, platform::Access::read, platform::Share::none);
    ASSERT_NE(p, 0);
    read_all_over();
    EXPECT_EQ(mapped_in_process(other), 1);
    fs.close(p);
}

}  // namespace
