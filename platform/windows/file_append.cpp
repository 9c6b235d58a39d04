// Appending on Windows: a handle opened with append access only, for which
// the system puts each write at the end of the file at the moment of the
// write. It shares reading, writing and deletion, as the door's own opens
// of its message file do.
#include <windows.h>

#include "platform/dos_path.h"
#include "platform/file_append.h"
#include "platform/windows/wide_text.h"

namespace platform {

bool append_to_file(const std::string& dos_path, std::string_view bytes) {
    bool ok = false;
    const std::wstring wide = to_wide(resolve_host_path(dos_path), ok);
    if (!ok) return false;
    HANDLE h = ::CreateFileW(wide.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    while (ok && !bytes.empty()) {
        const DWORD chunk = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        ok = ::WriteFile(h, bytes.data(), chunk, &written, nullptr) && written > 0;
        if (ok) bytes.remove_prefix(written);
    }
    return ::CloseHandle(h) && ok;
}

}  // namespace platform
