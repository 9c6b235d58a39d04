// Windows: the process's standard handles as a started program inherits
// them.
#pragma once

#include <windows.h>

namespace platform {

// An inheritable copy of one standard handle (STD_INPUT_HANDLE, ...), or
// nullptr when there is none. The caller closes it.
HANDLE inheritable_standard_handle(DWORD which);

}  // namespace platform
