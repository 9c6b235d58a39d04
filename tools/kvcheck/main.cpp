// kvcheck: checks a database read-only with the engine's invariant checker.
#include <string>

#include "tools/kvcheck/check_folder.h"
#include "platform/file_system.h"
#include "change/recovery.h"
#include "platform/std_streams.h"
#include "tools/cli/options.h"
#include "tools/cli/standard_output.h"

namespace {

const char kHelp[] =
    "Usage: kvcheck [-d DICTIONARY] [DIR]\n"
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
    "  -d, --dictionary NAME   the dictionary file (default KV01CDB.DBD)\n"
    "  --wait SECONDS          wait that long while a tool changes the database\n"
    "\n"
    "Exit codes: 0 no problems; 1 problems found; 2 the database cannot be\n"
    "opened, or standard output cannot be written; 4 wrong command line.\n"
    "\n"
    "DOS paths (C:\\BBS\\KESTRAVA) are taken below the host folder KV_DRIVE_C names\n"
    "(one variable per drive letter, KV_DRIVE_A to KV_DRIVE_Z).\n";

}  // namespace

int main(int argc, char** argv) {
    tools::CommonOptions o = tools::parse_common_options(argc, argv);
    std::string folder;
    int code = 0;
    if (!tools::folder_command_line(o, "kvcheck", kHelp, folder, code)) return code;
    platform::FileSystem& files = platform::host_file_system();
    if (!tools::reader_may_open(files, folder, o, "kvcheck")) return tools::kExitCannot;
    tools::CheckResult r = tools::check_folder(files, folder, o.dictionary);
    // kvcheck changes nothing: a change that a crash cut short is only named.
    const change::PendingChange pending = r.opened ? change::pending_change(files, folder) : change::PendingChange{};
    if (!pending.move.empty())
        r.problems.insert(r.problems.begin(),
                          pending.move + ": a move into the folder was cut short; kvload or kvrepair finishes it");
    if (!pending.undo.empty())
        r.problems.insert(r.problems.begin(),
                          pending.undo + ": a change was cut off; kvedit, kvload or kvrepair undoes it");
    if (!r.opened) {
        platform::write_standard_error(std::string("kvcheck: ") + r.error.c_str() + "\n");
        return tools::kExitCannot;
    }
    tools::StandardOutput out("kvcheck");
    for (const auto& line : r.problems) out.line(line);
    if (!out.finish()) return tools::kExitCannot;
    if (r.problems.empty()) platform::write_standard_error("kvcheck: no problems\n");
    else
        platform::write_standard_error("kvcheck: " + std::to_string(r.problems.size()) + " problem" +
                                       (r.problems.size() == 1 ? "" : "s") + "\n");
    return r.problems.empty() ? tools::kExitOk : tools::kExitProblems;
}
