// Appending to a file that other processes append to as well: every write
// goes to the end of the file as it is at that moment (never to an offset
// read before), so that no line another writer has just added is written
// over. The file is created when it does not exist.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Appends `bytes` to the file at `dos_path` in as few writes as the system
// allows. False when the file cannot be opened or created, or a write
// failed or was short.
bool append_to_file(const std::string& dos_path, std::string_view bytes);

}  // namespace platform
