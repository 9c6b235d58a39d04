// kvrepair: rebuilds a damaged database from its data files.
#include <cstdio>
#include <string>

#include "platform/file_system.h"
#include "platform/stop_signals.h"
#include "tools/base/change.h"
#include "tools/base/common.h"
#include "tools/base/standard_output.h"
#include "tools/repair/repair_folder.h"

namespace {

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

// Thrown from the move's step hook when a stop came before the move was
// decided.
struct Stopped {};

int main(int argc, char** argv) {
    platform::defer_stop_requests();
    tools::CommonOptions o = tools::parse_common_options(argc, argv);
    bool dry_run = false;
    std::vector<std::string> rest;
    for (const auto& a : o.rest) {
        if (a == "--dry-run") dry_run = true;
        else rest.push_back(a);
    }
    o.rest = rest;
    std::string folder;
    int code = 0;
    if (!tools::folder_command_line(o, "kvrepair", kHelp, folder, code)) return code;
    // A stop before the move is decided drops the repair (the backup of
    // files not yet changed may stay: the next run takes it as its own); a
    // stop after it lets the move finish. Either way 128 + the signal.
    bool decided = false;
    const auto hook = [&decided](const std::string& step) {
        if (!decided && platform::stop_request()) throw Stopped{};
        if (step == "rename journal") decided = true;
    };
    tools::RepairRun r;
    try {
        r = tools::repair_folder(platform::host_file_system(), folder, o.dictionary, dry_run, hook);
    } catch (const Stopped&) {
        platform::FileSystem& fs = platform::host_file_system();
        fs.remove(tools::join_path(folder, tools::kMoveJournalDraft));
        fs.remove_folder(tools::join_path(folder, tools::kRepairWork));
        std::fprintf(stderr, "kvrepair: stopped by signal %d before the repaired files were moved in; nothing "
                             "changed\n", platform::stop_request());
        return tools::stopped_exit_code(platform::stop_request());
    }
    for (const auto& line : r.notes) std::fprintf(stderr, "kvrepair: %s\n", line.c_str());
    tools::StandardOutput out("kvrepair");
    for (const auto& line : r.changes) out.line(line);
    for (const auto& line : r.unrepaired) out.line("not repaired: " + line);
    if (!r.summary.empty()) out.line("kvrepair: " + r.summary);
    code = out.finish(r.exit_code);
    if (const int signal = platform::stop_request()) {
        std::fprintf(stderr, "kvrepair: stopped by signal %d\n", signal);
        return tools::stopped_exit_code(signal);
    }
    return code;
}
