// Renaming a file over another in one step: afterwards the target name
// gives either the old file or the renamed one, never a mix, and a link
// at the target is replaced itself, not followed. A thin name for the host
// file layer's own rename (FileSystem::rename_replacing).
#pragma once

#include <string>

namespace platform {

// Renames the file at `from` (a DOS path) to `to`, replacing a file `to`
// names. False when it cannot be done; nothing has changed then.
bool rename_replacing(const std::string& from, const std::string& to);

}  // namespace platform
