// Set operations: the pair lookup, member navigation and reads, READ_OWNER,
// SET_CONNECT in insertion-order and ordered sets, SET_DISCONNECT of every
// kind of member, the slots each writes and in which order, and refusal of
// breached preconditions and damaged chains.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "engine/db.h"
#include "engine/files.h"
#include "engine/state.h"
#include "support/db_builders.h"
#include "support/engine_fixture.h"

using namespace kvtest;

namespace {

// "GROUP" (Name 12, key) owns "ITEM" (Tag 12, key; Val short) in insertion
// order; "BIN" (Name 8, no key) owns ITEM ordered by Val; "SOLO" takes part
// in no set.
format::SchemaSpec set_schema() {
    format::SchemaSpec s;
    s.file_prefix = "ST";
    s.records.push_back({"GROUP", {text_field("Name", 12, true)}});
    s.records.push_back({"ITEM", {text_field("Tag", 12, true), int_field("Val", 0x02, 2)}});
    s.records.push_back({"BIN", {text_field("Name", 8)}});
    s.records.push_back({"SOLO", {text_field("Name", 8)}});
    s.sets.push_back({"GROUP", "ITEM", false, ""});
    s.sets.push_back({"BIN", "ITEM", true, "Val"});
    return s;
}

Bytes item(const std::string& tag, std::int16_t val) {
    Bytes r(14);
    put_text(r, 0, 12, tag);
    put_i16(r, 12, val);
    return r;
}
Bytes named(const std::string& name, int length) {
    Bytes r(static_cast<std::size_t>(length));
    put_text(r, 0, length, name);
    return r;
}

class SetTest : public EngineTest {
protected:
    void SetUp() override { open_schema(set_schema()); }

    std::uint32_t group(const std::string& name) { return add_record("GROUP", named(name, 12)); }
    std::uint32_t bin(const std::string& name) { return add_record("BIN", named(name, 8)); }
    std::uint32_t new_item(const std::string& tag, std::int16_t val = 0) { return add_record("ITEM", item(tag, val)); }

