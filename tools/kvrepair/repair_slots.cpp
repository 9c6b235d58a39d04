// Rebuilding the free-slot chain and writing the data file's image.
#include "tools/kvrepair/repair_slots.h"

#include <algorithm>
#include <cstring>

#include "format/data_file.h"

namespace tools::repair {

namespace {

using format::slot_free_link;
using format::slot_label;

}  // namespace

// Needs the live flags to be settled beforehand, since they alone decide which slots belong on the
// chain.
void rebuild_free_chain(Database& db, int t, Report& report) {
    DataImage& d = db.data[static_cast<std::size_t>(t)];
    if (!d.usable) return;
    std::vector<std::uint8_t> chained(std::size_t(d.slots) + 1, 0);
    std::vector<std::uint32_t> chain;
    // The range test must come before chained and live are indexed. If the head is 5, 5 links to 2
    // and 2 links to a live slot 7, the walk keeps 5, 2. A loop ends at the first slot met again.
    for (std::uint32_t x = d.free_head; x != 0 && x <= d.slots && !chained[x] && !d.live[x];
         x = slot_free_link(d.slot(x))) {
        chained[x] = 1;
        chain.push_back(x);
    }
    // Chain positions below kept come from the old chain and those from kept on are slots that
    // join it, which decides the report's wording below.
    const std::size_t kept = chain.size();
    for (std::uint32_t a = 1; a <= d.slots; ++a) {
        if (!d.live[a] || slot_free_link(d.slot(a)) == 0) continue;
        report.change(d.name, slot_label(a),
                      "a live record whose free_link is " + std::to_string(slot_free_link(d.slot(a))) +
                          ": set to 0");
        format::set_slot_free_link(d.slot(a), 0);
    }
    for (std::uint32_t a = 1; a <= d.slots; ++a)
        if (!d.live[a] && !chained[a]) chain.push_back(a);
    // With 5, 2 kept and 3 joining, the links become 2, 3, 0. Slot 2 is then reported for its
    // changed link and slot 3 for joining.
    for (std::size_t i = 0; i < chain.size(); ++i) {
        std::uint8_t* s = d.slot(chain[i]);
        const std::uint32_t link = i + 1 < chain.size() ? chain[i + 1] : 0;
        if (i >= kept) {
            const bool written = format::slot_data_offset(s) == db.layouts[static_cast<std::size_t>(t)].data_offset;
            report.change(d.name, slot_label(chain[i]),
                          std::string(written ? "free (its free_link is not 0 or a free-slot chain names it)"
                                              : "never written") +
                              " but on no free-slot chain: put on the chain");
        } else if (slot_free_link(s) != link) {
            report.change(d.name, slot_label(chain[i]),
                          "free_link " + std::to_string(slot_free_link(s)) + " set to " + std::to_string(link));
        }
        format::set_slot_free_link(s, link);
    }
    const std::uint32_t head = chain.empty() ? 0 : chain.front();
    if (head != d.free_head)
        report.change(d.name, "header",
                      "free_slot_head " + std::to_string(d.free_head) + " set to " + std::to_string(head));
    // This changes only the value in memory; data_file_image puts it into the header, so it has to
    // run after this.
    d.free_head = head;
}

std::vector<std::uint8_t> data_file_image(const Database& db, int t) {
    const DataImage& d = db.data[static_cast<std::size_t>(t)];
    if (!d.exists && d.slots == 0) return {};
    // Starting from the original bytes preserves the header fields not set below and whatever lies
    // behind the slots.
    std::vector<std::uint8_t> out = d.original;
    if (out.size() < std::size_t(format::kFileHeaderSize)) out.resize(format::kFileHeaderSize, 0);
    const std::size_t body = d.images.size();
    // Rounds up to whole growth blocks: with blocks of 2048, a body of 3000 bytes gives 4096, and
    // an empty body gives 0. The file is only ever lengthened to this, never cut.
    const std::size_t grown = (body + format::kGrowthBlock - 1) / format::kGrowthBlock * format::kGrowthBlock;
    if (out.size() < format::kFileHeaderSize + grown) out.resize(format::kFileHeaderSize + grown, 0);
    std::uint8_t* h = out.data();
    const format::FileName name = format::file_name_field(d.name);
    std::copy(name.begin(), name.end(), h);
    format::set_header_next_slot(h, d.slots + 1);
    format::set_header_free_slot_head(h, d.free_head);
    format::set_header_slot_length(h, static_cast<std::uint16_t>(d.slot_length));
    // The test avoids handing memcpy the pointer of an empty vector, which may be null.
    if (body > 0) std::memcpy(out.data() + format::kFileHeaderSize, d.images.data(), body);
    // The slot after the last one handed out reads as never written (what
    // a cut left of it cannot make it look like a record).
    const std::size_t after = format::kFileHeaderSize + body;
    // Both ends are clamped to the image. If the slots fill it exactly, nothing is cleared; if
    // only 48 bytes remain for a slot of 100, just those 48 are.
    std::fill(out.begin() + static_cast<long>(std::min(after, out.size())),
              out.begin() + static_cast<long>(std::min(after + std::size_t(d.slot_length), out.size())), 0);
    return out;
}

}  // namespace tools::repair
