// The change layer against a plain copy of the file: whatever pieces of old
// bytes it keeps, drops and reads again, its reads, its hand-over and its
// reads after the commit give the bytes of the same writes and cuts made on
// the copy.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "change/overlay.h"
#include "platform/testing/memory_file_system.h"

namespace kvtest {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr const char* kPath = "DB\\KV010001.KEY";
constexpr std::uint64_t kPieceBytes = change::ChangeFileSystem::kPiece * change::ChangeFileSystem::kBlock;

Bytes read_all(platform::FileSystem& fs, platform::Handle h, std::uint64_t offset, std::size_t count) {
    Bytes out(count);
    const long got = fs.read_at(h, offset, out.data(), count);
    out.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    return out;
}

Bytes expected(const Bytes& model, std::uint64_t offset, std::size_t count) {
    if (offset >= model.size()) return {};
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, model.size() - offset));
    return Bytes(model.begin() + static_cast<long>(offset), model.begin() + static_cast<long>(offset + n));
}

// Writes the handed-over change onto the base as the commit does.
void put_on_disk(platform::MemoryFileSystem& base, const std::vector<change::ChangeJournalFile>& files) {
    for (const auto& f : files) {
        Bytes bytes = *base.get(f.path);
        bytes.resize(static_cast<std::size_t>(f.new_size), 0);
        for (const auto& r : f.regions)
            std::copy(r.new_bytes.begin(), r.new_bytes.end(), bytes.begin() + static_cast<long>(r.offset));
        base.put(f.path, bytes);
    }
}

TEST(ChangeLayer, ReadsGiveTheChangesBytesWhateverPiecesWereDroppedAndReadAgain) {
    for (const std::size_t kept : {std::size_t{1}, std::size_t{2}, std::size_t{64}}) {
        for (unsigned seed = 1; seed <= 6; ++seed) {
            SCOPED_TRACE("kept " + std::to_string(kept) + " seed " + std::to_string(seed));
            std::mt19937 rng(seed);
            // Four pieces and a part of a block: the last piece is short.
            Bytes model(static_cast<std::size_t>(4 * kPieceBytes + 300));
            for (auto& b : model) b = static_cast<std::uint8_t>(rng());
            platform::MemoryFileSystem base;
            base.put(kPath, model);
            change::ChangeFileSystem layer(base, "DB", kept);
            auto pick = [&](std::uint64_t below) { return below == 0 ? 0 : rng() % below; };
            for (int round = 0; round < 3; ++round) {
                platform::Handle h = layer.open(kPath, platform::Access::read_write, platform::Share::none);
                ASSERT_NE(h, 0);
                for (int op = 0; op < 300; ++op) {
                    const unsigned what = rng() % 10;
                    const std::uint64_t at = pick(model.size() + 1200);
                    const std::size_t count = 1 + pick(what == 0 ? 3 * kPieceBytes : 1100);
                    if (what < 5) {
                        ASSERT_EQ(read_all(layer, h, at, count), expected(model, at, count)) << "read at " << at;
                    } else if (what < 9) {
                        Bytes put(count);
                        for (auto& b : put) b = static_cast<std::uint8_t>(rng());
                        ASSERT_EQ(layer.write_at(h, at, put.data(), count), static_cast<long>(count));
                        if (model.size() < at + count) model.resize(static_cast<std::size_t>(at + count), 0);
                        std::copy(put.begin(), put.end(), model.begin() + static_cast<long>(at));
                    } else {
                        const std::uint64_t length = pick(model.size() + 2000);
                        ASSERT_TRUE(layer.truncate(h, length));
                        model.resize(static_cast<std::size_t>(length), 0);
                    }
                }
                ASSERT_EQ(layer.size(h), static_cast<long long>(model.size()));
                ASSERT_TRUE(layer.close(h));
                // The hand-over gives the change's bytes; once they are on the
                // disk, reads (of pieces read anew) give them again.
                std::vector<change::ChangeJournalFile> files;
                std::string error;
                ASSERT_TRUE(layer.hand_over(files, error)) << error;
                put_on_disk(base, files);
                ASSERT_EQ(*base.get(kPath), model);
                layer.committed();
                h = layer.open(kPath, platform::Access::read, platform::Share::none);
                ASSERT_EQ(read_all(layer, h, 0, model.size() + 10), model);
                ASSERT_TRUE(layer.close(h));
            }
        }
    }
}

}  // namespace
}  // namespace kvtest
