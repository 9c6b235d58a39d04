// kvcheck's work: opening a database and running the engine's invariant
// checker over it, read-only.
#pragma once

#include <string>
#include <vector>

#include "platform/file_system.h"

namespace tools {

struct CheckResult {
    bool opened = false;                // false: the database could not be opened (see `error`)
    std::string error;
    std::vector<std::string> problems;  // one line each: "FILE: PLACE: what is wrong"
};

// Checks the database in `folder` whose dictionary file is `dictionary`. A
// dictionary that the engine would refuse is one problem, naming it.
CheckResult check_folder(platform::FileSystem& files, const std::string& folder, const std::string& dictionary);

}  // namespace tools
