// The key page cache: buffer order, page placement in the key file,
// write-back (also to a key file the open-file limit closed), flushing,
// failed transfers and page allocation.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "format/bytes.h"
#include "engine/call.h"
#include "engine/files.h"
#include "engine/page_cache.h"
#include "engine/state.h"
#include "platform/testing/fault_file_system.h"
#include "support/engine_fixture.h"
#include "support/key_support.h"

using namespace kvtest;

namespace {

// Fourteen record types T00..T13 with one text key each (more types than
// the open-file limit holds files).
format::SchemaSpec many_types() {
    // A key file belongs to one record type here, so fourteen types give fourteen key files. That
    // count is what lets EvictionReopensAKeyFileTheOpenFileLimitClosed push T00's file out of the
    // open set.
    format::SchemaSpec s;
    s.file_prefix = "PC";
    for (int i = 0; i < 14; ++i) {
        // Pads the number to two digits: i = 3 gives "T03", i = 12 gives "T12".
        std::string name = std::string("T").append(i < 10 ? "0" : "").append(std::to_string(i));
        s.records.push_back({name, {text_field("K", 20, true), text_field("Other", 6)}});
    }
    return s;
}

// Builds key files byte by byte, so a test knows what each page holds before the engine reads it.
// The marker at offset 100 then tells from a buffer's image which page was really loaded,
// independently of the page number the engine noted for that buffer.
class PageCacheTest : public KeyTest {
protected:
    void SetUp() override { open_schema(many_types()); }

