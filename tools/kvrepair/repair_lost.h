// Naming the records a repair does not keep: their type and slot, the key
// values the old key entries still hold for them, and the members that named
// them as their owner and are left unconnected.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/kvrepair/repair_model.h"

namespace tools {

// A record the repair does not keep, named by what the old key entries and
// set links still say of it.
struct LostRecordName {
    std::string type;
    std::uint32_t slot = 0;
    std::vector<std::string> keys;       // FIELD=VALUE as kvdump --key takes them, from the old key entries
    std::vector<std::uint32_t> members;  // slots of members that named it as their owner, left unconnected
    std::string description;             // the whole line
};

namespace repair {

// Names each record of `lost`, in order, from the old key files and the
// slots as found (before the set repair changes them).
std::vector<LostRecordName> name_lost_records(const Database& db, const std::vector<LostRecord>& lost);

// Names each record of `doubtful` (kept, but on weak evidence) by the key
// values its slot holds, in kvdump --key form, and by its slot, with the
// commands that show it and that delete it if it was a deleted record.
std::vector<LostRecordName> name_doubtful_records(const Database& db, const std::vector<LostRecord>& doubtful);

}  // namespace repair

}  // namespace tools
