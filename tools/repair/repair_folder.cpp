// Reading a database folder, backing up, and moving the repaired files in.
#include "tools/repair/repair_folder.h"

#include <algorithm>
#include <map>

#include "format/dictionary.h"
#include "platform/file_system.h"
#include "tools/base/bulk_keys.h"
#include "tools/base/check_database.h"
#include "tools/base/common.h"
#include "tools/repair/repair.h"

namespace tools {

namespace {

std::string shown(const std::string& folder) { return folder.empty() ? "." : folder; }

// The dictionary held open with a denying share mode for the whole run.
struct DictionaryHold {
    platform::FileSystem& fs;
    platform::Handle handle = 0;
    DictionaryHold(platform::FileSystem& files, const std::string& path) : fs(files) {
        handle = fs.open(path, platform::Access::read_write, platform::Share::deny_read_write);
    }
    bool read_all(std::vector<std::uint8_t>& bytes) const {
        const long long size = fs.size(handle);
        if (size < 0) return false;
        bytes.assign(static_cast<std::size_t>(size), 0);
        std::size_t done = 0;
        while (done < bytes.size()) {
            const long got = fs.read_at(handle, done, bytes.data() + done, bytes.size() - done);
            if (got <= 0) return false;
            done += static_cast<std::size_t>(got);
        }
        return true;
    }
    ~DictionaryHold() {
        if (handle) fs.close(handle);
    }
    DictionaryHold(const DictionaryHold&) = delete;
    DictionaryHold& operator=(const DictionaryHold&) = delete;
};

RepairRun cannot(RepairRun run, const std::string& why) {
    run.exit_code = kExitCannot;
    run.notes.push_back(why);
    return run;
}

}  // namespace

RepairRun repair_folder(platform::FileSystem& fs, const std::string& folder, const std::string& dictionary,
                        bool dry_run) {
    RepairRun run;
    if (dry_run) {
        if (move_pending(fs, folder))
            return cannot(run, "an interrupted move into " + shown(folder) +
                                   " is not finished; a run without --dry-run finishes it first");
    } else {
        std::string detail;
        const MoveRecovery r = finish_interrupted_move(fs, folder, detail);
        if (r == MoveRecovery::failed) return cannot(run, detail);
        if (r != MoveRecovery::none) run.notes.push_back(detail);
    }
    const std::string dictionary_path = join_path(folder, dictionary);
    std::vector<std::uint8_t> dictionary_bytes;
    std::string error;
    if (!read_file(fs, dictionary_path, dictionary_bytes, error)) return cannot(run, error);
    DictionaryHold hold(fs, dictionary_path);
    if (!hold.handle)
        return cannot(run, "cannot hold " + dictionary_path +
                               ": another process has the database open (or the file is read-only); stop the door first");
    // Read again through the held handle: a denying mode also refuses this
    // process's own second open on some hosts, and the bytes are then the
    // ones no other process can change meanwhile.
    if (!hold.read_all(dictionary_bytes)) return cannot(run, "cannot read " + dictionary_path);
    format::Catalog catalog;
    if (!decode_dictionary_bytes(dictionary_path, dictionary_bytes, catalog, error)) return cannot(run, error);

    std::map<std::string, std::vector<std::uint8_t>> files;
    for (int t = 0; t < static_cast<int>(catalog.record_types.size()); ++t)
        for (const std::string& name : {format::key_file_name(catalog, t), format::data_file_name(catalog, t)}) {
            const platform::Found found = fs.find(join_path(folder, name));
            if (found == platform::Found::nothing) continue;
            if (found != platform::Found::file) return cannot(run, join_path(folder, name) + " is not a file");
            std::vector<std::uint8_t> bytes;
            if (!read_file(fs, join_path(folder, name), bytes, error)) return cannot(run, error);
            files.emplace(name, std::move(bytes));
        }

    RepairPlan plan = plan_repair(dictionary_bytes, dictionary, files);
    if (!plan.readable) return cannot(run, plan.error);
    // A file under another letter case beside a database file is for the
    // sysop to move away: kvrepair removes no file.
    std::vector<std::string> database_names{dictionary};
    for (int t = 0; t < static_cast<int>(catalog.record_types.size()); ++t) {
        database_names.push_back(format::key_file_name(catalog, t));
        database_names.push_back(format::data_file_name(catalog, t));
    }
    for (const std::string& twin : case_duplicates(fs, folder, database_names)) {
        plan.problems_before.push_back(twin);
        plan.unrepaired.push_back(twin + "; move the other file away");
    }
    run.changes = plan.changes;
    run.unrepaired = plan.unrepaired;
    // A dry run that would change something says so by its exit code too.
    run.exit_code = !plan.unrepaired.empty() || (dry_run && !plan.new_files.empty()) ? kExitProblems : kExitOk;
    const std::string counts = std::to_string(plan.problems_before.size()) + " problem" +
                               (plan.problems_before.size() == 1 ? "" : "s") + " found, " +
                               std::to_string(plan.changes.size()) + " change" + (plan.changes.size() == 1 ? "" : "s");
    std::string files_changed;
    for (const auto& [name, bytes] : plan.new_files) files_changed += (files_changed.empty() ? "" : ", ") + name;
    if (plan.new_files.empty()) {
        run.summary = counts + "; no file needs changing";
        return run;
    }
    if (dry_run) {
        run.summary = counts + " planned in " + files_changed + "; nothing changed (--dry-run)";
        return run;
    }

    // The backup: the whole database as it is now, dictionary included, so
    // that the old records can be read from it (kvdump KVREPAIR.BAK).
    // A backup folder that holds other files, or other bytes, is an older
    // backup and is never overwritten; one that holds some of these very
    // files unchanged (or the first part of one, where a kill cut the copy
    // short) is this repair's own, left by a run a crash stopped.
    std::map<std::string, std::vector<std::uint8_t>> whole = files;
    whole[dictionary] = dictionary_bytes;
    const std::string backup = join_path(folder, kRepairBackup);
    const platform::Found backup_found = fs.find(backup);
    if (backup_found != platform::Found::nothing) {
        if (backup_found != platform::Found::directory) return cannot(run, backup + " is not a folder");
        std::vector<std::string> held_names;
        fs.list_folder(backup, held_names);
        for (const std::string& name : held_names) {
            auto old = whole.find(name);
            std::vector<std::uint8_t> held;
            std::string unused;
            if (old == whole.end() || !read_file(fs, join_path(backup, name), held, unused) ||
                held.size() > old->second.size() || !std::equal(held.begin(), held.end(), old->second.begin()))
                return cannot(run, join_path(folder, kRepairBackup) +
                                       " holds files already, an older backup: move it away first; nothing changed");
        }
    } else if (!fs.make_folder(backup)) {
        return cannot(run, "cannot create " + backup);
    }
    for (const auto& [name, bytes] : whole) {
        if (!write_synced(fs, join_path(backup, name), bytes))
            return cannot(run, "cannot write the backup " + join_path(backup, name));
    }
    if (!fs.sync_folder(backup)) return cannot(run, "cannot sync " + backup);

    const std::string work = join_path(folder, kRepairWork);
    if (fs.find(work) != platform::Found::nothing) fs.remove_folder(work);
    if (!fs.make_folder(work)) return cannot(run, "cannot create the work folder " + work);
    std::vector<std::string> names;
    for (const auto& [name, bytes] : plan.new_files) {
        if (!write_synced(fs, join_path(work, name), bytes)) {
            fs.remove_folder(work);
            return cannot(run, "cannot write " + join_path(work, name));
        }
        names.push_back(name);
    }
    if (!move_into_place(fs, folder, kRepairWork, names, error)) return cannot(run, error);
    run.summary = counts + " made in " + files_changed + "; the database as it was is in " + join_path(folder, kRepairBackup);
    return run;
}

}  // namespace tools
