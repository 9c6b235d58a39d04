// DB_OPEN and DB_CLOSE, the catalog lookups, the dictionary writer, and the
// closed engine.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "format/bytes.h"
#include "engine/db.h"
#include "engine/dictionary.h"
#include "engine/state.h"
#include "platform/testing/fault_file_system.h"
#include "support/engine_fixture.h"

using namespace kvtest;
using format::SchemaSpec;

namespace {

// The tests steer the one process-wide engine state that engine::state() returns, so a test that
// opens the engine several times has to close it in between: db_open on an open engine answers
// RC_FATAL whatever the dictionary holds.
class OpenTest : public EngineTest {
protected:
    // A failed build is reported through EXPECT and the bytes are still returned, because ASSERT
    // cannot be used in a function that returns a value.
    std::vector<std::uint8_t> dictionary_bytes(const SchemaSpec& s) {
        std::vector<std::uint8_t> bytes;
        std::string error;
        EXPECT_TRUE(format::build_dictionary(s, bytes, error)) << error;
        return bytes;
    }
    // Overwrites the same TEST.DBD on each call and hands back the raw return code, so callers can
    // expect failure as well as success. After RC_OK the engine stays open and the caller must
    // close it before calling again.
    int open_bytes(const std::vector<std::uint8_t>& bytes) {
        write_file(dictionary_path(), bytes);
        return db_open(dir.prefix().c_str(), "TEST.DBD", DB_SHARE_DENY_NONE);
    }
    // Holds after db_close and equally after a refused db_open: a failure part way through must
    // release the tables it had already built.
    static void expect_nothing_allocated() {
        const auto& s = engine::state();
        EXPECT_FALSE(s.is_open);
        EXPECT_TRUE(s.record_types.empty());
        EXPECT_TRUE(s.fields.empty());
        EXPECT_TRUE(s.buffers.empty());
        EXPECT_TRUE(s.file_table.empty());
        EXPECT_TRUE(s.currency.empty());
    }
};

TEST_F(OpenTest, BuildsEveryTableInItsSize) {
    open_schema(small_schema());
    const auto& s = engine::state();
    ASSERT_TRUE(s.is_open);
    EXPECT_EQ(s.record_type_count(), 3);
    EXPECT_EQ(s.buffers.size(), 16u);
    // ASSERT rather than EXPECT, since the loop below indexes lru up to 15.
    ASSERT_EQ(s.lru.size(), 16u);
    // A fresh engine has its buffers in plain index order, 0 to 15.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(s.lru[static_cast<std::size_t>(i)], i);
    EXPECT_EQ(s.zero_block.size(), 2048u);
    EXPECT_EQ(s.record_buffers.size(), 4096u);
    EXPECT_EQ(s.file_table.size(), 6u);
    EXPECT_EQ(s.open_files.size(), 12u);
    // The header tables and the currency table grow with the record types: 3 types give 96, 96 and
    // 108 elements.
    EXPECT_EQ(s.key_headers.size(), 3u * 32);
    EXPECT_EQ(s.data_headers.size(), 3u * 32);
    EXPECT_EQ(s.currency.size(), 3u * 36);
    EXPECT_EQ(db_close(), RC_OK);
    expect_nothing_allocated();
    // The header outlives the tables, so closing has to zero it; expect_nothing_allocated does not
    // look at it.
    EXPECT_TRUE(std::all_of(s.header.begin(), s.header.end(), [](auto b) { return b == 0; }));
}

// The size check is exact at the lower end only: small_schema gives 128 + 138 + 8 + 16 + 200 = 490
// bytes, 489 are refused, and more than 490 are accepted.
TEST_F(OpenTest, ExactSizeOpensAndOneByteLessFails) {
    auto bytes = dictionary_bytes(small_schema());
    // 3 record types, 2 member-of and 2 owner-of links, 5 fields.
    EXPECT_EQ(bytes.size(), 128u + 46 * 3 + 4 * 2 + 8 * 2 + 40 * 5);
    ASSERT_EQ(open_bytes(bytes), RC_OK);
    ASSERT_EQ(db_close(), RC_OK);
    bytes.pop_back();
    EXPECT_EQ(open_bytes(bytes), RC_FATAL);
    expect_nothing_allocated();
    // Anything after the field entries is not read.
    bytes.push_back(0);
    // The byte put back above restores the length of 490, with zero as its value; these 100 bytes
    // make the file 590 long.
    bytes.insert(bytes.end(), 100, 0xEE);
    EXPECT_EQ(open_bytes(bytes), RC_OK);
}

TEST_F(OpenTest, MissingEmptyTruncatedAndGarbageDictionariesFail) {
    EXPECT_EQ(db_open(dir.prefix().c_str(), "NONE.DBD", DB_SHARE_DENY_NONE), RC_FATAL);
    expect_nothing_allocated();
    auto good = dictionary_bytes(small_schema());
    // In turn: an empty file, a header one byte short, a cut inside the second record type entry
    // (bytes 174 to 219), counts that all read 0xFFFF, and a complete header whose counts are all
    // 0.
    std::vector<std::vector<std::uint8_t>> bad = {
        {},
        std::vector<std::uint8_t>(good.begin(), good.begin() + 127),
        std::vector<std::uint8_t>(good.begin(), good.begin() + 200),
        std::vector<std::uint8_t>(4096, 0xFF),
        std::vector<std::uint8_t>(128, 0),
    };
    for (const auto& b : bad) {
        EXPECT_EQ(open_bytes(b), RC_FATAL) << "size " << b.size();
        expect_nothing_allocated();
    }
}

// A dictionary that would make the engine read or write outside its tables
// is refused; one that only breaks what the engine does not rely on opens.
TEST_F(OpenTest, ValidatesWhatTheEngineDependsOn) {
    const auto good = dictionary_bytes(small_schema());
    // Record type entries start right after the 128-byte header. The field entries follow three
    // types of 46 bytes, two member-of links of 4 and two owner-of links of 8, which puts them at
    // 290.
    const std::size_t rt0 = 128, fields0 = 128 + 46 * 3 + 4 * 2 + 8 * 2;
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing; each gets the
        // two table offsets and uses the ones it needs.
        void (*damage)(std::vector<std::uint8_t>&, std::size_t rt0, std::size_t f0);
        bool opens;
    };
    // Each refused case starts from a valid dictionary and breaks one rule, so a refusal points at
    // that rule. The repeated key number, for instance, copies the number of field 2 (offset 80)
    // to field 3 (offset 120), both fields of OWNER.
    const Case cases[] = {
        {"record type count 0", [](auto& b, auto, auto) { format::put16(&b[96], 0); }, false},
        {"field count 0", [](auto& b, auto, auto) { format::put16(&b[102], 0); }, false},
        {"prefix without NUL", [](auto& b, auto, auto) { std::memset(&b[104], 'A', 24); }, false},
        {"prefix of 5 characters", [](auto& b, auto, auto) { std::memcpy(&b[104], "ABCDE", 6); }, false},
        {"record name without NUL", [](auto& b, auto r, auto) { std::memset(&b[r + 14], 'X', 32); }, false},
        {"field name without NUL", [](auto& b, auto, auto f) { std::memset(&b[f + 5], 'X', 32); }, false},
        {"fields past the field table", [](auto& b, auto r, auto) { format::put16(&b[r + 8], 5); }, false},
        {"data length too small", [](auto& b, auto r, auto) { format::put16(&b[r + 12], 3); }, false},
        {"slot over 1024 bytes", [](auto& b, auto r, auto) { format::put16(&b[r + 12], 1020); }, false},
        {"key number 8", [](auto& b, auto, auto f) { format::put16(&b[f + 37], 8); }, false},
        {"key number repeated", [](auto& b, auto, auto f) { format::put16(&b[f + 120 + 37], format::get16(&b[f + 80 + 37])); }, false},
        {"key field of 248 bytes", [](auto& b, auto r, auto f) {
             format::put16(&b[f + 1], 248);
             // The data length is raised along with the field length; otherwise the record would
             // be refused for being too small to hold its fields, and the key length limit would
             // go untested.
             format::put16(&b[r + 12], 300);
         }, false},
        {"key field of length 0", [](auto& b, auto, auto f) { format::put16(&b[f + 1], 0); }, false},
        {"member-of link out of range", [](auto& b, auto r, auto) { format::put16(&b[r + 0], 9); }, false},
        {"owner type out of range", [](auto& b, auto, auto) { format::put16(&b[128 + 46 * 3 + 2], 7); }, false},
        {"header bytes 0..95 and field bytes 3-4", [](auto& b, auto, auto f) {
             // Stops at byte 95 because the record type count begins at 96 and must stay intact
             // for the file to open.
             std::memset(&b[0], 0xAB, 96);
             b[f + 3] = 0xCD;
             b[f + 4] = 0xEF;
         }, true},
        {"record types out of name order", [](auto& b, auto r, auto) {
             // Swaps only the 32-byte names of entries 0 and 1; their field and link numbers stay
             // where they are, so each range is still valid.
             std::swap_ranges(&b[r + 14], &b[r + 46], &b[r + 46 + 14]);
         }, true},
        {"data length larger than the fields", [](auto& b, auto r, auto) { format::put16(&b[r + 12], 100); }, true},
    };
    // Fields: 0 MEMBER.Label (key), 1 MEMBER.Rank, 2 OWNER.Name (key 0), 3 OWNER.Num (key 1).
    for (const auto& c : cases) {
        // A fresh copy for each case keeps one damage from carrying over into the next.
        auto bytes = good;
        c.damage(bytes, rt0, fields0);
        int rc = open_bytes(bytes);
        EXPECT_EQ(rc, c.opens ? RC_OK : RC_FATAL) << c.what;
        if (rc == RC_OK) {
            // Without this close the next case would be refused as a second open, and a case meant
            // to open would fail for the wrong reason.
            EXPECT_EQ(db_close(), RC_OK);
        } else {
            expect_nothing_allocated();
        }
    }
}

