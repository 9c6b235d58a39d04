// kvdump: writes every record of a database as JSON Lines on standard output.
#include <cstdio>
#include <string>

#include "tools/common.h"
#include "tools/dump.h"

namespace {

const char kHelp[] =
    "Usage: kvdump [-d DICTIONARY] [DIR]\n"
    "\n"
    "Writes every record of the database in DIR (default: the current folder)\n"
    "on standard output, one JSON object a line:\n"
    "\n"
    "  {\"type\":\"B2_FILES\",\"fields\":{\"Dnloader\":\"Anna Berg\",\"Status\":0},\"owners\":{\"B1_FILES\":\"KESTRA.ZIP\"}}\n"
    "\n"
    "Record types come in dictionary order, the records of a type in the order of\n"
    "their slots. \"fields\" holds every field: text as a string of its bytes\n"
    "(trailing NULs dropped, other bytes outside printable ASCII as \\u00XX),\n"
    "integers and floats as numbers (\"Infinity\", \"-Infinity\", \"NaN\" and\n"
    "\"NaN:0x...\" as strings). \"owners\" gives, for each set the record is\n"
    "connected in, its owner's first key value; {\"key\":V,\"nth\":N} when several\n"
    "owners share V, {\"nth\":N} when the owner type has no key. kvload reads\n"
    "this form back. The database is only read.\n"
    "\n"
    "  -d, --dictionary NAME   the dictionary file (default KV01CDB.DBD)\n"
    "\n"
    "Exit codes: 0 done; 1 damage met (reported on standard error; the records\n"
    "concerned are left out or dumped without their owner), or a data file is\n"
    "missing or unreadable; 2 the dictionary cannot be read, or standard output\n"
    "cannot be written; 4 wrong command line.\n";

}  // namespace

int main(int argc, char** argv) {
    tools::CommonOptions o = tools::parse_common_options(argc, argv);
    std::string folder;
    int code = 0;
    if (!tools::folder_command_line(o, "kvdump", kHelp, folder, code)) return code;
    std::string out, error;
    tools::DumpResult result;
    if (!tools::dump_database(folder, o.dictionary, out, result, error)) {
        std::fprintf(stderr, "kvdump: %s\n", error.c_str());
        return tools::kExitCannot;
    }
    tools::write_standard_output(out);
    if (!tools::finish_standard_output("kvdump")) return tools::kExitCannot;
    for (const auto& w : result.warnings) std::fprintf(stderr, "kvdump: %s\n", w.c_str());
    return result.warnings.empty() ? tools::kExitOk : tools::kExitProblems;
}
