// kvcheck: checks a database read-only with the engine's invariant checker.
#include <algorithm>
#include <string>

#include "tools/kvcheck/check_folder.h"
#include "tools/kvcheck/stats.h"
#include "platform/file_system.h"
#include "change/recovery.h"
#include "platform/std_streams.h"
#include "tools/cli/options.h"
#include "tools/cli/standard_output.h"

namespace {

// Checks one database folder or, with --stats, prints what it holds, and turns the outcome into an
// exit code. main() parses the common options, takes its own two out of the rest, settles the
// folder and lets reader_may_open() wait for a tool that holds the database; only then does it
// branch to stats_main() or check_folder(). Changes that were cut off are looked up after the
// check and join its problems, so they count towards the exit code, whereas stats_main() only
// names them on standard error.
const char kHelp[] =
    "Usage: kvcheck [-d DICTIONARY] [DIR]\n"
    "       kvcheck [-d DICTIONARY] --stats [--json] [DIR]\n"
    "\n"
    "Checks the database in DIR (default: the current folder) without changing\n"
    "it, opened for reading only (a read-only database is checked too): the\n"
    "dictionary; every key chain (links both ways, order, entry sizes,\n"
    "counts and full flags, one entry per live record holding the record's\n"
    "value); the free-page and free-slot chains; every set occurrence (links\n"
    "both ways, owners, no loops); slots beyond the end of their file. Each\n"
    "problem is one line on standard output: FILE: PLACE: what is wrong. A data\n"
    "file missing while its key file holds entries is one problem, and so is a\n"
    "file of the database found under two letter cases (naming the one used).\n"
    "\n"
    "\n"
    "With --stats kvcheck does not check but says what the database holds, per\n"
    "record type and in total: the records, the free slots (of deleted records,\n"
    "used again by the next records added), the slots in the data file, the\n"
    "data and key file sizes in bytes, the key pages in use and how full they\n"
    "are. With --json each record type is one JSON line (\"type\", \"data_file\",\n"
    "\"key_file\", \"records\", \"free_slots\", \"slots\", \"data_bytes\",\n"
    "\"key_bytes\", \"key_pages\", \"free_key_pages\", \"key_entries\",\n"
    "\"key_capacity\", \"key_fill_percent\"), then {\"total\":{...}} with the same\n"
    "numbers summed. Damage met is a warning on standard error; what it hides is\n"
    "not counted.\n"
    "\n"
    "  -d, --dictionary NAME   the dictionary file (default KV01CDB.DBD)\n"
    "  --stats                 the statistics instead of the check\n"
    "  --json                  with --stats: JSON lines instead of a table\n"
    "  --wait SECONDS          wait that long while a tool changes the database\n"
    "  --quiet                 no notes, summaries or warnings on standard error\n"
    "\n"
    "Exit codes: 0 no problems (--stats: the statistics written); 1 problems\n"
    "found (--stats: damage met); 2 the database cannot be opened, or standard\n"
    "output cannot be written; 4 wrong command line.\n"
    "\n"
    "DOS paths (C:\\BBS\\KESTRAVA) are taken below the host folder KV_DRIVE_C names\n"
    "(one variable per drive letter, KV_DRIVE_A to KV_DRIVE_Z).\n";

// kvcheck --stats [--json]: the statistics on standard output.
int stats_main(platform::FileSystem& files, const std::string& folder, const std::string& dictionary, bool json) {
    tools::DatabaseStats stats;
    std::string error;
    if (!tools::database_stats(files, folder, dictionary, stats, error)) {
        platform::write_standard_error(std::string("kvcheck: ") + error.c_str() + "\n");
        return tools::kExitCannot;
    }
    // A journal found here is named but does not touch the exit code, which depends on
    // stats.warnings: a pending change alone still ends with 0.
    const change::PendingChange pending = change::pending_change(files, folder, dictionary);
    for (const auto& journal : pending.journals())
        platform::write_standard_error("kvcheck: " + journal +
                                       ": a change was cut off; the statistics are of the files as they are\n");
    for (const auto& w : stats.warnings) platform::write_standard_error(std::string("kvcheck: ") + w.c_str() + "\n");
    tools::StandardOutput out("kvcheck");
    out.write(json ? tools::stats_json_lines(stats) : tools::stats_table(stats));
    // Warnings give 1, and standard output that cannot be written raises either code to 2.
    return out.finish(stats.warnings.empty() ? tools::kExitOk : tools::kExitProblems);
}

}  // namespace

