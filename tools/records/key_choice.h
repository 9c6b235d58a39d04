// Choosing records by a key value, as kvdump --key and kvedit do: names of
// record types and fields looked up in the catalog, a FIELD=VALUE argument
// read by the field's type code, and the records whose key compares equal
// to the value found through the engine's key, in key order. Also the
// engine's result codes in words, for the messages of the tools that
// change records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/dictionary.h"
#include "tools/records/code_page.h"

namespace tools {

// A field of a record type as the catalog gives it.
struct FieldPlace {
    int ordinal = -1;  // in the record type's field list
    int offset = 0;    // of its value in the record's data
    const format::FieldEntry* entry = nullptr;
};

// The first record type of that name (as the engine's lookup finds it), or -1.
int find_record_type(const format::Catalog& c, const std::string& name);

// The field of that name of record type t; false when it has none.
bool find_field(const format::Catalog& c, int t, const std::string& name, FieldPlace& out);

// "T has no field "N" (its fields: A, B, C)": the message for a field name
// that record type t lacks, with the names it has.
std::string no_such_field(const format::Catalog& c, int t, const std::string& name);

// The record type's name and a field's name as strings.
std::string record_type_name(const format::Catalog& c, int t);
std::string field_name_of(const format::FieldEntry& f);

// Splits "FIELD=VALUE" at its first '='. False with `error` when there is
// no '=' or no field name.
bool split_assignment(const std::string& argument, std::string& field, std::string& value, std::string& error);

// A value from the command line in the field's layout (f.length bytes).
// It is written as in the JSON Lines form of kvdump: a number for number
// fields (also "Infinity", "-Infinity", "NaN", "NaN:0x..."), a text or byte
// string for the others, either bare or as a JSON string in double quotes
// (with \u00XX for a control byte); both are UTF-8 (on Windows an argument
// in the ANSI code page is converted), stored in code page `cp`. False with `error` when the value does not fit the field or has a
// character the code page lacks (naming which character of the value).
bool parse_field_value(const format::FieldEntry& f, const std::string& text, std::vector<std::uint8_t>& out,
                       std::string& error, CodePage cp = CodePage::cp437);

// A key choice: record type, key field and the value sought.
struct KeyChoice {
    int type = -1;
    FieldPlace field;
    std::vector<std::uint8_t> value;
    std::string shown;  // the value in its JSON form, for messages
};

// Reads "FIELD=VALUE" for record type t: FIELD must be a key field of t.
// False with `error` naming the cause.
bool parse_key_choice(const format::Catalog& c, int t, const std::string& argument, KeyChoice& out,
                      std::string& error, CodePage cp = CodePage::cp437);

// With the database open: the addresses of the records whose key equals the
// chosen value as the key compares it, in key order (found with READ_FIND,
// then READ_NEXT while the values compare equal). False with `error` when
// the engine fails.
bool find_by_key(const format::Catalog& c, const KeyChoice& choice, std::vector<std::uint32_t>& out,
                 std::string& error);

// The engine's result code in words ("6 (no record has that value)").
std::string result_in_words(int rc);

// The engine's current record of a record type (0: none).
std::uint32_t current_address(const std::string& type);

// Makes the record at `address` the record type's current record, with no
// key position.
bool make_current(const std::string& type, std::uint32_t address);

}  // namespace tools
