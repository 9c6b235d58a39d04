// Key file headers and key pages.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "format/key_file.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(KeyHeader, NewHeaderHoldsItsNameAndNextPageOne) {
    const auto h = format::encode_key_header(format::new_key_header("TS0001.key"));
    // The ten characters of the name leave bytes 10 and 11 as NUL padding. next_page follows at
    // byte 12 with its low byte first, and every other number starts at 0.
    Bytes expected(32, 0);
    const char* name = "TS0001.key";
    for (int i = 0; i < 10; ++i) expected[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(name[i]);
    expected[12] = 1;
    EXPECT_EQ(Bytes(h.begin(), h.end()), expected);
}

TEST(KeyHeader, RoundTripsEveryField) {
    format::KeyHeader h = format::new_key_header("KV010003.key");
    h.next_page = 0xFFFF;
    h.free_page_head = 0x1234;
    // The values 1, 4, 7 up to 22 are all different and not 0, so an exchanged or dropped key
    // would show.
    for (int k = 0; k < format::kMaxKeys; ++k) h.first_page[static_cast<std::size_t>(k)] = static_cast<std::uint16_t>(k * 3 + 1);
    const auto bytes = format::encode_key_header(h);
    // header_first_page reads the encoded bytes directly, without decoding the header. The array
    // starts at byte 16 with two bytes per key, so key 7 is at 30.
    EXPECT_EQ(format::header_first_page(bytes.data(), 7), 22);
    EXPECT_EQ(bytes[16 + 2 * 7], 22);
    format::KeyHeader back;
    ASSERT_TRUE(format::decode_key_header(bytes, back));
    EXPECT_EQ(back.next_page, 0xFFFF);
    EXPECT_EQ(back.free_page_head, 0x1234);
    EXPECT_EQ(back.first_page, h.first_page);
    EXPECT_EQ(back.file_name, h.file_name);
    EXPECT_TRUE(format::has_key_entries(back));
    // In a new header every first page is 0, which counts as having no entries.
    EXPECT_FALSE(format::has_key_entries(format::new_key_header("x")));
    // Sixteen bytes end just before the first_page array, so the header is incomplete.
    EXPECT_FALSE(format::decode_key_header(std::span<const std::uint8_t>(bytes.data(), 16), back));
}

TEST(KeyPages, PagesLieBehindTheHeader) {
    // Page n starts at 32 + (n - 1) * 512; pages count from 1.
    EXPECT_EQ(format::page_offset(1), 32u);
    EXPECT_EQ(format::page_offset(2), 544u);
    EXPECT_EQ(format::page_offset(65535), 32u + 65534u * 512u);
}

TEST(KeyPages, CapacityIsWhatFitsBehindThePageHeader) {
    // An entry is 4 bytes longer than its key, and 502 bytes remain behind the 10-byte page
    // header: 502 / 24 gives 20, and 502 / 6 gives 83.
    EXPECT_EQ(format::page_capacity(format::key_entry_size(20)), 20);
    EXPECT_EQ(format::page_capacity(format::key_entry_size(2)), 83);
    EXPECT_EQ(format::page_capacity(format::key_entry_size(format::kMaxKeyLength)), 2);
}

TEST(KeyPages, ALivePageHeaderIsFullExactlyAtCapacity) {
    const int size = format::key_entry_size(20);
    std::uint8_t img[format::kPageSize] = {};
    // The arguments are left page, right page, entry count and entry size. Twenty entries are the
    // capacity for this size, so the full flag is set; nineteen leave it clear.
    format::encode_page_header(format::live_page_header(3, 0, 20, size), img);
    EXPECT_EQ(format::left_page(img), 3);
    EXPECT_EQ(format::right_page(img), 0);
    EXPECT_EQ(format::entry_count(img), 20);
    EXPECT_EQ(format::entry_size(img), 24);
    EXPECT_EQ(format::page_flags(img), format::kPageFull);
    EXPECT_EQ(format::live_page_header(0, 5, 19, size).page_flags, 0);
    const format::PageHeader back = format::decode_page_header(img);
    EXPECT_EQ(back.left_page, 3);
    EXPECT_EQ(back.entry_count, 20);
}

TEST(KeyPages, EntriesArePackedFromByteTen) {
    std::uint8_t img[format::kPageSize] = {};
    const int size = format::key_entry_size(2);
    // Entries count from 1, so the second begins one entry size behind byte 10.
    std::uint8_t* second = format::entry_at(img, size, 2);
    EXPECT_EQ(second - img, 10 + 6);
    format::put32(second, 0x00010203);
    // The value follows the 4-byte address within the entry.
    second[4] = 'a';
    EXPECT_EQ(format::entry_address(second), 0x00010203u);
    EXPECT_EQ(*format::entry_value(second), 'a');
    EXPECT_EQ(img[16], 0x03);  // low byte first
}

}  // namespace
