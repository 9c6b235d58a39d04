// The name index and the scans whose answers it holds.
#include "engine/name_index.h"

#include <cstring>

namespace engine {

namespace {

using format::compare_names;

// A name as it is held: its bytes up to its NUL, zero bytes behind them to
// kNameSize, read as four words. False when the name has no NUL in its
// first kNameSize bytes (no catalog name is that long).
struct HeldName {
    std::uint64_t words[format::kNameSize / 8] = {};
};
static_assert(format::kNameSize % 8 == 0);

bool hold(const char* name, HeldName& out) {
    const std::size_t n = strnlen(name, format::kNameSize);
    if (n >= static_cast<std::size_t>(format::kNameSize)) return false;
    std::memcpy(out.words, name, n);
    return true;
}

std::uint32_t hash_of(NameKind kind, int t, const HeldName& name) {
    std::uint64_t h = (static_cast<std::uint64_t>(kind) << 16 | static_cast<std::uint64_t>(t)) * 0x9E3779B97F4A7C15ull;
    for (std::uint64_t w : name.words) h = (h ^ w) * 0xFF51AFD7ED558CCDull;
    return static_cast<std::uint32_t>(h >> 32);
}

bool same_name(const NameIndex::Slot& s, const HeldName& name) {
    return std::memcmp(s.name, name.words, sizeof name.words) == 0;
}

void insert(NameIndex& index, NameKind kind, int t, const char* name, NameAnswer answer) {
    HeldName held;
    if (!hold(name, held)) return;  // a name without its NUL: scanned
    const std::uint32_t h = hash_of(kind, t, held);
    const std::size_t mask = index.slots.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
        NameIndex::Slot& s = index.slots[i];
        if (!s.used) {
            s.used = true;
            s.hash = h;
            s.kind = kind;
            s.record_type = static_cast<std::uint16_t>(t);
            std::memcpy(s.name, held.words, sizeof held.words);
            s.answer = answer;
            return;
        }
        // A name met twice (the same name on two entries) keeps the
        // answer of its first insertion, which is the same answer.
        if (s.hash == h && s.kind == kind && s.record_type == t && same_name(s, held)) return;
    }
}

}  // namespace

NameAnswer scan_record_type(const format::Catalog& c, const char* name) {
    NameAnswer a;
    if (!name) return a;
    for (std::size_t i = 0; i < c.record_types.size(); ++i) {
        a.current = static_cast<int>(i);
        const int r = compare_names(name, c.record_types[i].name);
        if (r == 0) {
            a.found = static_cast<int>(i);
            return a;
        }
        if (r < 0) return a;  // the table is in name order
    }
    return a;
}

NameAnswer scan_field(const format::Catalog& c, int t, const char* name) {
    NameAnswer a;
    if (!name) return a;
    const format::RecordTypeEntry& r = c.record_types[static_cast<std::size_t>(t)];
    for (int i = 0; i < r.field_count; ++i) {
        const int f = r.first_field + i;
        a.current = f;
        if (compare_names(name, c.fields[static_cast<std::size_t>(f)].name) == 0) {
            a.found = f;
            return a;
        }
    }
    return a;
}

NameAnswer scan_owner_of(const format::Catalog& c, int t, const char* name) {
    NameAnswer a;
    if (!name || c.owner_of.empty()) return a;
    const format::RecordTypeEntry& r = c.record_types[static_cast<std::size_t>(t)];
    int link = r.owner_of_first;
    for (int i = 0; i < r.owner_of_count; ++i) {
        const format::OwnerOfLink& l = c.owner_of[static_cast<std::size_t>(link)];
        if (compare_names(name, c.record_types[l.member_type].name) == 0) {
            a.found = i;
            a.current = link;
            return a;
        }
        link = l.next;
    }
    return a;
}

NameAnswer scan_member_of(const format::Catalog& c, int t, const char* name) {
    NameAnswer a;
    if (!name || c.member_of.empty()) return a;
    const format::RecordTypeEntry& r = c.record_types[static_cast<std::size_t>(t)];
    int link = r.member_of_first;
    for (int i = 0; i < r.member_of_count; ++i) {
        const format::MemberOfLink& l = c.member_of[static_cast<std::size_t>(link)];
        if (compare_names(name, c.record_types[l.owner_type].name) == 0) {
            a.found = i;
            a.current = link;
            return a;
        }
        link = l.next;
    }
    return a;
}

NameIndex build_name_index(const format::Catalog& c) {
    NameIndex index;
    const std::size_t types = c.record_types.size();
    // Every record type name, every field name of each type, and every
    // record type name as a set's other type for each record type.
    const std::size_t names = types + c.fields.size() + 2 * types * types;
    std::size_t size = 16;
    while (size < 2 * names) size *= 2;
    index.slots.assign(size, NameIndex::Slot{});
    for (std::size_t i = 0; i < types; ++i) {
        const char* name = c.record_types[i].name;
        insert(index, NameKind::record_type, 0, name, scan_record_type(c, name));
    }
    for (std::size_t t = 0; t < types; ++t) {
        const int ti = static_cast<int>(t);
        const format::RecordTypeEntry& r = c.record_types[t];
        for (int i = 0; i < r.field_count; ++i) {
            const char* name = c.fields[static_cast<std::size_t>(r.first_field + i)].name;
            insert(index, NameKind::field, ti, name, scan_field(c, ti, name));
        }
        for (std::size_t o = 0; o < types; ++o) {
            const char* name = c.record_types[o].name;
            insert(index, NameKind::owner_of, ti, name, scan_owner_of(c, ti, name));
            insert(index, NameKind::member_of, ti, name, scan_member_of(c, ti, name));
        }
    }
    return index;
}

const NameAnswer* indexed_answer(const NameIndex& index, NameKind kind, int t, const char* name) {
    if (!name || index.slots.empty()) return nullptr;
    HeldName held;
    if (!hold(name, held)) return nullptr;
    const std::uint32_t h = hash_of(kind, t, held);
    const std::size_t mask = index.slots.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
        const NameIndex::Slot& s = index.slots[i];
        if (!s.used) return nullptr;
        if (s.hash == h && s.kind == kind && s.record_type == t && same_name(s, held)) return &s.answer;
    }
}

}  // namespace engine
