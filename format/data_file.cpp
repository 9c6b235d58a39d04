// Data file headers and the free-slot chain.
#include "format/data_file.h"

#include <algorithm>
#include <cstring>

namespace format {

// Converts a data file header between its bytes and DataHeader, and lists freed slots by following
// their links through slot images in memory. file_name_field gives the one padded form of a name
// that new headers and the name check share. It cuts a name at 12 bytes, so holds_file_name cannot
// tell apart names that differ only after that.
FileName file_name_field(const std::string& name) {
    FileName out{};
    std::memcpy(out.data(), name.data(), std::min<std::size_t>(name.size(), kFileNameSize));
    return out;
}

bool holds_file_name(const std::uint8_t* header, const std::string& name) {
    const FileName expected = file_name_field(name);
    return std::memcmp(expected.data(), header, kFileNameSize) == 0;
}

bool decode_data_header(std::span<const std::uint8_t> bytes, DataHeader& out) {
    if (bytes.size() < static_cast<std::size_t>(kFileHeaderSize)) return false;
    const std::uint8_t* h = bytes.data();
    std::memcpy(out.file_name.data(), h, kFileNameSize);
    out.next_slot = header_next_slot(h);
    out.free_slot_head = header_free_slot_head(h);
    out.slot_length = header_slot_length(h);
    return true;
}

std::array<std::uint8_t, kFileHeaderSize> encode_data_header(const DataHeader& d) {
    std::array<std::uint8_t, kFileHeaderSize> h{};
    std::memcpy(h.data(), d.file_name.data(), kFileNameSize);
    set_header_next_slot(h.data(), d.next_slot);
    set_header_free_slot_head(h.data(), d.free_slot_head);
    set_header_slot_length(h.data(), d.slot_length);
    return h;
}

DataHeader new_data_header(const std::string& name, std::uint16_t slot_length) {
    DataHeader h;
    h.file_name = file_name_field(name);
    // Slots count from 1, which leaves address 0 free to mark the end of a chain.
    h.next_slot = 1;
    h.slot_length = slot_length;
    return h;
}

std::string slot_label(std::uint32_t address) { return "slot " + std::to_string(address); }

FreeSlotChain walk_free_slots(const SlotImages& images, std::uint32_t head) {
    FreeSlotChain chain;
    // One element more than the slots, so that an address from 1 to count indexes it directly.
    std::vector<bool> seen(std::size_t(images.count) + 1, false);
    for (std::uint32_t a = head; a != 0;) {
        // Must come first: neither seen[a] nor slot(a) checks its range.
        if (!images.holds(a)) {
            chain.end = FreeSlotChain::End::outside;
            chain.stop = a;
            break;
        }
        // With head 3 and links 3 to 1 to 3, slots ends as 3, 1 and stop is 3.
        if (seen[a]) {
            chain.end = FreeSlotChain::End::loop;
            chain.stop = a;
            break;
        }
        seen[a] = true;
        chain.slots.push_back(a);
        a = slot_free_link(images.slot(a));
    }
    return chain;
}

}  // namespace format
