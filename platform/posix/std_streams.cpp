// Standard output and standard error on the host: descriptors 1 and 2.
#include "platform/std_streams.h"

#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

bool write_all(int descriptor, const char* data, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = ::write(descriptor, data + done, count - done);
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
