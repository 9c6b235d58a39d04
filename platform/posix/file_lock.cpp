// The exclusive file lock on the host: an advisory lock on the whole file
// (flock) through a descriptor of its own. The descriptor is inherited by
// programs started meanwhile, so that a run killed while its child works on
// the file still keeps other runs away until the child is done.
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/dos_path.h"

namespace platform {

FileLock::~FileLock() { release(); }

void FileLock::release() {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = -1;
}

LockResult FileLock::acquire(const std::string& dos_path) {
    release();
    const std::string path = resolve_host_path(dos_path);
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? LockResult::missing : LockResult::failed;
        if (fd <= 2) {  // keep clear of the standard streams
            int lifted = ::fcntl(fd, F_DUPFD, 3);
            ::close(fd);
            if (lifted < 0) return LockResult::failed;
            fd = lifted;
        }
        struct stat held {};
        if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
            ::close(fd);
            return LockResult::missing;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            return error == EWOULDBLOCK ? LockResult::held : LockResult::failed;
        }
        // The file may have been removed or replaced between the open and
        // the lock (by the run that held it): then lock what is there now.
        struct stat now {};
        if (::stat(path.c_str(), &now) == 0 && now.st_dev == held.st_dev && now.st_ino == held.st_ino) {
            descriptor_ = fd;
            return LockResult::locked;
        }
        ::close(fd);
    }
    return LockResult::missing;
}

}  // namespace platform
