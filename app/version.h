// The one version number of the programs and tools, kept in CMake's
// project() call, and the line that `--version` prints.
#pragma once

#include <string>
#include <string_view>

namespace app {

// "1.4.0", as the build was configured.
const char* version();

// "NAME (Kestrava sysop tools) 1.4.0\n": what every program's --version prints.
std::string version_line(std::string_view program);

}  // namespace app
