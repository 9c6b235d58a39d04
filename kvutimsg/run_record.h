// The run's record: a file beside the message file, which is also the lock
// that keeps two runs on one message file apart. It says what a run has
// taken (the message file renamed out of the door's way, and how many of
// its bytes were imported) and whether the lines added to it late have gone
// back, so that the next run can finish a run stopped at any point.
#pragma once

#include <cstdint>
#include <string>

#include "kvutimsg/driver.h"
#include "platform/file_lock.h"
#include "platform/file_system.h"

namespace kvutimsg {

// The names of one run's files.
struct RunFiles {
    std::string message, uti, record, taken;
};

// What a run has taken: its record, one line each. `carried` means the
// lines added to the renamed file have been appended to the message file
// again, so only the renamed file is left to remove.
struct Record {
    enum class State { none, taken, carried } state = State::none;
    std::uint64_t size = 0;  // bytes of the renamed file that were imported
};

// Reads the record; an empty, missing or unreadable one records nothing.
// `readable` is false when it exists but could not be read or understood.
Record read_record(platform::FileSystem& fs, const std::string& name, bool& readable);

// Writes the record in place (the lock stays on the same file) and brings
// it to the disk. False when it may not have reached the file.
bool write_record(const Services& services, const RunFiles& files, const Record& r);

// Takes the run's lock: on the record file, made empty when missing.
// `made` tells whether this run created the file.
platform::LockResult take_run_lock(const Services& services, platform::FileLock& lock, const std::string& record,
                                   bool& made);

}  // namespace kvutimsg
