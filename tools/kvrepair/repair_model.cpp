// Layouts, file names and sets of a catalog, for the repair.
#include "tools/kvrepair/repair_model.h"

#include "format/catalog.h"

namespace tools::repair {

// Sets up a Database from a catalog and turns report notes into text lines. describe first gives
// each type its layout and file names, then goes through the owner chains to list the sets with
// their block offsets on both sides. It discards what the Database held before, and leaves data
// images empty and key files absent for the caller to fill in. A note without a place drops that
// part: "FILE: what".
std::string note_line(const Note& n) {
    std::string line = n.file;
    if (!n.where.empty()) line += ": " + n.where;
    return line + ": " + n.what;
}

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
        l.name = format::name_of(r.name);
        l.owner_of_count = r.owner_of_count;
        l.member_of_count = r.member_of_count;
        l.data_offset = format::slot_data_offset(r);
        l.data_length = r.data_length;
        l.slot_length = format::slot_length_of(r);
        // Key fields are stored as catalog-wide indexes: ordinal 2 of a type with first_field 10
        // becomes 12.
        for (int i = 0; i < r.field_count; ++i)
            if (field_of(c, t, i).flags & format::kFieldIsKey) l.key_fields.push_back(r.first_field + i);
        db.key_names.push_back(format::key_file_name(c, t));
        db.data[static_cast<std::size_t>(t)].name = format::data_file_name(c, t);
    }
    for (int t = 0; t < types; ++t) {
        const std::vector<int> chain = format::owner_of_chain(c, t);
        std::vector<int> members_seen;
        // The position o also fixes the owner's pointer block, so skipped sets must still count:
        // for member types 3, 3, 5 the set with type 5 uses position 2.
        for (int o = 0; o < static_cast<int>(chain.size()); ++o) {
            const format::OwnerOfLink& ol = c.owner_of[static_cast<std::size_t>(chain[static_cast<std::size_t>(o)])];
            const int mt = ol.member_type;
            bool again = false;
            for (int m : members_seen) again = again || m == mt;
            members_seen.push_back(mt);
            if (again) continue;
            const auto& mr = c.record_types[static_cast<std::size_t>(mt)];
            const int member_ordinal = format::member_ordinal_of(c, mt, t);
            // Without a matching entry on the member's side there is no member block to point to,
            // so the set is left out.
            if (member_ordinal < 0) continue;
            SetLink s;
            s.owner_type = t;
            s.member_type = mt;
            s.owner_block = format::owner_pointers_offset(o);
            s.member_block = format::member_pointers_offset(mr, member_ordinal);
            s.ordered = ol.flags & format::kSetOrdered;
            if (s.ordered) {
                // The link holds an ordinal within the member type; it is turned into a
                // catalog-wide index, from which the byte offset follows.
                s.order_field = mr.first_field + ol.order_field;
                s.order_offset = format::field_offset(c, mt, s.order_field);
            }
            db.sets.push_back(s);
        }
    }
}

}  // namespace tools::repair
