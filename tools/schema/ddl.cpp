// The schema language: lexer, parser and checks (with line numbers), and the
// printer that writes any decoded dictionary back as schema text.
#include "tools/schema/ddl.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>


namespace tools {

namespace {

using engine::FieldSpec;
using engine::RecordSpec;
using engine::SchemaSpec;
using engine::SetSpec;

// ---------------------------------------------------------------- types

struct TypeName {
    // Pairs a type word with its code. Two words can share a code and differ only in whether a
    // length is required, as char and text do.
    const char* name;
    std::uint8_t code;
    int width;          // natural length; 0: a length must be given
};

using format::FT_CHAR;
using format::FT_UCHAR;
using format::FT_SHORT;
using format::FT_USHORT;
using format::FT_INT;
using format::FT_UINT;
using format::FT_LONG;
using format::FT_ULONG;
using format::FT_FLOAT;
using format::FT_DOUBLE;
using format::FT_UNSIGNED;

// The parser searches this table by word and type_text searches it by code. Rows of width 0 are
// passed over in the second search, so a code is not printed with the wrong word there.
constexpr TypeName kTypes[] = {
    {"char", FT_CHAR, 1},    {"uchar", FT_UCHAR, 1},   {"text", FT_CHAR, 0},   {"utext", FT_UCHAR, 0},
    {"short", FT_SHORT, 2},  {"ushort", FT_USHORT, 2}, {"int", FT_INT, 2},     {"uint", FT_UINT, 2},
    {"long", FT_LONG, 4},    {"ulong", FT_ULONG, 4},   {"float", FT_FLOAT, 4}, {"double", FT_DOUBLE, 8},
};

bool known_code(std::uint8_t t) { return format::known_type(t); }

// Bytes that compare_key reads of a value of this type (0 for text).
int value_width(std::uint8_t code, int length) {
    // The unsigned bit is masked off, so int and uint share one case. A single char is compared as
    // one byte, while longer text has no minimum and gives 0.
    switch (code & ~FT_UNSIGNED) {
        case FT_CHAR: return length == 1 ? 1 : 0;
        case FT_SHORT: case FT_INT: return 2;
        case FT_LONG: case FT_FLOAT: return 4;
        case FT_DOUBLE: return 8;
        default: return 0;
    }
}

// ---------------------------------------------------------------- lexer

enum class Tok { word, string, lbrace, rbrace, lbracket, rbracket, arrow, newline, end };

struct Token {
    Tok kind = Tok::end;
    std::string text;
    int line = 1;
};

// Digits are word characters, so numbers and codes such as 0x8f arrive as words and the parser
// decides what they mean. The hyphen is not one, so A->B splits into three tokens even without
// spaces.
bool word_char(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$' || c == '.' || c == '@';
}

// Gives -1 for anything that is not a hex digit, which callers use as their test.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Only visible characters are shown as themselves. A space, a control byte or a byte above 0x7E is
// shown by its value, such as byte 0x80.
std::string show_byte(unsigned char c) {
    if (c >= 0x21 && c <= 0x7E) return std::string("'") + static_cast<char>(c) + "'";
    static const char digits[] = "0123456789ABCDEF";
    return std::string("byte 0x") + digits[c >> 4] + digits[c & 15];
}

// Splits the text into tokens. Lexical errors are reported and the rest of
// their line is dropped (the newline token stays, so parsing resumes there).
std::vector<Token> tokenize(const std::string& text, std::vector<SchemaError>& errors) {
    std::vector<Token> out;
    int line = 1;
    std::size_t i = 0;
    const std::size_t n = text.size();
    // Stops at the line break without consuming it, so the main loop still produces the newline
    // token.
    auto skip_line = [&] {
        while (i < n && text[i] != '\n') ++i;
    };
    while (i < n) {
        // Taken as unsigned, because a byte above 0x7F could be negative as a plain char and would
        // then fail the range tests.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // A carriage return counts as a blank, so files with two-byte line ends read the same.
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
        } else if (c == '#') {
            skip_line();
        } else if (c == '\n') {
            // The newline token carries the number of the line it ends, so the count goes up only
            // afterwards.
            out.push_back({Tok::newline, "", line});
            ++line;
            ++i;
        } else if (word_char(c)) {
            std::size_t start = i;
            while (i < n && word_char(static_cast<unsigned char>(text[i]))) ++i;
            out.push_back({Tok::word, text.substr(start, i - start), line});
        } else if (c == '"') {
            ++i;
            std::string value;
            bool closed = false, bad = false;
            // A quoted name may not run over a line end. Leaving the break unread keeps the line
            // count right and lets the next line parse normally.
            while (i < n && text[i] != '\n') {
                char d = text[i];
                if (d == '"') {
                    closed = true;
                    ++i;
                    break;
                }
                if (d == '\\') {
                    // Each escape is checked against the end of the text before its characters are
                    // read.
                    if (i + 1 < n && (text[i + 1] == '\\' || text[i + 1] == '"')) {
                        value += text[i + 1];
                        i += 2;
                    } else if (i + 3 < n && text[i + 1] == 'x' && hex_value(text[i + 2]) >= 0 &&
                               hex_value(text[i + 3]) >= 0) {
                        // Two hex digits make one byte: \x41 gives 4 * 16 + 1 = 65, the letter A.
                        // This can also produce a NUL, which the later checks refuse.
                        value += static_cast<char>(hex_value(text[i + 2]) * 16 + hex_value(text[i + 3]));
                        i += 4;
                    } else {
                        errors.push_back({line, "unknown escape in a quoted name; use \\\\, \\\" or \\xHH"});
                        bad = true;
                        break;
                    }
                } else {
                    value += d;
                    ++i;
                }
            }
            // The bad escape has already been reported, so the rest of the line is dropped without
            // a second error about the missing quote.
            if (bad) {
                skip_line();
            } else if (!closed) {
                errors.push_back({line, "a quoted name is not closed on its line"});
            } else {
                out.push_back({Tok::string, value, line});
            }
        } else if (c == '{' || c == '}' || c == '[' || c == ']') {
            Tok k = c == '{' ? Tok::lbrace : c == '}' ? Tok::rbrace : c == '[' ? Tok::lbracket : Tok::rbracket;
            out.push_back({k, std::string(1, static_cast<char>(c)), line});
            ++i;
        } else if (c == '-' && i + 1 < n && text[i + 1] == '>') {
            out.push_back({Tok::arrow, "->", line});
            i += 2;
        } else {
            errors.push_back({line, "unexpected " + show_byte(c)});
            skip_line();
        }
    }
    // The end belongs to the last line there is.
    if (!text.empty() && text.back() == '\n' && line > 1) --line;
    // The list always ends in a newline and then an end token, even for empty text. The parser
    // relies on this: it may peek at any time, and a word is never the last token.
    if (out.empty() || out.back().kind != Tok::newline) out.push_back({Tok::newline, "", line});
    out.push_back({Tok::end, "", line});
    return out;
}

std::string describe(const Token& t) {
    switch (t.kind) {
        case Tok::word: return "'" + t.text + "'";
        case Tok::string: return "\"" + t.text + "\"";
        case Tok::newline: return "the end of the line";
        case Tok::end: return "the end of the schema";
        default: return "'" + t.text + "'";
    }
}

// ---------------------------------------------------------------- parser

struct FieldDecl {
    FieldSpec def;
    int line = 0;
};
struct RecordDecl {
    // placeholder
    std::string name;
    int line = 0;
    std::vector<FieldDecl> fields;
    bool closed = false;
};
struct SetDecl {
    SetSpec def;
    int line = 0;
};

// Parses by descent, with one method for each kind of declaration. Errors are collected rather
// than thrown: a method reports, skips the rest of the line and returns, so one run can find
// mistakes on many lines. Names are only stored here; whether they refer to anything is settled in
// check().
struct Parser {
    std::vector<Token> toks;
    std::size_t pos = 0;
    std::vector<SchemaError>& errors;

