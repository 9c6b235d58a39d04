// Key insertion and deletion: page layout of new pages, full flags and
// splits, where equal and in-between values go, freeing pages and reusing
// them last-in first-out, locating a record's entry among equals, the
// buffer order the routines leave, failures, and one long randomized run
// that checks every chain invariant after each step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "format/bytes.h"
#include "engine/call.h"
#include "engine/compare.h"
#include "engine/currency.h"
#include "engine/db.h"
#include "engine/files.h"
#include "engine/key_index.h"
#include "engine/key_update.h"
#include "engine/page_cache.h"
#include "engine/state.h"
#include "platform/testing/fault_file_system.h"
#include "support/key_support.h"

using namespace kvtest;
using Value = std::vector<std::uint8_t>;

namespace {

// "C20": text key K of 20 bytes (capacity 20) and a short key Two;
// "C21": text key K of 19 bytes (capacity 21).
format::SchemaSpec update_schema() {
    format::SchemaSpec s;
    s.file_prefix = "KU";
    s.records.push_back({"C20", {text_field("K", 20, true), int_field("Two", 0x02, 2, true)}});
    s.records.push_back({"C21", {text_field("K", 19, true)}});
    return s;
}

class KeyUpdateTest : public KeyTest {
protected:
    void SetUp() override {
        open_schema(update_schema());
        k20 = use_key("C20", "K");
        k21 = use_key("C21", "K");
        two = use_key("C20", "Two");
        ASSERT_EQ(k20.capacity, 20);
        ASSERT_EQ(k21.capacity, 21);
    }
    static Value v20(const std::string& s) { return text(s, 20); }
    static Value v19(const std::string& s) { return text(s, 19); }
    static std::string num(const char* prefix, int i) {
        char b[16];
        std::snprintf(b, sizeof b, "%s%03d", prefix, i);
        return b;
    }
    // The buffer holding a page of the key, without touching the LRU list.
    static int buffer_of(const KeyRef& k, std::uint16_t page) {
        for (int b = 0; b < engine::kPageBuffers; ++b) {
            const auto& pb = engine::buffer(b);
            if (pb.page == page && pb.owner == k.t && pb.key_field == k.field) return b;
        }
        return -1;
    }
    static std::vector<int> lru() {
        const auto& l = engine::state().lru;
        return std::vector<int>(l.begin(), l.end());
    }
    static std::vector<std::uint32_t> addresses(const KeyRef& k) {
        std::vector<std::uint32_t> a;
        for (const Entry& e : entries(k)) a.push_back(e.address);
        return a;
    }
    static std::string problems(const KeyRef& k) {
        std::string p;
        chain(k, &p);
        return p;
    }

    KeyRef k20, k21, two;
};

TEST_F(KeyUpdateTest, FirstEntryBuildsPageOneAndTheSecondKeyPageTwo) {
    add_entry(k20, 0x00012345, v20("Alpha"));
    add_entry(two, 0x00012345, le16(-2));
    EXPECT_EQ(engine::first_page(k20.t, 0), 1);
    EXPECT_EQ(engine::first_page(k20.t, 1), 2);
    EXPECT_EQ(engine::next_page(k20.t), 3);
    EXPECT_EQ(position(k20), (Position{1, 1}));
    EXPECT_EQ(position(two), (Position{2, 1}));
    EXPECT_EQ(current(k20), 0u);  // add_key_entry leaves current_record alone

    // Built in the cache only: nothing of them is in the file yet.
    EXPECT_EQ(file_size(dir.file(engine::key_file_name(k20.t))), 32);
    engine::flush_pages();
    std::vector<std::uint8_t> expected(512, 0);
    format::put16(expected.data() + 4, 1);
    format::put16(expected.data() + 6, 24);
    const std::uint8_t address[] = {0x45, 0x23, 0x01, 0x00};  // low word first
    std::memcpy(expected.data() + 10, address, 4);
    std::memcpy(expected.data() + 14, "Alpha", 5);
    EXPECT_EQ(page_on_disk(k20.t, 1).bytes, expected);
    const Page p2 = page_on_disk(k20.t, 2);
    EXPECT_EQ(p2.size(), 6);
    EXPECT_EQ(p2.entries(), (std::vector<Entry>{{0x00012345, le16(-2)}}));
}

TEST_F(KeyUpdateTest, TwentiethEntryFillsThePageAndTheNextSplitsItTenAndTen) {
    for (int i = 0; i < 19; ++i) add_entry(k20, std::uint32_t(i + 1), v20(num("B", i)));
    EXPECT_EQ(chain(k20)[0].flags(), 0);
    add_entry(k20, 20, v20(num("B", 19)));
    EXPECT_EQ(chain(k20)[0].flags(), 1);
    EXPECT_EQ(page_counts(k20), (std::vector<int>{20}));

    add_entry(k20, 21, v20("A"));  // in front of every entry
    const auto pages = chain(k20);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].count(), 11);  // 10 kept, then the new entry
    EXPECT_EQ(pages[1].count(), 10);
    EXPECT_EQ(pages[1].number, 2);
    EXPECT_EQ(pages[0].right(), 2);
    EXPECT_EQ(pages[1].left(), 1);
    EXPECT_EQ(pages[1].right(), 0);
    EXPECT_EQ(pages[0].flags() | pages[1].flags(), 0);
    EXPECT_EQ(position(k20), (Position{1, 1}));
    EXPECT_EQ(addresses(k20).front(), 21u);
    EXPECT_EQ(pages[1].entries().front().address, 11u);
    EXPECT_EQ(problems(k20), "");
}

