// Building dictionary images from schemas.
#include "format/writer/dictionary_writer.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "format/dictionary.h"
#include "platform/file_system.h"

namespace format {

namespace {

// Turns a schema into the byte image of a dictionary, and on request into a file. Building has two
// stages: the record types are sorted by name and checked together with the sets, then a Catalog
// is filled from them and encoded. After the sort a record type is known by its place in the
// sorted order, and the links refer to it by that index. The output bytes are cleared first and
// assigned last, so a failure in between leaves them empty.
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
    for (const auto& r : schema.records) order.push_back(&r);
    std::sort(order.begin(), order.end(), [](const RecordSpec* a, const RecordSpec* b) {
        return compare_names(a->name.c_str(), b->name.c_str()) < 0;
    });
    // Gives -1 for an unknown name. It is called only after the loop below has refused duplicates,
    // so a name has one position.
    auto index_of = [&](const std::string& name) -> int {
        for (std::size_t i = 0; i < order.size(); ++i)
            if (order[i]->name == name) return static_cast<int>(i);
        return -1;
    };

    for (std::size_t i = 0; i < order.size(); ++i) {
        const RecordSpec& r = *order[i];
        // The copies into the entries' name arrays further down have no bound of their own and
        // rely on this limit and the same one for fields.
        if (r.name.size() > 31 || r.name.find('\0') != std::string::npos)
            return fail(error, "record type name '" + r.name + "': names are at most 31 characters");
        // Sorting has put equal names side by side, so a look at the previous one finds every
        // duplicate.
        if (i > 0 && order[i - 1]->name == r.name) return fail(error, "record type '" + r.name + "' declared twice");
        if (r.fields.empty()) return fail(error, "record type '" + r.name + "' has no fields");
        std::set<std::string> names;
        int keys = 0;
        for (const auto& f : r.fields) {
            const std::string where = "field '" + r.name + "." + f.name + "': ";
            if (f.name.size() > 31 || f.name.find('\0') != std::string::npos)
                return fail(error, where + "names are at most 31 characters");
            if (!names.insert(f.name).second) return fail(error, where + "declared twice in its record type");
            if (!format::known_type(f.type)) return fail(error, where + "unknown type code");
            if (f.length == 0) return fail(error, where + "a field needs a length of at least 1");
            if (f.key) {
                ++keys;
                if (f.length > kMaxKeyLength) return fail(error, where + "a key field is at most 247 bytes long");
                if (f.length < format::compared_width(f.type, f.length))
                    return fail(error, where + "shorter than its type");
                // Only the upper end is checked, because a negative number asks for one to be
                // assigned.
                if (f.key_number >= kMaxKeys) return fail(error, where + "key numbers are 0 to 7");
            }
        }
        // This limit also lets the search for a free key number end: with at most 8 keys, a key
        // still waiting finds one of the 8 numbers unused.
        if (keys > kMaxKeys) return fail(error, "record type '" + r.name + "': at most 8 key fields");
    }

    const std::size_t n = order.size();
    std::vector<std::vector<const SetSpec*>> owner_sets(n), member_sets(n);
    std::set<std::pair<int, int>> pairs;
    for (const auto& s : schema.sets) {
        int o = index_of(s.owner), m = index_of(s.member);
        if (o < 0) return fail(error, "set " + s.owner + "/" + s.member + ": unknown owner type");
        if (m < 0) return fail(error, "set " + s.owner + "/" + s.member + ": unknown member type");
        if (!pairs.insert({o, m}).second)
            return fail(error, "set " + s.owner + "/" + s.member + ": at most one set between the same owner and member");
        if (s.ordered) {
            const auto& fs = order[static_cast<std::size_t>(m)]->fields;
            // The second search for this field, when the link is built, has no end check and
            // depends on its being found here.
            auto it = std::find_if(fs.begin(), fs.end(), [&](const FieldSpec& f) { return f.name == s.order_field; });
            if (it == fs.end())
                return fail(error, "set " + s.owner + "/" + s.member + ": order field '" + s.order_field +
                                       "' is not a field of the member type");
            if (it->length < format::compared_width(it->type, it->length))
                return fail(error, "set " + s.owner + "/" + s.member + ": order field shorter than its type");
        }
        owner_sets[static_cast<std::size_t>(o)].push_back(&s);
        member_sets[static_cast<std::size_t>(m)].push_back(&s);
    }

    std::size_t member_links = 0, owner_links = 0, field_entries = 0;
    for (std::size_t i = 0; i < n; ++i) {
        member_links += member_sets[i].size();
        owner_links += owner_sets[i].size();
        field_entries += order[i]->fields.size();
    }
    // Field indexes and counts are stored in 16 bits, so the total over all types has to fit, not
    // just each type's own.
    if (field_entries > 0xFFFF) return fail(error, "more than 65,535 fields");

    for (std::size_t i = 0; i < n; ++i) {
        long data = 0;
        for (const auto& f : order[i]->fields) data += f.length;
        // A type that owns 2 sets, is member of 1 and holds 14 bytes of data needs 6 + 16 + 12 +
        // 14 = 48 bytes. The limit also bounds the chains: at 12 bytes per member set a type fits
        // at most 84, so 256 types give at most 21,504 links, which 16 bits can number.
        const long slot = format::slot_length_for(long(owner_sets[i].size()), long(member_sets[i].size()), data);
        if (slot > kMaxSlotLength)
            return fail(error, "record type '" + order[i]->name + "': its slot (6 + 8 per owned set + 12 per "
                               "member set + data) is longer than 1024 bytes");
    }

