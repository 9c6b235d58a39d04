// A small, strict JSON reader and writer for the JSON Lines files of kvdump
// and kvload. Strings carry their characters as UTF-8 (escapes decoded,
// surrogate pairs joined); turning them into stored bytes is the code page's
// work (field_values.h). Numbers are kept as the literal text, checked
// against the JSON grammar, and converted by whoever knows the type.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tools::json {

struct Value {
    enum class Kind { null, boolean, number, string, array, object };
    Kind kind = Kind::null;
    std::string text;  // string: its UTF-8; number: the literal; boolean: "true" / "false"
    std::vector<std::pair<std::string, Value>> members;  // object members in order
    std::vector<Value> items;                            // array items
    int column = 0;  // 1-based column of the value's first character
    // Strings: the column of each character outside ASCII, in order, so that
    // one the code page lacks can be named; and the column of the first
    // escape \u0080 to \u00FF (0: none), the form in which dumps of
    // version 1.2 wrote stored bytes.
    std::vector<int> wide_columns;
    int byte_escape_column = 0;

    // Declared here and defaulted in json.cpp: clang cannot instantiate the
    // pair of the members vector while Value is still incomplete.
    Value();
    Value(const Value&);
    Value(Value&&) noexcept;
    Value& operator=(const Value&);
    Value& operator=(Value&&) noexcept;
    ~Value();

    // The member of an object with this name, or nullptr.
    const Value* find(std::string_view name) const;
};

const char* kind_name(Value::Kind k);

// Parses one JSON text (a whole line). On failure returns false with the
// 1-based column and what is wrong. Objects with a repeated member name,
// nesting deeper than 32, and anything after the value are errors.
bool parse(std::string_view text, Value& out, int& error_column, std::string& error);

// A string value of UTF-8 text given outside JSON (a bare command-line
// value): its wide_columns count from 1 at the text's first byte. False with
// `error_column` when the text is not UTF-8.
bool bare_string(std::string_view utf8, Value& out, int& error_column);

// Appends UTF-8 text as a JSON string: \" and \\, the control characters
// (below U+0020, and U+007F) as \u00XX, every other character as it is.
void append_string(std::string& out, std::string_view utf8);

// Appends the escape \u00XX of a byte value, inside a string.
void append_escape(std::string& out, unsigned char byte);

}  // namespace tools::json
