// kvrepair's work on a database held in memory: the files as found go in,
// the files that change come out, with one line per change. The steps:
// the checker's view of the damage; which slots are live
// (repair_evidence.h); the set occurrences (repair_sets.h); the free-slot
// chains and data file headers (repair_slots.h); the key files of every
// record type whose data or key file had a problem or changed
// (repair_keys.h); and the checker again on the result. Live records stay
// at their slots with their data bytes as they were; only set pointers of
// live slots, free_link of free slots and headers change.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/kvrepair/repair_lost.h"

namespace tools {

struct RepairPlan {
    bool readable = false;  // false: the dictionary is unusable or a database is open here (see `error`)
    std::string error;
    std::vector<std::string> problems_before;  // the checker's lines on the files as found
    std::vector<std::string> changes;          // "FILE: PLACE: what it did"
    std::vector<std::string> unrepaired;       // what could not be repaired, and the checker's lines on the result
    std::vector<LostRecordName> lost;          // records not kept (each also has its line in `unrepaired`)
    std::vector<LostRecordName> doubtful;      // records kept on weak evidence (each has its line in `unrepaired`)
    std::map<std::string, std::vector<std::uint8_t>> new_files;  // by file name: only files whose bytes change
};

// Plans the repair of the database whose dictionary file image is
// `dictionary` (named `dictionary_name`) and whose key and data files are
// `files`, by the engine's file names ("KV010003.key"); a file missing from
// the map is missing. Runs the engine (on an in-memory copy) and so needs
// no database to be open in this process.
RepairPlan plan_repair(const std::vector<std::uint8_t>& dictionary, const std::string& dictionary_name,
                       const std::map<std::string, std::vector<std::uint8_t>>& files);

// The engine's checker on a database given as images, as plan_repair
// runs it: one line per problem. False with `error` when the engine cannot
// open it.
bool check_images(const std::vector<std::uint8_t>& dictionary, const std::string& dictionary_name,
                  const std::map<std::string, std::vector<std::uint8_t>>& files, std::vector<std::string>& problems,
                  std::string& error);

}  // namespace tools
