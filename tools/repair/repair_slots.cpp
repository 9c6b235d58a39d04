// Rebuilding the free-slot chain and writing the data file's image.
#include "tools/repair/repair_slots.h"

#include <algorithm>
#include <cstring>

#include "engine/bytes.h"

namespace tools::repair {

namespace {

using engine::get32;
using engine::put32;

std::string slot_at(std::uint32_t a) { return "slot " + std::to_string(a); }

}  // namespace

// Keeps the sound beginning of the old chain, appends the free slots it misses and rewrites the
// links. The live flags must be final before the call, because each slot not marked live ends up
// on the chain and can be handed out again. An unusable image is left as it is.
void rebuild_free_chain(Database& db, int t, Report& report) {
    DataImage& d = db.data[static_cast<std::size_t>(t)];
    if (!d.usable) return;
    std::vector<std::uint8_t> chained(std::size_t(d.slots) + 1, 0);
    std::vector<std::uint32_t> chain;
    // The walk ends at link 0, at a number beyond the last slot, at a live slot, or at a slot
    // already visited, which stops a chain that loops: 5, 3, 5 keeps 5 and 3.
    for (std::uint32_t x = d.free_head; x != 0 && x <= d.slots && !chained[x] && !d.live[x];
         x = get32(d.slot(x) + 2)) {
        chained[x] = 1;
        chain.push_back(x);
    }
    const std::size_t kept = chain.size();
    for (std::uint32_t a = 1; a <= d.slots; ++a) {
        if (!d.live[a] || get32(d.slot(a) + 2) == 0) continue;
        report.change(d.name, slot_at(a),
                      "a live record whose free_link is " + std::to_string(get32(d.slot(a) + 2)) +
                          ": set to 0");
        put32(d.slot(a) + 2, 0);
    }
    for (std::uint32_t a = 1; a <= d.slots; ++a)
        if (!d.live[a] && !chained[a]) chain.push_back(a);
    // With 4 slots, slot 2 live, the head at 3 and slot 3 linking to 9, the walk keeps 3, then 1
    // and 4 are appended. The links become 3 to 1, 1 to 4 and 4 to 0, and the head stays 3.
    for (std::size_t i = 0; i < chain.size(); ++i) {
        std::uint8_t* s = d.slot(chain[i]);
        const std::uint32_t link = i + 1 < chain.size() ? chain[i + 1] : 0;
        if (i >= kept) {
            // Only the wording of the report depends on this. The link is written from the third
            // byte on, so a never written slot keeps the first two bytes that mark it as such.
            const bool written = engine::get16(s) == db.layouts[static_cast<std::size_t>(t)].data_offset;
            report.change(d.name, slot_at(chain[i]),
                          std::string(written ? "free (its free_link is not 0 or a free-slot chain names it)"
                                              : "never written") +
                              " but on no free-slot chain: put on the chain");
        } else if (get32(s + 2) != link) {
            report.change(d.name, slot_at(chain[i]),
                          "free_link " + std::to_string(get32(s + 2)) + " set to " + std::to_string(link));
        }
        put32(s + 2, link);
    }
    const std::uint32_t head = chain.empty() ? 0 : chain.front();
    if (head != d.free_head)
        report.change(d.name, "header",
                      "free_slot_head " + std::to_string(d.free_head) + " set to " + std::to_string(head));
    d.free_head = head;
}

// Starts from the original bytes, so header fields not set here and anything beyond the slots
// survive, and the file never gets shorter. A file that neither existed nor has slots gives an
// empty image.
std::vector<std::uint8_t> data_file_image(const Database& db, int t) {
    const DataImage& d = db.data[static_cast<std::size_t>(t)];
    if (!d.exists && d.slots == 0) return {};
    std::vector<std::uint8_t> out = d.original;
    if (out.size() < std::size_t(engine::kFileHeaderSize)) out.resize(engine::kFileHeaderSize, 0);
    const std::size_t body = d.images.size();
    // Rounds the slot area up to whole blocks: if a block were 512 bytes, 700 would become 1024,
    // and 0 stays 0.
    const std::size_t grown = (body + engine::kZeroBlockSize - 1) / engine::kZeroBlockSize * engine::kZeroBlockSize;
    if (out.size() < engine::kFileHeaderSize + grown) out.resize(engine::kFileHeaderSize + grown, 0);
    std::uint8_t* h = out.data();
    // Cleared first so that no tail of a longer old name remains; a name that is too long is cut.
    std::memset(h, 0, engine::kFileNameSize);
    std::memcpy(h, d.name.data(), std::min<std::size_t>(d.name.size(), engine::kFileNameSize));
    // The header stores the next slot number to hand out, not the count: 10 slots give 11.
    put32(h + 12, d.slots + 1);
    put32(h + 16, d.free_head);
    engine::put16(h + 20, static_cast<std::uint16_t>(d.slot_length));
    if (body > 0) std::memcpy(out.data() + engine::kFileHeaderSize, d.images.data(), body);
    // The slot after the last one handed out reads as never written (what
    // a cut left of it cannot make it look like a record).
    const std::size_t after = engine::kFileHeaderSize + body;
    // Both ends are clamped to the file size. When the slots fill the last block exactly and
    // nothing follows, the range is empty and nothing is written past the end.
    std::fill(out.begin() + static_cast<long>(std::min(after, out.size())),
              out.begin() + static_cast<long>(std::min(after + std::size_t(d.slot_length), out.size())), 0);
    return out;
}

}  // namespace tools::repair
