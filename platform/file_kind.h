// What kind of thing a name is, found without opening it: a program that
// reads a file to its end must not open a FIFO (which waits for a writer),
// a device (which may never end) or a socket in its place.
#pragma once

#include <string>

namespace platform {

enum class FileKind {
    missing,    // nothing of that name
    regular,    // a plain file (through any links)
    directory,  // a folder
    other,      // a FIFO, a device, a socket
};

FileKind file_kind(const std::string& dos_path);

}  // namespace platform
