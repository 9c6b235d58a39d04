// Record reading and currency: READ_FIRST .. READ_FIND on top of the key
// operations, READ_CURRENT, GET_CURRENCY / SET_CURRENCY, and damaged slots
// and addresses that must give -1 instead of a read outside the buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "engine/db.h"
#include "engine/files.h"
#include "engine/state.h"
#include "support/db_builders.h"
#include "support/engine_fixture.h"

using namespace kvtest;

namespace {

// Goes through the public db_ calls on OWNER, whose record is 22 bytes: Name as 20 bytes of text,
// then Num as a 16-bit integer at offset 20. Both fields are keys, so one set of records can be
// walked in two different orders.
class ReadTest : public EngineTest {
protected:
    void SetUp() override { open_schema(small_schema()); }

    // OWNER records with Name and Num, added in this order.
    void add_owners(const std::vector<std::pair<std::string, std::int16_t>>& rows) {
        for (const auto& [name, num] : rows) ASSERT_NE(add_record("OWNER", owner_record(name, num)), 0u);
    }
    // The Names delivered by READ_FIRST + READ_NEXT (or READ_LAST + READ_PREV).
    std::vector<std::string> walk(const char* key, bool backwards = false) {
        std::vector<std::string> names;
        Bytes r(22);
        int rc = backwards ? db_read_last("OWNER", key, r.data()) : db_read_first("OWNER", key, r.data());
        while (rc == RC_OK) {
            // A backward walk inserts at the front, so both directions return the names in
            // ascending key order and can be compared with the same list.
            names.insert(backwards ? names.begin() : names.end(), get_text(r, 0, 20));
            rc = backwards ? db_read_prev("OWNER", key, r.data()) : db_read_next("OWNER", key, r.data());
        }
        // The loop stops at any code other than RC_OK, so this check separates a proper end of the
        // key from an error halfway.
        EXPECT_EQ(rc, backwards ? RC_BEGIN : RC_END);
        return names;
    }
};

TEST_F(ReadTest, ReadNextRightAfterOpen) {
    // The 0xEE filling shows whether a failing read wrote to the caller's buffer.
    Bytes r(22, 0xEE);
    // With no entries in the key the answer is RC_EMPTY, although there is no current position
    // either: emptiness is reported first.
    EXPECT_EQ(db_read_next("OWNER", "Name", r.data()), RC_EMPTY);
    add_owners({{"a", 1}});
    // Adding a record makes it current; reopening drops that position while the record stays.
    reopen();
    EXPECT_EQ(db_read_next("OWNER", "Name", r.data()), RC_NO_CURRENT);
    EXPECT_EQ(db_read_prev("OWNER", "Num", r.data()), RC_NO_CURRENT);
    EXPECT_EQ(r, Bytes(22, 0xEE));
}

TEST_F(ReadTest, WalksDeliverEveryRecordOnceInKeyOrder) {
    std::vector<std::pair<std::string, std::int16_t>> rows;
    // 37 and 120 have no common factor, so the names n1000..n1119 each occur once in scrambled
    // order: i = 1 gives n1037, i = 4 gives n1028. Num falls from 500 to -333, so the walk also
    // crosses from negative to positive values.
    for (int i = 0; i < 120; ++i) rows.push_back({std::string("n").append(std::to_string((i * 37) % 120 + 1000)), std::int16_t(500 - 7 * i)});
    add_owners(rows);

    std::vector<std::string> by_name;
    for (const auto& row : rows) by_name.push_back(row.first);
    // All names have the same length and differ only in digits, so a plain string sort gives the
    // key's order.
    std::sort(by_name.begin(), by_name.end());
    EXPECT_EQ(walk("Name"), by_name);
    EXPECT_EQ(walk("Name", true), by_name);

    std::vector<std::string> by_num;  // Num falls as the rows go on
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) by_num.push_back(it->first);
    EXPECT_EQ(walk("Num"), by_num);
    // After reopening, the walk depends on what was stored in the files, not on pages or positions
    // left over from adding.
    reopen();
    EXPECT_EQ(walk("Num", true), by_num);
}

