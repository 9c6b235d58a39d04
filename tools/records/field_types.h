// The field types as the schema language and the tools' messages name
// them: the type keywords with their codes and natural lengths, and what
// the key comparison reads of a value.
#pragma once

#include <cstdint>
#include <string>

#include "format/codes.h"

namespace tools::schema {

struct TypeName {
    const char* name;
    std::uint8_t code;
    int width;  // natural length; 0: a length must be given
};

using format::FT_CHAR;
using format::FT_DOUBLE;
using format::FT_FLOAT;
using format::FT_INT;
using format::FT_LONG;
using format::FT_SHORT;
using format::FT_UCHAR;
using format::FT_UINT;
using format::FT_ULONG;
using format::FT_UNSIGNED;
using format::FT_USHORT;

inline constexpr TypeName kTypes[] = {
    {"char", FT_CHAR, 1},   {"uchar", FT_UCHAR, 1},   {"text", FT_CHAR, 0},   {"utext", FT_UCHAR, 0},
    {"short", FT_SHORT, 2}, {"ushort", FT_USHORT, 2}, {"int", FT_INT, 2},     {"uint", FT_UINT, 2},
    {"long", FT_LONG, 4},   {"ulong", FT_ULONG, 4},   {"float", FT_FLOAT, 4}, {"double", FT_DOUBLE, 8},
};

// Whether the engine knows the type code.
inline bool known_code(std::uint8_t t) { return format::known_type(t); }

// Bytes that compare_key reads of a value of this type (0 for text).
int value_width(std::uint8_t code, int length);

}  // namespace tools::schema

namespace tools {

// The type keyword of a type code and length, as the schema text writes it
// ("text[31]", "short", "0x40[3]").
std::string type_text(std::uint8_t type, std::uint16_t length);

}  // namespace tools
