// Standard output and standard error on Windows: the process's standard
// handles, written as bytes (no text-mode translation, so a CR LF stays
// CR LF).
#include <windows.h>

#include "platform/std_streams.h"

namespace platform {

namespace {

bool write_all(DWORD which, const char* data, std::size_t count) {
    HANDLE out = ::GetStdHandle(which);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return count == 0;
    std::size_t done = 0;
    while (done < count) {
        const std::size_t left = count - done;
        const DWORD chunk = left > 0x10000000u ? 0x10000000u : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!::WriteFile(out, data + done, chunk, &written, nullptr) || written == 0) return false;
        done += written;
    }
    return true;
}

}  // namespace

bool write_standard_output(const char* data, std::size_t count) { return write_all(STD_OUTPUT_HANDLE, data, count); }

bool write_standard_error(const char* data, std::size_t count) { return write_all(STD_ERROR_HANDLE, data, count); }

}  // namespace platform
