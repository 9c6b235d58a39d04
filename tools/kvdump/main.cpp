// kvdump: writes every record of a database as JSON Lines on standard output.
#include <string>
#include <vector>

#include "tools/cli/options.h"
#include "tools/cli/standard_output.h"
#include "tools/records/code_page.h"
#include "tools/kvdump/dump.h"
#include "platform/file_system.h"
#include "platform/std_streams.h"

namespace {

// Turns the command line into one dump and an exit code. The arguments are parsed in steps: the
// common options first, then the code page, then the filter options, each step leaving its
// unclaimed operands for the next. With --type the lines are gathered whole in one string before
// they are written; without it they stream out in pieces through the same string. Both ways end in
// the same final write, and the warnings collected in the result decide the exit code.
const char kHelp[] =
    "Usage: kvdump [-d DICTIONARY] [--codepage CP] [DIR] [--type NAME [--key FIELD=VALUE] [--slots]]\n"
    "\n"
    "Writes every record of the database in DIR (default: the current folder)\n"
    "on standard output, one JSON object a line:\n"
    "\n"
    "  {\"type\":\"B2_FILES\",\"fields\":{\"Dnloader\":\"Anna Berg\",\"Status\":0},\"owners\":{\"B1_FILES\":\"KESTRA11.ZIP\"}}\n"
    "\n"
    "Record types come in dictionary order, the records of a type in the order of\n"
    "their slots. \"fields\" holds every field: text as a string in UTF-8,\n"
    "converted from the code page (trailing NULs dropped, control bytes as\n"
    "\\u00XX), integers and floats as numbers (\"Infinity\", \"-Infinity\", \"NaN\" and\n"
    "\"NaN:0x...\" as strings). \"owners\" gives, for each set the record is\n"
    "connected in, its owner's first key value; {\"key\":V,\"nth\":N} when several\n"
    "owners share V, {\"nth\":N} when the owner type has no key. kvload reads\n"
    "this form back. The database is only read, and opened for reading only, so\n"
    "a database that cannot be written is dumped too.\n"
    "\n"
    "  -d, --dictionary NAME   the dictionary file (default KV01CDB.DBD)\n"
    "  --quiet                 no notes, summaries or warnings on standard error\n"
    "  --wait SECONDS          wait that long while a tool changes the database\n"
    "  --type NAME             only the records of that record type (exactly as\n"
    "                          named, or else in any letter case when that names\n"
    "                          one type)\n"
    "  --key FIELD=VALUE       with --type: only the records whose key FIELD\n"
    "                          equals VALUE as the key compares (text without\n"
    "                          regard to letter case), found through the key, in\n"
    "                          key order; VALUE is written as in the lines, a\n"
    "                          number or a text (bare or as a JSON string), UTF-8\n"
    "  --slots                 with --type: each line begins with the record's\n"
    "                          slot, {\"slot\":N,\"type\":...}, as kvedit --slot and\n"
    "                          kvrepair name it (such lines are not for kvload)\n"
    "  --codepage CP           the door's code page of the texts: 437, 850 or raw\n"
    "                          (default: KV_CODEPAGE, or else 437); raw writes\n"
    "                          bytes from 0x80 as \\u00XX, as version 1.2 did\n"
    "\n"
    "Exit codes: 0 done; 1 damage met (reported on standard error; the records\n"
    "concerned are left out or dumped without their owner), a data file is\n"
    "missing or unreadable, or --type or --key names no record type or key\n"
    "field, or a value that does not fit it; 2 the dictionary cannot be read,\n"
    "or standard output cannot be written; 3 --key found no record (said on\n"
    "standard error); 4 wrong command line.\n"
    "\n"
    "DOS paths (C:\\BBS\\KESTRAVA) are taken below the host folder KV_DRIVE_C names\n"
    "(one variable per drive letter, KV_DRIVE_A to KV_DRIVE_Z). KV_CODEPAGE names\n"
    "the code page when --codepage does not.\n";

// Takes --type NAME and --key FIELD=VALUE out of the operands. False with
// `why` when one lacks its value, --key's is no FIELD=VALUE, or --key
// comes without --type.
bool take_filter(std::vector<std::string>& rest, tools::DumpFilter& filter, bool& filtered, std::string& why) {
    // Operands not claimed here keep their order. They replace rest only on success, so a refused
    // command line leaves rest as it was, though filter may be partly filled.
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const std::string& a = rest[i];
        if (a == "--slots") {
            filter.slots = true;
            continue;
        }
        // A null pointer marks an operand that is neither option. When an option is given twice,
        // the later value replaces the earlier one.
        std::string* into = a == "--type" ? &filter.type : a == "--key" ? &filter.key : nullptr;
        if (!into) {
            kept.push_back(a);
            continue;
        }
        // An empty value is refused like a missing one, so a non-empty filter.key further down
        // means that --key was given. The next operand is taken whatever it looks like: in "--type
        // --key" the type name becomes "--key".
        if (i + 1 >= rest.size() || rest[i + 1].empty()) {
            why = a + " needs a value";
            return false;
        }
        *into = rest[++i];
        if (a == "--type") filtered = true;
        // The reference a still names the option here, although i has moved on to its value.
        // "Name=" passes with an empty VALUE, while "Name" and "=Ann" are refused.
        if (a == "--key" && (into->find('=') == std::string::npos || (*into)[0] == '=')) {
            why = "--key needs FIELD=VALUE (as in --key Name=Ann), not " + *into;
            return false;
        }
    }
    // Checked after the loop, so that --key or --slots may stand before --type. When both lack it,
    // the message names --key.
    if ((!filter.key.empty() || filter.slots) && !filtered) {
        why = std::string(filter.key.empty() ? "--slots" : "--key") + " needs --type";
        return false;
    }
    rest = kept;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    tools::CommonOptions o = tools::parse_common_options(argc, argv);
    tools::DumpFilter filter;
    bool filtered = false;
    std::string why;
    tools::CodePage code_page = tools::CodePage::cp437;
    // Skipped for help, version or an earlier parse error, which are left to folder_command_line.
    // The code page is taken first, and a failure there keeps take_filter from running, so why
    // holds the first complaint.
    if (!o.help && !o.version && o.error.empty() &&
        (!tools::take_code_page(o.rest, code_page, why) || !take_filter(o.rest, filter, filtered, why))) {
        platform::write_standard_error(std::string("kvdump: ") + why.c_str() + "\nTry kvdump --help.\n");
        return tools::kExitUsage;
    }
    std::string folder;
    int code = 0;
    if (!tools::folder_command_line(o, "kvdump", kHelp, folder, code)) return code;
    std::string out, error;
    platform::FileSystem& files = platform::host_file_system();
    if (!tools::reader_may_open(files, folder, o, "kvdump")) return tools::kExitCannot;
    tools::DumpResult result;
    tools::StandardOutput standard_output("kvdump");
    filter.code_page = code_page;
    if (filtered) {
        code = tools::dump_filtered(files, folder, o.dictionary, filter, out, result, error);
        // Warnings alone do not lead here: dump_filtered still returns kExitOk with them, and they
        // are reported at the end. On any other code the text in out is dropped unwritten.
        if (code != tools::kExitOk) {
            platform::write_standard_error(std::string("kvdump: ") + error.c_str() + "\n");
            return code;
        }
    } else {
        // Lines go out as they are made, in pieces of about 64 KiB.
        const auto emit = [&](std::uint32_t, const std::string& line) {
            out += line;
            // Tested after a whole line is added, so a piece never ends inside a line and may
            // exceed 65536 bytes: 65500 bytes held plus a line of 200 go out as 65700.
            if (out.size() >= (64u << 10)) {
                standard_output.write(out);
                out.clear();
            }
        };
        // This fails only on the dictionary or an unfinished change, both checked before the first
        // line is emitted, so no partial dump precedes the error.
        if (!tools::dump_database_to(files, folder, o.dictionary, emit, result, error, code_page)) {
            platform::write_standard_error(std::string("kvdump: ") + error.c_str() + "\n");
            return tools::kExitCannot;
        }
    }
    // Writes the whole filtered dump, or the last streamed piece that stayed below the limit.
    standard_output.write(out);
    // A failed output outranks damage: it returns before the warnings are printed.
    if (!standard_output.finish()) return tools::kExitCannot;
    // --quiet drops the warnings; the exit code still tells of them.
    if (!o.quiet)
        for (const auto& w : result.warnings) platform::write_standard_error(std::string("kvdump: ") + w.c_str() + "\n");
    // The lines that could be made are already written by now. Two good records and one unreadable
    // slot give two lines, one warning and kExitProblems.
    return result.warnings.empty() ? tools::kExitOk : tools::kExitProblems;
}
