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

}  // namespace platform
