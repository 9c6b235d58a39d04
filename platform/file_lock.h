// An exclusive lock on an existing file, held by one process at a time and
// honoured by every other process that asks for the same lock (it does not
// stop plain reads or writes of the file). The lock goes with the process:
// it is released by release(), by the destructor, and by the system when the
// process ends in any way, so a crashed run never leaves it behind. A
// program started while the lock is held keeps it held until that program
// ends too.
#pragma once

#include <string>

namespace platform {

enum class LockResult {
    locked,   // the lock is ours
    missing,  // no such file (or not a plain file)
    held,     // another process holds it
    failed,   // the file exists but could not be opened or locked
};

class FileLock {
public:
    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Takes the lock on the file at `dos_path` without waiting. The lock is
    // on the file the path names when the call returns: a file removed or
    // replaced meanwhile is not taken for it.
    LockResult acquire(const std::string& dos_path);
    bool held() const { return descriptor_ >= 0; }
    void release();

private:
    int descriptor_ = -1;
};

}  // namespace platform
