// The data file of a record type: a 32-byte header, then fixed-length slots
// numbered from 1. A slot holds its data offset and free-slot link, the set
// pointers (owner pointers for each set the type owns, member pointers for
// each set it is a member of) and the record's data. Freed slots form a
// chain from the header's free_slot_head through each slot's free_link.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "format/bytes.h"
#include "format/codes.h"

namespace format {

// A 32-byte header image's fields, read and changed in place.
inline std::uint32_t header_next_slot(const std::uint8_t* h) { return get32(h + 12); }
inline void set_header_next_slot(std::uint8_t* h, std::uint32_t v) { put32(h + 12, v); }
inline std::uint32_t header_free_slot_head(const std::uint8_t* h) { return get32(h + 16); }
inline void set_header_free_slot_head(std::uint8_t* h, std::uint32_t v) { put32(h + 16, v); }
inline std::uint16_t header_slot_length(const std::uint8_t* h) { return get16(h + 20); }
inline void set_header_slot_length(std::uint8_t* h, std::uint16_t v) { put16(h + 20, v); }

// The file_name of a key or data file header: the file's own name, padded
// with NUL bytes (not terminated when it has 12 characters).
using FileName = std::array<std::uint8_t, kFileNameSize>;
FileName file_name_field(const std::string& name);
// Whether the header's first 12 bytes hold the name so.
bool holds_file_name(const std::uint8_t* header, const std::string& name);

// A data file header decoded.
struct DataHeader {
    FileName file_name{};
    std::uint32_t next_slot = 0;       // the next slot never used; 1 in a new file
    std::uint32_t free_slot_head = 0;  // 0: no free slot
    std::uint16_t slot_length = 0;
};
// False when fewer than 32 bytes are given.
bool decode_data_header(std::span<const std::uint8_t> bytes, DataHeader& out);
// The header's 32 bytes (the last 10 zero).
std::array<std::uint8_t, kFileHeaderSize> encode_data_header(const DataHeader& h);
// The header of a new data file of this name and slot length.
DataHeader new_data_header(const std::string& name, std::uint16_t slot_length);

// Byte position of slot `address` (from 1): 32 + (address - 1) x length.
inline std::uint64_t slot_position(std::uint32_t address, std::uint32_t slot_length) {
    return kFileHeaderSize + std::uint64_t(address - 1) * slot_length;
}
// The slots a file of `file_size` bytes holds wholly.
inline std::uint64_t slots_in_file(std::uint64_t file_size, std::uint32_t slot_length) {
    return file_size > std::uint64_t(kFileHeaderSize) ? (file_size - kFileHeaderSize) / slot_length : 0;
}

// The slot header: the data offset (kDataOffsetSize bytes), then the free
// link.
inline constexpr int kDataOffsetSize = 2;
inline std::uint16_t slot_data_offset(const std::uint8_t* slot) { return get16(slot + 0); }
inline void set_slot_data_offset(std::uint8_t* slot, std::uint16_t v) { put16(slot + 0, v); }
inline std::uint32_t slot_free_link(const std::uint8_t* slot) { return get32(slot + 2); }
inline void set_slot_free_link(std::uint8_t* slot, std::uint32_t v) { put32(slot + 2, v); }
// A slot's free link read alone from a file: its position and size there,
// and its value in the bytes read.
inline constexpr int kFreeLinkSize = 4;
inline std::uint64_t free_link_position(std::uint32_t address, std::uint32_t slot_length) {
    return slot_position(address, slot_length) + 2;
}
inline std::uint32_t free_link_value(const std::uint8_t* link) { return get32(link); }

// The owner pointers of a set in the owner's slot, and the member pointers
// in the member's slot, at the byte offsets that owner_pointers_offset and
// member_pointers_offset (format/catalog.h) give.
struct OwnerPointers {
    std::uint32_t first_member = 0;
    std::uint32_t last_member = 0;
};
struct MemberPointers {
    std::uint32_t owner_record = 0;
    std::uint32_t prev_member = 0;
    std::uint32_t next_member = 0;
};
inline OwnerPointers owner_pointers(const std::uint8_t* at) { return {get32(at), get32(at + 4)}; }
inline void put_owner_pointers(std::uint8_t* at, const OwnerPointers& p) {
    put32(at, p.first_member);
    put32(at + 4, p.last_member);
}
inline MemberPointers member_pointers(const std::uint8_t* at) { return {get32(at), get32(at + 4), get32(at + 8)}; }
inline void put_member_pointers(std::uint8_t* at, const MemberPointers& p) {
    put32(at, p.owner_record);
    put32(at + 4, p.prev_member);
    put32(at + 8, p.next_member);
}

// How reports name a slot: "slot 7".
std::string slot_label(std::uint32_t address);

// Slot images back to back, slot 1 first, as they lie behind the header.
struct SlotImages {
    const std::uint8_t* bytes = nullptr;
    std::size_t slot_length = 0;
    std::uint32_t count = 0;  // slots held

    bool holds(std::uint32_t a) const { return a >= 1 && a <= count; }
    const std::uint8_t* slot(std::uint32_t a) const { return bytes + std::size_t(a - 1) * slot_length; }
};

// The free-slot chain from `head` as far as it stays among the slots held
// and does not come back to a slot it passed.
struct FreeSlotChain {
    // unreadable: the link of the chain's last slot could not be read
    // (only where the file is read as the walk goes).
    enum class End : std::uint8_t { end, outside, loop, unreadable };
    std::vector<std::uint32_t> slots;  // in chain order
    End end = End::end;
    std::uint32_t stop = 0;  // the address that ended the walk (outside, loop or unreadable)
};
FreeSlotChain walk_free_slots(const SlotImages& images, std::uint32_t head);
// The same walk over a data file that is not in memory: `count` slots of
// `slot_length` bytes, each link read as the walk reaches it through
// `read_at(position, bytes, n)`, which returns whether all n bytes were read.
using ReadAt = std::function<bool(std::uint64_t position, std::uint8_t* bytes, std::size_t n)>;
FreeSlotChain walk_free_slots(std::uint32_t count, std::uint32_t slot_length, std::uint32_t head,
                              const ReadAt& read_at);

// An owner's chain of members from `first`, following next_member. `visit`
// is given each member's address and returns its member pointers' bytes,
// or nullptr to stop there. Returns the address the walk stopped at (0 when
// it reached the chain's end).
template <class Visit>
std::uint32_t walk_member_chain(std::uint32_t first, Visit&& visit) {
    std::uint32_t x = first;
    while (x != 0) {
        const std::uint8_t* at = visit(x);
        if (!at) break;
        x = member_pointers(at).next_member;
    }
    return x;
}

}  // namespace format
