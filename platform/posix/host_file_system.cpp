// The host FileSystem: POSIX files behind DOS paths and DOS sharing modes.
//
// Sharing modes are emulated between processes that use this layer with
// advisory whole-file locks (flock), taken when the file is opened and
// released when it is closed:
//   deny none (0x40)                       -> shared lock
//   compatibility (0x00), deny read/write
//   (0x10), deny write (0x20), deny read (0x30) -> exclusive lock
// A lock that cannot be had at once makes the open fail, as DOS refuses a
// conflicting open. For openers that ask for read and write access (the only
// way the engine opens a dictionary) this is the DOS rule exactly: deny-none
// openers never block each other, and any denying mode excludes every other
// opener. Share::none takes no lock: the engine's key and data files are
// opened that way and never conflict.
//
// While a tool keeps other processes out of the database (keep_out), every
// file it names carries a write lease (file_lease.h), and so does every file
// created meanwhile; an open of a leased file is answered with a duplicate
// of the lease's descriptor. They share one open file and so one sharing
// lock, taken by the first open that asks for one; a later open whose mode
// conflicts with it is refused, as an open of its own would be.
//
// Reads are served from a shared mapping of the file where one covers them
// (platform/mapped_reads.h), and with positioned reads otherwise (always for
// a handle its reader asked to read plainly).
//
// The sysop tools' operations (rename, sync, folders, links) are the POSIX
// calls themselves; a name is a link when lstat says so, and neither an
// exclusive creation, an open without following, nor a folder's removal
// ever goes through one.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/dos_path.h"
#include "platform/file_append.h"
#include "platform/file_identity.h"
#include "platform/file_system.h"
#include "platform/mapped_reads.h"

namespace platform {

namespace {

// Handles are file descriptors kept above the standard streams, so that a
// handle is never 0.
int lift_descriptor(int fd) {
    if (fd < 0 || fd > 2) return fd;
    int lifted = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return lifted;
}

// fsync, repeated when a signal interrupted it.
bool synced(int fd) {
    int r;
    do r = ::fsync(fd);
    while (r != 0 && errno == EINTR);
    return r == 0;
}

bool is_directory(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

int open_flags(Access access) {
    switch (access) {
        case Access::read: return O_RDONLY;
        case Access::write: return O_WRONLY;
        case Access::read_write: return O_RDWR;
    }
    return O_RDONLY;
}

// The host folder of a DOS folder path ("" is the working folder).
std::string host_folder(const std::string& dos_path) {
    const std::string p = resolve_host_path(dos_path);
    return p.empty() ? std::string(".") : p;
}

// Removes everything in the open folder `dir` (closed on return), then
// nothing else: links are removed themselves, folders are entered only
// through O_NOFOLLOW opens relative to their parent.
bool empty_folder(int dir) {
    DIR* d = ::fdopendir(dir);
    if (!d) {
        ::close(dir);
        return false;
    }
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    bool ok = true;
    const int fd = ::dirfd(d);
    for (const std::string& name : names) {
        struct stat st {};
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = false;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            const int sub = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0 || !empty_folder(sub) || ::unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0) ok = false;
        } else if (::unlinkat(fd, name.c_str(), 0) != 0) {
            ok = false;
        }
    }
    ::closedir(d);
    return ok;
}

class HostFileSystem final : public FileSystem {
public:
    Handle open(const std::string& dos_path, Access access, Share share) override {
        return open_with(dos_path, open_flags(access) | O_CLOEXEC, share);
    }

    Handle open_no_follow(const std::string& dos_path, Access access, Share share) override {
        return open_with(dos_path, open_flags(access) | O_CLOEXEC | O_NOFOLLOW, share);
    }

