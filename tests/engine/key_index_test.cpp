// KEY_FIRST .. KEY_FIND: the checks and their order, walking a key both
// ways, the neighbours KEY_FIND leaves for absent values of every type, the
// start-page rule, key positions that lie outside their page, and damaged
// pages that must not be walked into.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "format/bytes.h"
#include "engine/currency.h"
#include "engine/db.h"
#include "engine/dictionary.h"
#include "engine/files.h"
#include "engine/key_index.h"
#include "engine/page_cache.h"
#include "engine/state.h"
#include "platform/testing/fault_file_system.h"
#include "support/key_support.h"

using namespace kvtest;
using Value = std::vector<std::uint8_t>;

namespace {

// Copies the object bytes of v as they lie in memory, so the float and double rows get their
// values in the machine's own byte order.
template <typename T>
Value raw(T v) {
    Value b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
}

// One record type per type code, each with one key "V", and "NAV" with a
// text key (capacity 20), a short key (capacity 83) and a plain field.
struct TypeRow {
    // Names both the record type that key_schema creates and the one the tests open, so it must
    // differ from row to row.
    const char* type_name;
    std::uint8_t code;
    int length;
    Value lo, mid, hi;          // three values in ascending order
    Value below, between, above;  // absent values: below lo, between lo and mid, above hi
};

// The table feeds key_schema as well as EveryTypeFindsAndLeavesNeighbours, so a new row gets its
// record type and its checks together. The static local is built on the first call and then
// shared.
const std::vector<TypeRow>& type_rows() {
    // The values are picked so that a wrong comparison changes the order. In T82, 0x8000 must sort
    // above 1, which a signed compare would reverse; in T01, 0xFB is -5 and must sort below 0. In
    // TXT, "C" must fall between "b" and "d", though its byte 0x43 is smaller than that of "b",
    // 0x62.
    static const std::vector<TypeRow> rows = {
        {"T01", 0x01, 1, {0xFB}, {0x00}, {0x07}, {0x9C}, {0xFE}, {0x64}},
        {"T81", 0x81, 1, {0x0A}, {0x80}, {0xF0}, {0x01}, {0x50}, {0xFF}},
        {"TXT", 0x01, 6, text("b", 6), text("d", 6), text("f", 6), text("A", 6), text("C", 6), text("g", 6)},
        {"TUX", 0x81, 6, text("b", 6), text("d", 6), text("f", 6), text("A", 6), text("C", 6), text("g", 6)},
        {"T02", 0x02, 2, le16(-300), le16(0), le16(300), le16(-30000), le16(-5), le16(30000)},
        {"T04", 0x04, 2, le16(-300), le16(0), le16(300), le16(-32768), le16(-5), le16(32767)},
        {"T82", 0x82, 2, le16(1), le16(0x8000), le16(0xFFF0), le16(0), le16(2), le16(0xFFFF)},
        {"T84", 0x84, 2, le16(1), le16(0x8000), le16(0xFFF0), le16(0), le16(2), le16(0xFFFF)},
        {"T08", 0x08, 4, le32(static_cast<std::uint32_t>(-70000)), le32(0), le32(70000), le32(0x80000000u),
         le32(0xFFFFFFFFu), le32(0x7FFFFFFFu)},
        {"T88", 0x88, 4, le32(1), le32(0x80000000u), le32(0xFFFFFFF0u), le32(0), le32(5), le32(0xFFFFFFFFu)},
        {"T10", 0x10, 4, raw(-1.5f), raw(0.0f), raw(2.5f), raw(-std::numeric_limits<float>::infinity()), raw(-1.0f),
         raw(std::numeric_limits<float>::infinity())},
        {"T20", 0x20, 8, raw(-1.5), raw(0.0), raw(2.5), raw(-1e300), raw(-1.0), raw(1e300)},
    };
    return rows;
}

format::SchemaSpec key_schema() {
    format::SchemaSpec s;
    s.file_prefix = "KI";
    // The order of the fields fixes the key numbers: Name is key 0 and Num is key 1, which is what
    // first_page(k.t, 1) relies on further down. Note has no key flag and serves the RC_NOT_KEY
    // check.
    s.records.push_back({"NAV", {text_field("Name", 20, true), int_field("Num", 0x02, 2, true), text_field("Note", 4)}});
    for (const TypeRow& r : type_rows()) s.records.push_back({r.type_name, {int_field("V", r.code, r.length, true)}});
    return s;
}

class KeyIndexTest : public KeyTest {
protected:
    void SetUp() override { open_schema(key_schema()); }

