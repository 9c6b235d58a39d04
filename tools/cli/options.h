// The command line every sysop tool shares: the exit codes, the common
// options (-d/--dictionary, --help, --version, --quiet) and the one-folder
// command line of kvcheck, kvdump and kvrepair.
#pragma once

#include <string>
#include <vector>

#include "change/database_files.h"
#include "change/hold.h"

namespace tools {

// Exit codes of the tools.
inline constexpr int kExitOk = 0;
inline constexpr int kExitProblems = 1;   // bad input, or problems found
inline constexpr int kExitCannot = 2;     // a file or the database cannot be opened, read or written
inline constexpr int kExitUsage = 4;      // wrong command line

// The common options: [-d NAME | --dictionary NAME], --help and --version,
// taken out of the argument list; the other arguments stay in `rest`.
struct CommonOptions {
    std::string dictionary = change::kDefaultDictionary;
    bool help = false;
    bool version = false;
    bool quiet = false;  // --quiet: see below
    // Keeping the door's nodes out: --wait SECONDS (how long to wait for
    // the database to be free) and --exclusive (refuse where they cannot
    // be kept out).
    int wait_seconds = 0;
    bool exclusive = false;
    std::vector<std::string> rest;
    std::string error;  // a malformed option
};
CommonOptions parse_common_options(int argc, char** argv);
// What --wait and --exclusive ask of the hold; its notice goes to standard
// error after "TOOL: ".
change::Exclusion exclusion_of(const CommonOptions& o, const char* tool);
// What kvcheck and kvdump do before they open the database in `folder`:
// wait (--wait) while a tool holds it, and say when another process has a
// file of it open. False, with the reason on standard error, when a tool
// still holds it: the reader then exits 2.
bool reader_may_open(platform::FileSystem& fs, const std::string& folder, const CommonOptions& o, const char* tool);

// --quiet: the notes, summaries and warnings a tool writes on standard error
// are dropped; refusals and errors never are. A tool whose lines for standard
// error are mixed drops them all on a run that ends with kExitOk (they can
// only be notes then) and keeps them all on any other.
bool take_quiet(std::vector<std::string>& arguments);  // removes every --quiet; true when there was one
// Each line with `prefix` before it ("kvedit: ", or "" for lines that carry
// their own), as --quiet lets them through.
void write_error_lines(const std::string& prefix, const std::vector<std::string>& lines, bool quiet,
                       int exit_code);

// Prints the help or the version line when the options ask for one. True
// when it did; `exit_code` is then what the tool returns.
bool answered_help_or_version(const CommonOptions& o, const char* tool, const char* help, int& exit_code);

// The command line of a tool that takes one optional folder: shows the help,
// the version or a usage error. True when the tool goes on, with `folder` set ("" for
// the current folder); otherwise `exit_code` is what the tool returns.
bool folder_command_line(const CommonOptions& o, const char* tool, const char* help, std::string& folder,
                         int& exit_code);

}  // namespace tools
