// Chains, field places and file names of a catalog.
#include "format/catalog.h"

#include <cstdio>
#include <cstring>

namespace format {

// The length is capped at kNameSize, so a name that fills its array with no terminating zero is
// still read correctly.
std::string name_of(const char (&name)[kNameSize]) { return std::string(name, strnlen(name, kNameSize)); }

std::vector<int> owner_of_chain(const Catalog& c, int record_type) {
    const RecordTypeEntry& r = c.record_types[static_cast<std::size_t>(record_type)];
    std::vector<int> out;
    int link = r.owner_of_first;
    // The count ends the walk, not a marker in next, so a type with no links never uses its first
    // link as an index.
    for (int i = 0; i < r.owner_of_count; ++i) {
        out.push_back(link);
        link = c.owner_of[static_cast<std::size_t>(link)].next;
    }
    return out;
}

std::vector<int> member_of_chain(const Catalog& c, int record_type) {
    const RecordTypeEntry& r = c.record_types[static_cast<std::size_t>(record_type)];
    std::vector<int> out;
    int link = r.member_of_first;
    for (int i = 0; i < r.member_of_count; ++i) {
        out.push_back(link);
        link = c.member_of[static_cast<std::size_t>(link)].next;
    }
    return out;
}

// The ordinal must be below the type's owner_of_count; it is not checked here.
int owner_of_link_at(const Catalog& c, int record_type, int ordinal) {
    int link = c.record_types[static_cast<std::size_t>(record_type)].owner_of_first;
    for (int i = 0; i < ordinal; ++i) link = c.owner_of[static_cast<std::size_t>(link)].next;
    return link;
}

int member_of_link_at(const Catalog& c, int record_type, int ordinal) {
    int link = c.record_types[static_cast<std::size_t>(record_type)].member_of_first;
    for (int i = 0; i < ordinal; ++i) link = c.member_of[static_cast<std::size_t>(link)].next;
    return link;
}

// Returns the place in the chain, not the link index: if the chain is 5, 2, 7 and link 2 names the
// member type, the result is 1. The first match wins.
int owner_ordinal_of(const Catalog& c, int owner_type, int member_type) {
    const std::vector<int> chain = owner_of_chain(c, owner_type);
    for (std::size_t i = 0; i < chain.size(); ++i)
        if (c.owner_of[static_cast<std::size_t>(chain[i])].member_type == member_type) return static_cast<int>(i);
    return -1;
}

int member_ordinal_of(const Catalog& c, int member_type, int owner_type) {
    const std::vector<int> chain = member_of_chain(c, member_type);
    for (std::size_t i = 0; i < chain.size(); ++i)
        if (c.member_of[static_cast<std::size_t>(chain[i])].owner_type == owner_type) return static_cast<int>(i);
    return -1;
}

const FieldEntry& field_at(const Catalog& c, int record_type, int ordinal) {
    const RecordTypeEntry& r = c.record_types[static_cast<std::size_t>(record_type)];
    return c.fields[static_cast<std::size_t>(r.first_field + ordinal)];
}

// Takes a catalog-wide field index, not an ordinal. With first_field 10 and lengths 4, 2, 8, field
// 12 lies at 4 + 2 = 6.
int field_offset(const Catalog& c, int record_type, int field_index) {
    const RecordTypeEntry& r = c.record_types[static_cast<std::size_t>(record_type)];
    int offset = 0;
    for (int i = r.first_field; i < field_index; ++i) offset += c.fields[static_cast<std::size_t>(i)].length;
    return offset;
}

std::vector<int> field_offsets(const Catalog& c, int record_type) {
    const RecordTypeEntry& r = c.record_types[static_cast<std::size_t>(record_type)];
    std::vector<int> out;
    int offset = 0;
    for (int i = 0; i < r.field_count; ++i) {
        out.push_back(offset);
        offset += c.fields[static_cast<std::size_t>(r.first_field + i)].length;
    }
    return out;
}

namespace {

std::string file_name(const std::string& prefix, int record_type, const char* extension) {
    char number[16];
    // Pads to at least four digits, so type 7 gives 0007. The prefix is joined as it stands and
    // must bring its own separator.
    std::snprintf(number, sizeof number, "%4.4d", record_type);
    return prefix + number + extension;
}

}  // namespace

std::string key_file_name(const std::string& prefix, int record_type) {
    return file_name(prefix, record_type, ".key");
}
std::string data_file_name(const std::string& prefix, int record_type) {
    return file_name(prefix, record_type, ".dat");
}

}  // namespace format
