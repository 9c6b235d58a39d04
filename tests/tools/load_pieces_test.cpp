// kvload reads its input a piece of 1 MiB at a time: lines that straddle
// pieces, CR LF ends, blank lines and a last line without its end give the
// records and the errors that reading the whole text gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/kvload/load.h"
#include "tools/record_db.h"

namespace kvtest {
namespace {

const char kSchema[] = R"(prefix "LP"
record NOTE {
    Id    long      key
    Text  text[200]
}
)";

// About 1.2 MiB of records, some lines ending in CR LF, blank lines
// between, the line at `bad` (counting from 1) wrong, the last without '\n'.
std::string input(int bad) {
    std::string out;
    for (int i = 1; i <= 6000; ++i) {
        if (i % 1000 == 0) {
            out += "  \n";
            continue;
        }
        const std::string text(static_cast<std::size_t>(150 + i % 47), static_cast<char>('a' + i % 26));
        out += R"({"type":"NOTE","fields":{"Id":)" + std::to_string(i == bad ? 99999999999LL : i) + R"(,"Text":")" + text + "\"}}";
        out += i % 3 == 0 ? "\r\n" : "\n";
    }
    out += R"({"type":"NOTE","fields":{"Id":0,"Text":"last"}})";
    return out;
}

TEST(LoadInPieces, GivesWhatTheWholeTextGives) {
    for (const int bad : {0, 5460, 5999}) {
        SCOPED_TRACE(bad);
        TempDir dir;
        compile_to(kSchema, dir.file(kRecordDictionary));
        const std::string text = input(bad);
        ASSERT_GT(text.size(), std::size_t(1) << 20);
        write_text(dir.file("in.jsonl"), text);
        const std::vector<std::uint8_t> bytes = read_file(dir.file(kRecordDictionary));
        format::Catalog c;
        ASSERT_TRUE(format::decode_dictionary(bytes.data(), bytes.size(), c));
        tools::LoadPlan whole;
        tools::LoadError expected;
        const bool good = tools::read_load_input(c, text, whole, expected);
        EXPECT_EQ(good, bad == 0);

        std::string out;
        std::vector<std::string> diagnostics;
        const int code = tools::load_file(platform::host_file_system(), dir.path(), kRecordDictionary,
                                          dir.file("in.jsonl"), out, diagnostics);
        if (good) {
            EXPECT_EQ(code, 0);
            EXPECT_EQ(out, "kvload: " + std::to_string(whole.records) + " records loaded (NOTE " +
                               std::to_string(whole.records) + ")\n");
            TempDir again;
            ASSERT_NO_FATAL_FAILURE(make_record_db(again, kSchema, text));
            EXPECT_EQ(dump_all(dir), dump_all(again));
        } else {
            EXPECT_EQ(code, 1);
            ASSERT_FALSE(diagnostics.empty());
            EXPECT_EQ(diagnostics.front(), dir.file("in.jsonl") + ":" + std::to_string(expected.line) + ":" +
                                               std::to_string(expected.column) + ": " + expected.message);
        }
    }
}

}  // namespace
}  // namespace kvtest
