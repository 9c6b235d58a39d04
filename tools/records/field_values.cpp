// Encoding and decoding of field values, and the value matching and order
// used for owner references and bulk-built keys.
#include "tools/records/field_values.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "format/bytes.h"
#include "engine/compare.h"

namespace tools {

namespace {

using format::get16;
using format::get32;

// The first four bytes hold the low half and the next four the high half. put64 splits a value in
// the same order, and the two must stay in step or a double would come back with its halves
// swapped.
std::uint64_t get64(const std::uint8_t* p) { return std::uint64_t(get32(p)) | (std::uint64_t(get32(p + 4)) << 32); }
void put64(std::uint8_t* p, std::uint64_t v) {
    format::put32(p, static_cast<std::uint32_t>(v));
    format::put32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

float get_float(const std::uint8_t* p) { return std::bit_cast<float>(get32(p)); }
double get_double(const std::uint8_t* p) { return std::bit_cast<double>(get64(p)); }

// These patterns are the meaning of the plain string "NaN" in both directions: append_float
// compares stored bits with them and float_value hands them back. The sign bit is part of the
// comparison, so 0xFFC00000 is written as "NaN:0xffc00000" and not as "NaN".
constexpr std::uint32_t kQuietNanF = 0x7FC00000u;
constexpr std::uint64_t kQuietNanD = 0x7FF8000000000000ull;

// The length up to which a byte string is written: trailing NULs dropped.
std::size_t used_length(const std::uint8_t* v, std::size_t n) {
    while (n > 0 && v[n - 1] == 0) --n;
    // A field of nothing but NULs gives 0 and is written as an empty string. Nothing is lost,
    // because decode_value clears the whole field before it copies the text in.
    return n;
}

// For a float or double, to_chars without a precision gives the shortest text that reads back to
// the same value of that type, and it ignores the locale. T must therefore be the stored type: a
// float widened to double first would print 0.1 as 0.10000000149011612.
template <typename T>
void append_number(std::string& out, T v) {
    // The longest shortest-form double takes 24 characters, such as -2.2250738585072014e-308, so
    // 64 bytes hold every type passed here and r.ec needs no test.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// Writes exactly `digits` digits from the highest down and keeps leading zeros. float_value
// accepts a NaN string by its exact length, so a shorter number would not be read back.
void append_hex(std::string& out, std::uint64_t v, int digits) {
    static const char hex[] = "0123456789abcdef";
    for (int i = digits - 1; i >= 0; --i) out += hex[(v >> (4 * i)) & 15];
}

// Reads a whole number within lo..hi, both ends included. `out` is set on success alone, and the
// callers narrow it to the field's width without a further check, so the bounds they pass must be
// those of the stored type.
bool integer_literal(const json::Value& v, long long lo, long long hi, long long& out, std::string& error) {
    if (v.kind != json::Value::Kind::number) {
        error = std::string("expected a whole number, found ") + json::kind_name(v.kind);
        return false;
    }
    // The test is on the spelling, not the value: 1.0 and 1e3 are refused although they are whole.
    // Without it from_chars would stop at the '.' or 'e' and the error would wrongly speak of the
    // range.
    if (v.text.find_first_of(".eE") != std::string::npos) {
        error = "expected a whole number, found " + v.text;
        return false;
    }
    long long x = 0;
    auto r = std::from_chars(v.text.data(), v.text.data() + v.text.size(), x);
    // A literal too long even for long long sets r.ec and leaves x at 0, which may lie within
    // lo..hi, so the range test alone would not catch it. Both cases share one message.
    if (r.ec != std::errc() || r.ptr != v.text.data() + v.text.size() || x < lo || x > hi) {
        error = v.text + " is outside " + std::to_string(lo) + ".." + std::to_string(hi);
        return false;
    }
    out = x;
    return true;
}

// Gives its result in one of two ways: an ordinary number or infinity in `out`, or a NaN as raw
// bits with have_bits set, in which case `out` is left alone. The caller must look at have_bits
// first. Keeping a NaN as an integer spares its payload from any change in floating-point
// handling.
template <typename T>
bool float_value(const json::Value& v, T& out, std::uint64_t& bits, bool& have_bits, std::string& error) {
    constexpr bool single = sizeof(T) == 4;
    have_bits = false;
    if (v.kind == json::Value::Kind::string) {
        const std::string& s = v.text;
        if (s == "Infinity") {
            out = std::numeric_limits<T>::infinity();
            return true;
        }
        if (s == "-Infinity") {
            out = -std::numeric_limits<T>::infinity();
            return true;
        }
        if (s == "NaN") {
            bits = single ? kQuietNanF : kQuietNanD;
            have_bits = true;
            return true;
        }
        // Each hex digit is 4 bits, so a float needs 8 and a double 16. The exact length, with the
        // prefix of 6 characters, keeps a NaN written for one width from being taken for the
        // other.
        const std::size_t digits = single ? 8 : 16;
        if (s.size() == 6 + digits && s.compare(0, 6, "NaN:0x") == 0) {
            std::uint64_t b = 0;
            auto r = std::from_chars(s.data() + 6, s.data() + s.size(), b, 16);
            if (r.ec == std::errc() && r.ptr == s.data() + s.size()) {
                T f = single ? static_cast<T>(std::bit_cast<float>(static_cast<std::uint32_t>(b)))
                             : static_cast<T>(std::bit_cast<double>(b));
                // The bits must really be those of a NaN. "NaN:0x3f800000" has the right shape for
                // a float but is the number 1, so it falls through to the error below.
                if (std::isnan(f)) {
                    bits = b;
                    have_bits = true;
                    return true;
                }
            }
        }
        error = "\"" + s + "\" is not a number; the strings allowed are \"Infinity\", \"-Infinity\", \"NaN\" and " +
                "\"NaN:0x\" with " + std::to_string(digits) + " hex digits of a NaN";
        return false;
    }
    if (v.kind != json::Value::Kind::number) {
        error = std::string("expected a number, found ") + json::kind_name(v.kind);
        return false;
    }
    // Parsing straight into T rounds once, to the field's own precision, and lets the range check
    // follow the type: 1e39 is refused for a float and accepted for a double.
    T x{};
    auto r = std::from_chars(v.text.data(), v.text.data() + v.text.size(), x);
    if (r.ec != std::errc() || r.ptr != v.text.data() + v.text.size()) {
        error = v.text + std::string(" is outside the range of a ") + (single ? "float" : "double");
        return false;
    }
    out = x;
    return true;
}

// A float as a JSON number, or as "Infinity", "-Infinity", "NaN" (the quiet
// NaN) or "NaN:0x<bits>" (any other NaN), so that every bit pattern returns.
template <typename Float, typename Bits>
void append_float(std::string& out, Float x, Bits bits, Bits quiet_nan, int hex_digits) {
    if (std::isnan(x)) {
        // The bits are compared because a NaN is unequal to everything, itself included.
        if (bits == quiet_nan) {
            out += "\"NaN\"";
        } else {
            out += "\"NaN:0x";
            append_hex(out, bits, hex_digits);
            out += '"';
        }
    } else if (std::isinf(x)) {
        out += x > 0 ? "\"Infinity\"" : "\"-Infinity\"";
    } else {
        append_number(out, x);
    }
}

// Stored bytes from a string value in the code page. False with `error`
// and `column` (of the value's line) for a character the code page lacks or
// an escape of a byte outside the raw code page.
bool text_bytes(const json::Value& v, CodePage cp, std::string& bytes, std::string& error, int& column) {
    if (v.byte_escape_column != 0 && cp != CodePage::raw) {
        column = v.byte_escape_column;
        error = "an escape \\u0080 to \\u00FF stands for a stored byte, as dumps of version 1.2 wrote them; "
                "this version writes texts in UTF-8 and converts them with code page " +
                std::string(code_page_name(cp)) + ". Load a dump of version 1.2 with KV_CODEPAGE=raw "
                "(or --codepage raw), which takes each such character for its byte";
        return false;
    }
    bytes.clear();
    // Counts the characters outside ASCII met so far. The JSON reader and bare_string record one
    // entry in wide_columns for each of them in the same order, so this index finds the column of
    // the character at fault.
    std::size_t wide = 0;
    const std::string& s = v.text;
    for (std::size_t i = 0; i < s.size();) {
        const auto lead = static_cast<unsigned char>(s[i]);
        if (lead < 0x80) {
            bytes += static_cast<char>(lead);
            ++i;
            continue;
        }
        // The text is UTF-8 already (the JSON reader and bare_string check it).
        const int more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
        // The mask strips the length marker from the lead byte, and each following byte adds 6
        // bits. For é, bytes C3 A9, the lead leaves 3, and 3 shifted by 6 with 0x29 added gives
        // U+00E9.
        char32_t c = lead & (more == 3 ? 0x07 : more == 2 ? 0x0F : 0x1F);
        for (int k = 1; k <= more && i + static_cast<std::size_t>(k) < s.size(); ++k)
            c = (c << 6) | (static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]) & 0x3F);
        std::uint8_t b = 0;
        if (!code_page_byte(cp, c, b)) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(c));
            // A Value built without wide_columns gives column 0, meaning no column is known.
            column = wide < v.wide_columns.size() ? v.wide_columns[wide] : 0;
            error = "the character " + s.substr(i, static_cast<std::size_t>(more) + 1) + " (" + hex +
                    ") is not in code page " + code_page_name(cp);
            return false;
        }
        bytes += static_cast<char>(b);
        ++wide;
        i += static_cast<std::size_t>(more) + 1;
    }
    return true;
}

}  // namespace