TEST_F(ReadTest, ReadFindOfAnAbsentValue) {
    add_owners({{"B", 10}, {"D", 20}, {"F", 30}});
    Bytes r(22, 0xEE);
    // The search value is the field's own bytes. Name comes first in the record, so a whole owner
    // record serves as the value.
    Bytes c = owner_record("C", 0);
    EXPECT_EQ(db_read_find("OWNER", "Name", r.data(), c.data()), RC_NOT_FOUND);
    // A failed find delivers no data, yet it leaves a current record, which the next call fetches.
    // Callers must not take RC_NOT_FOUND as "position unchanged".
    EXPECT_EQ(r, Bytes(22, 0xEE));
    ASSERT_EQ(db_read_current("OWNER", r.data()), RC_OK);
    EXPECT_EQ(get_text(r, 0, 20), "D");  // a text key stops at the entry after the value

    Bytes v(2);
    // 25 falls between the entries 20 and 30, so the numeric key stops at 20, where a text key
    // would stop at 30.
    put_i16(v, 0, 25);
    EXPECT_EQ(db_read_find("OWNER", "Num", r.data(), v.data()), RC_NOT_FOUND);
    ASSERT_EQ(db_read_current("OWNER", r.data()), RC_OK);
    EXPECT_EQ(get_i16(r, 20), 20);  // any other key at the entry before it

    Bytes d = owner_record("d", 0);  // found whatever the letter case
    ASSERT_EQ(db_read_find("OWNER", "Name", r.data(), d.data()), RC_OK);
    EXPECT_EQ(get_text(r, 0, 20), "D");
}

TEST_F(ReadTest, EqualValuesAreFoundAndWalkedInInsertionOrder) {
    add_owners({{"same", 1}, {"other", 2}, {"SAME", 3}, {"Same", 4}});
    Bytes r(22);
    Bytes v = owner_record("same", 0);
    // Three entries compare equal because case does not count. The find stops at the one added
    // first, and read-next then follows the order of adding: Num 1, 3, 4.
    ASSERT_EQ(db_read_find("OWNER", "Name", r.data(), v.data()), RC_OK);
    EXPECT_EQ(get_i16(r, 20), 1);
    ASSERT_EQ(db_read_next("OWNER", "Name", r.data()), RC_OK);
    EXPECT_EQ(get_i16(r, 20), 3);
    ASSERT_EQ(db_read_next("OWNER", "Name", r.data()), RC_OK);
    EXPECT_EQ(get_i16(r, 20), 4);
    // "other" sorts before "same", so nothing follows the third equal entry.
    EXPECT_EQ(db_read_next("OWNER", "Name", r.data()), RC_END);
}

TEST_F(ReadTest, NameChecksComeFirstAndLeaveTheBufferAlone) {
    add_owners({{"a", 1}});
    Bytes r(22, 0xEE);
    struct Case {
        const char* type;
        const char* field;
        int expected;
    };
    // One row for each outcome of the name checks. Type names are case-sensitive, a field of
    // another type is unknown, and a field that exists but is no key has its own code. The last
    // row passes all checks and only then finds the key empty.
    const Case cases[] = {{"NOPE", "Name", RC_UNKNOWN_RECORD},
                          {"owner", "Name", RC_UNKNOWN_RECORD},
                          {"OWNER", "Label", RC_UNKNOWN_FIELD},
                          {"MEMBER", "Rank", RC_NOT_KEY},
                          {"MEMBER", "Label", RC_EMPTY}};
    for (const Case& c : cases) {
        // Relies on the read operations having consecutive codes from READ_FIRST to READ_FIND.
        for (int op = READ_FIRST; op <= READ_FIND; ++op) {
            SCOPED_TRACE(std::string(c.type) + "." + c.field + " op " + std::to_string(op));
            Bytes v = owner_record("a", 1);
            // db_call takes its arguments as plain integers, hence the casts. The search value is
            // passed for each operation so that one call form serves them all.
            EXPECT_EQ(db_call(op, reinterpret_cast<intptr_t>(c.type), reinterpret_cast<intptr_t>(c.field),
                              reinterpret_cast<intptr_t>(r.data()), reinterpret_cast<intptr_t>(v.data())),
                      c.expected);
        }
    }
    EXPECT_EQ(r, Bytes(22, 0xEE));
    EXPECT_EQ(db_read_current("NOPE", r.data()), RC_UNKNOWN_RECORD);
    // The type is known but has no current record; read-current takes no key, so the answer is not
    // RC_EMPTY.
    EXPECT_EQ(db_read_current("PLAIN", r.data()), RC_NO_CURRENT);
    EXPECT_EQ(r, Bytes(22, 0xEE));
}

