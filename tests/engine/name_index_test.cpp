// The name index against the scans it stands for: on random catalogs
// (names from a small alphabet, so that names repeat, share prefixes and
// differ in case and in bytes above 127; record types in and out of name
// order), every lookup the index answers must give the scan's answer, and
// every name of the catalog must be answered by the index itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/name_index.h"

namespace {

using engine::NameAnswer;
using engine::NameKind;

std::string random_name(std::mt19937& rng) {
    static const char kAlphabet[] = {'A', 'B', 'a', '_', '\xC0'};
    const int length = static_cast<int>(rng() % 4);
    std::string s;
    for (int i = 0; i < length; ++i) s += kAlphabet[rng() % sizeof kAlphabet];
    return s;
}

void set_name(char (&to)[format::kNameSize], const std::string& name) {
    std::memset(to, 0, sizeof to);
    std::memcpy(to, name.data(), name.size());
}

format::Catalog random_catalog(std::mt19937& rng) {
    format::Catalog c;
    const int types = 1 + static_cast<int>(rng() % 10);
    std::vector<std::string> names;
    for (int t = 0; t < types; ++t) names.push_back(random_name(rng));
    if (rng() % 2 == 0) std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return format::compare_names(a.c_str(), b.c_str()) < 0;
    });
    for (int t = 0; t < types; ++t) {
        format::RecordTypeEntry r;
        set_name(r.name, names[static_cast<std::size_t>(t)]);
        r.first_field = static_cast<std::uint16_t>(c.fields.size());
        r.field_count = static_cast<std::uint16_t>(rng() % 6);
        for (int f = 0; f < r.field_count; ++f) {
            format::FieldEntry e;
            set_name(e.name, random_name(rng));
            c.fields.push_back(e);
        }
        r.owner_of_first = static_cast<std::uint16_t>(c.owner_of.size());
        r.owner_of_count = static_cast<std::uint16_t>(rng() % 4);
        for (int i = 0; i < r.owner_of_count; ++i) {
            format::OwnerOfLink l;
            l.member_type = static_cast<std::uint16_t>(rng() % static_cast<unsigned>(types));
            l.next = static_cast<std::uint16_t>(c.owner_of.size() + 1);
            c.owner_of.push_back(l);
        }
        r.member_of_first = static_cast<std::uint16_t>(c.member_of.size());
        r.member_of_count = static_cast<std::uint16_t>(rng() % 4);
        for (int i = 0; i < r.member_of_count; ++i) {
            format::MemberOfLink l;
            l.owner_type = static_cast<std::uint16_t>(rng() % static_cast<unsigned>(types));
            l.next = static_cast<std::uint16_t>(c.member_of.size() + 1);
            c.member_of.push_back(l);
        }
        c.record_types.push_back(r);
    }
    return c;
}

bool same(const NameAnswer& a, const NameAnswer& b) { return a.found == b.found && a.current == b.current; }

NameAnswer scan(const format::Catalog& c, NameKind kind, int t, const char* name) {
    switch (kind) {
        case NameKind::record_type: return engine::scan_record_type(c, name);
        case NameKind::field: return engine::scan_field(c, t, name);
        case NameKind::owner_of: return engine::scan_owner_of(c, t, name);
        case NameKind::member_of: return engine::scan_member_of(c, t, name);
    }
    return {};
}

TEST(NameIndex, GivesTheScansAnswersOnRandomCatalogs) {
    std::mt19937 rng(20270104);
    const NameKind kinds[] = {NameKind::record_type, NameKind::field, NameKind::owner_of, NameKind::member_of};
    for (int round = 0; round < 3000; ++round) {
        const format::Catalog c = random_catalog(rng);
        const engine::NameIndex index = engine::build_name_index(c);
        const int types = static_cast<int>(c.record_types.size());
        // The catalog's own names (each answered by the index), then
        // random ones and the empty name.
        std::vector<std::string> catalog_names;
        for (const auto& r : c.record_types) catalog_names.push_back(r.name);
        for (NameKind kind : kinds) {
            for (int t = 0; t < (kind == NameKind::record_type ? 1 : types); ++t) {
                std::vector<std::string> own = catalog_names;
                if (kind == NameKind::field) {
                    own.clear();
                    const auto& r = c.record_types[static_cast<std::size_t>(t)];
                    for (int f = 0; f < r.field_count; ++f) own.push_back(c.fields[r.first_field + f].name);
                }
                for (const std::string& name : own) {
                    const NameAnswer* a = engine::indexed_answer(index, kind, t, name.c_str());
                    ASSERT_NE(a, nullptr) << "round " << round << " kind " << int(kind) << " '" << name << "'";
                    ASSERT_TRUE(same(*a, scan(c, kind, t, name.c_str())))
                        << "round " << round << " kind " << int(kind) << " t " << t << " '" << name << "'";
                }
                for (int q = 0; q < 8; ++q) {
                    const std::string name = random_name(rng);
                    const NameAnswer* a = engine::indexed_answer(index, kind, t, name.c_str());
                    if (a != nullptr) {
                        ASSERT_TRUE(same(*a, scan(c, kind, t, name.c_str()))) << "round " << round;
                    }
                }
                EXPECT_EQ(engine::indexed_answer(index, kind, t, nullptr), nullptr);
            }
        }
    }
}

// The cases that matter, spelled out: the early stop of the record type
// scan on a dictionary out of name order, a name met twice, case, a longer
// name sharing a prefix, and a name longer than any catalog name.
TEST(NameIndex, AnswersTheScansEdgeCases) {
    format::Catalog c;
    for (const char* n : {"B", "A", "B", "b"}) {
        format::RecordTypeEntry r;
        set_name(r.name, n);
        c.record_types.push_back(r);
    }
    c.record_types[0].field_count = 2;
    for (const char* n : {"Name", "Name"}) {
        format::FieldEntry f;
        set_name(f.name, n);
        c.fields.push_back(f);
    }
    const engine::NameIndex index = engine::build_name_index(c);
    struct Case {
        NameKind kind;
        const char* name;
        int found, current;
    } cases[] = {
        {NameKind::record_type, "B", 0, 0},
        {NameKind::record_type, "A", -1, 0},  // stops at "B", above it
        // above every entry before it: found at the end
        {NameKind::record_type, "b", 3, 3},
        {NameKind::field, "Name", 0, 0},
    };
    for (const Case& k : cases) {
        const NameAnswer* a = engine::indexed_answer(index, k.kind, 0, k.name);
        const NameAnswer want = scan(c, k.kind, 0, k.name);
        EXPECT_EQ(want.found, k.found) << k.name;
        EXPECT_EQ(want.current, k.current) << k.name;
        ASSERT_NE(a, nullptr) << k.name;
        EXPECT_TRUE(same(*a, want)) << k.name;
    }
    // Not held: the scan answers them.
    EXPECT_EQ(engine::indexed_answer(index, NameKind::record_type, 0, "Nam"), nullptr);
    EXPECT_EQ(engine::indexed_answer(index, NameKind::field, 0, "name"), nullptr);
    EXPECT_TRUE(same(engine::scan_field(c, 0, "name"), NameAnswer{-1, 1}));
    const std::string long_name(40, 'B');
    EXPECT_EQ(engine::indexed_answer(index, NameKind::record_type, 0, long_name.c_str()), nullptr);
    EXPECT_TRUE(same(engine::scan_record_type(c, long_name.c_str()), NameAnswer{-1, 3}));  // stops at "b"
}

}  // namespace
