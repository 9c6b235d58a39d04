// Whether another process has a file open: asked before a file is taken
// away from its writers and after it was renamed out of their way, so that
// nothing they still write is left behind. On Linux the answer comes from
// a write lease, which the system grants only while no other open file
// description of the file exists; on Windows from an open that shares
// nothing, which the system refuses while any other handle is open.
#pragma once

#include <string>

namespace platform {

enum class OpenElsewhere {
    no,       // nobody else has the file open now
    yes,      // another process has it open
    unknown,  // the system cannot tell (another user's file, a network or
              // emulated file system without leases), or no such file
};

// Asks about the file at `dos_path`. Nothing is created; a name that is not
// a regular file gives `unknown` without being opened.
OpenElsewhere open_elsewhere(const std::string& dos_path);

}  // namespace platform
