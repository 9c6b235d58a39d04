// Code page tables and the conversions between stored bytes and UTF-8.
#include "tools/records/code_page.h"

#include <cstdio>

#include "platform/environment.h"

namespace tools {

namespace {

// The characters of bytes 0x80 to 0xFF.
constexpr char16_t kHigh437[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};
// Laid out like kHigh437: entry i is the character of byte 0x80 + i, so the position of an entry
// is its meaning and none may be moved or dropped. The tables differ in places: byte 0x9B (entry
// 27) is U+00A2 in 437 but U+00F8 here, where U+00A2 sits at entry 61, byte 0xBD.
constexpr char16_t kHigh850[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0,
    0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,
    0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE,
    0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4,
    0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,
};

// Has no table for raw and would give that of 437, so callers must deal with raw before they ask.
const char16_t* high_table(CodePage cp) { return cp == CodePage::cp850 ? kHigh850 : kHigh437; }

// Only the first text is lowered, and only A to Z, so the second must be given in lower case:
// "CP850" matches "cp850", but not the other way round.
bool same_letters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i] >= 'A' && a[i] <= 'Z' ? char(a[i] - 'A' + 'a') : a[i];
        if (x != b[i]) return false;
    }
    return true;
}

}  // namespace

// Leaves `out` as it was when the name is unknown; choose_code_page() relies on this to keep its
// default.
bool code_page_from_name(std::string_view name, CodePage& out) {
    if (same_letters(name, "437") || same_letters(name, "cp437")) out = CodePage::cp437;
    else if (same_letters(name, "850") || same_letters(name, "cp850")) out = CodePage::cp850;
    else if (same_letters(name, "raw")) out = CodePage::raw;
    else return false;
    return true;
}

const char* code_page_name(CodePage cp) {
    switch (cp) {
        case CodePage::cp437: return "437";
        case CodePage::cp850: return "850";
        case CodePage::raw: return "raw";
    }
    // Reached only by a value outside the enumeration; it keeps the function from ending without a
    // result.
    return "437";
}

// Stops at the first source that is not empty. A bad name there is an error and does not fall
// through to the next source, so a mistyped option is not silently replaced by KV_CODEPAGE. With a
// valid option the variable is not even read, and a bad value in it does no harm.
bool choose_code_page(std::string_view option, CodePage& out, std::string& error) {
    out = CodePage::cp437;
    if (!option.empty()) {
        if (code_page_from_name(option, out)) return true;
        error = "unknown code page '" + std::string(option) + "' (--codepage takes 437, 850 or raw)";
        return false;
    }
    // A variable set to nothing counts like one that is not set, which leaves the 437 from above.
    const std::string env = platform::environment_value("KV_CODEPAGE");
    if (!env.empty()) {
        if (code_page_from_name(env, out)) return true;
        error = "unknown code page '" + env + "' in KV_CODEPAGE (437, 850 or raw)";
        return false;
    }
    return true;
}

// Copies the arguments that are not its own to `kept` and so preserves their order. When the
// option is repeated, the last one wins. If a value is missing, `arguments` stays untouched; an
// unknown name is found only after the option has been taken out.
bool take_code_page(std::vector<std::string>& arguments, CodePage& out, std::string& error) {
    std::string option;
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        if (a == "--codepage") {
            // An empty value is refused here because choose_code_page() takes an empty option to
            // mean that none was given.
            if (i + 1 >= arguments.size() || arguments[i + 1].empty()) {
                error = "--codepage needs a value (437, 850 or raw)";
                return false;
            }
            option = arguments[++i];
        } else if (a.rfind("--codepage=", 0) == 0) {
            // 11 is the length of "--codepage=", so for "--codepage=850" this leaves "850".
            option = a.substr(11);
            if (option.empty()) {
                error = "--codepage needs a value (437, 850 or raw)";
                return false;
            }
        } else {
            kept.push_back(a);
        }
    }
    arguments = kept;
    return choose_code_page(option, out, error);
}