    Handle create_new(const std::string& dos_path) override {
        // O_EXCL fails on any name that exists, a link (dangling or not)
        // included, so nothing is ever created through one.
        int fd = lift_descriptor(::open(resolve_host_path(dos_path).c_str(),
                                        O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (fd < 0) return 0;
        lease_created(fd, dos_path);
        return fd;
    }

    Handle create_truncate(const std::string& dos_path) override {
        int* lock = nullptr;
        const int leased = leases_.duplicate(dos_path, lock);
        if (leased >= 0) {
            if (::ftruncate(leased, 0) == 0) return leased;
            ::close(leased);
            return 0;
        }
        const bool existed = find(dos_path) != Found::nothing;
        // A file that will be leased is opened for reading too: the lease's
        // duplicates serve every later open of it.
        const int access = leases_.active() ? O_RDWR : O_WRONLY;
        int fd = lift_descriptor(
            ::open(resolve_host_path(dos_path).c_str(), access | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        if (fd < 0) return 0;
        if (!existed) lease_created(fd, dos_path);
        return fd;
    }

    long read_at(Handle h, std::uint64_t offset, void* data, std::size_t count) override {
        if (count > 0 && mapped_.read(h, offset, data, count)) return static_cast<long>(count);
        std::size_t done = 0;
        auto* p = static_cast<char*>(data);
        while (done < count) {
            ssize_t n = ::pread(h, p + done, count - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return -1;
            if (n == 0) break;
            done += static_cast<std::size_t>(n);
        }
        return static_cast<long>(done);
    }

    long write_at(Handle h, std::uint64_t offset, const void* data, std::size_t count) override {
        std::size_t done = 0;
        const auto* p = static_cast<const char*>(data);
        while (done < count) {
            ssize_t n = ::pwrite(h, p + done, count - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return done ? static_cast<long>(done) : -1;
            done += static_cast<std::size_t>(n);
        }
        return static_cast<long>(done);
    }

    long long size(Handle h) override {
        struct stat st {};
        if (::fstat(h, &st) != 0) return -1;
        return static_cast<long long>(st.st_size);
    }

    bool close(Handle h) override {
        if (h <= 0) return false;
        mapped_.forget(h);
        return ::close(h) == 0;
    }

    bool remove(const std::string& dos_path) override {
        return ::unlink(resolve_host_path(dos_path).c_str()) == 0;
    }

    Found find(const std::string& dos_path) override {
        struct stat st {};
        if (::stat(resolve_host_path(dos_path).c_str(), &st) != 0) return Found::nothing;
        return S_ISDIR(st.st_mode) ? Found::directory : Found::file;
    }

    bool truncate(Handle h, std::uint64_t length) override {
        if (h <= 0) return false;
        mapped_.forget(h);
        int r;
        do r = ::ftruncate(h, static_cast<off_t>(length));
        while (r != 0 && errno == EINTR);
        return r == 0;
    }

    bool sync(Handle h) override { return h > 0 && synced(h); }

    bool sync_folder(const std::string& dos_path) override {
        const int fd = ::open(host_folder(dos_path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return false;
        const bool ok = synced(fd);
        return ::close(fd) == 0 && ok;
    }

    bool rename_replacing(const std::string& from, const std::string& to) override {
        return ::rename(resolve_host_path(from).c_str(), resolve_host_path(to).c_str()) == 0;
    }

    bool list_folder(const std::string& dos_path, std::vector<std::string>& names) override {
        names.clear();
        DIR* d = ::opendir(host_folder(dos_path).c_str());
        if (!d) return false;
        while (dirent* e = ::readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(std::move(name));
        }
        ::closedir(d);
        return true;
    }

    bool make_folder(const std::string& dos_path) override {
        return ::mkdir(resolve_host_path(dos_path).c_str(), 0777) == 0;
    }

    bool remove_folder(const std::string& dos_path) override {
        // A link in the folder's place is no folder of ours: refused.
        const std::string path = resolve_host_path(dos_path);
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return false;
        const bool emptied = empty_folder(fd);
        return ::rmdir(path.c_str()) == 0 && emptied;
    }

    void read_plainly(Handle h) override { mapped_.refuse(h); }
    void prefetch(Handle h, std::uint64_t offset, std::size_t count) override { mapped_.prefetch(h, offset, count); }
    // What the system knows of other processes: appends at the end as it is
    // then, the kind of a name, who else has a file open, file identity and
    // locks honoured between processes.
    bool append(const std::string& dos_path, std::string_view bytes) override {
        return append_to_file(dos_path, bytes);
    }
    FileKind file_kind(const std::string& dos_path) override { return platform::file_kind(dos_path); }
    OpenElsewhere open_elsewhere(const std::string& dos_path) override {
        // A file we lease is open nowhere else (asking would break the lease).
        return leases_.holds(dos_path) ? OpenElsewhere::no : platform::open_elsewhere(dos_path);
    }
    LeaseTaken keep_out(const std::string& dos_path) override { return leases_.take(dos_path); }
    void let_in() override { leases_.give_back(); }
    int lease_break_time() override { return platform::lease_break_seconds(); }
    std::string kept_out_opener() override { return leases_.broken(); }
    std::string opener(const std::string& dos_path) override { return platform::opener_of(dos_path); }
    std::string opener_of_any(const std::vector<std::string>& dos_paths, std::size_t& which) override {
        return platform::opener_of_any(dos_paths, which);
    }
    std::string folder_holder(const std::string& dos_path) override { return platform::folder_holder(dos_path); }
    LockResult hold_folder(const std::string& dos_path, FolderHold& hold) override { return hold.acquire(dos_path); }
    bool same_file(const std::string& a, const std::string& b) override { return platform::same_file(a, b); }
    std::string file_identity(const std::string& p) override { return platform::file_identity(p); }
    LockResult lock(const std::string& dos_path, FileLock& lock) override { return lock.acquire(dos_path); }

    bool is_link(const std::string& dos_path) override {
        struct stat st {};
        return ::lstat(resolve_host_path(dos_path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    }

private:
    // A file created while leases are held is leased at once, through a
    // descriptor of the lease's own.
    void lease_created(int fd, const std::string& dos_path) {
        if (!leases_.active()) return;
        const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        if (own >= 0 && !leases_.take_created(own, dos_path)) ::close(own);
    }

    Handle open_with(const std::string& dos_path, int flags, Share share) {
        int* lock = nullptr;
        const int leased = leases_.duplicate(dos_path, lock);
        if (leased >= 0) {
            // Opens of one leased file share one sharing lock: two of them
            // conflict as two opens of their own would, unless both deny
            // nothing.
            if (share != Share::none) {
                const int wanted = share == Share::deny_none ? 1 : 2;
                const bool conflict = *lock != 0 && !(*lock == 1 && wanted == 1);
                if (conflict || (*lock == 0 && ::flock(leased, (wanted == 1 ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0)) {
                    ::close(leased);
                    return 0;
                }
                *lock = wanted;
            }
            return leased;
        }
        // Never waits in the open itself: a FIFO without a writer (or a
        // device that would wait) opens at once; the descriptor then works
        // as usual.
        // A file another process holds a write lease on is the one case
        // where that open refuses (EWOULDBLOCK): it is opened again the
        // usual way, which waits, as any other opener does, until the
        // holder gives the lease back.
        const std::string host = resolve_host_path(dos_path);
        int fd;
        do fd = ::open(host.c_str(), flags | O_NONBLOCK);
        while (fd < 0 && errno == EINTR);
        if (fd < 0 && errno == EWOULDBLOCK) {
            do fd = ::open(host.c_str(), flags);
            while (fd < 0 && errno == EINTR);
        }
        fd = lift_descriptor(fd);
        if (fd < 0) return 0;
        if (is_directory(fd)) {
            ::close(fd);
            return 0;
        }
        const int status = ::fcntl(fd, F_GETFL);
        if (status != -1) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
        if (share != Share::none) {
            int how = (share == Share::deny_none) ? LOCK_SH : LOCK_EX;
            if (::flock(fd, how | LOCK_NB) != 0) {
                ::close(fd);
                return 0;
            }
        }
        return fd;
    }

    MappedReads mapped_;
    WriteLeases leases_;
};

}  // namespace

FileSystem& host_file_system() {
    static HostFileSystem fs;
    return fs;
}

}  // namespace platform