// Plain bytes are gathered into runs and copied together; a byte that needs other treatment ends
// the run. The bytes are stored ones in code page cp, not UTF-8, which is why this is separate
// from json::append_string.
void append_text(std::string& out, std::string_view bytes, CodePage cp) {
    out += '"';
    std::size_t plain = 0;  // start of the run of bytes that stand for themselves
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') continue;
        out.append(bytes.data() + plain, i - plain);
        plain = i + 1;
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F || cp == CodePage::raw) {
            // In the raw code page a byte from 0x80 becomes an escape, which text_bytes accepts
            // back under raw alone. Control bytes lie below 0x80, so their escapes are read under
            // every code page.
            json::append_escape(out, c);
        } else {
            append_utf8(out, code_page_char(cp, c));
        }
    }
    // Copies the run still open when the bytes end; without it any text ending in a plain
    // character would lose its tail.
    out.append(bytes.data() + plain, bytes.size() - plain);
    out += '"';
}

// Type and length must agree before a field counts as a number. A FT_LONG field of length 2
// becomes bytes, since reading it as i32 would take four bytes from a field of two. append_value
// and decode_value both go by this choice, so what one writes the other reads in the same form.
ValueForm value_form(const format::FieldEntry& f) {
    switch (f.type) {
        case format::FT_CHAR: return f.length == 1 ? ValueForm::i8 : ValueForm::text;
        case format::FT_UCHAR: return f.length == 1 ? ValueForm::u8 : ValueForm::text;
        case format::FT_SHORT: case format::FT_INT: return f.length == 2 ? ValueForm::i16 : ValueForm::bytes;
        case format::FT_USHORT: case format::FT_UINT: return f.length == 2 ? ValueForm::u16 : ValueForm::bytes;
        case format::FT_LONG: return f.length == 4 ? ValueForm::i32 : ValueForm::bytes;
        case format::FT_ULONG: return f.length == 4 ? ValueForm::u32 : ValueForm::bytes;
        case format::FT_FLOAT: return f.length == 4 ? ValueForm::f32 : ValueForm::bytes;
        case format::FT_DOUBLE: return f.length == 8 ? ValueForm::f64 : ValueForm::bytes;
        default: return ValueForm::bytes;
    }
}