char32_t code_page_char(CodePage cp, std::uint8_t byte) {
    if (byte < 0x80 || cp == CodePage::raw) return byte;
    // The byte is at least 0x80 here, so the index runs from 0 to 127 and stays inside the table.
    return high_table(cp)[byte - 0x80];
}

// The reverse of code_page_char(), by a search through the 128 entries: in 437, U+00E9 is entry 2
// and gives byte 0x82. `byte` is set only when the result is true.
bool code_page_byte(CodePage cp, char32_t c, std::uint8_t& byte) {
    if (c < 0x80 || (cp == CodePage::raw && c <= 0xFF)) {
        byte = static_cast<std::uint8_t>(c);
        return true;
    }
    if (cp == CodePage::raw) return false;
    const char16_t* t = high_table(cp);
    for (int i = 0; i < 128; ++i) {
        if (t[i] == c) {
            byte = static_cast<std::uint8_t>(0x80 + i);
            return true;
        }
    }
    return false;
}

// Picks the shortest form, with six bits of the character in each byte after the first. U+00E9
// becomes C3 A9, and U+2591 becomes E2 96 91.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Decodes one character at a time and stores it as one byte, so on success `bytes` is as long as
// the text has characters and `column` ends at that count. On failure `bytes` keeps what was
// converted before the bad character, so callers must look at the result first.
bool utf8_to_code_page(CodePage cp, std::string_view s, std::string& bytes, int& column, std::string& error) {
    bytes.clear();
    column = 0;
    for (std::size_t i = 0; i < s.size();) {
        ++column;
        const auto lead = static_cast<std::uint8_t>(s[i]);
        char32_t c = lead;
        int more = 0;
        if (lead >= 0x80) {
            // The top bits of the lead byte tell how many bytes follow, and the mask keeps its
            // share of the character. A byte from 0x80 to 0xBF can only continue a character, so
            // as a lead it falls through to the error.
            if ((lead & 0xE0) == 0xC0) { c = lead & 0x1F; more = 1; }
            else if ((lead & 0xF0) == 0xE0) { c = lead & 0x0F; more = 2; }
            else if ((lead & 0xF8) == 0xF0) { c = lead & 0x07; more = 3; }
            else { error = "a byte that is not UTF-8"; return false; }
            // Checked before the loop below reads on: a text that ends in a lone C3 has i + 1
            // equal to its size and is refused, not read past its end.
            if (i + static_cast<std::size_t>(more) >= s.size()) {
                error = "a byte that is not UTF-8";
                return false;
            }
            for (int k = 1; k <= more; ++k) {
                const auto d = static_cast<std::uint8_t>(s[i + static_cast<std::size_t>(k)]);
                if ((d & 0xC0) != 0x80) {
                    error = "a byte that is not UTF-8";
                    return false;
                }
                c = (c << 6) | (d & 0x3F);
            }
            // Refuses characters written longer than needed, and those above U+10FFFF. C0 AF, for
            // example, decodes to 0x2F, which fits in one byte; accepting it would give one
            // character several spellings.
            if ((more == 1 && c < 0x80) || (more == 2 && c < 0x800) || (more == 3 && (c < 0x10000 || c > 0x10FFFF))) {
                error = "a byte that is not UTF-8";
                return false;
            }
        }
        std::uint8_t b = 0;
        if (!code_page_byte(cp, c, b)) {
            char hex[16];
            // At least four digits, as Unicode numbers are usually written: the euro sign in code
            // page 437 gives "the character U+20AC is not in code page 437".
            std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(c));
            error = std::string("the character ") + hex + " is not in code page " + code_page_name(cp);
            return false;
        }
        bytes += static_cast<char>(b);
        // Steps over the lead byte and those that followed it, so that `column` counts characters
        // and not bytes.
        i += static_cast<std::size_t>(more) + 1;
    }
    return true;
}

}  // namespace tools
