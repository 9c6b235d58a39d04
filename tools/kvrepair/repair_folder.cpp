// Reading a database folder, backing up, and moving the repaired files in.
#include "tools/kvrepair/repair_folder.h"

#include <algorithm>
#include <map>

#include "format/dictionary.h"
#include "platform/file_system.h"
#include "platform/stop_signals.h"
#include "change/backup.h"
#include "change/recovery.h"
#include "tools/kvcheck/check_folder.h"
#include "tools/cli/options.h"
#include "tools/kvrepair/repair.h"

namespace tools {

namespace {

RepairRun cannot(RepairRun run, const std::string& why) {
    run.exit_code = kExitCannot;
    run.notes.push_back(why);
    return run;
}

RepairRun repair_held(platform::FileSystem& layer, const std::string& folder, const std::string& dictionary,
                      bool dry_run, const change::StepHook& given, bool& dropped, const change::Exclusion& exclusion,
                      std::string& opened) {
    RepairRun run;
    // The hold for the whole run; a change a stop cut off is finished or
    // undone first (change.h). A dry run changes nothing, so it only refuses.
    const std::string dictionary_path = platform::join_path(folder, dictionary);
    change::DatabaseHold hold;
    hold.set_exclusion(exclusion);
    format::Catalog catalog;
    std::string error;
    if (!change::wait_for_folder(layer, folder, exclusion.wait_seconds, error)) return cannot(run, error);
    // A node that asks to open a file of the database before the move is
    // decided drops the repair, as a stop does.
    change::StepHook hook = given;
    hook.go_on = [&] {
        if (given.go_on && !given.go_on()) return false;
        if (hold.broken().empty()) return true;
        opened = hold.broken_message();
        return !(dropped = true);
    };
    hook.keep_out = [&](std::string& why) { return hold.keep_out_again(why); };
    if (dry_run) {
        for (const auto& journal : change::pending_change(layer, folder, dictionary).journals())
            return cannot(run, "a change cut off in " + platform::shown_folder(folder) + " is not finished (" + journal +
                                   "); a run without --dry-run finishes or undoes it first");
        if (!hold.take(layer, folder, dictionary, error) ||
            !change::decode_dictionary_bytes(dictionary_path, hold.bytes(), catalog, error))
            return cannot(run, error);
    } else if (!change::begin_change(layer, folder, dictionary, hold, catalog, run.notes, error, hook)) {
        return cannot(run, error);
    }
    // A change an earlier run left is finished or undone now; a stop that
    // came meanwhile drops this repair before it is planned.
    if (hook.go_on && !hook.go_on()) {
        dropped = true;
        return run;
    }
    const std::vector<std::uint8_t>& dictionary_bytes = hold.bytes();
    const auto drop = [&] {
        dropped = true;
        return run;
    };

    std::map<std::string, std::vector<std::uint8_t>> files;
    for (int t = 0; t < static_cast<int>(catalog.record_types.size()); ++t)
        for (const std::string& name : {format::key_file_name(catalog, t), format::data_file_name(catalog, t)}) {
            const platform::Found found = layer.find(platform::join_path(folder, name));
            if (found == platform::Found::nothing) continue;
            if (found != platform::Found::file) return cannot(run, platform::join_path(folder, name) + " is not a file");
            std::vector<std::uint8_t> bytes;
            if (!platform::read_file(layer, platform::join_path(folder, name), bytes, error)) return cannot(run, error);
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
    for (const std::string& twin : change::case_duplicates(layer, folder, database_names)) {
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
    // that the old records can be read from it (kvdump KVREPAIR.BAK); an
    // older backup is never overwritten (change/backup.h).
    std::map<std::string, std::vector<std::uint8_t>> whole = files;
    whole[dictionary] = dictionary_bytes;
    bool made_backup = false;
    switch (change::write_backup(layer, folder, kRepairBackup, whole, made_backup, error, hook)) {
    case change::BackupResult::written: break;
    case change::BackupResult::dropped: return drop();
    case change::BackupResult::failed: return cannot(run, error);
    }

    const std::string work = platform::join_path(folder, change::kRepairWorkFolder);
    if (layer.find(work) != platform::Found::nothing) layer.remove_folder(work);
    if (!layer.make_folder(work)) return cannot(run, "cannot create the work folder " + work);
    std::vector<std::string> names;
    for (const auto& [name, bytes] : plan.new_files) {
        if (!change::take_step(hook, "write " + name, true)) return drop();
        if (!platform::write_synced(layer, platform::join_path(work, name), bytes)) {
            layer.remove_folder(work);
            return cannot(run, "cannot write " + platform::join_path(work, name));
        }
        names.push_back(name);
    }
    if (!change::move_into_place(layer, folder, change::kRepairWorkFolder, names, error, hook)) return dropped ? run : cannot(run, error);
    run.summary =
        counts + " made in " + files_changed + "; the database as it was is in " + platform::join_path(folder, kRepairBackup);
    return run;
}

}  // namespace

RepairRun repair_folder(platform::FileSystem& layer, const std::string& folder, const std::string& dictionary,
                        bool dry_run, const change::StepHook& hook, const std::function<int()>& stop,
                        const change::Exclusion& exclusion) {
    const std::function<int()> stopping = stop ? stop : [] { return platform::stop_request(); };
    // A stop before the move's journal is in place drops the repair; after
    // it, the move is finished first. The recovery of an earlier change is
    // never cut off: none of its steps may drop it.
    bool dropped = false;
    change::StepHook steps = hook;
    steps.go_on = [&] { return !(dropped = stopping() != 0); };
    std::string opened;
    RepairRun run = repair_held(layer, folder, dictionary, dry_run, steps, dropped, exclusion, opened);
    if (dropped && !opened.empty()) {
        change::drop_move(layer, folder, change::kRepairWorkFolder);
        run = RepairRun{};
        run.exit_code = kExitCannot;
        run.notes.push_back(opened);
        return run;
    }
    if (dropped) {
        // Only this run's own draft and work folder are left to remove: an
        // earlier change was recovered before anything else.
        change::drop_move(layer, folder, change::kRepairWorkFolder);
        run = RepairRun{};
        run.notes.push_back("stopped before the repaired files were moved in; nothing changed");
    }
    // Where several apply, a stop wins, then a file that cannot be opened,
    // read or written, then what was found.
    if (const int signal = stopping()) {
        run.exit_code = change::stopped_exit_code(signal);
        run.notes.push_back("stopped by signal " + std::to_string(signal));
    }
    return run;
}

}  // namespace tools
