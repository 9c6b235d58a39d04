// The strict JSON reader (recursive descent with a depth limit, UTF-8
// checked) and the string writer.
#include "tools/records/json.h"

#include "tools/records/code_page.h"

namespace tools::json {

Value::Value() = default;
Value::Value(const Value&) = default;
// Being noexcept matters for speed: a vector that grows then moves its nested Values instead of
// copying whole subtrees.
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&&) noexcept = default;
Value::~Value() = default;

// Searches in order of appearance. A parsed object holds no name twice, so the first match is the
// sole one, and a Value that is not an object has no members and gives nullptr. The pointer leads
// into `members` and is void once that vector changes.
const Value* Value::find(std::string_view name) const {
    for (const auto& m : members)
        if (m.first == name) return &m.second;
    return nullptr;
}

// The words are chosen to follow "found " in the error messages of the field decoding.
const char* kind_name(Value::Kind k) {
    switch (k) {
        case Value::Kind::null: return "null";
        case Value::Kind::boolean: return "a boolean";
        case Value::Kind::number: return "a number";
        case Value::Kind::string: return "a string";
        case Value::Kind::array: return "an array";
        case Value::Kind::object: return "an object";
    }
    return "a value";
}

namespace {

// Each nested object or array costs a few stack frames, so this bounds the recursion. The
// outermost container is opened at depth 0, so 32 containers inside one another are accepted and
// the 33rd is refused.
constexpr int kMaxDepth = 32;

// All methods share the position i. Each parsing method begins with i on the first character of
// its piece and, on success, leaves it just behind the last. On failure it returns false at once
// with the error recorded, and its callers pass that false straight up.
struct Reader {
    std::string_view s;
    std::size_t i = 0;
    std::string error;
    std::size_t error_at = 0;

    // Returns false so that callers can write `return fail(...)`. The first error is kept, as it
    // is the one nearest the cause.
    bool fail(const std::string& what, std::size_t at) {
        if (error.empty()) {
            error = what;
            error_at = at;
        }
        return false;
    }
    bool fail(const std::string& what) { return fail(what, i); }

    void skip_space() {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
    }

    // Compares just the length of the word, so "truex" matches here; the x is then refused by the
    // caller, which expects a comma, a closing bracket or the end of the text.
    bool literal(const char* word, Value& v, Value::Kind kind) {
        std::string_view w(word);
        if (s.substr(i, w.size()) != w) return fail("unexpected character; expected a value");
        v.kind = kind;
        v.text = std::string(w);
        i += w.size();
        return true;
    }

