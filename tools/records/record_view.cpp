// Reading and checking the records a change touches, slot by slot, and
// writing their lines.
#include "tools/records/record_view.h"

#include <algorithm>

#include "change/database_files.h"
#include "engine/db_host.h"
#include "format/data_file.h"
#include "platform/file_system.h"
#include "tools/cli/options.h"
#include "tools/records/record_lines.h"
#include "tools/records/key_choice.h"
#include "tools/records/field_values.h"

namespace tools {

// The file is opened at the first read and its handle kept for later ones, until release(). A
// failed open leaves the handle 0, which file() uses to tell it from a short read. Fewer bytes
// than `count` is a failure too.
bool RecordView::read_bytes(File& f, std::uint64_t offset, void* data, std::size_t count) {
    platform::FileSystem& files = engine::db_file_system();
    if (!f.handle) f.handle = files.open(f.path, platform::Access::read, platform::Share::none);
    if (!f.handle) return false;
    return files.read_at(f.handle, offset, data, count) == static_cast<long>(count);
}

// Closes the handles but keeps what was learnt from the files: header values, free slots and
// problems stay cached, and read_bytes opens a file again when it is next needed. The files are
// held with Share::none, so the methods here let go of them before each key lookup.
void RecordView::release() {
    for (auto& [t, f] : files_)
        if (f.handle) {
            engine::db_file_system().close(f.handle);
            f.handle = 0;
        }
}

// Reads the header once per type. `read` is set before anything can fail, so a failure is
// remembered as well: later calls return the same `problem` without trying again. Callers must
// look at `problem` before using the slot values.
RecordView::File& RecordView::file(int t) {
    File& f = files_[t];
    if (f.read) return f;
    f.read = true;
    f.name = format::data_file_name(c_, t);
    f.path = platform::join_path(folder_, f.name);
    std::uint8_t header[format::kFileHeaderSize] = {};
    format::DataHeader h;
    platform::FileSystem& files = engine::db_file_system();
    // This comes before any open, because opening a FIFO for reading can block until something
    // writes to it.
    if (files.file_kind(f.path) == platform::FileKind::other) {
        f.problem = f.path + " cannot be read: it is a FIFO, a device or a socket, not a file";
        unreadable_ = true;
        return f;
    }
    // A link whose target is not found does not count as absent. It goes on to the read below and
    // is reported there, instead of being taken for a type with no records yet.
    const bool absent = files.find(f.path) == platform::Found::nothing && !files.is_link(f.path);
    if (absent) {
        const std::vector<std::string> missing = change::missing_data_files(files, folder_, c_);
        if (std::find(missing.begin(), missing.end(), f.name) != missing.end()) {
            // Its key file holds entries: the records it names are gone.
            f.problem = f.name + ": is missing, though the database holds records of its record type";
            return f;
        }
    }
    if (absent) {
        // No record of the type was ever added: the engine makes the file
        // on the first add, with no slots yet.
        h = format::new_data_header(f.name, static_cast<std::uint16_t>(
                                                 format::slot_length_of(c_.record_types[static_cast<std::size_t>(t)])));
    } else if (!read_bytes(f, 0, header, sizeof header)) {
        // No handle means the open failed, which also marks the view unreadable; with a handle the
        // file did open but is shorter than a header, which is a problem of that file alone.
        if (!f.handle) {
            f.problem = f.path + " cannot be read (no permission to open it?)";
            unreadable_ = true;
        } else {
            f.problem = f.name + ": the header cannot be read";
        }
        return f;
    } else {
        format::decode_data_header(header, h);
    }
    f.slot_length = h.slot_length;
    f.next_slot = h.next_slot;
    f.free_head = h.free_slot_head;
    // Slot positions are computed from this length, so a mismatch with the dictionary would make
    // each read land at the wrong place. The values are stored all the same, but `problem` keeps
    // slot() from using them.
    if (f.slot_length != static_cast<std::size_t>(format::slot_length_of(c_.record_types[static_cast<std::size_t>(t)])))
        f.problem = f.name + ": header: slot length " + std::to_string(f.slot_length) + ", the dictionary gives " +
                    std::to_string(format::slot_length_of(c_.record_types[static_cast<std::size_t>(t)]));
    return f;
}

// Loads the set of free slots once. `walked` is set only when the chain reached its proper end;
// after damage the slots met so far stay in the set, and the next call walks again and reports the
// damage again.
bool RecordView::free_slots(int t, File& f, std::string& damage) {
    (void)t;
    if (f.walked) return true;
    // Slots are numbered from 1, so next slot 5 means four slots, 1 to 4. A next slot of 0 is
    // passed as no slots, since subtracting 1 from it would wrap round to a huge count.
    const format::FreeSlotChain chain = format::walk_free_slots(
        f.next_slot == 0 ? 0 : f.next_slot - 1, static_cast<std::uint32_t>(f.slot_length), f.free_head,
        [&](std::uint64_t position, std::uint8_t* bytes, std::size_t n) { return read_bytes(f, position, bytes, n); });
    f.free.insert(chain.slots.begin(), chain.slots.end());
    const std::string at = f.name + ": slot " + std::to_string(chain.stop) + ": ";
    switch (chain.end) {
        case format::FreeSlotChain::End::outside:
            damage = at + "on the free-slot chain but outside the file's slots";
            return false;
        case format::FreeSlotChain::End::loop:
            damage = at + "the free-slot chain runs in a loop";
            return false;
        case format::FreeSlotChain::End::unreadable:
            damage = at + "cannot be read";
            return false;
        case format::FreeSlotChain::End::end:
            break;
    }
    f.walked = true;
    return true;
}

// Checks the chain by itself, without a record to look at. The header tests come first because
// free_slots relies on the header having been read and being usable.
bool RecordView::free_chain(int t, std::string& damage) {
    File& f = file(t);
    if (!f.problem.empty()) {
        damage = f.problem;
        return false;
    }
    if (f.next_slot == 0) {
        damage = f.name + ": header: next slot 0";
        return false;
    }
    return free_slots(t, f, damage);
}

// A true answer promises a live record whose data lies wholly inside `image`, so callers take the
// data offset from it without testing it again. On false `image` may still hold the bytes read,
// and `damage` says what stopped it.
bool RecordView::slot(int t, std::uint32_t a, std::vector<std::uint8_t>& image, std::string& damage) {
    File& f = file(t);
    const std::string at = f.name + ": slot " + std::to_string(a) + ": ";
    if (!f.problem.empty()) {
        damage = f.problem;
        return false;
    }
    // Slot 0 is the null link and is never a record; next slot 5 admits 1 to 4.
    if (a == 0 || a >= f.next_slot) {
        damage = at + "beyond the file's next slot " + std::to_string(f.next_slot);
        return false;
    }
    image.assign(f.slot_length, 0);
    if (!read_bytes(f, format::slot_position(a, static_cast<std::uint32_t>(f.slot_length)), image.data(), image.size())) {
        damage = at + "cannot be read (the file ends before it)";
        return false;
    }
    // A free slot links on in the chain; the chain's head and last link to
    // nothing, as a live record does.
    bool free = format::slot_free_link(image.data()) != 0 || a == f.free_head;
    // With the chain 7 -> 5 -> 3, slot 7 is known as the head and slot 5 by its link, but slot 3
    // links to nothing and looks live. Only the walk tells it apart, so it is made just for slots
    // without a link, and not at all when the chain is empty.
    if (!free && f.free_head != 0) {
        if (!free_slots(t, f, damage)) return false;
        free = f.free.count(a) != 0;
    }
    if (free) {
        damage = at + "holds no record (it is on the free-slot chain)";
        return false;
    }
    // With slots of 100 bytes and 80 bytes of data, an offset up to 20 passes and 21 is refused.
    if (format::slot_data_offset(image.data()) + std::size_t(c_.record_types[static_cast<std::size_t>(t)].data_length) > f.slot_length) {
        damage = at + "its data offset lies outside the slot";
        return false;
    }
    return true;
}

// Looks up the record's own value in the key and sees whether slot `a` is among the answers. The
// return value says whether the lookup worked; a missing entry is a true answer with `found`
// false.
bool RecordView::key_names(int t, int field, const std::uint8_t* data, std::uint32_t a, bool& found,
                           std::string& damage) {
    const auto& r = c_.record_types[static_cast<std::size_t>(t)];
    KeyChoice choice;
    choice.type = t;
    choice.field.ordinal = field;
    choice.field.entry = &c_.fields[static_cast<std::size_t>(r.first_field + field)];
    int offset = 0;
    for (int i = 0; i < field; ++i) offset += c_.fields[static_cast<std::size_t>(r.first_field + i)].length;
    choice.field.offset = offset;
    choice.value.assign(data + offset, data + offset + choice.field.entry->length);
    std::vector<std::uint32_t> with;
    // The lookup must not meet data files still held open by this view with Share::none.
    release();
    if (!find_by_key(c_, choice, with, damage)) return false;
    found = std::find(with.begin(), with.end(), a) != with.end();
    return true;
}

// Names an owner by its first key value, or by its position when its type has no key. slot() comes
// first, so an owner slot that is free or damaged gives no reference.
bool RecordView::owner_reference(int o, std::uint32_t owner, std::string& reference, std::string& damage) {
    std::vector<std::uint8_t> image;
    if (!slot(o, owner, image, damage)) return false;
    File& f = file(o);
    const std::uint8_t* data = image.data() + format::slot_data_offset(image.data());
    const int k = first_key_field(c_, o);
    if (k < 0) {
        // The count below needs the complete set of free slots. When slot() has walked the chain
        // already this returns at once.
        if (f.free_head != 0 && !free_slots(o, f, damage)) return false;
        // The position is the slot number less the free slots before it, counted from 1: owner 9
        // with slots 3 and 5 free is record 7.
        const long below = static_cast<long>(std::distance(f.free.begin(), f.free.lower_bound(owner)));
        reference = tools::owner_reference(c_, o, data, static_cast<long>(owner) - below, 1, 1, cp_);
        return true;
    }
    // The records sharing the owner's first key value, found through the
    // key, in slot order as the dump counts them.
    const auto& r = c_.record_types[static_cast<std::size_t>(o)];
    const format::FieldEntry& kf = c_.fields[static_cast<std::size_t>(r.first_field + k)];
    int offset = 0;
    for (int i = 0; i < k; ++i) offset += c_.fields[static_cast<std::size_t>(r.first_field + i)].length;
    KeyChoice choice;
    choice.type = o;
    choice.field = {k, offset, &kf};
    choice.value.assign(data + offset, data + offset + kf.length);
    std::vector<std::uint32_t> with;
    release();
    if (!find_by_key(c_, choice, with, damage)) return false;
    std::vector<std::uint32_t> same;
    // Values are compared in the form match_key gives, not byte by byte, and the slots from the
    // key are kept only when that form agrees with the owner's.
    const std::string value = match_key(kf, data + offset);
    std::vector<std::uint8_t> other;
    std::string ignored;
    for (std::uint32_t b : with) {
        if (b == owner) {
            same.push_back(b);
            continue;
        }
        // A slot that cannot be read or holds no record is passed over without failing the call,
        // and so does not count towards `nth`.
        if (slot(o, b, other, ignored) && match_key(kf, other.data() + format::slot_data_offset(other.data()) + offset) == value)
            same.push_back(b);
    }
    // The owner enters `same` only if the key lookup returned it, so its absence means the key has
    // no entry for it. Without this test the place computed below would be one past the end of the
    // list.
    if (std::find(same.begin(), same.end(), owner) == same.end()) {
        damage = f.name + ": slot " + std::to_string(owner) + ": the key " + field_name_of(kf) +
                 " holds no entry for it";
        return false;
    }
    // The place follows slot order, whatever order the key gave: for slots 4, 9 and 12 owner 9
    // gets place 2 of 3. Position is passed as 0 because it is not used for a type with a key.
    std::sort(same.begin(), same.end());
    const long place = static_cast<long>(std::find(same.begin(), same.end(), owner) - same.begin()) + 1;
    reference = tools::owner_reference(c_, o, data, 0, place, static_cast<long>(same.size()), cp_);
    return true;
}

// Stricter than record_line, which drops an owner it cannot name and goes on: the callback keeps
// the first such reason, and the call then fails with it. `out` may already hold a line without
// that owner, so it counts only when the answer is true.
bool RecordView::line(int t, std::uint32_t a, std::string& out, std::string& damage) {
    std::vector<std::uint8_t> image;
    if (!slot(t, a, image, damage)) return false;
    std::string owner_damage;
    const OwnerLookup owner_of = [&](int o, std::uint32_t owner, std::string& reference) {
        std::string why;
        if (owner_reference(o, owner, reference, why)) return true;
        if (owner_damage.empty()) owner_damage = why;
        return false;
    };
    std::vector<std::string> warnings;
    const bool ok = record_line(c_, t, a, image.data(), image.size(), file(t).name, owner_of, out, warnings, cp_);
    if (!owner_damage.empty()) {
        damage = owner_damage;
        return false;
    }
    if (!ok) damage = warnings.empty() ? file(t).name + ": slot " + std::to_string(a) + ": cannot be shown" : warnings[0];
    return ok;
}

// Gives ordinals within the type, the form check() takes for its `keys`.
std::vector<int> RecordView::all_keys(int t) const {
    const auto& r = c_.record_types[static_cast<std::size_t>(t)];
    std::vector<int> out;
    for (int i = 0; i < r.field_count; ++i)
        if (c_.fields[static_cast<std::size_t>(r.first_field + i)].flags & format::kFieldIsKey) out.push_back(i);
    return out;
}

// Checks one record and what it touches directly: the given keys, then its owner and neighbours in
// each set it is a member of, then the first and last member of each set it owns. Chains are not
// walked further than that, so the work does not grow with their length. The first fault found
// ends it.
bool RecordView::check(int t, std::uint32_t a, const std::vector<int>& keys, std::string& damage) {
    std::vector<std::uint8_t> image;
    if (!slot(t, a, image, damage)) return false;
    const auto& r = c_.record_types[static_cast<std::size_t>(t)];
    const std::string at = file(t).name + ": slot " + std::to_string(a) + ": ";
    const std::uint8_t* data = image.data() + format::slot_data_offset(image.data());
    for (int i : keys) {
        const format::FieldEntry& f = c_.fields[static_cast<std::size_t>(r.first_field + i)];
        if (!(f.flags & format::kFieldIsKey)) continue;
        bool found = false;
        if (!key_names(t, i, data, a, found, damage)) return false;
        if (!found) {
            damage = at + "the key " + field_name_of(f) + " holds no entry for it";
            return false;
        }
    }
    std::vector<std::uint8_t> other;
    // As a member: the owner, and the neighbours on the chain.
    int link = r.member_of_first;
    std::map<int, int> seen;  // owner type -> sets of it met so far
    for (int k = 0; k < r.member_of_count; ++k) {
        const int o = c_.member_of[static_cast<std::size_t>(link)].owner_type;
        link = c_.member_of[static_cast<std::size_t>(link)].next;
        // Two types can be joined by more than one set, so the owner type alone does not identify
        // the set. If the sets have owner types 2, 5 and 2, the third is number 1 for type 2 and
        // pairs with the second set in type 2's owner-of list whose member type is t.
        const int nth_of_owner = seen[o]++;
        const int m = format::member_pointers_offset(r, k);
        const format::MemberPointers mine = format::member_pointers(image.data() + m);
        const std::uint32_t owner = mine.owner_record, prev = mine.prev_member, next = mine.next_member;
        const std::string set = " in the set " + record_type_name(c_, o) + " -> " + record_type_name(c_, t);
        // A record may be unconnected in a set, but then all three pointers must be 0.
        if (owner == 0) {
            if (prev || next) {
                damage = at + "has neighbours but no owner" + set;
                return false;
            }
            continue;
        }
        // The owner's ends of this set: the nth set of o whose member type is t.
        const auto& ro = c_.record_types[static_cast<std::size_t>(o)];
        int ordinal = -1, ol = ro.owner_of_first;
        for (int j = 0, n = 0; j < ro.owner_of_count; ++j) {
            // `n` advances only on entries with the right member type, because && skips the
            // increment for the others. `ordinal` stays -1 when the dictionary has no matching
            // entry.
            if (c_.owner_of[static_cast<std::size_t>(ol)].member_type == t && n++ == nth_of_owner) ordinal = j;
            ol = c_.owner_of[static_cast<std::size_t>(ol)].next;
        }
        std::string why;
        if (ordinal < 0 || !slot(o, owner, other, why)) {
            damage = at + "its owner" + set + " is slot " + std::to_string(owner) + ", which holds no record" +
                     (why.empty() ? "" : " (" + why + ")");
            return false;
        }
        const format::OwnerPointers ends = format::owner_pointers(other.data() + format::owner_pointers_offset(ordinal));
        const std::uint32_t first = ends.first_member, last = ends.last_member;
        // No previous member means the owner must name this record as first, and no next member
        // means it must name it as last. A sole member has neither neighbour and has to be both.
        if ((prev == 0 && first != a) || (next == 0 && last != a)) {
            damage = at + "the chain" + set + " of its owner (slot " + std::to_string(owner) + ") does not " +
                     (prev == 0 && first != a ? "start" : "end") + " with it";
            return false;
        }
        for (const bool previous : {true, false}) {
            const std::uint32_t neighbour = previous ? prev : next;
            if (neighbour == 0) continue;
            bool linked = slot(t, neighbour, other, why);
            // `other` held the owner's image until now and is overwritten here; the owner's first
            // and last members were copied out above.
            if (linked) {
                const format::MemberPointers theirs = format::member_pointers(other.data() + m);
                // The neighbour is of the same type and in the same set, so its pointers lie at
                // the same offset `m`. It must name the same owner as well as point back, or two
                // owners' chains could be joined unnoticed.
                linked = theirs.owner_record == owner && (previous ? theirs.next_member : theirs.prev_member) == a;
            }
            if (!linked) {
                damage = at + "its " + (previous ? "previous" : "next") + " member" + set + ", slot " +
                         std::to_string(neighbour) + ", does not link back to it" + (why.empty() ? "" : " (" + why + ")");
                return false;
            }
        }
    }
    // As an owner: the first and last members.
    int ol = r.owner_of_first;
    std::map<int, int> owned;  // member type -> sets of it met so far
    for (int j = 0; j < r.owner_of_count; ++j) {
        const int mt = c_.owner_of[static_cast<std::size_t>(ol)].member_type;
        ol = c_.owner_of[static_cast<std::size_t>(ol)].next;
        // The same pairing as above from the owner's side: `k` becomes the member-of ordinal, in
        // the member type, of the set that is number `j` here.
        const int nth = owned[mt]++;
        const auto& rm = c_.record_types[static_cast<std::size_t>(mt)];
        int k = -1, ml = rm.member_of_first;
        for (int i = 0, n = 0; i < rm.member_of_count; ++i) {
            if (c_.member_of[static_cast<std::size_t>(ml)].owner_type == t && n++ == nth) k = i;
            ml = c_.member_of[static_cast<std::size_t>(ml)].next;
        }
        const format::OwnerPointers ends = format::owner_pointers(image.data() + format::owner_pointers_offset(j));
        const std::uint32_t first = ends.first_member, last = ends.last_member;
        const std::string set = " of the set " + record_type_name(c_, t) + " -> " + record_type_name(c_, mt);
        // An empty set has both ends 0, and one end alone is damage. A set with members also needs
        // `k`, without which the place of the members' pointers is unknown.
        if ((first == 0) != (last == 0) || (first != 0 && k < 0)) {
            damage = at + "the first and last members" + set + " do not agree";
            return false;
        }
        if (first == 0) continue;
        const int m = format::member_pointers_offset(rm, k);
        for (const bool at_first : {true, false}) {
            const std::uint32_t end = at_first ? first : last;
            std::string why;
            bool linked = slot(mt, end, other, why);
            if (linked) {
                const format::MemberPointers theirs = format::member_pointers(other.data() + m);
                // The first member must have nothing before it and the last nothing after it, and
                // both must name this record as owner. With a single member the two rounds read
                // the same slot and test one side each.
                linked = theirs.owner_record == a && (at_first ? theirs.prev_member : theirs.next_member) == 0;
            }
            if (!linked) {
                damage = at + "its " + (at_first ? "first" : "last") + " member" + set + ", slot " +
                         std::to_string(end) + ", is not linked to it as such" + (why.empty() ? "" : " (" + why + ")");
                return false;
            }
        }
    }
    return true;
}

}  // namespace tools
