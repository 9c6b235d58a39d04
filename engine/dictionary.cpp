// DB_OPEN, the catalog and the name lookups.
#include "engine/dictionary.h"

#include <cstring>
#include <new>

#include "engine/bytes.h"
#include "engine/call.h"
#include "engine/db.h"

namespace engine {

namespace {

bool has_nul(const char* p, int n) { return std::memchr(p, 0, static_cast<std::size_t>(n)) != nullptr; }

// The number of bytes compare_key reads of a field of this type, or 0 when
// it reads the field's own length (text) or nothing (unknown codes).
int fixed_width(std::uint8_t type, std::uint16_t length) {
    switch (type) {
        case FT_CHAR:
        case FT_CHAR | FT_UNSIGNED: return length == 1 ? 1 : 0;
        case FT_SHORT:
        case FT_INT:
        case FT_SHORT | FT_UNSIGNED:
        case FT_INT | FT_UNSIGNED: return 2;
        case FT_LONG:
        case FT_LONG | FT_UNSIGNED:
        case FT_FLOAT: return 4;
        case FT_DOUBLE: return 8;
        default: return 0;
    }
}

}  // namespace

int compare_names(const char* a, const char* b) {
    const auto* x = reinterpret_cast<const unsigned char*>(a);
    const auto* y = reinterpret_cast<const unsigned char*>(b);
    for (;; ++x, ++y) {
        if (*x != *y) return *x < *y ? -1 : 1;
        if (*x == 0) return 0;
    }
}

DictionaryCounts dictionary_counts(const std::uint8_t* header) {
    DictionaryCounts c;
    c.record_types = get16(header + 96);
    c.member_of_links = get16(header + 98);
    c.owner_of_links = get16(header + 100);
    c.fields = get16(header + 102);
    return c;
}

bool decode_dictionary(const std::uint8_t* bytes, std::size_t size, Catalog& out) {
    if (size < static_cast<std::size_t>(kDictionaryHeaderSize)) return false;
    DictionaryCounts n = dictionary_counts(bytes);
    if (size < n.file_size()) return false;
    std::memcpy(out.header.data(), bytes, kDictionaryHeaderSize);
    const std::uint8_t* p = bytes + kDictionaryHeaderSize;
    out.record_types.assign(static_cast<std::size_t>(n.record_types), {});
    for (auto& r : out.record_types) {
        r.member_of_first = get16(p + 0);
        r.member_of_count = get16(p + 2);
        r.owner_of_first = get16(p + 4);
        r.owner_of_count = get16(p + 6);
        r.first_field = get16(p + 8);
        r.field_count = get16(p + 10);
        r.data_length = get16(p + 12);
        std::memcpy(r.name, p + 14, kNameSize);
        p += kRecordTypeEntrySize;
    }
    out.member_of.assign(static_cast<std::size_t>(n.member_of_links), {});
    for (auto& l : out.member_of) {
        l.next = get16(p + 0);
        l.owner_type = get16(p + 2);
        p += kMemberOfLinkSize;
    }
    out.owner_of.assign(static_cast<std::size_t>(n.owner_of_links), {});
    for (auto& l : out.owner_of) {
        l.next = get16(p + 0);
        l.member_type = get16(p + 2);
        l.order_field = get16(p + 4);
        l.flags = get16(p + 6);
        p += kOwnerOfLinkSize;
    }
    out.fields.assign(static_cast<std::size_t>(n.fields), {});
    for (auto& f : out.fields) {
        f.type = p[0];
        f.length = get16(p + 1);
        f.reserved = get16(p + 3);
        std::memcpy(f.name, p + 5, kNameSize);
        f.key_number = get16(p + 37);
        f.flags = p[39];
        p += kFieldEntrySize;
    }
    const char* prefix = reinterpret_cast<const char*>(out.header.data() + 104);
    out.file_prefix.assign(prefix, strnlen(prefix, 24));
    return true;
}

std::string validate_catalog(const Catalog& c) {
    const int types = static_cast<int>(c.record_types.size());
    const int field_total = static_cast<int>(c.fields.size());
    if (types == 0) return "the dictionary declares no record types";
    if (types > kMaxRecordTypes) return "more than 256 record types";
    if (field_total == 0) return "the dictionary declares no fields";
    if (!has_nul(reinterpret_cast<const char*>(c.header.data() + 104), 24))
        return "the file prefix has no NUL";
    if (c.file_prefix.size() > static_cast<std::size_t>(kMaxPrefix))
        return "the file prefix is longer than 4 characters";
    for (const auto& f : c.fields)
        if (!has_nul(f.name, kNameSize)) return "a field name has no NUL";

    for (int t = 0; t < types; ++t) {
        const RecordTypeEntry& r = c.record_types[static_cast<std::size_t>(t)];
        const std::string where = "record type " + std::to_string(t) + ": ";
        if (!has_nul(r.name, kNameSize)) return where + "its name has no NUL";
        if (r.first_field + r.field_count > field_total) return where + "its fields lie outside the field table";
        long sum = 0;
        bool key_used[kMaxKeys] = {};
        for (int i = 0; i < r.field_count; ++i) {
            const FieldEntry& f = c.fields[static_cast<std::size_t>(r.first_field + i)];
            sum += f.length;
            if (f.flags & kFieldIsKey) {
                if (f.key_number >= kMaxKeys) return where + "a key number outside 0..7";
                if (key_used[f.key_number]) return where + "a key number used twice";
                key_used[f.key_number] = true;
                // A key of no bytes would hold entries of the address alone,
                // which no key routine walks.
                if (f.length == 0) return where + "a key field of length 0";
                if (f.length > kMaxKeyLength) return where + "a key field longer than 247 bytes";
                if (f.length < fixed_width(f.type, f.length)) return where + "a key field shorter than its type";
            }
        }
        if (sum > r.data_length) return where + "its fields do not fit in its data length";
        if (slot_length_of(r) > kRecordBufferSize) return where + "its slot is longer than 1024 bytes";

        int link = r.member_of_first;
        for (int i = 0; i < r.member_of_count; ++i) {
            if (link >= static_cast<int>(c.member_of.size())) return where + "a member-of link out of range";
            const MemberOfLink& l = c.member_of[static_cast<std::size_t>(link)];
            if (l.owner_type >= types) return where + "a set names an owner type out of range";
            link = l.next;
        }
        link = r.owner_of_first;
        for (int i = 0; i < r.owner_of_count; ++i) {
            if (link >= static_cast<int>(c.owner_of.size())) return where + "an owner-of link out of range";
            const OwnerOfLink& l = c.owner_of[static_cast<std::size_t>(link)];
            if (l.member_type >= types) return where + "a set names a member type out of range";
            if (l.flags & kSetOrdered) {
                const RecordTypeEntry& m = c.record_types[l.member_type];
                if (l.order_field >= m.field_count) return where + "a set's order field out of range";
                if (m.first_field + m.field_count > field_total)
                    return where + "a set's member fields lie outside the field table";
                const FieldEntry& f = c.fields[static_cast<std::size_t>(m.first_field + l.order_field)];
                if (f.length < fixed_width(f.type, f.length))
                    return where + "a set's order field is shorter than its type";
            }
            link = l.next;
        }
    }
    return {};
}

int slot_length_of(const RecordTypeEntry& rt) {
    return 6 + 8 * rt.owner_of_count + 12 * rt.member_of_count + rt.data_length;
}

int field_offset(int record_type, int field_index) {
    const EngineState& s = state();
    const RecordTypeEntry& r = s.record_types[static_cast<std::size_t>(record_type)];
    int offset = 0;
    for (int i = r.first_field; i < field_index; ++i) offset += s.fields[static_cast<std::size_t>(i)].length;
    return offset;
}

int find_record_type(const char* name) {
    EngineState& s = state();
    if (!name) return -1;
    for (int i = 0; i < s.record_type_count(); ++i) {
        s.cur_record_type = i;
        int c = compare_names(name, s.record_types[static_cast<std::size_t>(i)].name);
        if (c == 0) return i;
        if (c < 0) return -1;  // the table is in name order
    }
    return -1;
}

int find_field(const char* name) {
    EngineState& s = state();
    if (!name) return -1;
    const RecordTypeEntry& r = s.record_types[static_cast<std::size_t>(s.cur_record_type)];
    for (int i = 0; i < r.field_count; ++i) {
        int f = r.first_field + i;
        s.cur_field = f;
        if (compare_names(name, s.fields[static_cast<std::size_t>(f)].name) == 0) return f;
    }
    return -1;
}

int owner_of_link_at(int record_type, int ordinal) {
    const EngineState& s = state();
    int link = s.record_types[static_cast<std::size_t>(record_type)].owner_of_first;
    for (int i = 0; i < ordinal; ++i) link = s.owner_of[static_cast<std::size_t>(link)].next;
    return link;
}

int member_of_link_at(int record_type, int ordinal) {
    const EngineState& s = state();
    int link = s.record_types[static_cast<std::size_t>(record_type)].member_of_first;
    for (int i = 0; i < ordinal; ++i) link = s.member_of[static_cast<std::size_t>(link)].next;
    return link;
}

int find_owner_of(const char* member_name) {
    EngineState& s = state();
    if (!member_name || s.owner_of.empty()) return -1;
    const RecordTypeEntry& r = s.record_types[static_cast<std::size_t>(s.cur_record_type)];
    int link = r.owner_of_first;
    for (int i = 0; i < r.owner_of_count; ++i) {
        const OwnerOfLink& l = s.owner_of[static_cast<std::size_t>(link)];
        if (compare_names(member_name, s.record_types[l.member_type].name) == 0) {
            s.cur_owner_of = link;
            return i;
        }
        link = l.next;
    }
    return -1;
}

int find_member_of(const char* owner_name) {
    EngineState& s = state();
    if (!owner_name || s.member_of.empty()) return -1;
    const RecordTypeEntry& r = s.record_types[static_cast<std::size_t>(s.cur_record_type)];
    int link = r.member_of_first;
    for (int i = 0; i < r.member_of_count; ++i) {
        const MemberOfLink& l = s.member_of[static_cast<std::size_t>(link)];
        if (compare_names(owner_name, s.record_types[l.owner_type].name) == 0) {
            s.cur_member_of = link;
            return i;
        }
        link = l.next;
    }
    return -1;
}

void release_tables() {
    EngineState& s = state();
    s.header.fill(0);
    // Released in the order the tables are listed for DB_CLOSE.
    std::vector<RecordTypeEntry>().swap(s.record_types);
    std::vector<FieldEntry>().swap(s.fields);
    std::vector<MemberOfLink>().swap(s.member_of);
    std::vector<OwnerOfLink>().swap(s.owner_of);
    std::vector<PageBuffer>().swap(s.buffers);
    std::vector<std::uint8_t>().swap(s.lru);
    std::vector<std::uint8_t>().swap(s.zero_block);
    std::vector<std::uint8_t>().swap(s.record_buffers);
    std::vector<FileEntry>().swap(s.file_table);
    std::vector<platform::Handle>().swap(s.open_files);
    std::vector<std::uint8_t>().swap(s.key_headers);
    std::vector<std::uint8_t>().swap(s.data_headers);
    std::vector<std::uint8_t>().swap(s.currency);
    std::vector<std::uint32_t>().swap(s.free_slot_tails);
    s.file_prefix.clear();
    s.directory.clear();
    s.path.clear();
    s.cur_record_type = s.cur_field = s.cur_member_of = s.cur_owner_of = 0;
    s.working_currency = 0;
    s.is_open = false;
    s.read_only = false;
}

namespace {

// Reads the dictionary file into a catalog with one read for the header and
// one for each array. Returns false on a failed or short read.
bool read_dictionary(platform::FileSystem& fs, platform::Handle h, Catalog& cat) {
    std::uint8_t header[kDictionaryHeaderSize];
    if (fs.read_at(h, 0, header, sizeof header) != kDictionaryHeaderSize) return false;
    DictionaryCounts n = dictionary_counts(header);
    if (n.record_types == 0 || n.fields == 0) return false;
    std::vector<std::uint8_t> image(n.file_size());
    std::memcpy(image.data(), header, sizeof header);
    const std::size_t sizes[] = {std::size_t(kRecordTypeEntrySize) * n.record_types,
                                 std::size_t(kMemberOfLinkSize) * n.member_of_links,
                                 std::size_t(kOwnerOfLinkSize) * n.owner_of_links,
                                 std::size_t(kFieldEntrySize) * n.fields};
    std::size_t offset = kDictionaryHeaderSize;
    for (std::size_t size : sizes) {
        if (size == 0) continue;  // an absent array
        if (fs.read_at(h, offset, image.data() + offset, size) != static_cast<long>(size)) return false;
        offset += size;
    }
    return decode_dictionary(image.data(), image.size(), cat);
}

}  // namespace

std::int16_t handle_db_open(int, std::intptr_t w1, std::intptr_t w2, std::intptr_t w3, std::intptr_t) {
    EngineState& s = state();
    platform::FileSystem& fs = file_system();
    const char* dir = as_name(w1);
    const char* dict_name = as_name(w2);
    if (!dict_name) return RC_FATAL;

    std::string directory = (dir && *dir) ? std::string(dir) : std::string(".\\");
    std::string dict_path = directory + dict_name;

    platform::Handle h = fs.open(dict_path, s.read_only ? platform::Access::read : platform::Access::read_write,
                                 platform::share_from_bits(static_cast<int>(w3)));
    if (!h) return RC_FATAL;
    Catalog cat;
    bool ok = false;
    try {
        ok = read_dictionary(fs, h, cat);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    fs.close(h);
    if (!ok || !validate_catalog(cat).empty()) return RC_FATAL;

    try {
        const std::size_t n = cat.record_types.size();
        s.directory = std::move(directory);
        s.path.clear();
        static_cast<Catalog&>(s) = std::move(cat);
        // The working tables, in this order.
        s.buffers.assign(kPageBuffers, PageBuffer{});
        s.lru.resize(kPageBuffers);
        for (int i = 0; i < kPageBuffers; ++i) s.lru[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
        s.zero_block.assign(kZeroBlockSize, 0);
        s.record_buffers.assign(4 * kRecordBufferSize, 0);
        s.file_table.assign(2 * n, FileEntry{});
        s.open_files.assign(kOpenFileLimit, 0);
        s.key_headers.assign(n * kFileHeaderSize, 0);
        s.data_headers.assign(n * kFileHeaderSize, 0);
        s.currency.assign(n * kCurrencySize, 0);
        s.free_slot_tails.assign(n, kSlotTailUnknown);
    } catch (const std::bad_alloc&) {
        release_tables();
        return RC_FATAL;
    }
    s.cur_record_type = s.cur_field = s.cur_member_of = s.cur_owner_of = 0;
    s.working_currency = 0;
    s.is_open = true;
    return RC_OK;
}

}  // namespace engine