    static int hex(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Expects i on the first digit, behind the 'u'. It moves i after all four digits are read, so
    // the error can name the exact digit that is wrong.
    bool hex4(unsigned& out) {
        if (i + 4 > s.size()) return fail("a \\u escape needs four hex digits");
        out = 0;
        for (int k = 0; k < 4; ++k) {
            int h = hex(s[i + static_cast<std::size_t>(k)]);
            if (h < 0) return fail("a \\u escape needs four hex digits", i + static_cast<std::size_t>(k));
            out = out * 16 + static_cast<unsigned>(h);
        }
        i += 4;
        return true;
    }

    // Reads one UTF-8 sequence starting at s[i] (a byte from 0x80); false
    // when it is not UTF-8.
    static bool utf8_at(std::string_view s, std::size_t& i, char32_t& cp) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        int more = 0;
        // The ranges leave out lead bytes that cannot begin a valid sequence: 0x80 to 0xBF are
        // continuation bytes, 0xC0 and 0xC1 could only begin an overlong form of ASCII, and from
        // 0xF5 the result would pass U+10FFFF.
        if (c >= 0xC2 && c <= 0xDF) {
            cp = c & 0x1F;
            more = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            cp = c & 0x0F;
            more = 2;
        } else if (c >= 0xF0 && c <= 0xF4) {
            cp = c & 0x07;
            more = 3;
        } else {
            return false;
        }
        // The last byte of the sequence is at i + more, so that index must lie within the text
        // before the loop reads it.
        if (i + static_cast<std::size_t>(more) >= s.size()) return false;
        for (int k = 1; k <= more; ++k) {
            const unsigned char d = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Refuses what has the right shape but is not UTF-8: overlong forms such as E0 80 80,
        // which decodes to 0, surrogates such as ED A0 80, which is U+D800, and values above
        // U+10FFFF.
        if ((more == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
            (more == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        // i moves on success alone, so string() can still report the column of the bad sequence
        // from it.
        i += static_cast<std::size_t>(more) + 1;
        return true;
    }

    // Used for values and for member names. A value passes v to have its columns recorded; a name
    // passes none, as no code page conversion follows. Expects i on the opening quote.
    bool string(std::string& out, Value* v = nullptr) {
        ++i;  // the opening quote
        out.clear();
        // `at` is where the character begins in the source line, which for an escape is its
        // backslash. The columns count bytes from 1, and a surrogate pair gives one entry because
        // it is one character.
        auto wide = [&](char32_t cp, std::size_t at) {
            append_utf8(out, cp);
            if (v && cp >= 0x80) v->wide_columns.push_back(static_cast<int>(at) + 1);
        };
        while (true) {
            if (i >= s.size()) return fail("the string is not closed");
            const std::size_t at = i;
            const unsigned char c = static_cast<unsigned char>(s[i]);
            if (c == '"') {
                ++i;
                return true;
            }
            if (c < 0x20) return fail("a control character in a string must be written as \\u00XX");
            if (c == '\\') {
                if (i + 1 >= s.size()) return fail("the string is not closed");
                const char e = s[i + 1];
                i += 2;
                switch (e) {
                    case '"': out += '"'; break;
                    case '\\': out += '\\'; break;
                    case '/': out += '/'; break;
                    case 'b': out += '\b'; break;
                    case 'f': out += '\f'; break;
                    case 'n': out += '\n'; break;
                    case 'r': out += '\r'; break;
                    case 't': out += '\t'; break;
                    case 'u': {
                        unsigned cp = 0;
                        if (!hex4(cp)) return false;
                        // A low surrogate counts only directly behind a high one, where the code
                        // below consumes it, so one met here stands alone. Neither half has a
                        // UTF-8 form of its own.
                        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("a \\u escape of a lone low surrogate", at);
                        if (cp >= 0xD800 && cp <= 0xDBFF) {
                            unsigned low = 0;
                            if (i + 1 >= s.size() || s[i] != '\\' || s[i + 1] != 'u')
                                return fail("a \\u escape of a high surrogate without its low one", at);
                            i += 2;
                            if (!hex4(low)) return false;
                            if (low < 0xDC00 || low > 0xDFFF)
                                return fail("a \\u escape of a high surrogate without its low one", at);
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        }
                        // Keeps the column of the first such escape. A literal character in the
                        // same range does not set it, and that is how text_bytes tells the two
                        // apart.
                        if (v && cp >= 0x80 && cp <= 0xFF && v->byte_escape_column == 0)
                            v->byte_escape_column = static_cast<int>(at) + 1;
                        if (cp < 0x80) out += static_cast<char>(cp);
                        else wide(cp, at);
                        break;
                    }
                    default: return fail("an unknown escape in a string", at);
                }
                continue;
            }
            if (c < 0x80) {
                out += static_cast<char>(c);
                ++i;
                continue;
            }
            char32_t cp = 0;
            if (!utf8_at(s, i, cp)) return fail("a byte that is not UTF-8 in a string");
            wide(cp, at);
        }
    }

    // Checks the grammar by hand and converts nothing. The literal is kept because its type is not
    // known yet: "-0" must keep its sign for a float, and integer_literal has to see whether a '.'
    // or an exponent was written.
    bool number(Value& v) {
        const std::size_t start = i;
        auto digit = [&] { return i < s.size() && s[i] >= '0' && s[i] <= '9'; };
        if (i < s.size() && s[i] == '-') ++i;
        if (!digit()) return fail("a number needs digits");
        // After a leading 0 the whole part must end: 0, -0 and 0.5 pass, 01 is refused.
        if (s[i] == '0') {
            ++i;
            if (digit()) return fail("a number may not begin with 0");
        } else {
            while (digit()) ++i;
        }
        if (i < s.size() && s[i] == '.') {
            ++i;
            if (!digit()) return fail("a number needs digits after its '.'");
            while (digit()) ++i;
        }
        if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
            ++i;
            if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
            if (!digit()) return fail("a number needs digits in its exponent");
            while (digit()) ++i;
        }
        v.kind = Value::Kind::number;
        v.text = std::string(s.substr(start, i - start));
        return true;
    }

    // `depth` is the number of containers around this value. The limit is tested here, in the one
    // place that opens objects and arrays, so those two methods need no check of their own.
    bool value(Value& v, int depth) {
        skip_space();
        if (i >= s.size()) return fail("expected a value");
        v.column = static_cast<int>(i) + 1;
        const char c = s[i];
        if (c == '{' || c == '[') {
            if (depth >= kMaxDepth) return fail("nested too deeply");
            return c == '{' ? object(v, depth + 1) : array(v, depth + 1);
        }
        if (c == '"') {
            v.kind = Value::Kind::string;
            return string(v.text, &v);
        }
        if (c == '-' || (c >= '0' && c <= '9')) return number(v);
        if (c == 't') return literal("true", v, Value::Kind::boolean);
        if (c == 'f') return literal("false", v, Value::Kind::boolean);
        if (c == 'n') return literal("null", v, Value::Kind::null);
        return fail("unexpected character; expected a value");
    }

    bool object(Value& v, int depth) {
        v.kind = Value::Kind::object;
        ++i;
        skip_space();
        // The empty object is taken before the loop, because inside it a name is required. That is
        // what refuses a trailing comma: after the comma in {"a":1,} the '}' is not a name.
        if (i < s.size() && s[i] == '}') {
            ++i;
            return true;
        }
        while (true) {
            skip_space();
            if (i >= s.size() || s[i] != '"') return fail("expected a member name in double quotes");
            const std::size_t name_at = i;
            std::string name;
            if (!string(name)) return false;
            if (v.find(name)) return fail("the member \"" + name + "\" appears twice", name_at);
            skip_space();
            if (i >= s.size() || s[i] != ':') return fail("expected ':' after a member name");
            ++i;
            Value member;
            if (!value(member, depth)) return false;
            v.members.emplace_back(std::move(name), std::move(member));
            skip_space();
            if (i < s.size() && s[i] == ',') {
                ++i;
                continue;
            }
            if (i < s.size() && s[i] == '}') {
                ++i;
                return true;
            }
            return fail("expected ',' or '}' in an object");
        }
    }

    bool array(Value& v, int depth) {
        v.kind = Value::Kind::array;
        ++i;
        skip_space();
        if (i < s.size() && s[i] == ']') {
            ++i;
            return true;
        }
        while (true) {
            Value item;
            // After a comma another value must follow, so in [1,] the ']' reaches value() and is
            // refused as an unexpected character.
            if (!value(item, depth)) return false;
            v.items.push_back(std::move(item));
            skip_space();
            if (i < s.size() && s[i] == ',') {
                ++i;
                continue;
            }
            if (i < s.size() && s[i] == ']') {
                ++i;
                return true;
            }
            return fail("expected ',' or ']' in an array");
        }
    }
};

}  // namespace

// On failure `out` may hold the part read before the error, so callers should not use it then.
// error_column and error are written on failure alone.
bool parse(std::string_view text, Value& out, int& error_column, std::string& error) {
    Reader r;
    r.s = text;
    out = Value{};
    bool ok = r.value(out, 0);
    if (ok) {
        r.skip_space();
        // The value reader stops where its value ends, so this check is what refuses input such as
        // 12abc or two values on one line.
        if (r.i != text.size()) ok = r.fail("unexpected text after the value");
    }
    if (!ok) {
        error_column = static_cast<int>(r.error_at) + 1;
        error = r.error;
    }
    return ok;
}

// The text is taken literally: a backslash is an ordinary character, so byte_escape_column stays 0
// and text_bytes does not refuse the text as holding an escaped byte. On failure out.text is left
// empty.
bool bare_string(std::string_view utf8, Value& out, int& error_column) {
    out = Value{};
    out.kind = Value::Kind::string;
    out.column = 1;
    for (std::size_t i = 0; i < utf8.size();) {
        if (static_cast<unsigned char>(utf8[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t at = i;
        char32_t cp = 0;
        if (!Reader::utf8_at(utf8, i, cp)) {
            error_column = static_cast<int>(at) + 1;
            return false;
        }
        // i has already moved on, so the column comes from `at`. There must be one entry for each
        // character outside ASCII, just as the JSON reader makes them, because text_bytes finds
        // columns by counting.
        out.wide_columns.push_back(static_cast<int>(at) + 1);
    }
    out.text = std::string(utf8);
    return true;
}

void append_escape(std::string& out, unsigned char byte) {
    static const char digits[] = "0123456789abcdef";
    out += "\\u00";
    out += digits[byte >> 4];
    out += digits[byte & 15];
}

// Takes text that is UTF-8 already and does not check it. Bytes from 0x80 belong to the plain run
// and are copied unchanged, whereas append_text converts such bytes from a code page.
void append_string(std::string& out, std::string_view utf8) {
    out += '"';
    std::size_t plain = 0;  // start of the run of bytes copied as they are
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c >= 0x20 && c != 0x7F && c != '"' && c != '\\') continue;
        out.append(utf8.data() + plain, i - plain);
        plain = i + 1;
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else {
            append_escape(out, c);
        }
    }
    out.append(utf8.data() + plain, utf8.size() - plain);
    out += '"';
}

}  // namespace tools::json
