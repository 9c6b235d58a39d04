// The undo journal of a change made in place (kvedit, kvload --append),
// beside the database under its dictionary's name (journal_names, change.h:
// KV01CHG.JNL for the prefix KV01): its form (for every region of every file
// the change writes, the region's old bytes, or that the file was shorter or
// did not exist, and a hash of its new bytes), the commit of a change the
// overlay hands over, and the roll back of one a kill cut off. The rules
// they keep and the states of a change are change.h's.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "change/change.h"
#include "platform/file_system.h"

namespace change {

// A 64-bit hash of bytes (FNV-1a), as the journals record what a change
// wrote.
std::uint64_t bytes_hash(const std::uint8_t* data, std::size_t size);
// The hash of a whole file through the layer; false when it cannot be read.
bool file_hash(platform::FileSystem& fs, const std::string& path, std::uint64_t& hash, bool& exists);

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
    std::string path;  // the file as the change names it; only while committing, not in the journal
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

// Commits a change of the files in `folder` (`files`, with their new bytes,
// as ChangeFileSystem::hand_over gives them): writes the journal (named
// from the files' prefix, created new: a file or link of that name is
// refused, untouched), syncs it
// and the folder, writes the regions in place, syncs the files (and the
// folder where names came or went), removes the journal and syncs the
// folder again. False with `error`, which says whether the files are as
// they were (a failed write is rolled back at once) or a journal is left
// for the next run; also false when the last sync of the folder fails,
// with `written` set: the change is in place, but whether the journal's
// removal survives a power loss is not known. No files: nothing to do.
bool commit_change(platform::FileSystem& fs, const std::string& folder, const std::vector<ChangeJournalFile>& files,
                   std::string& error, const StepHook& hook = {}, bool* written = nullptr);

// Rolls back a change the journal `journal` in `folder` describes, after
// checking that every file has a length the change left and every region
// holds its old bytes or the new ones the journal's hash names. `allowed`
// are the names of the database's files (upper case); a journal naming
// anything else is refused, except that one under the shared name
// (kSharedChangeJournal) naming none of them is another database's: none.
// `detail` says what was done or why not.
Recovery roll_back_change(platform::FileSystem& fs, const std::string& folder, const std::string& journal,
                          const std::set<std::string>& allowed, std::string& detail,
                          const StepHook& hook = {});

// The names of the files an undo journal at `path` names: false when it
// cannot be read or is not a complete journal.
bool undo_journal_files(platform::FileSystem& fs, const std::string& path, std::vector<std::string>& names);

}  // namespace change
