// Slot storage: slot placement, allocation from the end with growth in
// 2048-byte steps, the free-slot chain, and refusal of damaged addresses
// and slot lengths.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/call.h"
#include "engine/files.h"
#include "engine/records.h"
#include "engine/state.h"
#include "platform/testing/fault_file_system.h"
#include "support/db_builders.h"
#include "support/engine_fixture.h"

using namespace kvtest;

namespace {

// One record type "R" without sets whose slots are `slot_length` bytes.
format::SchemaSpec one_type(int slot_length) {
    format::SchemaSpec s;
    s.file_prefix = "RS";
    // Six bytes come before the data in a slot, the data_offset word and the 4-byte free link. The
    // text field takes the rest, 94 bytes for a slot of 100.
    s.records.push_back({"R", {text_field("Data", slot_length - 6)}});
    return s;
}

// Calls the slot functions directly and compares their results with the bytes in the data file.
// The header words checked are next_slot at 12, free_slot_head at 16 and the slot length at 20.
class SlotTest : public EngineTest {
protected:
    void open_with_slots(int slot_length) {
        open_schema(one_type(slot_length));
        engine::open_data_file(0);
        path = dir.file(engine::data_file_name(0));
    }
    // Reads the header from the file and not from the engine's copy, so a header change that was
    // not written out makes the test fail.
    Bytes header_on_disk() const {
        Bytes f = read_file(path);
        return Bytes(f.begin(), f.begin() + 32);
    }
    std::string path;
};

TEST_F(SlotTest, FirstAllocationReturnsSlotOneAndGrowsTheFileTo2080) {
    open_with_slots(100);
    // A new data file is just its 32-byte header; the first slot brings the first 2048-byte step.
    EXPECT_EQ(file_size(path), 32);
    EXPECT_EQ(engine::allocate_slot(0), 1u);
    EXPECT_EQ(file_size(path), 2080);
    Bytes h = header_on_disk();
    EXPECT_EQ(word32(h, 12), 2u);  // next_slot
    EXPECT_EQ(word32(h, 16), 0u);  // free_slot_head
    EXPECT_EQ(word16(h, 20), 100);
    Bytes f = read_file(path);
    // Growth fills with zeros, so a slot that was not written yet reads as free link 0.
    for (std::size_t i = 32; i < f.size(); ++i) ASSERT_EQ(f[i], 0) << "byte " << i;
}

// The file grows exactly when a new slot reaches a 2048-byte boundary, and
// always covers every slot handed out so far.
TEST_F(SlotTest, GrowthPointsFollowTheSlotLength) {
    struct Case {
        int slot_length;
        std::vector<std::uint32_t> growth;  // slots 1..41 at which the file grew
    };
    // With 100 bytes, slot 20 ends at 2000 and slot 21 at 2100, so 21 is the first to cross 2048.
    // With 128 bytes, sixteen slots fill a step exactly and growth waits for slot 17. With 1024
    // bytes, each step holds two slots.
    const Case cases[] = {{100, {1, 21, 41}}, {128, {1, 17, 33}}, {1024, {1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21,
                                                                         23, 25, 27, 29, 31, 33, 35, 37, 39, 41}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slot_length);
        // Each case gets its own directory, so its data file starts out empty.
        TempDir fresh;
        format::SchemaSpec s = one_type(c.slot_length);
        std::string error;
        ASSERT_TRUE(format::write_dictionary_file(s, fresh.file("TEST.DBD"), error)) << error;
        ASSERT_EQ(db_open(fresh.prefix().c_str(), "TEST.DBD", DB_SHARE_DENY_NONE), RC_OK);
        engine::open_data_file(0);
        const std::string p = fresh.file(engine::data_file_name(0));
        std::vector<std::uint32_t> grew;
        for (std::uint32_t n = 1; n <= 41; ++n) {
            const long long before = file_size(p);
            ASSERT_EQ(engine::allocate_slot(0), n);
            const long long after = file_size(p);
            if (after != before) {
                EXPECT_EQ(after - before, 2048);
                grew.push_back(n);
            }
            // Rounds the bytes of n slots up to whole steps: for n = 21 and length 100, (2100 +
            // 2047) / 2048 = 2, so the file is 32 + 4096 = 4128 bytes long.
            EXPECT_EQ(after, 32 + 2048 * ((n * c.slot_length + 2047) / 2048));
        }
        EXPECT_EQ(grew, c.growth);
        // Closes the database before its directory goes out of scope and before the next case
        // opens another one.
        ASSERT_EQ(db_close(), RC_OK);
    }
}

TEST_F(SlotTest, SlotNLiesAt32PlusNMinusOneSlotLengths) {
    open_with_slots(100);
    for (int i = 0; i < 3; ++i) engine::allocate_slot(0);
    std::uint8_t image[engine::kRecordBufferSize];
    std::memset(image, 0xAB, sizeof image);
    EXPECT_EQ(engine::write_slot(0, 3, image), 100);
    Bytes f = read_file(path);
    // Slot 3 starts at 32 + 2 * 100 = 232 and ends at 331. The bytes at 231 and 332 belong to its
    // neighbours and must stay zero.
    for (int i = 0; i < 100; ++i) ASSERT_EQ(f[static_cast<std::size_t>(232 + i)], 0xAB);
    EXPECT_EQ(f[231], 0);
    EXPECT_EQ(f[332], 0);
    EXPECT_TRUE(engine::state().file_table[static_cast<std::size_t>(engine::data_file_index(0))].flags &
                engine::kWrittenSinceOpen);

    std::uint8_t back[engine::kRecordBufferSize];
    // A filling unlike the written pattern shows both that the 100 bytes were read and where the
    // copy stopped.
    std::memset(back, 0x11, sizeof back);
    EXPECT_EQ(engine::read_slot(0, 3, back), 100);
    EXPECT_EQ(std::memcmp(back, image, 100), 0);
    EXPECT_EQ(back[100], 0x11);  // nothing beyond the slot length is touched
}

TEST_F(SlotTest, FreedSlotsAreHandedOutLastInFirstOut) {
    open_with_slots(100);
    for (int i = 0; i < 10; ++i) engine::allocate_slot(0);
    std::uint8_t image[engine::kRecordBufferSize] = {};
    // Slot 5 is freed into an empty chain, then slot 9 goes in front of it, giving 9 -> 5 -> 0.
    // The head is in the file header, each link at offset 2 of the freed slot.
    engine::free_slot(0, 5, image);
    std::memset(image, 0, sizeof image);
    engine::free_slot(0, 9, image);

    EXPECT_EQ(word32(header_on_disk(), 16), 9u);
    EXPECT_EQ(word32(slot_on_disk(path, 100, 9), 2), 5u);
    EXPECT_EQ(word32(slot_on_disk(path, 100, 5), 2), 0u);

    const long long size = file_size(path);
    EXPECT_EQ(engine::allocate_slot(0), 9u);
    // Taking slot 9 moves its link, 5, into the header.
    EXPECT_EQ(word32(header_on_disk(), 16), 5u);
    EXPECT_EQ(word32(slot_on_disk(path, 100, 9), 2), 5u);  // old contents stay until the caller writes
    EXPECT_EQ(engine::allocate_slot(0), 5u);
    EXPECT_EQ(word32(header_on_disk(), 16), 0u);
    // With the chain empty again, the number comes from next_slot, which the ten earlier
    // allocations left at 11.
    EXPECT_EQ(engine::allocate_slot(0), 11u);
    EXPECT_EQ(file_size(path), size);  // slots from the chain never grow the file
    EXPECT_EQ(word32(header_on_disk(), 12), 12u);
}

TEST_F(SlotTest, FreeingIntoAnEmptyChainLeavesTheSlotAlone) {
    open_with_slots(100);
    for (int i = 0; i < 4; ++i) engine::allocate_slot(0);
    std::uint8_t image[engine::kRecordBufferSize];
    std::memset(image, 0x5A, sizeof image);
    engine::write_slot(0, 4, image);
    std::uint8_t changed[engine::kRecordBufferSize] = {};  // differs from what the file holds
    // A slot freed into an empty chain needs link 0, and free_slot does not write the slot to set
    // it. The stored link must therefore already be 0 before the call; otherwise the chain would
    // go on to whatever those bytes name. Only the header changes here.
    engine::free_slot(0, 4, changed);
    Bytes on_disk = slot_on_disk(path, 100, 4);
    for (std::uint8_t b : on_disk) ASSERT_EQ(b, 0x5A);
    EXPECT_EQ(word32(header_on_disk(), 16), 4u);
}

TEST_F(SlotTest, AllocationFromTheChainReadsTheSlotIntoBufferB) {
    open_with_slots(100);
    for (int i = 0; i < 3; ++i) engine::allocate_slot(0);
    std::uint8_t image[engine::kRecordBufferSize];
    std::memset(image, 0x77, sizeof image);
    // Allocation takes the new chain head from this link, so it has to be 0 for slot 2 to be the
    // last one.
    std::memset(image + 2, 0, 4);  // free_link 0
    engine::write_slot(0, 2, image);
    engine::free_slot(0, 2, image);
    // Cleared beforehand, so the 0x77 found below can only come from the read inside
    // allocate_slot. Code that keeps a record in BUF_B loses it across such a call.
    std::memset(engine::record_buffer(engine::BUF_B), 0, engine::kRecordBufferSize);
    EXPECT_EQ(engine::allocate_slot(0), 2u);
    EXPECT_EQ(engine::record_buffer(engine::BUF_B)[0], 0x77);
}

TEST_F(SlotTest, DamagedAddressesAndLengthsAreRefused) {
    open_with_slots(100);
    engine::allocate_slot(0);
    std::uint8_t image[engine::kRecordBufferSize] = {};
    // Slots count from 1, and 0 ends the free chain, so 0 is no slot address.
    EXPECT_THROW(engine::read_slot(0, 0, image), engine::FatalError);
    EXPECT_THROW(engine::write_slot(0, 0, image), engine::FatalError);
    // Slot 22 would start at 32 + 21 * 100 = 2132, but the file is 2080 bytes long.
    EXPECT_THROW(engine::read_slot(0, 22, image), engine::FatalError);         // beyond the file's end
    EXPECT_THROW(engine::read_slot(0, 0xFFFFFFFFu, image), engine::FatalError);  // past 32-bit offsets
    EXPECT_THROW(engine::write_slot(0, 0xFFFFFFFFu, image), engine::FatalError);
    // Slot 20 covers 1932 to 2031 and passes, although next_slot is only 2: reads are checked
    // against the file's size, not against the slots handed out.
    EXPECT_EQ(engine::read_slot(0, 20, image), 100);  // inside the grown area: zeros

    // A header whose slots are shorter than the dictionary's layout, or a
    // next_slot counter that wrapped to 0.
    format::put16(engine::data_header(0) + 20, 99);
    EXPECT_THROW(engine::read_slot(0, 1, image), engine::FatalError);
    EXPECT_THROW(engine::allocate_slot(0), engine::FatalError);
    // Restores the right length, so that the next refusal can only come from the counter.
    format::put16(engine::data_header(0) + 20, 100);
    engine::set_next_slot(0, 0);
    EXPECT_THROW(engine::allocate_slot(0), engine::FatalError);
}

TEST_F(SlotTest, SlotDataIsBoundByTheSlotLength) {
    open_with_slots(100);
    std::uint8_t image[engine::kRecordBufferSize] = {};
    // The tightest fit: 6 + 94 = 100 ends exactly at the slot's end.
    format::put16(image, 6);
    EXPECT_EQ(engine::slot_data(0, image), image + 6);
    format::put16(image, 7);  // 7 + 94 > 100
    EXPECT_THROW(engine::slot_data(0, image), engine::FatalError);
    // The offset must be handled as unsigned. Taken as -1 it would give -1 + 94 = 93, which passes
    // the length check and points before the slot.
    format::put16(image, 0xFFFF);
    EXPECT_THROW(engine::slot_data(0, image), engine::FatalError);
}

TEST_F(SlotTest, FailedTransfersAreFatal) {
    open_with_slots(100);
    engine::allocate_slot(0);
    // Passes transfers on to the real file system except for the one chosen with fail_at.
    platform::FaultFileSystem fault(platform::host_file_system());
    engine::set_file_system(&fault);
    std::uint8_t image[engine::kRecordBufferSize] = {};
    for (int which = 0; which < 3; ++which) {
        // Set again on each pass, so that the first transfer of each operation is the one that
        // fails.
        fault.fail_at(1);
        switch (which) {
            case 0: EXPECT_THROW(engine::write_slot(0, 1, image), engine::FatalError); break;
            case 1: EXPECT_THROW(engine::read_slot(0, 1, image), engine::FatalError); break;
            case 2: EXPECT_THROW(engine::extend_data_file(0), engine::FatalError); break;
        }
    }
    fault.fail_at(0);
    // Detaches the engine from the local wrapper before that object goes out of scope.
    engine::set_file_system(nullptr);
    // The failed extension left the file at 32 + 2048 bytes, without a partial step.
    EXPECT_EQ(file_size(path), 2080);
}

}  // namespace
