// Data file headers and the free-slot chain.
#include "format/data_file.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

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

namespace {

// Where a slot's free link lies in it (slot_free_link).
constexpr std::uint64_t kSlotFreeLinkOffset = 2;

// The one walk: `next(a, link)` gives slot a's free link, false when it
// cannot be had. Slots passed are remembered in a bitmap when the file's
// slots are few enough, else in a set (a damaged header may claim billions).
template <typename Next>
FreeSlotChain walk(std::uint32_t count, std::uint32_t head, const Next& next) {
    FreeSlotChain chain;
    constexpr std::uint32_t kBitmapLimit = 1u << 24;
    std::vector<bool> seen_bits(count <= kBitmapLimit ? std::size_t(count) + 1 : 0, false);
    std::unordered_set<std::uint32_t> seen_set;
    auto first_visit = [&](std::uint32_t a) {
        if (count <= kBitmapLimit) {
            if (seen_bits[a]) return false;
            seen_bits[a] = true;
            return true;
        }
        return seen_set.insert(a).second;
    };
    for (std::uint32_t a = head; a != 0;) {
        if (a < 1 || a > count) {
            chain.end = FreeSlotChain::End::outside;
            chain.stop = a;
            break;
        }
        if (!first_visit(a)) {
            chain.end = FreeSlotChain::End::loop;
            chain.stop = a;
            break;
        }
        chain.slots.push_back(a);
        std::uint32_t link = 0;
        if (!next(a, link)) {
            chain.end = FreeSlotChain::End::unreadable;
            chain.stop = a;
            break;
        }
        a = link;
    }
    return chain;
}

}  // namespace

FreeSlotChain walk_free_slots(const SlotImages& images, std::uint32_t head) {
    return walk(images.count, head, [&](std::uint32_t a, std::uint32_t& link) {
        link = slot_free_link(images.slot(a));
        return true;
    });
}

FreeSlotChain walk_free_slots(std::uint32_t count, std::uint32_t slot_length, std::uint32_t head,
                              const ReadAt& read_at) {
    return walk(count, head, [&](std::uint32_t a, std::uint32_t& link) {
        std::uint8_t bytes[4] = {};
        if (!read_at(slot_position(a, slot_length) + kSlotFreeLinkOffset, bytes, sizeof bytes)) return false;
        link = get32(bytes);
        return true;
    });
}

}  // namespace format
