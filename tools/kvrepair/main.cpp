// kvrepair: rebuilds a damaged database from its data files.
#include <string>

#include "platform/file_system.h"
#include "platform/std_streams.h"
#include "platform/stop_signals.h"
#include "change/recovery.h"
#include "tools/cli/options.h"
#include "tools/cli/standard_output.h"
#include "tools/kvrepair/repair_folder.h"

namespace {

// Turns the command line into one call of repair_folder, and its result into output and an exit
// code. main takes --dry-run out itself, leaves the shared options to the common parser and the
// folder to folder_command_line, then sends notes to standard error and the changes, unrepaired
// lines and summary to standard output. The exit code starts as the repair's, passes through the
// output's finish, and gives way to a stop signal that is pending at the end.
const char kHelp[] =
    "Usage: kvrepair [-d DICTIONARY] [--dry-run] [DIR]\n"
    "\n"
    "Repairs the database in DIR (default: the current folder) after a crash or\n"
    "other damage, keeping every record it can prove at its slot with its data\n"
    "unchanged. A slot holds a live record when it was written and is not on\n"
    "the free-slot chain; key entries that hold the record's own values and\n"
    "set pointers that the record names back decide a field that contradicts\n"
    "the rest (next_slot, data_offset, free_link), never alone. It rebuilds the\n"
    "free-slot chains and data file headers, repairs every set occurrence\n"
    "(links both ways, owners, first and last; a member whose links cannot be\n"
    "confirmed is reattached where its links or the set's order place it, or\n"
    "disconnected), and rebuilds the key files of the record types with\n"
    "problems from their live records. Each change is one line on standard\n"
    "output: FILE: PLACE: what it did. Every record it does not keep is named\n"
    "on a not repaired: line by its type, slot, the key values its old key\n"
    "entries hold (as kvdump --key takes them) and the members it leaves\n"
    "unconnected.\n"
    "\n"
    "It refuses to run while another process holds the dictionary. Before it\n"
    "changes anything it copies the whole database, dictionary included, into\n"
    "DIR/KVREPAIR.BAK (which must be empty or missing), so that kvdump\n"
    "DIR/KVREPAIR.BAK shows the old records; the new files are written into\n"
    "DIR/KVREPAIR.TMP and moved into DIR through a journal, so that a crash\n"
    "leaves DIR either as it was or repaired (a rerun finishes an interrupted\n"
    "move).\n"
    "\n"
    "  -d, --dictionary NAME   the dictionary file (default KV01CDB.DBD)\n"
    "  --quiet                 no notes, summaries or warnings on standard error\n"
    "  --wait SECONDS          wait that long for a node of the door (or\n"
    "                          another program) to close the database\n"
    "  --exclusive             refuse where nodes cannot be kept out\n"
    "      --dry-run           report what it would change; change nothing\n"
    "\n"
    "Exit codes: 0 the database checks clean now (with --dry-run: there is\n"
    "nothing to repair); 1 a record was not kept or something could not be\n"
    "repaired (listed), or with --dry-run a run would change something;\n"
    "2 the database cannot be opened, held, read or written, or a change cut\n"
    "off before cannot be finished or undone; 4 wrong command line; 128 + N\n"
    "stopped by signal N. Where several apply, 128 + N wins, then 2, then 1.\n"
    "\n"
    "DOS paths (C:\\BBS\\KESTRAVA) are taken below the host folder KV_DRIVE_C names\n"
    "(one variable per drive letter, KV_DRIVE_A to KV_DRIVE_Z).\n";

}  // namespace

int main(int argc, char** argv) {
    // This comes before any other work, so that a stop request from here on is kept for the repair
    // and the check at the end to act on, instead of ending the process midway.
    platform::defer_stop_requests();
    tools::CommonOptions o = tools::parse_common_options(argc, argv);
    bool dry_run = false;
    std::vector<std::string> rest;
    // --dry-run may stand anywhere among the words the common parser left, and may be repeated. It
    // has to be gone before folder_command_line reads them.
    for (const auto& a : o.rest) {
        if (a == "--dry-run") dry_run = true;
        else rest.push_back(a);
    }
    o.rest = rest;
    std::string folder;
    int code = 0;
    // False ends the run before repair_folder is called, with `code` as the call left it.
    if (!tools::folder_command_line(o, "kvrepair", kHelp, folder, code)) return code;
    // A stop request drops the repair before its move is decided and lets
    // a decided move finish; either way 128 + the signal (repair_folder.h).
    const tools::RepairRun r = tools::repair_folder(platform::host_file_system(), folder, o.dictionary, dry_run, {}, {},
                                                    tools::exclusion_of(o, "kvrepair"));
    tools::write_error_lines("kvrepair: ", r.notes, o.quiet, r.exit_code);
    tools::StandardOutput out("kvrepair");
    // These lines do not depend on --quiet, which is handed only to the call for the notes. With
    // --dry-run they tell what a run would change.
    for (const auto& line : r.changes) out.line(line);
    for (const auto& line : r.unrepaired) out.line("not repaired: " + line);
    if (!r.summary.empty()) out.line("kvrepair: " + r.summary);
    // finish is given the repair's code and its answer replaces it, so the lines have to be handed
    // over before the code is settled.
    code = out.finish(r.exit_code);
    // A stop that came while the lines were written still wins.
    if (const int signal = platform::stop_request()) return change::stopped_exit_code(signal);
    return code;
}
