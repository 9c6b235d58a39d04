// Resolving a DOS path on Windows: drive letters, backslashes and names
// without letter case are the system's own, so the path is used as given.
#include "platform/dos_path.h"

namespace platform {

std::string resolve_host_path(const std::string& dos_path) { return dos_path; }

}  // namespace platform
