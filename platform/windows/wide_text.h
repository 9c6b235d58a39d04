// Text for the wide-character Windows calls: the programs' narrow strings
// (paths, arguments) are in the system's ANSI code page, the one the C
// runtime and std::filesystem use for narrow names too.
#pragma once

#include <string>

namespace platform {

// The narrow text as UTF-16. A text holding a NUL, or one the code page
// cannot convert, gives an empty result and `ok` false.
std::wstring to_wide(const std::string& text, bool& ok);

// UTF-16 as narrow text; `ok` false when the code page cannot hold it.
std::string from_wide(const std::wstring& text, bool& ok);

}  // namespace platform