TEST_F(OpenTest, NullAndEmptyDirectoryMeanTheCurrentFolder) {
    std::string error;
    ASSERT_TRUE(format::write_dictionary_file(small_schema(), dictionary_path(), error));
    // The current folder belongs to the whole process, so it is saved here and put back at the
    // end. The checks in between are EXPECTs: a failing ASSERT would return before the folder is
    // restored.
    auto old = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    EXPECT_EQ(db_open(nullptr, "TEST.DBD", DB_SHARE_DENY_NONE), RC_OK);
    EXPECT_EQ(engine::state().directory, ".\\");
    EXPECT_EQ(db_close(), RC_OK);
    EXPECT_EQ(db_open("", "TEST.DBD", DB_SHARE_DENY_NONE), RC_OK);
    EXPECT_EQ(engine::state().directory, ".\\");
    EXPECT_EQ(db_close(), RC_OK);
    std::filesystem::current_path(old);
}

TEST_F(OpenTest, DosStyleDirectoryAndNameFoundWhateverTheCase) {
    std::string error;
    // Written in lower case and opened below in upper case, so on a case-sensitive file system the
    // open succeeds only if the name is matched without regard to case.
    ASSERT_TRUE(format::write_dictionary_file(small_schema(), dir.file("kv01cdb.dbd"), error));
    // A drive letter before the folder (Windows has its own already).
    const bool has_drive = dir.path().size() > 1 && dir.path()[1] == ':';
    std::string dos_dir = (has_drive ? "" : "C:") + dir.path() + "\\";
    for (char& c : dos_dir)
        if (c == '/') c = '\\';
    EXPECT_EQ(db_open(dos_dir.c_str(), "KV01CDB.DBD", DB_SHARE_DENY_NONE), RC_OK);
}

