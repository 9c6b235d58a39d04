// The host's folder for temporary files, where a tool makes a scratch copy
// that must not land beside the database (kvedit's dry run).
#pragma once

#include <string>

namespace platform {

// The folder, without a separator at its end; "" when the host names none
// that exists.
std::string temporary_folder();

}  // namespace platform