TEST_F(KeyUpdateTest, SplitOfAnOddCountKeepsTheLargerHalf) {
    for (int i = 0; i < 21; ++i) add_entry(k21, std::uint32_t(i + 1), v19(num("B", i)));
    ASSERT_EQ(page_counts(k21), (std::vector<int>{21}));
    reuse_key(k21);
    const int bp = buffer_of(k21, 1);
    const int bn = engine::split_page(k21.t, k21.field, bp);
    EXPECT_EQ(engine::buffer(bn).page, 2);
    engine::mark_dirty(bp);
    engine::mark_dirty(bn);
    const auto pages = chain(k21);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].count(), 11);
    EXPECT_EQ(pages[1].count(), 10);
    EXPECT_EQ(pages[1].entries().front().address, 12u);
    EXPECT_EQ(pages[1].entries().back().address, 21u);
    EXPECT_EQ(problems(k21), "");  // flags cleared, moved bytes zeroed, links set
}

TEST_F(KeyUpdateTest, SplitRelinksTheRightNeighbour) {
    for (int i = 0; i < 21; ++i) add_entry(k20, std::uint32_t(i + 1), v20(num("B", i)));
    // Fill the first page again and split it once more: the new page goes
    // between pages 1 and 2.
    for (int i = 0; i < 10; ++i) add_entry(k20, std::uint32_t(100 + i), v20(num("A", i)));
    ASSERT_EQ(page_counts(k20), (std::vector<int>{20, 11}));
    add_entry(k20, 200, v20("A"));
    const auto pages = chain(k20);
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0].number, 1);
    EXPECT_EQ(pages[1].number, 3);
    EXPECT_EQ(pages[2].number, 2);
    EXPECT_EQ(pages[2].left(), 3);
    EXPECT_EQ(problems(k20), "");
}

