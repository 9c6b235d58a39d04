// Reading a database folder, backing up, and moving the repaired files in.
#include "tools/repair/repair_folder.h"

#include <filesystem>
#include <fstream>
#include <map>

#include "format/dictionary.h"
#include "platform/dos_path.h"
#include "platform/durable_files.h"
#include "platform/file_system.h"
#include "tools/base/bulk_keys.h"
#include "tools/base/change.h"
#include "tools/base/check_database.h"
#include "tools/base/common.h"
#include "tools/repair/repair.h"

namespace tools {

namespace {

namespace fs = std::filesystem;

std::string shown(const std::string& folder) { return folder.empty() ? "." : folder; }

bool write_synced(const std::string& host_path, const std::vector<std::uint8_t>& bytes) {
    {
        std::ofstream out(host_path, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        out.flush();
        if (!out) return false;
    }
    return platform::sync_file(host_path);
}

void step(const MoveStepHook& hook, const std::string& what) {
    if (hook) hook(what);
}

RepairRun cannot(RepairRun run, const std::string& why) {
    run.exit_code = kExitCannot;
    run.notes.push_back(why);
    return run;
}

}  // namespace

RepairRun repair_folder(const std::string& folder, const std::string& dictionary, bool dry_run,
                        const MoveStepHook& hook) {
    RepairRun run;
    // The hold for the whole run; a change a stop cut off is finished or
    // undone first (change.h). A dry run changes nothing, so it only refuses.
    platform::FileSystem& layer = platform::host_file_system();
    const std::string dictionary_path = join_path(folder, dictionary);
    DatabaseHold hold;
    format::Catalog catalog;
    std::string error;
    if (dry_run) {
        for (const auto& journal : pending_journals(layer, folder))
            return cannot(run, "a change cut off in " + shown(folder) + " is not finished (" + journal +
                                   "); a run without --dry-run finishes or undoes it first");
        if (!hold.take(layer, folder, dictionary, error) ||
            !decode_dictionary_bytes(dictionary_path, hold.bytes(), catalog, error))
            return cannot(run, error);
    } else if (!begin_change(layer, folder, dictionary, hold, catalog, run.notes, error, hook)) {
        return cannot(run, error);
    }
    const std::vector<std::uint8_t>& dictionary_bytes = hold.bytes();

    std::map<std::string, std::vector<std::uint8_t>> files;
    for (int t = 0; t < static_cast<int>(catalog.record_types.size()); ++t)
        for (const std::string& name : {format::key_file_name(catalog, t), format::data_file_name(catalog, t)}) {
            const std::string host = platform::resolve_host_path(join_path(folder, name));
            std::error_code ec;
            if (!fs::exists(host, ec)) continue;
            if (!fs::is_regular_file(host, ec)) return cannot(run, join_path(folder, name) + " is not a file");
            std::vector<std::uint8_t> bytes;
            if (!read_file(join_path(folder, name), bytes, error)) return cannot(run, error);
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
    for (const std::string& twin : case_duplicates(folder, database_names)) {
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
    // files unchanged is this repair's own, left by a run a crash stopped.
    std::map<std::string, std::vector<std::uint8_t>> whole = files;
    whole[dictionary] = dictionary_bytes;
    const std::string backup = platform::resolve_host_path(join_path(folder, kRepairBackup));
    std::error_code ec;
    if (fs::exists(backup, ec)) {
        if (layer.is_link(join_path(folder, kRepairBackup)) || !fs::is_directory(backup, ec))
            return cannot(run, join_path(folder, kRepairBackup) + " is not a folder (or is a link); nothing changed");
        for (const auto& e : fs::directory_iterator(backup, ec)) {
            const std::string name = e.path().filename().string();
            // A backup is written only as a file of its own, never through a link.
            if (layer.is_link(join_path(join_path(folder, kRepairBackup), name)))
                return cannot(run, join_path(join_path(folder, kRepairBackup), name) +
                                       " is a link, not a backup; move it away first; nothing changed");
            auto old = whole.find(name);
            std::vector<std::uint8_t> held;
            std::string unused;
            if (old == whole.end() || !read_file(e.path().string(), held, unused) || held != old->second)
                return cannot(run, join_path(folder, kRepairBackup) +
                                       " holds files already, an older backup: move it away first; nothing changed");
        }
    } else {
        step(hook, "create backup folder");
        if (!fs::create_directory(backup, ec))
            return cannot(run, "cannot create " + join_path(folder, kRepairBackup) + ": " + ec.message());
    }
    for (const auto& [name, bytes] : whole) {
        step(hook, "back up " + name);
        if (!write_synced(backup + "/" + name, bytes))
            return cannot(run, "cannot write the backup " + join_path(join_path(folder, kRepairBackup), name));
    }
    step(hook, "sync backup folder");
    if (!platform::sync_folder(backup)) return cannot(run, "cannot sync " + join_path(folder, kRepairBackup));

    const std::string work = platform::resolve_host_path(join_path(folder, kRepairWork));
    fs::remove_all(work, ec);
    if (!fs::create_directory(work, ec))
        return cannot(run, "cannot create the work folder " + join_path(folder, kRepairWork));
    std::vector<std::string> names;
    for (const auto& [name, bytes] : plan.new_files) {
        step(hook, "write " + name);
        if (!write_synced(work + "/" + name, bytes)) {
            fs::remove_all(work, ec);
            return cannot(run, "cannot write " + join_path(join_path(folder, kRepairWork), name));
        }
        names.push_back(name);
    }
    if (!move_into_place(folder, kRepairWork, names, error, hook)) return cannot(run, error);
    run.summary = counts + " made in " + files_changed + "; the database as it was is in " + join_path(folder, kRepairBackup);
    return run;
}

}  // namespace tools
