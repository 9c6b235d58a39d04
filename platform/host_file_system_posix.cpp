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
// Reads are served from a shared mapping of the file where one covers them
// (platform/mapped_reads.h), and with positioned reads otherwise.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/dos_path.h"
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

bool is_directory(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

class HostFileSystem final : public FileSystem {
public:
    Handle open(const std::string& dos_path, Access access, Share share) override {
        int flags = O_CLOEXEC;
        switch (access) {
            case Access::read: flags |= O_RDONLY; break;
            case Access::write: flags |= O_WRONLY; break;
            case Access::read_write: flags |= O_RDWR; break;
        }
        int fd = lift_descriptor(::open(resolve_host_path(dos_path).c_str(), flags));
        if (fd < 0) return 0;
        if (is_directory(fd)) {
            ::close(fd);
            return 0;
        }
        if (share != Share::none) {
            int how = (share == Share::deny_none) ? LOCK_SH : LOCK_EX;
            if (::flock(fd, how | LOCK_NB) != 0) {
                ::close(fd);
                return 0;
            }
        }
        return fd;
    }

    Handle create_new(const std::string& dos_path) override {
        int fd = lift_descriptor(
            ::open(resolve_host_path(dos_path).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        return fd < 0 ? 0 : fd;
    }

    Handle create_truncate(const std::string& dos_path) override {
        int fd = lift_descriptor(
            ::open(resolve_host_path(dos_path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        return fd < 0 ? 0 : fd;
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

private:
    MappedReads mapped_;
};

}  // namespace

FileSystem& host_file_system() {
    static HostFileSystem fs;
    return fs;
}

}  // namespace platform