    // NAV's text key holding "N000".."N<n-1>" inserted in a shuffled order;
    // the entry of "Nxxx" has the address xxx + 1.
    KeyRef names(int n, unsigned seed = 7) {
        KeyRef k = use_key("NAV", "Name");
        std::vector<int> order(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) order[std::size_t(i)] = i;
        // A fixed seed repeats the same insertion order from run to run, so the way the pages
        // split is repeatable too.
        std::mt19937 rng(seed);
        std::shuffle(order.begin(), order.end(), rng);
        for (int i : order) add_entry(k, std::uint32_t(i + 1), name(i));
        return k;
    }
    // The zero padding makes text order equal number order, "N009" before "N010". This holds for i
    // from 0 to 999; beyond that the digits grow to four and the order breaks.
    static Value name(int i) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "N%03d", i);
        return text(buf, 20);
    }
    // Takes a snapshot of the whole 36-byte currency block, which the tests compare before and
    // after a call. EXPECT is used because gtest's ASSERT macros need a function that returns
    // void.
    static std::vector<std::uint8_t> currency(const char* type) {
        std::vector<std::uint8_t> c(36);
        EXPECT_EQ(db_get_currency(type, c.data()), RC_OK);
        return c;
    }
    // Builds the block from zero: four bytes for each key, page then entry, and the record address
    // at byte 32. Key 1 would thus sit at bytes 4 to 7, and key must stay below 8 or it would run
    // into the record address. Every call also clears the positions of the other keys of that
    // record type.
    static void set_currency(const char* type, std::uint16_t page, std::uint16_t entry, std::uint32_t record,
                             int key = 0) {
        std::vector<std::uint8_t> c(36, 0);
        format::put16(c.data() + 4 * key, page);
        format::put16(c.data() + 4 * key + 2, entry);
        format::put32(c.data() + 32, record);
        ASSERT_EQ(db_set_currency(type, c.data()), RC_OK);
    }
    // The engine gets a bare pointer without a length, so v has to be as long as the field: 20
    // bytes for Name, 2 for Num.
    int find(const char* type, const char* field, const Value& v) { return db_key_find(type, field, v.data()); }
};

TEST_F(KeyIndexTest, ChecksComeInTheirOrderAndChangeNothing) {
    KeyRef k = names(3);
    // Gives the key a real position and a current record, so that a refused call which moved
    // either would show in the comparison with before.
    ASSERT_EQ(db_key_first("NAV", "Name"), RC_OK);
    const auto before = currency("NAV");
    const Value v = name(1);
    struct Check {
        const char* type;
        const char* field;
        int rc;
    };
    // Names are matched with their letter case, unlike text key values: "nav" and "name" are
    // unknown. "V" is a field of the other record types, which shows that a field is looked up
    // within the given record type.
    const Check checks[] = {
        {"NOPE", "Name", RC_UNKNOWN_RECORD}, {nullptr, "Name", RC_UNKNOWN_RECORD},
        {"nav", "Name", RC_UNKNOWN_RECORD},  {"NAV", "Nope", RC_UNKNOWN_FIELD},
        {"NAV", nullptr, RC_UNKNOWN_FIELD},  {"NAV", "name", RC_UNKNOWN_FIELD},
        {"NAV", "V", RC_UNKNOWN_FIELD},      {"NAV", "Note", RC_NOT_KEY},
    };
    for (const Check& c : checks) {
        // Counts through the operation codes, so KEY_FIRST to KEY_FIND must stay consecutive.
        for (int op = KEY_FIRST; op <= KEY_FIND; ++op) {
            // A known value other than zero is set before each call, so the check below catches a
            // refusal that resets or replaces the working currency.
            engine::set_working_currency(3);
            EXPECT_EQ(db_call(op, reinterpret_cast<intptr_t>(c.type), reinterpret_cast<intptr_t>(c.field),
                              reinterpret_cast<intptr_t>(v.data()), 0),
                      c.rc)
                << "op " << op << " " << (c.type ? c.type : "null") << "." << (c.field ? c.field : "null");
            EXPECT_EQ(engine::state().working_currency, 3) << "op " << op;
        }
    }
    EXPECT_EQ(currency("NAV"), before);
    // With valid names, a null value gets as far as the search itself and ends in RC_FATAL, still
    // without moving the position.
    EXPECT_EQ(db_key_find("NAV", "Name", nullptr), RC_FATAL);
    EXPECT_EQ(currency("NAV"), before);
    // Goes straight to key_navigate with a code one past the last operation; valid names and a
    // valid value do not save it.
    EXPECT_EQ(engine::key_navigate(KEY_FIND + 1, "NAV", "Name", v.data()), RC_FATAL);
    (void)k;
}

