// The parser of the schema language and the checks of a whole schema, each
// error tied to the line of its declaration.
#include <algorithm>
#include <map>

#include "tools/kvddl/ddl.h"
#include "tools/kvddl/schema_lexer.h"
#include "tools/records/field_types.h"

namespace tools {

namespace {

using format::FieldSpec;
using format::RecordSpec;
using format::SchemaSpec;
using format::SetSpec;
using schema::describe;
using schema::hex_value;
using schema::known_code;
using schema::kTypes;
using schema::Tok;
using schema::Token;
using schema::tokenize;
using schema::value_width;

// Turns schema text into a SchemaSpec, or into a list of errors sorted by line, and can go on to
// build the binary dictionary. The text passes through the tokenizer, then a recursive-descent
// parser that collects declarations with their line numbers, then checks that need the whole
// schema, such as duplicates, set members and slot sizes. All three stages append to one error
// list and carry on after an error, so a single run reports as much as it can. The result is
// handed over only when that list is empty.
struct FieldDecl {
    FieldSpec def;
    int line = 0;
};
// Keeps what the final RecordSpec has no use for: the line for messages, and whether the closing
// brace was seen.
struct RecordDecl {
    std::string name;
    int line = 0;
    std::vector<FieldDecl> fields;
    bool closed = false;
    std::vector<std::string> refused_fields;  // field lines reported and left out (by their first word)
};
struct SetDecl {
    SetSpec def;
    int line = 0;
};

// Walks the token list with one index, `pos`. The list must end with an end token, which the
// tokenizer guarantees, since peek() does no bounds check. `errors` refers to the caller's list,
// which already holds the lexical errors when parsing starts, so a growing size is the sign of a
// new error and not the size itself.
struct Parser {
    std::vector<Token> toks;
    std::size_t pos = 0;
    std::vector<SchemaError>& errors;

    // Kept apart from the text because a prefix may be written as "", so an empty string does not
    // mean that the line is absent.
    bool have_prefix = false;
    int prefix_line = 0;
    std::string prefix;
    std::vector<RecordDecl> records;
    std::vector<SetDecl> sets;

    explicit Parser(std::vector<Token> t, std::vector<SchemaError>& e) : toks(std::move(t)), errors(e) {}

    const Token& peek() const { return toks[pos]; }
    // Stays on the last token and does not run past it, so peek() remains valid after any number
    // of calls. The reference points into `toks`, which does not change during parsing.
    const Token& take() { return toks[pos < toks.size() - 1 ? pos++ : pos]; }
    bool at(Tok k) const { return peek().kind == k; }
    bool at_word(const char* w) const { return peek().kind == Tok::word && peek().text == w; }

    // Reports an error at the current token and skips to the next line.
    void fail(const std::string& message) {
        errors.push_back({peek().line, message});
        while (!at(Tok::newline) && !at(Tok::end)) ++pos;
    }
    void end_of_line() {
        if (at(Tok::newline)) ++pos;
    }
    // Takes the rest of the line in both cases. On false the error has been reported, and the
    // callers for prefixes, fields and sets drop the declaration.
    bool expect_line_end(const std::string& after) {
        if (at(Tok::newline)) {
            ++pos;
            return true;
        }
        fail("unexpected " + describe(peek()) + " after " + after);
        end_of_line();
        return false;
    }

    // Accepts keywords as well: `record record {` declares a type named record, because position
    // and not spelling decides what a word means.
    bool name(std::string& out, const std::string& what) {
        if (at(Tok::word) || at(Tok::string)) {
            out = take().text;
            return true;
        }
        fail("expected " + what + ", found " + describe(peek()));
        return false;
    }

