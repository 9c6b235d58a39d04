// File identity on Windows: the volume serial number and the file index
// that the system keeps for every open file.
#include "platform/file_identity.h"

#include <windows.h>

#include "platform/dos_path.h"
#include "platform/windows/wide_text.h"

namespace platform {

namespace {

bool identity(const std::string& dos_path, BY_HANDLE_FILE_INFORMATION& info) {
    bool ok = false;
    const std::wstring wide = to_wide(resolve_host_path(dos_path), ok);
    if (!ok) return false;
    HANDLE h = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool got = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    return got;
}

}  // namespace

bool same_file(const std::string& dos_path_a, const std::string& dos_path_b) {
    BY_HANDLE_FILE_INFORMATION a{}, b{};
    if (!identity(dos_path_a, a) || !identity(dos_path_b, b)) return false;
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

std::string file_identity(const std::string& dos_path) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!identity(dos_path, info)) return {};
    return std::to_string(info.dwVolumeSerialNumber) + ":" + std::to_string(info.nFileIndexHigh) + ":" +
           std::to_string(info.nFileIndexLow);
}

}  // namespace platform
