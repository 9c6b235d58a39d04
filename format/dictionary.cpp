// Decoding, checking and encoding the dictionary file.
#include "format/dictionary.h"

#include <algorithm>
#include <cstring>

#include "format/bytes.h"

namespace format {

namespace {

// Turns a dictionary image into a Catalog and back, and tests a Catalog's indexes and lengths.
// Decoding and encoding each move one pointer through the record types, member-of links, owner-of
// links and fields, so the two must agree on order and byte offsets. decode_dictionary checks only
// the image's size; the values it stores stay unchecked until validate_catalog is called. The
// prefix is held twice, in the raw header and in file_prefix, and encoding writes the header's
// copy, which is why set_file_prefix changes both.
bool has_nul(const char* p, int n) { return std::memchr(p, 0, static_cast<std::size_t>(n)) != nullptr; }

// Offsets in the dictionary header and its entries.
constexpr int kCountsAt = 96;  // four 16-bit counts
// The counts end here (96 + 4 x 2), and the prefix's 24 bytes run to the header's end at 128.
constexpr int kPrefixAt = 104;

}  // namespace

// Takes a bare pointer and cannot check its length, so the caller must first make sure that the
// header is there, as decode_dictionary does.
DictionaryCounts dictionary_counts(const std::uint8_t* header) {
    DictionaryCounts c;
    c.record_types = get16(header + kCountsAt);
    c.member_of_links = get16(header + kCountsAt + 2);
    c.owner_of_links = get16(header + kCountsAt + 4);
    c.fields = get16(header + kCountsAt + 6);
    return c;
}

// Counts the arrays themselves, since the counts in the catalog's raw header are those of the last
// decoding and do not follow later changes to the arrays.
DictionaryCounts dictionary_counts(const Catalog& c) {
    DictionaryCounts n;
    n.record_types = static_cast<int>(c.record_types.size());
    n.member_of_links = static_cast<int>(c.member_of.size());
    n.owner_of_links = static_cast<int>(c.owner_of.size());
    n.fields = static_cast<int>(c.fields.size());
    return n;
}

bool decode_dictionary(std::span<const std::uint8_t> bytes, Catalog& out) {
    if (bytes.size() < static_cast<std::size_t>(kDictionaryHeaderSize)) return false;
    DictionaryCounts n = dictionary_counts(bytes.data());
    // This one check covers the reads of all four arrays below. One record type, no links and two
    // fields need 128 + 46 + 80 = 254 bytes. Both failing returns come before the first write to
    // out, so a refused image leaves the catalog as it was.
    if (bytes.size() < n.file_size()) return false;
    std::memcpy(out.header.data(), bytes.data(), kDictionaryHeaderSize);
    const std::uint8_t* p = bytes.data() + kDictionaryHeaderSize;
    // assign replaces what the array held before, so a catalog can be decoded into again.
    out.record_types.assign(static_cast<std::size_t>(n.record_types), {});
    for (auto& r : out.record_types) {
        r.member_of_first = get16(p + 0);
        r.member_of_count = get16(p + 2);
        r.owner_of_first = get16(p + 4);
        r.owner_of_count = get16(p + 6);
        r.first_field = get16(p + 8);
        r.field_count = get16(p + 10);
        r.data_length = get16(p + 12);
        // All 32 bytes are copied as they stand, so the name may lack a NUL until validate_catalog
        // has looked.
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
        // The entry is packed: after the one-byte type, the length, reserved bytes and name start
        // at odd offsets 1, 3 and 5, so the fields are read one by one.
        f.type = p[0];
        f.length = get16(p + 1);
        f.reserved = get16(p + 3);
        std::memcpy(f.name, p + 5, kNameSize);
        f.key_number = get16(p + 37);
        f.flags = p[39];
        p += kFieldEntrySize;
    }
    const char* prefix = reinterpret_cast<const char*>(out.header.data() + kPrefixAt);
    // strnlen stops after 24 bytes, so a prefix without a NUL is not read past the header.
    out.file_prefix.assign(prefix, strnlen(prefix, kPrefixSize));
    return true;
}

void set_file_prefix(Catalog& c, const std::string& prefix) {
    // Leaves room for the NUL that validate_catalog looks for. The engine's limit of 4 characters
    // is not applied here but in validate_catalog.
    const std::size_t n = std::min<std::size_t>(prefix.size(), kPrefixSize - 1);
    // Clearing the whole room first keeps the tail of a longer old prefix from staying behind the
    // new one.
    std::memset(c.header.data() + kPrefixAt, 0, kPrefixSize);
    std::memcpy(c.header.data() + kPrefixAt, prefix.data(), n);
    c.file_prefix.assign(prefix, 0, n);
}

std::vector<std::uint8_t> encode_dictionary(const Catalog& c) {
    const DictionaryCounts n = dictionary_counts(c);
    std::vector<std::uint8_t> bytes(n.file_size(), 0);
    std::uint8_t* p = bytes.data();
    std::memcpy(p, c.header.data(), kDictionaryHeaderSize);
    // Written after the header copy, which would otherwise put the old counts back. The counts are
    // 16 bits wide, so an array must have at most 65535 entries. Header bytes other than the
    // counts go out as they were held.
    put16(p + kCountsAt, static_cast<std::uint16_t>(n.record_types));
    put16(p + kCountsAt + 2, static_cast<std::uint16_t>(n.member_of_links));
    put16(p + kCountsAt + 4, static_cast<std::uint16_t>(n.owner_of_links));
    put16(p + kCountsAt + 6, static_cast<std::uint16_t>(n.fields));
    p += kDictionaryHeaderSize;
    for (const auto& r : c.record_types) {
        put16(p + 0, r.member_of_first);
        put16(p + 2, r.member_of_count);
        put16(p + 4, r.owner_of_first);
        put16(p + 6, r.owner_of_count);
        put16(p + 8, r.first_field);
        put16(p + 10, r.field_count);
        put16(p + 12, r.data_length);
        std::memcpy(p + 14, r.name, kNameSize);
        p += kRecordTypeEntrySize;
    }
    for (const auto& l : c.member_of) {
        put16(p + 0, l.next);
        put16(p + 2, l.owner_type);
        p += kMemberOfLinkSize;
    }
    for (const auto& l : c.owner_of) {
        put16(p + 0, l.next);
        put16(p + 2, l.member_type);
        put16(p + 4, l.order_field);
        put16(p + 6, l.flags);
        p += kOwnerOfLinkSize;
    }
    for (const auto& f : c.fields) {
        p[0] = f.type;
        put16(p + 1, f.length);
        put16(p + 3, f.reserved);
        std::memcpy(p + 5, f.name, kNameSize);
        put16(p + 37, f.key_number);
        p[39] = f.flags;
        p += kFieldEntrySize;
    }
    return bytes;
}

// Returns the first fault it meets, and the order matters: each range check stands before the code
// that uses the value as an index.
std::string validate_catalog(const Catalog& c) {
    const int types = static_cast<int>(c.record_types.size());
    const int field_total = static_cast<int>(c.fields.size());
    if (types == 0) return "the dictionary declares no record types";
    if (types > kMaxRecordTypes) return "more than 256 record types";
    if (field_total == 0) return "the dictionary declares no fields";
    // Looks at the header's bytes, because file_prefix no longer shows whether a NUL followed it.
    if (!has_nul(reinterpret_cast<const char*>(c.header.data() + kPrefixAt), kPrefixSize))
        return "the file prefix has no NUL";
    if (c.file_prefix.size() > static_cast<std::size_t>(kMaxPrefix))
        return "the file prefix is longer than 4 characters";
    for (const auto& f : c.fields)
        if (!has_nul(f.name, kNameSize)) return "a field name has no NUL";

    for (int t = 0; t < types; ++t) {
        const RecordTypeEntry& r = c.record_types[static_cast<std::size_t>(t)];
        const std::string where = "record type " + std::to_string(t) + ": ";
        if (!has_nul(r.name, kNameSize)) return where + "its name has no NUL";
        // The 16-bit values are added as int, so the sum does not wrap: 65535 + 1 is compared as
        // 65536.
        if (r.first_field + r.field_count > field_total) return where + "its fields lie outside the field table";
        long sum = 0;
        // Starts afresh for each record type, so key 0 may occur in several types but once in
        // each.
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
                // A 2-byte FT_LONG key is refused, since comparing it reads 4 bytes. Text of 5
                // characters passes, as compared_width gives 0 for it.
                if (f.length < compared_width(f.type, f.length)) return where + "a key field shorter than its type";
            }
        }
        // A data length greater than the sum is accepted.
        if (sum > r.data_length) return where + "its fields do not fit in its data length";
        // A type that owns two sets, is a member of one and has 100 data bytes needs 6 + 16 + 12 +
        // 100 = 134.
        if (slot_length_of(r) > kMaxSlotLength) return where + "its slot is longer than 1024 bytes";

        int link = r.member_of_first;
        // The count ends the walk, so links that form a loop cannot keep it going. The last link's
        // next is not tested, and with a count of 0 neither is the first index.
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
            // order_field is tested only for ordered sets; in others it may hold any value.
            if (l.flags & kSetOrdered) {
                const RecordTypeEntry& m = c.record_types[l.member_type];
                if (l.order_field >= m.field_count) return where + "a set's order field out of range";
                // The member type may come later in the outer loop, its own field range still
                // unchecked, so the range is tested here before the field table is indexed.
                if (m.first_field + m.field_count > field_total)
                    return where + "a set's member fields lie outside the field table";
                const FieldEntry& f = c.fields[static_cast<std::size_t>(m.first_field + l.order_field)];
                if (f.length < compared_width(f.type, f.length))
                    return where + "a set's order field is shorter than its type";
            }
            link = l.next;
        }
    }
    return {};
}

}  // namespace format
