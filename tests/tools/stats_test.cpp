// kvcheck --stats: the counts per record type against kvdump's lines on the
// sample and after deletions, the file sizes, the key entries a key holds
// per record, the table and the JSON lines, and damage that ends a key
// chain reported without a hang.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "format/bytes.h"
#include "format/catalog.h"
#include "format/dictionary.h"
#include "platform/file_system.h"
#include "support/temp_dir.h"
#include "tools/kvcheck/stats.h"
#include "tools/records/json.h"
#include "tools/tool_fixture.h"

namespace kvtest {
namespace {

// run_tool takes its arguments as one string, so the quotes keep a path with spaces together as a
// single argument.
std::string quoted(const std::string& path) { return "'" + path + "'"; }

// Lines of kvdump per record type.
std::map<std::string, long long> dumped(const std::string& folder) {
    // A type without records gets no entry here, so callers look a type up with count() before
    // at().
    std::map<std::string, long long> n;
    const ToolRun r = run_tool("kvdump", quoted(folder));
    EXPECT_EQ(r.code, 0) << r.err;
    std::size_t at = 0;
    while ((at = r.out.find("{\"type\":\"", at)) != std::string::npos) {
        // The marker {"type":" is 9 characters long, so the position now stands on the first
        // letter of the name. For a line starting at 0 with A_USERS, the name runs from 9 to the
        // quote at 16, which gives 7 characters.
        at += 9;
        ++n[r.out.substr(at, r.out.find('"', at) - at)];
    }
    return n;
}

// Loads the sample afresh for each test and keeps its decoded dictionary, so that counts can be
// checked against a source other than the statistics themselves.
class StatsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The dictionary has to be in the folder before kvload runs, since the load reads its
        // record types from there.
        compile_to(read_text(example("kestrava.ddl")), db.file("KV01CDB.DBD"));
        const ToolRun load = run_tool("kvload", quoted(db.path()) + " " + quoted(example("kestrava.jsonl")));
        ASSERT_EQ(load.code, 0) << load.err;
        const std::vector<std::uint8_t> bytes = read_file(db.file("KV01CDB.DBD"));
        ASSERT_TRUE(format::decode_dictionary(bytes.data(), bytes.size(), catalog));
    }

    // Every count against kvdump and the files; `deleted` records of each
    // type freed since the load.
    void expect_counts(const std::map<std::string, long long>& deleted) {
        // Called in the process instead of through kvcheck, so the numbers are compared as values
        // and not as printed text.
        tools::DatabaseStats s;
        std::string error;
        ASSERT_TRUE(tools::database_stats(platform::host_file_system(), db.path(), "KV01CDB.DBD", s, error)) << error;
        EXPECT_TRUE(s.warnings.empty());
        const std::map<std::string, long long> lines = dumped(db.path());
        // Fatal on a mismatch, because the loop uses the same index for the statistics and for the
        // catalog's record types.
        ASSERT_EQ(s.types.size(), catalog.record_types.size());
        long long records = 0, data = 0;
        for (std::size_t t = 0; t < s.types.size(); ++t) {
            const tools::TypeStats& x = s.types[t];
            SCOPED_TRACE(x.type);
            const long long gone = deleted.count(x.type) ? deleted.at(x.type) : 0;
            EXPECT_EQ(x.records, lines.count(x.type) ? lines.at(x.type) : 0);
            EXPECT_EQ(x.free_slots, gone);
            // A deletion frees a slot without shrinking the count of slots: with two of the 36
            // users deleted, 34 records and 2 free slots still make 36.
            EXPECT_EQ(x.slots, x.records + gone);
            EXPECT_EQ(x.data_bytes, file_size(db.file(x.data_file)));
            // A key file that does not exist has to be reported as 0 bytes.
            EXPECT_EQ(x.key_bytes, file_exists(db.file(x.key_file)) ? file_size(db.file(x.key_file)) : 0);
            // One entry per record in each of its keys, on pages that hold them.
            int keys = 0;
            for (int i = 0; i < catalog.record_types[t].field_count; ++i)
                if (format::field_at(catalog, static_cast<int>(t), i).flags & format::kFieldIsKey) ++keys;
            // A type without key fields has keys at 0 and so must report no entries, however many
            // records it holds.
            EXPECT_EQ(x.key_entries, x.records * keys);
            EXPECT_LE(x.key_entries, x.key_capacity);
            // Each key needs at least one page of its own once there are records; without keys or
            // records the lower bound drops to 0.
            EXPECT_GE(x.key_pages, keys > 0 && x.records > 0 ? keys : 0);
            // A key file is a 32-byte header followed by 512-byte pages, so 3 pages need 32 + 3 *
            // 512 = 1568 bytes. The max covers a type without a key file: 0 pages give 32 on the
            // left, which must not be compared with 0.
            EXPECT_LE((x.key_pages + x.free_key_pages) * 512 + 32, std::max<long long>(x.key_bytes, 32));
            records += x.records;
            data += x.data_bytes;
        }
        EXPECT_EQ(s.total.records, records);
        EXPECT_EQ(s.total.data_bytes, data);
    }

    TempDir db;
    // Decoded by SetUp from the dictionary on disk; its order of record types is the order
    // expected of the statistics.
    format::Catalog catalog;
};