void append_value(std::string& out, const format::FieldEntry& f, const std::uint8_t* v, CodePage cp) {
    switch (value_form(f)) {
        case ValueForm::text:
        case ValueForm::bytes:
            append_text(out, std::string_view(reinterpret_cast<const char*>(v), used_length(v, f.length)), cp);
            return;
        case ValueForm::i8: append_number(out, static_cast<int>(static_cast<std::int8_t>(v[0]))); return;
        case ValueForm::u8: append_number(out, static_cast<int>(v[0])); return;
        // The cast makes the top bit a sign: stored bits 0xFFFF print as -1 here and as 65535
        // under u16.
        case ValueForm::i16: append_number(out, static_cast<std::int16_t>(get16(v))); return;
        case ValueForm::u16: append_number(out, get16(v)); return;
        case ValueForm::i32: append_number(out, static_cast<std::int32_t>(get32(v))); return;
        case ValueForm::u32: append_number(out, get32(v)); return;
        case ValueForm::f32: append_float(out, get_float(v), get32(v), kQuietNanF, 8); return;
        case ValueForm::f64: append_float(out, get_double(v), get64(v), kQuietNanD, 16); return;
    }
}

// Clears the field first and stores bytes only after every check has passed, so a failed call
// leaves the field all NUL rather than with its former content.
bool decode_value(const format::FieldEntry& f, const json::Value& v, std::uint8_t* out, std::string& error,
                  CodePage cp, int* error_column) {
    if (f.length > 0) std::memset(out, 0, f.length);  // a field of length 0 may have no buffer at all
    if (error_column) *error_column = 0;
    long long x = 0;
    switch (value_form(f)) {
        case ValueForm::text:
        case ValueForm::bytes: {
            if (v.kind != json::Value::Kind::string) {
                error = std::string("expected a string, found ") + json::kind_name(v.kind);
                return false;
            }
            std::string bytes;
            int column = 0;
            if (!text_bytes(v, cp, bytes, error, column)) {
                if (error_column) *error_column = column;
                return false;
            }
            if (bytes.size() > f.length) {
                error = "a text of " + std::to_string(bytes.size()) + " bytes does not fit in " +
                        std::to_string(f.length) + " bytes";
                return false;
            }
            if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
            return true;
        }
        case ValueForm::i8:
            if (!integer_literal(v, -128, 127, x, error)) return false;
            // The range is already checked, so the cast just keeps the low byte: -1 is stored as
            // 0xFF. The wider integer forms work the same way.
            out[0] = static_cast<std::uint8_t>(x);
            return true;
        case ValueForm::u8:
            if (!integer_literal(v, 0, 255, x, error)) return false;
            out[0] = static_cast<std::uint8_t>(x);
            return true;
        case ValueForm::i16:
            if (!integer_literal(v, -32768, 32767, x, error)) return false;
            format::put16(out, static_cast<std::uint16_t>(x));
            return true;
        case ValueForm::u16:
            if (!integer_literal(v, 0, 65535, x, error)) return false;
            format::put16(out, static_cast<std::uint16_t>(x));
            return true;
        case ValueForm::i32:
            if (!integer_literal(v, -2147483648LL, 2147483647LL, x, error)) return false;
            format::put32(out, static_cast<std::uint32_t>(x));
            return true;
        case ValueForm::u32:
            if (!integer_literal(v, 0, 4294967295LL, x, error)) return false;
            format::put32(out, static_cast<std::uint32_t>(x));
            return true;
        case ValueForm::f32: {
            float value = 0;
            std::uint64_t bits = 0;
            bool have_bits = false;
            if (!float_value(v, value, bits, have_bits, error)) return false;
            // When have_bits is set, `value` is still 0 and the NaN is in `bits`; choosing by the
            // flag stores the exact pattern.
            format::put32(out, have_bits ? static_cast<std::uint32_t>(bits) : std::bit_cast<std::uint32_t>(value));
            return true;
        }
        case ValueForm::f64: {
            double value = 0;
            std::uint64_t bits = 0;
            bool have_bits = false;
            if (!float_value(v, value, bits, have_bits, error)) return false;
            put64(out, have_bits ? bits : std::bit_cast<std::uint64_t>(value));
            return true;
        }
    }
    return false;
}