    // Kept apart from the prefix text, so that a prefix written as "" still counts as given.
    bool have_prefix = false;
    int prefix_line = 0;
    std::string prefix;
    std::vector<RecordDecl> records;
    std::vector<SetDecl> sets;

    explicit Parser(std::vector<Token> t, std::vector<SchemaError>& e) : toks(std::move(t)), errors(e) {}

    const Token& peek() const { return toks[pos]; }
    // Never moves past the last token, so peek() stays within the list however often this is
    // called.
    const Token& take() { return toks[pos < toks.size() - 1 ? pos++ : pos]; }
    bool at(Tok k) const { return peek().kind == k; }
    // Only a bare word can be a keyword. A quoted "key" is a name, which lets a schema use such
    // words freely.
    bool at_word(const char* w) const { return peek().kind == Tok::word && peek().text == w; }

    // Reports an error at the current token and skips to the next line.
    void fail(const std::string& message) {
        // Leaves the position on the newline or the end token. The newline is not consumed, so
        // callers follow up with end_of_line().
        errors.push_back({peek().line, message});
        while (!at(Tok::newline) && !at(Tok::end)) ++pos;
    }
    // Does nothing at the end of the schema, so it can be called after any error.
    void end_of_line() {
        if (at(Tok::newline)) ++pos;
    }
    // The line is used up in either case. A false result tells the caller to drop what it was
    // building.
    bool expect_line_end(const std::string& after) {
        if (at(Tok::newline)) {
            ++pos;
            return true;
        }
        fail("unexpected " + describe(peek()) + " after " + after);
        end_of_line();
        return false;
    }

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
            // Stops once the value is over a million, so a long run of digits cannot overflow. The
            // limits the callers set are far lower, and they reject such a value.
            if (v > 1000000) break;
        }
        ++pos;
        out = v;
        return true;
    }

    // Every branch consumes at least one token, also on an error, so the loop reaches the end.
    // Prefix, record and set lines may come in any order.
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
        // The first prefix stands. The second is reported together with the line of the first.
        if (have_prefix) {
            errors.push_back({line, "the file prefix is given twice (first on line " + std::to_string(prefix_line) + ")"});
            return;
        }
        have_prefix = true;
        prefix_line = line;
        // Stored even when the checks below object. Any error makes parse_schema fail, so an
        // invalid prefix does not get out.
        prefix = p;
        if (p.size() > static_cast<std::size_t>(format::kMaxPrefix))
            errors.push_back({line, "the file prefix \"" + p + "\" is longer than 4 characters"});
        if (p.find('\0') != std::string::npos) errors.push_back({line, "the file prefix holds a NUL byte"});
    }

    void parse_record() {
        RecordDecl r;
        // The line of the keyword is kept, as later errors about the record as a whole are tied to
        // it.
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
                // The record counts as closed even if something unexpected follows the brace, so
                // only that is reported.
                r.closed = true;
                expect_line_end("'}'");
                break;
            }
            // "record NAME {" or "set NAME ->" inside an open record: its
            // '}' was forgotten. (A word token is never the last token.)
            const Tok third = pos + 2 < toks.size() ? toks[pos + 2].kind : Tok::end;
            // Leaves the tokens in place for parse() to read as a new declaration. The third token
            // decides, so a field that is merely called set or record, as in "set long", is still
            // read as a field.
            if ((at_word("record") && third == Tok::lbrace) || (at_word("set") && third == Tok::arrow)) break;
            parse_field(r);
        }
        if (!r.closed)
            errors.push_back({peek().line, "record type '" + r.name + "' (line " + std::to_string(r.line) +
                                  ") is not closed with '}'"});
        // An unclosed record is kept too. Otherwise every set that names it would be reported as
        // referring to an unknown type.
        records.push_back(std::move(r));
    }

    void parse_field(RecordDecl& r) {
        // Reads NAME TYPE, an optional [N], and an optional key with a number. A mistake in form
        // drops the field; a value out of range is reported and replaced, so that the rest of the
        // line is still checked.
        FieldDecl f;
        f.line = peek().line;
        if (!name(f.def.name, "a field name or '}'")) return end_of_line();
        if (!at(Tok::word)) {
            fail("expected the type of field '" + f.def.name + "', found " + describe(peek()));
            return end_of_line();
        }
        const std::string type = take().text;
        // -1 means the type word was not found, while 0 means it was found but needs a length.
        int width = -1;
        std::uint8_t code = 0;
        for (const auto& t : kTypes)
            if (type == t.name) {
                code = t.code;
                width = t.width;
            }
        if (width < 0) {
            // Accepts one or two hex digits after 0x: 0x8 gives 8 and 0x8f gives 8 * 16 + 15 =
            // 143. The length is 1 unless brackets say otherwise.
            if (type.size() >= 3 && type.size() <= 4 && type[0] == '0' && (type[1] == 'x' || type[1] == 'X') &&
                hex_value(type[2]) >= 0 && (type.size() == 3 || hex_value(type[3]) >= 0)) {
                code = static_cast<std::uint8_t>(type.size() == 3 ? hex_value(type[2])
                                                                   : hex_value(type[2]) * 16 + hex_value(type[3]));
                width = 1;
                if (!known_code(code)) {
                    // Steps back onto the type word, which take() had passed, so the error is
                    // reported at the type itself.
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
        // The natural width is only the default. Brackets override it for every type, so long[8]
        // is a long in a field of 8 bytes.
        long length = width;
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
                length = 1;
            }
        } else if (width == 0) {
            errors.push_back({f.line, "field '" + f.def.name + "': " + type + " needs a length, as in " + type +
                                          "[31]"});
            length = 1;
        }
        f.def.type = code;
        // The cast loses nothing, since length is between 1 and 65535 by now.
        f.def.length = static_cast<std::uint16_t>(length);
        if (at_word("key")) {
            ++pos;
            f.def.key = true;
            // A bare key leaves the number unset, and check() looks only at numbers that were
            // given.
            if (at(Tok::word)) {
                long k = 0;
                if (!number(k, "a key number")) return end_of_line();
                // No lower limit is needed: a minus sign is not a word character, so number()
                // cannot return a negative value.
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
        // Owner, member and order field are kept as plain names until all records are known, so a
        // set may stand before the records it connects.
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
            // Set only once the order field's name has been read.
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
    // The end token's line stands in for errors that belong to no declaration, such as a schema
    // without records.
    const int last_line = p.toks.back().line;
    if (!p.have_prefix) errors.push_back({1, "the schema has no prefix line (for example: prefix \"KV01\")"});
    if (p.records.empty()) errors.push_back({last_line, "the schema declares no record types"});
    // One error, at the first record over the limit, rather than one for each further record.
    if (p.records.size() > static_cast<std::size_t>(format::kMaxRecordTypes))
        errors.push_back({p.records[format::kMaxRecordTypes].line, "more than 256 record types"});

    // Holds pointers into the parser's records, which are not changed while the checks run.
    std::map<std::string, const RecordDecl*> by_name;
    for (const auto& r : p.records) {
        if (bad_name(r.name))
            errors.push_back({r.line, "record type name \"" + r.name + "\": names are at most 31 characters, no NUL"});
        // emplace leaves an existing entry alone and returns it. So the message can name the first
        // declaration's line, and sets refer to the first of two records with the same name.
        auto [it, fresh] = by_name.emplace(r.name, &r);
        if (!fresh)
            errors.push_back({r.line, "record type '" + r.name + "' is declared twice (first on line " +
                                          std::to_string(it->second->line) + ")"});
        // A record without its brace has been reported already, so its missing fields are not
        // mentioned as well.
        if (r.fields.empty() && r.closed) errors.push_back({r.line, "record type '" + r.name + "' has no fields"});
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
            // The test is for equality, so the error appears once, at the ninth key, and not again
            // at the tenth.
            if (++keys == format::kMaxKeys + 1) errors.push_back({f.line, where + "a record type has at most 8 keys"});
            if (f.def.length > format::kMaxKeyLength)
                errors.push_back({f.line, where + "a key field is at most 247 bytes long"});
            // A comparison reads the type's full width, so a shorter field would have it read into
            // the bytes that follow. A key of type long[2] has 2 bytes where 4 are read and is
            // refused.
            if (f.def.length < value_width(f.def.type, f.def.length))
                errors.push_back({f.line, where + "a key field may not be shorter than its type (" +
                                              std::to_string(value_width(f.def.type, f.def.length)) + " bytes)"});
            // Only numbers written in the schema can clash here. Each is tied to the first field
            // that took it.
            if (f.def.key_number >= 0) {
                auto [kit, kfresh] = key_numbers.emplace(f.def.key_number, &f);
                if (!kfresh)
                    errors.push_back({f.line, where + "key number " + std::to_string(f.def.key_number) +
                                                  " is already taken by field '" + kit->second->def.name +
                                                  "' (line " + std::to_string(kit->second->line) + ")"});
            }
        }
    }

    // Keyed by owner and member together, so A -> B and B -> A are two different sets.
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
        // Counts the sets at each end for the slot size below, since each one adds a link block to
        // the slot.
        ++owned[s.def.owner];
        ++member[s.def.member];
        // Skipped when the member type is unknown, which has been reported above; there would be
        // no fields to search.
        if (s.def.ordered && m != by_name.end()) {
            const auto& fs = m->second->fields;
            auto f = std::find_if(fs.begin(), fs.end(),
                                  [&](const FieldDecl& d) { return d.def.name == s.def.order_field; });
            if (f == fs.end())
                errors.push_back({s.line, where + "the order field '" + s.def.order_field +
                                              "' is not a field of " + s.def.member});
            else if (f->def.length < value_width(f->def.type, f->def.length))
                errors.push_back({s.line, where + "the order field is shorter than its type"});
        }
    }
    for (const auto& r : p.records) {
        // Summed as a long, because the lengths of several fields together can exceed the 16 bits
        // a single length fits in.
        long data = 0;
        for (const auto& f : r.fields) data += f.def.length;
        // A type that owns one set, is member of two and has 100 bytes of data needs 6 + 8 + 24 +
        // 100 = 138 bytes. Looking up a type that is in no set gives 0.
        const long slot = format::slot_length_for(owned[r.name], member[r.name], data);
        if (slot > format::kMaxSlotLength)
            errors.push_back({r.line, "record type '" + r.name + "': its slot (6 + 8 per set it owns + 12 per set "
                                      "it is member of + " + std::to_string(data) + " bytes of data) is " +
                                      std::to_string(slot) + " bytes, more than 1024"});
    }
}

}  // namespace

