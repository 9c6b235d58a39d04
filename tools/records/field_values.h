// Field values as kvdump writes them and kvload reads them, decided by the
// field's type code and length:
//
//   text (0x01 or 0x81, length above 1)  a JSON string of the field's bytes,
//       trailing NUL bytes dropped (kvload fills the rest of the field with
//       NULs), so bytes behind the text's NUL survive too. The bytes are in
//       the code page (code_page.h) and written as its characters in UTF-8;
//       control bytes (below 0x20, and 0x7F) as \u00XX. The raw code page
//       writes bytes from 0x80 as \u00XX too, as version 1.2 did; the others
//       refuse such escapes when reading;
//   0x01 / 0x81 of length 1              a number, -128..127 / 0..255;
//   0x02, 0x04 / 0x82, 0x84              a number, 16-bit signed / unsigned;
//   0x08 / 0x88                          a number, 32-bit signed / unsigned;
//   0x10, 0x20                           a number, written with the fewest
//       digits that read back to the same bits ("-0" included); infinities
//       as the strings "Infinity" and "-Infinity", the quiet NaN as "NaN",
//       any other NaN as "NaN:0x" and its bits in hex;
//   anything else (a number type whose length is not its width, an unknown
//       type code)                       a string of bytes, as for text.
#pragma once

#include <cstdint>
#include <string>

#include "format/catalog.h"
#include "tools/records/code_page.h"
#include "tools/records/json.h"

namespace tools {

enum class ValueForm { text, i8, u8, i16, u16, i32, u32, f32, f64, bytes };

ValueForm value_form(const format::FieldEntry& f);

// Appends the JSON form of the field's value (f.length bytes at `value`).
void append_value(std::string& out, const format::FieldEntry& f, const std::uint8_t* value,
                  CodePage cp = CodePage::cp437);

// Appends stored bytes in the code page as a JSON string (as for text).
void append_text(std::string& out, std::string_view bytes, CodePage cp);

// Writes the field's f.length bytes from a JSON value. False with `error`
// (which does not name the field) when the value does not fit the field;
// `error_column`, when given, is then set to the column of the character at
// fault (a character the code page lacks, an escape of a byte), or 0.
bool decode_value(const format::FieldEntry& f, const json::Value& v, std::uint8_t* out, std::string& error,
                  CodePage cp = CodePage::cp437, int* error_column = nullptr);

// A text that is equal for two values exactly when the key compares them
// equal (text without regard to letter case and up to its NUL, numbers by
// value, -0 equal to +0), except that a NaN equals only another NaN. Owner
// references are matched by it.
std::string match_key(const format::FieldEntry& f, const std::uint8_t* value);


}  // namespace tools
