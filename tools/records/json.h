// A small, strict JSON reader and writer for the JSON Lines files of kvdump
// and kvload. Strings carry bytes: each character U+0000 to U+00FF stands
// for the byte of that value, so any byte string survives a round trip; a
// character above U+00FF is an error. Numbers are kept as the literal text,
// checked against the JSON grammar, and converted by whoever knows the type.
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
    std::string text;  // string: its bytes; number: the literal; boolean: "true" / "false"
    std::vector<std::pair<std::string, Value>> members;  // object members in order
    std::vector<Value> items;                            // array items
    int column = 0;  // 1-based column of the value's first character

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

// Appends the bytes as a JSON string: printable ASCII as it is (with \" and
// \\), every other byte as \u00XX.
void append_string(std::string& out, std::string_view bytes);

}  // namespace tools::json
