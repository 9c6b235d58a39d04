// kvload: loads a JSON Lines file of records into a database without records.
#include <algorithm>
#include <string>
#include <vector>

#include "format/dictionary.h"
#include "platform/dos_path.h"
#include "platform/file_system.h"
#include "platform/std_streams.h"
#include "platform/stop_signals.h"
#include "change/move_journal.h"
#include "change/recovery.h"
#include "change/undo_journal.h"
#include "tools/cli/options.h"
#include "tools/cli/standard_output.h"
#include "tools/records/code_page.h"
#include "tools/kvload/load.h"
#include "tools/kvload/append.h"

namespace {

// The help text in its parts, around the journals' names (change/ names
// them).
const char kHelp[] =
    "Usage: kvload [-d DICTIONARY] [--codepage CP] [DIR] FILE\n"
    "       kvload [-d DICTIONARY] [--codepage CP] [DIR] --append FILE\n"
    "       kvload [-d DICTIONARY] [--codepage CP] [DIR] --replace FILE\n"
    "\n"
    "Loads the records of FILE, JSON Lines as kvdump writes them, into the\n"
    "database in DIR (default: the current folder), which must hold no records\n"
    "yet: its dictionary alone, or files without records. Every line is one\n"
    "record with its \"type\", all of its \"fields\" and, optionally, its\n"
    "\"owners\"; empty lines are skipped.\n"
    "\n"
    "The whole file is checked before anything is written; the first bad line\n"
    "is reported as FILE:LINE:COLUMN and nothing is loaded. The database is\n"
    "built in the work folder DIR/KVLOAD.TMP, checked with the engine's checker\n"
    "and only then moved into DIR, so DIR is never left half loaded. Each key\n"
    "is built in one go, in the order that adding the records one by one in\n"
    "file order would give (equal values in file order). The move into DIR is\n"
    "journaled: after a crash during it, the next kvload (or kvrepair) run\n"
    "finishes it before anything else.\n"
    "\n"
    "With --append the records of FILE are added to a database that holds\n"
    "records already, one by one through the engine: keys are updated in place,\n"
    "and owner references name records of the database as well as of FILE\n"
    "({\"key\":V,\"nth\":N} counts those of the database first, in kvdump's\n"
    "order). The whole file is checked first and nothing is added when a line is\n"
    "bad. The database is opened in deny-read-write mode: the door must not run\n"
    "meanwhile. When adding fails part way, the records already added are listed\n"
    "on standard error.\n"
    "\n"
    "With --replace the database's records, whatever it holds, are replaced by\n"
    "those of FILE: the new database is built and checked in DIR/KVLOAD.TMP as\n"
    "above, every data and key file of DIR is copied with the dictionary into\n"
    "DIR/KVLOAD.BAK (kvdump DIR/KVLOAD.BAK reads the old records), and the new\n"
    "files are moved over the old ones through the move journal: all or\n"
    "nothing. A record type FILE has no records of is left with empty files.\n"
    "A KVLOAD.BAK that holds other files is an older backup: kvload refuses\n"
    "until it is moved away.\n"
    "\n"
    "Each way the dictionary is held in deny-read-write mode for the whole\n"
    "run, so that no other program opens the database meanwhile, and a change\n"
    "a crash or a stop cut off (its journals, named from the file prefix:\n"
    "KV01MOV.JNL, KV01CHG.JNL) is finished or undone first. The change is all\n"
    "or nothing; --append writes through the journal KV01CHG.JNL. A stop\n"
    "(Ctrl+C) before the change is written drops it; the run then ends with\n"
    "exit code 128 + the signal.\n"
    "\n"
    "Texts are UTF-8 and stored in the door's code page; a character it lacks is\n"
    "refused. Escapes \\u0080 to \\u00FF mark a dump of version 1.2, whose bytes\n"
    "they are: they are refused unless the code page is raw.\n"
    "\n"
    "  -d, --dictionary NAME   the dictionary file (default KV01CDB.DBD)\n"
    "  --quiet                 no notes, summaries or warnings on standard error\n"
    "  --wait SECONDS          wait that long for a node of the door (or\n"
    "                          another program) to close the database\n"
    "  --exclusive             refuse where nodes cannot be kept out\n"
    "  --codepage CP           the code page: 437, 850 or raw (default:\n"
    "                          KV_CODEPAGE, or else 437); raw takes each\n"
    "                          character U+0000 to U+00FF for its byte and reads\n"
    "                          what version 1.2 wrote\n"
    "\n"
    "Exit codes: 0 loaded; 1 the file has an error, or (--append) the database\n"
    "is damaged where the records would go (nothing loaded); 2 the database\n"
    "cannot be held, read or written, or holds records already (without\n"
    "--replace), or KVLOAD.BAK holds an older backup (nothing loaded); 4 wrong\n"
    "command line; 128 + N stopped by signal N.\n"
    "\n"
    "DOS paths (C:\\BBS\\KESTRAVA) are taken below the host folder KV_DRIVE_C names\n"
    "(one variable per drive letter, KV_DRIVE_A to KV_DRIVE_Z). KV_CODEPAGE names\n"
    "the code page when --codepage does not.\n";


// Written straight to standard error, so --quiet does not silence it. Call it only once a stop
// request is there, as the signal's number goes into both the message and the exit code.
int stopped() {
    const int signal = platform::stop_request();
    platform::write_standard_error(std::string("kvload: stopped by signal ") + std::to_string(signal) + "\n");
    return change::stopped_exit_code(signal);
}

// Returns the exit code so that a caller can report and leave in one statement, `return
// usage(...)`.
int usage(const std::string& why) {
    platform::write_standard_error(std::string("kvload: ") + why.c_str() + "\nTry kvload --help.\n");
    return tools::kExitUsage;
}

// kvload [DIR] --append FILE.
int append_main(const tools::CommonOptions& o, tools::CodePage code_page) {
    // What is neither an option nor the FILE of --append; at most one may remain, the DIR.
    std::vector<std::string> operands;
    std::string input;
    for (std::size_t i = 0; i < o.rest.size(); ++i) {
        if (o.rest[i] == "--append") {
            // A second --append is refused here, since `input` is filled by then.
            if (i + 1 >= o.rest.size() || !input.empty()) return usage("--append needs one FILE");
            // Stepping `i` past FILE keeps it out of the checks below, so a FILE that begins with
            // '-' is taken as a name, which --replace in main does not allow.
            input = o.rest[++i];
        } else if (o.rest[i].size() > 1 && o.rest[i][0] == '-') {
            // The size test lets a lone "-" through as an operand.
            return usage("unknown option " + o.rest[i]);
        } else {
            operands.push_back(o.rest[i]);
        }
    }
    // DIR may stand on either side: "DB --append new.jsonl" and "--append new.jsonl DB" both leave
    // DB as the one operand.
    if (operands.size() > 1) return usage("expected [DIR] --append FILE");
    std::string out;
    std::vector<std::string> diagnostics;
    const int code = tools::append_file(platform::host_file_system(), operands.empty() ? "" : operands[0],
                                        o.dictionary, input, out, diagnostics, code_page,
                                        tools::exclusion_of(o, "kvload"));
    // The prefix is given here because append_file returns its lines without it; main passes an
    // empty one, as load_file's lines already carry theirs.
    tools::write_error_lines("kvload: ", diagnostics, o.quiet, code);
    tools::StandardOutput standard_output("kvload");
    standard_output.write(out);
    // The exit code is the one finish() gives back, not `code` itself, so the outcome of writing
    // standard output can count in it.
    const int written = standard_output.finish(code);
    // Asked after the output is done, so a stop that came at any point of the run wins over the
    // exit code of the work.
    if (platform::stop_request()) return stopped();
    return written;
}

}  // namespace

