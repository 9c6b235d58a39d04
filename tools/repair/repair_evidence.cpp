// Reading a data file's header and slots, and deciding which slots are live.
#include "tools/repair/repair_evidence.h"

#include <algorithm>
#include <cstring>

#include "format/data_file.h"

namespace tools::repair {

namespace {

using format::slot_free_link;
using format::slot_label;

// More slots than this beyond the file's end are taken as a damaged
// next_slot rather than as slots to pad with zeros.
constexpr std::uint32_t kMaxSlotsBeyondEnd = 65536;

// Needs only the front of the slot, so load_data_file can also ask it about a slot that the end of
// the file cuts short. A slot of zeros fails the test as long as the layout's data_offset is not
// 0.
bool has_record_offset(const Layout& l, const std::uint8_t* slot) { return format::slot_data_offset(slot) == l.data_offset; }

}  // namespace

bool linked_in_a_set(const Database& db, int t, const std::uint8_t* slot) {
    const Layout& l = db.layouts[static_cast<std::size_t>(t)];
    // The set pointers fill the bytes between the slot header and the record's data, so one byte
    // that is not 0 is enough and no pointer is decoded. When data_offset equals the header size
    // the loop never runs, and such a record always counts as unlinked.
    for (int i = format::kSlotHeaderSize; i < l.data_offset; ++i)
        if (slot[i] != 0) return true;
    return false;
}

void load_data_file(Database& db, int t, const std::vector<std::uint8_t>* file, Report& report) {
    DataImage& d = db.data[static_cast<std::size_t>(t)];
    const Layout& l = db.layouts[static_cast<std::size_t>(t)];
    d.slot_length = l.slot_length;
    d.exists = file != nullptr;
    if (!file) {
        d.usable = true;
        // Slot addresses start at 1, so live is indexed by address and element 0 is a filler.
        d.live.assign(1, 0);
        return;
    }
    d.original = *file;
    const std::vector<std::uint8_t>& f = *file;
    // The sizes are unsigned: without the test, a file shorter than its header would wrap to a
    // huge body.
    const std::uint64_t body = f.size() > format::kFileHeaderSize ? f.size() - format::kFileHeaderSize : 0;
    const std::uint64_t in_file = format::slots_in_file(f.size(), std::uint32_t(l.slot_length));
    format::DataHeader header;
    bool header_ok = format::decode_data_header(f, header);
    std::uint32_t next = 0;
    if (header_ok) {
        const int length = header.slot_length;
        next = header.next_slot;
        d.free_head = header.free_slot_head;
        const bool named = format::holds_file_name(f.data(), d.name);
        if (length != l.slot_length) {
            // A header that carries the file's own name and a length other than 0 is taken as
            // intact but from another dictionary, so the file is refused. With either missing, the
            // mismatch counts as header damage and the header is rebuilt.
            if (named && length != 0) {
                report.fail(d.name, "header",
                            "slot_length is " + std::to_string(length) + " but the dictionary's layout needs " +
                                std::to_string(l.slot_length) + ": the file does not belong to this dictionary");
                return;
            }
            header_ok = false;
        } else if (next == 0) {
            // A next_slot of 0 would wrap in next - 1 below; an empty file has 1.
            header_ok = false;
        }
    }
    if (!header_ok) {
        // next_slot from the slots themselves: the last one that holds a
        // record's data_offset (a slot the file cuts off counts).
        std::uint64_t last = 0;
        // If slots 1, 2 and 4 hold the offset and 3 does not, last ends as 4 and next_slot becomes
        // 5, so the gap is kept as a slot. With no match next_slot is 1 and there are no slots.
        for (std::uint64_t a = 1; format::kFileHeaderSize + (a - 1) * l.slot_length + 2 <= f.size(); ++a)
            if (has_record_offset(l, f.data() + format::kFileHeaderSize + (a - 1) * l.slot_length)) last = a;
        next = static_cast<std::uint32_t>(last + 1);
        d.free_head = 0;
        report.change(d.name, "header",
                      "unreadable; rebuilt with slot_length " + std::to_string(l.slot_length) + " from the dictionary and next_slot " +
                          std::to_string(next) + " from the slots");
    }
    d.slots = next - 1;
    // Tested before images is sized from slots, so a damaged next_slot cannot demand a huge
    // allocation.
    if (d.slots > in_file + kMaxSlotsBeyondEnd) {
        report.fail(d.name, "header",
                    "next_slot is " + std::to_string(next) + " but the file ends after slot " + std::to_string(in_file));
        return;
    }
    d.covered = static_cast<std::uint32_t>(std::min<std::uint64_t>(d.slots, in_file));
    // Zero filling gives the slots the file lacks their content; bytes past next_slot are not
    // copied.
    d.images.assign(std::size_t(d.slots) * std::size_t(l.slot_length), 0);
    const std::size_t have = std::min<std::size_t>(d.images.size(), static_cast<std::size_t>(body));
    if (have > 0) std::memcpy(d.images.data(), f.data() + format::kFileHeaderSize, have);
    if (d.covered < d.slots) {
        // Here covered equals in_file. With slot_length 100, a body of 250 and next_slot 6,
        // covered is 2, slot 3 has 50 bytes, and slots 4 and 5 are reported as missing. With
        // next_slot 4 only the partial slot is reported.
        const std::uint64_t partial = body - in_file * std::uint64_t(l.slot_length);
        if (partial > 0)
            report.change(d.name, slot_label(d.covered + 1),
                          "the file ends " + std::to_string(partial) + " bytes into it; the missing " +
                              std::to_string(l.slot_length - partial) + " bytes are taken as 0");
        if (d.covered + (partial > 0 ? 1 : 0) < d.slots)
            report.change(d.name, "header",
                          "next_slot is " + std::to_string(next) + " but the file ends after slot " + std::to_string(in_file) +
                              "; the missing slots are taken as never written");
    }
    d.usable = true;
    d.live.assign(std::size_t(d.slots) + 1, 0);
}

void decide_liveness(Database& db, Report& report) {
    for (std::size_t t = 0; t < db.data.size(); ++t) {
        DataImage& d = db.data[t];
        // A file refused for its next_slot has slots set but no images, so usable must be tested
        // before any slot is read.
        if (!d.usable || d.slots == 0) continue;
        const Layout& l = db.layouts[t];
        // A freed slot is linked in no set (the engine deletes only
        // disconnected records), so a linked slot whose free_link is not 0
        // is a live record with a damaged free_link.
        for (std::uint32_t a = 1; a <= d.slots; ++a)
            d.live[a] = has_record_offset(l, d.slot(a)) &&
                        (slot_free_link(d.slot(a)) == 0 || linked_in_a_set(db, static_cast<int>(t), d.slot(a)));
        // Every slot a free-slot chain names: from the header, and from the
        // free_link of every slot that has one.
        std::vector<std::pair<std::uint32_t, std::string>> named;
        named.emplace_back(d.free_head, "header");
        // The free_link of a live slot is damage and must not free another record.
        for (std::uint32_t a = 1; a <= d.slots; ++a)
            if (!d.live[a] && slot_free_link(d.slot(a)) != 0) named.emplace_back(slot_free_link(d.slot(a)), slot_label(a));
        for (const auto& [x, from] : named) {
            // The range test must come before live[x], since a damaged link can hold any number.
            if (x == 0 || x > d.slots || !d.live[x]) continue;
            if (linked_in_a_set(db, static_cast<int>(t), d.slot(x))) {
                report.change(d.name, from,
                              "the free-slot chain names slot " + std::to_string(x) +
                                  ", a record linked in a set: it is kept as a live record");
                continue;
            }
            // One pass is enough: a slot that was live and unlinked has a free_link of 0, so it
            // names no further slot. For a chain 7 to 3 of unlinked slots, 7 is already free by
            // its own link and 3, the end, is freed here.
            d.live[x] = 0;
        }
    }
}

}  // namespace tools::repair
