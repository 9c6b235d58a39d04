// Reads of a database that other processes change under the open engine:
// every call sees the files as they are at the moment of the call, also
// where the host file layer serves reads from a mapping of the file, and a
// data file truncated under the engine gives -1, not a crash.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/db.h"
#include "support/db_builders.h"
#include "support/engine_fixture.h"

using namespace kvtest;

namespace {

// Enough OWNER records that the data file is well beyond what the file
// layer maps, and that a walk reads it many times. Windows maps nothing and
// every call is slow under an emulation layer, so fewer do there.
#ifdef _WIN32
constexpr int kOwners = 600;
#else
constexpr int kOwners = 3000;
#endif

std::string owner_name(int i) { return "owner" + std::to_string(10000 + i); }

class SharedReadsTest : public EngineTest {
protected:
    void SetUp() override {
        open_schema(small_schema());
        for (int i = 0; i < kOwners; ++i) ASSERT_NE(add_record("OWNER", owner_record(owner_name(i), 1)), 0u);
        ASSERT_EQ(db_flush(), RC_OK);
        // Walk once, so that the files are read through their mappings.
        Bytes r(22);
        int n = 0;
        for (int rc = db_read_first("OWNER", "Name", r.data()); rc == RC_OK; rc = db_read_next("OWNER", "Name", r.data()))
            ++n;
        ASSERT_EQ(n, kOwners);
        ASSERT_EQ(db_read_first("OWNER", "Name", r.data()), RC_OK);
        ASSERT_EQ(get_text(r, 0, 20), owner_name(0));
    }

    // Rewrites the Name of the slot at `address` in the data file, through
    // a stream of its own, as another process does.
    void rename_on_disk(std::uint32_t address, const std::string& name) {
        const std::string path = data_path(dir, "OWNER");
        const Bytes header = read_file(path);
        const int slot_length = word16(header, 20);
        Bytes slot = slot_on_disk(path, slot_length, address);
        ASSERT_EQ(slot.size(), static_cast<std::size_t>(slot_length));
        const std::string old_name = owner_name(static_cast<int>(address) - 1);
        auto at = std::search(slot.begin(), slot.end(), old_name.begin(), old_name.end());
        ASSERT_NE(at, slot.end());
        std::copy(name.begin(), name.end(), at);
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(32 + std::uint64_t(address - 1) * slot_length));
        f.write(reinterpret_cast<const char*>(slot.data()), static_cast<std::streamsize>(slot.size()));
        ASSERT_TRUE(f.good());
    }
};

TEST_F(SharedReadsTest, ASlotChangedByAnotherProcessIsSeenByTheNextCall) {
    // The first owner (slot 1) is current; it changes between two calls.
    Bytes r(22);
    ASSERT_EQ(db_read_current("OWNER", r.data()), RC_OK);
    EXPECT_EQ(get_text(r, 0, 20), owner_name(0));
    rename_on_disk(1, "OTHER10000");
    ASSERT_EQ(db_read_current("OWNER", r.data()), RC_OK);
    EXPECT_EQ(get_text(r, 0, 20), "OTHER10000");

    // A slot deep in the file, read by a key step right after it changed.
    const std::uint32_t deep = kOwners - 5;
    ASSERT_EQ(db_read_find("OWNER", "Name", r.data(), owner_record(owner_name(deep - 2), 1).data()), RC_OK);
    rename_on_disk(deep, "CHANGED123");
    ASSERT_EQ(db_read_next("OWNER", "Name", r.data()), RC_OK);
    EXPECT_EQ(get_text(r, 0, 20), "CHANGED123");
}

TEST_F(SharedReadsTest, ADataFileTruncatedBetweenTwoCallsGivesMinusOne) {
    const std::string path = data_path(dir, "OWNER");
    const auto full = std::filesystem::file_size(path);
    Bytes r(22, 0xEE);
    ASSERT_EQ(db_read_current("OWNER", r.data()), RC_OK);
    // Cut on a page boundary, far before the last slot: what lies behind
    // the cut gives -1, what is left reads as before.
    std::filesystem::resize_file(path, 16 * 1024);
    ASSERT_LT(16 * 1024u, full);
    EXPECT_EQ(db_read_last("OWNER", "Name", r.data()), RC_FATAL);
    EXPECT_EQ(db_read_find("OWNER", "Name", r.data(), owner_record(owner_name(kOwners - 1), 1).data()), RC_FATAL);
    ASSERT_EQ(db_read_first("OWNER", "Name", r.data()), RC_OK);
    EXPECT_EQ(get_text(r, 0, 20), owner_name(0));
    // Nothing left but the header: the first slot's bytes are gone too,
    // although the page that held them is still there.
    std::filesystem::resize_file(path, 32);
    EXPECT_EQ(db_read_first("OWNER", "Name", r.data()), RC_FATAL);
    EXPECT_EQ(db_read_current("OWNER", r.data()), RC_FATAL);
}

}  // namespace