TEST_F(KeyIndexTest, EveryOperationOnAnEmptyKeyGivesEmpty) {
    for (int op = KEY_FIRST; op <= KEY_FIND; ++op) {
        // KEY_FIND is the operation that needs a value; the others are handed the same pointer so
        // that one call form serves the whole loop.
        const Value v = text("X", 20);
        EXPECT_EQ(db_call(op, reinterpret_cast<intptr_t>("NAV"), reinterpret_cast<intptr_t>("Name"),
                          reinterpret_cast<intptr_t>(v.data()), 0),
                  RC_EMPTY)
            << "op " << op;
    }
    // The key file was created on first use.
    EXPECT_EQ(file_size(dir.file(engine::key_file_name(engine::find_record_type("NAV")))), 32);
    // The check for an empty key comes before KEY_NEXT's own.
    KeyRef num = use_key("NAV", "Num");
    // Num gets an entry while Name stays empty. Neither key has a position, so the two KEY_NEXT
    // calls below differ just in whether the key is empty: RC_EMPTY for Name, RC_NO_CURRENT for
    // Num.
    add_entry(num, 9, le16(5));
    EXPECT_EQ(db_key_next("NAV", "Name"), RC_EMPTY);
    EXPECT_EQ(db_key_next("NAV", "Num"), RC_NO_CURRENT);
}

TEST_F(KeyIndexTest, WalksTheWholeKeyBothWays) {
    const int n = 45;  // three pages
    KeyRef k = names(n);
    // A page holds at most 20 Name entries, so 45 need three pages or more. The assertion stops
    // the test if the walk would not cross a page boundary in both directions.
    ASSERT_GE(page_counts(k).size(), 3u);
    EXPECT_EQ(db_key_next("NAV", "Name"), RC_NO_CURRENT);  // right after the inserts: no current record

    ASSERT_EQ(db_key_first("NAV", "Name"), RC_OK);
    // Entry numbers in a position count from 1; entry 0 means no position.
    EXPECT_EQ(position(k), (Position{engine::first_page(k.t, 0), 1}));
    // Starts with the entry KEY_FIRST found, because the loop adds an address only after a
    // successful KEY_NEXT.
    std::vector<std::uint32_t> seen{current(k)};
    int rc;
    while ((rc = db_key_next("NAV", "Name")) == RC_OK) seen.push_back(current(k));
    EXPECT_EQ(rc, RC_END);
    ASSERT_EQ(seen.size(), std::size_t(n));
    // "N000" has address 1 and "N044" has address 45, so addresses that rise by one prove that the
    // walk follows key order and neither skips nor repeats an entry.
    for (int i = 0; i < n; ++i) EXPECT_EQ(seen[std::size_t(i)], std::uint32_t(i + 1));
    const Position last = position(k);

    // RC_END leaves the position on the last entry; KEY_PREV goes back one.
    EXPECT_EQ(db_key_next("NAV", "Name"), RC_END);
    EXPECT_EQ(position(k), last);
    EXPECT_EQ(current(k), std::uint32_t(n));
    ASSERT_EQ(db_key_prev("NAV", "Name"), RC_OK);
    EXPECT_EQ(current(k), std::uint32_t(n - 1));

    ASSERT_EQ(db_key_last("NAV", "Name"), RC_OK);
    EXPECT_EQ(position(k), last);
    // Restarts the list with the last entry, so that the backward walk again collects all n
    // addresses, from 45 down to 1.
    seen.assign(1, current(k));
    while ((rc = db_key_prev("NAV", "Name")) == RC_OK) seen.push_back(current(k));
    EXPECT_EQ(rc, RC_BEGIN);
    for (int i = 0; i < n; ++i) EXPECT_EQ(seen[std::size_t(i)], std::uint32_t(n - i));
    // RC_BEGIN, like RC_END at the other side, leaves the position on the entry where the walk
    // stopped.
    EXPECT_EQ(position(k), (Position{engine::first_page(k.t, 0), 1}));
    EXPECT_EQ(current(k), 1u);
}

