// Environment variables through the C library, which every host has.
#include "platform/environment.h"

#include <cstdlib>

namespace platform {

std::string environment_value(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

}  // namespace platform