    std::int16_t connect(const std::string& owner, std::uint32_t o, std::uint32_t m) {
        make_current(owner, o);
        make_current("ITEM", m);
        return db_set_connect(owner.c_str(), "ITEM");
    }
    std::int16_t disconnect(const std::string& owner, std::uint32_t o, std::uint32_t m) {
        make_current(owner, o);
        make_current("ITEM", m);
        return db_set_disconnect(owner.c_str(), "ITEM");
    }
    // The tags of O's members, walked forwards with READ_MEMBER_NEXT and
    // checked against the walk backwards with READ_MEMBER_PREV.
    std::vector<std::string> members(const std::string& owner, std::uint32_t o) {
        make_current(owner, o);
        std::vector<std::string> forward, backward;
        Bytes r(14);
        for (int rc = db_read_member_first(owner.c_str(), "ITEM", r.data()); rc == RC_OK;
             rc = db_read_member_next(owner.c_str(), "ITEM", r.data()))
            forward.push_back(get_text(r, 0, 12));
        for (int rc = db_read_member_last(owner.c_str(), "ITEM", r.data()); rc == RC_OK;
             rc = db_read_member_prev(owner.c_str(), "ITEM", r.data()))
            backward.insert(backward.begin(), get_text(r, 0, 12));
        EXPECT_EQ(forward, backward);
        return forward;
    }
    // Records the writes of one operation.
    std::vector<std::string> writes_of(const std::function<void()>& operation) {
        platform::FaultFileSystem rec(platform::host_file_system(), platform::FaultFileSystem::Trace::on);
        engine::set_file_system(&rec);
        operation();
        engine::set_file_system(nullptr);
        return written(rec.writes());
    }
};

TEST_F(SetTest, InsertionOrderChainsAndNavigation) {
    const std::uint32_t g = group("G");
    const std::uint32_t a = new_item("A"), b = new_item("B"), c = new_item("C");
    for (std::uint32_t m : {a, b, c}) ASSERT_EQ(connect("GROUP", g, m), RC_OK);
    EXPECT_EQ(members("GROUP", g), (std::vector<std::string>{"A", "B", "C"}));

    make_current("GROUP", g);
    ASSERT_EQ(db_member_last("GROUP", "ITEM"), RC_OK);
    EXPECT_EQ(current_of("ITEM"), c);
    EXPECT_EQ(db_member_next("GROUP", "ITEM"), RC_END);
    EXPECT_EQ(current_of("ITEM"), c);
    ASSERT_EQ(db_member_first("GROUP", "ITEM"), RC_OK);
    EXPECT_EQ(current_of("ITEM"), a);
    EXPECT_EQ(db_member_prev("GROUP", "ITEM"), RC_BEGIN);
    EXPECT_EQ(current_of("ITEM"), a);
    ASSERT_EQ(db_member_next("GROUP", "ITEM"), RC_OK);
    EXPECT_EQ(current_of("ITEM"), b);

    // The pointers on disk: the owner's first and last, each member's
    // owner, prev and next (GROUP owns one set; ITEM is member of GROUP's
    // set at ordinal 0 and BIN's at ordinal 1 or the other way round).
    const std::string items = data_path(dir, "ITEM");
    Bytes gs = slot_on_disk(data_path(dir, "GROUP"), engine::slot_length(type_index("GROUP")), g);
    EXPECT_EQ(word32(gs, 6), a);
    EXPECT_EQ(word32(gs, 10), c);
    const int item_len = engine::slot_length(type_index("ITEM"));
    make_current("GROUP", g);
    int q = -1;  // offset of the GROUP set's member pointers in ITEM slots
    for (int offset : {6, 18})
        if (word32(slot_on_disk(items, item_len, b), static_cast<std::size_t>(offset)) == g) q = offset;
    ASSERT_NE(q, -1);
    Bytes bs = slot_on_disk(items, item_len, b);
    EXPECT_EQ(word32(bs, static_cast<std::size_t>(q) + 4), a);
    EXPECT_EQ(word32(bs, static_cast<std::size_t>(q) + 8), c);
    EXPECT_TRUE(database_is_consistent());
}

TEST_F(SetTest, OrderedSetPlacesEqualValuesAfterTheirEquals) {
    const std::uint32_t o = bin("B");
    const std::pair<const char*, std::int16_t> start[] = {{"t10", 10}, {"t20a", 20}, {"t20b", 20}, {"t30", 30}};
    for (auto [tag, val] : start) ASSERT_EQ(connect("BIN", o, new_item(tag, val)), RC_OK);
    ASSERT_EQ(members("BIN", o), (std::vector<std::string>{"t10", "t20a", "t20b", "t30"}));

    ASSERT_EQ(connect("BIN", o, new_item("new20", 20)), RC_OK);
    EXPECT_EQ(members("BIN", o), (std::vector<std::string>{"t10", "t20a", "t20b", "new20", "t30"}));
    ASSERT_EQ(connect("BIN", o, new_item("new5", 5)), RC_OK);
    ASSERT_EQ(connect("BIN", o, new_item("new40", 40)), RC_OK);
    EXPECT_EQ(members("BIN", o), (std::vector<std::string>{"new5", "t10", "t20a", "t20b", "new20", "t30", "new40"}));
    EXPECT_TRUE(database_is_consistent());
}

TEST_F(SetTest, OrderIsFixedAtConnectTime) {
    const std::uint32_t o = bin("B");
    const std::uint32_t x = new_item("x", 1), y = new_item("y", 2);
    ASSERT_EQ(connect("BIN", o, x), RC_OK);
    ASSERT_EQ(connect("BIN", o, y), RC_OK);
    make_current("ITEM", x);
    ASSERT_EQ(db_record_update("ITEM", item("x", 99).data()), RC_OK);
    EXPECT_EQ(members("BIN", o), (std::vector<std::string>{"x", "y"}));
    EXPECT_TRUE(database_is_consistent());
}

TEST_F(SetTest, FirstMemberOfAnEmptyOccurrenceIsFirstAndLast) {
    for (const char* owner : {"GROUP", "BIN"}) {
        SCOPED_TRACE(owner);
        const std::uint32_t o = std::string(owner) == "GROUP" ? group("G") : bin("B");
        const std::uint32_t m = new_item(std::string("m") + owner, 7);
        ASSERT_EQ(connect(owner, o, m), RC_OK);
        make_current(owner, o);
        ASSERT_EQ(db_member_first(owner, "ITEM"), RC_OK);
        EXPECT_EQ(current_of("ITEM"), m);
        make_current("ITEM", 0);
        ASSERT_EQ(db_member_last(owner, "ITEM"), RC_OK);
        EXPECT_EQ(current_of("ITEM"), m);
    }
    EXPECT_TRUE(database_is_consistent());
}

// Which slots a connect writes, and in which order: the neighbours, then
// the owner, then the new member.
TEST_F(SetTest, ConnectWritesNeighboursThenOwnerThenMember) {
    const std::uint32_t g = group("G"), o = bin("B");
    const std::uint32_t i1 = new_item("i1", 10), i2 = new_item("i2", 30), i3 = new_item("i3", 20),
                        i4 = new_item("i4", 5), i5 = new_item("i5", 50);
    auto slot = [](const char* t, std::uint32_t n) { return std::string(t) + " slot " + std::to_string(n); };

    EXPECT_EQ(writes_of([&] { ASSERT_EQ(connect("GROUP", g, i1), RC_OK); }),
              (std::vector<std::string>{slot("GROUP", g), slot("ITEM", i1)}));
    EXPECT_EQ(writes_of([&] { ASSERT_EQ(connect("GROUP", g, i2), RC_OK); }),
              (std::vector<std::string>{slot("ITEM", i1), slot("GROUP", g), slot("ITEM", i2)}));

    ASSERT_EQ(connect("BIN", o, i1), RC_OK);
    ASSERT_EQ(connect("BIN", o, i2), RC_OK);  // 10, 30
    // Between two members: the previous member, the candidate, owner, member.
    EXPECT_EQ(writes_of([&] { ASSERT_EQ(connect("BIN", o, i3), RC_OK); }),
              (std::vector<std::string>{slot("ITEM", i1), slot("ITEM", i2), slot("BIN", o), slot("ITEM", i3)}));
    // In front of the first, and behind the last.
    EXPECT_EQ(writes_of([&] { ASSERT_EQ(connect("BIN", o, i4), RC_OK); }),
              (std::vector<std::string>{slot("ITEM", i1), slot("BIN", o), slot("ITEM", i4)}));
    EXPECT_EQ(writes_of([&] { ASSERT_EQ(connect("BIN", o, i5), RC_OK); }),
              (std::vector<std::string>{slot("ITEM", i2), slot("BIN", o), slot("ITEM", i5)}));
    EXPECT_EQ(members("BIN", o), (std::vector<std::string>{"i4", "i1", "i3", "i2", "i5"}));
    EXPECT_TRUE(database_is_consistent());
}

TEST_F(SetTest, DisconnectRelinksTheRightSlots) {
    const std::uint32_t g = group("G");
    std::vector<std::uint32_t> m;
    for (const char* tag : {"a", "b", "c", "d", "e"}) {
        m.push_back(new_item(tag));
        ASSERT_EQ(connect("GROUP", g, m.back()), RC_OK);
    }
    auto slot = [](const char* t, std::uint32_t n) { return std::string(t) + " slot " + std::to_string(n); };
    struct Case {
        std::uint32_t leaving;
        std::vector<std::string> writes;
        std::vector<std::string> left;
    };
    const Case cases[] = {
        // a middle member: both neighbours, not the owner
        {m[2], {slot("ITEM", m[1]), slot("ITEM", m[3]), slot("ITEM", m[2])}, {"a", "b", "d", "e"}},
        // the first member: its next, then the owner
        {m[0], {slot("ITEM", m[1]), slot("GROUP", g), slot("ITEM", m[0])}, {"b", "d", "e"}},
        // the last member: its previous, then the owner
        {m[4], {slot("ITEM", m[3]), slot("GROUP", g), slot("ITEM", m[4])}, {"b", "d"}},
        {m[1], {slot("ITEM", m[3]), slot("GROUP", g), slot("ITEM", m[1])}, {"d"}},
        // the only member: just the owner
        {m[3], {slot("GROUP", g), slot("ITEM", m[3])}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.leaving);
        EXPECT_EQ(writes_of([&] { ASSERT_EQ(disconnect("GROUP", g, c.leaving), RC_OK); }), c.writes);
        EXPECT_EQ(current_of("ITEM"), c.leaving);  // currency is not moved
        EXPECT_EQ(current_of("GROUP"), g);
        EXPECT_EQ(members("GROUP", g), c.left);
        EXPECT_TRUE(database_is_consistent());
    }
    Bytes gs = slot_on_disk(data_path(dir, "GROUP"), engine::slot_length(type_index("GROUP")), g);
    EXPECT_EQ(word32(gs, 6), 0u);
    EXPECT_EQ(word32(gs, 10), 0u);
    make_current("GROUP", g);
    EXPECT_EQ(db_member_first("GROUP", "ITEM"), RC_EMPTY);
    // A disconnected record can join again.
    EXPECT_EQ(connect("GROUP", g, m[2]), RC_OK);
    EXPECT_EQ(members("GROUP", g), (std::vector<std::string>{"c"}));
}

TEST_F(SetTest, ReadOwner) {
    const std::uint32_t g1 = group("G1"), g2 = group("G2");
    const std::uint32_t x = new_item("x"), loose = new_item("loose");
    ASSERT_EQ(connect("GROUP", g2, x), RC_OK);

    make_current("GROUP", g1);
    make_current("ITEM", loose);
    Bytes out(12, 0xEE);
    EXPECT_EQ(db_read_owner("GROUP", "ITEM", out.data()), RC_NO_OWNER);
    EXPECT_EQ(current_of("GROUP"), g1);
    EXPECT_EQ(out, Bytes(12, 0xEE));

    make_current("ITEM", x);
    make_current("GROUP", 0);  // the owner type's current record is not needed
    ASSERT_EQ(db_read_owner("GROUP", "ITEM", out.data()), RC_OK);
    EXPECT_EQ(get_text(out, 0, 12), "G2");
    EXPECT_EQ(current_of("GROUP"), g2);
    EXPECT_EQ(current_of("ITEM"), x);

    make_current("ITEM", 0);
    EXPECT_EQ(db_read_owner("GROUP", "ITEM", out.data()), RC_NO_CURRENT);
}

TEST_F(SetTest, ResultCodesOfThePairLookupAndTheCurrencyChecks) {
    const std::uint32_t g = group("G");
    const std::uint32_t x = new_item("x");
    struct Case {
        const char* owner;
        const char* member;
        int expected;
    };
    const Case cases[] = {
        {"NOPE", "ITEM", RC_UNKNOWN_RECORD},
        {"GROUP", "NOPE", RC_UNKNOWN_SET},   // not a record type: not in the owner's chain
        {"ITEM", "GROUP", RC_UNKNOWN_SET},   // the pair named the wrong way round
        {"GROUP", "SOLO", RC_UNKNOWN_SET},
        {"SOLO", "ITEM", RC_UNKNOWN_SET},
        {"group", "ITEM", RC_UNKNOWN_RECORD},
    };
    Bytes out(14);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.owner) + "/" + c.member);
        EXPECT_EQ(db_member_first(c.owner, c.member), c.expected);
        EXPECT_EQ(db_read_member_next(c.owner, c.member, out.data()), c.expected);
        EXPECT_EQ(db_read_owner(c.owner, c.member, out.data()), c.expected);
        EXPECT_EQ(db_set_connect(c.owner, c.member), c.expected);
        EXPECT_EQ(db_set_disconnect(c.owner, c.member), c.expected);
    }

    // An owner without members; no current owner; no current member.
    make_current("GROUP", g);
    make_current("ITEM", x);
    EXPECT_EQ(db_member_first("GROUP", "ITEM"), RC_EMPTY);
    EXPECT_EQ(db_read_member_last("GROUP", "ITEM", out.data()), RC_EMPTY);
    EXPECT_EQ(current_of("ITEM"), x);
    EXPECT_EQ(db_read_member_next("GROUP", "ITEM", out.data()), RC_END);  // x is not connected
    EXPECT_EQ(db_member_prev("GROUP", "ITEM"), RC_BEGIN);
    make_current("GROUP", 0);
    EXPECT_EQ(db_member_first("GROUP", "ITEM"), RC_NO_CURRENT);
    EXPECT_EQ(db_set_connect("GROUP", "ITEM"), RC_NO_CURRENT);
    make_current("GROUP", g);
    make_current("ITEM", 0);
    EXPECT_EQ(db_member_next("GROUP", "ITEM"), RC_NO_CURRENT);
    EXPECT_EQ(db_set_connect("GROUP", "ITEM"), RC_NO_CURRENT);
    EXPECT_EQ(db_set_disconnect("GROUP", "ITEM"), RC_NO_CURRENT);
}

