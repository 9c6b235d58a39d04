// Data file headers, slot places and the free-slot chain over slot images.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include <algorithm>

#include "format/data_file.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(DataHeader, NewHeaderIsLaidOutAsTheEngineCreatesIt) {
    const auto h = format::encode_data_header(format::new_data_header("KV010003.dat", 44));
    // The fields take 12, 4, 4, 2 and 10 bytes, 32 in all, with numbers stored low byte first.
    // Slots are numbered from 1, so a new file has next_slot 1, and 0 in free_slot_head means that
    // no slot is free.
    const Bytes expected = {'K', 'V', '0', '1', '0', '0', '0', '3', '.', 'd', 'a', 't',  // file_name
                            1,   0,   0,   0,                                          // next_slot
                            0,   0,   0,   0,                                          // free_slot_head
                            44,  0,                                                    // slot_length
                            0,   0,   0,   0,   0,   0,   0,   0,   0,   0};
    EXPECT_EQ(Bytes(h.begin(), h.end()), expected);
}

TEST(DataHeader, RoundTripsAndShortNamesArePaddedWithNul) {
    format::DataHeader h = format::new_data_header("A0001.dat", 1024);
    // Four different bytes in each value make a swapped byte order show up, and the set top bit of
    // the second would reveal a sign extension.
    h.next_slot = 0x01020304;
    h.free_slot_head = 0xA0B0C0D0;
    const auto bytes = format::encode_data_header(h);
    format::DataHeader back;
    ASSERT_TRUE(format::decode_data_header(bytes, back));
    EXPECT_EQ(back.next_slot, 0x01020304u);
    EXPECT_EQ(back.free_slot_head, 0xA0B0C0D0u);
    EXPECT_EQ(back.slot_length, 1024);
    EXPECT_EQ(back.file_name, format::file_name_field("A0001.dat"));
    // The name has nine characters, at bytes 0 to 8, so byte 9 is the first byte of padding.
    EXPECT_EQ(bytes[9], 0);
    EXPECT_TRUE(format::holds_file_name(bytes.data(), "A0001.dat"));
    // A stored name that merely begins with the one asked for is no match; the character after it
    // must be padding.
    EXPECT_FALSE(format::holds_file_name(bytes.data(), "A0001.da"));
    EXPECT_FALSE(format::holds_file_name(bytes.data(), "A0002.dat"));
}

TEST(DataHeader, FewerThan32BytesAreRefused) {
    const auto bytes = format::encode_data_header(format::new_data_header("X0000.dat", 10));
    format::DataHeader h;
    // One byte less than the header is refused, and so is an empty span, which has no bytes to
    // read at all.
    EXPECT_FALSE(format::decode_data_header(std::span<const std::uint8_t>(bytes.data(), 31), h));
    EXPECT_FALSE(format::decode_data_header(std::span<const std::uint8_t>(), h));
}

TEST(DataHeader, ATwelveCharacterNameIsNotTerminated) {
    // The name fills all 12 bytes and leaves no room for a NUL, so code reading this field must
    // bound itself by the field's size.
    const format::FileName n = format::file_name_field("ABCD0001.dat");
    EXPECT_EQ(n.back(), 't');
    EXPECT_EQ(format::file_name_field("ABCDE0001.dat").back(), 'a');  // cut at 12
}

TEST(SlotPlaces, SlotsLieBehindTheHeaderInUnsigned32BitSteps) {
    // A slot starts at 32 + (slot - 1) * length, so slot 2 of length 100 is at 132.
    EXPECT_EQ(format::slot_position(1, 100), 32u);
    EXPECT_EQ(format::slot_position(2, 100), 132u);
    // The product exceeds 32 bits for the highest slot number, so the position has to be computed
    // in 64 bits.
    EXPECT_EQ(format::slot_position(0xFFFFFFFF, 1024), 32u + 0xFFFFFFFEull * 1024);
    // A size below the header's must give 0 and not wrap around when 32 is subtracted.
    EXPECT_EQ(format::slots_in_file(0, 100), 0u);
    EXPECT_EQ(format::slots_in_file(32, 100), 0u);
    // Only whole slots count: 131 - 32 leaves 99 bytes, one short of a slot, while 132 completes
    // the first.
    EXPECT_EQ(format::slots_in_file(131, 100), 0u);
    EXPECT_EQ(format::slots_in_file(132, 100), 1u);
    EXPECT_EQ(format::slots_in_file(32 + 2048, 100), 20u);
}