TEST_F(KeyUpdateTest, AscendingInsertsLeaveHalfFullPages) {
    struct Case {
        int capacity, inserts;
        std::vector<int> pages;
    };
    const Case cases[] = {
        {20, 21, {10, 11}}, {20, 40, {10, 10, 20}}, {20, 41, {10, 10, 10, 11}},
        {21, 22, {11, 11}}, {21, 33, {11, 11, 11}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(db_close(), RC_OK);
        for (int t = 0; t < 2; ++t) std::remove(dir.file(std::string("KU000") + char('0' + t) + ".key").c_str());
        ASSERT_EQ(db_open(dir.prefix().c_str(), "TEST.DBD", DB_SHARE_DENY_NONE), RC_OK);
        const KeyRef& k = c.capacity == 20 ? k20 : k21;
        for (int i = 0; i < c.inserts; ++i) add_entry(k, std::uint32_t(i + 1), text(num("V", i), k.length));
        EXPECT_EQ(page_counts(k), c.pages) << "capacity " << c.capacity << ", " << c.inserts << " inserts";
        EXPECT_EQ(problems(k), "");
    }
}

TEST_F(KeyUpdateTest, EqualValuesKeepTheirInsertionOrderAcrossPages) {
    for (int i = 0; i < 25; ++i) add_entry(k20, std::uint32_t(i + 1), v20("M"));
    ASSERT_EQ(page_counts(k20), (std::vector<int>{10, 15}));
    add_entry(k20, 50, v20("a"));
    add_entry(k20, 51, v20("z"));
    add_entry(k20, 26, v20("m"));  // equal to "M": after all of them, on the last page of the run
    EXPECT_EQ(position(k20).page, chain(k20)[1].number);
    const auto a = addresses(k20);
    std::vector<std::uint32_t> run;
    for (std::uint32_t x : a)
        if (x <= 26) run.push_back(x);
    std::vector<std::uint32_t> expected(26);
    for (int i = 0; i < 26; ++i) expected[std::size_t(i)] = std::uint32_t(i + 1);
    EXPECT_EQ(run, expected);
    EXPECT_EQ(a.front(), 50u);
    EXPECT_EQ(a.back(), 51u);

    // Also when the search for the page starts in a later page of the run.
    commit_and_reopen(k20.t);
    reuse_key(k20);
    engine::get_page(k20.t, k20.field, chain(k20)[1].number);  // only the last page is cached
    add_entry(k20, 27, v20("M"));
    EXPECT_EQ(addresses(k20)[27], 27u);
    EXPECT_EQ(problems(k20), "");
}

TEST_F(KeyUpdateTest, ValueBetweenTwoPagesGoesToTheEndOfTheLeftUnlessItIsFull) {
    for (int i = 0; i < 21; ++i) add_entry(k20, std::uint32_t(i + 1), v20(num(i < 10 ? "A" : "C", i)));
    ASSERT_EQ(page_counts(k20), (std::vector<int>{10, 11}));
    add_entry(k20, 100, v20("B000"));
    EXPECT_EQ(position(k20), (Position{1, 11}));
    for (int i = 1; i < 10; ++i) add_entry(k20, std::uint32_t(100 + i), v20(num("B", i)));
    ASSERT_EQ(page_counts(k20), (std::vector<int>{20, 11}));
    add_entry(k20, 200, v20("B500"));  // the left page is full: front of the right one
    EXPECT_EQ(position(k20), (Position{2, 1}));
    EXPECT_EQ(page_counts(k20), (std::vector<int>{20, 12}));
    EXPECT_EQ(problems(k20), "");
}

TEST_F(KeyUpdateTest, ScratchBufferIsTakenOnlyWhenEntriesMove) {
    for (int i = 0; i < 5; ++i) add_entry(k20, std::uint32_t(i + 1), v20(num("B", i * 2)));
    const int page_buffer = buffer_of(k20, 1);
    // The buffer to be reused next holds a (clean) page of another key.
    const int next_victim = lru()[15];
    engine::buffer(next_victim).owner = static_cast<std::uint16_t>(k21.t);
    engine::buffer(next_victim).key_field = static_cast<std::uint16_t>(k21.field);
    engine::buffer(next_victim).page = 77;
    // Appending moves nothing: no buffer is taken.
    const auto before = lru();
    add_entry(k20, 10, v20(num("B", 20)));
    EXPECT_EQ(lru(), before);
    EXPECT_EQ(engine::buffer(next_victim).page, 77);
    // Inserting in the middle moves entries through a scratch buffer that
    // ends empty at the back of the list.
    add_entry(k20, 11, v20(num("B", 3)));
    EXPECT_EQ(lru()[15], next_victim);
    EXPECT_EQ(engine::buffer(next_victim).page, 0);
    EXPECT_EQ(lru()[0], page_buffer);
    EXPECT_EQ(addresses(k20), (std::vector<std::uint32_t>{1, 2, 11, 3, 4, 5, 10}));
}

TEST_F(KeyUpdateTest, SplitTakesItsBufferBeforeAllocatingThePage) {
    // A full first page and a free page to reuse.
    for (int i = 0; i < 20; ++i) add_entry(k20, std::uint32_t(i + 1), v20(num("B", i)));
    add_entry(two, 1, le16(1));
    reuse_key(two);
    engine::locate_record_entry(two.t, two.field, le16(1).data(), 1);
    engine::remove_key_entry(two.t, two.field);  // page 2 is free now
    ASSERT_EQ(engine::free_page_head(k20.t), 2);
    commit_and_reopen(k20.t);
    reuse_key(k20);
    const int bp = engine::get_page(k20.t, k20.field, 1);
    const auto before = lru();
    const int bn = engine::split_page(k20.t, k20.field, bp);
    EXPECT_EQ(bn, before[15]);                      // the buffer for the new page came first
    EXPECT_EQ(engine::buffer(bn).page, 2);          // then the free page's number
    EXPECT_EQ(lru()[15], before[14]);               // read by allocate_page, emptied, released
    EXPECT_EQ(engine::buffer(before[14]).page, 0);
    EXPECT_EQ(lru()[0], bn);
    EXPECT_EQ(engine::free_page_head(k20.t), 0);
}

TEST_F(KeyUpdateTest, RemovingFromAFullPageClearsItsFlag) {
    for (int i = 0; i < 20; ++i) add_entry(k20, std::uint32_t(i + 1), v20(num("B", i)));
    ASSERT_EQ(chain(k20)[0].flags(), 1);
    remove_entry(k20, 5, v20(num("B", 4)));
    const Page p = chain(k20)[0];
    EXPECT_EQ(p.flags(), 0);
    EXPECT_EQ(p.count(), 19);
    EXPECT_EQ(position(k20), (Position{1, 5}));  // not adjusted: it names the next entry
    EXPECT_EQ(p.entries()[4].address, 6u);
    EXPECT_EQ(problems(k20), "");  // the vacated entry is zero
}

TEST_F(KeyUpdateTest, RemovingTheOnlyEntryFreesThePageAtOnce) {
    add_entry(k20, 7, v20("Only"));
    remove_entry(k20, 7, v20("Only"));
    EXPECT_EQ(engine::first_page(k20.t, 0), 0);
    EXPECT_EQ(engine::free_page_head(k20.t), 1);
    EXPECT_EQ(page_on_disk(k20.t, 1).bytes, std::vector<std::uint8_t>(512, 0));  // written, all zero
    EXPECT_EQ(buffer_of(k20, 1), -1);
    EXPECT_EQ(engine::buffer(lru()[15]).page, 0);
    EXPECT_EQ(db_key_first("C20", "K"), RC_EMPTY);
    // The next page any key of the type needs is that page.
    add_entry(two, 8, le16(3));
    EXPECT_EQ(engine::first_page(k20.t, 1), 1);
    EXPECT_EQ(engine::free_page_head(k20.t), 0);
    EXPECT_EQ(engine::next_page(k20.t), 2);
}

TEST_F(KeyUpdateTest, EmptiedPagesLeaveTheChainAndAreReusedLastInFirstOut) {
    for (int i = 0; i < 41; ++i) add_entry(k20, std::uint32_t(i + 1), v20(num("V", i)));
    auto pages = chain(k20);
    ASSERT_EQ(page_counts(k20), (std::vector<int>{10, 10, 10, 11}));
    // Empty the first page: its right neighbour becomes the first page.
    for (int i = 0; i < 10; ++i) remove_entry(k20, std::uint32_t(i + 1), v20(num("V", i)));
    EXPECT_EQ(engine::first_page(k20.t, 0), pages[1].number);
    EXPECT_EQ(chain(k20)[0].left(), 0);
    // Empty a middle page: its neighbours are joined. Its buffer was
    // fetched first, then the left neighbour, then the right one, and its
    // buffer is reused first.
    for (int i = 20; i < 30; ++i) remove_entry(k20, std::uint32_t(i + 1), v20(num("V", i)));
    const auto after = chain(k20);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].number, pages[1].number);
    EXPECT_EQ(after[0].right(), pages[3].number);
    EXPECT_EQ(after[1].left(), pages[1].number);
    EXPECT_EQ(lru()[0], buffer_of(k20, pages[3].number));
    EXPECT_EQ(lru()[1], buffer_of(k20, pages[1].number));
    EXPECT_EQ(engine::buffer(lru()[15]).page, 0);
    EXPECT_EQ(problems(k20), "");

    // The free-page chain: the page freed last first.
    EXPECT_EQ(engine::free_page_head(k20.t), pages[2].number);
    const Page freed = page_on_disk(k20.t, pages[2].number);
    std::vector<std::uint8_t> expected(512, 0);
    format::put16(expected.data() + 2, pages[0].number);
    EXPECT_EQ(freed.bytes, expected);
    // Splits now take them back in the opposite order.
    for (int i = 0; i < 10; ++i) add_entry(k20, std::uint32_t(100 + i), v20(num("W", i)));
    EXPECT_EQ(engine::free_page_head(k20.t), pages[0].number);
    add_entry(k20, 200, v20(num("X", 0)));
    add_entry(k20, 201, v20(num("X", 1)));
    for (int i = 0; i < 10; ++i) add_entry(k20, std::uint32_t(300 + i), v20(num("Y", i)));
    EXPECT_EQ(engine::free_page_head(k20.t), 0);
    std::set<int> numbers;
    for (const Page& p : chain(k20)) numbers.insert(p.number);
    EXPECT_TRUE(numbers.count(pages[0].number) && numbers.count(pages[1].number));
    EXPECT_EQ(engine::next_page(k20.t), 5);
    EXPECT_EQ(problems(k20), "");
}

