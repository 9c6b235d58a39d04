// Rebuilding each set occurrence from its members' owner pointers and the
// links that still hold.
#include "tools/kvrepair/repair_sets.h"

#include <algorithm>
#include <list>
#include <map>
#include <unordered_map>

#include "format/data_file.h"
#include "engine/compare.h"

namespace tools::repair {

namespace {

using format::slot_label;

// A list keeps its iterators valid while other members are inserted, so where can hold the place
// of each slot for good and finding a neighbour costs one lookup. A slot may be in the chain only
// once: insert does not check this, so callers ask has first.
struct Occurrence {
    std::list<std::uint32_t> chain;
    std::unordered_map<std::uint32_t, std::list<std::uint32_t>::iterator> where;

    bool has(std::uint32_t x) const { return where.count(x) != 0; }
    void insert(std::list<std::uint32_t>::iterator before, std::uint32_t x) { where[x] = chain.insert(before, x); }
};

// Works on one set in two steps: for each live owner it builds the chain in memory and corrects
// the owner's pointers, then it writes the links of all members in one pass at the end.
void repair_set(Database& db, const SetLink& s, Report& report) {
    DataImage& owners = db.data[static_cast<std::size_t>(s.owner_type)];
    DataImage& members = db.data[static_cast<std::size_t>(s.member_type)];
    if (!owners.usable || !members.usable) return;
    const std::string label = "set " + db.layouts[static_cast<std::size_t>(s.owner_type)].name + "/" +
                              db.layouts[static_cast<std::size_t>(s.member_type)].name;
    const int data_offset = db.layouts[static_cast<std::size_t>(s.member_type)].data_offset;
    const format::FieldEntry* order =
        s.ordered ? &db.catalog.fields[static_cast<std::size_t>(s.order_field)] : nullptr;
    auto q = [&](std::uint32_t x) { return members.slot(x) + s.member_block; };
    // Reads the links out of the slot image at each call, so until the last loop writes them these
    // are the links as they were found.
    auto links = [&](std::uint32_t x) { return format::member_pointers(q(x)); };
    // Meaningful only when order is set; the data offset comes from the layout, not from the slot
    // itself.
    auto value = [&](std::uint32_t x) { return members.slot(x) + data_offset + s.order_offset; };

    // The members that name each owner.
    std::map<std::uint32_t, std::vector<std::uint32_t>> naming;
    for (std::uint32_t x = 1; x <= members.slots; ++x) {
        if (!members.live[x]) continue;
        const std::uint32_t o = links(x).owner_record;
        if (o == 0) continue;
        if (owners.is_live(o)) {
            naming[o].push_back(x);
        } else {
            report.change(members.name, slot_label(x),
                          label + ": owner_record names slot " + std::to_string(o) + " of " + owners.name +
                              ", which is not a live record: disconnected");
        }
    }

    // The new links of every live member (0, 0, 0 unless a chain takes it).
    std::vector<std::uint32_t> new_owner(std::size_t(members.slots) + 1, 0), new_prev(new_owner), new_next(new_owner);
    for (std::uint32_t o = 1; o <= owners.slots; ++o) {
        if (!owners.live[o]) continue;
        std::uint8_t* p = owners.slot(o) + s.owner_block;
        const auto it = naming.find(o);
        // A named empty vector lets names be a reference in both cases, without copying the list
        // of an owner that has one.
        const std::vector<std::uint32_t> none;
        const std::vector<std::uint32_t>& names = it == naming.end() ? none : it->second;
        // Both walks go on only through live members that name this owner. As a member names one
        // owner at most, no member can end up in the chains of two owners.
        auto names_o = [&](std::uint32_t x) { return x != 0 && members.is_live(x) && links(x).owner_record == o; };

        Occurrence occ;
        std::string cut;
        for (std::uint32_t x = format::owner_pointers(p).first_member; names_o(x); x = links(x).next_member) {
            // Without this test a loop would never end. With links 3 to 5 and 5 back to 3, the
            // chain becomes 3, 5 and the second visit to 3 stops the walk.
            if (occ.has(x)) {
                cut = "the chain comes back to slot " + std::to_string(x) + " of " + members.name + ": the loop is cut";
                break;
            }
            occ.insert(occ.chain.end(), x);
        }
        std::vector<std::uint32_t> back;
        // With last_member 0 the backward walk finds nothing and the merge below does not run.
        // Otherwise the flag follows the last member visited: it is true only if that member's
        // prev_member is 0.
        bool back_to_start = format::owner_pointers(p).last_member == 0;
        for (std::uint32_t x = format::owner_pointers(p).last_member; names_o(x); x = links(x).prev_member) {
            if (std::find(back.begin(), back.end(), x) != back.end()) break;
            back.push_back(x);
            back_to_start = links(x).prev_member == 0;
        }
        // A backward walk that reached the chain's start merges from the
        // front; one cut off before it continues where the forward walk
        // stopped.
        auto cursor = back_to_start ? occ.chain.begin() : occ.chain.end();
        // back was collected from last to first, so it is read in reverse to merge in chain order.
        // If the forward walk gave 1, 2 and the backward walk 5, 4 before a broken link, the
        // cursor starts at the end and the chain becomes 1, 2, 4, 5.
        for (auto b = back.rbegin(); b != back.rend(); ++b) {
            if (occ.has(*b)) {
                // A member both walks found keeps its forward place, and what follows it from the
                // back goes right after it.
                cursor = std::next(occ.where[*b]);
            } else {
                // The insertion goes before the cursor, which stays where it is, so a run of new
                // members keeps its order.
                occ.insert(cursor, *b);
            }
        }
        if (!cut.empty()) report.change(owners.name, slot_label(o), label + ": " + cut);

        // Members that name the owner but that no walk reached.
        std::vector<std::uint32_t> left;
        for (std::uint32_t x : names)
            if (!occ.has(x)) left.push_back(x);
        // One member's placement can give another its neighbour, so rounds repeat until one places
        // nothing. With chain 1, slot 4 naming 7 as prev_member and slot 7 naming 1, the first
        // round passes over 4 and places 7, and the second places 4 after 7. Each round but the
        // last shortens left, so this ends.
        for (bool placed = true; placed && !left.empty();) {
            placed = false;
            for (auto x = left.begin(); x != left.end();) {
                const std::uint32_t prev = links(*x).prev_member, next = links(*x).next_member;
                std::string how;
                // prev_member is tried before next_member, and both before the set's order, so a
                // link that still leads into the chain outranks the value.
                if (prev != 0 && occ.has(prev)) {
                    occ.insert(std::next(occ.where[prev]), *x);
                    how = "after slot " + std::to_string(prev) + ", its prev_member";
                } else if (next != 0 && occ.has(next)) {
                    occ.insert(occ.where[next], *x);
                    how = "before slot " + std::to_string(next) + ", its next_member";
                } else if (order) {
                    // The strict comparison puts a member behind those of equal value: a new 20
                    // among 10, 20, 20, 30 goes before 30. Members already in the chain are not
                    // sorted again.
                    auto at = std::find_if(occ.chain.begin(), occ.chain.end(), [&](std::uint32_t y) {
                        return engine::compare_key(*order, value(*x), value(y)) < 0;
                    });
                    occ.insert(at, *x);
                    how = "where the set's order places it";
                } else if (prev == 0 && next == 0 && occ.chain.empty() && left.size() == 1) {
                    // Two or more members without links in an unordered set give no clue to their
                    // order, so none of them is taken here and they stay in left.
                    occ.insert(occ.chain.end(), *x);
                    how = "as the only member";
                } else {
                    ++x;
                    continue;
                }
                report.change(members.name, slot_label(*x),
                              label + ": names owner slot " + std::to_string(o) +
                                  " but its chain did not reach it: reattached " + how);
                // erase returns the element after the removed one, so x must not be advanced as
                // well.
                x = left.erase(x);
                placed = true;
            }
        }
        // Nothing is written here: these members keep the zeros in new_owner, new_prev and
        // new_next, and the last loop stores them.
        for (std::uint32_t x : left)
            report.change(members.name, slot_label(x),
                          label + ": names owner slot " + std::to_string(o) +
                              " but its links place it nowhere in the chain: disconnected");

        // Chain 4, 9, 2 gives prev_member 0, 4, 9 and next_member 9, 2, 0; the final 0 is the
        // vector's initial value.
        std::uint32_t before = 0;
        for (std::uint32_t x : occ.chain) {
            new_owner[x] = o;
            new_prev[x] = before;
            if (before) new_next[before] = x;
            before = x;
        }
        const std::uint32_t first = occ.chain.empty() ? 0 : occ.chain.front();
        const std::uint32_t last = occ.chain.empty() ? 0 : occ.chain.back();
        const format::OwnerPointers was = format::owner_pointers(p);
        if (was.first_member != first || was.last_member != last) {
            report.change(owners.name, slot_label(o),
                          label + ": first_member " + std::to_string(was.first_member) + " and last_member " +
                              std::to_string(was.last_member) + " set to " + std::to_string(first) + " and " +
                              std::to_string(last));
            format::put_owner_pointers(p, {first, last});
        }
    }

    // This also clears the links of members whose owner_record names no live record, since no
    // chain took them.
    for (std::uint32_t x = 1; x <= members.slots; ++x) {
        if (!members.live[x]) continue;
        std::uint8_t* m = q(x);
        const format::MemberPointers was = format::member_pointers(m);
        // Members whose three links already agree are neither reported nor written.
        if (was.owner_record == new_owner[x] && was.prev_member == new_prev[x] && was.next_member == new_next[x]) continue;
        report.change(members.name, slot_label(x),
                      label + ": owner_record, prev_member, next_member " + std::to_string(was.owner_record) + ", " +
                          std::to_string(was.prev_member) + ", " + std::to_string(was.next_member) + " set to " +
                          std::to_string(new_owner[x]) + ", " + std::to_string(new_prev[x]) + ", " +
                          std::to_string(new_next[x]));
        format::put_member_pointers(m, {new_owner[x], new_prev[x], new_next[x]});
    }
}

}  // namespace

void repair_sets(Database& db, Report& report) {
    for (const SetLink& s : db.sets) repair_set(db, s, report);
}

}  // namespace tools::repair
