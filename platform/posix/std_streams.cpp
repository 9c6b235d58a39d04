// Standard output and standard error on the host: descriptors 1 and 2.
#include "platform/std_streams.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/stop_signals.h"

namespace platform {

namespace {

// After a stop request a write never waits for a reader that takes nothing
// (a pipe nobody reads): it goes on only while the stream takes more, a
// page at a time, and fails otherwise. A stop request interrupts a write
// that waits already.
bool write_all(int descriptor, const char* data, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        std::size_t chunk = count - done;
        if (stop_request() != 0) {
            pollfd p{descriptor, POLLOUT, 0};
            if (::poll(&p, 1, 0) != 1 || (p.revents & POLLOUT) == 0) return false;
            chunk = std::min<std::size_t>(chunk, 4096);
        }
        ssize_t n = ::write(descriptor, data + done, chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

bool write_standard_output(const char* data, std::size_t count) { return write_all(STDOUT_FILENO, data, count); }

bool write_standard_error(const char* data, std::size_t count) { return write_all(STDERR_FILENO, data, count); }

}  // namespace platform