TEST_F(OpenTest, ClosedEngineAndSecondOpenAreRefused) {
    // Operations 1 to 29 are all refused while nothing is open, before their zero arguments could
    // matter.
    for (int op = 1; op < 30; ++op) EXPECT_EQ(db_call(op, 0, 0, 0, 0), RC_FATAL) << op;
    EXPECT_EQ(db_close(), RC_FATAL);
    open_schema(small_schema());
    EXPECT_EQ(db_open(dir.prefix().c_str(), "TEST.DBD", DB_SHARE_DENY_NONE), RC_FATAL);
    // The refused second open must leave the first one untouched.
    EXPECT_TRUE(engine::state().is_open);
    // With the engine open, the refusal of -1 and 30 comes from the operation number alone.
    EXPECT_EQ(db_call(-1, 0, 0, 0, 0), RC_FATAL);
    EXPECT_EQ(db_call(30, 0, 0, 0, 0), RC_FATAL);
    EXPECT_EQ(db_close(), RC_OK);
    EXPECT_EQ(db_close(), RC_FATAL);
}

TEST_F(OpenTest, EveryFailingStepOfOpenLeavesNothingBehind) {
    std::string error;
    ASSERT_TRUE(format::write_dictionary_file(small_schema(), dictionary_path(), error));
    platform::FaultFileSystem& fs = faults;
    engine::set_file_system(&fs);
    ASSERT_EQ(db_open(dir.prefix().c_str(), "TEST.DBD", DB_SHARE_DENY_NONE), RC_OK);
    // Read before db_close, so that the count covers the open alone.
    const long steps = fs.operations();  // open, header, four arrays, close
    EXPECT_EQ(steps, 7);
    ASSERT_EQ(db_close(), RC_OK);
    for (long n = 1; n < steps; ++n) {  // a failed close of the dictionary does not matter
        // Relies on the count starting anew at each call: n = 1 fails the opening of the file, n =
        // 2 the header read, and n = 3 to 6 the four arrays.
        fs.fail_at(n);
        EXPECT_EQ(db_open(dir.prefix().c_str(), "TEST.DBD", DB_SHARE_DENY_NONE), RC_FATAL) << n;
        expect_nothing_allocated();
    }
    // Zero switches the faults off. This open then shows that six failed attempts left nothing
    // that blocks a good one.
    fs.fail_at(0);
    EXPECT_EQ(db_open(dir.prefix().c_str(), "TEST.DBD", DB_SHARE_DENY_NONE), RC_OK);
}