TEST_F(KeyIndexTest, NextAndPrevCrossPageBoundaries) {
    KeyRef k = names(30);
    const auto pages = chain(k);
    ASSERT_GE(pages.size(), 2u);
    const int first_count = pages[0].count();
    // Puts the position on the last entry of the first page without walking there, so the very
    // next step has to follow the link to the second page.
    set_currency("NAV", pages[0].number, static_cast<std::uint16_t>(first_count), 1);
    ASSERT_EQ(db_key_next("NAV", "Name"), RC_OK);
    EXPECT_EQ(position(k), (Position{pages[1].number, 1}));
    EXPECT_EQ(current(k), pages[1].entries()[0].address);
    ASSERT_EQ(db_key_prev("NAV", "Name"), RC_OK);
    // Going back over the boundary must land on the last entry of the previous page, not on its
    // first.
    EXPECT_EQ(position(k), (Position{pages[0].number, static_cast<std::uint16_t>(first_count)}));
    EXPECT_EQ(current(k), pages[0].entries().back().address);
    // KEY_NEXT and KEY_PREV move from the key's own position, whatever the
    // current record is.
    set_currency("NAV", pages[0].number, 3, 999);
    ASSERT_EQ(db_key_next("NAV", "Name"), RC_OK);
    EXPECT_EQ(position(k), (Position{pages[0].number, 4}));
    // Position 4 is entries()[3], because the vector counts from 0. The made-up record address 999
    // is replaced by that of the entry reached.
    EXPECT_EQ(current(k), pages[0].entries()[3].address);
}

TEST_F(KeyIndexTest, PositionsOutsideTheirPageGiveNoCurrent) {
    KeyRef k = names(30);
    const auto pages = chain(k);
    ASSERT_GE(pages.size(), 2u);
    // A freed page: the only page of the Num key, emptied again.
    KeyRef num = use_key("NAV", "Num");
    add_entry(num, 1, le16(1));
    // The page number must be read before the entry is removed, since the key has no page
    // afterwards. The assertion below confirms that the page went to the head of the free list.
    const std::uint16_t freed = engine::first_page(k.t, 1);
    remove_entry(num, 1, le16(1));
    ASSERT_EQ(engine::free_page_head(k.t), freed);

    struct Case {
        const char* what;
        std::uint16_t page, entry;
    };
    const Case cases[] = {
        {"no position in the key", 0, 0},
        {"entry 0", pages[0].number, 0},
        {"entry behind the last", pages[0].number, static_cast<std::uint16_t>(pages[0].count() + 1)},
        {"page behind the end of the file", 900, 1},
        {"a freed page", freed, 1},
    };
    for (const Case& c : cases) {
        // KEY_NEXT and KEY_PREV are the two operations that start from the stored position and so
        // must refuse a bad one.
        for (int op : {KEY_NEXT, KEY_PREV}) {
            // The record address 5 lets the comparison with before also catch a refusal that
            // clears the current record.
            set_currency("NAV", c.page, c.entry, 5);
            const auto before = currency("NAV");
            EXPECT_EQ(db_call(op, reinterpret_cast<intptr_t>("NAV"), reinterpret_cast<intptr_t>("Name"), 0, 0),
                      RC_NO_CURRENT)
                << c.what << ", op " << op;
            EXPECT_EQ(currency("NAV"), before) << c.what;
        }
    }
    // No copy of a page read only to be refused stays in the cache for the
    // key, so the searches still find their entries.
    EXPECT_EQ(engine::find_page(k.t, k.field, freed), -1);
    // "N017" has address 18; the search succeeds although the key position still names the freed
    // page.
    EXPECT_EQ(find("NAV", "Name", name(17)), RC_OK);
    EXPECT_EQ(current(k), 18u);
}

