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

// ---- No leases on Windows. A file is kept out as far as an open that
// shares nothing tells that nobody has it open now; the dictionary held
// sharing nothing keeps new nodes out (a node opens it first and retries a
// refused open). No program of ours opens a database file while its
// dictionary is held, so the folder needs no hold of its own, and who has
// a file open is not told.
namespace platform {

std::string opener_of(const std::string& dos_path) {
    static_cast<void>(dos_path);
    return {};
}

std::string opener_of_any(const std::vector<std::string>& dos_paths, std::size_t& which) {
    static_cast<void>(dos_paths);
    static_cast<void>(which);
    return {};
}

int lease_break_seconds() { return -1; }

int WriteLeases::find(const std::string& dos_path) const {
    static_cast<void>(dos_path);
    return -1;
}

bool WriteLeases::holds(const std::string& dos_path) const { return find(dos_path) >= 0; }

LeaseTaken WriteLeases::take(const std::string& dos_path) {
    switch (open_elsewhere(dos_path)) {
        case OpenElsewhere::no: active_ = true; return LeaseTaken::taken;
        case OpenElsewhere::yes: return LeaseTaken::open_elsewhere;
        case OpenElsewhere::unknown: break;
    }
    return LeaseTaken::unavailable;
}

bool WriteLeases::take_created(int fd, const std::string& dos_path) {
    static_cast<void>(fd);
    static_cast<void>(dos_path);
    return false;
}

int WriteLeases::duplicate(const std::string& dos_path, int*& lock) {
    static_cast<void>(dos_path);
    lock = nullptr;
    return -1;
}

void WriteLeases::give_back() {
    leases_.clear();
    active_ = false;
}

std::string WriteLeases::broken() const { return {}; }

LockResult FolderHold::acquire(const std::string& dos_path) {
    static_cast<void>(dos_path);
    descriptor_ = 0;
    return LockResult::locked;
}

void FolderHold::release() { descriptor_ = -1; }

std::string folder_holder(const std::string& dos_path) {
    static_cast<void>(dos_path);
    return {};
}

}  // namespace platform