TEST_F(OpenTest, RecordTypeLookupStopsEarlyAndIsCaseSensitive) {
    open_schema(small_schema());  // MEMBER, OWNER, PLAIN
    // Index 2 is reached in two ways: "Owner" and "OWNER " sort above OWNER and stop at PLAIN,
    // while "owner" and "ZZZ" sort above PLAIN too and run off the end, leaving the last entry
    // current.
    struct Case {
        const char* name;
        int found;
        int stops_at;  // the entry left current
    } cases[] = {
        {"MEMBER", 0, 0}, {"OWNER", 1, 1}, {"PLAIN", 2, 2},
        {"A", -1, 0},        // before every name
        {"N", -1, 1},        // between MEMBER and OWNER: stops at OWNER
        {"ZZZ", -1, 2},      // after every name: past the last entry
        {"owner", -1, 2},    // lower case sorts after upper case
        {"Owner", -1, 2},
        {"OWNER ", -1, 2},
        {"", -1, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(engine::find_record_type(c.name), c.found) << c.name;
        // A miss moves the current record type as well, so after a failed lookup the earlier one
        // is lost.
        EXPECT_EQ(engine::state().cur_record_type, c.stops_at) << c.name;
    }
    EXPECT_EQ(engine::find_record_type(nullptr), -1);
}

TEST_F(OpenTest, FieldAndSetLookups) {
    open_schema(small_schema());
    // The field and set lookups below search only within the current record type, so this call
    // decides what they can find.
    ASSERT_EQ(engine::find_record_type("OWNER"), 1);
    // The result is a position in the whole field table, not within the record: MEMBER has fields
    // 0 and 1, OWNER has 2 and 3.
    EXPECT_EQ(engine::find_field("Num"), 3);
    EXPECT_EQ(engine::state().cur_field, 3);
    EXPECT_EQ(engine::find_field("Label"), -1);  // a field of another record type
    EXPECT_EQ(engine::find_field("num"), -1);
    // What comes back is the position of the link, not of the type: PLAIN is record type 2 but is
    // reached through owner-of link 1.
    EXPECT_EQ(engine::find_owner_of("PLAIN"), 1);
    EXPECT_EQ(engine::find_owner_of("MEMBER"), 0);
    EXPECT_EQ(engine::find_owner_of("OWNER"), -1);
    ASSERT_EQ(engine::find_record_type("MEMBER"), 0);
    EXPECT_EQ(engine::find_member_of("OWNER"), 0);
    EXPECT_EQ(engine::find_member_of("PLAIN"), -1);
    EXPECT_EQ(engine::find_owner_of("OWNER"), -1);  // MEMBER owns nothing
}

TEST_F(OpenTest, DictionaryWithoutSetsAnswersEverySetOperationWithUnknownSet) {
    SchemaSpec s = small_schema();
    s.sets.clear();
    auto bytes = dictionary_bytes(s);
    EXPECT_EQ(format::get16(&bytes[98]), 0);
    EXPECT_EQ(format::get16(&bytes[100]), 0);
    ASSERT_EQ(open_bytes(bytes), RC_OK);
    std::uint8_t area[64];
    // Runs through every operation number from MEMBER_FIRST to SET_DISCONNECT, so the order of the
    // name checks is pinned for all of them.
    for (int op = MEMBER_FIRST; op <= SET_DISCONNECT; ++op) {
        // db_call takes its arguments as integers, so pointers are passed as intptr_t.
        auto w = [](const void* p) { return reinterpret_cast<intptr_t>(p); };
        EXPECT_EQ(db_call(op, w("OWNER"), w("MEMBER"), w(area), 0), RC_UNKNOWN_SET) << op;
        // The first name is looked up as a record type before any set is sought, hence the
        // different code. An unknown second name, as in the next call, merely matches no set.
        EXPECT_EQ(db_call(op, w("NOBODY"), w("MEMBER"), w(area), 0), RC_UNKNOWN_RECORD) << op;
        EXPECT_EQ(db_call(op, w("OWNER"), w("NOBODY"), w(area), 0), RC_UNKNOWN_SET) << op;
    }
}

TEST_F(OpenTest, DictionaryWriterLaysOutSortedTypesAndChains) {
    auto bytes = dictionary_bytes(small_schema("AB"));
    format::Catalog c;
    ASSERT_TRUE(format::decode_dictionary(bytes.data(), bytes.size(), c));
    ASSERT_EQ(c.record_types.size(), 3u);
    EXPECT_STREQ(c.record_types[0].name, "MEMBER");
    EXPECT_STREQ(c.record_types[1].name, "OWNER");
    EXPECT_STREQ(c.record_types[2].name, "PLAIN");
    EXPECT_EQ(c.file_prefix, "AB");
    const auto& owner = c.record_types[1];
    EXPECT_EQ(owner.data_length, 22);
    EXPECT_EQ(owner.owner_of_count, 2);
    EXPECT_EQ(c.owner_of[owner.owner_of_first].member_type, 0);
    // Follows the chain: the first link's next is an index into owner_of, and the link there leads
    // to PLAIN, type 2.
    EXPECT_EQ(c.owner_of[c.owner_of[owner.owner_of_first].next].member_type, 2);
    const auto& member = c.record_types[0];
    EXPECT_EQ(member.member_of_count, 1);
    EXPECT_EQ(c.member_of[member.member_of_first].owner_type, 1);
    // Key numbers assigned in field order.
    EXPECT_EQ(c.fields[owner.first_field].key_number, 0);
    EXPECT_EQ(c.fields[owner.first_field + 1].key_number, 1);
    // An empty text means that the validator has no objection, so what the writer produces also
    // passes the catalog check.
    EXPECT_EQ(format::validate_catalog(c), "");
}

TEST_F(OpenTest, DictionaryWriterRefusesSchemasThatBreakALimit) {
    struct Case {
        // A piece of text that the error message must contain, which ties each refusal to the
        // limit it was meant to hit.
        const char* limit;
        void (*change)(SchemaSpec&);
    };
    const Case cases[] = {
        {"prefix", [](SchemaSpec& s) { s.file_prefix = "ABCDE"; }},
        {"247", [](SchemaSpec& s) { s.records[0].fields[0].length = 248; }},
        {"1024", [](SchemaSpec& s) { s.records[2].fields[0].length = 1020; }},
        {"0 to 7", [](SchemaSpec& s) { s.records[0].fields[0].key_number = 8; }},
        {"used twice", [](SchemaSpec& s) {
             // Both numbers lie within 0 to 7, so only their repetition within one record is at
             // fault.
             s.records[0].fields[0].key_number = 2;
             s.records[0].fields[1].key_number = 2;
         }},
        {"31 characters", [](SchemaSpec& s) { s.records[0].name = std::string(32, 'A'); }},
        {"one set", [](SchemaSpec& s) { s.sets.push_back({"OWNER", "MEMBER", false, ""}); }},
        {"unknown owner", [](SchemaSpec& s) { s.sets.push_back({"NOPE", "MEMBER", false, ""}); }},
        {"order field", [](SchemaSpec& s) { s.sets[0] = {"OWNER", "MEMBER", true, "Missing"}; }},
        {"at most 8", [](SchemaSpec& s) {
             // Nine more key fields exceed the limit of 8 whatever keys the record already has.
             for (int i = 0; i < 9; ++i) s.records[2].fields.push_back(text_field(std::string("K").append(std::to_string(i)), 2, true));
         }},
        {"256", [](SchemaSpec& s) {
             // With the three types of small_schema this makes 257, one over the limit.
             for (int i = 0; i < 254; ++i) s.records.push_back({std::string("T").append(std::to_string(i)), {text_field("F", 1)}});
         }},
    };
    for (const auto& c : cases) {
        SchemaSpec s = small_schema();
        c.change(s);
        std::vector<std::uint8_t> bytes;
        std::string error;
        EXPECT_FALSE(format::build_dictionary(s, bytes, error)) << c.limit;
        EXPECT_NE(error.find(c.limit), std::string::npos) << c.limit << ": " << error;
        // A refused schema must leave no partial dictionary in the output.
        EXPECT_TRUE(bytes.empty());
    }
}

}  // namespace
