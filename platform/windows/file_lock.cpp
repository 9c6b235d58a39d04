// The exclusive file lock on Windows: a byte-range lock far beyond any end a
// message file reaches, through a handle of its own. Windows byte-range
// locks stop reads and writes of the range they cover, so the range lies
// where no data is, and the file stays readable and writable by everyone.
// The system drops the lock when the process ends. Unlike the POSIX lock,
// a program started while the lock is held does not hold it too.
#include "platform/file_lock.h"

#include <windows.h>

#include <cstdint>

#include "platform/dos_path.h"
#include "platform/windows/wide_text.h"

namespace platform {

namespace {

constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;  // 2^62 bytes and more into the file

HANDLE as_handle(int descriptor) { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(descriptor)); }

}  // namespace

FileLock::~FileLock() { release(); }

void FileLock::release() {
    if (descriptor_ >= 0) CloseHandle(as_handle(descriptor_));  // closing the handle drops its locks
    descriptor_ = -1;
}

LockResult FileLock::acquire(const std::string& dos_path) {
    release();
    bool ok = false;
    const std::wstring wide = to_wide(resolve_host_path(dos_path), ok);
    if (!ok) return LockResult::missing;
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_ACCESS_DENIED
                   ? LockResult::missing
                   : LockResult::failed;
    }
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        return LockResult::missing;
    }
    OVERLAPPED at{};
    at.Offset = 0;
    at.OffsetHigh = kLockOffsetHigh;
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        const DWORD error = GetLastError();
        CloseHandle(h);
        return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? LockResult::held : LockResult::failed;
    }
    descriptor_ = static_cast<int>(reinterpret_cast<std::intptr_t>(h));
    return LockResult::locked;
}

}  // namespace platform
