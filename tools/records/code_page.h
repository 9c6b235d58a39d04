// The DOS code pages the door's texts are stored in. The door is a DOS
// program: a text field holds one byte per character in the board's code
// page (437 on most boards, 850 and others in Europe). The sysop tools read
// and write UTF-8, so their texts are converted here, both ways; `raw`
// takes each byte for the character of the same number (U+0000 to U+00FF),
// which is how dumps of version 1.2 wrote them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tools {

enum class CodePage { cp437, cp850, raw };

// The code page a name chooses: "437", "850" (also "cp437", "CP850") or
// "raw". False for any other name.
bool code_page_from_name(std::string_view name, CodePage& out);
// The name the tools print ("437", "850", "raw").
const char* code_page_name(CodePage cp);

// The code page of a tool run: `option` (the --codepage value, empty when
// not given) wins over the environment variable KV_CODEPAGE, which wins
// over 437. False with `error` naming the bad value.
bool choose_code_page(std::string_view option, CodePage& out, std::string& error);

// Takes "--codepage NAME" (or "--codepage=NAME") out of a tool's arguments
// and chooses the code page with it. False with `error` when the option
// lacks its value or the name is unknown.
bool take_code_page(std::vector<std::string>& arguments, CodePage& out, std::string& error);

// The Unicode character a stored byte stands for. Bytes below 0x80 are
// ASCII in every code page.
char32_t code_page_char(CodePage cp, std::uint8_t byte);

// The stored byte of a Unicode character; false when the code page lacks it.
bool code_page_byte(CodePage cp, char32_t c, std::uint8_t& byte);

// Appends the UTF-8 form of a character.
void append_utf8(std::string& out, char32_t c);

// Converts UTF-8 text to stored bytes. False with `error` and the 1-based
// character `column` of the first character the code page lacks or of a
// byte that is not UTF-8.
bool utf8_to_code_page(CodePage cp, std::string_view utf8, std::string& bytes, int& column, std::string& error);

}  // namespace tools