TEST_F(StatsTest, CountsMatchTheDumpOnTheSampleAndAfterDeletions) {
    ASSERT_NO_FATAL_FAILURE(expect_counts({}));
    // A file with its receivers, two users and the members of a group gone.
    for (const std::string& edit :
         {std::string("B2_FILES --owner B1_FILES File=PHOTOS.ZIP --delete --all"),
          std::string("B1_FILES File=PHOTOS.ZIP --delete"), std::string("A_USERS 'Name=Anna Berg' --delete"),
          std::string("A_USERS 'Name=Bruno Kask' --delete"),
          std::string("C2_GROUPS --owner C1_GROUPS 'Group=Photo Friends' --delete --all")}) {
        // The order of the edits matters: the receivers are picked out through their owner
        // PHOTOS.ZIP, so they go before the file itself is deleted.
        const ToolRun r = run_tool("kvedit", quoted(db.path()) + " " + edit);
        ASSERT_EQ(r.code, 0) << edit << ": " << r.err;
    }
    tools::DatabaseStats s;
    std::string error;
    ASSERT_TRUE(tools::database_stats(platform::host_file_system(), db.path(), "KV01CDB.DBD", s, error));
    std::map<std::string, long long> deleted;
    // These numbers come from the statistics, so expect_counts alone would compare free_slots with
    // itself. The checks that follow tie them to the edits, such as 2 for the two users deleted.
    for (const tools::TypeStats& x : s.types) deleted[x.type] = x.free_slots;
    EXPECT_EQ(deleted["A_USERS"], 2);
    EXPECT_EQ(deleted["B1_FILES"], 1);
    EXPECT_GT(deleted["B2_FILES"], 0);
    EXPECT_GT(deleted["C2_GROUPS"], 0);
    EXPECT_EQ(deleted["D1_GLOBAL"], 0);
    ASSERT_NO_FATAL_FAILURE(expect_counts(deleted));
    // Only four types lost records, so a total equal to their sum also shows that no other type
    // reports a free slot.
    EXPECT_EQ(s.total.free_slots, deleted["A_USERS"] + deleted["B1_FILES"] + deleted["B2_FILES"] + deleted["C2_GROUPS"]);
}

TEST_F(StatsTest, TheTableAndTheJsonLinesSayTheSame) {
    const ToolRun table = run_tool("kvcheck", "--stats " + quoted(db.path()));
    ASSERT_EQ(table.code, 0) << table.err;
    // rfind with position 0 matches only at the very start, so the heading must be the first thing
    // printed.
    EXPECT_EQ(table.out.rfind("TYPE ", 0), 0u) << table.out;
    EXPECT_NE(table.out.find("\nA_USERS         36     0     36"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("\ntotal          132     0    132"), std::string::npos) << table.out;
    // A type without keys: no key bytes, no pages, its fill "-".
    const std::string size = std::to_string(file_size(db.file("KV010006.dat")));
    // The size is right-aligned in a column of 10: a size of 4 digits gets 6 spaces of padding in
    // addition to the two between columns.
    EXPECT_NE(table.out.find("\nD2_SECLVL        6     0      6  " + std::string(10 - size.size(), ' ') + size +
                             "          0          0         -\n"),
              std::string::npos)
        << table.out;

    // The options follow the folder here and precede it in the table run, so both orders are
    // exercised.
    const ToolRun json = run_tool("kvcheck", quoted(db.path()) + " --stats --json");
    ASSERT_EQ(json.code, 0) << json.err;
    std::vector<tools::json::Value> lines;
    std::size_t start = 0;
    // Only text ended by a newline is taken as a line; an unfinished last line would leave the
    // count below one short.
    for (std::size_t end; (end = json.out.find('\n', start)) != std::string::npos; start = end + 1) {
        tools::json::Value v;
        int column = 0;
        std::string why;
        ASSERT_TRUE(tools::json::parse(json.out.substr(start, end - start), v, column, why)) << why;
        lines.push_back(v);
    }
    // One line per record type, and one more for the total.
    ASSERT_EQ(lines.size(), catalog.record_types.size() + 1);
    EXPECT_EQ(json.out.rfind("{\"type\":\"A_USERS\",\"data_file\":\"KV010000.dat\",\"key_file\":\"KV010000.key\",", 0), 0u)
        << json.out;
    EXPECT_NE(json.out.find("\"records\":36,\"free_slots\":0,\"slots\":36,"), std::string::npos);
    EXPECT_NE(json.out.find("{\"total\":{\"records\":132,\"free_slots\":0,\"slots\":132,"), std::string::npos);

    // Wrong command lines exit 4.
    for (const char* wrong : {"--json", "--stats --stats", "--stats --json --json", "--stats --bogus"})
        EXPECT_EQ(run_tool("kvcheck", std::string(wrong) + " " + quoted(db.path())).code, 4) << wrong;
}

TEST_F(StatsTest, AKeyChainThatLoopsEndsWithAWarning) {
    // Every page of the users' key file points right to page 1.
    const std::string key = db.file("KV010000.key");
    std::vector<std::uint8_t> bytes = read_file(key);
    // Pages start after the 32-byte header and the link to the right is the 16-bit value at offset
    // 2 of a page, so page 3 starts at 1056 and its link at 1058. Page 1 now points to itself, and
    // a walk that merely followed the links would never end.
    for (std::size_t at = 32; at + 512 <= bytes.size(); at += 512) format::put16(bytes.data() + at + 2, 1);
    write_file(key, bytes);
    const ToolRun r = run_tool("kvcheck", "--stats " + quoted(db.path()));
    // The damage changes the exit code to 1, yet the table is still printed.
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("KV010000.key: key 0's chain ends at page 1"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("\nB1_FILES "), std::string::npos) << r.out;  // the other types still counted
}

}  // namespace
}  // namespace kvtest
