// Reading the process's environment variables, the same on every host.
#pragma once

#include <string>

namespace platform {

// The value of the environment variable `name`, or "" when it is unset.
std::string environment_value(const char* name);

}  // namespace platform
