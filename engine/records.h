// Data record storage: fixed-length slots in each record type's data file.
// Slot n lies at 32 + (n - 1) x slot_length; a slot holds its data offset,
// the free-slot link, the set pointers and the record's data. Files grow by
// 2048 zero bytes at a time; freed slots form a last-in first-out chain.
#pragma once

#include <cstdint>

#include "format/bytes.h"
#include "engine/state.h"
#include "format/catalog.h"
#include "format/data_file.h"

namespace engine {

// Slot transfers of the record type's data file (opened by the caller;
// the handle is taken from the file table at each use). A failed or short
// transfer is a fatal I/O error; so are record address 0, a slot that would
// lie past 32-bit file offsets, and a header slot_length too short for the
// record type's pointers and data (a file the engine will not work on).
// Both return slot_length.
int read_slot(int record_type, std::uint32_t address, std::uint8_t* buffer);
int write_slot(int record_type, std::uint32_t address, const std::uint8_t* buffer);
// The head of the free-slot chain (read into record buffer B), else a new
// slot at the end, growing the file when the slot reaches a 2048-byte
// boundary; the header copy is written to the file. A next_slot counter
// that wrapped to 0 is a fatal error.
std::uint32_t allocate_slot(int record_type);
// Asks the file layer to start fetching slot `address` of the record
// type's data file, about to be read. Does nothing when the data file is
// not open (it opens nothing), its header copy gives no slot length, or the
// address is 0: a hint, never a read, that no caller can observe.
void prefetch_slot(int record_type, std::uint32_t address);
// Stores a new record's complete image (free_link 0) in a slot: allocates
// it and writes it in an order that a crash at any write leaves either the
// slot still free on an unbroken chain or the new record live. A slot taken
// from the free-slot chain is written first with its free_link still naming
// the next free slot, then the header that takes it off the chain, then, if
// that link was not 0, once more with free_link 0. A slot taken from the end
// is written after the header (never written, it reads as zeros). Returns
// the slot's address; the files end as allocate_slot and write_slot leave
// them.
std::uint32_t store_new_slot(int record_type, std::uint8_t* image);
// Appends the 2048-byte zero block.
void extend_data_file(int record_type);
// Puts the slot (whose current image is given) at the head of the free-slot
// chain and writes the header copy.
void free_slot(int record_type, std::uint32_t address, std::uint8_t* image);

// The last slot of the type's free-slot chain (0 when it is empty). It is
// learned by one walk of the chain (through a buffer of its own, so that no
// record buffer changes) the first time it is needed after the data file
// header was read, and kept up by allocate_slot and free_slot from then on:
// a slot freed onto an empty chain keeps its image and a link of 0, so only
// its place at the chain's end tells it from a live record. A chain that
// links past the slots handed out, or longer than them (a loop), is a fatal
// error.
std::uint32_t free_slot_tail(int record_type);

// Whether slot `address` of the type's open data file, whose image has been
// read, holds a live record: handed out (below next_slot) and not on the
// free-slot chain (not its head, not linked on, not its last slot). Costs no
// walk of the chain once its last slot is known. A record address from a
// currency block may name a freed slot (SET_CURRENCY takes any value, and a
// record saved there may have been deleted since); writing it, or freeing it
// again, would let two records later share the slot.
bool is_live_record(int record_type, std::uint32_t address, const std::uint8_t* image);

// The record's data in a slot image read from the record type's data file:
// at the slot's data_offset, data_length bytes. A data_offset that would put
// the data behind the slot's end (a damaged slot) is a fatal error.
const std::uint8_t* slot_data(int record_type, const std::uint8_t* slot);
std::uint8_t* slot_data(int record_type, std::uint8_t* slot);

// Slot layout (the format layer's).
using format::owner_pointers_offset;
using format::slot_data_offset;
using format::set_slot_free_link;
using format::slot_free_link;
// Offset of the member pointers (owner_record, prev_member, next_member)
// for the set at `ordinal` of the type's member-of chain.
inline int member_pointers_offset(int record_type, int ordinal) {
    return format::member_pointers_offset(state().record_types[static_cast<std::size_t>(record_type)], ordinal);
}

}  // namespace engine