// Slot images of `count` slots of 10 bytes with the given free_links.
Bytes slots_linked(const std::vector<std::uint32_t>& links) {
    Bytes b(links.size() * 10, 0);
    // Index i holds slot i + 1, so links[0] is the link of slot 1.
    for (std::size_t i = 0; i < links.size(); ++i) format::set_slot_free_link(b.data() + i * 10, links[i]);
    return b;
}

// One row of the table that both walks below run over, so the in-memory walk and the reading walk
// are held to the same results.
struct ChainCase {
    const char* name;
    std::vector<std::uint32_t> links;  // free_link of slots 1..n
    // The slot where the walk starts; 0 stands for an empty chain.
    std::uint32_t head;
    std::vector<std::uint32_t> chain;
    format::FreeSlotChain::End end;
    // The slot number that ended the walk: 0 after a proper end, otherwise the number that was out
    // of range or had been visited before.
    std::uint32_t stop;
};

class FreeSlotChainWalk : public ::testing::TestWithParam<ChainCase> {};

TEST_P(FreeSlotChainWalk, FollowsTheLinksUntilTheEndOrDamage) {
    const ChainCase& k = GetParam();
    const Bytes images = slots_linked(k.links);
    // The view is built on a pointer into images, so images must stay alive and unresized while
    // the walk uses it.
    const format::SlotImages view{images.data(), 10, static_cast<std::uint32_t>(k.links.size())};
    const format::FreeSlotChain c = format::walk_free_slots(view, k.head);
    EXPECT_EQ(c.slots, k.chain);
    EXPECT_EQ(c.end, k.end);
    EXPECT_EQ(c.stop, k.stop);
}

// The walk over a file read as it goes finds the same chain, reading each
// link at its place in the file (the header first, then the slots).
TEST_P(FreeSlotChainWalk, ReadingTheLinksFromTheFileFindsTheSameChain) {
    const ChainCase& k = GetParam();
    // The 32 header bytes are filled with a value other than 0, so a link wrongly read from the
    // header would not pass for the end of the chain.
    Bytes file(32, 0xEE);
    const Bytes images = slots_linked(k.links);
    file.insert(file.end(), images.begin(), images.end());
    const format::FreeSlotChain c = format::walk_free_slots(
        static_cast<std::uint32_t>(k.links.size()), 10, k.head, [&](std::uint64_t at, std::uint8_t* out, std::size_t n) {
            // A read that would run past the end is refused before anything is copied, so the
            // iterators below stay within the file.
            if (at + n > file.size()) return false;
            std::copy(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + n), out);
            return true;
        });
    EXPECT_EQ(c.slots, k.chain);
    EXPECT_EQ(c.end, k.end);
    EXPECT_EQ(c.stop, k.stop);
}

// A link that cannot be read ends the walk at its slot, which is on the
// chain; a header claiming billions of slots walks without a bitmap of them.
TEST(FreeSlotChainRead, AnUnreadableLinkEndsTheWalkAtItsSlot) {
    const format::FreeSlotChain c =
        format::walk_free_slots(4000000000u, 10, 7, [](std::uint64_t at, std::uint8_t* out, std::size_t) {
            // Only the link of slot 7 can be read. The slot starts at 32 + 6 * 10 = 92 and its
            // link 2 bytes later, at 94; a read at another place fails.
            if (at != format::slot_position(7, 10) + 2) return false;
            // This number is within the claimed 4000000000 slots, so the walk accepts it and puts
            // it on the chain, then fails when it asks for that slot's own link.
            format::put32(out, 3999999999u);
            return true;
        });
    EXPECT_EQ(c.slots, (std::vector<std::uint32_t>{7, 3999999999u}));
    EXPECT_EQ(c.end, format::FreeSlotChain::End::unreadable);
    EXPECT_EQ(c.stop, 3999999999u);
}

