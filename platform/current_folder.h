// The folder a program runs in, by its full name, for messages that say
// where a program looked.
#pragma once

#include <string>

namespace platform {

// The current folder's full host name; false when the system cannot say.
bool current_folder(std::string& out);

}  // namespace platform
