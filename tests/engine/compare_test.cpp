// The ordering of field values: every type code in one table, and the text
// comparison's own rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/compare.h"
#include "engine/state.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Pads with NULs up to n and cuts a longer text: str("AB", 5) is A, B and three zero bytes. A text
// with a NUL inside must come as a std::string with an explicit length, or it ends there.
Bytes str(const std::string& s, std::size_t n) {
    Bytes b(n, 0);
    std::memcpy(b.data(), s.data(), std::min(n, s.size()));
    return b;
}
// Low byte first: 513 (0x0201) becomes 01 02.
Bytes u16(std::uint16_t v) { return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}; }
Bytes u32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24)};
}
// Copies the value's bytes as the host stores them, so the sign of -0 and a NaN pattern survive
// unchanged.
template <typename T>
Bytes raw(T v) {
    Bytes b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
}
Bytes f32(float v) { return raw(v); }
Bytes f64(double v) { return raw(v); }

// `length` is the field length told to compare_key() and may differ from the size of a and b. The
// short with length 10 has only 4 bytes behind it, so a comparison that trusted the length would
// read past them.
struct Case {
    const char* what;
    std::uint8_t type;
    std::uint16_t length;
    Bytes a, b;
    int sign;  // expected sign of compare_key(a, b)
};

// Reduces a difference of any size to -1, 0 or 1, since the table fixes only the direction: -255
// gives 0 - 1 = -1.
int sign(int v) { return (v > 0) - (v < 0); }

const float kNanF = std::numeric_limits<float>::quiet_NaN();
const double kNanD = std::numeric_limits<double>::quiet_NaN();
const float kInfF = std::numeric_limits<float>::infinity();
const double kInfD = std::numeric_limits<double>::infinity();

// Built once, on the first call. Bit 0x80 of a type code marks the unsigned form, and codes 0x01
// and 0x81 mean a single character at length 1 but text at a greater length. The underscore rows
// pin folding to upper case: '_' is 0x5F, above 'Z' (0x5A) and above 'a' once folded to 0x41,
// though below an unfolded 'a' (0x61). For longs, 0x8000 against 0x7FFF has equal high words, and
// a signed low word would turn the order round.
const std::vector<Case>& cases() {
    static const std::vector<Case> c = {
        // Text: folded, ending at the first NUL or after `length` bytes.
        {"letter case is folded", 0x01, 5, str("Smith", 5), str("SMITH", 5), 0},
        {"a shorter text orders first", 0x01, 5, str("AB", 5), str("ABC", 5), -1},
        {"a longer text orders after", 0x01, 5, str("ABC", 5), str("AB", 5), 1},
        {"bytes behind the NUL are ignored", 0x01, 5, str(std::string("AB\0xy", 5), 5),
         str(std::string("ab\0zz", 5), 5), 0},
        {"a text filling every byte", 0x01, 5, str("ABCDE", 6), str("ABCDEF", 6), 0},
        {"folding comes before the byte order (_ after Z)", 0x01, 2, str("A_", 2), str("AZ", 2), 1},
        {"folding comes before the byte order (_ after a)", 0x01, 2, str("A_", 2), str("Aa", 2), 1},
        {"bytes above 0x7F are not folded", 0x01, 2, str("\xE4", 2), str("\xC4", 2), 1},
        {"bytes above 0x7F order after letters", 0x01, 2, str("\xE4", 2), str("z", 2), 1},
        {"an empty text orders first", 0x01, 3, str("", 3), str("A", 3), -1},
        {"two empty texts are equal", 0x01, 3, str("", 3), str("", 3), 0},
        {"unsigned character code with a longer length is text", 0x81, 3, str("abc", 3), str("ABD", 3), -1},
        {"unsigned character code folds like text", 0x81, 3, str("abc", 3), str("ABC", 3), 0},
        // Single characters.
        {"signed char: 0x80 is -128", 0x01, 1, {0x80}, {0x7F}, -1},
        {"unsigned char: 0x80 is 128", 0x81, 1, {0x80}, {0x7F}, 1},
        {"single char is not folded", 0x01, 1, {'a'}, {'A'}, 1},
        {"equal chars", 0x81, 1, {0xFF}, {0xFF}, 0},
        // 16-bit integers, signed and unsigned.
        {"short: -30000 before 30000", 0x02, 2, u16(static_cast<std::uint16_t>(-30000)), u16(30000), -1},
        {"short: 30000 after -30000", 0x02, 2, u16(30000), u16(static_cast<std::uint16_t>(-30000)), 1},
        {"short: 0xFFFF is -1", 0x02, 2, u16(0xFFFF), u16(1), -1},
        {"int: as short", 0x04, 2, u16(0xFFFF), u16(1), -1},
        {"int: -32768 before 32767", 0x04, 2, u16(0x8000), u16(0x7FFF), -1},
        {"unsigned short: 0xFFFF after 1", 0x82, 2, u16(0xFFFF), u16(1), 1},
        {"unsigned int: 0xFFFF after 1", 0x84, 2, u16(0xFFFF), u16(1), 1},
        {"unsigned int: equal", 0x84, 2, u16(513), u16(513), 0},
        {"short reads two bytes whatever the length", 0x02, 10, {1, 0, 9, 9}, {1, 0, 0, 0}, 0},
        // 32-bit integers: high words, then low words unsigned.
        {"long: -1 before 0", 0x08, 4, u32(0xFFFFFFFF), u32(0), -1},
        {"unsigned long: 4294967295 after 0", 0x88, 4, u32(0xFFFFFFFF), u32(0), 1},
        {"long: low word compared unsigned", 0x08, 4, u32(0x00008000), u32(0x00007FFF), 1},
        {"long: extremes", 0x08, 4, u32(0x7FFFFFFF), u32(0x80000000), 1},
        {"unsigned long: extremes", 0x88, 4, u32(0x7FFFFFFF), u32(0x80000000), -1},
        {"long: high word decides", 0x08, 4, u32(0x00010000), u32(0x0000FFFF), 1},
        {"long: equal", 0x08, 4, u32(123456789), u32(123456789), 0},
        // Floats: IEEE order, -0 equals +0, NaN equals everything.
        {"float: -0 equals +0", 0x10, 4, f32(-0.0f), f32(0.0f), 0},
        {"float: NaN equals 5", 0x10, 4, f32(kNanF), f32(5.0f), 0},
        {"float: 5 equals NaN", 0x10, 4, f32(5.0f), f32(kNanF), 0},
        {"float: NaN equals itself", 0x10, 4, f32(kNanF), f32(kNanF), 0},
        {"float: ordered", 0x10, 4, f32(1.5f), f32(2.5f), -1},
        {"float: -inf first", 0x10, 4, f32(-kInfF), f32(-3e38f), -1},
        {"float: +inf last", 0x10, 4, f32(kInfF), f32(3e38f), 1},
        {"float: a denormal after 0", 0x10, 4, f32(std::numeric_limits<float>::denorm_min()), f32(0.0f), 1},
        {"double: -0 equals +0", 0x20, 8, f64(-0.0), f64(0.0), 0},
        {"double: NaN equals 5", 0x20, 8, f64(kNanD), f64(5.0), 0},
        {"double: NaN equals itself", 0x20, 8, f64(kNanD), f64(kNanD), 0},
        {"double: ordered", 0x20, 8, f64(-2.0), f64(-1.0), -1},
        {"double: +inf last", 0x20, 8, f64(kInfD), f64(1e308), 1},
        {"double: a denormal after 0", 0x20, 8, f64(std::numeric_limits<double>::denorm_min()), f64(0.0), 1},
        // Any other code: everything is equal.
        {"code 0x00", 0x00, 2, u16(1), u16(2), 0},
        {"code 0x03", 0x03, 2, u16(1), u16(2), 0},
        {"code 0x40", 0x40, 4, u32(1), u32(2), 0},
        {"code 0x90 (unsigned float)", 0x90, 4, f32(1.0f), f32(2.0f), 0},
        {"code 0xA0 (unsigned double)", 0xA0, 8, f64(1.0), f64(2.0), 0},
        {"code 0xFF", 0xFF, 1, {1}, {2}, 0},
    };
    return c;
}

