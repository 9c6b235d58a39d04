// What kvddl may write its dictionary over: nothing but a dictionary (or a
// name that is free, or an empty file), never the schema text it compiles,
// whatever name or link leads to it, and not the dictionary of a database
// whose data files hold records unless forced (the records would be left
// unreadable). The existing dictionary is held in deny-read-write mode while
// it is looked at, so that kvddl refuses while another program has the
// database open.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace tools {

struct DictionaryTarget {
    int code = 0;            // kExitOk to go on; otherwise the exit code of the refusal
    std::vector<std::string> reasons;  // the lines for standard error when refused
    platform::Handle held = 0;         // the old dictionary, held (0: there is none)
    bool replaces = false;             // an old dictionary is there (not an empty file)
    bool same = false;                 // ... and holds the very bytes to be written
    // Forced over a database: its data and key files, which kvddl leaves as
    // they are ("KV010000.dat (36 records)", "KV010000.key"), for a note once
    // the dictionary is replaced.
    std::vector<std::string> left;
};

// Checks `dictionary` as the target of compiling `schema` into the bytes
// `replacement`. With `force` a dictionary whose database holds records is
// replaced all the same, and `left` names its files. On kExitOk the caller writes the new dictionary and
// closes `held` first (a file held in deny-read-write mode cannot be
// replaced on every system).
DictionaryTarget check_dictionary_target(platform::FileSystem& files, const std::string& schema,
                                         const std::string& dictionary, const std::vector<std::uint8_t>& replacement,
                                         bool force);

}  // namespace tools
