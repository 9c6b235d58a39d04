// kvedit: changes, adds or deletes records of a database one change at a
// time, through the engine.
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/std_streams.h"
#include "platform/stop_signals.h"
#include "change/recovery.h"
#include "change/undo_journal.h"
#include "tools/cli/options.h"
#include "tools/cli/standard_output.h"
#include "tools/records/code_page.h"
#include "tools/kvedit/edit.h"
#include "tools/kvedit/edit_command_line.h"

namespace {

// The help text in its parts, around the journal's name (change/ names
// it).
const char kHelp[] =
    "Usage: kvedit [-d DICTIONARY] [--codepage CP] [DIR] TYPE CHOICE ACTION [--all] [--dry-run]\n"
    "       kvedit [-d DICTIONARY] [--codepage CP] [DIR] --add JSON-LINE [--dry-run]\n"
    "\n"
    "Changes the records of record type TYPE that CHOICE names in the database\n"
    "in DIR (default: the current folder). CHOICE is one of\n"
    "\n"
    "  FIELD=VALUE                the records whose key FIELD equals VALUE, as\n"
    "                             kvdump --type TYPE --key FIELD=VALUE shows them\n"
    "  --slot N                   the record in slot N, as kvdump --type TYPE\n"
    "                             --slots and kvrepair show it\n"
    "  --owner OWNERTYPE FIELD=VALUE\n"
    "                             the members of the one OWNERTYPE record whose\n"
    "                             key FIELD equals VALUE (after a FIELD=VALUE of\n"
    "                             TYPE: those of them that have it)\n"
    "\n"
    "More than one record is refused unless --all; with --all and none, nothing\n"
    "is changed. TYPE is matched exactly, or else in any letter case when that\n"
    "names one record type. Values are written as in kvdump's lines: a number,\n"
    "or a text (bare, or as a JSON string with \\u00XX for a control byte), in\n"
    "UTF-8. ACTION is one of\n"
    "\n"
    "  --set FIELD=VALUE ...      change these fields (the others keep their bytes;\n"
    "                             key entries move with their values)\n"
    "  --delete                   disconnect the record from its owners and delete\n"
    "                             it; refused when it owns members, unless\n"
    "  --disconnect-members       which disconnects them first and says how many\n"
    "                             it left unconnected\n"
    "  --connect OWNERTYPE FIELD=VALUE\n"
    "                             connect it to the one OWNERTYPE record whose\n"
    "                             key FIELD equals VALUE\n"
    "  --disconnect OWNERTYPE     disconnect it from its owner of OWNERTYPE\n"
    "  --add JSON-LINE            add one record in kvdump's form, connected to the\n"
    "                             owners its \"owners\" name\n"
    "\n"
    "  --all                      change every record found\n"
    "  --dry-run                  make the change on a copy and show it; the\n"
    "                             database is left as it is\n"
    "  -d, --dictionary NAME      the dictionary file (default KV01CDB.DBD)\n"
    "  --quiet                    no notes, summaries or warnings on standard error\n"
    "  --wait SECONDS             wait that long for a node of the door (or\n"
    "                             another program) to close the database\n"
    "  --exclusive                refuse where nodes cannot be kept out\n"
    "  --codepage CP              the door's code page of the texts: 437, 850 or\n"
    "                             raw (default: KV_CODEPAGE, or else 437); a\n"
    "                             character it lacks is refused\n"
    "\n"
    "Each record changed is shown before (\"- \") and after (\"+ \") as a JSON\n"
    "line. The dictionary is held in deny-read-write mode while kvedit runs, so\n"
    "no other program can open the database; the door must not run meanwhile\n"
    "(each node keeps copies of key pages that a change would leave stale).\n"
    "The change is all or nothing: it is written through the dictionary's\n"
    "journal (KV01CHG.JNL for the file prefix KV01), and a change a crash or a\n"
    "stop cut off is undone by the next kvedit, kvload or kvrepair run on that\n"
    "dictionary before anything else. A stop (Ctrl+C)\n"
    "drops the change and ends with exit code 128 + the signal.\n"
    "\n"
    "Exit codes: 0 done; 1 no such record, a value that does not fit, a change\n"
    "refused, or damage met where the change would go (nothing changed); 2 the\n"
    "database cannot be opened, held, read or written, or the engine failed\n"
    "(nothing changed); 4 wrong command line; 128 + N stopped by signal N.\n"
    "\n"
    "DOS paths (C:\\BBS\\KESTRAVA) are taken below the host folder KV_DRIVE_C names\n"
    "(one variable per drive letter, KV_DRIVE_A to KV_DRIVE_Z). KV_CODEPAGE names\n"
    "the code page when --codepage does not.\n";


}  // namespace

