// Which slots of a data file hold live records. A slot below next_slot is
// free when it was never written (its data_offset is not the record type's),
// when its free_link is not 0 and it is linked in no set (a live record's
// free_link is always 0: the slot is on a free-slot chain or was being
// freed; a linked one has a damaged free_link), when the header's free-slot chain
// or the free_link of a free slot names it and it is linked in no set (a
// record is deleted only once it is disconnected, and a freed slot keeps
// the pointers it had), and live otherwise. Key entries are not taken as
// evidence of life or death: key pages that a node's cache held are lost
// in a crash, so the key file may lag behind the data file by any number of
// calls.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tools/repair/repair_model.h"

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
