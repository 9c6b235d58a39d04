// Splitting a path into folder and file name; only the text is looked at.
#include "platform/path_parts.h"

namespace platform {

PathParts split_path(std::string_view path) {
    std::size_t cut = path.find_last_of("/\\");
    if (cut != std::string_view::npos) {
        ++cut;
    } else if (path.size() >= 2 && path[1] == ':' &&
               ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
        cut = 2;
    } else {
        cut = 0;
    }
    return PathParts{std::string(path.substr(0, cut)), std::string(path.substr(cut))};
}

std::string directory_prefix(const std::string& folder) {
    if (folder.empty()) return folder;
    char last = folder.back();
    return (last == '/' || last == '\\') ? folder : folder + "/";
}

std::string join_path(const std::string& folder, const std::string& name) { return directory_prefix(folder) + name; }

}  // namespace platform
