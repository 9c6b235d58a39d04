// What follows from a catalog alone: chains, ordinals, slot layout, field
// places and file names.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "format/writer/dictionary_writer.h"
#include "format/dictionary.h"
#include "support/engine_fixture.h"

namespace {

// Types A, B, C; sets A/B, A/C, B/C, C/C (declaration order); C's member-of
// chain is then A, B, C.
format::Catalog three_types() {
    format::SchemaSpec s;
    s.file_prefix = "KV01";
    // The names are already in ascending order, so A, B and C become types 0, 1 and 2, the numbers
    // the tests below pass in.
    for (const char* n : {"A", "B", "C"}) s.records.push_back({n, {kvtest::text_field("Name", 8, true)}});
    s.sets = {{"A", "B", false, ""}, {"A", "C", false, ""}, {"B", "C", false, ""}, {"C", "C", true, "Name"}};
    std::vector<std::uint8_t> bytes;
    std::string error;
    // The function returns a value, so the fatal ASSERT macros cannot be used here; a failed build
    // is reported with its error text and the code runs on.
    EXPECT_TRUE(format::build_dictionary(s, bytes, error)) << error;
    format::Catalog c;
    EXPECT_TRUE(format::decode_dictionary(bytes, c));
    return c;
}

TEST(CatalogChains, ChainsAreWalkedInOrdinalOrder) {
    const format::Catalog c = three_types();
    std::vector<int> members;
    // A chain holds indexes into owner_of, not type numbers, so each link is looked up to find the
    // member type it names.
    for (int link : format::owner_of_chain(c, 0)) members.push_back(c.owner_of[static_cast<std::size_t>(link)].member_type);
    EXPECT_EQ(members, (std::vector<int>{1, 2}));
    std::vector<int> owners;
    for (int link : format::member_of_chain(c, 2)) owners.push_back(c.member_of[static_cast<std::size_t>(link)].owner_type);
    EXPECT_EQ(owners, (std::vector<int>{0, 1, 2}));
    // Ordinals count from 0: ordinal 1 is the second link of A's chain, the set A/C.
    EXPECT_EQ(format::owner_of_link_at(c, 0, 1), format::owner_of_chain(c, 0)[1]);
    EXPECT_EQ(format::member_of_link_at(c, 2, 2), format::member_of_chain(c, 2)[2]);
    EXPECT_TRUE(format::owner_of_chain(c, 2).size() == 1);
}

TEST(CatalogChains, OrdinalsNameTheSetsPlaceInEachChain) {
    const format::Catalog c = three_types();
    // The last argument is the type at the other end of the set. A owns B at ordinal 0 and C at
    // ordinal 1.
    EXPECT_EQ(format::owner_ordinal_of(c, 0, 2), 1);
    EXPECT_EQ(format::member_ordinal_of(c, 2, 1), 1);
    EXPECT_EQ(format::member_ordinal_of(c, 2, 2), 2);
    // B owns only C and A is a member of nothing, so both lookups give -1, which cannot be
    // mistaken for ordinal 0.
    EXPECT_EQ(format::owner_ordinal_of(c, 1, 0), -1);
    EXPECT_EQ(format::member_ordinal_of(c, 0, 1), -1);
}

TEST(SlotLayout, PointersThenData) {
    const format::Catalog c = three_types();
    const format::RecordTypeEntry& cc = c.record_types[2];  // owns 1 set, member of 3
    // A slot starts with 6 bytes, then 8 for each owned set and 12 for each membership: data
    // begins at 50, and the 8-byte Name ends the slot at 58.
    EXPECT_EQ(format::slot_data_offset(cc), 6 + 8 + 3 * 12);
    EXPECT_EQ(format::slot_length_of(cc), 6 + 8 + 3 * 12 + 8);
    EXPECT_EQ(format::owner_pointers_offset(0), 6);
    EXPECT_EQ(format::member_pointers_offset(cc, 2), 6 + 8 + 24);
    EXPECT_EQ(format::slot_length_for(0, 0, 0), 6);
}

TEST(FileNames, PrefixAndFourDigits) {
    EXPECT_EQ(format::key_file_name("KV01", 3), "KV010003.key");
    EXPECT_EQ(format::data_file_name("TS", 12), "TS0012.dat");
    EXPECT_EQ(format::data_file_name("", 255), "0255.dat");
    EXPECT_EQ(format::key_file_name(three_types(), 1), "KV010001.key");
}

TEST(Names, ComparedAsUnsignedBytesWithCase) {
    EXPECT_LT(format::compare_names("A_USERS", "B1_FILES"), 0);
    EXPECT_LT(format::compare_names("Z", "a"), 0);
    // As a signed char 0xC0 would be negative and sort before z, so this pair fails unless bytes
    // are compared unsigned.
    EXPECT_GT(format::compare_names("\xC0", "z"), 0);
    EXPECT_EQ(format::compare_names("Name", "Name"), 0);
    EXPECT_LT(format::compare_names("Nam", "Name"), 0);
    // All 32 bytes are used and no NUL follows, so name_of has to stop at kNameSize instead of
    // searching for a terminator.
    const char full[format::kNameSize] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P',
                                          'Q', 'R', 'S', 'T', 'U', 'V', 'W', 'X', 'Y', 'Z', '0', '1', '2', '3', '4', '5'};
    EXPECT_EQ(format::name_of(full).size(), 32u);
}

}  // namespace