TEST_F(ReadTest, ReadsCopyExactlyTheDataLength) {
    // Twenty characters leave no room for a terminating zero, so the comparison below takes a
    // fixed 20 bytes.
    add_owners({{"abcdefghijklmnopqrst", -2}});  // fills all 20 bytes of Name
    Bytes r(40, 0xEE);
    ASSERT_EQ(db_read_first("OWNER", "Name", r.data()), RC_OK);
    EXPECT_EQ(std::string(r.begin(), r.begin() + 20), "abcdefghijklmnopqrst");
    EXPECT_EQ(get_i16(r, 20), -2);
    // Bytes 22 to 39 keep their filling: a caller's buffer needs to hold the record's data and
    // nothing more.
    for (std::size_t i = 22; i < r.size(); ++i) ASSERT_EQ(r[i], 0xEE) << i;
}

TEST_F(ReadTest, ReadCurrentIgnoresItsSecondArgument) {
    add_owners({{"x", 5}});
    Bytes a(22), b(22);
    ASSERT_EQ(db_read_current("OWNER", a.data()), RC_OK);
    // 12345 is not a usable pointer, so treating it as a field name would most likely crash. The
    // current record is kept per type, which is why no key is needed.
    ASSERT_EQ(db_call(READ_CURRENT, reinterpret_cast<intptr_t>("OWNER"), 12345, reinterpret_cast<intptr_t>(b.data()), 0),
              RC_OK);
    EXPECT_EQ(a, b);
    EXPECT_EQ(get_text(a, 0, 20), "x");
}

TEST_F(ReadTest, CurrencyRoundTrip) {
    add_owners({{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}});
    Bytes r(22);
    Bytes v = owner_record("b", 0);
    // Puts the Name position on b. The read on Num below moves the current record to d but leaves
    // the Name position alone, so the saved block holds two different places.
    ASSERT_EQ(db_read_find("OWNER", "Name", r.data(), v.data()), RC_OK);
    ASSERT_EQ(db_read_last("OWNER", "Num", r.data()), RC_OK);  // current: d
    std::uint8_t saved[DB_CURRENCY_SIZE];
    ASSERT_EQ(db_get_currency("OWNER", saved), RC_OK);

    // Moves both key positions and the current record away, so what follows can only come from the
    // restored block.
    ASSERT_EQ(db_read_first("OWNER", "Name", r.data()), RC_OK);
    ASSERT_EQ(db_read_first("OWNER", "Num", r.data()), RC_OK);
    ASSERT_EQ(db_set_currency("OWNER", saved), RC_OK);
    std::uint8_t again[DB_CURRENCY_SIZE];
    ASSERT_EQ(db_get_currency("OWNER", again), RC_OK);
    EXPECT_EQ(std::memcmp(saved, again, DB_CURRENCY_SIZE), 0);
    ASSERT_EQ(db_read_current("OWNER", r.data()), RC_OK);
    EXPECT_EQ(get_text(r, 0, 20), "d");
    // Continues from b on Name although the current record is d: each key keeps its own position.
    // This read makes c the current record, the one saved and deleted below.
    ASSERT_EQ(db_read_next("OWNER", "Name", r.data()), RC_OK);  // from b
    EXPECT_EQ(get_text(r, 0, 20), "c");

    // A block saved before its record was deleted is taken as it is.
    std::uint8_t before_delete[DB_CURRENCY_SIZE];
    ASSERT_EQ(db_get_currency("OWNER", before_delete), RC_OK);
    ASSERT_EQ(db_record_delete("OWNER"), RC_OK);
    EXPECT_EQ(db_read_current("OWNER", r.data()), RC_NO_CURRENT);
    EXPECT_EQ(db_read_next("OWNER", "Name", r.data()), RC_NO_CURRENT);
    // Restoring does not look the record up. The deleted record's slot still lies inside the file,
    // so reading it succeeds; a caller that keeps blocks across deletes has to allow for that.
    ASSERT_EQ(db_set_currency("OWNER", before_delete), RC_OK);
    ASSERT_EQ(db_get_currency("OWNER", again), RC_OK);
    EXPECT_EQ(std::memcmp(before_delete, again, DB_CURRENCY_SIZE), 0);
    EXPECT_EQ(db_read_current("OWNER", r.data()), RC_OK);  // not checked for being live
}

