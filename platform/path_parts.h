// A path split into its folder and its file name, for host paths and DOS
// paths alike: the folder is everything up to and including the last `/` or
// `\`, or a leading drive `X:` when there is no separator; the name is the
// rest. Joining the two gives the path back unchanged.
#pragma once

#include <string>
#include <string_view>

namespace platform {

struct PathParts {
    std::string folder;  // "", "node1/", "C:", "C:\BBS\", "/srv/bbs/"
    std::string name;    // may be empty when the path ends with a separator
};

PathParts split_path(std::string_view path);

// The folder as the directory prefix the engine joins names to ("" stays
// "": the current directory).
std::string directory_prefix(const std::string& folder);

// Joins a folder and a file name ("" is the current directory).
std::string join_path(const std::string& folder, const std::string& name);

// A folder as messages name it and as a folder sync takes it: "" is ".".
inline std::string shown_folder(const std::string& folder) { return folder.empty() ? "." : folder; }

// A name in upper case ASCII, as DOS compares file names.
inline std::string upper_name(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

}  // namespace platform