TEST_F(SetTest, ReadsCopyExactlyTheDataLength) {
    const std::uint32_t g = group("G");
    ASSERT_EQ(connect("GROUP", g, new_item("abc", 0x1234)), RC_OK);
    make_current("GROUP", g);
    Bytes out(20, 0xEE);
    ASSERT_EQ(db_read_member_first("GROUP", "ITEM", out.data()), RC_OK);
    EXPECT_EQ(get_text(out, 0, 12), "abc");
    EXPECT_EQ(get_i16(out, 12), 0x1234);
    for (std::size_t i = 14; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << i;
    ASSERT_EQ(db_read_owner("GROUP", "ITEM", out.data()), RC_OK);
    EXPECT_EQ(get_text(out, 0, 12), "G");
    EXPECT_EQ(get_i16(out, 12), 0x1234);  // the rest of the previous read is left alone
}

// A member walk moves only current_record: the member type's key positions
// stay where they were, so READ_NEXT continues from its own key position.
TEST_F(SetTest, MemberWalkLeavesKeyPositionsAlone) {
    const std::uint32_t g = group("G");
    for (const char* tag : {"k1", "k2", "k3", "k4"}) new_item(tag);
    const std::uint32_t far = new_item("k9");
    ASSERT_EQ(connect("GROUP", g, far), RC_OK);
    Bytes out(14);
    ASSERT_EQ(db_read_first("ITEM", "Tag", out.data()), RC_OK);  // k1
    ASSERT_EQ(db_read_first("GROUP", "Name", out.data()), RC_OK);
    std::uint8_t before[DB_CURRENCY_SIZE], after[DB_CURRENCY_SIZE];
    ASSERT_EQ(db_get_currency("GROUP", before), RC_OK);
    ASSERT_EQ(db_read_member_first("GROUP", "ITEM", out.data()), RC_OK);
    EXPECT_EQ(get_text(out, 0, 12), "k9");
    ASSERT_EQ(db_get_currency("GROUP", after), RC_OK);
    EXPECT_EQ(std::memcmp(before, after, DB_CURRENCY_SIZE), 0);
    ASSERT_EQ(db_read_next("ITEM", "Tag", out.data()), RC_OK);
    EXPECT_EQ(get_text(out, 0, 12), "k2");
}

TEST_F(SetTest, BreachedPreconditionsAreRefusedWithoutWriting) {
    const std::uint32_t g1 = group("G1"), g2 = group("G2");
    const std::uint32_t x = new_item("x"), y = new_item("y");
    ASSERT_EQ(connect("GROUP", g1, x), RC_OK);
    // x is already connected (to g1, and so also for g2); y is in no chain.
    EXPECT_EQ(writes_of([&] { EXPECT_EQ(connect("GROUP", g1, x), RC_FATAL); }), std::vector<std::string>{});
    EXPECT_EQ(writes_of([&] { EXPECT_EQ(connect("GROUP", g2, x), RC_FATAL); }), std::vector<std::string>{});
    EXPECT_EQ(writes_of([&] { EXPECT_EQ(disconnect("GROUP", g2, x), RC_FATAL); }), std::vector<std::string>{});
    EXPECT_EQ(writes_of([&] { EXPECT_EQ(disconnect("GROUP", g1, y), RC_FATAL); }), std::vector<std::string>{});
    EXPECT_EQ(members("GROUP", g1), (std::vector<std::string>{"x"}));
    EXPECT_TRUE(database_is_consistent());
}

// Damaged set pointers, written straight into the data file: a chain that
// loops, or that names a slot beyond the file, gives -1 and no endless walk.
TEST_F(SetTest, DamagedChainsGiveMinusOne) {
    const std::uint32_t o = bin("B");
    const std::uint32_t a = new_item("a", 1), b = new_item("b", 2);
    ASSERT_EQ(connect("BIN", o, a), RC_OK);
    ASSERT_EQ(connect("BIN", o, b), RC_OK);
    const int len = engine::slot_length(type_index("ITEM"));
    const std::string items = data_path(dir, "ITEM");
    int q = -1;  // the BIN set's member pointers in ITEM slots
    for (int offset : {6, 18})
        if (word32(slot_on_disk(items, len, b), static_cast<std::size_t>(offset)) == o) q = offset;
    ASSERT_NE(q, -1);
    ASSERT_EQ(db_close(), RC_OK);

    // b's next_member points back to a: a loop.
    Bytes file = read_file(items);
    const std::size_t b_next = 32 + std::size_t(b - 1) * static_cast<std::size_t>(len) + static_cast<std::size_t>(q) + 8;
    format::put32(file.data() + b_next, a);
    write_file(items, file);
    ASSERT_EQ(db_open(dir.prefix().c_str(), "TEST.DBD", DB_SHARE_DENY_NONE), RC_OK);
    EXPECT_FALSE(database_is_consistent());
    const std::uint32_t c = new_item("c", 9);
    EXPECT_EQ(connect("BIN", o, c), RC_FATAL);
    make_current("ITEM", b);
    make_current("BIN", o);
    Bytes out(14);
    // a does not link back to b: the step is refused, so that a walk of
    // steps cannot go round the loop for ever.
    EXPECT_EQ(db_read_member_next("BIN", "ITEM", out.data()), RC_FATAL);
    make_current("ITEM", a);
    EXPECT_EQ(db_read_member_next("BIN", "ITEM", out.data()), RC_OK);  // a to b is sound
    EXPECT_EQ(get_text(out, 0, 12), "b");

    // ... and now past the end of the file.
    ASSERT_EQ(db_close(), RC_OK);
    file = read_file(items);
    format::put32(file.data() + b_next, 5000);
    write_file(items, file);
    ASSERT_EQ(db_open(dir.prefix().c_str(), "TEST.DBD", DB_SHARE_DENY_NONE), RC_OK);
    EXPECT_EQ(connect("BIN", o, c), RC_FATAL);
    make_current("ITEM", b);
    make_current("BIN", o);
    EXPECT_EQ(db_read_member_next("BIN", "ITEM", out.data()), RC_FATAL);
    EXPECT_EQ(db_member_first("BIN", "ITEM"), RC_OK);  // the engine stays usable
}

}  // namespace
