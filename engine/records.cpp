// Slot storage of the data files: slot transfers, slot allocation from the
// free-slot chain or the end of the file, file growth in 2048-byte steps,
// and the release of a slot onto the free-slot chain.
#include "engine/records.h"

#include <cstring>

#include "engine/call.h"
#include "engine/dictionary.h"
#include "engine/state.h"
#include "engine/files.h"

namespace engine {

namespace {

constexpr std::uint64_t kLargestFileOffset = 0xFFFFFFFFull;  // a DOS file offset is 32 bits

// The slot length of the record type's data file, refused when its slots
// would not hold the layout the dictionary gives the record type (the set
// pointers and the data would lie behind the slot's end).
std::uint16_t checked_slot_length(int record_type) {
    const std::uint16_t length = slot_length(record_type);
    const RecordTypeEntry& rt = state().record_types[static_cast<std::size_t>(record_type)];
    if (length > kRecordBufferSize || length < slot_length_of(rt)) raise_fatal();
    return length;
}

// Byte position of slot `address`; an address whose slot could not lie in a
// DOS file (0, or beyond 32-bit offsets) is refused.
std::uint64_t slot_position(std::uint32_t address, std::uint16_t length) {
    if (address == 0) raise_fatal();
    const std::uint64_t position = format::slot_position(address, length);
    if (position + length > kLargestFileOffset) raise_fatal();
    return position;
}

}  // namespace

int read_slot(int record_type, std::uint32_t address, std::uint8_t* buffer) {
    const std::uint16_t length = checked_slot_length(record_type);
    const std::uint64_t position = slot_position(address, length);
    const platform::Handle h = data_file_handle(record_type);
    if (file_system().read_at(h, position, buffer, length) != length) raise_fatal();
    return length;
}

void prefetch_slot(int record_type, std::uint32_t address) {
    if (address == 0) return;
    const platform::Handle h = state().file_table[static_cast<std::size_t>(data_file_index(record_type))].handle;
    const std::uint16_t length = slot_length(record_type);
    if (h == 0 || length == 0) return;
    file_system().prefetch(h, format::slot_position(address, length), length);
}

int write_slot(int record_type, std::uint32_t address, const std::uint8_t* buffer) {
    const std::uint16_t length = checked_slot_length(record_type);
    const std::uint64_t position = slot_position(address, length);
    const platform::Handle h = data_file_handle(record_type);
    if (file_system().write_at(h, position, buffer, length) != length) raise_fatal();
    mark_written(data_file_index(record_type));
    return length;
}

namespace {

std::uint32_t& tail_of(int record_type) {
    return state().free_slot_tails[static_cast<std::size_t>(record_type)];
}

}  // namespace

std::uint32_t allocate_slot(int record_type) {
    const std::uint16_t length = checked_slot_length(record_type);
    std::uint32_t address = free_slot_head(record_type);
    if (address != 0) {
        std::uint8_t* b = record_buffer(BUF_B);
        read_slot(record_type, address, b);
        set_free_slot_head(record_type, slot_free_link(b));
        if (slot_free_link(b) == 0) tail_of(record_type) = 0;  // the chain's last slot is taken
    } else {
        address = next_slot(record_type);
        slot_position(address, length);  // refuses 0 (a wrapped counter) and slots past 32-bit offsets
        set_next_slot(record_type, address + 1);
        // The slot's offset behind the header, and the first 2048-byte
        // boundary at or after it: a boundary before the slot's end means
        // the file does not cover the slot yet.
        const std::uint64_t c = std::uint64_t(address - 1) * length;
        const std::uint64_t m = (c + kZeroBlockSize - 1) / kZeroBlockSize * kZeroBlockSize;
        if (m - c < length) extend_data_file(record_type);
    }
    write_data_header(record_type);
    return address;
}

std::uint32_t store_new_slot(int record_type, std::uint8_t* image) {
    const std::uint32_t head = free_slot_head(record_type);
    if (head == 0) {
        const std::uint32_t address = allocate_slot(record_type);
        write_slot(record_type, address, image);
        return address;
    }
    std::uint8_t* b = record_buffer(BUF_B);
    read_slot(record_type, head, b);
    const std::uint32_t next = slot_free_link(b);
    // Until the header is written the slot is the chain's head and links on
    // to the rest; once it is, the slot is off the chain and holds the new
    // record.
    set_slot_free_link(image, next);
    write_slot(record_type, head, image);
    set_free_slot_head(record_type, next);
    if (next == 0) tail_of(record_type) = 0;  // the chain's last slot is taken
    write_data_header(record_type);
    if (next != 0) {
        set_slot_free_link(image, 0);
        write_slot(record_type, head, image);
    }
    return head;
}

void extend_data_file(int record_type) {
    const platform::Handle h = data_file_handle(record_type);
    platform::FileSystem& fs = file_system();
    const long long end = fs.size(h);
    if (end < 0) raise_fatal();
    if (fs.write_at(h, static_cast<std::uint64_t>(end), state().zero_block.data(), kZeroBlockSize) !=
        kZeroBlockSize)
        raise_fatal();
    mark_written(data_file_index(record_type));
}

void free_slot(int record_type, std::uint32_t address, std::uint8_t* image) {
    const std::uint32_t head = free_slot_head(record_type);
    if (head != 0) {
        format::set_slot_free_link(image, head);
        write_slot(record_type, address, image);
    }
    set_free_slot_head(record_type, address);
    if (head == 0) tail_of(record_type) = address;
    write_data_header(record_type);
}

std::uint32_t free_slot_tail(int record_type) {
    std::uint32_t& tail = tail_of(record_type);
    if (tail != kSlotTailUnknown) return tail;
    const std::uint32_t handed_out = next_slot(record_type);
    std::uint8_t slot[kRecordBufferSize];
    std::uint32_t last = 0;
    std::uint32_t steps = 0;
    for (std::uint32_t free = free_slot_head(record_type); free != 0; free = slot_free_link(slot)) {
        // A link past the slots handed out, or a chain longer than them
        // (a loop), is damage.
        if (free >= handed_out || ++steps >= handed_out) raise_fatal();
        read_slot(record_type, free, slot);
        last = free;
    }
    tail = last;
    return tail;
}

bool is_live_record(int record_type, std::uint32_t address, const std::uint8_t* image) {
    if (address == 0 || address >= next_slot(record_type)) return false;
    if (slot_free_link(image) != 0) return false;  // linked on in the chain
    const std::uint32_t head = free_slot_head(record_type);
    if (head == 0) return true;  // no free slots
    return address != head && address != free_slot_tail(record_type);
}

const std::uint8_t* slot_data(int record_type, const std::uint8_t* slot) {
    const std::uint16_t offset = slot_data_offset(slot);
    const int length = state().record_types[static_cast<std::size_t>(record_type)].data_length;
    if (offset + length > slot_length(record_type)) raise_fatal();
    return slot + offset;
}

std::uint8_t* slot_data(int record_type, std::uint8_t* slot) {
    return const_cast<std::uint8_t*>(slot_data(record_type, static_cast<const std::uint8_t*>(slot)));
}

}  // namespace engine
