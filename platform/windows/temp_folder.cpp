// The temporary folder on Windows: the one GetTempPathW names.
#include "platform/temp_folder.h"

#include <windows.h>

#include "platform/windows/wide_text.h"

namespace platform {

std::string temporary_folder() {
    wchar_t buffer[MAX_PATH + 1] = {};
    const DWORD n = ::GetTempPathW(MAX_PATH + 1, buffer);
    // A count above MAX_PATH is the size needed, not a path length.
    if (n == 0 || n > MAX_PATH) return {};
    std::wstring wide(buffer, n);
    while (wide.size() > 3 && (wide.back() == L'\\' || wide.back() == L'/')) wide.pop_back();
    bool ok = false;
    std::string folder = from_wide(wide, ok);
    if (!ok) return {};
    // GetTempPathW does not check that the folder exists; callers get an empty string if it
    // doesn't.
    const DWORD a = ::GetFileAttributesW(wide.c_str());
    return (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) ? folder : std::string();
}

}  // namespace platform