int main(int argc, char** argv) {
    // Comes before everything else, since the rest of the program learns of a stop by asking
    // platform::stop_request() at points of its own choosing.
    platform::defer_stop_requests();
    tools::CommonOptions o = tools::parse_common_options(argc, argv);
    int code = 0;
    // Help and version are answered before o.error is looked at.
    if (tools::answered_help_or_version(o, "kvload", kHelp, code)) return code;
    if (!o.error.empty()) return usage(o.error);
    tools::CodePage code_page = tools::CodePage::cp437;
    std::string why;
    // Has to run before the operands are sorted out: both ways of doing that refuse what is left
    // in o.rest beginning with '-' as an unknown option.
    if (!tools::take_code_page(o.rest, code_page, why)) return usage(why);
    // Counts exact matches anywhere in the arguments, so the one helper serves to find an option
    // and to notice it given twice.
    const auto given = [&](const char* option) { return std::count(o.rest.begin(), o.rest.end(), option); };
    if (given("--append") && given("--replace")) return usage("--append and --replace do not go together");
    // append_main goes through o.rest by itself; from here on only the plain load and --replace
    // are left.
    if (given("--append")) return append_main(o, code_page);
    // kvload [DIR] --replace FILE: FILE is the operand after --replace.
    const bool replace = given("--replace") > 0;
    // Filled in one of two places: from the argument after --replace, or else from the last
    // operand.
    std::string input;
    if (replace) {
        const auto at = std::find(o.rest.begin(), o.rest.end(), std::string("--replace"));
        // The order of the tests matters: `at + 1` is read only once it is known not to be the
        // end. A FILE beginning with '-' is refused, so that an option put there by mistake is not
        // taken for a file name.
        if (given("--replace") > 1 || at + 1 == o.rest.end() || (*(at + 1)).rfind('-', 0) == 0)
            return usage("--replace needs one FILE");
        // Copied before the erase, which makes `at` invalid. "DB --replace new.jsonl" gives
        // new.jsonl as the input and leaves DB alone in o.rest.
        input = *(at + 1);
        o.rest.erase(at, at + 2);
    }
    // Runs after --replace and its FILE are taken out, so anything still looking like an option is
    // unknown. A lone "-" passes as an operand.
    for (const auto& a : o.rest)
        if (a.size() > 1 && a[0] == '-') return usage("unknown option " + a);
    // With --replace, FILE is gone already and only an optional DIR may remain, so 0 or 1
    // operands; without it FILE is still among them, so 1 or 2.
    if (replace ? o.rest.size() > 1 : (o.rest.empty() || o.rest.size() > 2))
        return usage(replace ? "expected [DIR] --replace FILE" : "expected [DIR] FILE");
    // The last operand is FILE: "DB new.jsonl" leaves DB, and "new.jsonl" alone leaves nothing.
    // After this o.rest holds at most the DIR in both ways of loading.
    if (!replace) {
        input = o.rest.back();
        o.rest.pop_back();
    }
    // A DOS folder (C:\SRV\BBS\DB) is taken as the other tools take it.
    const std::string folder = o.rest.empty() ? "" : platform::resolve_host_path(o.rest[0]);

    std::string out;
    std::vector<std::string> diagnostics;
    // The two empty arguments are the step hook and the stop function; without the latter
    // load_file asks platform::stop_request().
    code = tools::load_file(platform::host_file_system(), folder, o.dictionary, input, out, diagnostics, {}, {},
                           code_page, replace, tools::exclusion_of(o, "kvload"));
    // No prefix, because load_file's lines come with "kvload: " or "FILE:LINE:" in front.
    tools::write_error_lines("", diagnostics, o.quiet, code);
    tools::StandardOutput standard_output("kvload");
    standard_output.write(out);
    code = standard_output.finish(code);
    // load_file has already turned a stop it saw into the exit code. Asking again adds the message
    // and also catches a stop that came while the output was written.
    if (platform::stop_request()) return stopped();
    return code;
}