    // A key file of `pages` pages, page n holding the marker bytes n and
    // 0xA0 + t at offsets 100 and 101, written before the engine opens it.
    void write_key_file(int t, int pages, const std::function<void(std::vector<std::uint8_t>&)>& edit = {}) {
        // A 32-byte header followed by 512-byte pages: five pages make 32 + 2560 = 2592 bytes.
        std::vector<std::uint8_t> bytes(32 + std::size_t(pages) * 512, 0);
        const std::string name = engine::key_file_name(t);
        // At most 12 bytes of the name are copied, because the next-page word starts at offset 12.
        std::memcpy(bytes.data(), name.data(), std::min<std::size_t>(name.size(), 12));
        // Pages count from 1, so the next page to hand out is pages + 1. With four pages the word
        // is 5, which is what allocate_page gives once the free chain is used up.
        format::put16(bytes.data() + 12, static_cast<std::uint16_t>(pages + 1));
        for (int n = 1; n <= pages; ++n) {
            // Page n starts at 32 + (n - 1) * 512, so the marker of page 2 lies at 32 + 512 + 100
            // = 644. One byte holds the marker, which is enough for the page counts used here.
            bytes[std::size_t(32 + (n - 1) * 512 + 100)] = static_cast<std::uint8_t>(n);
            bytes[std::size_t(32 + (n - 1) * 512 + 101)] = static_cast<std::uint8_t>(0xA0 + t);
        }
        // Runs after the header and markers are in place, so an edit can overwrite either of them
        // before the engine sees the file.
        if (edit) edit(bytes);
        write_file(dir.file(name), bytes);
        engine::open_key_file(t);
    }
    // K is the first field of each type, so first_field is also the index of the type's only key
    // field, as get_page and find_page expect it.
    static int field_of(int t) { return engine::state().record_types[std::size_t(t)].first_field; }
    static std::uint8_t marker(int b) { return engine::image(b)[100]; }
    // Copies the buffer order, most recently used first; element 15 is the buffer that the next
    // missing page takes. Being a copy, it does not follow later cache calls.
    static std::vector<int> lru() {
        const auto& l = engine::state().lru;
        return std::vector<int>(l.begin(), l.end());
    }
    std::vector<std::uint8_t> page_bytes_on_disk(int t, int n) { return page_bytes_on_disk(engine::key_file_name(t), n); }
    // Takes the file name directly, so a test can fetch the name while the database is open and
    // still read the page after db_close.
    std::vector<std::uint8_t> page_bytes_on_disk(const std::string& name, int n) {
        auto f = read_file(dir.file(name));
        const std::size_t off = 32 + std::size_t(n - 1) * 512;
        // A file that ends before the page does gives an empty vector. Callers that index the
        // result rely on the page being there or check for empty first.
        if (f.size() < off + 512) return {};
        return std::vector<std::uint8_t>(f.begin() + long(off), f.begin() + long(off + 512));
    }
};

TEST_F(PageCacheTest, FirstPagesLandInBuffers15DownwardsReadFromTheirOffsets) {
    write_key_file(0, 5);
    auto& rec = traced;
    // Tracing starts after write_key_file has opened the file, so the five transfers counted below
    // are page reads and nothing else.
    engine::set_file_system(&rec);
    const int f = field_of(0);
    for (int n = 1; n <= 5; ++n) {
        const int b = engine::get_page(0, f, static_cast<std::uint16_t>(n));
        // The order starts as 0..15 and a missing page takes the last buffer, which then moves to
        // the front. Page 1 therefore lands in buffer 15, page 2 in 14 and page 5 in 11.
        EXPECT_EQ(b, 16 - n) << "page " << n;
        EXPECT_EQ(marker(b), n);
        EXPECT_EQ(engine::buffer(b).page, n);
        EXPECT_EQ(engine::buffer(b).owner, 0);
        EXPECT_EQ(engine::buffer(b).key_field, f);
    }
    ASSERT_EQ(rec.transfers.size(), 5u);
    for (int n = 1; n <= 5; ++n) {
        EXPECT_FALSE(rec.transfers[std::size_t(n - 1)].write);
        // Page 3, for example, is read at 32 + 2 * 512 = 1056.
        EXPECT_EQ(rec.transfers[std::size_t(n - 1)].offset, 32u + 512u * unsigned(n - 1));
        EXPECT_EQ(rec.transfers[std::size_t(n - 1)].count, 512u);
    }
    // The five used buffers stand in front, latest first; the untouched ones keep their starting
    // order behind them.
    EXPECT_EQ(lru(), (std::vector<int>{11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    // A page found in the cache costs no transfer.
    EXPECT_EQ(engine::get_page(0, f, 2), 14);
    EXPECT_EQ(rec.transfers.size(), 5u);
    EXPECT_EQ(engine::page_offset(1), 32u);
    EXPECT_EQ(engine::page_offset(2), 544u);
    // The largest page number gives 33,553,440, which does not fit in 16 bits, so the offset has
    // to be computed in a wider type than the page number.
    EXPECT_EQ(engine::page_offset(65535), 32u + 65534u * 512u);
}

TEST_F(PageCacheTest, FindPageZeroGivesTheLowestBufferOfTheKey) {
    write_key_file(0, 3);
    write_key_file(1, 1);
    const int f = field_of(0);
    // With page 0 the search matches whichever page of the key is cached; nothing has been loaded
    // yet, so there is no match.
    EXPECT_EQ(engine::find_page(0, f, 0), -1);
    engine::get_page(0, f, 1);               // buffer 15
    engine::get_page(0, f, 2);               // 14
    engine::get_page(0, f, 3);               // 13
    engine::get_page(1, field_of(1), 1);     // 12, another key
    engine::get_page(0, f, 1);               // 15 is most recent now
    // Buffers 13, 14 and 15 all match. The result is the lowest buffer number, not the most
    // recently used one, which would be 15.
    EXPECT_EQ(engine::find_page(0, f, 0), 13);
    // A hit in find_page counts as a use: buffer 13 moves ahead of 15. Code that only looks a page
    // up still changes which buffer is reused next.
    EXPECT_EQ(lru()[0], 13);
    EXPECT_EQ(engine::find_page(0, f, 2), 14);
    EXPECT_EQ(engine::find_page(0, f, 4), -1);
    EXPECT_EQ(engine::find_page(1, field_of(1), 0), 12);
    // Buffers 13 to 15 have owner 0 and buffer 12 has this key field, but none has both.
    EXPECT_EQ(engine::find_page(0, field_of(1), 0), -1);  // owner and key field both count
}

TEST_F(PageCacheTest, RefetchedPageIsNotReusedNext) {
    write_key_file(0, 17);
    const int f = field_of(0);
    // Fills all sixteen buffers, page 1 in buffer 15 down to page 16 in buffer 0, leaving 15 next
    // in line for reuse.
    for (int n = 1; n <= 16; ++n) engine::get_page(0, f, static_cast<std::uint16_t>(n));
    // The hit moves buffer 15 to the front, so buffer 14 is now the last one.
    EXPECT_EQ(engine::get_page(0, f, 1), 15);
    // The 17th distinct page takes the least recently used buffer: page 2's.
    EXPECT_EQ(engine::get_page(0, f, 17), 14);
    EXPECT_EQ(engine::buffer(15).page, 1);
    EXPECT_EQ(engine::find_page(0, f, 2), -1);
}

TEST_F(PageCacheTest, EvictionWritesADirtyPageToItsOwnFile) {
    auto& rec = traced;
    engine::set_file_system(&rec);
    write_key_file(0, 1);
    write_key_file(1, 16);
    const int b = engine::get_page(0, field_of(0), 1);
    engine::image(b)[200] = 0x5A;
    engine::mark_dirty(b);
    // Drops the transfers made while the files were opened and page 1 was loaded; only what
    // eviction causes is counted from here.
    rec.clear();
    // These fifteen pages take the other buffers, 14 down to 0. The dirty buffer becomes the
    // oldest, but it is not needed yet, so no write happens.
    for (int n = 1; n <= 15; ++n) engine::get_page(1, field_of(1), static_cast<std::uint16_t>(n));
    EXPECT_TRUE(rec.writes().empty());
    EXPECT_EQ(engine::get_page(1, field_of(1), 16), b);
    ASSERT_EQ(rec.writes().size(), 1u);
    EXPECT_EQ(rec.writes()[0].offset, 32u);
    // The page being loaded belongs to T01 while the buffer still holds a page of T00. The write
    // must follow the buffer's old owner; using the requested type would overwrite page 1 of T01,
    // since both lie at offset 32.
    EXPECT_NE(rec.writes()[0].path.find(engine::key_file_name(0)), std::string::npos);
    EXPECT_EQ(page_bytes_on_disk(0, 1)[200], 0x5A);
    EXPECT_EQ(page_bytes_on_disk(1, 1)[200], 0);
    EXPECT_FALSE(engine::is_dirty(b));
    EXPECT_EQ(marker(b), 16);
    // The write-back has to mark the file it wrote to, here entry 0, and not the one the caller
    // asked to read from.
    EXPECT_TRUE(engine::state().file_table[0].flags & engine::kWrittenSinceOpen);
}

TEST_F(PageCacheTest, EvictionReopensAKeyFileTheOpenFileLimitClosed) {
    write_key_file(0, 1);
    write_key_file(1, 16);
    const int b = engine::get_page(0, field_of(0), 1);
    engine::image(b)[300] = 0x77;
    engine::mark_dirty(b);
    for (int t = 2; t < 14; ++t) engine::open_key_file(t);  // twelve more files: T00's is closed
    // Handle 0 stands for a closed file. The dirty page outlives the closing of its file, which is
    // the situation under test.
    ASSERT_EQ(engine::state().file_table[0].handle, 0);
    // The first fifteen pages use up the clean buffers; the sixteenth evicts T00's dirty page and
    // so needs T00's file open again.
    for (int n = 1; n <= 16; ++n) engine::get_page(1, field_of(1), static_cast<std::uint16_t>(n));
    EXPECT_NE(engine::state().file_table[0].handle, 0);
    EXPECT_EQ(page_bytes_on_disk(0, 1)[300], 0x77);
    // A write through a wrong handle would leave 0x77 in another type's file. T02..T13 got no
    // pages from write_key_file, so an empty result is fine for them.
    for (int t = 1; t < 14; ++t) {
        auto other = page_bytes_on_disk(t, 1);
        EXPECT_TRUE(other.empty() || other[300] == 0) << "type " << t;
    }
}

TEST_F(PageCacheTest, FlushWritesEachDirtyPageOnceInBufferOrder) {
    write_key_file(0, 5);
    const int f = field_of(0);
    for (int n = 1; n <= 5; ++n) engine::get_page(0, f, static_cast<std::uint16_t>(n));
    // Marked in the order 12, 14, 11, so writes in the order of marking would fail the offset
    // checks below.
    for (int b : {12, 14, 11}) {
        engine::image(b)[400] = static_cast<std::uint8_t>(b);
        engine::mark_dirty(b);
    }
    auto& rec = traced;
    engine::set_file_system(&rec);
    engine::flush_pages();
    ASSERT_EQ(rec.writes().size(), 3u);
    // Buffers 11, 12, 14 hold pages 5, 4, 2.
    EXPECT_EQ(rec.writes()[0].offset, engine::page_offset(5));
    EXPECT_EQ(rec.writes()[1].offset, engine::page_offset(4));
    EXPECT_EQ(rec.writes()[2].offset, engine::page_offset(2));
    for (int b = 0; b < 16; ++b) EXPECT_FALSE(engine::is_dirty(b));
    EXPECT_EQ(page_bytes_on_disk(0, 4)[400], 12);
    rec.clear();
    // The first flush cleared the dirty marks, so a second one has nothing to transfer. Flushing
    // does not empty the buffers either.
    engine::flush_pages();
    EXPECT_TRUE(rec.transfers.empty());
    EXPECT_EQ(engine::get_page(0, f, 4), 12);  // still cached
    EXPECT_TRUE(rec.transfers.empty());
}

TEST_F(PageCacheTest, DbCloseWritesDirtyPages) {
    write_key_file(0, 2);
    const int b = engine::get_page(0, field_of(0), 2);
    engine::image(b)[10] = 0x42;
    engine::mark_dirty(b);
    // db_flush takes care of the first change, so the second one, marked dirty afresh, can reach
    // the file only through db_close.
    ASSERT_EQ(db_flush(), RC_OK);
    EXPECT_EQ(page_bytes_on_disk(0, 2)[10], 0x42);
    EXPECT_FALSE(engine::is_dirty(b));
    engine::image(b)[11] = 0x43;
    engine::mark_dirty(b);
    const std::string name = engine::key_file_name(0);
    ASSERT_EQ(db_close(), RC_OK);
    ASSERT_FALSE(page_bytes_on_disk(name, 2).empty());
    EXPECT_EQ(page_bytes_on_disk(name, 2)[11], 0x43);
}

TEST_F(PageCacheTest, FailedWriteBackLeavesTheVictimDirtyAtTheFront) {
    write_key_file(0, 17);
    const int f = field_of(0);
    for (int n = 1; n <= 16; ++n) engine::get_page(0, f, static_cast<std::uint16_t>(n));
    // Buffer 15, which holds page 1, the oldest of the sixteen pages.
    const int victim = lru()[15];
    engine::mark_dirty(victim);
    auto& fs = faults;
    engine::set_file_system(&fs);
    fs.fail_at(1);  // the write-back
    EXPECT_THROW(engine::get_page(0, f, 17), engine::FatalError);
    // The victim moves to the front even though its write failed, and keeps its page number and
    // dirty mark. The change is not lost, and the next request picks a different buffer instead of
    // failing on the same one.
    EXPECT_EQ(lru()[0], victim);
    EXPECT_EQ(engine::buffer(victim).page, 1);
    EXPECT_TRUE(engine::is_dirty(victim));
    // It is kept until a later write-back succeeds.
    fs.fail_at(0);
    // Takes buffer 14 with the clean page 2, so no write-back is needed and the victim stays dirty
    // until flush_pages.
    const int b = engine::get_page(0, f, 17);
    EXPECT_NE(b, victim);
    EXPECT_EQ(marker(b), 17);
    EXPECT_TRUE(engine::is_dirty(victim));
    engine::flush_pages();
    EXPECT_FALSE(engine::is_dirty(victim));
    EXPECT_EQ(engine::buffer(victim).page, 1);
}

TEST_F(PageCacheTest, FailedOrShortReadLeavesAnEmptyBufferAtTheFront) {
    write_key_file(0, 2);
    const int f = field_of(0);
    auto& fs = faults;
    engine::set_file_system(&fs);
    fs.fail_at(1);
    EXPECT_THROW(engine::get_page(0, f, 1), engine::FatalError);
    EXPECT_EQ(lru()[0], 15);
    // Page 0 marks a buffer as empty. If the requested number stayed in place after a failed read,
    // a later request for page 1 would be served from a buffer that was not properly filled.
    EXPECT_EQ(engine::buffer(15).page, 0);
    fs.fail_at(0);
    // Two pages end at 32 + 1024 = 1056, exactly where page 3 would start.
    EXPECT_THROW(engine::get_page(0, f, 3), engine::FatalError);  // behind the end of the file
    EXPECT_EQ(engine::buffer(lru()[0]).page, 0);
    // Emptied buffers do not count as a match for the search with page 0.
    EXPECT_EQ(engine::find_page(0, f, 0), -1);
    // Since 0 means "no page", it cannot be requested as one.
    EXPECT_THROW(engine::get_page(0, f, 0), engine::FatalError);
}

TEST_F(PageCacheTest, AllocatesNewPagesInOrder) {
    // No key file was prepared here, so numbering starts at page 1.
    engine::open_key_file(0);
    EXPECT_EQ(engine::allocate_page(0), 1);
    EXPECT_EQ(engine::allocate_page(0), 2);
    EXPECT_EQ(engine::allocate_page(0), 3);
    EXPECT_EQ(engine::next_page(0), 4);
    // next_page stays a page number: it never passes 65,535.
    engine::set_next_page(0, 65534);
    EXPECT_EQ(engine::allocate_page(0), 65534);
    EXPECT_EQ(engine::next_page(0), 65535);
    // Handing out 65,535 would make the 16-bit counter wrap to 0, so the number is refused and the
    // counter stays where it is.
    EXPECT_THROW(engine::allocate_page(0), engine::FatalError);
    EXPECT_EQ(engine::next_page(0), 65535);
    EXPECT_EQ(db_key_first("T00", "K"), RC_EMPTY);  // the engine goes on
}

TEST_F(PageCacheTest, ReusesFreePagesFromTheHeadOfTheirChain) {
    // Pages 2 and 4 are free, 2 naming 4; pages 1 and 3 hold entries.
    write_key_file(0, 4, [](std::vector<std::uint8_t>& disk) {
        format::put16(disk.data() + 14, 2);  // free_page_head
        // Clears page 2 including its markers: a free page has the link at offset 2 and an entry
        // count of 0 at offset 4.
        std::fill(disk.begin() + 32 + 512, disk.begin() + 32 + 1024, 0);
        format::put16(disk.data() + 32 + 512 + 2, 4);  // page 2 -> page 4
        // Clears page 4, from offset 1568 to the end; its link of 0 ends the chain.
        std::fill(disk.begin() + 32 + 3 * 512, disk.end(), 0);
        format::put16(disk.data() + 32 + 4, 1);            // page 1: one entry
        format::put16(disk.data() + 32 + 2 * 512 + 4, 1);  // page 3: one entry
    });

    EXPECT_EQ(engine::allocate_page(0), 2);
    // The new head is the link read from page 2.
    EXPECT_EQ(engine::free_page_head(0), 4);
    // The buffer that read the free page is empty and reused first.
    EXPECT_EQ(engine::buffer(lru()[15]).page, 0);
    // Reading the free page used buffer 15, which then went to the back again as empty. Allocation
    // thus costs the cache no further buffer.
    EXPECT_EQ(lru()[15], 15);
    EXPECT_EQ(engine::allocate_page(0), 4);
    EXPECT_EQ(engine::free_page_head(0), 0);
    // The chain is used up, so the number comes from the next-page counter, which write_key_file
    // set to 5.
    EXPECT_EQ(engine::allocate_page(0), 5);
    for (int b = 0; b < 16; ++b) EXPECT_EQ(engine::buffer(b).page, 0);

    // A free-page chain that names a page holding entries is refused.
    engine::set_free_page_head(0, 3);
    // Page 3 has an entry count of 1. Handing it out would let new contents replace live entries,
    // so allocation checks the page before it changes the head or the counter.
    EXPECT_THROW(engine::allocate_page(0), engine::FatalError);
    EXPECT_EQ(engine::free_page_head(0), 3);
    EXPECT_EQ(engine::next_page(0), 6);
    for (int b = 0; b < 16; ++b) EXPECT_EQ(engine::buffer(b).page, 0);
}

}  // namespace
