// Naming a record the repair does not keep.
#include "tools/kvrepair/repair_lost.h"

#include <cstring>
#include <map>
#include <set>
#include <utility>

#include "format/catalog.h"
#include "format/data_file.h"
#include "tools/records/field_values.h"
#include "tools/kvrepair/repair_keys.h"

namespace tools::repair {

namespace {

// What the old key entries and the members' owner pointers say of each
// lost record, gathered in one pass over each key file and data file.
struct Sayings {
    // The values point into the old key images, so those must outlive this map's use.
    std::map<std::pair<int, std::uint32_t>, std::vector<OldKeyEntry>> entries;  // by (type, slot)
    // The set is its index in db.sets, so that list must not change between gather and name_one.
    std::map<std::pair<std::size_t, std::uint32_t>, std::vector<std::uint32_t>> members;  // by (set, owner slot)
};

// Collects the lost slots and their types first, so that key files of types without a loss are not
// walked and sets they own are skipped.
Sayings gather(const Database& db, const std::vector<LostRecord>& lost) {
    Sayings s;
    std::set<std::pair<int, std::uint32_t>> wanted;
    std::set<int> types;
    for (const LostRecord& l : lost) {
        wanted.insert({l.type, l.slot});
        types.insert(l.type);
    }
    // Entries are appended field by field in chain order; name_one relies on this when it takes
    // the first one for each field.
    for (int t : types)
        for (const OldKeyEntry& e : old_key_entries(db, t))
            if (wanted.count({t, e.address})) s.entries[{t, e.address}].push_back(e);
    for (std::size_t i = 0; i < db.sets.size(); ++i) {
        const SetLink& link = db.sets[i];
        const DataImage& m = db.data[static_cast<std::size_t>(link.member_type)];
        // An unusable member file has no known slots to search for owner pointers.
        if (!types.count(link.owner_type) || !m.usable) continue;
        for (std::uint32_t x = 1; x <= m.slots; ++x) {
            // Dead members count as having no owner; their pointer block is not read.
            const std::uint32_t o = m.live[x] ? format::member_pointers(m.slot(x) + link.member_block).owner_record : 0;
            // Slots are visited in ascending order, so each owner's member list is ascending too.
            if (o != 0 && wanted.count({link.owner_type, o})) s.members[{i, o}].push_back(x);
        }
    }
    return s;
}

// Puts the description together from three sources: the reason given by the repair, the key
// values, and the members that pointed at the slot. Old key entries come first for the key values;
// the slot's own data is used when there are none.
LostRecordName name_one(const Database& db, const LostRecord& lost, const Sayings& sayings) {
    LostRecordName n;
    const int t = lost.type;
    n.type = db.layouts[static_cast<std::size_t>(t)].name;
    n.slot = lost.slot;
    // One value per key field, from the first old entry that names the slot.
    std::vector<int> seen;
    const auto found = sayings.entries.find({t, lost.slot});
    for (const OldKeyEntry& e : found == sayings.entries.end() ? std::vector<OldKeyEntry>{} : found->second) {
        bool again = false;
        for (int f : seen) again = again || f == e.field;
        // A slot named twice under one key gives one value: entries for fields 4, 4 and 5 yield
        // two values.
        if (again) continue;
        seen.push_back(e.field);
        const format::FieldEntry& f = db.catalog.fields[static_cast<std::size_t>(e.field)];
        std::string value = format::name_of(f.name) + "=";
        append_value(value, f, e.value);
        n.keys.push_back(value);
    }
    std::string members;
    for (std::size_t i = 0; i < db.sets.size(); ++i) {
        const SetLink& s = db.sets[i];
        const auto of = sayings.members.find({i, lost.slot});
        // The owner type must be tested as well: if slot 5 is lost in two types, sets owned by the
        // other type also have an entry for slot 5, and those members are not this record's.
        if (s.owner_type != t || of == sayings.members.end()) continue;
        const DataImage& m = db.data[static_cast<std::size_t>(s.member_type)];
        const Layout& ml = db.layouts[static_cast<std::size_t>(s.member_type)];
        std::string here;
        for (std::uint32_t x : of->second) {
            n.members.push_back(x);
            here += (here.empty() ? "" : ", ") + std::to_string(x);
            // This value is read from the member's slot, not from its key file. A member type
            // without keys is listed by slot number alone.
            if (!ml.key_fields.empty()) {  // and the member's first key value
                const int field = ml.key_fields.front();
                const format::FieldEntry& f = db.catalog.fields[static_cast<std::size_t>(field)];
                here += " (" + format::name_of(f.name) + "=";
                append_value(here, f, m.slot(x) + ml.data_offset + field_offset_in(db, s.member_type, field));
                here += ")";
            }
        }
        members += "; it leaves unconnected in set " + n.type + "/" + ml.name + " the members in slots " + here +
                   " of " + m.name;
    }
    std::string keys;
    for (const std::string& k : n.keys) keys += " " + k;
    // Without key entries, what the slot itself still holds of its keys.
    const DataImage& d = db.data[static_cast<std::size_t>(t)];
    const Layout& l = db.layouts[static_cast<std::size_t>(t)];
    std::string own;
    // The range test must come before d.slot, which does no check of its own. The slot's header
    // must also give the data offset of this type's layout, or the bytes there would not line up
    // with its fields. These values go into the description but not into n.keys.
    if (keys.empty() && lost.slot >= 1 && lost.slot <= d.slots && format::slot_data_offset(d.slot(lost.slot)) == l.data_offset)
        for (int field : l.key_fields) {
            const format::FieldEntry& f = db.catalog.fields[static_cast<std::size_t>(field)];
            own += " " + format::name_of(f.name) + "=";
            append_value(own, f, d.slot(lost.slot) + l.data_offset + field_offset_in(db, t, field));
        }
    // The three wordings tell the reader where the values come from: old key entries, the slot
    // itself, or neither.
    n.description = "record " + n.type + " not kept: " + lost.why + "; " +
                    (!keys.empty()  ? "its old key entries say" + keys
                     : !own.empty() ? "no key entry names it; its slot holds" + own
                                    : "no key entry names it") +
                    members;
    return n;
}

}  // namespace

// Gathers once for the whole list, so the files are not read again for each record. The result has
// one name per lost record, at the same index.
std::vector<LostRecordName> name_lost_records(const Database& db, const std::vector<LostRecord>& lost) {
    const Sayings sayings = gather(db, lost);
    std::vector<LostRecordName> out;
    for (const LostRecord& l : lost) out.push_back(name_one(db, l, sayings));
    return out;
}

// These records are kept, so their values come straight from the slot and not from old key
// entries. The slot number is used without a range check: each one must lie between 1 and the slot
// count of its type. Members stay empty, as no connection is lost.
std::vector<LostRecordName> name_doubtful_records(const Database& db, const std::vector<LostRecord>& doubtful) {
    std::vector<LostRecordName> out;
    for (const LostRecord& k : doubtful) {
        LostRecordName n;
        const DataImage& d = db.data[static_cast<std::size_t>(k.type)];
        const Layout& l = db.layouts[static_cast<std::size_t>(k.type)];
        n.type = l.name;
        n.slot = k.slot;
        std::string keys;
        for (int field : l.key_fields) {
            const format::FieldEntry& f = db.catalog.fields[static_cast<std::size_t>(field)];
            std::string value = format::name_of(f.name) + "=";
            append_value(value, f, d.slot(k.slot) + l.data_offset + field_offset_in(db, k.type, field));
            keys += " " + value;
            n.keys.push_back(value);
        }
        // The first key value serves as the search term for kvdump. A type without keys has none,
        // so the command lists the slots and the text gives the number to look for.
        const std::string show = n.keys.empty() ? "kvdump --type " + n.type + " --slots shows it as slot " +
                                                      std::to_string(k.slot)
                                                : "kvdump --type " + n.type + " --key " + n.keys.front() + " shows it";
        // The delete command names the slot, because a key value can be shared by several records.
        n.description = "record " + n.type + " kept, but " + k.why + "; " +
                        (keys.empty() ? std::string("its type has no keys") : "its slot holds" + keys) + "; " + show +
                        ", and kvedit " + n.type + " --slot " + std::to_string(k.slot) +
                        " --delete deletes it if it was deleted";
        // The move comes last, since the description above still reads n.type and n.keys.
        out.push_back(std::move(n));
    }
    return out;
}

}  // namespace tools::repair