    bool number(long& out, const std::string& what) {
        if (!at(Tok::word)) {
            fail("expected " + what + ", found " + describe(peek()));
            return false;
        }
        const std::string& t = peek().text;
        long v = 0;
        for (char c : t) {
            if (c < '0' || c > '9') {
                fail("expected " + what + " (a decimal number), found '" + t + "'");
                return false;
            }
            v = v * 10 + (c - '0');
            // Stops before `v` can overflow, whatever the number of digits. With 99999999 it
            // leaves the loop at 9999999, with the last digit unread; the cut value is still far
            // above the limits that the callers test, 65535 for a length and 7 for a key number.
            if (v > 1000000) break;
        }
        ++pos;
        out = v;
        return true;
    }

    // Each pass takes at least one token, which is what ends the loop: the parse methods take
    // their keyword first, and fail() skips at least the offending word. Keywords match bare words
    // only, so a line starting with "record" in quotes is an error.
    void parse() {
        while (!at(Tok::end)) {
            if (at(Tok::newline)) {
                ++pos;
            } else if (at_word("prefix")) {
                parse_prefix();
            } else if (at_word("record")) {
                parse_record();
            } else if (at_word("set")) {
                parse_set();
            } else {
                fail("expected 'prefix', 'record' or 'set', found " + describe(peek()));
                end_of_line();
            }
        }
    }

    void parse_prefix() {
        int line = take().line;
        std::string p;
        if (!name(p, "the file prefix")) return end_of_line();
        if (!expect_line_end("the file prefix")) return;
        // The first prefix line stays in force; a second is reported and its value ignored.
        if (have_prefix) {
            errors.push_back({line, "the file prefix is given twice (first on line " + std::to_string(prefix_line) + ")"});
            return;
        }
        // Set before the value is checked, so a prefix that is too long is not also reported as
        // missing by check().
        have_prefix = true;
        prefix_line = line;
        prefix = p;
        if (p.size() > static_cast<std::size_t>(format::kMaxPrefix))
            errors.push_back({line, "the file prefix \"" + p + "\" is longer than 4 characters"});
        if (p.find('\0') != std::string::npos) errors.push_back({line, "the file prefix holds a NUL byte"});
    }

    // A header that fails adds no record type. Once the header is accepted, the type is stored
    // even if fields fail or '}' is missing, so that sets naming it still find it and cause no
    // further errors.
    void parse_record() {
        RecordDecl r;
        r.line = take().line;
        if (!name(r.name, "a record type name")) return end_of_line();
        if (!at(Tok::lbrace)) {
            fail("expected '{' after the record type name '" + r.name + "'");
            end_of_line();
            return;
        }
        ++pos;
        if (!expect_line_end("'{' (each field goes on a line of its own)")) return;
        while (!at(Tok::end)) {
            if (at(Tok::newline)) {
                ++pos;
                continue;
            }
            if (at(Tok::rbrace)) {
                ++pos;
                r.closed = true;
                expect_line_end("'}'");
                break;
            }
            // "record NAME {" or "set NAME ->" inside an open record: its
            // '}' was forgotten. (A word token is never the last token.)
            const Tok third = pos + 2 < toks.size() ? toks[pos + 2].kind : Tok::end;
            // A field may itself be called record or set: in `record int key` the third token is a
            // word, so the line is read as a field. Leaving the loop without taking a token lets
            // parse() read this line as the next declaration, while `closed` stays false and leads
            // to the error below.
            if ((at_word("record") && third == Tok::lbrace) || (at_word("set") && third == Tok::arrow)) break;
            const std::size_t reported = errors.size();
            const std::size_t kept = r.fields.size();
            const std::string first = peek().text;
            parse_field(r);
            // Only a line that produced an error and no field counts as refused. A field with a
            // bad length is reported but kept, so it is not listed. check() uses the list to avoid
            // a second error caused by the same line.
            if (r.fields.size() == kept && errors.size() > reported) r.refused_fields.push_back(first);
        }
        if (!r.closed)
            errors.push_back({peek().line, "record type '" + r.name + "' (line " + std::to_string(r.line) +
                                  ") is not closed with '}'"});
        records.push_back(std::move(r));
    }

