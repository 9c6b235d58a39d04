// fsync of files and folders on a POSIX host.
#if !defined(_WIN32)
#include "platform/durable_files.h"

#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

bool sync_path(const std::string& path, int flags) {
    const int fd = ::open(path.empty() ? "." : path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

}  // namespace

bool sync_file(const std::string& host_path) { return sync_path(host_path, O_RDONLY); }

bool sync_folder(const std::string& host_path) { return sync_path(host_path, O_RDONLY | O_DIRECTORY); }

}  // namespace platform
#endif
