// Inheritable copies of the standard handles, for programs started with
// CreateProcessW.
#include "platform/windows/std_handles.h"

namespace platform {

HANDLE inheritable_standard_handle(DWORD which) {
    HANDLE h = ::GetStdHandle(which);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return nullptr;
    HANDLE copy = nullptr;
    HANDLE self = ::GetCurrentProcess();
    if (!::DuplicateHandle(self, h, self, &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) return nullptr;
    return copy;
}

}  // namespace platform
