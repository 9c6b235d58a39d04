// Reading a data file's header and slots, and deciding which slots are live.
#include "tools/kvrepair/repair_evidence.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "engine/compare.h"
#include "format/data_file.h"
#include "tools/kvrepair/repair_keys.h"

namespace tools::repair {

namespace {

using format::slot_free_link;
using format::slot_label;

std::string slot_at(std::uint32_t a) { return slot_label(a); }

// More slots than this beyond the file's end are taken as a damaged
// next_slot rather than as slots to pad with zeros.
constexpr std::uint32_t kMaxSlotsBeyondEnd = 65536;

std::size_t n_slots(const DataImage& d) { return std::size_t(d.slots) + 1; }

bool has_record_offset(const Layout& l, const std::uint8_t* slot) {
    return format::slot_data_offset(slot) == l.data_offset;
}

}  // namespace

bool linked_in_a_set(const Database& db, int t, const std::uint8_t* slot) {
    const Layout& l = db.layouts[static_cast<std::size_t>(t)];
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
        d.live.assign(1, 0);
        return;
    }
    d.original = *file;
    const std::vector<std::uint8_t>& f = *file;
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
        // The name of another file of this folder (printable, NUL-padded)
        // with another slot length: some other file copied over this one.
        const std::size_t name_size = format::kFileNameSize;
        bool other_name = !named && f[0] != 0;
        for (std::size_t i = 0; i < name_size && other_name; ++i)
            other_name = f[i] == 0
                             ? std::all_of(f.begin() + static_cast<long>(i), f.begin() + static_cast<long>(name_size),
                                           [](std::uint8_t c) { return c == 0; })
                             : f[i] > 32 && f[i] < 127;
        if (length != l.slot_length && length != 0 && other_name) {
            report.fail(d.name, "header",
                        "names the file " +
                            std::string(reinterpret_cast<const char*>(f.data()),
                                        strnlen(reinterpret_cast<const char*>(f.data()), name_size)) +
                            " with slot_length " + std::to_string(length) + " (this file's are " + d.name + " and " +
                            std::to_string(l.slot_length) + "): another file's data, left as it is");
            return;
        }
        if (length != l.slot_length) {
            if (named && length != 0) {
                report.fail(d.name, "header",
                            "slot_length is " + std::to_string(length) + " but the dictionary's layout needs " +
                                std::to_string(l.slot_length) + ": the file does not belong to this dictionary");
                return;
            }
            header_ok = false;
        } else if (next == 0) {
            header_ok = false;
        }
    }
    if (!header_ok) {
        // next_slot from the slots themselves: the last one that holds a
        // record's data_offset (a slot the file cuts off counts).
        std::uint64_t last = 0;
        const auto slot_at = [&](std::uint64_t a) {
            return format::slot_position(static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(l.slot_length));
        };
        for (std::uint64_t a = 1; slot_at(a) + format::kDataOffsetSize <= f.size(); ++a)
            if (has_record_offset(l, f.data() + slot_at(a))) last = a;
        next = static_cast<std::uint32_t>(last + 1);
        d.free_head = 0;
        report.change(d.name, "header",
                      "unreadable; rebuilt with slot_length " + std::to_string(l.slot_length) + " from the dictionary and next_slot " +
                          std::to_string(next) + " from the slots");
    }
    d.slots = next - 1;
    if (d.slots > in_file + kMaxSlotsBeyondEnd) {
        report.fail(d.name, "header",
                    "next_slot is " + std::to_string(next) + " but the file ends after slot " + std::to_string(in_file));
        return;
    }
    d.in_file = in_file;
    d.covered = static_cast<std::uint32_t>(std::min<std::uint64_t>(d.slots, in_file));
    d.images.assign(std::size_t(d.slots) * std::size_t(l.slot_length), 0);
    const std::size_t have = std::min<std::size_t>(d.images.size(), static_cast<std::size_t>(body));
    if (have > 0) std::memcpy(d.images.data(), f.data() + format::kFileHeaderSize, have);
    if (d.covered < d.slots) {
        const std::uint64_t partial = body - in_file * std::uint64_t(l.slot_length);
        if (partial > 0)
            report.change(d.name, slot_at(d.covered + 1),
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

namespace {

// What decide_liveness learns of one data file before it decides.
struct Evidence {
    std::vector<std::uint8_t> written;    // data_offset right for the type
    std::vector<std::uint8_t> keyed;      // an old key entry holding the record's own value names it
    std::vector<std::uint8_t> named;      // any old key entry names it
    std::vector<std::uint8_t> set_named;  // a set pointer of a record names it, and its own pointers agree
    std::vector<std::uint8_t> on_chain;   // on the free-slot chain that the header starts
    std::vector<std::uint8_t> fragment;   // on a piece of chain that the header does not reach
    bool keys_readable = true;            // every old key chain could be read to its end
    // The chain the header starts runs out of the slots, into itself or into
    // a slot the file's end cut off: slots it does not reach may be free.
    bool chain_broken = false;
    bool proven(std::uint32_t a) const { return keyed[a] || set_named[a]; }
};

// Raises next_slot over slots, inside the file, that key entries holding
// the slots' own values name, or that hold a record's data_offset: a
// next_slot below them is damaged.
void raise_next_slot(Database& db, int t, const std::vector<OldKeyEntry>& entries, Report& report) {
    DataImage& d = db.data[static_cast<std::size_t>(t)];
    const Layout& l = db.layouts[static_cast<std::size_t>(t)];
    std::uint32_t highest = d.slots;
    for (const OldKeyEntry& e : entries) {
        if (e.address <= highest || e.address > d.in_file) continue;
        const std::uint8_t* s =
            d.original.data() + format::slot_position(e.address, static_cast<std::uint32_t>(l.slot_length));
        const format::FieldEntry& f = db.catalog.fields[static_cast<std::size_t>(e.field)];
        if (engine::compare_key(f, e.value, s + l.data_offset + field_offset_in(db, t, e.field)) == 0)
            highest = e.address;
    }
    // The engine writes no slot at or beyond next_slot, so a slot there that
    // holds a record's data_offset was handed out.
    std::uint32_t written = d.slots;
    for (std::uint64_t a = std::uint64_t(d.slots) + 1; a <= d.in_file; ++a)
        if (has_record_offset(
                l, d.original.data() + format::slot_position(static_cast<std::uint32_t>(a),
                                                             static_cast<std::uint32_t>(l.slot_length))))
            written = static_cast<std::uint32_t>(a);
    // A slot the file's end cuts into counts when its data_offset is there.
    const std::uint64_t body =
        d.original.size() > format::kFileHeaderSize ? d.original.size() - format::kFileHeaderSize : 0;
    const std::uint64_t partial_at = d.in_file * std::uint64_t(l.slot_length);
    if (d.in_file + 1 > d.slots && body >= partial_at + format::kDataOffsetSize && body > partial_at &&
        has_record_offset(l, d.original.data() + format::kFileHeaderSize + partial_at))
        written = static_cast<std::uint32_t>(d.in_file + 1);
    if (highest == d.slots && written == d.slots) return;
    report.change(d.name, "header",
                  "next_slot " + std::to_string(d.slots + 1) + " raised to " +
                      std::to_string(std::max(highest, written) + 1) + ": " +
                      (highest >= written ? "key entries name" : "the file holds") + " records in the slots up to " +
                      std::to_string(std::max(highest, written)));
    highest = std::max(highest, written);
    if (highest > d.in_file)
        report.change(d.name, "slot " + std::to_string(highest),
                      "the file ends " + std::to_string(body - partial_at) + " bytes into it; the missing " +
                          std::to_string(std::uint64_t(l.slot_length) - (body - partial_at)) + " bytes are taken as 0");
    d.slots = highest;
    d.covered = static_cast<std::uint32_t>(std::min<std::uint64_t>(highest, d.in_file));
    d.images.assign(std::size_t(d.slots) * std::size_t(l.slot_length), 0);
    std::memcpy(d.images.data(), d.original.data() + format::kFileHeaderSize,
                std::min<std::size_t>(d.images.size(), static_cast<std::size_t>(body)));
    d.live.assign(std::size_t(d.slots) + 1, 0);
}

// The set pointers that name each slot, counted where the slot's own
// pointers agree: a member whose owner_record names an owner whose first or
// last member names a member of that owner; a member named by its owner's
// first or last member, or by a neighbour it names back.
void mark_set_evidence(const Database& db, std::vector<Evidence>& ev) {
    auto candidate = [&](int t, std::uint32_t a) {
        const DataImage& d = db.data[static_cast<std::size_t>(t)];
        return a >= 1 && a <= d.slots &&
               (ev[static_cast<std::size_t>(t)].written[a] || ev[static_cast<std::size_t>(t)].keyed[a]);
    };
    for (const SetLink& s : db.sets) {
        const DataImage& owners = db.data[static_cast<std::size_t>(s.owner_type)];
        const DataImage& members = db.data[static_cast<std::size_t>(s.member_type)];
        if (!owners.usable || !members.usable) continue;
        auto q = [&](std::uint32_t x) { return members.slot(x) + s.member_block; };
        auto p = [&](std::uint32_t o) { return owners.slot(o) + s.owner_block; };
        auto member_of = [&](std::uint32_t x, std::uint32_t o) {
            return candidate(s.member_type, x) && format::member_pointers(q(x)).owner_record == o;
        };
        // Which owners' first or last member names each member.
        std::map<std::uint32_t, std::set<std::uint32_t>> claimed;
        for (std::uint32_t o = 1; o <= owners.slots; ++o) {
            if (!candidate(s.owner_type, o)) continue;
            const format::OwnerPointers op = format::owner_pointers(p(o));
            for (const std::uint32_t x : {op.first_member, op.last_member})
                if (x >= 1 && x <= members.slots) claimed[x].insert(o);
        }
        Evidence& owner_ev = ev[static_cast<std::size_t>(s.owner_type)];
        for (std::uint32_t x = 1; x <= members.slots; ++x) {
            if (!candidate(s.member_type, x)) continue;
            const format::MemberPointers mp = format::member_pointers(q(x));
            const std::uint32_t o = mp.owner_record;
            if (o == 0 || !candidate(s.owner_type, o)) continue;
            const format::OwnerPointers op = format::owner_pointers(p(o));
            const std::uint32_t first = op.first_member, last = op.last_member;
            if (member_of(first, o) || member_of(last, o)) owner_ev.set_named[o] = 1;
            // Members that name the owner back, whose neighbours name it too
            // and that no other owner claims, speak for an owner whose own
            // first and last went wrong: with its key entries, or as two
            // neighbours that name each other. A single member's damaged
            // owner pointer does not bring a deleted owner back.
            const std::uint32_t before = mp.prev_member, after = mp.next_member;
            const auto c = claimed.find(x);
            const bool claimed_by_other =
                c != claimed.end() && std::any_of(c->second.begin(), c->second.end(), [&](std::uint32_t w) {
                    return w != o;
                });
            if (!claimed_by_other && (before == 0 || member_of(before, o)) && (after == 0 || member_of(after, o)) &&
                (owner_ev.keyed[o] || (after != 0 && format::member_pointers(q(after)).prev_member == x)))
                owner_ev.set_named[o] = 1;
            const std::uint32_t prev = mp.prev_member, next = mp.next_member;
            if (first == x || last == x || (member_of(prev, o) && format::member_pointers(q(prev)).next_member == x) ||
                (member_of(next, o) && format::member_pointers(q(next)).prev_member == x))
                ev[static_cast<std::size_t>(s.member_type)].set_named[x] = 1;
        }
    }
}

}  // namespace

void decide_liveness(Database& db, Report& report) {
    const int types = static_cast<int>(db.data.size());
    std::vector<Evidence> ev(static_cast<std::size_t>(types));
    for (int t = 0; t < types; ++t) {
        DataImage& d = db.data[static_cast<std::size_t>(t)];
        if (!d.usable) continue;
        const Layout& l = db.layouts[static_cast<std::size_t>(t)];
        bool keys_complete = true;
        const std::vector<OldKeyEntry> entries = old_key_entries(db, t, &keys_complete);
        raise_next_slot(db, t, entries, report);
        Evidence& e = ev[static_cast<std::size_t>(t)];
        e.keys_readable = keys_complete;
        const std::size_t n = std::size_t(d.slots) + 1;
        e.written.assign(n, 0);
        e.keyed.assign(n, 0);
        e.named.assign(n, 0);
        e.set_named.assign(n, 0);
        e.on_chain.assign(n, 0);
        e.fragment.assign(n, 0);
        for (std::uint32_t a = 1; a <= d.slots; ++a) e.written[a] = has_record_offset(l, d.slot(a));
        for (const OldKeyEntry& k : entries) {
            if (k.address == 0 || k.address > d.slots) continue;
            e.named[k.address] = 1;
            const format::FieldEntry& f = db.catalog.fields[static_cast<std::size_t>(k.field)];
            if (engine::compare_key(f, k.value, d.slot(k.address) + l.data_offset + field_offset_in(db, t, k.field)) ==
                0)
                e.keyed[k.address] = 1;
        }
        std::uint32_t x = d.free_head;
        for (; x != 0 && x <= d.slots && !e.on_chain[x]; x = slot_free_link(d.slot(x))) {
            e.on_chain[x] = 1;
            if (x > d.covered) e.chain_broken = true;
        }
        if (x != 0) e.chain_broken = true;
    }
    mark_set_evidence(db, ev);

    for (int t = 0; t < types; ++t) {
        DataImage& d = db.data[static_cast<std::size_t>(t)];
        if (!d.usable || d.slots == 0) continue;
        const Layout& l = db.layouts[static_cast<std::size_t>(t)];
        Evidence& e = ev[static_cast<std::size_t>(t)];
        auto linked = [&](std::uint32_t a) { return e.set_named[a] || linked_in_a_set(db, t, d.slot(a)); };
        // A slot off the header's chain whose free_link is not 0 contradicts
        // itself: the key entries and set pointers that name it decide.
        // Unproven, it is a free slot of a piece of chain that the header
        // no longer reaches, and the slots that piece links to are free too.
        // A type without keys has no evidence but the chain (and its sets):
        // such a slot is either a live record whose free_link went wrong or
        // a free slot of a lost piece of chain, and so are the slots after
        // it. Neither can be told, so they are kept and named.
        const bool keyless = l.key_fields.empty();
        std::vector<std::uint8_t> undecided(n_slots(d), 0);
        for (std::uint32_t a = 1; a <= d.slots; ++a) {
            if (e.on_chain[a] || e.fragment[a] || slot_free_link(d.slot(a)) == 0 || e.proven(a) || linked(a)) continue;
            if (keyless) {
                for (std::uint32_t x = a; x != 0 && x <= d.slots && !e.on_chain[x] && !undecided[x];
                     x = slot_free_link(d.slot(x)))
                    undecided[x] = 1;
                continue;
            }
            e.fragment[a] = 1;
            for (std::uint32_t x = slot_free_link(d.slot(a)); x != 0 && x <= d.slots && !e.on_chain[x] && !e.fragment[x];
                 x = slot_free_link(d.slot(x)))
                e.fragment[x] = 1;
        }
        // Free slots that only the keys could tell from live records, when
        // the keys cannot be read whole or pieces of chain lie off the
        // header's: the chain's end (free_link 0) looks like any live record.
        const bool keys_cannot_tell = !l.key_fields.empty() && !e.keys_readable;
        const bool pieces = std::find(e.fragment.begin(), e.fragment.end(), 1) != e.fragment.end();
        for (std::uint32_t a = 1; a <= d.slots; ++a) {
            const std::string where = slot_at(a);
            if (e.on_chain[a] || e.fragment[a]) {
                const std::string chain =
                    e.on_chain[a] ? "the free-slot chain" : "a piece of free-slot chain the header does not reach";
                if (e.written[a] && linked(a)) {
                    d.live[a] = 1;
                    report.change(d.name, where,
                                  chain +
                                      " holds this slot, but it is a record linked in a set: kept as a live "
                                      "record, taken off the chain");
                } else if (e.named[a]) {
                    report.lose(t, a,
                                "on " + chain +
                                    " while key entries still name it: its delete is finished (the key "
                                    "entries go)");
                } else if (e.written[a] && slot_free_link(d.slot(a)) == 0 && (e.fragment[a] || pieces)) {
                    report.lose(t, a,
                                "it looks like a live record, but " + chain +
                                    " ends in it while free slots lie off the chain: taken as free");
                } else if (e.written[a] && keys_cannot_tell) {
                    report.lose(t, a,
                                "on " + chain +
                                    ", and the key file cannot be read whole to tell whether its record was deleted: "
                                    "taken as free");
                }
                continue;
            }
            // Kept on weak evidence: named, for the sysop to decide.
            const std::string doubt =
                undecided[a]
                    ? "it lies off the free-slot chain, but its free_link " + std::to_string(slot_free_link(d.slot(a))) +
                          " (or the free_link of a slot before it) may name the rest of a piece of chain the header "
                          "lost: a live record or a deleted one, which nothing here can tell"
                : e.chain_broken && !e.proven(a)
                    ? "the free-slot chain breaks off before its end (free_slot_head " + std::to_string(d.free_head) +
                          "), and nothing but the slot itself says it holds a live record: it may be a deleted one"
                    : std::string();
            if (e.written[a]) {
                d.live[a] = 1;
                if (!doubt.empty()) report.keep_in_doubt(t, a, doubt);
                continue;
            }
            if (keyless && !e.proven(a)) {
                // Off the chain, so handed out and not given back: a record,
                // whose data_offset the dictionary gives.
                d.live[a] = 1;
                const std::uint8_t* s = d.slot(a);
                const bool blank = std::all_of(s, s + l.slot_length, [](std::uint8_t b) { return b == 0; });
                if (blank)
                    report.keep_in_doubt(t, a,
                                         "its slot is all zeros: a record of zeros, or a slot handed out and never "
                                         "written, which nothing here can tell");
                else if (!doubt.empty())
                    report.keep_in_doubt(t, a, doubt);
                report.change(d.name, where,
                              "data_offset " + std::to_string(format::slot_data_offset(s)) + " set to " +
                                  std::to_string(l.data_offset) +
                                  ": the slot is on no free-slot chain, so it holds a record");
                format::set_slot_data_offset(d.slot(a), static_cast<std::uint16_t>(l.data_offset));
                continue;
            }
            if (e.proven(a)) {
                d.live[a] = 1;
                report.change(d.name, where,
                              "data_offset " + std::to_string(format::slot_data_offset(d.slot(a))) + " set to " +
                                  std::to_string(l.data_offset) + ": " + (e.keyed[a] ? "key entries" : "set pointers") +
                                  " name the record it holds");
                format::set_slot_data_offset(d.slot(a), static_cast<std::uint16_t>(l.data_offset));
            } else if (e.named[a]) {
                report.lose(t, a,
                            "key entries name it, but it holds no record (data_offset " +
                                std::to_string(format::slot_data_offset(d.slot(a))) + ")");
            }
        }
    }
}

}  // namespace tools::repair
