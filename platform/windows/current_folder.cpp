// The current folder on Windows, in the narrow character set the programs
// write their messages in.
#include "platform/current_folder.h"

#include <windows.h>

#include <vector>

namespace platform {

bool current_folder(std::string& out) {
    const DWORD wide_length = GetCurrentDirectoryW(0, nullptr);
    if (wide_length == 0) return false;
    std::vector<wchar_t> wide(wide_length + 1);
    const DWORD got = GetCurrentDirectoryW(static_cast<DWORD>(wide.size()), wide.data());
    if (got == 0 || got >= wide.size()) return false;
    const int narrow = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(got), nullptr, 0, nullptr, nullptr);
    if (narrow <= 0) return false;
    out.assign(static_cast<std::size_t>(narrow), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(got), out.data(), narrow, nullptr, nullptr);
    return true;
}

}  // namespace platform
