// The version number, passed in by the build as KV_VERSION.
#include "app/version.h"

#ifndef KV_VERSION
#error "the build passes KV_VERSION"
#endif

namespace app {

const char* version() { return KV_VERSION; }

std::string version_line(std::string_view program) {
    std::string line(program);
    line += " (Kestrava sysop tools) ";
    line += KV_VERSION;
    line += '\n';
    return line;
}

}  // namespace app
