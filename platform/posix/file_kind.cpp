// The kind of a name on the host, from stat(2): nothing is opened.
#include "platform/file_kind.h"

#include <sys/stat.h>

#include "platform/dos_path.h"

namespace platform {

FileKind file_kind(const std::string& dos_path) {
    struct stat st {};
    if (::stat(resolve_host_path(dos_path).c_str(), &st) != 0) return FileKind::missing;
    if (S_ISREG(st.st_mode)) return FileKind::regular;
    if (S_ISDIR(st.st_mode)) return FileKind::directory;
    return FileKind::other;
}

}  // namespace platform
