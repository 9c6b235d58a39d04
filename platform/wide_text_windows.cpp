// Narrow to wide text for the Windows calls.
#include "platform/wide_text_windows.h"

#include <windows.h>

namespace platform {

// Converts in two passes over the ANSI code page: the first call measures, the second fills a
// string of that size. Empty text returns early, because the Windows calls report 0 for it, the
// same as a failure.
std::wstring to_wide(const std::string& text, bool& ok) {
    ok = false;
    if (text.find('\0') != std::string::npos) return {};
    ok = true;
    if (text.empty()) return {};
    const int n = ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) {
        ok = false;
        return {};
    }
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

}  // namespace platform
