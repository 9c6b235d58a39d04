// The host FileSystem on Windows: DOS sharing modes are the system's own
// share flags, enforced by Windows between all processes (a DOS emulator
// that maps them included):
//   deny none (0x40)        -> share read and write
//   deny write (0x20)       -> share read
//   deny read (0x30)        -> share write
//   deny read/write (0x10),
//   compatibility (0x00)    -> share nothing
// Share::none (the engine's key and data files) shares read, write and
// delete, so such opens never conflict with one another.
//
// A handle is the Windows file handle as a number: kernel handles have 32
// significant bits on every Windows, and a valid one is never 0.
#include <windows.h>

#include "platform/dos_path.h"
#include "platform/file_system.h"
#include "platform/wide_text_windows.h"

namespace platform {

namespace {

DWORD share_flags(Share share) {
    switch (share) {
        case Share::deny_none: return FILE_SHARE_READ | FILE_SHARE_WRITE;
        case Share::deny_write: return FILE_SHARE_READ;
        case Share::deny_read: return FILE_SHARE_WRITE;
        case Share::deny_read_write:
        case Share::compatibility: return 0;
        case Share::none: break;
    }
    return FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
}

Handle to_handle(HANDLE h) {
    if (h == INVALID_HANDLE_VALUE || h == nullptr) return 0;
    return static_cast<Handle>(::HandleToLong(h));
}

HANDLE from_handle(Handle h) { return ::LongToHandle(h); }

HANDLE create_file(const std::string& dos_path, DWORD access, DWORD share, DWORD disposition) {
    bool ok = false;
    const std::wstring path = to_wide(resolve_host_path(dos_path), ok);
    if (!ok || path.empty()) return INVALID_HANDLE_VALUE;
    // Without backup semantics a folder cannot be opened, as DOS refuses too.
    return ::CreateFileW(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

OVERLAPPED at_offset(std::uint64_t offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return at;
}

// One transfer of at most 256 MiB, so the count always fits a DWORD.
constexpr std::size_t kMaxChunk = 256u << 20;

class HostFileSystem final : public FileSystem {
public:
    Handle open(const std::string& dos_path, Access access, Share share) override {
        DWORD rights = GENERIC_READ;
        if (access == Access::write) rights = GENERIC_WRITE;
        if (access == Access::read_write) rights = GENERIC_READ | GENERIC_WRITE;
        return to_handle(create_file(dos_path, rights, share_flags(share), OPEN_EXISTING));
    }

    Handle create_new(const std::string& dos_path) override {
        return to_handle(
            create_file(dos_path, GENERIC_READ | GENERIC_WRITE, share_flags(Share::none), CREATE_NEW));
    }

    Handle create_truncate(const std::string& dos_path) override {
        return to_handle(create_file(dos_path, GENERIC_WRITE, share_flags(Share::none), CREATE_ALWAYS));
    }

    long read_at(Handle h, std::uint64_t offset, void* data, std::size_t count) override {
        std::size_t done = 0;
        auto* p = static_cast<char*>(data);
        while (done < count) {
            const std::size_t left = count - done;
            const DWORD chunk = static_cast<DWORD>(left < kMaxChunk ? left : kMaxChunk);
            OVERLAPPED at = at_offset(offset + done);
            DWORD got = 0;
            if (!::ReadFile(from_handle(h), p + done, chunk, &got, &at)) {
                if (::GetLastError() == ERROR_HANDLE_EOF) break;
                return -1;
            }
            if (got == 0) break;
            done += got;
        }
        return static_cast<long>(done);
    }

    long write_at(Handle h, std::uint64_t offset, const void* data, std::size_t count) override {
        std::size_t done = 0;
        const auto* p = static_cast<const char*>(data);
        while (done < count) {
            const std::size_t left = count - done;
            const DWORD chunk = static_cast<DWORD>(left < kMaxChunk ? left : kMaxChunk);
            OVERLAPPED at = at_offset(offset + done);
            DWORD put = 0;
            if (!::WriteFile(from_handle(h), p + done, chunk, &put, &at) || put == 0)
                return done ? static_cast<long>(done) : -1;
            done += put;
        }
        return static_cast<long>(done);
    }

    long long size(Handle h) override {
        LARGE_INTEGER n{};
        if (!::GetFileSizeEx(from_handle(h), &n)) return -1;
        return static_cast<long long>(n.QuadPart);
    }

    bool close(Handle h) override { return h != 0 && ::CloseHandle(from_handle(h)) != 0; }

    bool remove(const std::string& dos_path) override {
        bool ok = false;
        const std::wstring path = to_wide(resolve_host_path(dos_path), ok);
        return ok && !path.empty() && ::DeleteFileW(path.c_str()) != 0;
    }

    Found find(const std::string& dos_path) override {
        bool ok = false;
        const std::wstring path = to_wide(resolve_host_path(dos_path), ok);
        if (!ok || path.empty()) return Found::nothing;
        const DWORD attributes = ::GetFileAttributesW(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) return Found::nothing;
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? Found::directory : Found::file;
    }
};

}  // namespace

FileSystem& host_file_system() {
    static HostFileSystem fs;
    return fs;
}

}  // namespace platform
