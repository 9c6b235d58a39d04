// kvcheck --stats: what a database holds, per record type and in total,
// read-only through format/ (the data files' headers and free-slot chains,
// the key files' headers and page chains): records, free slots, slots in
// the file, the data and key file sizes, the key pages in use and how full
// they are. As a table for people and as JSON lines for scripts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace tools {

struct TypeStats {
    std::string type;                        // the record type's name; "total" for the totals
    std::string data_file, key_file;         // "" in the totals
    long long records = 0, free_slots = 0, slots = 0;
    long long data_bytes = 0, key_bytes = 0;  // file sizes; 0 for a file not there
    long long key_pages = 0;                  // pages on the key chains
    long long free_key_pages = 0;             // pages on the key file's free-page chain
    long long key_entries = 0;                // entries on those pages
    long long key_capacity = 0;               // entries those pages could hold
};

struct DatabaseStats {
    std::vector<TypeStats> types;  // in dictionary order
    TypeStats total;
    std::vector<std::string> warnings;  // damage met: what it hides is not counted
};

// The statistics of the database in `folder` whose dictionary file is
// `dictionary`. False with `error` when the dictionary cannot be read or is
// not one the engine would open.
bool database_stats(platform::FileSystem& files, const std::string& folder, const std::string& dictionary,
                    DatabaseStats& out, std::string& error);

// The key fill in whole percent (0 without key pages).
int key_fill_percent(const TypeStats& s);

// A table with a heading line, a line per record type and a total line.
std::string stats_table(const DatabaseStats& s);
// One JSON object per line: a line per record type, then {"total":{...}}.
std::string stats_json_lines(const DatabaseStats& s);

}  // namespace tools
