// Layouts, file names and sets of a catalog, for the repair.
#include "tools/repair/repair_model.h"

#include <cstring>

#include "tools/base/bulk_keys.h"

namespace tools::repair {

// Gives "file: where: what", for example "A: slot 3: text", or "A: text" when the note names no
// place.
std::string note_line(const Note& n) {
    std::string line = n.file;
    if (!n.where.empty()) line += ": " + n.where;
    return line + ": " + n.what;
}

// Refills the database description from the catalog in two passes: layouts and file names for each
// type, then the sets. Data images and keys are reset too, so anything read into them before this
// call is dropped.
void describe(const format::Catalog& c, Database& db) {
    db.catalog = c;
    const int types = static_cast<int>(c.record_types.size());
    db.layouts.assign(static_cast<std::size_t>(types), {});
    db.data.assign(static_cast<std::size_t>(types), {});
    db.key_names.clear();
    db.keys.assign(static_cast<std::size_t>(types), nullptr);
    db.sets.clear();
    for (int t = 0; t < types; ++t) {
        const auto& r = c.record_types[static_cast<std::size_t>(t)];
        Layout& l = db.layouts[static_cast<std::size_t>(t)];
        l.name = std::string(r.name, strnlen(r.name, format::kNameSize));
        l.owner_of_count = r.owner_of_count;
        l.member_of_count = r.member_of_count;
        // A slot is a 6-byte head, 8 bytes for each set owned, 12 for each membership, then the
        // data. A type that owns 1 set and is a member in 2 has its data at 6 + 8 + 24 = 38; with
        // 50 data bytes the slot is 88 long.
        l.data_offset = 6 + 8 * r.owner_of_count + 12 * r.member_of_count;
        l.data_length = r.data_length;
        l.slot_length = l.data_offset + r.data_length;
        for (int i = 0; i < r.field_count; ++i)
            if (field_of(c, t, i).flags & format::kFieldIsKey) l.key_fields.push_back(r.first_field + i);
        db.key_names.push_back(format::key_file_name(c, t));
        db.data[static_cast<std::size_t>(t)].name = format::data_file_name(c, t);
    }
    for (int t = 0; t < types; ++t) {
        const auto& r = c.record_types[static_cast<std::size_t>(t)];
        int link = r.owner_of_first;
        std::vector<int> members_seen;
        // The position o in the linked list decides where the owner's block lies, so o and link
        // must advance together, also for links that are skipped by continue.
        for (int o = 0; o < r.owner_of_count; ++o, link = c.owner_of[static_cast<std::size_t>(link)].next) {
            const format::OwnerOfLink& ol = c.owner_of[static_cast<std::size_t>(link)];
            const int mt = ol.member_type;
            bool again = false;
            for (int m : members_seen) again = again || m == mt;
            members_seen.push_back(mt);
            if (again) continue;
            const auto& mr = c.record_types[static_cast<std::size_t>(mt)];
            int member_ordinal = -1;
            int ml = mr.member_of_first;
            for (int m = 0; m < mr.member_of_count; ++m, ml = c.member_of[static_cast<std::size_t>(ml)].next)
                if (c.member_of[static_cast<std::size_t>(ml)].owner_type == t) {
                    member_ordinal = m;
                    break;
                }
            // Without a link back from the member type there is no member block to address, so the
            // set is left out.
            if (member_ordinal < 0) continue;
            SetLink s;
            s.owner_type = t;
            s.member_type = mt;
            s.owner_block = 6 + 8 * o;
            // Member blocks follow all owner blocks of the slot: a member type that owns 1 set and
            // has this set as its second membership (ordinal 1) gives 6 + 8 + 12 = 26.
            s.member_block = 6 + 8 * mr.owner_of_count + 12 * member_ordinal;
            s.ordered = ol.flags & format::kSetOrdered;
            if (s.ordered) {
                // The link counts the order field within the member record; here it becomes a
                // catalog-wide number. The offset sums the lengths of the fields before it: with
                // lengths 4 and 20 ahead, order field 2 adds 24.
                s.order_field = mr.first_field + ol.order_field;
                for (int i = 0; i < ol.order_field; ++i) s.order_offset += field_of(c, mt, i).length;
            }
            db.sets.push_back(s);
        }
    }
}

}  // namespace tools::repair
