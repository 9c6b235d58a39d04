// The lexer of the schema language.
#include "tools/kvddl/schema_lexer.h"

namespace tools::schema {

namespace {

// Turns schema text into tokens in one left-to-right pass, with a line counter that each token and
// error copies. Line breaks become tokens too, because the parser works line by line. A lexical
// error goes into the caller's list and scanning resumes at that line's break, so one call can
// report errors from several lines. Small helpers classify bytes, decode hex digits and word the
// messages.
std::string show_byte(unsigned char c) {
    if (c >= 0x21 && c <= 0x7E) return std::string("'") + static_cast<char>(c) + "'";
    static const char digits[] = "0123456789ABCDEF";
    return std::string("byte 0x") + digits[c >> 4] + digits[c & 15];
}

}  // namespace

// The printer asks this too when it decides whether a name needs quotes, so a change here changes
// both sides. '-' is not in the set, so A->B without spaces still splits into a word, an arrow and
// a word.
bool word_char(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$' || c == '.' || c == '@';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::vector<Token> tokenize(const std::string& text, std::vector<SchemaError>& errors) {
    std::vector<Token> out;
    int line = 1;
    std::size_t i = 0;
    const std::size_t n = text.size();
    // Stops on the '\n' without taking it, so the main loop still emits the newline token and
    // counts the line.
    auto skip_line = [&] {
        while (i < n && text[i] != '\n') ++i;
    };
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
        } else if (c == '#') {
            skip_line();
        } else if (c == '\n') {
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
            while (i < n && text[i] != '\n') {
                char d = text[i];
                if (d == '"') {
                    closed = true;
                    ++i;
                    break;
                }
                if (d == '\\') {
                    if (i + 1 < n && (text[i + 1] == '\\' || text[i + 1] == '"')) {
                        value += text[i + 1];
                        i += 2;
                    } else if (i + 3 < n && text[i + 1] == 'x' && hex_value(text[i + 2]) >= 0 &&
                               hex_value(text[i + 3]) >= 0) {
                        // For \x4B this gives 4 * 16 + 11 = 75, the letter K. \x00 puts a NUL into
                        // the value, which the parser side reports in a prefix or a declared name.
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

}  // namespace tools::schema
