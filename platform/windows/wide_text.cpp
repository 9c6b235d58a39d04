// Narrow to wide text and back for the Windows calls.
#include "platform/windows/wide_text.h"

#include <windows.h>

namespace platform {

std::wstring to_wide(const std::string& text, bool& ok) {
    ok = false;
    if (text.find('\0') != std::string::npos) return {};
    ok = true;
    if (text.empty()) return {};
    // This first call has no buffer and only returns how many UTF-16 units are needed. For a
    // length of 0 it would return 0, the same as a failure, so the empty text is answered before
    // it.
    const int n = ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) {
        ok = false;
        return {};
    }
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

std::string from_wide(const std::wstring& text, bool& ok) {
    ok = true;
    if (text.empty()) return {};
    BOOL lossy = FALSE;
    const int n = ::WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                        &lossy);
    if (n <= 0) {
        ok = false;
        return {};
    }
    std::string narrow(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), narrow.data(), n, nullptr, &lossy);
    // Windows sets the flag when it put a default character in place of one the code page lacks.
    // The altered text is still returned, so only `ok` tells it from an exact one.
    ok = !lossy;
    return narrow;
}

}  // namespace platform
