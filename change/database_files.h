// The files of a database folder as the change path and the tools see them:
// the dictionary file the door opens, the data files a database lacks, case
// twins of its files, and the dictionary file read into a catalog.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "format/dictionary.h"
#include "platform/file_system.h"
#include "platform/path_parts.h"
#include "platform/whole_files.h"

namespace change {

// The dictionary file the door's programs open.
inline constexpr char kDefaultDictionary[] = "KV01CDB.DBD";

// What a tool says of a dictionary name that is a FIFO, a device or a
// socket, which it never opens (a FIFO would wait for a writer).
inline constexpr char kNotAFile[] = "is not a dictionary: it is a FIFO, a device or a socket, not a file";

// Every function that touches a file does it through the file layer it is
// given (`files`): the programs pass the host's, tests an in-memory,
// fault-injecting or power-loss one. Whole files are read and written with
// platform/whole_files.h, names joined with platform/path_parts.h.

// The data files of record types that are missing although the database
// holds records of them: the type's key file holds entries. A type that
// never held a record may lack its files, as the engine and kvload create
// them only when first used; of a type without keys a missing data file
// cannot be told from one never created.
std::vector<std::string> missing_data_files(platform::FileSystem& files, const std::string& folder,
                                            const format::Catalog& c);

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

}  // namespace change
