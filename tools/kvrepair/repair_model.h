// What kvrepair works on: a database's files as byte images in memory, each
// record type's layout taken from the dictionary, the sets seen from both
// ends, and the report of every change made and everything left unrepaired.
// The repair steps (repair_evidence, repair_slots, repair_keys, repair_sets)
// change these images; nothing here touches a file.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "format/dictionary.h"

namespace tools::repair {

// One line of the report: "FILE: PLACE: what".
struct Note {
    std::string file;
    std::string where;
    std::string what;
};
std::string note_line(const Note& n);

// A record the repair does not keep: its type and slot, and why. What the
// old key entries and set links say of it is added when it is named.
struct LostRecord {
    int type = 0;
    std::uint32_t slot = 0;
    std::string why;
};

struct Report {
    std::vector<Note> changes;     // what the repair did (or would do)
    std::vector<Note> unrepaired;  // what it could not mend
    std::vector<LostRecord> lost;  // records not kept, in the order found
    std::set<std::pair<int, std::uint32_t>> lost_at;
    // Records kept on weaker evidence than an intact free-slot chain that
    // does not reach them: each is named, for the sysop to look at.
    std::vector<LostRecord> doubtful;
    std::set<std::pair<int, std::uint32_t>> doubtful_at;
    void lose(int type, std::uint32_t slot, const std::string& why) {
        if (lost_at.insert({type, slot}).second) lost.push_back({type, slot, why});
    }
    void keep_in_doubt(int type, std::uint32_t slot, const std::string& why) {
        if (doubtful_at.insert({type, slot}).second) doubtful.push_back({type, slot, why});
    }
    void change(const std::string& file, const std::string& where, const std::string& what) {
        changes.push_back({file, where, what});
    }
    void fail(const std::string& file, const std::string& where, const std::string& what) {
        unrepaired.push_back({file, where, what});
    }
};

// A record type's slot layout and keys, from the dictionary.
struct Layout {
    std::string name;
    int owner_of_count = 0;
    int member_of_count = 0;
    int data_offset = 0;  // 6 + 8 x owner-of + 12 x member-of
    int data_length = 0;
    int slot_length = 0;
    std::vector<int> key_fields;  // field indexes, in field order
};

// One set, by the blocks that hold it in the owner's and the member's slots.
struct SetLink {
    int owner_type = 0;
    int member_type = 0;
    int owner_block = 0;   // byte offset of first/last_member in the owner's slot
    int member_block = 0;  // byte offset of owner/prev/next in the member's slot
    bool ordered = false;
    int order_field = -1;   // field index of the order field
    int order_offset = 0;   // its offset within the member's data
};

// A record type's data file as the repair sees it.
struct DataImage {
    std::string name;
    bool exists = false;
    bool usable = false;  // slots known: the repair works on them
    std::vector<std::uint8_t> original;
    int slot_length = 0;
    std::uint32_t slots = 0;    // slots handed out: next_slot - 1
    std::uint32_t covered = 0;  // slots wholly inside the file
    std::uint64_t in_file = 0;  // slots wholly inside the file, whatever next_slot says
    std::uint32_t free_head = 0;
    std::vector<std::uint8_t> images;  // `slots` slots, zeros where the file ends
    std::vector<std::uint8_t> live;    // by address; [0] unused

    std::uint8_t* slot(std::uint32_t a) { return images.data() + std::size_t(a - 1) * std::size_t(slot_length); }
    const std::uint8_t* slot(std::uint32_t a) const {
        return images.data() + std::size_t(a - 1) * std::size_t(slot_length);
    }
    bool is_live(std::uint32_t a) const { return a >= 1 && a <= slots && live[a]; }
};

// The whole database: the catalog, each type's layout and data image, the
// key files as found (absent when missing), and the sets.
struct Database {
    format::Catalog catalog;
    std::vector<Layout> layouts;
    std::vector<DataImage> data;
    std::vector<std::string> key_names;
    std::vector<const std::vector<std::uint8_t>*> keys;  // nullptr: no key file
    std::vector<SetLink> sets;
};

// Layouts, file names and sets of a catalog that passed validate_catalog.
// Of two sets of the same owner and member type only the first is kept:
// the engine reaches only that one by name.
void describe(const format::Catalog& c, Database& db);

// The field index of ordinal i of record type t.
inline const format::FieldEntry& field_of(const format::Catalog& c, int t, int i) { return format::field_at(c, t, i); }

}  // namespace tools::repair
