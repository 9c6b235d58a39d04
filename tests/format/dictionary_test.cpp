// The dictionary codec: decoding and encoding are inverses, short and
// damaged images are refused, and the writer's images decode to the
// catalog the schema describes.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "format/writer/dictionary_writer.h"
#include "format/bytes.h"
#include "format/dictionary.h"
#include "support/engine_fixture.h"
#include "support/report_db.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds the image the tests start from. A failed build is recorded with its message but does not
// stop the caller, which then works on whatever bytes there are.
Bytes image_of(const format::SchemaSpec& schema) {
    Bytes bytes;
    std::string error;
    EXPECT_TRUE(format::build_dictionary(schema, bytes, error)) << error;
    return bytes;
}

format::Catalog decoded(const Bytes& bytes) {
    format::Catalog c;
    EXPECT_TRUE(format::decode_dictionary(bytes, c));
    return c;
}

TEST(DictionaryCodec, EncodingADecodedImageGivesItsBytesBack) {
    for (const Bytes& bytes : {image_of(kvtest::small_schema()), image_of(kvtest::report_schema())}) {
        const format::Catalog c = decoded(bytes);
        EXPECT_EQ(format::encode_dictionary(c), bytes);
        // The size computed from the table counts must match the image exactly, since other tests
        // use it to locate the field table and to cut off trailing bytes.
        EXPECT_EQ(format::dictionary_counts(c).file_size(), bytes.size());
        // An empty message is the check's way of saying that it found nothing wrong.
        EXPECT_EQ(format::validate_catalog(c), "");
    }
}

TEST(DictionaryCodec, BytesTheDecoderDoesNotInterpretSurviveARoundTrip) {
    Bytes bytes = image_of(kvtest::small_schema());
    // The pattern stops before byte 96, where the four table counts begin; overwriting those would
    // change how the rest of the image is divided.
    for (int i = 0; i < 96; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 7 + 1);
    const format::DictionaryCounts n = format::dictionary_counts(bytes.data());
    // The field entries are the last table, so their start is found by going back from the end of
    // the image by the size of all of them.
    const std::size_t first_field = n.file_size() - std::size_t(format::kFieldEntrySize) * n.fields;
    format::put16(bytes.data() + first_field + 3, 0xBEEF);  // field bytes 3-4
    // The name starts 5 bytes into the entry and this is its byte 30, behind the NUL. An encoder
    // that padded names afresh would lose it, so the name must be carried as its full 32 bytes.
    bytes[first_field + 5 + 30] = 'x';                      // behind the name's NUL
    EXPECT_EQ(format::encode_dictionary(decoded(bytes)), bytes);
}

TEST(DictionaryCodec, DecodesTheSchemasLayout) {
    const format::Catalog c = decoded(image_of(kvtest::small_schema("KV01")));
    EXPECT_EQ(c.file_prefix, "KV01");
    ASSERT_EQ(c.record_types.size(), 3u);
    // In name order: MEMBER, OWNER, PLAIN.
    EXPECT_STREQ(c.record_types[0].name, "MEMBER");
    EXPECT_STREQ(c.record_types[1].name, "OWNER");
    const format::RecordTypeEntry& owner = c.record_types[1];
    EXPECT_EQ(owner.owner_of_count, 2);
    EXPECT_EQ(owner.member_of_count, 0);
    EXPECT_EQ(owner.data_length, 22);
    // OWNER has two owner blocks and no member block: 6 + 16 + 22 = 44. MEMBER, below, has one
    // member block and comes to 40.
    EXPECT_EQ(format::slot_length_of(owner), 6 + 2 * 8 + 22);
    EXPECT_EQ(format::slot_length_of(c.record_types[0]), 6 + 12 + 22);
    const format::FieldEntry& num = format::field_at(c, 1, 1);
    EXPECT_STREQ(num.name, "Num");
    EXPECT_EQ(num.type, format::FT_SHORT);
    // Masking leaves out the other flag bits, so the test asks only whether the field is a key.
    EXPECT_EQ(num.flags & format::kFieldIsKey, format::kFieldIsKey);
    EXPECT_EQ(num.key_number, 1);
    // field_at above takes the field's place within its record type, but field_offset takes its
    // index in the catalog's whole field table, hence first_field + 1. The offset counts from the
    // start of the record's data.
    EXPECT_EQ(format::field_offset(c, 1, owner.first_field + 1), 20);
}

TEST(DictionaryCodec, ShortImagesAreRefused) {
    const Bytes bytes = image_of(kvtest::small_schema());
    format::Catalog c;
    EXPECT_FALSE(format::decode_dictionary(Bytes{}, c));
    // These 127 bytes still include all the table counts at 96 to 103, yet the image is refused.
    EXPECT_FALSE(format::decode_dictionary(Bytes(bytes.begin(), bytes.begin() + 127), c));
    // With one byte missing the last field entry is incomplete, and the whole image is refused,
    // not just that entry.
    EXPECT_FALSE(format::decode_dictionary(Bytes(bytes.begin(), bytes.end() - 1), c));
    Bytes longer = bytes;
    longer.push_back(0x55);  // anything behind the field entries is not read
    EXPECT_TRUE(format::decode_dictionary(longer, c));
    // The extra byte is gone after encoding, so the catalog does not carry what followed the
    // tables.
    EXPECT_EQ(format::encode_dictionary(c), bytes);
}