// The run goes through four stages: options, request, edit, output. Faults of the command line
// gather in `why` and end the run before run_edit is called; later results gather in `out`,
// `diagnostics` and `summary` and are written once run_edit has returned.
int main(int argc, char** argv) {
    // A stop request drops the change in hand (or lets a started commit
    // finish) and then ends the run with 128 + the signal.
    platform::defer_stop_requests();
    // What the common options do not use is left in o.rest, which the two parsers below read.
    tools::CommonOptions o = tools::parse_common_options(argc, argv);
    int code = 0;
    // Comes before o.error is looked at here, so a request for help or the version that this call
    // answers ends the run with the code it sets.
    if (tools::answered_help_or_version(o, "kvedit", kHelp, code)) return code;
    tools::EditRequest request;
    // Holds the first fault found. Each later step runs just while it is empty, so a fault in the
    // common options is not overwritten by one that follows from it.
    std::string why = o.error;
    // Has to run before parse_edit_arguments, which works on the same o.rest and expects to find
    // operands, one action, --all and --dry-run there.
    if (why.empty()) tools::take_code_page(o.rest, request.code_page, why);
    // The returned bool is not used: a refusal counts through the text it leaves in `why`, so a
    // wrong command line must come with a message that is not empty.
    if (why.empty()) tools::parse_edit_arguments(o.rest, request, why);
    if (!why.empty()) {
        // Written even with --quiet, as o.quiet is not consulted here. Going through c_str() ends
        // the message at its first NUL byte, if it holds one.
        platform::write_standard_error(std::string("kvedit: ") + why.c_str() + "\nTry kvedit --help.\n");
        return tools::kExitUsage;
    }
    request.dictionary = o.dictionary;
    // --quiet acts in two places: here it is put into the request, and below it is handed to
    // write_error_lines.
    request.door_warnings = !o.quiet;
    request.exclusion = tools::exclusion_of(o, "kvedit");
    std::string out;
    std::vector<std::string> diagnostics;
    std::string summary;
    // The record lines come back in `out` and the messages in `diagnostics`, so nothing of them is
    // printed by main while the edit is still running.
    code = tools::run_edit(platform::host_file_system(), request, out, diagnostics, &summary);
    tools::StandardOutput standard_output("kvedit");
    standard_output.write(out);
    // Output that could not be written turns success into a failure but does not hide an earlier
    // one: code 0 becomes 2, while a refusal that gave 1 stays 1. finish() is called first in the
    // condition, so it runs whatever the code is.
    if (!standard_output.finish() && code == tools::kExitOk) code = tools::kExitCannot;
    // Appended last, so it follows the warnings and other messages of the run; an empty summary
    // would otherwise add a blank entry.
    if (!summary.empty()) diagnostics.push_back(summary);
    // Called after standard output is finished, and with the code as adjusted above, so a failed
    // write of the output is already counted in it.
    tools::write_error_lines("kvedit: ", diagnostics, o.quiet, code);
    // Asked last, so a stop that arrives while the results are being written still decides the
    // exit code. Zero means no stop was requested. Signal 2, for example, ends the run with 130 in
    // place of the code found so far. As a started commit is allowed to finish, that exit code
    // alone does not tell whether the change was made.
    if (const int signal = platform::stop_request()) {
        platform::write_standard_error(std::string("kvedit: stopped by signal ") + std::to_string(signal) + "\n");
        return change::stopped_exit_code(signal);
    }
    return code;
}
