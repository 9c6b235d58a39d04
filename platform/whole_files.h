// Whole files through a file layer: read as bytes or text, made anew and
// synced, and why a name cannot be opened when its folder is the reason.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace platform {

// A whole file as bytes or text. A name that does not exist as written is
// looked up without regard to letter case, as DOS would.
bool read_file(FileSystem& files, const std::string& path, std::vector<std::uint8_t>& out, std::string& error);
bool read_text_file(FileSystem& files, const std::string& path, std::string& out, std::string& error);

// Makes the file anew (emptying one that exists) with the bytes and syncs
// it. False when any step fails.
bool write_synced(FileSystem& files, const std::string& path, const std::vector<std::uint8_t>& bytes);

// Why a name in `folder` cannot be opened when the folder is the reason:
// "the folder F does not exist" or "F is a file, not a folder"; "" when
// the folder is there (or is the current one).
std::string missing_folder(FileSystem& files, const std::string& folder);

}  // namespace platform