// Builds a text for comparison, not for output. Unlike append_value it ends a text at its first
// NUL, so "Ab", NUL, "x" gives "AB" and the x plays no part. Numbers are compared as their
// shortest decimal text.
std::string match_key(const format::FieldEntry& f, const std::uint8_t* v) {
    auto number = [](auto x) {
        std::string s;
        append_number(s, x);
        return s;
    };
    switch (f.type) {
        case format::FT_CHAR:
        case format::FT_UCHAR: {
            // A single byte is a number here, as in value_form, so letter case is not folded: 'a'
            // gives "97" and 'A' gives "65".
            if (f.length == 1) return number(f.type == format::FT_CHAR ? int(static_cast<std::int8_t>(v[0])) : int(v[0]));
            if (f.length == 0) return {};  // a key of no bytes has no buffer behind it
            const void* nul = std::memchr(v, 0, f.length);
            std::string s(reinterpret_cast<const char*>(v),
                          nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - v) : f.length);
            // Folds a to z alone; bytes from 0x80 stay as stored, so accented letters in different
            // case do not match.
            for (char& c : s)
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
            return s;
        }
        case format::FT_SHORT: case format::FT_INT: return number(static_cast<std::int16_t>(get16(v)));
        case format::FT_USHORT: case format::FT_UINT: return number(get16(v));
        case format::FT_LONG: return number(static_cast<std::int32_t>(get32(v)));
        case format::FT_ULONG: return number(get32(v));
        case format::FT_FLOAT:
        case format::FT_DOUBLE: {
            double x = f.type == format::FT_FLOAT ? double(get_float(v)) : get_double(v);
            if (std::isnan(x)) return "NaN";
            // The comparison is true for -0 too, and the assignment then drops the sign. Otherwise
            // to_chars would give "-0" and "0", two different keys.
            if (x == 0) x = 0;  // -0 equals +0
            return number(x);
        }
        default: return {};  // unknown codes compare every value equal
    }
}

}  // namespace tools
