// File identity on the host: device and inode numbers.
#include "platform/file_identity.h"

#include <sys/stat.h>

#include "platform/dos_path.h"

namespace platform {

// Links are followed, so a link and its target count as one file; a name that cannot be looked up
// matches nothing, not even itself.
bool same_file(const std::string& dos_path_a, const std::string& dos_path_b) {
    struct stat a {}, b {};
    if (::stat(resolve_host_path(dos_path_a).c_str(), &a) != 0) return false;
    if (::stat(resolve_host_path(dos_path_b).c_str(), &b) != 0) return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Empty when the lookup fails, so two empty results do not mean one file.
std::string file_identity(const std::string& dos_path) {
    struct stat st {};
    if (::stat(resolve_host_path(dos_path).c_str(), &st) != 0) return {};
    // The colon keeps device 1, inode 23 ("1:23") apart from device 12, inode 3 ("12:3").
    return std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
           std::to_string(static_cast<unsigned long long>(st.st_ino));
}

}  // namespace platform
