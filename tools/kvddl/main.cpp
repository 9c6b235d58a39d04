// kvddl: compiles a schema text into a dictionary file, checks a schema, or
// prints a dictionary file back as schema text.
#include <string>
#include <vector>

#include "app/version.h"
#include "change/recovery.h"
#include "tools/cli/options.h"
#include "tools/cli/standard_output.h"
#include "tools/kvddl/ddl.h"
#include "change/database_files.h"
#include "format/catalog.h"
#include "format/dictionary.h"
#include "platform/file_system.h"
#include "platform/path_parts.h"
#include "platform/std_streams.h"
#include "platform/stop_signals.h"
#include "tools/kvddl/dictionary_target.h"

namespace {

// Turns the command line into one of three jobs: compile a schema into a dictionary file, only
// check it, or print a dictionary back as schema text. main first lifts out the switches, then
// matches what is left by count and position and returns the exit code of the chosen function.
// Compiling builds the whole image in memory before the target is looked at, then waits for the
// folder, checks what the target is, lets go of the old file and replaces it. Schema text, help
// and version go to standard output; errors, notes and summaries go to standard error.
const char kHelp[] =
    "Usage: kvddl [--force] SCHEMA DICTIONARY  compile a schema text into a dictionary file\n"
    "       kvddl --check SCHEMA              check a schema text, write nothing\n"
    "       kvddl --print DICTIONARY          print a dictionary file as schema text\n"
    "\n"
    "kvddl says on standard error what it wrote (or that the dictionary was\n"
    "already the same) and what a --check found; --quiet, given with any form,\n"
    "leaves out these summaries and the notes, never the errors.\n"
    "\n"
    "DICTIONARY may be a new name, an empty file or a dictionary; kvddl refuses\n"
    "to write over any other file and over the schema itself. It refuses, too,\n"
    "while another program has the database open, and when the data files of\n"
    "the old dictionary's database hold records (a new dictionary would leave\n"
    "them unreadable): carry them over with kvdump DIR > records.jsonl and\n"
    "kvload NEWDIR records.jsonl into a folder with the new dictionary, or give\n"
    "--force to replace the dictionary all the same (kvddl then names the data\n"
    "and key files it leaves; kvload DIR --replace FILE then loads records\n"
    "under the new dictionary). --wait SECONDS waits that\n"
    "long for a node of the door to close the database; --exclusive refuses\n"
    "where nodes cannot be kept out.\n"
    "\n"
    "A schema declares the file prefix, the record types with their fields, and\n"
    "the sets. '#' starts a comment; every declaration has a line of its own:\n"
    "\n"
    "  prefix \"KV01\"\n"
    "  record A_USERS {\n"
    "      Name    text[31]  key        # key number assigned: the lowest free one\n"
    "      SecLvl  short\n"
    "      Alias   text[20]  key 3      # key number given\n"
    "  }\n"
    "  set B1_FILES -> B2_FILES                 # owner -> member, insertion order\n"
    "  set C1_GROUPS -> C2_GROUPS order Member  # members kept in order of a field\n"
    "\n"
    "Types: char (1 byte, signed), uchar (1 byte, unsigned), text[N] and utext[N]\n"
    "(N bytes of NUL-terminated text), short, ushort, int, uint (2 bytes), long,\n"
    "ulong, float (4 bytes), double (8 bytes); any type takes a length, as in\n"
    "long[6], and 0xNN names a type code. Names that are not plain words\n"
    "(letters, digits, _ $ . @) are written in double quotes, with \\\\, \\\" and\n"
    "\\xHH escapes.\n"
    "\n"
    "Exit codes: 0 done; 1 the schema has errors (each reported as\n"
    "FILE:LINE: message) or DICTIONARY is refused (nothing written); 2 a file\n"
    "cannot be read or written, or the database is open in another program;\n"
    "4 wrong command line; 128 + N stopped by signal N (a stop before the new\n"
    "dictionary is in place leaves the old one).\n"
    "\n"
    "DOS paths (C:\\BBS\\KESTRAVA) are taken below the host folder KV_DRIVE_C names\n"
    "(one variable per drive letter, KV_DRIVE_A to KV_DRIVE_Z).\n";

// Returns the exit code instead of exiting, so main can report and leave in one statement. Passing
// the text through c_str() ends it at its first NUL byte, as the other messages here do.
int usage(const std::string& why) {
    platform::write_standard_error(std::string("kvddl: ") + why.c_str() + "\nTry kvddl --help.\n");
    return tools::kExitUsage;
}

// What a dictionary holds, for the summaries: "3 record types, 12 fields,
// 5 of them keys, 4 sets".
std::string contents(const std::vector<std::uint8_t>& bytes) {
    format::Catalog c;
    std::string unused;
    // Bytes that do not decode give an empty summary rather than an error, since this text only
    // fills out a message.
    if (!change::decode_dictionary_bytes("", bytes, c, unused)) return "";
    int keys = 0;
    for (const auto& f : c.fields)
        if (f.flags & format::kFieldIsKey) ++keys;
    // Picks the singular for exactly 1: 1 gives "1 record type", while 0 and 3 give "0 record
    // types" and "3 record types".
    auto n = [](std::size_t k, const char* one, const char* many) { return std::to_string(k) + (k == 1 ? one : many); };
    return n(c.record_types.size(), " record type", " record types") + ", " + n(c.fields.size(), " field", " fields") +
           ", " + std::to_string(keys) + (keys == 1 ? " of them a key, " : " of them keys, ") +
           n(c.member_of.size(), " set", " sets");
}

// Only notes and summaries may come through here. Errors are written directly, which is why
// --quiet cannot hide them.
void note(bool quiet, const std::string& line) {
    if (!quiet) platform::write_standard_error("kvddl: " + line + "\n");
}

int print_dictionary(platform::FileSystem& files, const std::string& path, bool quiet) {
    format::Catalog catalog;
    std::string error;
    if (!change::load_dictionary(files, path, catalog, error)) {
        platform::write_standard_error(std::string("kvddl: ") + error.c_str() + "\n");
        return tools::kExitCannot;
    }
    std::vector<std::string> notes;
    // The notes come back separately but also stand in the text as comment lines, so --quiet
    // removes them from standard error only.
    std::string text = tools::print_schema(catalog, notes);
    tools::StandardOutput out("kvddl");
    out.write(text);
    // Notes go to standard error, so output redirected to a file stays pure schema text that can
    // be compiled again.
    for (const auto& n : notes) note(quiet, path + ": note: " + n.c_str());
    return out.finish(tools::kExitOk);
}

// A null dictionary_path means check only: the function returns after compiling, before it waits
// for or opens anything at a target, and force and exclusion play no part.
int compile(platform::FileSystem& files, const std::string& schema_path, const std::string* dictionary_path,
            bool force, bool quiet, const change::Exclusion& exclusion = {}) {
    std::string text, error;
    if (!platform::read_text_file(files, schema_path, text, error)) {
        platform::write_standard_error(std::string("kvddl: ") + error.c_str() + "\n");
        return tools::kExitCannot;
    }
    std::vector<std::uint8_t> bytes;
    std::vector<tools::SchemaError> errors;
    if (!tools::compile_schema(text, bytes, errors)) {
        // Each error takes the form FILE:LINE: message, as in "a.txt:4: ...", followed by one line
        // with the count.
        for (const auto& e : errors)
            platform::write_standard_error(std::string(schema_path.c_str()) + ":" + std::to_string(e.line) + ": " +
                                           e.message.c_str() + "\n");
        platform::write_standard_error("kvddl: " + std::to_string(errors.size()) + " error" +
                                       (errors.size() == 1 ? "" : "s") + "; no dictionary written\n");
        return tools::kExitProblems;
    }
    if (!dictionary_path) {
        note(quiet, schema_path + " compiles: " + contents(bytes) + "; nothing written");
        return tools::kExitOk;
    }
    // A tool changing the database there is waited for before its
    // dictionary is read.
    const std::size_t cut = dictionary_path->find_last_of("/\\");
    // The folder is cut after the last slash or backslash, with the separator kept: "db/new.dic"
    // waits on "db/". A bare file name has no separator and passes an empty folder.
    if (!change::wait_for_folder(files, cut == std::string::npos ? std::string() : dictionary_path->substr(0, cut + 1),
                                 exclusion.wait_seconds, error)) {
        platform::write_standard_error(std::string("kvddl: ") + error.c_str() + "; no dictionary written\n");
        return tools::kExitCannot;
    }
    // When the code is kExitOk this may return with the old dictionary still open in target.held,
    // and closing it falls to this function.
    tools::DictionaryTarget target = tools::check_dictionary_target(files, schema_path, *dictionary_path, bytes, force);
    for (const auto& why : target.reasons) platform::write_standard_error(std::string("kvddl: ") + why.c_str() + "\n");
    // A refusal comes back with no handle held, so there is nothing to close on this path.
    if (target.code != tools::kExitOk) return target.code;
    // Let go of the old dictionary only now: a held file cannot be replaced
    // on every system.
    if (target.held) files.close(target.held);
    // Through the one way of changing a database: the hold again, a change
    // a stop cut off finished or undone first, then the new dictionary
    // renamed into place.
    std::vector<std::string> notes;
    // A target that already holds the same bytes takes this path too; target.same only chooses the
    // wording of the summary.
    const bool replaced = change::replace_dictionary(files, *dictionary_path, bytes, notes, error, {}, exclusion);
    if (!replaced) {
        // After a failure the notes are printed even under --quiet, because they belong to the
        // error that follows. After a success they go through note and can be silenced.
        for (const auto& n : notes) platform::write_standard_error(std::string("kvddl: ") + n.c_str() + "\n");
        platform::write_standard_error(std::string("kvddl: ") + error.c_str() + "\n");
        return tools::kExitCannot;
    }
    for (const auto& n : notes) note(quiet, n);
    if (target.same)
        note(quiet, *dictionary_path + " already held this dictionary (" + contents(bytes) + "); its bytes are unchanged");
    else
        note(quiet, "wrote " + *dictionary_path + (target.replaces ? " over the old dictionary: " : ": ") +
                        contents(bytes));
    // The list is filled only when --force was given and the old dictionary's data or key files
    // were found. It reads like "KV010000.dat (36 records), KV010000.key".
    if (!target.left.empty()) {
        std::string list;
        for (const auto& name : target.left) list += (list.empty() ? "" : ", ") + name;
        const std::string folder = platform::split_path(*dictionary_path).folder;
        // An empty folder is shown as "." so that the suggested kvload command still names a
        // directory.
        note(quiet, "--force: the data and key files of the old dictionary are left as they are: " + list +
                        "; kvload " + (folder.empty() ? "." : folder) + " --replace FILE loads records under the new one");
    }
    return tools::kExitOk;
}

// The help or the version line on standard output.
int answer(const std::string& text) {
    tools::StandardOutput out("kvddl");
    out.write(text);
    return out.finish(tools::kExitOk);
}

}  // namespace