TEST_F(KeyUpdateTest, LocateFindsTheTwentyFifthOfThirtyEqualValues) {
    for (int i = 0; i < 30; ++i) add_entry(k20, std::uint32_t(i + 1), v20("Same"));
    const auto pages = chain(k20);
    ASSERT_EQ(page_counts(k20), (std::vector<int>{10, 20}));
    commit_and_reopen(k20.t);
    reuse_key(k20);
    engine::locate_record_entry(k20.t, k20.field, v20("SAME").data(), 25);
    EXPECT_EQ(position(k20), (Position{pages[1].number, 15}));
    EXPECT_EQ(current(k20), 25u);
    // A key that lacks the entry: the walk stops at the end of the key.
    EXPECT_THROW(engine::locate_record_entry(k20.t, k20.field, v20("Same").data(), 99), engine::FatalError);
    EXPECT_THROW(engine::locate_record_entry(k20.t, k20.field, v20("Zzz").data(), 1), engine::FatalError);
}

TEST_F(KeyUpdateTest, DamageIsRefusedBeforeAnythingIsWritten) {
    for (int i = 0; i < 20; ++i) add_entry(k20, std::uint32_t(i + 1), v20(num("B", i)));
    reuse_key(k20);
    // A key position outside its page.
    auto* c = engine::working_currency();
    engine::set_key_position(c, 0, 1, 21);
    EXPECT_THROW(engine::remove_key_entry(k20.t, k20.field), engine::FatalError);
    engine::set_key_position(c, 0, 0, 0);
    EXPECT_THROW(engine::remove_key_entry(k20.t, k20.field), engine::FatalError);
    EXPECT_EQ(page_counts(k20), (std::vector<int>{20}));
    // A free-page chain that names a page in use, met by a split.
    engine::set_free_page_head(k20.t, 1);
    EXPECT_THROW(add_entry(k20, 99, v20("A")), engine::FatalError);
    EXPECT_EQ(page_counts(k20), (std::vector<int>{20}));
    engine::set_free_page_head(k20.t, 0);
    // A page whose count lies beyond its capacity.
    edit_key_file(k20.t, [](std::vector<std::uint8_t>& f) { format::put16(f.data() + page_at(1) + 4, 30); });
    reuse_key(k20);
    EXPECT_THROW(add_entry(k20, 99, v20("A")), engine::FatalError);
    EXPECT_EQ(buffer_of(k20, 1), -1);
}

