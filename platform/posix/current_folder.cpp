// The current folder on POSIX hosts.
#include "platform/current_folder.h"

#include <unistd.h>

#include <vector>

namespace platform {

bool current_folder(std::string& out) {
    std::vector<char> buffer(4096);
    // getcwd fails when the path does not fit, so the buffer doubles from 4096 up to 131072 bytes
    // on the sixth try. On failure `out` is untouched.
    for (int tries = 0; tries < 6; ++tries) {
        if (::getcwd(buffer.data(), buffer.size())) {
            out = buffer.data();
            return true;
        }
        buffer.resize(buffer.size() * 2);
    }
    return false;
}

}  // namespace platform