int main(int argc, char** argv) {
    platform::FileSystem& files = platform::host_file_system();
    std::vector<std::string> args(argv + 1, argv + argc);
    bool force = false;
    const bool quiet = tools::take_quiet(args);
    // --wait SECONDS and --exclusive, as every changing tool takes them.
    std::vector<std::string> common = {"kvddl"};
    if (quiet) common.push_back("--quiet");
    // Takes the switches out wherever they stand, so the forms below can be matched by count and
    // position. "--force s.txt --wait 5 d.dic" leaves s.txt and d.dic here and puts "--wait" and
    // "5" in common. erase already returns the next element, so only a kept argument steps the
    // iterator on.
    for (auto a = args.begin(); a != args.end();)
        if (*a == "--force") {
            force = true;
            a = args.erase(a);
        } else if (*a == "--exclusive" || a->rfind("--wait", 0) == 0) {
            // Anything that begins with "--wait" is handed on, so the shared parser judges
            // spellings such as "--wait=5".
            common.push_back(*a);
            // Must be worked out before the erase, which moves the iterator on to the value. Only
            // the bare "--wait" takes the following argument with it; as the last argument it is
            // passed on alone.
            const bool next = *a == "--wait" && a + 1 != args.end();
            a = args.erase(a);
            if (next) {
                common.push_back(*a);
                a = args.erase(a);
            }
        } else {
            ++a;
        }
    std::vector<char*> common_argv;
    // These pointers lead into the strings of common, so common must not be changed until the
    // parser has run.
    for (auto& c : common) common_argv.push_back(c.data());
    const tools::CommonOptions o = tools::parse_common_options(static_cast<int>(common_argv.size()), common_argv.data());
    // Checked before the help, so a faulty shared option is reported even when --help is given
    // too.
    if (!o.error.empty()) return usage(o.error);
    const change::Exclusion exclusion = tools::exclusion_of(o, "kvddl");
    // Help is answered wherever it stands among the arguments, while --version counts only when it
    // is the sole one left.
    for (const auto& a : args)
        if (a == "--help" || a == "-h") return answer(kHelp);
    if (args.size() == 1 && args[0] == "--version") return answer(app::version_line("kvddl"));
    // Must come before the two forms below, which would otherwise run and silently ignore --force.
    if (force && args.size() == 2 && (args[0] == "--print" || args[0] == "--check"))
        return usage("--force goes with SCHEMA DICTIONARY only");
    if (args.size() == 2 && args[0] == "--print") return print_dictionary(files, args[1], quiet);
    if (args.size() == 2 && args[0] == "--check") return compile(files, args[1], nullptr, false, quiet);
    // Neither name may begin with a dash, so a mistyped option ends in the usage message instead
    // of being taken for a file.
    if (args.size() == 2 && args[0].rfind("-", 0) != 0 && args[1].rfind("-", 0) != 0) {
        // A stop request before the new dictionary is renamed into place
        // drops it (a change an earlier run cut off is still finished or
        // undone); either way 128 + the signal, which wins over the rest.
        platform::defer_stop_requests();
        const int code = compile(files, args[0], &args[1], force, quiet, exclusion);
        // Asked only after compile has returned and closed its files, and it replaces even a
        // successful code: signal 2 gives 130.
        if (const int signal = platform::stop_request()) {
            platform::write_standard_error(std::string("kvddl: stopped by signal ") + std::to_string(signal) + "\n");
            return change::stopped_exit_code(signal);
        }
        return code;
    }
    // The switches are already gone by now, so "kvddl --force" alone also lands here.
    if (args.empty()) return usage("no schema given");
    return usage("expected SCHEMA DICTIONARY, --check SCHEMA or --print DICTIONARY");
}
