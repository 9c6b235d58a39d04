// The free-slot chain and the header of a repaired data file, and the file
// image that holds them.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/kvrepair/repair_model.h"

namespace tools::repair {

// Chains every slot that decide_liveness found free: first the part of the
// old chain that still holds only free slots, in its order, then the other
// free slots in address order. Reports each slot that joins the chain and
// the header's new free_slot_head.
void rebuild_free_chain(Database& db, int t, Report& report);

// The data file's new image: the header (its own name, next_slot,
// free_slot_head, slot_length; other bytes as they were), the slots, zeros
// in the slot after them, and whatever lay behind that; at least as long as the engine grows a file
// for its slots (32 + a multiple of 2048 bytes covering them). Empty when
// the record type has no data file and no records.
std::vector<std::uint8_t> data_file_image(const Database& db, int t);

}  // namespace tools::repair
