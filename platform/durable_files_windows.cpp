// Bringing files to the disk on Windows: FlushFileBuffers on a handle of
// the file. Folder entries need no call of their own there: the file system
// journals its renames and removals itself.
#if defined(_WIN32)
#include <windows.h>

#include "platform/durable_files.h"

namespace platform {

bool sync_file(const std::string& host_path) {
    const HANDLE h = CreateFileA(host_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool ok = FlushFileBuffers(h) != 0;
    return CloseHandle(h) != 0 && ok;
}

bool sync_folder(const std::string&) { return true; }

}  // namespace platform
#endif