TEST_F(KeyUpdateTest, AWrongFullFlagIsNotTrusted) {
    add_entry(k20, 1, v20("B"));
    edit_key_file(k20.t, [](std::vector<std::uint8_t>& f) { format::put16(f.data() + page_at(1) + 8, 1); });
    add_entry(k20, 2, v20("A"));  // no split of a page with one entry
    EXPECT_EQ(page_counts(k20), (std::vector<int>{2}));
    EXPECT_EQ(problems(k20), "");  // and the flag is right again
}

TEST_F(KeyUpdateTest, FailedWriteOfAFreedPageIsWrittenLater) {
    // Written by the next flush, or at the latest when the page is reused.
    for (bool flush_first : {true, false}) {
        SCOPED_TRACE(flush_first ? "flushed" : "reused at once");
        const std::string name = engine::key_file_name(k20.t);
        ASSERT_EQ(db_close(), RC_OK);
        std::remove(dir.file(name).c_str());
        ASSERT_EQ(db_open(dir.prefix().c_str(), "TEST.DBD", DB_SHARE_DENY_NONE), RC_OK);
        engine::set_file_system(nullptr);
        for (int i = 0; i < 21; ++i) add_entry(k20, std::uint32_t(i + 1), v20(num("V", i)));
        for (int i = 0; i < 9; ++i) remove_entry(k20, std::uint32_t(i + 1), v20(num("V", i)));
        engine::flush_pages();
        engine::set_file_system(&faults);
        reuse_key(k20);
        engine::locate_record_entry(k20.t, k20.field, v20(num("V", 9)).data(), 10);
        faults.fail_at(1);  // the write of the freed page
        EXPECT_THROW(engine::remove_key_entry(k20.t, k20.field), engine::FatalError);
        faults.fail_at(0);
        // The chain no longer holds the page and no key's lookup finds it.
        EXPECT_EQ(engine::first_page(k20.t, 0), 2);
        EXPECT_EQ(buffer_of(k20, 1), -1);
        EXPECT_EQ(db_key_find("C20", "K", v20(num("V", 9)).data()), RC_NOT_FOUND);
        EXPECT_EQ(page_on_disk(k20.t, 1).count(), 1);  // still the old image on disk
        if (flush_first) {
            engine::flush_pages();
            EXPECT_EQ(page_on_disk(k20.t, 1).count(), 0);
        }
        // The page is reused sound: as a free page, read back from the file.
        add_entry(two, 5, le16(5));
        EXPECT_EQ(engine::first_page(k20.t, 1), 1);
        EXPECT_EQ(engine::free_page_head(k20.t), 0);
        EXPECT_EQ(page_of(k20.t, two.field, 1).count(), 1);
        EXPECT_EQ(problems(two), "");
    }
}