TEST_F(KeyIndexTest, PositionOnAPageOfAnotherKeyGivesNoCurrent) {
    KeyRef k = names(5);
    KeyRef num = use_key("NAV", "Num");
    for (int i = 0; i < 5; ++i) add_entry(num, std::uint32_t(i + 1), le16(i));
    // An entry takes its value plus a 4-byte address: 2 + 4 = 6 bytes for Num, 20 + 4 = 24 for
    // Name. Reading this page as a Name page would cut its entries at the wrong places.
    const std::uint16_t num_page = engine::first_page(k.t, 1);
    // Num's page is in the cache: the Name key's position on it is refused.
    set_currency("NAV", num_page, 1, 5);
    EXPECT_EQ(db_key_next("NAV", "Name"), RC_NO_CURRENT);
    // From the file (entry size 6, not 24) too.
    commit_and_reopen(k.t);
    set_currency("NAV", num_page, 1, 5);
    EXPECT_EQ(db_key_next("NAV", "Name"), RC_NO_CURRENT);
    // The refused page must not be left in the cache under the Name key, where a later search
    // could take it as its start page.
    EXPECT_EQ(engine::find_page(k.t, k.field, num_page), -1);
    EXPECT_EQ(db_key_last("NAV", "Name"), RC_OK);
    EXPECT_EQ(current(k), 5u);
}

TEST_F(KeyIndexTest, FindIgnoresLetterCase) {
    KeyRef k = use_key("NAV", "Name");
    add_entry(k, 1, text("Jones", 20));
    add_entry(k, 2, text("Smith", 20));
    add_entry(k, 3, text("Young", 20));
    EXPECT_EQ(find("NAV", "Name", text("SMITH", 20)), RC_OK);
    EXPECT_EQ(position(k).entry, 2);
    EXPECT_EQ(current(k), 2u);
    // Bytes behind the NUL of the sought value do not count.
    Value v = text("smith", 20);
    // "smith" fills bytes 0 to 4 and its NUL is byte 5, so byte 10 lies in the part the comparison
    // must ignore.
    v[10] = 'Q';
    EXPECT_EQ(find("NAV", "Name", v), RC_OK);
    EXPECT_EQ(current(k), 2u);
}

TEST_F(KeyIndexTest, FindGivesTheEarliestOfEqualValuesAcrossPages) {
    KeyRef k = use_key("NAV", "Name");
    std::uint32_t a = 1;
    // The addresses from a run from 1 to 18 over both loops and so cannot collide with 100 to 102,
    // which mark the equal values.
    for (int i = 0; i < 9; ++i) add_entry(k, a++, text("A" + std::to_string(i), 20));
    for (std::uint32_t m : {100u, 101u, 102u}) add_entry(k, m, text("M", 20));
    for (int i = 0; i < 9; ++i) add_entry(k, a++, text("Z" + std::to_string(i), 20));
    const auto pages = chain(k);
    // 9 + 3 + 9 = 21 entries, one more than a page holds, so there is exactly one split. It leaves
    // ten entries on the first page, A0 to A8 and the first "M", and eleven on the second.
    ASSERT_EQ(pages.size(), 2u);
    ASSERT_EQ(pages[0].entries().back().address, 100u);  // the run crosses the boundary
    ASSERT_EQ(pages[1].entries()[0].address, 101u);

    for (bool from_the_right : {false, true}) {
        // Reopening drops the cached pages; otherwise a cached page would decide where the search
        // starts and the position set below would have no effect.
        commit_and_reopen(k.t);
        if (from_the_right) set_currency("NAV", pages[1].number, 5, 1);  // start at the second page
        ASSERT_EQ(find("NAV", "Name", text("m", 20)), RC_OK);
        // From the right, the search first meets an equal value at entry 1 of the second page,
        // address 101. It has to look further left as well, or it would miss address 100.
        EXPECT_EQ(position(k), (Position{pages[0].number, pages[0].count()}));
        EXPECT_EQ(current(k), 100u);
        ASSERT_EQ(db_key_next("NAV", "Name"), RC_OK);
        EXPECT_EQ(current(k), 101u);
        ASSERT_EQ(db_key_next("NAV", "Name"), RC_OK);
        EXPECT_EQ(current(k), 102u);
    }
}

