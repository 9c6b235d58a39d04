// kvload's write-back layer: any mix of writes, reads, cuts and syncs
// through it leaves the bytes, and reads back what, the same operations
// straight on the host give; across block ends, over what the file held,
// past its end, and with the blocks written out part way by the bound.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "support/temp_dir.h"
#include "tools/kvload/write_back.h"

namespace kvtest {
namespace {

TEST(WriteBack, GivesWhatTheWritesGiveOnTheHost) {
    constexpr std::size_t kBlock = tools::WriteBackFileSystem::kBlock;
    for (const std::size_t bound : {kBlock, 3 * kBlock, std::size_t(64) << 20}) {
        SCOPED_TRACE(bound);
        TempDir dir;
        platform::FileSystem& host = platform::host_file_system();
        std::vector<std::uint8_t> start(kBlock + 1000);
        for (std::size_t i = 0; i < start.size(); ++i) start[i] = static_cast<std::uint8_t>(i * 7);
        write_file(dir.file("a"), start);
        write_file(dir.file("b"), start);
        tools::WriteBackFileSystem layer(host, bound);
        const platform::Handle a = layer.open(dir.file("a"), platform::Access::read_write, platform::Share::none);
        const platform::Handle b = host.open(dir.file("b"), platform::Access::read_write, platform::Share::none);
        ASSERT_TRUE(a && b);
        std::mt19937 random(11);
        for (int step = 0; step < 400; ++step) {
            const int op = static_cast<int>(random() % 10);
            const std::uint64_t at = random() % (5 * kBlock);
            const std::size_t n = random() % 3 == 0 ? random() % (2 * kBlock) : random() % 300;
            if (op < 6) {
                std::vector<std::uint8_t> bytes(n);
                for (auto& x : bytes) x = static_cast<std::uint8_t>(random());
                ASSERT_EQ(layer.write_at(a, at, bytes.data(), n), host.write_at(b, at, bytes.data(), n));
            } else if (op < 9) {
                std::vector<std::uint8_t> x(n, 1), y(n, 2);
                const long got = layer.read_at(a, at, x.data(), n);
                ASSERT_EQ(got, host.read_at(b, at, y.data(), n)) << step;
                x.resize(static_cast<std::size_t>(std::max(got, 0L)));
                y.resize(x.size());
                ASSERT_EQ(x, y) << step;
            } else if (random() % 2) {
                ASSERT_TRUE(layer.truncate(a, at));
                ASSERT_TRUE(host.truncate(b, at));
            } else {
                ASSERT_TRUE(layer.sync(a));
            }
            ASSERT_EQ(layer.size(a), host.size(b)) << step;
        }
        ASSERT_TRUE(layer.close(a));
        ASSERT_TRUE(host.close(b));
        EXPECT_EQ(read_file(dir.file("a")), read_file(dir.file("b")));
    }
}

}  // namespace
}  // namespace kvtest
