// Standard output on the host: descriptor 1.
#include "platform/std_streams.h"

#include <unistd.h>

#include <cerrno>

namespace platform {

bool write_standard_output(const char* data, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = ::write(STDOUT_FILENO, data + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace platform
