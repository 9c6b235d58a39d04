// kvload: loads a JSON Lines file of records into a database without records.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "format/dictionary.h"
#include "platform/dos_path.h"
#include "tools/base/common.h"
#include "tools/records/load.h"
#include "tools/records/load_append.h"
#include "platform/file_system.h"

namespace {

const char kHelp[] =
    "Usage: kvload [-d DICTIONARY] [DIR] FILE\n"
    "       kvload [-d DICTIONARY] [DIR] --append FILE\n"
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
    "  -d, --dictionary NAME   the dictionary file (default KV01CDB.DBD)\n"
    "\n"
    "Exit codes: 0 loaded; 1 the file has an error, or (--append) the database\n"
    "is damaged where the records would go (nothing loaded); 2 the database\n"
    "cannot be read or written, or holds records already (nothing loaded);\n"
    "4 wrong command line.\n"
    "\n"
    "DOS paths (C:\\BBS\\KESTRAVA) are taken below the host folder KV_DRIVE_C names\n"
    "(one variable per drive letter, KV_DRIVE_A to KV_DRIVE_Z).\n";

int usage(const std::string& why) {
    std::fprintf(stderr, "kvload: %s\nTry kvload --help.\n", why.c_str());
    return tools::kExitUsage;
}

// kvload [DIR] --append FILE.
int append_main(const tools::CommonOptions& o) {
    std::vector<std::string> operands;
    std::string input;
    for (std::size_t i = 0; i < o.rest.size(); ++i) {
        if (o.rest[i] == "--append") {
            if (i + 1 >= o.rest.size() || !input.empty()) return usage("--append needs one FILE");
            input = o.rest[++i];
        } else if (o.rest[i].size() > 1 && o.rest[i][0] == '-') {
            return usage("unknown option " + o.rest[i]);
        } else {
            operands.push_back(o.rest[i]);
        }
    }
    if (operands.size() > 1) return usage("expected [DIR] --append FILE");
    std::string out;
    std::vector<std::string> diagnostics;
    const int code = tools::append_file(platform::host_file_system(), operands.empty() ? "" : operands[0],
                                        o.dictionary, input, out, diagnostics);
    for (const auto& d : diagnostics) std::fprintf(stderr, "kvload: %s\n", d.c_str());
    std::fputs(out.c_str(), stdout);
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    tools::CommonOptions o = tools::parse_common_options(argc, argv);
    int code = 0;
    if (tools::answered_help_or_version(o, "kvload", kHelp, code)) return code;
    if (!o.error.empty()) return usage(o.error);
    for (const auto& a : o.rest)
        if (a == "--append") return append_main(o);
    for (const auto& a : o.rest)
        if (a.size() > 1 && a[0] == '-') return usage("unknown option " + a);
    if (o.rest.empty() || o.rest.size() > 2) return usage("expected [DIR] FILE");
    // A DOS folder (C:\SRV\BBS\DB) is taken as the other tools take it.
    const std::string folder = o.rest.size() == 2 ? platform::resolve_host_path(o.rest[0]) : "";
    const std::string input = o.rest.back();
    platform::FileSystem& files = platform::host_file_system();

    std::string error;
    // A move into place that a kill cut short is finished first.
    std::string moved;
    switch (tools::finish_interrupted_move(files, folder, moved)) {
    case tools::MoveRecovery::none: break;
    case tools::MoveRecovery::finished:
    case tools::MoveRecovery::undone: std::fprintf(stderr, "kvload: %s\n", moved.c_str()); break;
    case tools::MoveRecovery::failed:
        std::fprintf(stderr, "kvload: %s\nkvload: nothing loaded\n", moved.c_str());
        return tools::kExitCannot;
    }
    format::Catalog catalog;
    std::vector<std::uint8_t> dictionary;
    const std::string dictionary_path = tools::join_path(folder, o.dictionary);
    if (!tools::read_file(files, dictionary_path, dictionary, error) ||
        !tools::load_dictionary(files, dictionary_path, catalog, error)) {
        std::fprintf(stderr, "kvload: %s\n", error.c_str());
        return tools::kExitCannot;
    }
    std::string problem = format::validate_catalog(catalog);
    if (!problem.empty()) {
        std::fprintf(stderr, "kvload: %s: %s\n", dictionary_path.c_str(), problem.c_str());
        return tools::kExitCannot;
    }
    std::string text;
    if (!tools::read_text_file(files, input, text, error)) {
        std::fprintf(stderr, "kvload: %s\n", error.c_str());
        return tools::kExitCannot;
    }
    tools::LoadPlan plan;
    tools::LoadError bad;
    if (!tools::read_load_input(catalog, text, plan, bad)) {
        if (bad.column > 0)
            std::fprintf(stderr, "%s:%d:%d: %s\n", input.c_str(), bad.line, bad.column, bad.message.c_str());
        else
            std::fprintf(stderr, "%s:%d: %s\n", input.c_str(), bad.line, bad.message.c_str());
        std::fprintf(stderr, "kvload: nothing loaded\n");
        return tools::kExitProblems;
    }
    if (!tools::load_plan(files, folder, o.dictionary, catalog, dictionary, plan, error)) {
        std::fprintf(stderr, "kvload: %s\nkvload: nothing loaded\n", error.c_str());
        return tools::kExitCannot;
    }
    std::printf("kvload: %ld records loaded", plan.records);
    const char* sep = " (";
    for (std::size_t t = 0; t < plan.by_type.size(); ++t) {
        if (plan.by_type[t].empty()) continue;
        std::printf("%s%s %zu", sep, format::name_of(catalog.record_types[t].name).c_str(), plan.by_type[t].size());
        sep = ", ";
    }
    std::printf("%s\n", plan.records ? ")" : "");
    return tools::finish_standard_output("kvload") ? tools::kExitOk : tools::kExitCannot;
}