TEST(DictionaryCodec, CountsInTheHeaderThatOverstateTheFileAreRefused) {
    Bytes bytes = image_of(kvtest::small_schema());
    // The count now claims 65535 entries. The decoder must compare the size this needs with the
    // image's before it reads any entry.
    format::put16(bytes.data() + 102, 0xFFFF);  // field entries
    format::Catalog c;
    EXPECT_FALSE(format::decode_dictionary(bytes, c));
}

// Damage the checker must name before the engine works on the catalog.
struct Damage {
    // This becomes the last part of the test's name, so it must be unique in the table and made of
    // letters and digits.
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*apply)(format::Catalog&);
    const char* expected;  // a part of the message
};

// The indexes rely on small_schema: its three record types are numbered 0 to 2 in name order, so
// member type 3 is the first number out of range. Changing that schema can make a row damage
// something else or nothing.
const Damage kDamages[] = {
    {"NoRecordTypes", [](format::Catalog& c) { c.record_types.clear(); }, "no record types"},
    {"NoFields", [](format::Catalog& c) { c.fields.clear(); }, "no fields"},
    {"LongPrefix", [](format::Catalog& c) { format::set_file_prefix(c, "ABCDE"); }, "longer than 4"},
    {"NameWithoutNul", [](format::Catalog& c) { std::memset(c.record_types[1].name, 'A', format::kNameSize); },
     "record type 1: its name has no NUL"},
    {"FieldsOutsideTable", [](format::Catalog& c) { c.record_types[2].field_count = 9; }, "outside the field table"},
    {"KeyNumberEight", [](format::Catalog& c) { c.fields[0].key_number = 8; }, "a key number outside 0..7"},
    {"KeyNumberTwice", [](format::Catalog& c) { c.fields[3].key_number = c.fields[2].key_number; },
     "a key number used twice"},
    {"ShortNumberKey", [](format::Catalog& c) { c.fields[3].length = 1; }, "shorter than its type"},
    {"SlotOver1024", [](format::Catalog& c) { c.record_types[2].data_length = 1024; }, "longer than 1024"},
    {"OwnerLinkOutOfRange", [](format::Catalog& c) { c.record_types[1].owner_of_first = 7; }, "owner-of link out of range"},
    {"MemberTypeOutOfRange", [](format::Catalog& c) { c.owner_of[0].member_type = 3; }, "member type out of range"},
    {"OrderFieldOutOfRange",
     [](format::Catalog& c) {
         // The flag is set along with the field number, so the row does not depend on whether the
         // schema declared this set as ordered.
         c.owner_of[0].flags = format::kSetOrdered;
         c.owner_of[0].order_field = 5;
     },
     "order field out of range"},
};

class DictionaryDamage : public ::testing::TestWithParam<Damage> {};

TEST_P(DictionaryDamage, IsNamedByTheCheck) {
    // Each row gets a freshly decoded catalog, so one row's damage cannot reach another.
    format::Catalog c = decoded(image_of(kvtest::small_schema()));
    GetParam().apply(c);
    // Only a part of the message is compared, so its wording around that part may change. The
    // second call prints the whole message when the part is absent.
    EXPECT_NE(format::validate_catalog(c).find(GetParam().expected), std::string::npos)
        << format::validate_catalog(c);
}

INSTANTIATE_TEST_SUITE_P(Table, DictionaryDamage, ::testing::ValuesIn(kDamages),
                         [](const ::testing::TestParamInfo<Damage>& i) { return std::string(i.param.name); });

TEST(DictionaryCodec, GarbageEitherFailsToDecodeOrIsCheckedWithoutCrashing) {
    // Every header count combination a few random bytes give: the decoder
    // reads only what the image holds, and the check reads only the arrays.
    std::uint32_t seed = 12345;
    // The images grow from 128 to 1123 bytes, so the same small counts meet images both too short
    // and long enough for them.
    for (int round = 0; round < 200; ++round) {
        Bytes bytes(128 + static_cast<std::size_t>(round) * 5);
        for (auto& b : bytes) {
            // The fixed seed and the wrapping unsigned arithmetic give the same bytes on every
            // run, so a failure can be repeated. The byte is taken from bit 16 upwards because the
            // low bits of such a generator repeat after few steps.
            seed = seed * 1103515245u + 12345u;
            b = static_cast<std::uint8_t>(seed >> 16);
        }
        // Random 16-bit counts would nearly always claim more than the image holds, and little
        // beyond the refusal would be tested. Small ones let some images decode: round 7 writes 3,
        // 1, 1 and 2.
        format::put16(bytes.data() + 96, static_cast<std::uint16_t>(round % 4));
        format::put16(bytes.data() + 98, static_cast<std::uint16_t>(round % 3));
        format::put16(bytes.data() + 100, static_cast<std::uint16_t>(round % 2));
        format::put16(bytes.data() + 102, static_cast<std::uint16_t>(round % 5));
        format::Catalog c;
        // Being refused is a valid outcome for garbage; the expectation below applies only to
        // images that decode.
        if (!format::decode_dictionary(bytes, c)) continue;
        (void)format::validate_catalog(c);
        // Bytes behind the last table are not kept, so the image is cut to the size the counts
        // give before it is compared with the encoding.
        EXPECT_EQ(format::encode_dictionary(c), Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(
                                                                        format::dictionary_counts(c).file_size())));
    }
}

}  // namespace