    void parse_field(RecordDecl& r) {
        FieldDecl f;
        f.line = peek().line;
        if (!name(f.def.name, "a field name or '}'")) return end_of_line();
        if (!at(Tok::word)) {
            fail("expected the type of field '" + f.def.name + "', found " + describe(peek()));
            return end_of_line();
        }
        const std::string type = take().text;
        // Three meanings share this variable: -1 while no type has matched, 0 for a type that must
        // be given a length, and otherwise the default length in bytes.
        int width = -1;
        std::uint8_t code = 0;
        for (const auto& t : kTypes)
            if (type == t.name) {
                code = t.code;
                width = t.width;
            }
        if (width < 0) {
            if (type.size() >= 3 && type.size() <= 4 && type[0] == '0' && (type[1] == 'x' || type[1] == 'X') &&
                hex_value(type[2]) >= 0 && (type.size() == 3 || hex_value(type[3]) >= 0)) {
                // A code has one or two hex digits: 0x5 gives 5, and 0x1F gives 1 * 16 + 15 = 31.
                // Without brackets such a field is 1 byte long.
                code = static_cast<std::uint8_t>(type.size() == 3 ? hex_value(type[2])
                                                                   : hex_value(type[2]) * 16 + hex_value(type[3]));
                width = 1;
                if (!known_code(code)) {
                    --pos;
                    fail("field '" + f.def.name + "': unknown type code " + type);
                    return end_of_line();
                }
            } else {
                --pos;
                fail("field '" + f.def.name + "': unknown type '" + type +
                     "' (types: char, uchar, text[N], utext[N], short, ushort, int, uint, long, ulong, "
                     "float, double, or a code 0xNN)");
                return end_of_line();
            }
        }
        long length = width;
        // Brackets are accepted after every type, not just the text types, and replace the default
        // length. check() later compares the length with the type's width for keys and order
        // fields.
        if (at(Tok::lbracket)) {
            ++pos;
            if (!number(length, "a length")) return end_of_line();
            if (!at(Tok::rbracket)) {
                fail("expected ']' after the length of field '" + f.def.name + "'");
                return end_of_line();
            }
            ++pos;
            if (length < 1 || length > 65535) {
                errors.push_back({f.line, "field '" + f.def.name + "': a length is 1 to 65535"});
                // Replaces the refused length with a legal one, so the field is kept and the rest
                // of its line is still checked. It also keeps the cast to 16 bits below from
                // wrapping: 65536 would turn into 0.
                length = 1;
            }
        } else if (width == 0) {
            errors.push_back({f.line, "field '" + f.def.name + "': " + type + " needs a length, as in " + type +
                                          "[31]"});
            length = 1;
        }
        f.def.type = code;
        f.def.length = static_cast<std::uint16_t>(length);
        if (at_word("key")) {
            ++pos;
            f.def.key = true;
            // The number is optional. Without it key_number keeps the value that FieldSpec starts
            // with.
            if (at(Tok::word)) {
                long k = 0;
                if (!number(k, "a key number")) return end_of_line();
                if (k > 7) {
                    errors.push_back({f.line, "field '" + f.def.name + "': key numbers are 0 to 7"});
                    k = 0;
                }
                f.def.key_number = static_cast<int>(k);
            }
        }
        if (!expect_line_end("the field '" + f.def.name + "'")) return;
        r.fields.push_back(std::move(f));
    }