TEST_F(KeyIndexTest, AbsentValuesLeaveTheNeighbourTheTypeCalls) {
    KeyRef num = use_key("NAV", "Num");
    add_entry(num, 1, le16(10));
    add_entry(num, 2, le16(20));
    add_entry(num, 3, le16(30));
    // Clears the position, so the entry 2 seen below can come only from the search.
    set_currency("NAV", 0, 0, 0);
    // 25 lies between entries 2 and 3, and a numeric key stops at the smaller neighbour, 20.
    EXPECT_EQ(find("NAV", "Num", le16(25)), RC_NOT_FOUND);
    EXPECT_EQ(position(num).entry, 2);
    EXPECT_EQ(current(num), 2u);  // set although nothing was found

    KeyRef k = use_key("NAV", "Name");
    add_entry(k, 1, text("B", 20));
    add_entry(k, 2, text("D", 20));
    add_entry(k, 3, text("F", 20));
    // "C" lies between entries 1 and 2, and a character key stops at the larger neighbour, "D".
    // Both searches end on entry 2, but from opposite sides of the sought value.
    EXPECT_EQ(find("NAV", "Name", text("C", 20)), RC_NOT_FOUND);
    EXPECT_EQ(position(k).entry, 2);
    EXPECT_EQ(current(k), 2u);
}

TEST_F(KeyIndexTest, EveryTypeFindsAndLeavesNeighbours) {
    for (const TypeRow& r : type_rows()) {
        SCOPED_TRACE(r.type_name);
        KeyRef k = use_key(r.type_name, "V");
        // The values go in as hi, lo, mid with addresses 1, 2, 3, so key order reads 2, 3, 1. That
        // differs from both insertion order and address order, and a key that did not sort would
        // be noticed.
        add_entry(k, 1, r.hi);
        add_entry(k, 2, r.lo);
        add_entry(k, 3, r.mid);
        std::vector<std::uint32_t> order;
        for (const Entry& e : entries(k)) order.push_back(e.address);
        EXPECT_EQ(order, (std::vector<std::uint32_t>{2, 3, 1}));
        const std::uint16_t page = engine::first_page(k.t, 0);

        EXPECT_EQ(find(r.type_name, "V", r.mid), RC_OK);
        EXPECT_EQ(position(k), (Position{page, 2}));
        EXPECT_EQ(find(r.type_name, "V", r.below), RC_NOT_FOUND);
        // Below the lowest value there is no smaller neighbour, so every type ends on entry 1;
        // above the highest, every type ends on the last entry.
        EXPECT_EQ(position(k), (Position{page, 1}));
        EXPECT_EQ(current(k), 2u);
        EXPECT_EQ(find(r.type_name, "V", r.above), RC_NOT_FOUND);
        EXPECT_EQ(position(k), (Position{page, 3}));
        EXPECT_EQ(current(k), 1u);
        // Between two entries: character keys stop after the value, the
        // others before it.
        const bool character = (r.code & 0x01) != 0;
        EXPECT_EQ(find(r.type_name, "V", r.between), RC_NOT_FOUND);
        // For T02, -5 lies between -300 and 0 and ends on entry 1, which is -300. For TXT, "C"
        // ends on entry 2, which is "d".
        EXPECT_EQ(position(k), (Position{page, static_cast<std::uint16_t>(character ? 2 : 1)}));
    }
}

TEST_F(KeyIndexTest, UnknownTypeCodeKeepsInsertionOrder) {
    KeyRef k = use_key("T02", "V");
    // Must happen before the inserts, because the type code decides where each new entry goes.
    // 0x40 is none of the codes in type_rows.
    engine::state().fields[std::size_t(k.field)].type = 0x40;
    for (int v : {5, 3, 9, 1}) add_entry(k, std::uint32_t(v), le16(v));
    std::vector<std::uint32_t> order;
    for (const Entry& e : entries(k)) order.push_back(e.address);
    EXPECT_EQ(order, (std::vector<std::uint32_t>{5, 3, 9, 1}));
    // With this code values do not tell entries apart: the search for 9 reports success on the
    // first entry, which holds 5. The address equals the value here, so current(k) shows which
    // entry was hit.
    EXPECT_EQ(find("T02", "V", le16(9)), RC_OK);
    EXPECT_EQ(position(k).entry, 1);
    EXPECT_EQ(current(k), 5u);
}

