// Names of files and folders in the in-memory file layers: a DOS path is
// folded to a key (separators as `/`, letters in upper case, no leading
// "./", no trailing `/`; "" is the working folder), so that two spellings of
// one name find the same entry, as they do on DOS.
#pragma once

#include <string>

namespace platform {

// The key of a DOS path.
std::string memory_key(const std::string& dos_path);
// The key of the folder that holds `key` ("" for a name in the working
// folder, "/" for one in the root).
std::string memory_parent(const std::string& key);
// The last part of a DOS path as written (its own letter case kept).
std::string memory_name(const std::string& dos_path);
// True when `key` lies somewhere inside the folder `folder_key`.
bool memory_inside(const std::string& key, const std::string& folder_key);

}  // namespace platform