    Catalog c;
    format::set_file_prefix(c, schema.file_prefix);
    c.record_types.assign(n, {});
    c.member_of.reserve(member_links);
    c.owner_of.reserve(owner_links);
    c.fields.reserve(field_entries);
    for (std::size_t i = 0; i < n; ++i) {
        const RecordSpec& r = *order[i];
        RecordTypeEntry& e = c.record_types[i];
        // Member-of chain: the sets this type is member of, in declaration order.
        e.member_of_first = static_cast<std::uint16_t>(member_sets[i].empty() ? 0 : c.member_of.size());
        e.member_of_count = static_cast<std::uint16_t>(member_sets[i].size());
        for (std::size_t k = 0; k < member_sets[i].size(); ++k) {
            const bool last = k + 1 == member_sets[i].size();
            MemberOfLink l;
            // A type's links lie next to each other, and size() + 1 is the index after the one
            // about to be pushed. With two links starting at index 3, the first gets next 4 and
            // the second 0. As 0 is also a real index, the count tells whether a chain is empty,
            // not member_of_first.
            l.next = static_cast<std::uint16_t>(last ? 0 : c.member_of.size() + 1);
            l.owner_type = static_cast<std::uint16_t>(index_of(member_sets[i][k]->owner));
            c.member_of.push_back(l);
        }
        e.owner_of_first = static_cast<std::uint16_t>(owner_sets[i].empty() ? 0 : c.owner_of.size());
        e.owner_of_count = static_cast<std::uint16_t>(owner_sets[i].size());
        for (std::size_t k = 0; k < owner_sets[i].size(); ++k) {
            const SetSpec& s = *owner_sets[i][k];
            const bool last = k + 1 == owner_sets[i].size();
            const int m = index_of(s.member);
            // Counts within the member type's own fields, not across the catalog. It stays 0 for
            // an unordered set, which only the flag tells from ordering by the first field.
            int ordinal = 0;
            if (s.ordered) {
                const auto& fs = order[static_cast<std::size_t>(m)]->fields;
                while (fs[static_cast<std::size_t>(ordinal)].name != s.order_field) ++ordinal;
            }
            OwnerOfLink l;
            l.next = static_cast<std::uint16_t>(last ? 0 : c.owner_of.size() + 1);
            l.member_type = static_cast<std::uint16_t>(m);
            l.order_field = static_cast<std::uint16_t>(ordinal);
            l.flags = s.ordered ? kSetOrdered : 0;
            c.owner_of.push_back(l);
        }
        // Fields, with key numbers given or assigned.
        bool used[kMaxKeys] = {};
        // Given numbers are all marked before any is assigned, so an automatic key cannot take a
        // number that a later field asks for. With keys set to -1, 0 and -1, this pass marks 0 and
        // the next gives 1 and 2 to the others.
        for (const auto& f : r.fields)
            if (f.key && f.key_number >= 0) {
                if (used[f.key_number])
                    return fail(error, "record type '" + r.name + "': key number " + std::to_string(f.key_number) +
                                           " used twice");
                used[f.key_number] = true;
            }
        e.first_field = static_cast<std::uint16_t>(c.fields.size());
        e.field_count = static_cast<std::uint16_t>(r.fields.size());
        std::uint16_t offset = 0;
        for (const auto& f : r.fields) {
            FieldEntry fe;
            fe.type = f.type;
            fe.length = f.length;
            fe.reserved = offset;  // the field's offset in the record, for readers of the file
            std::memcpy(fe.name, f.name.data(), f.name.size());
            int key_number = 0;
            if (f.key) {
                key_number = f.key_number;
                if (key_number < 0) {
                    key_number = 0;
                    while (used[key_number]) ++key_number;
                    used[key_number] = true;
                }
            }
            fe.key_number = static_cast<std::uint16_t>(key_number);
            fe.flags = f.key ? kFieldIsKey : 0;
            offset = static_cast<std::uint16_t>(offset + f.length);
            c.fields.push_back(fe);
        }
        e.data_length = offset;
        std::memcpy(e.name, r.name.data(), r.name.size());
    }
    bytes = format::encode_dictionary(c);
    return true;
}

bool write_dictionary_file(const SchemaSpec& schema, const std::string& path, std::string& error) {
    std::vector<std::uint8_t> bytes;
    if (!build_dictionary(schema, bytes, error)) return false;
    platform::FileSystem& fs = platform::host_file_system();
    // Creating truncates, so it comes after the build: a bad schema leaves a file already at the
    // path as it was.
    platform::Handle h = fs.create_truncate(path);
    if (!h) return fail(error, "cannot create " + path);
    bool ok = fs.write_at(h, 0, bytes.data(), bytes.size()) == static_cast<long>(bytes.size());
    // The close stands first in the condition so that the handle is closed even after a failed or
    // short write.
    ok = fs.close(h) && ok;
    if (!ok) return fail(error, "cannot write " + path);
    return true;
}

}  // namespace format
