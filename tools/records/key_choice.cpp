// Looking up names, reading FIELD=VALUE arguments and finding records by
// key through the engine.
#include "tools/records/key_choice.h"

#include <cstring>

#include "format/bytes.h"
#include "format/currency.h"
#include "engine/compare.h"
#include "engine/db.h"
#include "platform/argument_text.h"
#include "tools/records/field_values.h"
#include "tools/records/json.h"

namespace tools {

// The functions below index record_types with this result and do not check it, so a caller must
// deal with -1 before passing it on as `t`.
int find_record_type(const format::Catalog& c, const std::string& name) {
    for (std::size_t t = 0; t < c.record_types.size(); ++t)
        if (record_type_name(c, static_cast<int>(t)) == name) return static_cast<int>(t);
    return -1;
}

bool find_field(const format::Catalog& c, int t, const std::string& name, FieldPlace& out) {
    // A field's place is not stored in its entry; it is the sum of the lengths before it. With
    // field lengths 4, 20 and 2 the third field is found at offset 24. `out` is written only on a
    // match, and its entry pointer leads into `c`, so the catalog must outlive the FieldPlace and
    // the KeyChoice that holds it.
    const auto& r = c.record_types[static_cast<std::size_t>(t)];
    int offset = 0;
    for (int i = 0; i < r.field_count; ++i) {
        const format::FieldEntry& f = c.fields[static_cast<std::size_t>(r.first_field + i)];
        if (field_name_of(f) == name) {
            out = {i, offset, &f};
            return true;
        }
        offset += f.length;
    }
    return false;
}

std::string no_such_field(const format::Catalog& c, int t, const std::string& name) {
    const auto& r = c.record_types[static_cast<std::size_t>(t)];
    std::string list;
    for (int i = 0; i < r.field_count; ++i)
        list += (i ? ", " : "") + field_name_of(c.fields[static_cast<std::size_t>(r.first_field + i)]);
    return record_type_name(c, t) + " has no field \"" + name + "\" (its fields: " + list + ")";
}

std::string record_type_name(const format::Catalog& c, int t) {
    return format::name_of(c.record_types[static_cast<std::size_t>(t)].name);
}

std::string field_name_of(const format::FieldEntry& f) { return format::name_of(f.name); }

bool split_assignment(const std::string& argument, std::string& field, std::string& value, std::string& error) {
    // Later equals signs belong to the value: "A=b=c" gives field "A" and value "b=c". "A=" passes
    // with an empty value, which the field's decoder then judges, while "=5" is refused because
    // the name would be empty.
    const std::size_t eq = argument.find('=');
    if (eq == std::string::npos || eq == 0) {
        error = "expected FIELD=VALUE, found \"" + argument + "\"";
        return false;
    }
    field = argument.substr(0, eq);
    value = argument.substr(eq + 1);
    return true;
}

namespace {

// The character (from 1) at a byte column of UTF-8 text.
int character_column(const std::string& text, int byte_column) {
    // Counts the bytes up to the column that are not UTF-8 continuation bytes (10xxxxxx), so each
    // character counts once, at its lead byte. In the bytes C3 A9 35 (an accented letter and "5"),
    // byte column 3 is character 2.
    int n = 0;
    for (int i = 0; i < byte_column && static_cast<std::size_t>(i) < text.size(); ++i)
        if ((static_cast<unsigned char>(text[static_cast<std::size_t>(i)]) & 0xC0) != 0x80) ++n;
    return n;
}

}  // namespace

bool parse_field_value(const format::FieldEntry& f, const std::string& typed, std::vector<std::uint8_t>& out,
                       std::string& error, CodePage cp) {
    // Everything below works on this UTF-8 copy, not on `typed`: the columns reported by the
    // parser and the decoder are byte positions in it, and character_column must count over the
    // same bytes.
    const std::string text = platform::argument_text_as_utf8(typed);
    const ValueForm form = value_form(f);
    const bool textual = form == ValueForm::text || form == ValueForm::bytes;
    json::Value v;
    int column = 0;
    std::string why;
    const bool quoted = !text.empty() && text[0] == '"';
    // Wraps the unquoted text as a string value and sets the caller's `error` itself when that
    // fails, so both uses below simply return false.
    auto bare = [&] {
        if (json::bare_string(text, v, column)) return true;
        error = "the value is not UTF-8 text (at character " + std::to_string(character_column(text, column)) + ")";
        return false;
    };
    // Three cases meet here. A leading quote commits the value to JSON, so a syntax error is
    // final. An unquoted value for a number field is tried as JSON first and then as a bare word.
    // An unquoted value for a text or byte field skips JSON, so that 12 or true typed for a text
    // field stays text.
    if (quoted || !textual) {
        if (!json::parse(text, v, column, why)) {
            if (quoted) {
                error = "the value " + text + " is not a JSON string: " + why;
                return false;
            }
            // A bare word for a number field: Infinity, NaN and the like,
            // or a text that decode_value refuses with its own words.
            if (!bare()) return false;
        }
    } else if (!bare()) {
        return false;
    }
    // The buffer gets its full field length before decoding, because decode_value receives only a
    // pointer and cannot enlarge it.
    out.assign(f.length, 0);
    int at = 0;
    if (!decode_value(f, v, out.data(), error, cp, &at)) {
        // `at` stays 0 when the decoder names no position; the suffix is added only for a real
        // column.
        if (at > 0) error += " (character " + std::to_string(character_column(text, at)) + " of the value)";
        return false;
    }
    return true;
}

bool parse_key_choice(const format::Catalog& c, int t, const std::string& argument, KeyChoice& out,
                      std::string& error, CodePage cp) {
    std::string field, value;
    if (!split_assignment(argument, field, value, error)) return false;
    out.type = t;
    const std::string type = record_type_name(c, t);
    if (!find_field(c, t, field, out.field)) {
        error = no_such_field(c, t, field);
        return false;
    }
    // Only key fields can be accepted, since find_by_key hands the field to the engine's
    // READ_FIND, which searches through a key.
    if (!(out.field.entry->flags & format::kFieldIsKey)) {
        error = "field " + field + " of " + type + " is not a key, so records cannot be found by it";
        return false;
    }
    std::string why;
    if (!parse_field_value(*out.field.entry, value, out.value, why, cp)) {
        error = "the value of " + field + " does not fit the field: " + why;
        return false;
    }
    // The value is shown as decoded from the stored bytes, not as typed, so messages give the form
    // the field really holds.
    out.shown.clear();
    append_value(out.shown, *out.field.entry, out.value.data(), cp);
    return true;
}

bool find_by_key(const format::Catalog& c, const KeyChoice& choice, std::vector<std::uint32_t>& out,
                 std::string& error) {
    out.clear();
    const std::string type = record_type_name(c, choice.type);
    const std::string field = field_name_of(*choice.field.entry);
    const auto& r = c.record_types[static_cast<std::size_t>(choice.type)];
    // The engine writes the whole record here, so the buffer must cover data_length. The extra
    // byte keeps it non-empty even for a length of 0.
    std::vector<std::uint8_t> record(std::size_t(r.data_length) + 1, 0);
    std::int16_t rc = db_read_find(type.c_str(), field.c_str(), record.data(), choice.value.data());
    // An empty type or an absent value is a normal answer: true with no addresses. False is left
    // for engine failures.
    if (rc == RC_EMPTY || rc == RC_NOT_FOUND) return true;
    while (rc == RC_OK) {
        // Equal keys stand side by side in key order, so the first record that differs ends the
        // search. The comparison uses the engine's own key rules on the field's bytes inside the
        // record, not a plain byte comparison.
        if (engine::compare_key(*choice.field.entry, choice.value.data(), record.data() + choice.field.offset) != 0)
            return true;
        // The address must be taken before READ_NEXT, which makes the following record the current
        // one.
        out.push_back(current_address(type));
        rc = db_read_next(type.c_str(), field.c_str(), record.data());
    }
    if (rc == RC_END) return true;
    error = "the engine answered " + result_in_words(rc) + " while reading " + type + " by " + field;
    return false;
}

std::string result_in_words(int rc) {
    const char* what = "an unknown result";
    switch (rc) {
        case RC_OK: what = "done"; break;
        case RC_UNKNOWN_RECORD: what = "no record type of that name"; break;
        case RC_UNKNOWN_FIELD: what = "no field of that name"; break;
        case RC_UNKNOWN_SET: what = "no set of those record types"; break;
        case RC_NOT_KEY: what = "the field is not a key"; break;
        case RC_EMPTY: what = "empty"; break;
        case RC_NOT_FOUND: what = "no record has that value"; break;
        case RC_NO_CURRENT: what = "no current record, or the record is not live"; break;
        case RC_END: what = "the end was reached"; break;
        case RC_BEGIN: what = "the beginning was reached"; break;
        case RC_NO_OWNER: what = "the record is not connected in the set"; break;
        case RC_FATAL: what = "a file could not be read or written"; break;
        default: break;
    }
    // The number is always printed with the words, so a code outside the list can still be told
    // apart.
    return std::to_string(rc) + " (" + what + ")";
}

std::uint32_t current_address(const std::string& type) {
    std::uint8_t block[DB_CURRENCY_SIZE] = {};
    // A failed call gives 0, the same answer as no current record; 0 cannot be mistaken for a
    // record because slots count from 1.
    if (db_get_currency(type.c_str(), block) != RC_OK) return 0;
    return format::current_record(block);
}

bool make_current(const std::string& type, std::uint32_t address) {
    // Only the record address is filled in; the rest of the block stays zero and so replaces
    // whatever position the type had before.
    std::uint8_t block[DB_CURRENCY_SIZE] = {};
    format::set_current_record(block, address);
    return db_set_currency(type.c_str(), block) == RC_OK;
}

}  // namespace tools
