// Asking Windows whether a file is open elsewhere: an open that shares
// nothing fails with a sharing violation while any other handle of the file
// is open, whatever that handle shares. Also the handles that share nothing
// a sysop tool keeps through its commit, in place of leases.
#include <windows.h>

#include <cwctype>
#include <vector>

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

// ---- No leases on Windows. A file is kept out, at the hold, as far as an
// open that shares nothing tells that nobody has it open now; the
// dictionary held sharing nothing keeps new nodes out (a node opens it
// first and retries a refused open). Just before the commit each file is
// opened sharing nothing again, and that handle is kept through the
// commit: every other open of the file is refused meanwhile, and the
// process's own opens get duplicates of it. It is closed just before a
// file is renamed over it or it is removed (Windows does neither to a file
// held open). No program of ours opens a database file while its
// dictionary is held, so the folder needs no hold of its own, and who has
// a file open is not told.
namespace platform {

namespace {

// A path as Windows compares names: the full path, each name as it is on
// the disk (no short names), letters in one case, one separator.
std::string compared(const std::string& dos_path) {
    bool ok = false;
    std::wstring wide = to_wide(resolve_host_path(dos_path), ok);
    if (!ok) return dos_path;
    std::vector<wchar_t> buffer(32768);
    const DWORD room = static_cast<DWORD>(buffer.size());
    DWORD n = ::GetFullPathNameW(wide.c_str(), room, buffer.data(), nullptr);
    if (n > 0 && n < room) wide.assign(buffer.data(), n);
    n = ::GetLongPathNameW(wide.c_str(), buffer.data(), room);
    if (n > 0 && n < room) wide.assign(buffer.data(), n);
    std::wstring plain;
    for (wchar_t c : wide) {
        if (c == L'/') c = L'\\';
        if (c == L'\\' && !plain.empty() && plain.back() == L'\\' && plain.size() > 1) continue;
        plain.push_back(static_cast<wchar_t>(::towupper(c)));
    }
    std::string narrow = from_wide(plain, ok);
    return ok ? narrow : dos_path;
}

// Whether no file is kept through a commit: only while one is are the
// names of the process's own opens, renames and removals compared (each
// comparison asks the file system for the full long name).
template <class Leases>
bool none_kept(const Leases& leases) {
    for (const auto& lease : leases)
        if (lease.descriptor != 0) return false;
    return true;
}

}  // namespace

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
    const std::string path = compared(dos_path);
    for (std::size_t i = 0; i < leases_.size(); ++i)
        if (leases_[i].path == path) return static_cast<int>(i);
    return -1;
}

bool WriteLeases::holds(const std::string& dos_path) const {
    if (none_kept(leases_)) return false;
    const int i = find(dos_path);
    return i >= 0 && leases_[static_cast<std::size_t>(i)].descriptor != 0;
}

LeaseTaken WriteLeases::take(const std::string& dos_path) {
    const int i = find(dos_path);
    if (i < 0) {
        switch (open_elsewhere(dos_path)) {
            case OpenElsewhere::no: break;
            case OpenElsewhere::yes: return LeaseTaken::open_elsewhere;
            case OpenElsewhere::unknown: return LeaseTaken::unavailable;
        }
        Lease checked;
        checked.descriptor = 0;
        checked.path = compared(dos_path);
        leases_.push_back(checked);
        active_ = true;
        return LeaseTaken::taken;
    }
    Lease& lease = leases_[static_cast<std::size_t>(i)];
    if (lease.descriptor != 0) return LeaseTaken::taken;
    bool ok = false;
    const std::wstring wide = to_wide(resolve_host_path(dos_path), ok);
    if (!ok) return LeaseTaken::unavailable;
    HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return ::GetLastError() == ERROR_SHARING_VIOLATION ? LeaseTaken::open_elsewhere : LeaseTaken::unavailable;
    lease.descriptor = static_cast<int>(::HandleToLong(h));
    return LeaseTaken::taken;
}

bool WriteLeases::take_created(int fd, const std::string& dos_path) {
    static_cast<void>(fd);
    static_cast<void>(dos_path);
    return false;
}

int WriteLeases::duplicate(const std::string& dos_path, int*& lock) {
    lock = nullptr;
    if (none_kept(leases_)) return -1;
    const int i = find(dos_path);
    if (i < 0 || leases_[static_cast<std::size_t>(i)].descriptor == 0) return -1;
    Lease& lease = leases_[static_cast<std::size_t>(i)];
    HANDLE copy = nullptr;
    const HANDLE self = ::GetCurrentProcess();
    if (!::DuplicateHandle(self, ::LongToHandle(lease.descriptor), self, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return -1;
    lock = &lease.lock;
    return static_cast<int>(::HandleToLong(copy));
}

void WriteLeases::let_go(const std::string& dos_path) {
    if (none_kept(leases_)) return;
    const int i = find(dos_path);
    if (i < 0) return;
    Lease& lease = leases_[static_cast<std::size_t>(i)];
    if (lease.descriptor != 0) ::CloseHandle(::LongToHandle(lease.descriptor));
    lease.descriptor = 0;
}

void WriteLeases::give_back() {
    for (const Lease& lease : leases_)
        if (lease.descriptor != 0) ::CloseHandle(::LongToHandle(lease.descriptor));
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