// Runs lexer, parser and checks over the whole text and leaves out untouched unless there was no
// error at all.
bool parse_schema(const std::string& text, SchemaSpec& out, std::vector<SchemaError>& errors) {
    errors.clear();
    Parser p(tokenize(text, errors), errors);
    p.parse();
    // The checks run even after syntax errors, so the user sees both kinds at once.
    check(p, errors);
    // The three stages each add errors in their own order, so they are sorted by line. The sort is
    // stable, which keeps errors on one line in the order they were found.
    std::stable_sort(errors.begin(), errors.end(),
                     [](const SchemaError& a, const SchemaError& b) { return a.line < b.line; });
    if (!errors.empty()) return false;
    // Clears whatever the caller's object held before the records and sets are added in
    // declaration order.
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

// Goes from text to dictionary bytes in two stages. The second, build_dictionary, gives a message
// without a line.
bool compile_schema(const std::string& text, std::vector<std::uint8_t>& dictionary,
                    std::vector<SchemaError>& errors) {
    SchemaSpec schema;
    if (!parse_schema(text, schema, errors)) return false;
    std::string error;
    if (!engine::build_dictionary(schema, dictionary, error)) {
        // With no declaration to point at, the error is placed at the end of the text: one more
        // than its number of line breaks.
        int line = 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n'));
        errors.push_back({line, error});
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- printer

std::string type_text(std::uint8_t type, std::uint16_t length) {
    auto with_length = [&](const char* name) { return std::string(name) + "[" + std::to_string(length) + "]"; };
    // Writes the shortest form that reads back to the same code and length: a CHAR of length 1 is
    // char, one of length 31 is text[31]. A field declared as text[1] therefore prints as char.
    if (type == FT_CHAR) return length == 1 ? "char" : with_length("text");
    if (type == FT_UCHAR) return length == 1 ? "uchar" : with_length("utext");
    for (const auto& t : kTypes)
        if (t.code == type && t.width > 0) return length == t.width ? std::string(t.name) : with_length(t.name);
    static const char digits[] = "0123456789abcdef";
    // A code without a word is written as 0x and exactly two digits, followed by its length, such
    // as 0x7f[12]. print_schema takes the first four characters of this for its note.
    std::string code = std::string("0x") + digits[type >> 4] + digits[type & 15];
    return with_length(code.c_str());
}

namespace {

// A name as the schema text writes it: bare when it is a plain word,
// otherwise quoted with escapes.
std::string name_text(const std::string& n) {
    // An empty name must be quoted, or it would vanish from the line.
    bool plain = !n.empty();
    for (unsigned char c : n)
        if (!word_char(c)) plain = false;
    if (plain) return n;
    static const char digits[] = "0123456789ABCDEF";
    std::string out = "\"";
    for (unsigned char c : n) {
        // The escapes mirror those that tokenize() reads, so a name survives being printed and
        // parsed again. A line break inside a name becomes \x0A, since a raw one would end the
        // quoted name.
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// A name that fills its field has no terminating NUL, so the search is limited to the field's
// size.
std::string fixed_name(const char* p, std::size_t size) { return std::string(p, strnlen(p, size)); }

// A set as found in the owner's owner-of chain.
struct FoundSet {
    // Ordinals are positions in the owner's and the member's chains. A member ordinal of -1 means
    // no member-of link has been matched yet. The link points into the catalog, which must outlive
    // this.
    int owner = 0, member = 0;
    int owner_ordinal = 0, member_ordinal = -1;
    const format::OwnerOfLink* link = nullptr;
};

}  // namespace

// Prints even a damaged dictionary as far as it can be read, so each index is tested before use.
// Whatever the text cannot carry becomes a note. The sets are collected and put in order first,
// then prefix, records and sets are written.
std::string print_schema(const format::Catalog& c, std::vector<std::string>& notes) {
    notes.clear();
    const int types = static_cast<int>(c.record_types.size());
    const int field_total = static_cast<int>(c.fields.size());

    // A failed validation is noted but does not stop the printing, so nothing below may assume a
    // valid catalog.
    std::string problem = format::validate_catalog(c);
    if (!problem.empty()) notes.push_back("the engine refuses this dictionary: " + problem);
    for (int i = 0; i < 96; ++i)
        if (c.header[static_cast<std::size_t>(i)] != 0) {
            notes.push_back("header bytes 0 to 95 hold data that the text does not carry");
            break;
        }

    std::vector<std::string> names(static_cast<std::size_t>(types));
    for (int t = 0; t < types; ++t) names[static_cast<std::size_t>(t)] = fixed_name(c.record_types[t].name, format::kNameSize);
    // Equal neighbours count as out of order too, since the test asks for strictly rising names.
    for (int t = 1; t < types; ++t)
        if (format::compare_names(names[t - 1].c_str(), names[t].c_str()) >= 0) {
            notes.push_back("the record types are not in ascending name order; compiling the text sorts them, "
                            "which renumbers their files");
            break;
        }

    // Sets, from the owner-of chains, matched with the member-of chains. A
    // chain that comes back to a link it has passed is read up to there.
    std::vector<FoundSet> sets;
    std::map<std::pair<int, int>, std::size_t> by_pair;
    for (int o = 0; o < types; ++o) {
        const auto& r = c.record_types[static_cast<std::size_t>(o)];
        int link = r.owner_of_first;
        std::set<int> passed;
        // The stored count limits the walk as well as the two tests inside it.
        for (int k = 0; k < r.owner_of_count; ++k) {
            if (link >= static_cast<int>(c.owner_of.size())) break;  // noted by validate_catalog
            if (!passed.insert(link).second) {
                notes.push_back("the owner-of chain of " + names[o] + " runs in a loop");
                break;
            }
            const auto& l = c.owner_of[static_cast<std::size_t>(link)];
            // Moves on before the link is examined, so that the continue statements below still
            // advance along the chain.
            link = l.next;
            if (l.member_type >= types) continue;
            // The first set of a pair is kept and later ones are only noted.
            if (by_pair.count({o, l.member_type})) {
                notes.push_back("a second set " + names[o] + " -> " + names[l.member_type] +
                                " cannot be reached by the engine; the text does not carry it");
                continue;
            }
            // The size before the push is the index the new set is about to get.
            by_pair[{o, l.member_type}] = sets.size();
            sets.push_back({o, l.member_type, k, -1, &l});
        }
    }
    std::vector<std::vector<std::size_t>> member_chains(static_cast<std::size_t>(types));
    for (int m = 0; m < types; ++m) {
        const auto& r = c.record_types[static_cast<std::size_t>(m)];
        int link = r.member_of_first;
        std::set<int> passed;
        for (int k = 0; k < r.member_of_count; ++k) {
            if (link >= static_cast<int>(c.member_of.size())) break;
            if (!passed.insert(link).second) {
                notes.push_back("the member-of chain of " + names[m] + " runs in a loop");
                break;
            }
            const auto& l = c.member_of[static_cast<std::size_t>(link)];
            link = l.next;
            auto s = by_pair.find({l.owner_type, m});
            // Each set is matched with one member-of link. A link without a set, or a second link
            // for a set already matched, is noted and left out.
            if (s == by_pair.end() || sets[s->second].member_ordinal >= 0) {
                notes.push_back("record type " + names[m] + " is member of a set of " +
                                (l.owner_type < types ? names[l.owner_type] : std::to_string(l.owner_type)) +
                                " that the owner's chain does not declare (or declares once only); the text "
                                "does not carry it");
                continue;
            }
            sets[s->second].member_ordinal = k;
            // Records, for each member type, the indexes of its sets in member-of order, from
            // which the print order is derived.
            member_chains[static_cast<std::size_t>(m)].push_back(s->second);
        }
    }
    for (const auto& s : sets)
        if (s.member_ordinal < 0)
            notes.push_back("set " + names[s.owner] + " -> " + names[s.member] +
                            " is missing from the member's member-of chain");
    // Print the sets in an order that rebuilds every chain as it is: each
    // owner's sets in owner-of order, each member's sets in member-of order.
    std::vector<int> order;
    {
        // Sorts the sets topologically: an edge from a to b means a must be printed first, and
        // indegree counts the sets that b still waits for.
        const std::size_t n = sets.size();
        std::vector<std::vector<std::size_t>> after(n);
        std::vector<int> indegree(n, 0);
        auto edge = [&](std::size_t a, std::size_t b) {
            after[a].push_back(b);
            ++indegree[b];
        };
        // The sets were gathered owner by owner, so those of one owner lie next to each other and
        // comparing neighbours is enough.
        for (std::size_t i = 1; i < n; ++i)
            if (sets[i].owner == sets[i - 1].owner) edge(i - 1, i);
        for (const auto& chain : member_chains)
            for (std::size_t i = 1; i < chain.size(); ++i) edge(chain[i - 1], chain[i]);
        // An ordered set, so the lowest index is taken first. The result is the same on every run
        // and stays near the owners' order where there is a choice.
        std::set<std::size_t> ready;
        for (std::size_t i = 0; i < n; ++i)
            if (indegree[i] == 0) ready.insert(i);
        std::vector<bool> done(n, false);
        bool noted = false;
        // Each round picks exactly one set that is not done, so after n rounds all are printed
        // once, even when the chains contradict each other.
        for (std::size_t round = 0; round < n; ++round) {
            std::size_t pick = n;
            if (!ready.empty()) {
                pick = *ready.begin();
                ready.erase(ready.begin());
            } else {
                // Nothing is ready when the orders form a circle. Say A owns X then Y and B owns Y
                // then X, while X lists B before A and Y lists A before B: each set waits for
                // another. The lowest one left is then taken to break the circle.
                if (!noted)
                    notes.push_back("the member-of chains list sets in an order that no declaration order "
                                    "rebuilds; compiling the text changes the slot layout of some member types");
                noted = true;
                for (std::size_t i = 0; i < n && pick == n; ++i)
                    if (!done[i]) pick = i;
            }
            done[pick] = true;
            order.push_back(static_cast<int>(pick));
            // A set taken out of turn can still see its count fall to 0 later. The done test keeps
            // it from being printed twice.
            for (std::size_t b : after[pick])
                if (--indegree[b] == 0 && !done[b]) ready.insert(b);
        }
    }

    std::string body;
    std::string prefix = c.file_prefix;
    // The prefix is always quoted, even when it is a plain word, with the same escapes as names.
    body += "prefix \"";
    for (unsigned char ch : prefix) {
        static const char digits[] = "0123456789ABCDEF";
        if (ch == '"' || ch == '\\') {
            body += '\\';
            body += static_cast<char>(ch);
        } else if (ch < 0x20 || ch >= 0x7F) {
            body += "\\x";
            body += digits[ch >> 4];
            body += digits[ch & 15];
        } else {
            body += static_cast<char>(ch);
        }
    }
    body += "\"\n";

    for (int t = 0; t < types; ++t) {
        const auto& r = c.record_types[static_cast<std::size_t>(t)];
        body += "\nrecord " + name_text(names[t]) + " {\n";
        int first = r.first_field;
        int count = r.field_count;
        // Brings the start inside the field table, so that the count computed below cannot become
        // negative. With 20 fields in the table, a first field of 18 and a count of 4, two fields
        // are printed.
        if (first > field_total) first = field_total;
        if (first + count > field_total) {
            notes.push_back("record type " + names[t] + ": only " + std::to_string(field_total - first) + " of its " +
                            std::to_string(count) + " fields lie inside the field table");
            count = field_total - first;
        }
        // Key numbers are printed when automatic numbering (0, 1, ... in
        // field order) would not give them.
        bool automatic = true;
        // The number the next key would get automatically. Keys numbered 0, 1 are printed bare;
        // with 1, 0 the first already differs, and then every key of the record gets its number.
        int next_key = 0;
        long sum = 0;
        std::size_t width = 0;
        for (int i = 0; i < count; ++i) {
            const auto& f = c.fields[static_cast<std::size_t>(first + i)];
            sum += f.length;
            // Measured on the name as it is printed, because quotes and escapes make it longer
            // than the stored one.
            width = std::max(width, name_text(fixed_name(f.name, format::kNameSize)).size());
            if (f.flags & format::kFieldIsKey) {
                if (f.key_number != next_key) automatic = false;
                ++next_key;
            }
        }
        std::size_t type_width = 0;
        for (int i = 0; i < count; ++i) {
            const auto& f = c.fields[static_cast<std::size_t>(first + i)];
            type_width = std::max(type_width, type_text(f.type, f.length).size());
        }
        for (int i = 0; i < count; ++i) {
            const auto& f = c.fields[static_cast<std::size_t>(first + i)];
            const std::string fname = fixed_name(f.name, format::kNameSize);
            std::string line = "    " + name_text(fname);
            // The width is the largest of all names in the record, so the difference cannot fall
            // below 0. Two spaces remain after the longest.
            line.append(width - name_text(fname).size() + 2, ' ');
            std::string tt = type_text(f.type, f.length);
            line += tt;
            if (f.flags & format::kFieldIsKey) {
                // Types are padded only when a key follows, so other lines have no trailing
                // blanks.
                line.append(type_width - tt.size() + 2, ' ');
                line += "key";
                if (!automatic) line += " " + std::to_string(f.key_number);
            }
            body += line + "\n";
            if (!known_code(f.type))
                notes.push_back("field " + names[t] + "." + fname + " has the unknown type code " + tt.substr(0, 4) +
                                ", which the compiler refuses");
            if (!(f.flags & format::kFieldIsKey) && f.key_number != 0)
                notes.push_back("field " + names[t] + "." + fname + " is not a key but carries key number " +
                                std::to_string(f.key_number) + "; the text does not carry it");
            if (f.flags & ~format::kFieldIsKey)
                notes.push_back("field " + names[t] + "." + fname + " has flag bits beyond the key flag; the text "
                                "does not carry them");
        }
        body += "}\n";
        // The sum covers the fields printed, so a record whose field list was cut short above can
        // get this note as well.
        if (sum != r.data_length)
            notes.push_back("record type " + names[t] + " has a data length of " + std::to_string(r.data_length) +
                            " bytes but fields of " + std::to_string(sum) +
                            "; compiling the text makes it the sum of its fields");
    }

    if (!order.empty()) body += "\n";
    for (int i : order) {
        const FoundSet& s = sets[static_cast<std::size_t>(i)];
        body += "set " + name_text(names[s.owner]) + " -> " + name_text(names[s.member]);
        const auto& m = c.record_types[static_cast<std::size_t>(s.member)];
        if (s.link->flags & format::kSetOrdered) {
            // The order field is an ordinal within the member type. It must lie within both that
            // type's count and the field table before its name can be read; otherwise "?" takes
            // its place, so the text still shows the set as ordered.
            if (s.link->order_field < m.field_count && m.first_field + s.link->order_field < field_total)
                body += " order " +
                        name_text(fixed_name(c.fields[m.first_field + s.link->order_field].name, format::kNameSize));
            else
                body += " order \"?\"";
        } else if (s.link->order_field != 0) {
            notes.push_back("set " + names[s.owner] + " -> " + names[s.member] +
                            " is not ordered but names an order field; the text does not carry it");
        }
        if (s.link->flags & ~format::kSetOrdered)
            notes.push_back("set " + names[s.owner] + " -> " + names[s.member] +
                            " has flag bits beyond the order flag; the text does not carry them");
        body += "\n";
    }

    // The notes go on top but are joined last, since every step above can add to them. Each starts
    // with #, which the lexer skips as a comment, so the text can be compiled with them in place.
    std::string head;
    for (const auto& n : notes) head += "# note: " + n + "\n";
    if (!head.empty()) head += "\n";
    return head + body;
}

}  // namespace tools
