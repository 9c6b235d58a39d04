// kvrepair: rebuilds a damaged database from its data files.
#include <cstdio>
#include <string>

#include "tools/base/common.h"
#include "tools/repair/repair_folder.h"
#include "platform/file_system.h"

namespace {

const char kHelp[] =
    "Usage: kvrepair [-d DICTIONARY] [--dry-run] [DIR]\n"
    "\n"
    "Repairs the database in DIR (default: the current folder) after a crash or\n"
    "other damage, keeping every live record at its slot with its data\n"
    "unchanged. It decides for every slot whether it holds a live record (from\n"
    "its data_offset and free_link, the free-slot chains and the set pointers),\n"
    "rebuilds the free-slot chains and data file headers, repairs every set\n"
    "occurrence (links both ways, owners, first and last; a member whose links\n"
    "cannot be confirmed is reattached where its links or the set's order place\n"
    "it, or disconnected), and rebuilds the key files of the record types with\n"
    "problems from their live records. Each change is one line on standard\n"
    "output: FILE: PLACE: what it did.\n"
    "\n"
    "It refuses to run while another process holds the dictionary. Every file\n"
    "it changes is first copied, unchanged, into DIR/KVREPAIR.BAK (which must\n"
    "be empty or missing); the new files are written into DIR/KVREPAIR.TMP and\n"
    "moved into DIR through a journal, so that a crash leaves DIR either as it\n"
    "was or repaired (a rerun finishes an interrupted move).\n"
    "\n"
    "  -d, --dictionary NAME   the dictionary file (default KV01CDB.DBD)\n"
    "      --dry-run           report what it would change; change nothing\n"
    "\n"
    "Exit codes: 0 the database now checks clean; 1 something could not be\n"
    "repaired (listed); 2 the database cannot be opened, read or written;\n"
    "4 wrong command line.\n"
    "\n"
    "DOS paths (C:\\BBS\\KESTRAVA) are taken below the host folder KV_DRIVE_C names\n"
    "(one variable per drive letter, KV_DRIVE_A to KV_DRIVE_Z).\n";

}  // namespace

int main(int argc, char** argv) {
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
    tools::RepairRun r = tools::repair_folder(platform::host_file_system(), folder, o.dictionary, dry_run);
    for (const auto& line : r.notes) std::fprintf(stderr, "kvrepair: %s\n", line.c_str());
    for (const auto& line : r.changes) std::printf("%s\n", line.c_str());
    for (const auto& line : r.unrepaired) std::printf("not repaired: %s\n", line.c_str());
    if (!r.summary.empty()) std::printf("kvrepair: %s\n", r.summary.c_str());
    return r.exit_code;
}
