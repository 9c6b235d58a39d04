// Takes the file lock in a process of its own for a test:
//   kvtest_locker PATH
// ends with 0 when it got the lock, 1 when another process holds it, 2 when
// the file is missing and 3 when locking failed.
#include "platform/file_lock.h"

int main(int argc, char** argv) {
    if (argc != 2) return 4;
    platform::FileLock lock;
    switch (lock.acquire(argv[1])) {
        case platform::LockResult::locked: return 0;
        case platform::LockResult::held: return 1;
        case platform::LockResult::missing: return 2;
        case platform::LockResult::failed: return 3;
    }
    return 3;
}
