// kvload --replace: reloading a database that holds records. The new files
// are built in the work folder as for a load into an empty database; then
// every data and key file the database holds now, with the dictionary, is
// copied into DIR/KVLOAD.BAK (change/backup.h), a record type the new load
// leaves without records gets fresh empty files in the work folder, and the
// whole set is moved over the old files through the move journal: all or
// nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "change/change.h"
#include "format/dictionary.h"
#include "platform/file_system.h"

namespace tools {

// The backup folder of kvload --replace, beside kvrepair's KVREPAIR.BAK.
inline constexpr char kLoadBackup[] = "KVLOAD.BAK";

// Adds to `files` (the names built in the work folder `work`) a fresh empty
// data or key file for each one the database in `folder` holds that the
// load did not build, and writes the backup. `made_backup` is true when this
// run made the backup folder. False with `error` (or with `error` empty when
// the hook's go_on dropped the change).
bool prepare_replace(platform::FileSystem& fs, const std::string& folder, const std::string& work,
                     const std::string& dictionary, const format::Catalog& c,
                     const std::vector<std::uint8_t>& dictionary_bytes, std::vector<std::string>& files,
                     bool& made_backup, std::string& error, const change::StepHook& hook);

}  // namespace tools