int main(int argc, char** argv) {
    tools::CommonOptions o = tools::parse_common_options(argc, argv);
    // --stats and --json are kvcheck's own; the rest is the folder.
    const auto take = [&](const char* option) {
        // Counted before the removal, so that the caller can tell an option given twice from one
        // given once.
        const auto n = std::count(o.rest.begin(), o.rest.end(), option);
        o.rest.erase(std::remove(o.rest.begin(), o.rest.end(), option), o.rest.end());
        return n;
    };
    // Must run before folder_command_line(), which would refuse both as unknown options: "--stats
    // --json DB" leaves only "DB" in o.rest.
    const auto stats = take("--stats"), json = take("--json");
    std::string folder;
    int code = 0;
    // An error from parsing is kept, as both checks ask for an empty o.error first. Setting it
    // does not hide --help, which folder_command_line() answers before it looks at the error.
    if (o.error.empty() && (stats > 1 || json > 1)) o.error = "--stats or --json given twice";
    if (o.error.empty() && json && !stats) o.error = "--json goes with --stats";
    // False also covers help and version, so `code` may be 0 here as well as a usage error.
    if (!tools::folder_command_line(o, "kvcheck", kHelp, folder, code)) return code;
    platform::FileSystem& files = platform::host_file_system();
    // The reason is already on standard error, so only the exit code is left to give.
    if (!tools::reader_may_open(files, folder, o, "kvcheck")) return tools::kExitCannot;
    if (stats) return stats_main(files, folder, o.dictionary, json > 0);
    tools::CheckResult r = tools::check_folder(files, folder, o.dictionary);
    // kvcheck changes nothing: a change that a crash cut short is only named.
    const change::PendingChange pending =
        r.opened ? change::pending_change(files, folder, o.dictionary) : change::PendingChange{};
    // The text names the tools that can undo a change; whether it holds " -d " also decides below
    // if the advice on kvload and kvrepair spells out the dictionary.
    const std::string tools_for = change::recovering_tools(o.dictionary);
    if (!pending.move.empty())
        r.problems.insert(r.problems.begin(), pending.move + ": a move into the folder for " + o.dictionary +
                                                  " was cut short; " +
                                                  (tools_for.find(" -d ") == std::string::npos
                                                       ? std::string("kvload or kvrepair")
                                                       : "kvload or kvrepair with -d " + o.dictionary) +
                                                  " finishes it");
    // Inserted at the front after the move's line, so with both pending the undo comes first, then
    // the move, then what the checker found.
    if (!pending.undo.empty())
        r.problems.insert(r.problems.begin(), pending.undo + ": a change of " + o.dictionary + " was cut off; " +
                                                  tools_for + " undoes it");
    // Nothing was looked up or added for a database that did not open, so r.error is the whole
    // result.
    if (!r.opened) {
        platform::write_standard_error(std::string("kvcheck: ") + r.error.c_str() + "\n");
        return tools::kExitCannot;
    }
    tools::StandardOutput out("kvcheck");
    for (const auto& line : r.problems) out.line(line);
    // Checked before the summary, so that no count is announced for problem lines that never
    // arrived.
    if (!out.finish()) return tools::kExitCannot;
    // The count is a summary, which --quiet drops; the problems stay.
    if (!o.quiet)
        platform::write_standard_error(r.problems.empty()
                                           ? std::string("kvcheck: no problems\n")
                                           : "kvcheck: " + std::to_string(r.problems.size()) + " problem" +
                                                 (r.problems.size() == 1 ? "" : "s") + "\n");
    // A pending move or undo is in r.problems too, so an otherwise sound database with one of them
    // ends with 1.
    return r.problems.empty() ? tools::kExitOk : tools::kExitProblems;
}
