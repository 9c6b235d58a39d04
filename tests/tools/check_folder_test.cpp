// kvcheck: clean on a good database, and naming the file and the page or
// slot on copies damaged in distinct ways, without changing any file.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "format/bytes.h"
#include "engine/db_host.h"
#include "engine/dictionary.h"
#include "support/temp_dir.h"
#include "tools/tool_fixture.h"

namespace kvtest {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// Key file pages are numbered from 1 and follow a 32-byte header, so page 1 begins at 32 and page
// 2 at 544.
constexpr std::size_t kPage = 512;
constexpr std::size_t kReceiverSlot = 50;   // B2_FILES: 6 + 12 (one member set) + 32

// Where page p of a key file begins.
std::size_t page_at(std::uint16_t p) { return 32 + (p - 1u) * kPage; }

// The pages of key k of a key file, in chain order.
std::vector<std::uint16_t> chain(const Bytes& key_file, int k) {
    // The header holds the first page of key k at offset 16 + 2 * k, and each page holds the
    // number of the next one at offset 2, with 0 as the end. The limit of 1000 pages ends the walk
    // even if the links form a loop.
    std::vector<std::uint16_t> out;
    for (std::uint16_t p = format::get16(key_file.data() + 16 + 2 * k); p != 0 && out.size() < 1000;
         p = format::get16(key_file.data() + page_at(p) + 2))
        out.push_back(p);
    return out;
}

// Each test leaves `good` as it was loaded and damages a copy, so page and slot numbers read from
// the good files also hold for the damaged one.
class KvcheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        format::Catalog c;
        // A fatal failure while loading ends SetUp, and GoogleTest then skips the test body
        // instead of running it on a partial database.
        ASSERT_NO_FATAL_FAILURE(load_sample_database(good.path(), c));
    }
    void TearDown() override {
        if (engine::db_is_open()) db_close();
    }

    // A copy of the good database with one file changed by `damage`.
    void damaged(const std::string& file, const std::function<void(Bytes&)>& damage) {
        // copy_file throws if the target exists, so this can be called once per test, while `copy`
        // is still empty.
        for (const auto& entry : fs::directory_iterator(good.path()))
            fs::copy_file(entry.path(), copy.file(entry.path().filename().string()));
        Bytes bytes = read_file(copy.file(file));
        damage(bytes);
        write_file(copy.file(file), bytes);
    }

    // Runs kvcheck on the copy; checks that it changed no file.
    ToolRun check_copy() {
        // Maps of file name to contents also reveal a file that was added or removed, not just
        // changed bytes.
        std::map<std::string, Bytes> before;
        for (const auto& entry : fs::directory_iterator(copy.path()))
            before[entry.path().filename().string()] = read_file(entry.path().string());
        ToolRun r = run_tool("kvcheck", "'" + copy.path() + "'");
        std::map<std::string, Bytes> after;
        for (const auto& entry : fs::directory_iterator(copy.path()))
            after[entry.path().filename().string()] = read_file(entry.path().string());
        EXPECT_TRUE(before == after) << "kvcheck changed the database";
        return r;
    }

    // The line of the report that begins with `place`, or "".
    static std::string line_at(const ToolRun& r, const std::string& place) {
        std::size_t at = r.out.find(place);
        // The place has to stand at the start of the output or right after a newline; a mention
        // inside another line does not count.
        if (at == std::string::npos || (at > 0 && r.out[at - 1] != '\n')) return "";
        // If no newline follows, the length computed from npos is larger than what is left, and
        // substr then takes the rest of the text.
        return r.out.substr(at, r.out.find('\n', at) - at);
    }

    TempDir good, copy;
};

TEST_F(KvcheckTest, GoodDatabaseIsClean) {
    ToolRun r = run_tool("kvcheck", "'" + good.path() + "'");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("no problems"), std::string::npos);
    // No folder is named on the command line here; the path goes to run_tool as its third argument
    // instead.
    EXPECT_EQ(run_tool("kvcheck", "", good.path()).code, 0);
}

TEST_F(KvcheckTest, NamesABrokenLink) {
    const std::vector<std::uint16_t> pages = chain(read_file(good.file("KV010000.key")), 0);
    // The third page is sure to have a left neighbour, so a zero there is a wrong link. The links
    // to the right stay intact and the page can still be reached.
    ASSERT_GE(pages.size(), 3u);
    damaged("KV010000.key", [&](Bytes& b) { format::put16(b.data() + page_at(pages[2]), 0); });  // left_page
    ToolRun r = check_copy();
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(line_at(r, "KV010000.key: page " + std::to_string(pages[2])), "") << r.out;
}

TEST_F(KvcheckTest, NamesAnEntryOutOfOrder) {
    const std::vector<std::uint16_t> pages = chain(read_file(good.file("KV010000.key")), 0);
    damaged("KV010000.key", [&](Bytes& b) {
        std::uint8_t* e = b.data() + page_at(pages[0]) + 10;  // entries of 35 bytes
        // Whole entries move, record number and value together, so no record loses its entry and
        // only the order is wrong.
        std::swap_ranges(e + 35, e + 70, e + 70);             // entries 2 and 3 change places
    });
    ToolRun r = check_copy();
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(line_at(r, "KV010000.key: page " + std::to_string(pages[0]) + " entry"), "") << r.out;
}

