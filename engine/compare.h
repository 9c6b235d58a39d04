// Key value comparison: the one ordering of field values by type code,
// used by key indexes, ordered sets and RECORD_UPDATE.
#pragma once

#include <cstdint>

#include "format/catalog.h"

namespace engine {

using format::FieldEntry;

// Texts of at most n bytes, ending at their first zero byte, ASCII letters
// folded to upper case before the bytes are compared as unsigned values.
int compare_text(const std::uint8_t* a, const std::uint8_t* b, int n);

// Compares value a with value b of the field (type code and length).
// Negative, 0 or positive; only the sign is used. Unknown codes: 0.
int compare_key(const FieldEntry& field, const std::uint8_t* a, const std::uint8_t* b);

}  // namespace engine
