// The undo journal of a change made in place (kvedit, kvload --append),
// KVCHANGE.JNL beside the database: for every region of every file the
// change writes, the region's old bytes (or that the file was shorter or did
// not exist) and a hash of its new bytes. It is complete and synced, with
// its folder, before the first byte is written in place
// (change_file_system.h), and removed once the files are synced. A journal
// found later is a change a kill or a power loss cut off: roll_back_change
// puts the old bytes back, after checking that every region holds either its
// old bytes or the new ones, so that nothing another program wrote since is
// overwritten.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace tools {

inline constexpr char kChangeJournal[] = "KVCHANGE.JNL";

// A 64-bit hash of bytes (FNV-1a), as the journals record what a change
// wrote.
std::uint64_t bytes_hash(const std::uint8_t* data, std::size_t size);
// The hash of a whole file through the layer; false when it cannot be read.
bool file_hash(platform::FileSystem& fs, const std::string& path, std::uint64_t& hash, bool& exists);

// Called before every step of a commit or of a recovery that changes the
// disk ("write journal", "write KV010000.dat", "sync folder", ...). Tests
// throw from it to stop the process there.
using ChangeStepHook = std::function<void(const std::string& step)>;
inline void take_step(const ChangeStepHook& hook, const std::string& what) {
    if (hook) hook(what);
}

// One region of a file in the journal: the bytes the change writes from
// `offset` on (`length` of them, fewer where the file ends), the old bytes
// there (the part below the old size), the hash of the new ones.
struct ChangeRegion {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::uint64_t new_hash = 0;
    std::vector<std::uint8_t> old_bytes;
    std::vector<std::uint8_t> new_bytes;  // only while committing; not in the journal
};

// One file the change writes, by its name in the database folder.
struct ChangeJournalFile {
    std::string name;
    bool old_exists = false;
    std::uint64_t old_size = 0;
    bool new_exists = false;
    std::uint64_t new_size = 0;
    std::vector<ChangeRegion> regions;
};

// The journal's bytes: a header, the files, a hash of all that and an end
// mark, so that a journal cut off while it was written is known as such.
std::vector<std::uint8_t> encode_change_journal(const std::vector<ChangeJournalFile>& files);
// False when the bytes are not a complete journal.
bool decode_change_journal(const std::vector<std::uint8_t>& bytes, std::vector<ChangeJournalFile>& files);

// The part of [offset, offset + length) below `size`: its length.
std::uint64_t part_below(std::uint64_t offset, std::uint64_t length, std::uint64_t size);
// Writes all n bytes at `offset`; false when a write fails.
bool write_fully(platform::FileSystem& fs, platform::Handle h, std::uint64_t offset, const std::uint8_t* data,
               std::size_t n);
// Reads up to n bytes at `offset` (fewer where the file ends) into `out`.
bool read_up_to(platform::FileSystem& fs, platform::Handle h, std::uint64_t offset, std::size_t n,
               std::vector<std::uint8_t>& out);

// What a recovery of KVCHANGE.JNL did.
enum class ChangeRecovery {
    none,      // no journal
    dropped,   // a journal cut off while it was written: the files were never touched; removed
    undone,    // the change was rolled back
    refused,   // another program wrote the files since: nothing restored, the journal kept
    failed,    // the journal cannot be read, or a step failed (journal kept)
};

// Rolls back a change the journal in `folder` describes, after checking that
// every region holds its old bytes or the new ones the journal's hash names.
// `allowed` are the names of the database's files (upper case); a journal
// naming anything else is refused. `detail` says what was done or why not.
ChangeRecovery roll_back_change(platform::FileSystem& fs, const std::string& folder,
                                const std::set<std::string>& allowed, std::string& detail,
                                const ChangeStepHook& hook = {});

}  // namespace tools
