// Key value comparison: one comparison routine per field type code, chosen
// through a table of the ten known codes; any other code makes all values
// equal.
#include "engine/compare.h"

#include <cstring>

#include "format/bytes.h"
#include "format/codes.h"

namespace engine {

namespace {

// Uses only the less-than operator, so values that are neither less nor greater come out equal.
template <typename T>
int three_way(T a, T b) {
    if (a < b) return -1;
    if (b < a) return 1;
    return 0;  // equal, or unordered (a NaN)
}

// Copies the bytes because a key value may lie at an address not aligned for T.
template <typename T>
T load(const std::uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

std::int16_t s16(const std::uint8_t* p) { return static_cast<std::int16_t>(format::get16(p)); }

// One byte is compared as a signed number, so 0x80 (-128) orders before 0x01, the reverse of
// compare_uchar. Longer fields are text and compare alike in both.
int compare_char(const FieldEntry& f, const std::uint8_t* a, const std::uint8_t* b) {
    if (f.length == 1) return static_cast<std::int8_t>(a[0]) - static_cast<std::int8_t>(b[0]);
    return compare_text(a, b, f.length);
}
int compare_uchar(const FieldEntry& f, const std::uint8_t* a, const std::uint8_t* b) {
    if (f.length == 1) return three_way(a[0], b[0]);
    return compare_text(a, b, f.length);
}
int compare_s16(const FieldEntry&, const std::uint8_t* a, const std::uint8_t* b) { return three_way(s16(a), s16(b)); }
int compare_u16(const FieldEntry&, const std::uint8_t* a, const std::uint8_t* b) { return three_way(format::get16(a), format::get16(b)); }
// 32-bit values: the high words first (signed or not as the type says),
// then the low words as unsigned.
int compare_s32(const FieldEntry&, const std::uint8_t* a, const std::uint8_t* b) {
    // The sign sits in the high word alone: -1 against 1 has high words -1 and 0 and is decided
    // here, while 65535 against 1 ties at 0 and is decided by the unsigned low words.
    int c = three_way(s16(a + 2), s16(b + 2));
    return c != 0 ? c : three_way(format::get16(a), format::get16(b));
}
int compare_u32(const FieldEntry&, const std::uint8_t* a, const std::uint8_t* b) {
    int c = three_way(format::get16(a + 2), format::get16(b + 2));
    return c != 0 ? c : three_way(format::get16(a), format::get16(b));
}
// IEEE order: -0 equals +0, and a NaN is equal to everything.
int compare_float(const FieldEntry&, const std::uint8_t* a, const std::uint8_t* b) {
    return three_way(load<float>(a), load<float>(b));
}
int compare_double(const FieldEntry&, const std::uint8_t* a, const std::uint8_t* b) {
    return three_way(load<double>(a), load<double>(b));
}

static_assert(sizeof(float) == 4 && sizeof(double) == 8, "floats are IEEE single and double");

using Comparison = int (*)(const FieldEntry&, const std::uint8_t*, const std::uint8_t*);
struct TypeComparison {
    std::uint8_t code;
    Comparison compare;
};

// FT_INT shares the 16-bit routines with FT_SHORT; only the FT_LONG codes compare 32 bits.
constexpr TypeComparison kComparisons[] = {
    {format::FT_CHAR, compare_char},
    {format::FT_CHAR | format::FT_UNSIGNED, compare_uchar},
    {format::FT_SHORT, compare_s16},
    {format::FT_INT, compare_s16},
    {format::FT_SHORT | format::FT_UNSIGNED, compare_u16},
    {format::FT_INT | format::FT_UNSIGNED, compare_u16},
    {format::FT_LONG, compare_s32},
    {format::FT_LONG | format::FT_UNSIGNED, compare_u32},
    {format::FT_FLOAT, compare_float},
    {format::FT_DOUBLE, compare_double},
};

}  // namespace

// Compares at most n bytes, ignoring the case of a to z, and stops at a zero byte, so what lies
// behind a terminator does not count. "ab" against "ABC" ties twice, then gives 0 - 67 = -67; two
// texts ending together give 0.
int compare_text(const std::uint8_t* a, const std::uint8_t* b, int n) {
    auto fold = [](std::uint8_t c) -> int { return c >= 0x61 && c <= 0x7A ? c - 0x20 : c; };
    for (int i = 0; i < n; ++i) {
        const int ca = fold(a[i]);
        const int cb = fold(b[i]);
        if (ca == 0) return -cb;
        if (ca != cb) return ca - cb;
    }
    return 0;
}

// The type code must match a table entry exactly. Callers may use only the sign of the result, as
// some routines return a byte difference and others -1, 0 or 1.
int compare_key(const FieldEntry& field, const std::uint8_t* a, const std::uint8_t* b) {
    for (const TypeComparison& c : kComparisons)
        if (c.code == field.type) return c.compare(field, a, b);
    return 0;
}

}  // namespace engine
