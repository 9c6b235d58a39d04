// POSIX arguments are taken as the bytes typed.
#include "platform/argument_text.h"

namespace platform {

std::string argument_text_as_utf8(const std::string& argument) { return argument; }

}  // namespace platform
