// Which slots of a data file hold live records. A slot is live, as the
// engine has it, when it was written (its data_offset is the record type's)
// and it is not on the free-slot chain that the header starts. Key entries
// count as evidence only where they hold the record's own value, and set
// pointers only where the slot's own pointers name the record back; neither
// makes a slot live alone. Where one field of a slot contradicts the rest,
// that evidence decides and the field is corrected: a next_slot below slots
// that keys name (or that hold records) is raised; a slot whose data_offset
// is wrong but that the evidence names gets the dictionary's; a slot off
// the chain whose free_link is not 0 is a live record when the evidence
// names it (its free_link is cleared later), and otherwise a free slot of a
// piece of chain the header lost, as are the slots that piece links to. A
// slot on a chain that key entries still name is what a delete cut off
// after the header leaves: kept when it is linked in a set (a record is
// disconnected before it is deleted), otherwise its delete is finished and
// the record is reported as not kept (Report::lose).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tools/kvrepair/repair_model.h"

namespace tools::repair {

// Reads record type t's data file image (absent when `file` is nullptr):
// its header, or, when the header is unreadable, the dictionary's slot
// length and a next_slot that covers every slot with a record's
// data_offset. A header whose slot_length disagrees with the dictionary's
// layout makes the file unusable (reported).
void load_data_file(Database& db, int t, const std::vector<std::uint8_t>* file, Report& report);

// Decides every slot of every usable data file (see above).
void decide_liveness(Database& db, Report& report);

// True when any set pointer of the slot is not 0.
bool linked_in_a_set(const Database& db, int t, const std::uint8_t* slot);

}  // namespace tools::repair