TEST_F(KeyIndexTest, SearchStartsAtACachedPageOrTheKeyPosition) {
    KeyRef k = names(60);
    const auto pages = chain(k);
    ASSERT_GE(pages.size(), 3u);
    const auto& last = pages.back();
    commit_and_reopen(k.t);
    // The tracing file system is put in after the reopen and before the key file is used again, so
    // it sees the opening and every page read.
    engine::set_file_system(&traced);

    // Nothing cached: the key position's page is the start page.
    set_currency("NAV", last.number, 1, 1);
    traced.clear();
    ASSERT_EQ(find("NAV", "Name", last.entries()[2].value), RC_OK);
    // Two reads prove that the search went straight to the last page; a walk from the first page
    // would have read the pages before it too.
    ASSERT_EQ(traced.reads().size(), 2u);  // the header when the file opened, then one page
    EXPECT_EQ(traced.reads()[1].offset, engine::page_offset(last.number));
    EXPECT_EQ(position(k), (Position{last.number, 3}));

    // A cached page is the start page: the walk goes left from there.
    set_currency("NAV", 0, 0, 0);
    traced.clear();
    ASSERT_EQ(find("NAV", "Name", name(0)), RC_OK);
    // The last page is still cached from the search before, so going left to "N000" reads each of
    // the other pages once.
    EXPECT_EQ(traced.reads().size(), pages.size() - 1);
    EXPECT_EQ(position(k), (Position{pages[0].number, 1}));
    EXPECT_EQ(current(k), 1u);
    // Now everything is cached: KEY_LAST reads nothing.
    traced.clear();
    ASSERT_EQ(db_key_last("NAV", "Name"), RC_OK);
    EXPECT_TRUE(traced.reads().empty());
}

TEST_F(KeyIndexTest, ValueBetweenTwoPagesEndsWhereTheWalkCameFrom) {
    KeyRef k = use_key("NAV", "Name");
    // Gives A0 to A9 and then C10 to C20, 21 entries in all. One more than a page holds forces the
    // split, and it falls just between the two letters.
    for (int i = 0; i < 21; ++i)
        add_entry(k, std::uint32_t(i + 1), text(std::string(i < 10 ? "A" : "C").append(std::to_string(i)), 20));
    const auto pages = chain(k);
    ASSERT_EQ(pages.size(), 2u);
    ASSERT_EQ(pages[0].entries().back().value, text("A9", 20));
    const Value between = text("B", 20);

    commit_and_reopen(k.t);
    ASSERT_EQ(db_key_first("NAV", "Name"), RC_OK);  // only the first page is cached
    // "B" is above everything on the first page and below everything on the second. Coming from
    // the left, the search ends on the entry before the gap, although a character key stops after
    // the value when both neighbours share a page.
    EXPECT_EQ(find("NAV", "Name", between), RC_NOT_FOUND);
    EXPECT_EQ(position(k), (Position{pages[0].number, pages[0].count()}));

    commit_and_reopen(k.t);
    set_currency("NAV", pages[1].number, 1, 1);  // start at the second page
    // Coming from the right, the same value ends on C10, the entry after the gap.
    EXPECT_EQ(find("NAV", "Name", between), RC_NOT_FOUND);
    EXPECT_EQ(position(k), (Position{pages[1].number, 1}));
}

TEST_F(KeyIndexTest, UnusableKeyPositionFallsBackToTheFirstPage) {
    KeyRef k = names(30);
    // Empties the cache, so the first search has just the key position to choose a start page by,
    // and that position is unusable.
    commit_and_reopen(k.t);
    for (std::uint16_t bogus : {std::uint16_t(900), std::uint16_t(0xFFFF)}) {
        set_currency("NAV", bogus, 1, 1);
        EXPECT_EQ(find("NAV", "Name", name(29)), RC_OK);
        EXPECT_EQ(current(k), 30u);
    }
}

TEST_F(KeyIndexTest, FatalErrorDuringAWalkChangesNoPosition) {
    KeyRef k = names(45);
    const auto pages = chain(k);
    commit_and_reopen(k.t);
    // The position names the first page, so KEY_LAST has to walk over the later pages to reach the
    // end.
    set_currency("NAV", pages[0].number, 2, 2);
    const auto before = currency("NAV");
    auto& fs = faults;
    engine::set_file_system(&fs);
    // Opening the key file: find, open, header read; then the page reads.
    fs.fail_at(5);
    // Calls 1 to 3 open the file, the fourth reads the first page and the fifth, which fails,
    // reads the second. The error thus comes in the middle of the walk, after one page was read
    // well.
    EXPECT_EQ(db_key_last("NAV", "Name"), RC_FATAL);
    EXPECT_EQ(currency("NAV"), before);
    fs.fail_at(0);
    // With the fault switched off, the same call succeeds, so the failed read left nothing behind
    // that blocks a retry.
    EXPECT_EQ(db_key_last("NAV", "Name"), RC_OK);
    EXPECT_EQ(current(k), 45u);
}

