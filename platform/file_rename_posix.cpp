// Renaming on the host: rename(2) replaces the target atomically.
#include "platform/file_rename.h"

#include <cstdio>

#include "platform/dos_path.h"

namespace platform {

bool rename_replacing(const std::string& from, const std::string& to) {
    return std::rename(resolve_host_path(from).c_str(), resolve_host_path(to).c_str()) == 0;
}

}  // namespace platform
