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
//
// The record also names the file that was read, so that no bytes are ever
// cut from another one that came under its name (the door creates a new
// message file when a script has moved the old one away): the file's
// identity on its volume, a check of its bytes up to `tail_start`, and the
// bytes read from there to `size`, its end as read. The end is where a DOS
// program appending to the file writes over its end-of-file byte: from the
// first 0x1A in the file's last 128 bytes on. A record written before these
// existed has none of them (`known` is false): the file under the name is
// then taken for the one read.
struct Record {
    enum class State { none, taken, carried } state = State::none;
    std::uint64_t size = 0;  // bytes of the renamed file that were imported
    bool known = false;      // the lines below are in the record
    std::string identity;    // platform file identity, "" when not known
    std::uint64_t check = 0; // of the bytes before tail_start
    std::string tail;        // the bytes from tail_start to size, as read
    std::uint64_t tail_start() const { return size - tail.size(); }
};

// How far back from its end a DOS append may write over a file.
inline constexpr std::size_t kTailReach = 128;

// The check of a run of bytes that a record keeps, taken over them in any
// pieces: the value is the same however the bytes are split. Four lanes
// each take every fourth 8-byte little-endian word of the bytes with a
// multiply and a rotate, so that the lanes' steps do not wait on each
// other; the bytes of an unfinished 32-byte stripe wait in `pending`. The
// value mixes the lanes, the pending bytes and the byte count. It tells
// one file's bytes from another's, not a forgery.
struct ByteCheck {
    std::uint64_t lanes[4] = {0x243f6a8885a308d3ull, 0x13198a2e03707344ull, 0xa4093822299f31d0ull,
                              0x082efa98ec4e6c89ull};
    unsigned char pending[32] = {};
    std::size_t pending_count = 0;  // bytes in `pending`, below 32
    std::uint64_t total = 0;        // bytes taken
    void add(const char* bytes, std::size_t n);
    std::uint64_t value() const;
};

// The check of a file's first bytes up to `limit`, taken from the pieces of
// it as they are read in file order, so that the bytes converted need not
// be read again for the record.
struct PrefixCheck {
    std::uint64_t limit = 0;
    ByteCheck check;
    std::uint64_t count = 0;  // bytes checked, from the start on
    std::uint64_t next = 0;   // where the next piece is to start
    bool in_order = true;     // false once a piece did not follow the last
    void take(std::uint64_t offset, const char* bytes, std::size_t n);
};

// Reads the record; an empty, missing or unreadable one records nothing.
// `readable` is false when it exists but could not be read or understood.
// A record of the earlier form (without the file's identity) is read too.
Record read_record(platform::FileSystem& fs, const std::string& name, bool& readable);

// Describes the file at `name` as a record of a run that has read its first
// `size` bytes, `tail` being those it read from its tail start on. False
// when it cannot be read. `so_far`, when given and in order, holds the
// check of the bytes before its count as they were read: only those after
// it up to the tail start are read for the check.
bool describe_file(platform::FileSystem& fs, const std::string& name, std::uint64_t size, std::string tail,
                   Record& r, const PrefixCheck* so_far = nullptr);

// Whether the file at `name` is the one `r` describes: its identity the
// same (where both are known), and its bytes before the tail those read.
// A record of the earlier form: the file is long enough. `unknown` when it
// cannot be read (a missing file included).
enum class Sameness { same, other, unknown };
Sameness is_file_read(platform::FileSystem& fs, const std::string& name, const Record& r);

// Where the bytes added to the file at `name` (the one `r` describes) since
// it was read begin: at the first byte of its tail that differs from what
// was read (a DOS append writes over the end-of-file byte), else at its end
// as read. False when the file cannot be read.
bool late_bytes_start(platform::FileSystem& fs, const std::string& name, const Record& r, std::uint64_t& start);

// Writes the record in place (the lock stays on the same file) and brings
// it to the disk. False when it may not have reached the file.
bool write_record(const Services& services, const RunFiles& files, const Record& r);

// Takes the run's lock: on the record file, made empty when missing.
// `made` tells whether this run created the file.
platform::LockResult take_run_lock(const Services& services, platform::FileLock& lock, const std::string& record,
                                   bool& made);

}  // namespace kvutimsg
