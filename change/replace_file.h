// The one atomic replace of a whole file (rule 7 of change.h): kvddl's new
// dictionary, kvedit's copies for a dry run, and every other whole file a
// tool puts in place.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace change {

// Where a replace stopped.
enum class Replaced {
    done,         // `path` is the new file
    not_created,  // no new file of our own could be made beside `path`
    not_written,  // the new file could not be written or synced (removed)
    dropped,      // `before_rename` said no (the new file removed)
    not_renamed,  // the new file could not be renamed over `path` (removed)
};

// Replaces `path` by a file of `bytes`, all or nothing: a new file of its
// own beside it (PATH.N.new, created new, never through a link or into a
// file that exists; those a kill left behind are removed first), written,
// synced, closed, renamed over `path` (a link at `path` is replaced, not
// followed), and the folder synced. `before_rename`, when given, is asked
// once the new file is closed, whether written or not: false drops the
// replace. `temp` receives the new file's name.
Replaced replace_file(platform::FileSystem& fs, const std::string& path, const std::vector<std::uint8_t>& bytes,
                      std::string& temp, const std::function<bool()>& before_rename = {});

// replace_file with the reason for a failure in `error`.
bool write_file_replacing(platform::FileSystem& fs, const std::string& path, const std::vector<std::uint8_t>& bytes,
                          std::string& error);

}  // namespace change
