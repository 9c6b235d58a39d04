// Asking for a write lease on the host. The lease is taken on a descriptor
// of our own and given back at once: its grant is the answer. While it is
// held, an open by another process would ask us to break it with SIGIO, so
// that signal is ignored for the moment the lease lasts. Where leases do
// not exist (not Linux) the answer is always `unknown`.
#include "platform/file_lease.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/dos_path.h"

namespace platform {

OpenElsewhere open_elsewhere(const std::string& dos_path) {
#if defined(F_SETLEASE)
    const std::string path = resolve_host_path(dos_path);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return OpenElsewhere::unknown;
    // A descriptor open for reading only counts as a reader of its own,
    // which a write lease allows on Linux.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == EWOULDBLOCK ? OpenElsewhere::yes : OpenElsewhere::unknown;
    struct sigaction quiet {}, saved {};
    quiet.sa_handler = SIG_IGN;
    sigemptyset(&quiet.sa_mask);
    ::sigaction(SIGIO, &quiet, &saved);
    OpenElsewhere answer;
    if (::fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
        answer = OpenElsewhere::no;
    } else {
        answer = errno == EAGAIN ? OpenElsewhere::yes : OpenElsewhere::unknown;
    }
    ::close(fd);
    ::sigaction(SIGIO, &saved, nullptr);
    return answer;
#else
    (void)dos_path;
    return OpenElsewhere::unknown;
#endif
}

}  // namespace platform
