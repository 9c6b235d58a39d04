// The backup of a whole database that kvrepair and kvload --replace write
// into a folder inside the database folder before they move new files in:
// every file as it is now, dictionary included, so that the old records
// can be read from it (kvdump DIR/KVREPAIR.BAK). A backup folder that holds
// other files, or other bytes, is an older backup and is never
// overwritten; one that holds some of these very files unchanged (or the
// first part of one, where a kill cut the copy short) is this change's
// own, left by a run a crash stopped, and is written again.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "change/change.h"
#include "platform/file_system.h"

namespace change {

enum class BackupResult {
    written,  // every file is in the backup folder, synced with the folder
    dropped,  // the hook's go_on said to stop before a step; nothing more done
    failed,   // `error` says why; an older backup is left as it was
};

// Writes `files` (name -> bytes) into `folder`/`backup`, making the folder
// when it is missing (`made` then true). The steps "create backup folder",
// "back up NAME" and "sync backup folder" may each be dropped.
BackupResult write_backup(platform::FileSystem& fs, const std::string& folder, const std::string& backup,
                          const std::map<std::string, std::vector<std::uint8_t>>& files, bool& made,
                          std::string& error, const StepHook& hook = {});

}  // namespace change
