// Whether two paths name one and the same file, whatever names, links or
// letter case lead to it.
#pragma once

#include <string>

namespace platform {

// True when both DOS paths name existing files and they are the same file.
bool same_file(const std::string& dos_path_a, const std::string& dos_path_b);

// A text that names the file at `dos_path` for as long as it exists,
// whatever it is renamed to within its volume: the same for every name of
// one file, different for two files that exist at once. "" when the file
// is missing or the system cannot tell. A number may be given to a new file
// once the old one is gone: callers that keep it check the bytes as well.
std::string file_identity(const std::string& dos_path);

}  // namespace platform
