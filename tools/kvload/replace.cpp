// The backup and the empty files of kvload --replace before its move.
#include "tools/kvload/replace.h"

#include <algorithm>
#include <map>

#include "change/backup.h"
#include "format/catalog.h"
#include "format/data_file.h"
#include "format/key_file.h"
#include "platform/path_parts.h"
#include "platform/whole_files.h"

namespace tools {

// Gathers the old files of a database, fills the gaps in the new set and ends by writing the
// backup. One pass over the record types reads each data and key file that exists into a map that
// starts with the dictionary. Where the load built no file of that name, a header-only file goes
// into the work folder and its name into `files`. A failure in the pass returns before
// write_backup is reached, so the backup starts only once the old files have been read.
bool prepare_replace(platform::FileSystem& fs, const std::string& folder, const std::string& work,
                     const std::string& dictionary, const format::Catalog& c,
                     const std::vector<std::uint8_t>& dictionary_bytes, std::vector<std::string>& files,
                     bool& made_backup, std::string& error, const change::StepHook& hook) {
    made_backup = false;
    std::map<std::string, std::vector<std::uint8_t>> old;
    old[dictionary] = dictionary_bytes;
    for (int t = 0; t < static_cast<int>(c.record_types.size()); ++t)
        for (const bool key : {false, true}) {
            const std::string name = key ? format::key_file_name(c, t) : format::data_file_name(c, t);
            const std::string path = platform::join_path(folder, name);
            const platform::Found found = fs.find(path);
            // A file the database lacks is no error: it is neither backed up nor given an empty
            // successor.
            if (found == platform::Found::nothing) continue;
            if (found != platform::Found::file || fs.is_link(path)) {
                error = path + " is not a file (or is a link); nothing changed";
                return false;
            }
            std::vector<std::uint8_t> bytes;
            if (!platform::read_file(fs, path, bytes, error)) return false;
            old.emplace(name, std::move(bytes));
            // A name the load built needs no empty file, but its old bytes are in the backup map
            // by now.
            if (std::find(files.begin(), files.end(), name) != files.end()) continue;
            // A file the new load does not fill: an empty one as the engine
            // makes it, so that no old record stays.
            const auto header =
                key ? format::encode_key_header(format::new_key_header(name))
                    : format::encode_data_header(format::new_data_header(
                          name, static_cast<std::uint16_t>(format::slot_length_of(c.record_types[static_cast<std::size_t>(t)]))));
            if (!platform::write_synced(fs, platform::join_path(work, name),
                                        std::vector<std::uint8_t>(header.begin(), header.end()))) {
                error = "cannot write " + platform::join_path(work, name);
                return false;
            }
            files.push_back(name);
        }
    error.clear();
    return change::write_backup(fs, folder, kLoadBackup, old, made_backup, error, hook) ==
           change::BackupResult::written;
}

}  // namespace tools
