// Asking Windows whether a file is open elsewhere: an open that shares
// nothing fails with a sharing violation while any other handle of the file
// is open, whatever that handle shares.
#include <windows.h>

#include "platform/dos_path.h"
#include "platform/file_lease.h"
#include "platform/windows/wide_text.h"

namespace platform {

OpenElsewhere open_elsewhere(const std::string& dos_path) {
    bool ok = false;
    const std::wstring wide = to_wide(resolve_host_path(dos_path), ok);
    if (!ok) return OpenElsewhere::unknown;
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return OpenElsewhere::unknown;
    HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return ::GetLastError() == ERROR_SHARING_VIOLATION ? OpenElsewhere::yes : OpenElsewhere::unknown;
    const bool disk = ::GetFileType(h) == FILE_TYPE_DISK;
    ::CloseHandle(h);
    return disk ? OpenElsewhere::no : OpenElsewhere::unknown;
}

}  // namespace platform