// Damage done to the second page of a key of three or more pages on disk.
struct Damage {
    const char* what;
    bool page_refused;  // the page itself is unusable (not only its links)
    // Edits the bytes of the whole key file. Within a page the edits use offset 2 for the link to
    // the next page, 4 for entry_count and 6 for entry_size.
    void (*apply)(std::vector<std::uint8_t>& file, std::uint16_t second, std::uint16_t first);
};

// The first four cases spoil the page's own header; the last three leave it valid and spoil just
// the link onward. A count of 21 is one over the 20 entries a Name page can hold, and an entry
// size of 6 is the one the Num key uses.
const Damage kDamages[] = {
    {"entry_count over the capacity", true,
     [](std::vector<std::uint8_t>& f, std::uint16_t p, std::uint16_t) { format::put16(f.data() + page_at(p) + 4, 21); }},
    {"entry_count 600", true,
     [](std::vector<std::uint8_t>& f, std::uint16_t p, std::uint16_t) { format::put16(f.data() + page_at(p) + 4, 600); }},
    {"entry_size not the key's", true,
     [](std::vector<std::uint8_t>& f, std::uint16_t p, std::uint16_t) { format::put16(f.data() + page_at(p) + 6, 6); }},
    {"a free page in the chain", true,
     [](std::vector<std::uint8_t>& f, std::uint16_t p, std::uint16_t) {
         // A count and an entry size that are both zero are what makes this page look free.
         format::put16(f.data() + page_at(p) + 4, 0);
         format::put16(f.data() + page_at(p) + 6, 0);
     }},
    {"a chain that loops back", false,
     [](std::vector<std::uint8_t>& f, std::uint16_t p, std::uint16_t first) {
         // Followed blindly, this link would send a walk from the first page to the second and
         // back without end.
         format::put16(f.data() + page_at(p) + 2, first);
     }},
    {"a page linked to itself", false,
     [](std::vector<std::uint8_t>& f, std::uint16_t p, std::uint16_t) { format::put16(f.data() + page_at(p) + 2, p); }},
    {"a page behind the end of the file", false,
     [](std::vector<std::uint8_t>& f, std::uint16_t p, std::uint16_t) { format::put16(f.data() + page_at(p) + 2, 700); }},
};

TEST_F(KeyIndexTest, DamagedPagesAreRefused) {
    for (const Damage& d : kDamages) {
        SCOPED_TRACE(d.what);
        // A new key file for each case.
        const int t = engine::find_record_type("NAV");
        const std::string key_file = dir.file(engine::key_file_name(t));
        // The database is closed before the key file is deleted, so that no open handle or cached
        // page of the previous case lives on into the next one.
        ASSERT_EQ(db_close(), RC_OK);
        std::remove(key_file.c_str());
        ASSERT_EQ(db_open(dir.prefix().c_str(), "TEST.DBD", DB_SHARE_DENY_NONE), RC_OK);

        KeyRef k = names(45);
        const auto pages = chain(k);
        ASSERT_GE(pages.size(), 3u);
        // The page numbers are taken from the intact chain first, since the damaged one could no
        // longer be followed.
        edit_key_file(k.t, [&](std::vector<std::uint8_t>& f) { d.apply(f, pages[1].number, pages[0].number); });
        EXPECT_EQ(db_key_last("NAV", "Name"), RC_FATAL);
        // "N044" is the highest value and lies beyond the second page, so the search cannot get
        // round the damage.
        EXPECT_EQ(find("NAV", "Name", name(44)), RC_FATAL);
        EXPECT_EQ(find("NAV", "Name", name(0)), RC_OK);  // the intact first page is still served
        // When only the link is bad, the page's entries are still usable and it may stay in the
        // cache, so this check covers just the refused pages.
        if (d.page_refused) {
            EXPECT_EQ(engine::find_page(k.t, k.field, pages[1].number), -1);
        }
        // After the errors the key can still be used from its first page: nothing that failed
        // above stops KEY_FIRST.
        EXPECT_EQ(db_key_first("NAV", "Name"), RC_OK);
        EXPECT_EQ(current(k), 1u);
    }
}

}  // namespace