TEST(CompareKey, OrdersEveryTypeCode) {
    for (const Case& c : cases()) {
        // Type and length are the only members set here, and the pointers passed below lead
        // straight to the values, not to a record around them.
        format::FieldEntry f;
        f.type = c.type;
        f.length = c.length;
        EXPECT_EQ(sign(engine::compare_key(f, c.a.data(), c.b.data())), c.sign) << c.what;
        // Swapping the values turns the order round.
        EXPECT_EQ(sign(engine::compare_key(f, c.b.data(), c.a.data())), -c.sign) << c.what << " (swapped)";
    }
}

TEST(CompareText, ResultIsTheDifferenceOfTheFoldedBytes) {
    // n is passed separately from the strings and must not run past the end of both unless a NUL
    // or a difference stops the comparison earlier.
    auto cmp = [](const std::string& a, const std::string& b, int n) {
        return engine::compare_text(reinterpret_cast<const std::uint8_t*>(a.data()),
                                    reinterpret_cast<const std::uint8_t*>(b.data()), n);
    };
    // 95 - 90 = 5; folding to lower case would give a negative result instead.
    EXPECT_EQ(cmp("A_", "AZ", 2), 0x5F - 0x5A);
    // 'a' is folded to 0x41 first, so the result is 65 - 95 = -30; unfolded it would be 97 - 95 =
    // 2.
    EXPECT_EQ(cmp("Aa", "A_", 2), 0x41 - 0x5F);
    EXPECT_EQ(cmp(std::string("AB\0", 3), "ABC", 3), -0x43);  // 0 minus the folded byte of b
    // 255 - 65 = 190. As a signed char, 0xFF would be -1 and the result negative.
    EXPECT_EQ(cmp("\xFF", "a", 1), 0xFF - 0x41);               // bytes taken as unsigned
    EXPECT_EQ(cmp("ABC", "ABD", 2), 0);                        // only n bytes are looked at
    // With no bytes to look at, different texts count as equal.
    EXPECT_EQ(cmp("x", "y", 0), 0);
}

// The difference of two signed chars can need more than 8 bits, so this pins the exact value where
// the table checks only the sign.
TEST(CompareKey, SignedCharResultIsTheDifference) {
    format::FieldEntry f;
    f.type = 0x01;
    // Length 1 selects the single-character rule. As text the same bytes would compare unsigned
    // and give 128 - 127 = 1.
    f.length = 1;
    const std::uint8_t a = 0x80, b = 0x7F;
    // 0x80 is -128 and 0x7F is 127, so the result is -128 - 127 = -255.
    EXPECT_EQ(engine::compare_key(f, &a, &b), -255);
    EXPECT_EQ(engine::compare_key(f, &b, &a), 255);
}

}  // namespace
