// Naming a record the repair does not keep.
#include "tools/repair/repair_lost.h"

#include <cstring>

#include "engine/bytes.h"
#include "tools/records/field_values.h"
#include "tools/repair/repair_keys.h"

namespace tools::repair {

// Fills the separate parts of the name (type, slot, keys, members) and then joins them into the
// one-line description. The database is only read. lost.type must be a valid record type, because
// it indexes the layouts unchecked, while lost.slot is range-checked before its bytes are read.
LostRecordName name_lost_record(const Database& db, const LostRecord& lost) {
    LostRecordName n;
    const int t = lost.type;
    n.type = db.layouts[static_cast<std::size_t>(t)].name;
    n.slot = lost.slot;
    // One value per key field, from the first old entry that names the slot.
    std::vector<int> seen;
    // The first entry met for a field wins, so if two old entries give different values of one
    // field for this slot, only the earlier one is reported.
    for (const OldKeyEntry& e : old_key_entries(db, t)) {
        if (e.address != lost.slot) continue;
        bool again = false;
        for (int f : seen) again = again || f == e.field;
        if (again) continue;
        seen.push_back(e.field);
        const engine::FieldEntry& f = db.catalog.fields[static_cast<std::size_t>(e.field)];
        std::string value = std::string(f.name, strnlen(f.name, engine::kNameSize)) + "=";
        append_value(value, f, e.value);
        n.keys.push_back(value);
    }
    std::string members;
    for (const SetLink& s : db.sets) {
        if (s.owner_type != t) continue;
        const DataImage& m = db.data[static_cast<std::size_t>(s.member_type)];
        if (!m.usable) continue;
        const Layout& ml = db.layouts[static_cast<std::size_t>(s.member_type)];
        std::string here;
        // Slot numbers start at 1 and 0 means no slot, so the loop includes m.slots itself and
        // live is indexed by the slot number.
        for (std::uint32_t x = 1; x <= m.slots; ++x) {
            // A member's block for a set begins with the slot number of its owner, so equality
            // with lost.slot finds the members that lose their owner. Slots that are not live are
            // passed over.
            if (!m.live[x] || engine::get32(m.slot(x) + s.member_block) != lost.slot) continue;
            n.members.push_back(x);
            here += (here.empty() ? "" : ", ") + std::to_string(x);
            if (!ml.key_fields.empty()) {  // and the member's first key value
                // key_fields holds catalog-wide field numbers, so the number indexes the catalog
                // directly, and field_offset_in turns it into an offset that counts from the start
                // of the record's data.
                const int field = ml.key_fields.front();
                const engine::FieldEntry& f = db.catalog.fields[static_cast<std::size_t>(field)];
                here += " (" + std::string(f.name, strnlen(f.name, engine::kNameSize)) + "=";
                append_value(here, f, m.slot(x) + ml.data_offset + field_offset_in(db, s.member_type, field));
                here += ")";
            }
        }
        if (!here.empty())
            members += "; it leaves unconnected in set " + n.type + "/" +
                       db.layouts[static_cast<std::size_t>(s.member_type)].name + " the members in slots " + here +
                       " of " + m.name;
    }
    std::string keys;
    for (const std::string& k : n.keys) keys += " " + k;
    // Without key entries, what the slot itself still holds of its keys.
    const DataImage& d = db.data[static_cast<std::size_t>(t)];
    const Layout& l = db.layouts[static_cast<std::size_t>(t)];
    std::string own;
    // The first two bytes of a written slot equal the data offset of its type; with any other
    // value the bytes after them are not read as key values. The range test has to come first,
    // since d.slot is only meaningful for 1 to d.slots.
    if (keys.empty() && lost.slot >= 1 && lost.slot <= d.slots && engine::get16(d.slot(lost.slot)) == l.data_offset)
        for (int field : l.key_fields) {
            const engine::FieldEntry& f = db.catalog.fields[static_cast<std::size_t>(field)];
            own += " " + std::string(f.name, strnlen(f.name, engine::kNameSize)) + "=";
            append_value(own, f, d.slot(lost.slot) + l.data_offset + field_offset_in(db, t, field));
        }
    n.description = "record " + n.type + " not kept: " + lost.why + "; " +
                    (!keys.empty()  ? "its old key entries say" + keys
                     : !own.empty() ? "no key entry names it; its slot holds" + own
                                    : "no key entry names it") +
                    members;
    return n;
}

}  // namespace tools::repair
