// What the sysop tools share: reading and writing whole files, the database
// folder and dictionary named on a command line, and reading a dictionary
// file into a catalog.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "format/dictionary.h"
#include "platform/file_system.h"

namespace tools {

// Exit codes of the tools.
inline constexpr int kExitOk = 0;
inline constexpr int kExitProblems = 1;   // bad input, or problems found
inline constexpr int kExitCannot = 2;     // a file or the database cannot be opened, read or written
inline constexpr int kExitUsage = 4;      // wrong command line

// The dictionary file the door's programs open.
inline constexpr char kDefaultDictionary[] = "KV01CDB.DBD";

// Every function of the tools that touches a file does it through the file
// layer it is given (`files`): the programs pass the host's, tests an
// in-memory, fault-injecting or power-loss one.

// A whole file as bytes or text. A name that does not exist as written is
// looked up without regard to letter case, as DOS would.
bool read_file(platform::FileSystem& files, const std::string& path, std::vector<std::uint8_t>& out,
               std::string& error);
bool read_text_file(platform::FileSystem& files, const std::string& path, std::string& out, std::string& error);

// Writes the bytes to a temporary file next to `path`, syncs it and renames
// it over `path`, so that `path` is either the old file or the complete new
// one. The temporary file gets a name of its own and is created new, never
// through a link or into a file that exists; a link at `path` is replaced,
// not followed.
bool write_file_replacing(platform::FileSystem& files, const std::string& path, const std::vector<std::uint8_t>& bytes,
                          std::string& error);

// Makes the file anew (emptying one that exists) with the bytes and syncs
// it. False when any step fails.
bool write_synced(platform::FileSystem& files, const std::string& path, const std::vector<std::uint8_t>& bytes);

// The data files of record types that are missing although the database
// holds records of them: the type's key file holds entries. A type that
// never held a record may lack its files, as the engine and kvload create
// them only when first used; of a type without keys a missing data file
// cannot be told from one never created.
std::vector<std::string> missing_data_files(platform::FileSystem& files, const std::string& folder,
                                            const format::Catalog& c);

// The folder as the directory prefix the engine joins names to ("" stays
// "": the current directory).
std::string directory_prefix(const std::string& folder);

// Joins a folder and a file name ("" is the current directory).
std::string join_path(const std::string& folder, const std::string& name);

// Why a name in `folder` cannot be opened when the folder is the reason:
// "the folder F does not exist" or "F is a file, not a folder"; "" when
// the folder is there (or is the current one).
std::string missing_folder(platform::FileSystem& files, const std::string& folder);

// A folder as messages name it and as a folder sync takes it: "" is ".".
inline std::string shown_folder(const std::string& folder) { return folder.empty() ? "." : folder; }

// A name in upper case ASCII, as DOS compares file names.
inline std::string upper_name(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// Reads and decodes a dictionary file. False with `error` when the file
// cannot be read or is shorter than its header says.
bool load_dictionary(platform::FileSystem& files, const std::string& path, format::Catalog& out,
                     std::string& error);
// The same for the bytes of a dictionary file already read (`path` names it
// in the error).
bool decode_dictionary_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes, format::Catalog& out,
                             std::string& error);

// The common options: [-d NAME | --dictionary NAME], --help and --version,
// taken out of the argument list; the other arguments stay in `rest`.
struct CommonOptions {
    std::string dictionary = kDefaultDictionary;
    bool help = false;
    bool version = false;
    std::vector<std::string> rest;
    std::string error;  // a malformed option
};
CommonOptions parse_common_options(int argc, char** argv);

// Prints the help or the version line when the options ask for one. True
// when it did; `exit_code` is then what the tool returns.
bool answered_help_or_version(const CommonOptions& o, const char* tool, const char* help, int& exit_code);

// The command line of a tool that takes one optional folder: shows the help,
// the version or a usage error. True when the tool goes on, with `folder` set ("" for
// the current folder); otherwise `exit_code` is what the tool returns.
bool folder_command_line(const CommonOptions& o, const char* tool, const char* help, std::string& folder,
                         int& exit_code);

}  // namespace tools
