// Renaming by name through the host file layer, which owns the one rename.
#include "platform/file_rename.h"

#include "platform/file_system.h"

namespace platform {

bool rename_replacing(const std::string& from, const std::string& to) {
    return host_file_system().rename_replacing(from, to);
}

}  // namespace platform
