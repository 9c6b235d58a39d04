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
//
// While a sysop tool keeps a file through its commit
// (keep_out_through_commit), the file's handle that shares nothing answers
// every open of it in this process with a duplicate, and is closed just before the file
// is renamed over, replaced or removed.
//
// The sysop tools' operations: a rename is MoveFileExW replacing the target
// and written through; folder entries need no sync of their own (the file
// system journals its renames and removals itself); a link is any reparse
// point, and a folder's removal deletes links without entering them.
#include <windows.h>

#include <vector>

#include "platform/dos_path.h"
#include "platform/file_append.h"
#include "platform/file_identity.h"
#include "platform/file_system.h"
#include "platform/windows/wide_text.h"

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

HANDLE create_file(const std::string& dos_path, DWORD access, DWORD share, DWORD disposition,
                   DWORD flags = FILE_ATTRIBUTE_NORMAL) {
    bool ok = false;
    const std::wstring path = to_wide(resolve_host_path(dos_path), ok);
    if (!ok || path.empty()) return INVALID_HANDLE_VALUE;
    // Without backup semantics a folder cannot be opened, as DOS refuses too.
    return ::CreateFileW(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
}

DWORD rights_for(Access access) {
    if (access == Access::write) return GENERIC_WRITE;
    if (access == Access::read_write) return GENERIC_READ | GENERIC_WRITE;
    return GENERIC_READ;
}

// The wide host path of a DOS path; empty when it cannot be had.
std::wstring wide_path(const std::string& dos_path) {
    bool ok = false;
    std::wstring path = to_wide(resolve_host_path(dos_path), ok);
    return ok ? path : std::wstring();
}

// A folder's wide path for a search or a sync: "" is the working folder.
std::wstring wide_folder(const std::string& dos_path) {
    if (dos_path.empty()) return L".";
    return wide_path(dos_path);
}

constexpr DWORD kNoAttributes = INVALID_FILE_ATTRIBUTES;

// Removes everything in the folder `path`, then the folder. Links (reparse
// points) are removed themselves and never entered.
bool remove_tree(const std::wstring& path) {
    WIN32_FIND_DATAW entry{};
    const std::wstring pattern = path + L"\\*";
    HANDLE search = ::FindFirstFileW(pattern.c_str(), &entry);
    bool ok = true;
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = entry.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring full = path + L"\\" + name;
            const DWORD a = entry.dwFileAttributes;
            if (a & FILE_ATTRIBUTE_READONLY) ::SetFileAttributesW(full.c_str(), a & ~FILE_ATTRIBUTE_READONLY);
            if ((a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT)) {
                if (!remove_tree(full)) ok = false;
            } else if (a & FILE_ATTRIBUTE_DIRECTORY) {
                if (!::RemoveDirectoryW(full.c_str())) ok = false;
            } else if (!::DeleteFileW(full.c_str())) {
                ok = false;
            }
        } while (::FindNextFileW(search, &entry));
        ::FindClose(search);
    }
    return ::RemoveDirectoryW(path.c_str()) != 0 && ok;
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
        if (const Handle kept = kept_handle(dos_path)) return kept;
        return to_handle(create_file(dos_path, rights_for(access), share_flags(share), OPEN_EXISTING));
    }

    Handle open_no_follow(const std::string& dos_path, Access access, Share share) override {
        if (const Handle kept = kept_handle(dos_path)) return kept;
        // The reparse point itself is opened, and refused when it is one.
        HANDLE h = create_file(dos_path, rights_for(access), share_flags(share), OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
        if (h == INVALID_HANDLE_VALUE) return 0;
        BY_HANDLE_FILE_INFORMATION info{};
        if (!::GetFileInformationByHandle(h, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            ::CloseHandle(h);
            return 0;
        }
        return to_handle(h);
    }

    Handle create_new(const std::string& dos_path) override {
        // CREATE_NEW fails on any name that exists, a link (dangling or not)
        // included, so nothing is ever created through one.
        return to_handle(create_file(dos_path, GENERIC_READ | GENERIC_WRITE, share_flags(Share::none), CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT));
    }

    Handle create_truncate(const std::string& dos_path) override {
        leases_.let_go(dos_path);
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
        leases_.let_go(dos_path);
        const std::wstring path = wide_path(dos_path);
        return !path.empty() && ::DeleteFileW(path.c_str()) != 0;
    }

    Found find(const std::string& dos_path) override {
        bool ok = false;
        const std::wstring path = to_wide(resolve_host_path(dos_path), ok);
        if (!ok || path.empty()) return Found::nothing;
        const DWORD attributes = ::GetFileAttributesW(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) return Found::nothing;
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? Found::directory : Found::file;
    }

    bool truncate(Handle h, std::uint64_t length) override {
        FILE_END_OF_FILE_INFO end{};
        end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
        return h != 0 && ::SetFileInformationByHandle(from_handle(h), FileEndOfFileInfo, &end, sizeof end) != 0;
    }

    bool sync(Handle h) override {
        if (h == 0) return false;
        if (::FlushFileBuffers(from_handle(h))) return true;
        // A handle opened for reading cannot flush: a second handle of the
        // same file with write access can.
        HANDLE again = ::ReOpenFile(from_handle(h), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
        if (again == INVALID_HANDLE_VALUE) return false;
        const bool ok = ::FlushFileBuffers(again) != 0;
        return ::CloseHandle(again) != 0 && ok;
    }

    bool sync_folder(const std::string& dos_path) override {
        const std::wstring path = wide_folder(dos_path);
        if (path.empty()) return false;
        const DWORD a = ::GetFileAttributesW(path.c_str());
        return a != kNoAttributes && (a & FILE_ATTRIBUTE_DIRECTORY);
    }

    bool rename_replacing(const std::string& from, const std::string& to) override {
        // A handle kept through the commit is closed just before the
        // rename: Windows renames nothing held open.
        leases_.let_go(from);
        leases_.let_go(to);
        const std::wstring a = wide_path(from), b = wide_path(to);
        if (a.empty() || b.empty()) return false;
        return ::MoveFileExW(a.c_str(), b.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    }

    bool list_folder(const std::string& dos_path, std::vector<std::string>& names) override {
        names.clear();
        const std::wstring path = wide_folder(dos_path);
        if (path.empty()) return false;
        const DWORD a = ::GetFileAttributesW(path.c_str());
        if (a == kNoAttributes || !(a & FILE_ATTRIBUTE_DIRECTORY)) return false;
        WIN32_FIND_DATAW entry{};
        const std::wstring pattern = path + L"\\*";
        HANDLE search = ::FindFirstFileW(pattern.c_str(), &entry);
        if (search == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_FILE_NOT_FOUND;
        bool ok = true;
        do {
            const std::wstring name = entry.cFileName;
            if (name == L"." || name == L"..") continue;
            bool converted = false;
            std::string narrow = from_wide(name, converted);
            if (!converted) ok = false;
            names.push_back(std::move(narrow));
        } while (::FindNextFileW(search, &entry));
        ::FindClose(search);
        return ok;
    }

    bool make_folder(const std::string& dos_path) override {
        const std::wstring path = wide_path(dos_path);
        return !path.empty() && ::CreateDirectoryW(path.c_str(), nullptr) != 0;
    }

    bool remove_folder(const std::string& dos_path) override {
        const std::wstring path = wide_path(dos_path);
        if (path.empty()) return false;
        const DWORD a = ::GetFileAttributesW(path.c_str());
        // A link in the folder's place is no folder of ours: refused.
        if (a == kNoAttributes || !(a & FILE_ATTRIBUTE_DIRECTORY) || (a & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
        return remove_tree(path);
    }

    // What the system knows of other processes: appends at the end as it is
    // then, the kind of a name, who else has a file open, file identity and
    // locks honoured between processes.
    bool append(const std::string& dos_path, std::string_view bytes) override {
        return append_to_file(dos_path, bytes);
    }
    FileKind file_kind(const std::string& dos_path) override { return platform::file_kind(dos_path); }
    OpenElsewhere open_elsewhere(const std::string& dos_path) override { return platform::open_elsewhere(dos_path); }
    bool same_file(const std::string& a, const std::string& b) override { return platform::same_file(a, b); }
    std::string file_identity(const std::string& p) override { return platform::file_identity(p); }
    LockResult lock(const std::string& dos_path, FileLock& lock) override { return lock.acquire(dos_path); }
    LeaseTaken keep_out(const std::string& dos_path) override { return leases_.take(dos_path); }
    LeaseTaken keep_out_through_commit(const std::string& dos_path) override {
        // The first ask of a file only tests it; the second keeps it.
        LeaseTaken taken = leases_.take(dos_path);
        if (taken == LeaseTaken::taken && !leases_.holds(dos_path)) taken = leases_.take(dos_path);
        return taken;
    }
    void let_in() override { leases_.give_back(); }
    bool is_link(const std::string& dos_path) override {
        const std::wstring path = wide_path(dos_path);
        if (path.empty()) return false;
        const DWORD a = ::GetFileAttributesW(path.c_str());
        return a != kNoAttributes && (a & FILE_ATTRIBUTE_REPARSE_POINT);
    }

private:
    // A duplicate of the handle kept through the commit on `dos_path`
    // (one that shares nothing refuses every other open, ours too), or 0.
    Handle kept_handle(const std::string& dos_path) {
        int* lock = nullptr;
        const int h = leases_.duplicate(dos_path, lock);
        return h == -1 ? 0 : static_cast<Handle>(h);
    }
    WriteLeases leases_;
};

}  // namespace

FileSystem& host_file_system() {
    static HostFileSystem fs;
    return fs;
}

}  // namespace platform
