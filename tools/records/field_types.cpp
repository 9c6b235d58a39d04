// The field types, and the type keyword that the
// printer writes for a type code and length.
#include "tools/records/field_types.h"

#include <string>


namespace tools {

namespace schema {

int value_width(std::uint8_t code, int length) {
    // Clearing the unsigned bit lets signed and unsigned codes share a case. The length matters
    // only for characters: a short of length 3 still gives 2.
    switch (code & ~FT_UNSIGNED) {
        case FT_CHAR: return length == 1 ? 1 : 0;
        case FT_SHORT: case FT_INT: return 2;
        case FT_LONG: case FT_FLOAT: return 4;
        case FT_DOUBLE: return 8;
        default: return 0;
    }
}

}  // namespace schema

std::string type_text(std::uint8_t type, std::uint16_t length) {
    auto with_length = [&](const char* name) { return std::string(name) + "[" + std::to_string(length) + "]"; };
    // Handled before the table search, which would match the "char" row first and name a length of
    // 5 "char[5]" instead of "text[5]".
    if (type == schema::FT_CHAR) return length == 1 ? "char" : with_length("text");
    if (type == schema::FT_UCHAR) return length == 1 ? "uchar" : with_length("utext");
    for (const auto& t : schema::kTypes)
        if (t.code == type && t.width > 0) return length == t.width ? std::string(t.name) : with_length(t.name);
    static const char digits[] = "0123456789abcdef";
    // An unknown code is written as two hex digits, high nibble first: 0x4A gives "0x4a".
    std::string code = std::string("0x") + digits[type >> 4] + digits[type & 15];
    return with_length(code.c_str());
}

}  // namespace tools
