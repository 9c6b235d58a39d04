// The text of a command-line argument as UTF-8. POSIX programs receive the
// bytes as typed, UTF-8 on every current system. A Windows program receives
// its narrow arguments in the system's ANSI code page, where Ä is one byte;
// an argument that is not UTF-8 there is taken as ANSI text and converted.
#pragma once

#include <string>

namespace platform {

// The argument as UTF-8 text: unchanged when it is UTF-8 already (or on a
// POSIX host); on Windows, otherwise, converted from the ANSI code page.
std::string argument_text_as_utf8(const std::string& argument);

}  // namespace platform
