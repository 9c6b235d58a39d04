// Building dictionary images from schemas.
#include "engine/dictionary_writer.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "engine/bytes.h"
#include "engine/dictionary.h"
#include "engine/state.h"
#include "platform/file_system.h"

namespace engine {

namespace {

// Builds a dictionary image from a schema and can write it to a file. All record types, fields,
// sets and slot sizes are checked and counted first; then the image is sized once and its four
// tables are filled in file order. Links name record types by their position in sorted order, so
// the sort comes before any link is made. Failures return false with a message and leave the image
// empty.
bool known_type(std::uint8_t t) {
    switch (t) {
        case 0x01: case 0x02: case 0x04: case 0x08: case 0x10: case 0x20:
        case 0x81: case 0x82: case 0x84: case 0x88: return true;
        default: return false;
    }
}

// The high bit is masked off, so 0x88 has the width of 0x08, 4 bytes. Codes without a case, 0x01
// and 0x81 among them, count as 1.
int type_width(std::uint8_t t) {
    switch (t & 0x7F) {
        case 0x02: case 0x04: return 2;
        case 0x08: case 0x10: return 4;
        case 0x20: return 8;
        default: return 1;
    }
}

// Returns false so that a check can set the message and leave in one statement.
bool fail(std::string& error, std::string text) {
    error = std::move(text);
    return false;
}

}  // namespace

bool build_dictionary(const SchemaSpec& schema, std::vector<std::uint8_t>& bytes, std::string& error) {
    bytes.clear();
    if (schema.file_prefix.size() > static_cast<std::size_t>(kMaxPrefix))
        return fail(error, "the file prefix is longer than 4 characters");
    if (schema.records.empty()) return fail(error, "a dictionary needs at least one record type");
    if (schema.records.size() > static_cast<std::size_t>(kMaxRecordTypes))
        return fail(error, "more than 256 record types");

    // Record types in ascending byte order of their names.
    std::vector<const RecordSpec*> order;
    // Pointers are sorted, not the records, so the caller's schema keeps its declaration order.
    for (const auto& r : schema.records) order.push_back(&r);
    std::sort(order.begin(), order.end(), [](const RecordSpec* a, const RecordSpec* b) {
        return compare_names(a->name.c_str(), b->name.c_str()) < 0;
    });
    // Gives the position in sorted order, the number stored in links, or -1 for an unknown name.
    auto index_of = [&](const std::string& name) -> int {
        for (std::size_t i = 0; i < order.size(); ++i)
            if (order[i]->name == name) return static_cast<int>(i);
        return -1;
    };

    for (std::size_t i = 0; i < order.size(); ++i) {
        const RecordSpec& r = *order[i];
        if (r.name.size() > 31 || r.name.find('\0') != std::string::npos)
            return fail(error, "record type name '" + r.name + "': names are at most 31 characters");
        // After sorting, equal names are neighbours, so one comparison with the predecessor is
        // enough.
        if (i > 0 && order[i - 1]->name == r.name) return fail(error, "record type '" + r.name + "' declared twice");
        if (r.fields.empty()) return fail(error, "record type '" + r.name + "' has no fields");
        std::set<std::string> names;
        int keys = 0;
        for (const auto& f : r.fields) {
            const std::string where = "field '" + r.name + "." + f.name + "': ";
            // 31 characters leave a closing zero in the 32 bytes from offset 5 to the key number
            // at 37. A zero inside the name would end it early for a reader.
            if (f.name.size() > 31 || f.name.find('\0') != std::string::npos)
                return fail(error, where + "names are at most 31 characters");
            if (!names.insert(f.name).second) return fail(error, where + "declared twice in its record type");
            if (!known_type(f.type)) return fail(error, where + "unknown type code");
            if (f.length == 0) return fail(error, where + "a field needs a length of at least 1");
            if (f.key) {
                ++keys;
                if (f.length > kMaxKeyLength) return fail(error, where + "a key field is at most 247 bytes long");
                // Types 0x01 and 0x81 may have any length from 1; the others must hold their whole
                // value, so a 0x08 key of 2 bytes is refused and one of 6 is accepted. Order
                // fields get the same check below.
                if ((f.type & 0x7F) != 0x01 && f.length < type_width(f.type))
                    return fail(error, where + "shorter than its type");
                // Negative numbers pass: they ask for a number to be assigned when the fields are
                // written.
                if (f.key_number >= kMaxKeys) return fail(error, where + "key numbers are 0 to 7");
            }
        }
        if (keys > kMaxKeys) return fail(error, "record type '" + r.name + "': at most 8 key fields");
    }

    const std::size_t n = order.size();
    std::vector<std::vector<const SetSpec*>> owner_sets(n), member_sets(n);
    std::set<std::pair<int, int>> pairs;
    for (const auto& s : schema.sets) {
        int o = index_of(s.owner), m = index_of(s.member);
        if (o < 0) return fail(error, "set " + s.owner + "/" + s.member + ": unknown owner type");
        if (m < 0) return fail(error, "set " + s.owner + "/" + s.member + ": unknown member type");
        // The pair has a direction: A/B and B/A may both exist, as may A/A, but a second A/B is
        // refused.
        if (!pairs.insert({o, m}).second)
            return fail(error, "set " + s.owner + "/" + s.member + ": at most one set between the same owner and member");
        if (s.ordered) {
            const auto& fs = order[static_cast<std::size_t>(m)]->fields;
            auto it = std::find_if(fs.begin(), fs.end(), [&](const FieldSpec& f) { return f.name == s.order_field; });
            if (it == fs.end())
                return fail(error, "set " + s.owner + "/" + s.member + ": order field '" + s.order_field +
                                       "' is not a field of the member type");
            if ((it->type & 0x7F) != 0x01 && it->length < type_width(it->type))
                return fail(error, "set " + s.owner + "/" + s.member + ": order field shorter than its type");
        }
        // Each set is entered twice, once under its owner and once under its member, both in
        // declaration order.
        owner_sets[static_cast<std::size_t>(o)].push_back(&s);
        member_sets[static_cast<std::size_t>(m)].push_back(&s);
    }

    std::size_t member_links = 0, owner_links = 0, field_entries = 0;
    for (std::size_t i = 0; i < n; ++i) {
        member_links += member_sets[i].size();
        owner_links += owner_sets[i].size();
        field_entries += order[i]->fields.size();
    }
    // The count is stored in 16 bits in the header.
    if (field_entries > 0xFFFF) return fail(error, "more than 65,535 fields");

    for (std::size_t i = 0; i < n; ++i) {
        long data = 0;
        for (const auto& f : order[i]->fields) data += f.length;
        // One owned set, one member set and 30 data bytes give 6 + 8 + 12 + 30 = 56. The limit
        // also keeps later 16-bit values in range: at most 84 member sets fit in a slot, so 256
        // types have at most 21,504 links, and field offsets stay below 1024.
        long slot = 6 + 8 * long(owner_sets[i].size()) + 12 * long(member_sets[i].size()) + data;
        if (slot > kRecordBufferSize)
            return fail(error, "record type '" + order[i]->name + "': its slot (6 + 8 per owned set + 12 per "
                               "member set + data) is longer than 1024 bytes");
    }

    // The zero fill matters: name padding, a short prefix and the header bytes not set below rely
    // on it.
    bytes.assign(kDictionaryHeaderSize + kRecordTypeEntrySize * n + kMemberOfLinkSize * member_links +
                     kOwnerOfLinkSize * owner_links + kFieldEntrySize * field_entries,
                 0);
    std::uint8_t* h = bytes.data();
    put16(h + 96, static_cast<std::uint16_t>(n));
    put16(h + 98, static_cast<std::uint16_t>(member_links));
    put16(h + 100, static_cast<std::uint16_t>(owner_links));
    put16(h + 102, static_cast<std::uint16_t>(field_entries));
    std::memcpy(h + 104, schema.file_prefix.data(), schema.file_prefix.size());

    std::uint8_t* rt = h + kDictionaryHeaderSize;
    std::uint8_t* mo = rt + kRecordTypeEntrySize * n;
    std::uint8_t* oo = mo + kMemberOfLinkSize * member_links;
    std::uint8_t* fe = oo + kOwnerOfLinkSize * owner_links;
    // These run on across record types, so the links and fields of one type are consecutive and
    // its entry needs only a start and a count.
    std::size_t next_member = 0, next_owner = 0, next_field = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const RecordSpec& r = *order[i];
        std::uint8_t* e = rt + kRecordTypeEntrySize * i;
        // Member-of chain: the sets this type is member of, in declaration order.
        put16(e + 0, static_cast<std::uint16_t>(member_sets[i].empty() ? 0 : next_member));
        // The count tells an empty chain from one that starts at link 0, as both store 0 as their
        // start.
        put16(e + 2, static_cast<std::uint16_t>(member_sets[i].size()));
        for (std::size_t k = 0; k < member_sets[i].size(); ++k) {
            std::uint8_t* l = mo + kMemberOfLinkSize * next_member;
            bool last = k + 1 == member_sets[i].size();
            // Three links starting at 5 store 6, 7 and 0. Zero can end the chain because a
            // following link has at least index 1.
            put16(l + 0, static_cast<std::uint16_t>(last ? 0 : next_member + 1));
            put16(l + 2, static_cast<std::uint16_t>(index_of(member_sets[i][k]->owner)));
            ++next_member;
        }
        put16(e + 4, static_cast<std::uint16_t>(owner_sets[i].empty() ? 0 : next_owner));
        put16(e + 6, static_cast<std::uint16_t>(owner_sets[i].size()));
        for (std::size_t k = 0; k < owner_sets[i].size(); ++k) {
            const SetSpec& s = *owner_sets[i][k];
            std::uint8_t* l = oo + kOwnerOfLinkSize * next_owner;
            bool last = k + 1 == owner_sets[i].size();
            int m = index_of(s.member);
            int ordinal = 0;
            // The search needs no bound because the order field was found in the member type
            // earlier. An unordered set keeps ordinal 0, and only the flag at offset 6 tells it
            // from a set ordered by the first field.
            if (s.ordered) {
                const auto& fs = order[static_cast<std::size_t>(m)]->fields;
                while (fs[static_cast<std::size_t>(ordinal)].name != s.order_field) ++ordinal;
            }
            put16(l + 0, static_cast<std::uint16_t>(last ? 0 : next_owner + 1));
            put16(l + 2, static_cast<std::uint16_t>(m));
            put16(l + 4, static_cast<std::uint16_t>(ordinal));
            put16(l + 6, s.ordered ? kSetOrdered : 0);
            ++next_owner;
        }
        // Fields, with key numbers given or assigned.
        bool used[kMaxKeys] = {};
        // Given numbers are reserved before any is assigned, so an automatic key cannot take one
        // given further down: keys asking for -1, 0, -1 get 1, 0, 2.
        for (const auto& f : r.fields)
            if (f.key && f.key_number >= 0) {
                if (used[f.key_number]) {
                    // The image is partly filled by now, unlike at the earlier checks, and must
                    // not reach the caller.
                    bytes.clear();
                    return fail(error, "record type '" + r.name + "': key number " + std::to_string(f.key_number) +
                                           " used twice");
                }
                used[f.key_number] = true;
            }
        put16(e + 8, static_cast<std::uint16_t>(next_field));
        put16(e + 10, static_cast<std::uint16_t>(r.fields.size()));
        // Lengths 4, 10 and 2 give offsets 0, 4 and 14; the final 16 is stored in the record type
        // entry as its data length.
        std::uint16_t offset = 0;
        for (const auto& f : r.fields) {
            std::uint8_t* fp = fe + kFieldEntrySize * next_field;
            fp[0] = f.type;
            put16(fp + 1, f.length);
            put16(fp + 3, offset);  // the field's offset in the record, for readers of the file
            std::memcpy(fp + 5, f.name.data(), f.name.size());
            int key_number = 0;
            if (f.key) {
                key_number = f.key_number;
                if (key_number < 0) {
                    // Takes the lowest free number. The search ends within the array because a
                    // type has at most 8 keys and no number is held twice.
                    key_number = 0;
                    while (used[key_number]) ++key_number;
                    used[key_number] = true;
                }
            }
            put16(fp + 37, static_cast<std::uint16_t>(key_number));
            // Fields that are not keys also store key number 0, so this flag is what marks a key.
            fp[39] = f.key ? kFieldIsKey : 0;
            offset = static_cast<std::uint16_t>(offset + f.length);
            ++next_field;
        }
        put16(e + 12, offset);
        std::memcpy(e + 14, r.name.data(), r.name.size());
    }
    return true;
}

bool write_dictionary_file(const SchemaSpec& schema, const std::string& path, std::string& error) {
    std::vector<std::uint8_t> bytes;
    // Built completely before the file is touched, so a faulty schema leaves an existing file at
    // that path as it was.
    if (!build_dictionary(schema, bytes, error)) return false;
    // Uses the host's file layer, whichever one the engine has been given.
    platform::FileSystem& fs = platform::host_file_system();
    platform::Handle h = fs.create_truncate(path);
    if (!h) return fail(error, "cannot create " + path);
    bool ok = fs.write_at(h, 0, bytes.data(), bytes.size()) == static_cast<long>(bytes.size());
    // The close stands first in the expression so that it also runs after a failed write; its own
    // failure counts as a failed write too.
    ok = fs.close(h) && ok;
    if (!ok) return fail(error, "cannot write " + path);
    return true;
}

}  // namespace engine
