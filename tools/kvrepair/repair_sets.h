// Repairing set occurrences. A member belongs to the occurrence of the
// owner its owner_record names (when that owner is a live record); the
// chain is what the owner's first_member and the next_member links reach,
// with what its last_member and the prev_member links reach merged in (a
// member reached only from the back goes where the backward walk puts it).
// A member that names the owner but neither walk reaches is reattached
// beside a neighbour its own links name that is in the chain, or, in an
// ordered set, where its order field places it (before the first member
// whose value is greater, as connecting it would), or, when it is the
// occurrence's only member, as that; otherwise it is disconnected. A walk
// stops at a member met twice, so loops are cut. Every link is then
// written both ways, and first and last set from the chain.
#pragma once

#include "tools/kvrepair/repair_model.h"

namespace tools::repair {

// Repairs every set whose owner and member data files are usable.
void repair_sets(Database& db, Report& report);

}  // namespace tools::repair