    void parse_set() {
        SetDecl s;
        s.line = take().line;
        if (!name(s.def.owner, "the owner record type")) return end_of_line();
        if (!at(Tok::arrow)) {
            fail("expected '->' between the owner and the member of the set");
            return end_of_line();
        }
        ++pos;
        if (!name(s.def.member, "the member record type")) return end_of_line();
        if (at_word("order")) {
            ++pos;
            if (!name(s.def.order_field, "the order field")) return end_of_line();
            // Being ordered is a flag of its own because the order field's name may be empty,
            // written as "".
            s.def.ordered = true;
        }
        if (!expect_line_end("the set")) return;
        sets.push_back(std::move(s));
    }
};

// A name may be empty (written as "" in the text, as the printer does for a
// dictionary that holds one); it has at most 31 characters and no NUL.
bool bad_name(const std::string& n) { return n.size() > 31 || n.find('\0') != std::string::npos; }

// Checks of the whole schema, each tied to the line of the declaration.
void check(Parser& p, std::vector<SchemaError>& errors) {
    const int last_line = p.toks.back().line;
    if (!p.have_prefix) errors.push_back({1, "the schema has no prefix line (for example: prefix \"KV01\")"});
    if (p.records.empty()) errors.push_back({last_line, "the schema declares no record types"});
    if (p.records.size() > static_cast<std::size_t>(format::kMaxRecordTypes))
        errors.push_back({p.records[format::kMaxRecordTypes].line, "more than 256 record types"});

    // Points into p.records, which must not grow or move while this function runs. emplace keeps
    // the first of two types with the same name, so sets are checked against the first
    // declaration.
    std::map<std::string, const RecordDecl*> by_name;
    for (const auto& r : p.records) {
        if (bad_name(r.name))
            errors.push_back({r.line, "record type name \"" + r.name + "\": names are at most 31 characters, no NUL"});
        auto [it, fresh] = by_name.emplace(r.name, &r);
        if (!fresh)
            errors.push_back({r.line, "record type '" + r.name + "' is declared twice (first on line " +
                                          std::to_string(it->second->line) + ")"});
        // A record type whose field lines were all reported already is not
        // said to have no fields as well.
        if (r.fields.empty() && r.closed && r.refused_fields.empty()) errors.push_back({r.line, "record type '" + r.name + "' has no fields"});
        std::map<std::string, int> field_lines;
        std::map<int, const FieldDecl*> key_numbers;
        int keys = 0;
        for (const auto& f : r.fields) {
            const std::string where = "field '" + f.def.name + "' of " + r.name + ": ";
            if (bad_name(f.def.name)) errors.push_back({f.line, where + "names are at most 31 characters, no NUL"});
            auto [fit, ffresh] = field_lines.emplace(f.def.name, f.line);
            if (!ffresh)
                errors.push_back({f.line, where + "declared twice in the record type (first on line " +
                                              std::to_string(fit->second) + ")"});
            if (!f.def.key) continue;
            // Equality, not "greater than", reports the limit once per record type, at the first
            // key beyond it.
            if (++keys == format::kMaxKeys + 1) errors.push_back({f.line, where + "a record type has at most 8 keys"});
            if (f.def.length > format::kMaxKeyLength)
                errors.push_back({f.line, where + "a key field is at most 247 bytes long"});
            if (f.def.length < value_width(f.def.type, f.def.length))
                errors.push_back({f.line, where + "a key field may not be shorter than its type (" +
                                              std::to_string(value_width(f.def.type, f.def.length)) + " bytes)"});
            // Compares only numbers from 0 up. If two fields both say `key 2`, the second is
            // reported and the message names the first with its line.
            if (f.def.key_number >= 0) {
                auto [kit, kfresh] = key_numbers.emplace(f.def.key_number, &f);
                if (!kfresh)
                    errors.push_back({f.line, where + "key number " + std::to_string(f.def.key_number) +
                                                  " is already taken by field '" + kit->second->def.name +
                                                  "' (line " + std::to_string(kit->second->line) + ")"});
            }
        }
    }

    std::map<std::pair<std::string, std::string>, int> pairs;
    std::map<std::string, int> owned, member;
    for (const auto& s : p.sets) {
        const std::string where = "set " + s.def.owner + " -> " + s.def.member + ": ";
        auto o = by_name.find(s.def.owner);
        auto m = by_name.find(s.def.member);
        if (o == by_name.end()) errors.push_back({s.line, where + "no record type '" + s.def.owner + "'"});
        if (m == by_name.end()) errors.push_back({s.line, where + "no record type '" + s.def.member + "'"});
        auto [pit, pfresh] = pairs.emplace(std::make_pair(s.def.owner, s.def.member), s.line);
        if (!pfresh)
            errors.push_back({s.line, where + "declared twice (first on line " + std::to_string(pit->second) +
                                          "); there is at most one set between the same owner and member"});
        // Counted by name, even for a set that was just reported; the slot check below needs the
        // totals of all sets, so it has to run after this loop.
        ++owned[s.def.owner];
        ++member[s.def.member];
        if (s.def.ordered && m != by_name.end()) {
            const auto& fs = m->second->fields;
            auto f = std::find_if(fs.begin(), fs.end(),
                                  [&](const FieldDecl& d) { return d.def.name == s.def.order_field; });
            const auto& refused = m->second->refused_fields;
            if (f == fs.end()) {
                // When the order field's own line was refused, that error already explains why it
                // is missing here.
                if (std::find(refused.begin(), refused.end(), s.def.order_field) == refused.end())
                    errors.push_back({s.line, where + "the order field '" + s.def.order_field +
                                                  "' is not a field of " + s.def.member});
            } else if (f->def.length < value_width(f->def.type, f->def.length))
                errors.push_back({s.line, where + "the order field is shorter than its type"});
        }
    }
    for (const auto& r : p.records) {
        long data = 0;
        for (const auto& f : r.fields) data += f.def.length;
        // A type in no set gets a count of 0 from the map. By the formula in the message, a type
        // that owns one set, is member of two and holds 40 bytes of data needs 6 + 8 + 24 + 40 =
        // 78 bytes.
        const long slot = format::slot_length_for(owned[r.name], member[r.name], data);
        if (slot > format::kMaxSlotLength)
            errors.push_back({r.line, "record type '" + r.name + "': its slot (6 + 8 per set it owns + 12 per set "
                                      "it is member of + " + std::to_string(data) + " bytes of data) is " +
                                      std::to_string(slot) + " bytes, more than 1024"});
    }
}

}  // namespace

// On failure `out` is left as it was; on success its old content is replaced entirely.
bool parse_schema(const std::string& text, SchemaSpec& out, std::vector<SchemaError>& errors) {
    errors.clear();
    Parser p(tokenize(text, errors), errors);
    p.parse();
    check(p, errors);
    // The three stages each run over the whole text, so their errors arrive grouped by stage.
    // Sorting puts them in line order, and the stable sort keeps lexical errors ahead of parser
    // errors, and those ahead of check errors, on the same line.
    std::stable_sort(errors.begin(), errors.end(),
                     [](const SchemaError& a, const SchemaError& b) { return a.line < b.line; });
    if (!errors.empty()) return false;
    out = SchemaSpec{};
    out.file_prefix = p.prefix;
    for (auto& r : p.records) {
        RecordSpec record;
        record.name = r.name;
        for (auto& f : r.fields) record.fields.push_back(f.def);
        out.records.push_back(std::move(record));
    }
    for (auto& s : p.sets) out.sets.push_back(s.def);
    return true;
}

bool compile_schema(const std::string& text, std::vector<std::uint8_t>& dictionary,
                    std::vector<SchemaError>& errors) {
    SchemaSpec schema;
    if (!parse_schema(text, schema, errors)) return false;
    std::string error;
    if (!format::build_dictionary(schema, dictionary, error)) {
        // The builder reports a message without a line, so one is derived from the number of line
        // breaks. parse_schema() succeeded, so `errors` is empty before this and ends up with just
        // this entry.
        int line = 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n'));
        errors.push_back({line, error});
        return false;
    }
    return true;
}

}  // namespace tools