using End = format::FreeSlotChain::End;
// In LinkOutside, slot 1 is on the chain but its link 4 exceeds the three slots, so 4 appears only
// as stop. In Loop, 1, 2 and 3 are each listed once, and the return to 1 ends the walk with stop
// 1.
INSTANTIATE_TEST_SUITE_P(
    Table, FreeSlotChainWalk,
    ::testing::Values(ChainCase{"Empty", {0, 0, 0}, 0, {}, End::end, 0},
                      // freed 5 then 9: the head is 9, 9 links to 5
                      ChainCase{"LastInFirstOut", {0, 0, 0, 0, 0, 0, 0, 0, 5}, 9, {9, 5}, End::end, 0},
                      ChainCase{"HeadOutside", {0, 0}, 3, {}, End::outside, 3},
                      ChainCase{"LinkOutside", {4, 0, 0}, 1, {1}, End::outside, 4},
                      ChainCase{"Loop", {2, 3, 1}, 1, {1, 2, 3}, End::loop, 1},
                      ChainCase{"SelfLoop", {0, 2}, 2, {2}, End::loop, 2}),
    [](const ::testing::TestParamInfo<ChainCase>& i) { return std::string(i.param.name); });

TEST(SetPointers, OwnerAndMemberPointersRoundTripAtTheirBlocks) {
    // The slot has its 6 leading bytes, one owner block at 6 and one member block at 14, with no
    // data behind them.
    Bytes slot(6 + 8 + 12, 0);
    format::put_owner_pointers(slot.data() + 6, {7, 9});
    format::put_member_pointers(slot.data() + 14, {3, 0, 12});
    EXPECT_EQ(format::owner_pointers(slot.data() + 6).first_member, 7u);
    EXPECT_EQ(format::owner_pointers(slot.data() + 6).last_member, 9u);
    const format::MemberPointers m = format::member_pointers(slot.data() + 14);
    EXPECT_EQ(m.owner_record, 3u);
    EXPECT_EQ(m.prev_member, 0u);
    EXPECT_EQ(m.next_member, 12u);
    // The member block is three 4-byte numbers, so next_member starts 8 bytes into it. The raw
    // byte is checked because a put and get that shared a wrong order would still agree.
    EXPECT_EQ(slot[14 + 8], 12);  // little-endian, next_member last
}

TEST(SetPointers, AMemberChainWalkStopsWhereTheVisitorSaysOrAtItsEnd) {
    // Members 1 -> 3 -> 2 -> end, pointers at offset 0 of 12-byte slots.
    Bytes slots(3 * 12, 0);
    // Written in chain order, not slot order: slot 3 lies at (3 - 1) * 12 = 24 and slot 2 at 12.
    // The walk must follow next_member to visit 3 before 2.
    format::put_member_pointers(slots.data() + 0, {1, 0, 3});
    format::put_member_pointers(slots.data() + 24, {1, 1, 2});
    format::put_member_pointers(slots.data() + 12, {1, 3, 0});
    std::vector<std::uint32_t> seen;
    // The visitor gets a slot number and returns the address of that slot's member pointers, from
    // which the walk takes the next number.
    auto all = [&](std::uint32_t x) -> const std::uint8_t* {
        seen.push_back(x);
        return slots.data() + (x - 1) * 12;
    };
    EXPECT_EQ(format::walk_member_chain(1, all), 0u);
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{1, 3, 2}));
    // A null return stops the walk. It goes from 1 to 3, then to 2, and returns 2, the slot that
    // was refused; a walk that reaches its end returns 0.
    auto stop_at_2 = [&](std::uint32_t x) -> const std::uint8_t* { return x == 2 ? nullptr : slots.data() + (x - 1) * 12; };
    EXPECT_EQ(format::walk_member_chain(1, stop_at_2), 2u);
    // A first member of 0 is an empty chain, so the result is the same 0 as at a normal end.
    EXPECT_EQ(format::walk_member_chain(0, all), 0u);
}

}  // namespace
