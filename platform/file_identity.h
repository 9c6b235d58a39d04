// Whether two paths name one and the same file, whatever names, links or
// letter case lead to it.
#pragma once

#include <string>

namespace platform {

// True when both DOS paths name existing files and they are the same file.
bool same_file(const std::string& dos_path_a, const std::string& dos_path_b);

}  // namespace platform
