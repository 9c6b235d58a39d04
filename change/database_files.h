// The files of a database folder as the change path and the tools reach
// them: whole files read and written through a file layer, names in the
// folder, the data files a database lacks, and the dictionary file read
// into a catalog.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "format/dictionary.h"
#include "platform/file_system.h"

namespace tools {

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

// The atomic replace of a whole file is replace_file.h's.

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

// One line for each of the database files `names` that `folder` also holds
// under another letter case (a case twin, which the engine does not use).
std::vector<std::string> case_duplicates(platform::FileSystem& files, const std::string& folder,
                                         const std::vector<std::string>& names);

}  // namespace tools