// Many inserts and removals of values with many duplicates, the chain
// checked after each step against a model of the key, and every page of the
// file either in the chain or on the free-page chain.
TEST_F(KeyUpdateTest, RandomizedInsertsAndRemovalsKeepEveryInvariant) {
    std::mt19937 rng(20240611);
    const format::FieldEntry& field = engine::state().fields[std::size_t(k20.field)];
    std::vector<Entry> model;
    std::uint32_t next_address = 1;
    for (int step = 0; step < 2500; ++step) {
        const bool grow = model.empty() || (step < 1500 ? rng() % 3 != 0 : rng() % 3 == 0);
        if (grow) {
            const Value v = v20(num(rng() % 2 ? "k" : "K", int(rng() % 40)));
            add_entry(k20, next_address, v);
            auto at = std::find_if(model.begin(), model.end(), [&](const Entry& e) {
                return engine::compare_key(field, v.data(), e.value.data()) < 0;
            });
            model.insert(at, Entry{next_address, v});
            ++next_address;
        } else {
            const std::size_t i = rng() % model.size();
            remove_entry(k20, model[i].address, model[i].value);
            EXPECT_EQ(current(k20), model[i].address);
            model.erase(model.begin() + long(i));
        }
        std::string found;
        chain(k20, &found);
        ASSERT_EQ(found, "") << "step " << step;
        ASSERT_EQ(entries(k20), model) << "step " << step;

        std::set<int> pages;
        for (const Page& p : chain(k20)) pages.insert(p.number);
        int free_pages = 0;
        for (std::uint16_t f = engine::free_page_head(k20.t); f != 0; f = page_on_disk(k20.t, f).right()) {
            ASSERT_TRUE(pages.insert(f).second) << "step " << step << ": page " << f << " twice";
            Page p = page_on_disk(k20.t, f);
            format::put16(p.bytes.data() + 2, 0);
            ASSERT_EQ(p.bytes, std::vector<std::uint8_t>(512, 0)) << "free page " << f;
            ++free_pages;
        }
        ASSERT_EQ(int(pages.size()), engine::next_page(k20.t) - 1) << "step " << step << ": a page is lost";
        (void)free_pages;
    }
    // What reached the file is the same key.
    commit_and_reopen(k20.t);
    reuse_key(k20);
    EXPECT_EQ(entries(k20), model);
    int rc = db_key_first("C20", "K");
    std::size_t n = 0;
    while (rc == RC_OK) {
        ASSERT_LT(n, model.size());
        EXPECT_EQ(current(k20), model[n].address);
        ++n;
        rc = db_key_next("C20", "K");
    }
    EXPECT_EQ(n, model.size());
}

}  // namespace
