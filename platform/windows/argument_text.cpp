// Windows arguments in the ANSI code page converted to UTF-8 through UTF-16.
#include "platform/argument_text.h"

#include <windows.h>

namespace platform {

std::string argument_text_as_utf8(const std::string& argument) {
    if (argument.empty()) return argument;
    const int size = static_cast<int>(argument.size());
    // Already UTF-8: a test harness or a UTF-8 console passes it so.
    if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, argument.data(), size, nullptr, 0) > 0) return argument;
    const int n = ::MultiByteToWideChar(CP_ACP, 0, argument.data(), size, nullptr, 0);
    if (n <= 0) return argument;
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, argument.data(), size, wide.data(), n);
    const int m = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, nullptr, 0, nullptr, nullptr);
    if (m <= 0) return argument;
    std::string out(static_cast<std::size_t>(m), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, out.data(), m, nullptr, nullptr);
    return out;
}

}  // namespace platform