TEST_F(KvcheckTest, NamesARecordWithoutItsKeyEntry) {
    const Bytes key = read_file(good.file("KV010000.key"));
    const std::uint16_t page = chain(key, 0)[0];
    const std::uint16_t count = format::get16(key.data() + page_at(page) + 4);
    // An entry begins with the number of its record, which is the slot the report has to name. The
    // last entry of the page is taken so that no others need to move: with 14 entries it begins at
    // 10 + 13 * 35 = 465 within the page.
    const std::uint32_t lost = format::get32(key.data() + page_at(page) + 10 + (count - 1u) * 35);
    damaged("KV010000.key", [&](Bytes& b) {
        std::uint8_t* p = b.data() + page_at(page);
        // The count is lowered along with clearing the entry, so the page does not claim an entry
        // that is now all zeros.
        format::put16(p + 4, static_cast<std::uint16_t>(count - 1));
        format::put16(p + 8, 0);
        std::fill(p + 10 + (count - 1) * 35, p + 10 + count * 35, 0);
    });
    ToolRun r = check_copy();
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(line_at(r, "KV010000.dat: slot " + std::to_string(lost)), "") << r.out;
}

// A zeroed page in the middle of a key chain hides every entry behind it:
// each record the readable part does not hold is counted as missing.
TEST_F(KvcheckTest, CountsEveryRecordAZeroedKeyPageHides) {
    const Bytes key = read_file(good.file("KV010000.key"));
    const std::vector<std::uint16_t> pages = chain(key, 0);
    // At least one page has to lie behind the zeroed third one, so that records are hidden there
    // as well as on the page itself.
    ASSERT_GE(pages.size(), 4u);
    std::size_t readable = 0;
    // Only the first two pages can be read, since the zeroed page has lost its link to the next.
    // With 10 entries on each, 200 - 20 = 180 of the sample's 200 records would have to be
    // reported.
    for (std::size_t i = 0; i < 2; ++i) readable += format::get16(key.data() + page_at(pages[i]) + 4);
    damaged("KV010000.key", [&](Bytes& b) { std::fill_n(b.data() + page_at(pages[2]), kPage, 0); });
    ToolRun r = check_copy();
    EXPECT_EQ(r.code, 1);
    std::size_t missing = 0;
    for (std::size_t at = r.out.find("has no entry in"); at != std::string::npos; at = r.out.find("has no entry in", at + 1))
        ++missing;
    EXPECT_EQ(missing, 200 - readable) << r.out;
}

TEST_F(KvcheckTest, NamesASetChainThatLoops) {
    const Bytes files = read_file(good.file("KV010001.dat"));
    const Bytes receivers = read_file(good.file("KV010002.dat"));
    const std::uint32_t first = format::get32(files.data() + 32 + 6);  // first_member of B1_FILES slot 1
    // Slots are numbered from 1. A zero would make first - 1 wrap round to 4294967295 and the next
    // read go far outside the file; the check on `second` guards the write in the same way.
    ASSERT_NE(first, 0u);
    const std::uint32_t second = format::get32(receivers.data() + 32 + (first - 1) * kReceiverSlot + 6 + 8);
    ASSERT_NE(second, 0u);
    damaged("KV010002.dat", [&](Bytes& b) {
        // The second member now leads back to the first, so the chain runs first, second, first
        // and never reaches its end. For slot 2 the link lies at 32 + 50 + 14 = 96.
        format::put32(b.data() + 32 + (second - 1) * kReceiverSlot + 6 + 8, first);  // next_member back
    });
    ToolRun r = check_copy();
    EXPECT_EQ(r.code, 1);
    bool named = false;
    // The loop may be reported at the owner's slot or at a member's, so either file will do as
    // long as the line names both record types of the set.
    for (const std::string file : {"KV010001.dat: slot ", "KV010002.dat: slot "}) {
        std::string line = line_at(r, file);
        if (!line.empty() && line.find("B1_FILES") != std::string::npos && line.find("B2_FILES") != std::string::npos)
            named = true;
    }
    EXPECT_TRUE(named) << r.out;
}

TEST_F(KvcheckTest, DamagedDictionaryIsAProblemAndNoDictionaryCannotBeOpened) {
    damaged("KV01CDB.DBD", [](Bytes& b) { format::put16(b.data() + 128 + 8, 900); });  // first_field
    ToolRun r = check_copy();
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(line_at(r, "KV01CDB.DBD: dictionary: "), "") << r.out;

    TempDir empty;
    // The exit codes are told apart here: 1 for a dictionary that is there but damaged, 2 for one
    // that is not found in the folder, 4 for a wrong command line and 0 for the help text.
    EXPECT_EQ(run_tool("kvcheck", "'" + empty.path() + "'").code, 2);
    EXPECT_EQ(run_tool("kvcheck", "-d OTHER.DBD '" + good.path() + "'").code, 2);
    EXPECT_EQ(run_tool("kvcheck", "a b").code, 4);
    EXPECT_EQ(run_tool("kvcheck", "--help").code, 0);
}

}  // namespace
}  // namespace kvtest
