// Writing the backup of a whole database before a move replaces its files.
#include "change/backup.h"

#include <algorithm>

#include "platform/path_parts.h"
#include "platform/whole_files.h"

namespace change {

// An existing backup folder is checked in full before the first write, so a refusal over its
// contents leaves it untouched. After that each file is written whole, even one already held
// complete.
BackupResult write_backup(platform::FileSystem& fs, const std::string& folder, const std::string& backup_name,
                          const std::map<std::string, std::vector<std::uint8_t>>& files, bool& made,
                          std::string& error, const StepHook& hook) {
    made = false;
    const std::string backup = platform::join_path(folder, backup_name);
    const auto fail = [&](const std::string& why) {
        error = why;
        return BackupResult::failed;
    };
    const platform::Found found = fs.find(backup);
    // The link test stands beside `find` so that a link gets the refusal below whatever `find`
    // reports for it, and never reaches make_folder.
    if (found != platform::Found::nothing || fs.is_link(backup)) {
        if (fs.is_link(backup) || found != platform::Found::directory)
            return fail(backup + " is not a folder (or is a link); nothing changed");
        std::vector<std::string> held_names;
        fs.list_folder(backup, held_names);
        for (const std::string& name : held_names) {
            // A backup is written only as a file of its own, never through a link.
            if (fs.is_link(platform::join_path(backup, name)))
                return fail(platform::join_path(backup, name) +
                            " is a link, not a backup; move it away first; nothing changed");
            auto old = files.find(name);
            std::vector<std::uint8_t> held;
            std::string unused;
            // The length test must come before std::equal, which reads as many old bytes as the
            // held copy has. With an old file of 2048 bytes, a held copy of 0 bytes or of the same
            // first 512 passes; one of 2049 is refused without comparing.
            if (old == files.end() || !platform::read_file(fs, platform::join_path(backup, name), held, unused) ||
                held.size() > old->second.size() || !std::equal(held.begin(), held.end(), old->second.begin()))
                return fail(backup + " holds files already, an older backup: move it away first; nothing changed");
        }
    } else {
        if (!take_step(hook, "create backup folder", true)) return BackupResult::dropped;
        if (!fs.make_folder(backup)) return fail("cannot create " + backup);
        // Set only once the folder exists, so after a later drop or failure the caller can still
        // tell that this call made it.
        made = true;
    }
    // A drop or failure here leaves the copies already written; a later run with the same `files`
    // accepts them in the check above.
    for (const auto& [name, bytes] : files) {
        if (!take_step(hook, "back up " + name, true)) return BackupResult::dropped;
        if (!platform::write_synced(fs, platform::join_path(backup, name), bytes))
            return fail("cannot write the backup " + platform::join_path(backup, name));
    }
    if (!take_step(hook, "sync backup folder", true)) return BackupResult::dropped;
    if (!fs.sync_folder(backup)) return fail("cannot sync " + backup);
    return BackupResult::written;
}

}  // namespace change