TEST_F(ReadTest, AfterTheLastDeleteReadNextSaysEmpty) {
    add_owners({{"only", 1}});
    ASSERT_EQ(db_record_delete("OWNER"), RC_OK);
    Bytes r(22);
    EXPECT_EQ(db_read_current("OWNER", r.data()), RC_NO_CURRENT);
    // In CurrencyRoundTrip other records remained and the answer was RC_NO_CURRENT. Here the key
    // itself is empty, and that is reported first.
    EXPECT_EQ(db_read_next("OWNER", "Name", r.data()), RC_EMPTY);
}

// A slot whose data_offset would put the data behind the slot's end, and
// current records that lie beyond the file or past 32-bit offsets.
TEST_F(ReadTest, DamagedSlotsAndAddressesGiveMinusOne) {
    add_owners({{"a", 1}, {"b", 2}});
    // The file is closed before it is edited, so the engine neither overwrites the change nor
    // keeps an older copy of the slot.
    ASSERT_EQ(db_close(), RC_OK);
    const std::string path = dir.file("TS0001.dat");  // OWNER is record type 1
    Bytes file = read_file(path);
    // The header word at offset 20 is the slot length, which also gives the start of slot 2 at 32
    // + len.
    const int len = word16(file, 20);
    // The data is 22 bytes long, so it would end at len - 21 + 22 = len + 1, one byte behind the
    // slot: the smallest overrun the check must catch.
    format::put16(file.data() + 32 + len, static_cast<std::uint16_t>(len - 21));  // slot 2: data_offset
    write_file(path, file);
    ASSERT_EQ(db_open(dir.prefix().c_str(), "TEST.DBD", DB_SHARE_DENY_NONE), RC_OK);

    Bytes r(22, 0xEE);
    Bytes v = owner_record("b", 0);
    EXPECT_EQ(db_read_find("OWNER", "Name", r.data(), v.data()), RC_FATAL);
    // The find located the entry and made record 2 current before the slot was refused, so
    // read-current meets the same damage and not RC_NO_CURRENT.
    EXPECT_EQ(db_read_current("OWNER", r.data()), RC_FATAL);
    EXPECT_EQ(r, Bytes(22, 0xEE));
    // RC_FATAL concerns the one call; the database stays open and sound records can still be read.
    ASSERT_EQ(db_read_first("OWNER", "Name", r.data()), RC_OK);  // slot 1 is sound
    EXPECT_EQ(get_text(r, 0, 20), "a");

    // Slot 5000 lies beyond the end of this small file. For the other two, slot number times slot
    // length no longer fits in 32 bits, so an offset computed in that width would wrap to a wrong
    // place.
    for (std::uint32_t address : {5000u, 0xFFFFFFFFu, 0x80000000u}) {
        make_current("OWNER", address);
        EXPECT_EQ(db_read_current("OWNER", r.data()), RC_FATAL) << address;
    }
}

}  // namespace
