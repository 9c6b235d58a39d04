// The owner index answers as the scan of every live record does: counts,
// positions of equal first keys in slot order (across pages, after deletes
// freed slots, whatever the case of a text) and the slot of a position,
// through the key where it can and by the scan where it cannot.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <cstring>

#include "format/catalog.h"
#include "format/currency.h"
#include "format/key_file.h"
#include "tools/records/field_values.h"
#include "tools/records/live_records.h"
#include "tools/records/owner_index.h"
#include "tools/record_db.h"

namespace kvtest {
namespace {

struct Schema {
    const char* name;
    const char* text;
    const char* field;  // the owner's first key field, as a value in JSON: {} is the value
    bool text_key;
};

const Schema kSchemas[] = {
    {"a text key", R"(prefix "OI"
record OWNER {
    Name  text[6]  key
    Other short    key
}
)", R"("Name":"{}","Other":1)", true},
    {"a signed key", R"(prefix "OI"
record OWNER {
    Other text[4]
    Name  short    key
}
)", R"("Other":"x","Name":{})", false},
    {"a float key, answered by the scan", R"(prefix "OI"
record OWNER {
    Name  double   key
}
)", R"("Name":{})", false},
};

std::string with(const char* pattern, const std::string& value) {
    std::string s = pattern;
    s.replace(s.find("{}"), 2, value);
    return s;
}

// Owners with few values, each many times, so that equal values run over
// several pages; then every third one deleted.
std::string owner_lines(const Schema& s, int n) {
    std::string lines;
    for (int i = 0; i < n; ++i) {
        const int v = (i * 7) % 5 - 2;
        const std::string value = s.text_key ? std::string(i % 2 ? "ab" : "AB") + std::to_string(v + 2) : std::to_string(v);
        lines += R"({"type":"OWNER","fields":{)" + with(s.field, value) + "}}\n";
    }
    return lines;
}

void delete_every_third(const TempDir& dir, std::uint32_t n) {
    ASSERT_EQ(db_open(dir.prefix().c_str(), kRecordDictionary, DB_SHARE_DENY_NONE), RC_OK);
    for (std::uint32_t a = 2; a <= n; a += 3) {
        std::uint8_t block[DB_CURRENCY_SIZE] = {};
        format::set_current_record(block, a);
        ASSERT_EQ(db_set_currency("OWNER", block), RC_OK);
        ASSERT_EQ(db_record_delete("OWNER"), RC_OK);
    }
    ASSERT_EQ(db_close(), RC_OK);
}

TEST(OwnerIndex, AnswersAsTheScanOfEveryRecord) {
    for (const Schema& s : kSchemas) {
        SCOPED_TRACE(s.name);
        TempDir dir;
        ASSERT_NO_FATAL_FAILURE(make_record_db(dir, s.text, owner_lines(s, 900)));
        ASSERT_NO_FATAL_FAILURE(delete_every_third(dir, 900));
        const std::vector<std::uint8_t> bytes = read_file(dir.file(kRecordDictionary));
        format::Catalog c;
        ASSERT_TRUE(format::decode_dictionary(bytes.data(), bytes.size(), c));
        std::vector<std::vector<tools::LiveRecord>> live;
        std::vector<std::string> warnings;
        tools::read_live_records(platform::host_file_system(), dir.path(), c, live, warnings);
        ASSERT_TRUE(warnings.empty());
        const auto& owners = live[0];
        ASSERT_GT(owners.size(), 500u);
        const auto& r = c.record_types[0];
        int at = 0, k = 0;
        while (!(c.fields[static_cast<std::size_t>(r.first_field + k)].flags & format::kFieldIsKey))
            at += c.fields[static_cast<std::size_t>(r.first_field + k++)].length;
        const format::FieldEntry& f = c.fields[static_cast<std::size_t>(r.first_field + k)];

        tools::OwnerIndex index(platform::host_file_system(), dir.path(), c);
        EXPECT_EQ(index.count(0), static_cast<long>(owners.size()));
        for (long p = 0; p < static_cast<long>(owners.size()); p += 37)
            EXPECT_EQ(index.address(0, p), owners[static_cast<std::size_t>(p)].address) << p;
        EXPECT_EQ(index.address(0, static_cast<long>(owners.size()) - 1), owners.back().address);
        // Every value held, one below and one above them all, and the
        // values of the records themselves (for the text key in either case).
        std::vector<std::vector<std::uint8_t>> wanted;
        for (std::size_t i = 0; i < 12; ++i) wanted.push_back(owners[i].data);
        std::vector<std::uint8_t> value(f.length, 0);
        if (s.text_key) {
            for (const char* t : {"AB0", "ab4", "AA", "AC", "", "ZZZZZ"}) {
                std::fill(value.begin(), value.end(), 0);
                std::copy(t, t + std::strlen(t), value.begin());
                std::vector<std::uint8_t> rec(r.data_length, 0);
                std::copy(value.begin(), value.end(), rec.begin() + at);
                wanted.push_back(rec);
            }
        }
        for (const auto& data : wanted) {
            std::vector<long> expected;
            const std::string key = tools::match_key(f, data.data() + at);
            for (std::size_t i = 0; i < owners.size(); ++i)
                if (tools::match_key(f, owners[i].data.data() + at) == key) expected.push_back(static_cast<long>(i));
            std::vector<long> got;
            ASSERT_TRUE(index.matches(0, data.data() + at, got));
            EXPECT_EQ(got, expected) << key;
        }
        EXPECT_TRUE(index.damage().empty());
    }
}

// A key that does not stand for the data (its entries counted short) is
// left for the scan, which gives the same answers.
TEST(OwnerIndex, AKeyAtOddsWithTheDataIsLeftForTheScan) {
    const Schema& s = kSchemas[0];
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(make_record_db(dir, s.text, owner_lines(s, 300)));
    const std::vector<std::uint8_t> bytes = read_file(dir.file(kRecordDictionary));
    format::Catalog c;
    ASSERT_TRUE(format::decode_dictionary(bytes.data(), bytes.size(), c));
    // The first key's first page loses an entry.
    std::vector<std::uint8_t> key = read_file(dir.file(format::key_file_name(c, 0)));
    format::KeyHeader kh;
    ASSERT_TRUE(format::decode_key_header(key, kh));
    std::uint8_t* page = key.data() + format::page_offset(kh.first_page[0]);
    format::set_entry_count(page, static_cast<std::uint16_t>(format::entry_count(page) - 1));
    write_file(dir.file(format::key_file_name(c, 0)), key);
    tools::OwnerIndex index(platform::host_file_system(), dir.path(), c);
    std::uint8_t value[6] = {'A', 'B', '0'};
    std::vector<long> got;
    ASSERT_TRUE(index.matches(0, value, got));
    std::vector<long> expected;
    for (int i = 0; i < 300; ++i)
        if ((i * 7) % 5 == 0) expected.push_back(i);
    EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace kvtest
