// The field types of the schema language: the type keywords with their
// codes and natural lengths, and what the key comparison reads of a value.
#pragma once

#include <cstdint>

namespace tools::schema {

struct TypeName {
    const char* name;
    std::uint8_t code;
    int width;  // natural length; 0: a length must be given
};

inline constexpr TypeName kTypes[] = {
    {"char", 0x01, 1},  {"uchar", 0x81, 1},  {"text", 0x01, 0}, {"utext", 0x81, 0},
    {"short", 0x02, 2}, {"ushort", 0x82, 2}, {"int", 0x04, 2},  {"uint", 0x84, 2},
    {"long", 0x08, 4},  {"ulong", 0x88, 4},  {"float", 0x10, 4}, {"double", 0x20, 8},
};

// Whether the engine knows the type code.
bool known_code(std::uint8_t t);

// Bytes that compare_key reads of a value of this type (0 for text).
int value_width(std::uint8_t code, int length);

}  // namespace tools::schema
