// kvdump and kvload: the lossless round trip over every field type and
// owner reference form, set chains rebuilt in their order, the errors of
// malformed input with their lines, and that a failed load leaves nothing.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "format/bytes.h"
#include "engine/db.h"
#include "engine/db_host.h"
#include "engine/dictionary.h"
#include "support/temp_dir.h"
#include "tools/kvdump/dump.h"
#include "tools/kvload/load.h"
#include "tools/tool_fixture.h"

namespace kvtest {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Every folder in these tests keeps its dictionary under this one name, whatever prefix the schema
// declares. The prefix shows only in the data files: "AT" gives AT0000.dat beside KV01CDB.DBD.
const char kDictionary[] = "KV01CDB.DBD";

// Every type code, number types of odd lengths, owners with and without
// keys, and an ordered set. Dictionary order: N (AT0000), O (AT0001), T.
const char kAllTypes[] = R"(prefix "AT"
record O {
    Name  text[8]  key
}
record N {
    V  short
}
record T {
    t     text[12]  key
    ut    utext[6]
    c     char      key
    uc    uchar
    s     short
    us    ushort
    i     int
    ui    uint
    l     long
    ul    ulong
    f     float
    d     double
    odd   long[6]
    raw   short[1]
}
set O -> T
set N -> T
set O -> N order V
)";

// Field offsets of T.
enum { T_t = 0, T_ut = 12, T_c = 18, T_uc = 19, T_s = 20, T_us = 22, T_i = 24, T_ui = 26, T_l = 28, T_ul = 32,
       // Fields lie one after another without padding, and int takes two bytes like short. d fills
       // 40..47, odd its six bytes from 48 and raw the single byte 54, so a record is 55 bytes. A
       // change to T in kAllTypes has to be carried into these numbers by hand.
       T_f = 36, T_d = 40, T_odd = 48, T_raw = 54, T_len = 55 };

// Takes ints so that character literals and values such as 0xFF can stand in one list; each is cut
// to a byte. Nothing checks the range: at plus the count must stay within r. Bytes of the field
// that the list does not reach keep what they held.
void put_bytes(Bytes& r, int at, const std::vector<int>& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i)
        r[static_cast<std::size_t>(at) + i] = static_cast<std::uint8_t>(bytes[i]);
}
// Takes the bit pattern rather than a float, so a NaN payload or the sign of zero cannot change on
// the way.
void put_float(Bytes& r, int at, std::uint32_t bits) { format::put32(r.data() + at, bits); }
// The low half goes first: 0x7FF8000000000001 puts 0x00000001 at the offset and 0x7FF80000 four
// bytes on.
void put_double(Bytes& r, int at, std::uint64_t bits) {
    format::put32(r.data() + at, static_cast<std::uint32_t>(bits));
    format::put32(r.data() + at + 4, static_cast<std::uint32_t>(bits >> 32));
}

// The helpers reach a database in two ways. add, current and connect work through the engine on
// the database that is open; dump, load and record_data work on a folder's files and need no open
// database.
class DumpLoadTest : public ::testing::Test {
protected:
    // An ASSERT that fails leaves the test body before its own db_close. The engine takes no
    // handle, so its open database would carry over into the next test. TearDown runs before the
    // TempDir members are destroyed, so the files are closed by then.
    void TearDown() override {
        if (engine::db_is_open()) db_close();
    }

    // Returns the address of the new record, read from bytes 32..35 of the currency block that the
    // add leaves for its type. Only a pointer is passed, so data must hold a whole record of that
    // type. The checks are EXPECT because ASSERT cannot be used in a function that returns a
    // value.
    static std::uint32_t add(const char* type, const Bytes& data) {
        EXPECT_EQ(db_record_add(type, data.data()), RC_OK);
        std::uint8_t block[DB_CURRENCY_SIZE];
        EXPECT_EQ(db_get_currency(type, block), RC_OK);
        return format::get32(block + 32);
    }
    // The reverse of add: a block of zeros with just the address at byte 32 makes that record the
    // current one of its type, without reading it.
    static void current(const char* type, std::uint32_t a) {
        std::uint8_t block[DB_CURRENCY_SIZE] = {};
        format::put32(block + 32, a);
        ASSERT_EQ(db_set_currency(type, block), RC_OK);
    }
    // db_set_connect is given type names only and joins the current records of the two types, so
    // both currencies must be set just before it. An ASSERT that fails in here ends the helper,
    // not the test that called it.
    static void connect(const char* owner, std::uint32_t o, const char* member, std::uint32_t m) {
        current(owner, o);
        current(member, m);
        ASSERT_EQ(db_set_connect(owner, member), RC_OK);
    }

    // Dumps a folder in-process.
    static std::string dump(const TempDir& dir, tools::CodePage cp = tools::CodePage::cp437) {
        // A warning counts as a failure as well, since the callers compare the text as a lossless
        // copy.
        std::string out, error;
        tools::DumpResult result;
        EXPECT_TRUE(tools::dump_database(platform::host_file_system(), dir.path(), kDictionary, out, result, error, cp))
            << error;
        for (const auto& w : result.warnings) ADD_FAILURE() << w;
        return out;
    }

    // Loads JSON Lines text into a folder in-process.
    static bool load(const TempDir& dir, const std::string& text, tools::LoadError* bad = nullptr,
                     std::string* failure = nullptr, tools::CodePage cp = tools::CodePage::cp437) {
        // Works in two stages, and the out parameter that is filled tells which one refused. Text
        // that does not parse or fit the dictionary fills bad, with its line; a plan that cannot
        // be written into the folder fills failure. Both may be null when the caller wants only
        // the result.
        format::Catalog c;
        std::string error;
        Bytes bytes = read_file(dir.file(kDictionary));
        EXPECT_TRUE(format::decode_dictionary(bytes.data(), bytes.size(), c));
        tools::LoadPlan plan;
        tools::LoadError e;
        // The whole text is read into the plan before load_plan is called, so a bad line is
        // refused before any writing starts.
        if (!tools::read_load_input(c, text, plan, e, cp)) {
            if (bad) *bad = e;
            return false;
        }
        if (!tools::load_plan(platform::host_file_system(), dir.path(), kDictionary, c, bytes, plan, error)) {
            if (failure) *failure = error;
            return false;
        }
        return true;
    }

    // The data of every slot handed out of a data file, in slot order.
    static std::vector<Bytes> record_data(const std::string& path, int data_length) {
        // Reads the file by its layout and not through the engine: a 32-byte header with the slot
        // size at byte 20, then slots of equal size. Only the record data is returned; whatever
        // else a slot holds is left out of the comparison.
        Bytes f = read_file(path);
        std::vector<Bytes> out;
        if (f.size() < 32) return out;
        const std::size_t slot = format::get16(f.data() + 20);
        // The header holds the next address to hand out, one more than the last used: after three
        // records it is 4, and the loop visits addresses 1 to 3.
        const std::uint32_t n = format::get32(f.data() + 12) - 1;
        for (std::uint32_t a = 1; a <= n; ++a) {
            const std::uint8_t* s = f.data() + 32 + (a - 1) * slot;
            // A slot begins with the offset of its data, counted from the start of the slot.
            const std::size_t off = format::get16(s);
            out.emplace_back(s + off, s + off + data_length);
        }
        return out;
    }

    // gtest builds a new fixture object for each test, so each starts with two fresh folders.
    TempDir first, second;
};

// Equal text from both dumps would not show a loss that both share, so the record bytes in the
// data files are compared as well.
TEST_F(DumpLoadTest, EveryFieldTypeSurvivesDumpLoadDump) {
    compile_to(kAllTypes, first.file(kDictionary));
    compile_to(kAllTypes, second.file(kDictionary));
    ASSERT_EQ(db_open(first.prefix().c_str(), kDictionary, DB_SHARE_DENY_NONE), RC_OK);

    Bytes o(8, 0);
    std::memcpy(o.data(), "Dup", 3);
    const std::uint32_t o1 = add("O", o);
    std::memcpy(o.data(), "DUP", 3);  // equal to "Dup" for a text key
    const std::uint32_t o2 = add("O", o);
    // Four letters cover all three of "DUP", and the rest of the buffer is still zero, so nothing
    // of the earlier name is left.
    std::memcpy(o.data(), "Solo", 4);
    const std::uint32_t o3 = add("O", o);
    Bytes n(2, 0);
    // N has no key, so a dump can name one of its records only by position: n1 becomes "nth":1 and
    // n2 "nth":2.
    const std::uint32_t n1 = add("N", n);
    format::put16(n.data(), 7);
    const std::uint32_t n2 = add("N", n);

    std::vector<Bytes> ts;
    Bytes r(T_len, 0);
    put_bytes(r, T_t, {'A', 'B', 0, 'x', 'y'});                  // bytes behind the NUL
    put_bytes(r, T_ut, {0x01, 0x7F, 0xFF, '"', '\\', 0xE9});      // a full field, no NUL
    put_bytes(r, T_c, {0x80});
    put_bytes(r, T_uc, {0xFF});
    put_bytes(r, T_s, {0x00, 0x80});                             // -32768
    put_bytes(r, T_us, {0xFF, 0xFF});
    put_bytes(r, T_i, {0xFF, 0x7F});
    put_bytes(r, T_ui, {0x01, 0x00});
    put_bytes(r, T_l, {0x00, 0x00, 0x00, 0x80});                 // INT32_MIN
    put_bytes(r, T_ul, {0xFF, 0xFF, 0xFF, 0xFF});
    put_float(r, T_f, 0x80000000u);                               // -0
    put_double(r, T_d, 0x7FF8000000000001ull);                     // a NaN with a payload
    // Six bytes do not make a long, so the field is dumped as a string of bytes instead of a
    // number. raw, a short of one byte, goes the same way.
    put_bytes(r, T_odd, {1, 2, 3, 4, 5, 6});
    put_bytes(r, T_raw, {0x80});
    ts.push_back(r);
    // Clearing the buffer keeps values of the last record out of the fields that this one does not
    // set.
    r.assign(T_len, 0);
    put_bytes(r, T_t, {'H', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!'});  // all 12 bytes
    put_bytes(r, T_c, {0x7F});
    put_float(r, T_f, 0x00000001u);                               // the smallest denormal
    put_double(r, T_d, std::bit_cast<std::uint64_t>(-0.0));
    // Five zeros come before the 9, so a dump that ended the string at the first zero byte would
    // lose it.
    put_bytes(r, T_odd, {0, 0, 0, 0, 0, 9});                     // a trailing byte only
    ts.push_back(r);
    r.assign(T_len, 0);
    put_float(r, T_f, 0x7FC00001u);                               // a NaN with a payload
    put_double(r, T_d, std::bit_cast<std::uint64_t>(-std::numeric_limits<double>::infinity()));
    ts.push_back(r);
    r.assign(T_len, 0);
    put_float(r, T_f, std::bit_cast<std::uint32_t>(3.4028235e38f));
    // 0.1 has no exact binary form, so the digits printed must be enough to read back the very
    // same bits.
    put_double(r, T_d, std::bit_cast<std::uint64_t>(0.1));
    put_bytes(r, T_t, {'a', 'b'});
    ts.push_back(r);
    r.assign(T_len, 0);
    // This pattern is written as plain "NaN"; the one with a payload above needs its bits, as
    // "NaN:0x7fc00001".
    put_float(r, T_f, 0x7FC00000u);                               // the quiet NaN
    put_double(r, T_d, std::bit_cast<std::uint64_t>(4.9406564584124654e-324));
    ts.push_back(r);

    std::vector<std::uint32_t> t;
    for (const Bytes& b : ts) t.push_back(add("T", b));
    // These links decide the owner references expected below. t[0] hangs under o1 and n2, which
    // gives key "Dup" with nth 1 and N with nth 2. t[3] hangs under o3, whose name no other O
    // shares, so "Solo" stands bare.
    connect("O", o1, "T", t[0]);
    connect("O", o2, "T", t[1]);
    connect("O", o2, "T", t[2]);
    connect("O", o3, "T", t[3]);
    connect("N", n2, "T", t[0]);
    connect("N", n1, "T", t[3]);
    // n2 with V 7 is connected before n1 with V 0, so the order of connecting is not the order by
    // V that the set keeps.
    connect("O", o3, "N", n2);
    connect("O", o3, "N", n1);
    // dump() reads the folder by itself, so the engine lets go of the files first.
    ASSERT_EQ(db_close(), RC_OK);

    // Texts in each code page: control bytes escaped, every other byte as
    // its character in UTF-8; the raw code page escapes bytes from 0x80 as
    // version 1.2 did. Every form loads back to the same bytes.
    struct Form {
        tools::CodePage cp;
        const char* ut;   // 01 7F FF " \ E9
        const char* raw;  // 80, a string of bytes
    };
    // Byte E9 tells the two code pages apart: U+0398 in 437, U+00DA in 850. FF is U+00A0 and 80 is
    // U+00C7 in both. An escape with one backslash is the character itself, in UTF-8; one with two
    // is the escape as it stands in the JSON text.
    const Form forms[] = {
        {tools::CodePage::cp437, "\"ut\":\"\\u0001\\u007f\u00a0\\\"\\\\\u0398\"", "\"raw\":\"\u00c7\""},
        {tools::CodePage::cp850, "\"ut\":\"\\u0001\\u007f\u00a0\\\"\\\\\u00da\"", "\"raw\":\"\u00c7\""},
        {tools::CodePage::raw, "\"ut\":\"\\u0001\\u007f\\u00ff\\\"\\\\\\u00e9\"", "\"raw\":\"\\u0080\""},
    };
    for (const Form& form : forms) {
        SCOPED_TRACE(tools::code_page_name(form.cp));
        const std::string text = dump(first, form.cp);
        // Zeros at the end of a text field are dropped, but a zero with other bytes behind it is
        // kept as an escape. The twelve bytes of t thus become five characters.
        EXPECT_NE(text.find("\"t\":\"AB\\u0000xy\""), std::string::npos) << text;
        EXPECT_NE(text.find(form.ut), std::string::npos) << text;
        EXPECT_NE(text.find("\"c\":-128,\"uc\":255,\"s\":-32768,\"us\":65535,\"i\":32767,\"ui\":1,"
                            "\"l\":-2147483648,\"ul\":4294967295,\"f\":-0,\"d\":\"NaN:0x7ff8000000000001\","
                            "\"odd\":\"\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\"," + std::string(form.raw)),
                  std::string::npos)
            << text;
        if (form.cp != tools::CodePage::raw) {
            for (const char* escape : {"\\u008", "\\u009", "\\u00a", "\\u00b", "\\u00c", "\\u00d", "\\u00e", "\\u00f"}) {
                EXPECT_EQ(text.find(escape), std::string::npos) << escape;
            }
        }
        EXPECT_NE(text.find("\"f\":\"NaN:0x7fc00001\",\"d\":\"-Infinity\""), std::string::npos) << text;
        EXPECT_NE(text.find("\"f\":\"NaN\""), std::string::npos) << text;
        EXPECT_NE(text.find("\"owners\":{\"O\":{\"key\":\"Dup\",\"nth\":1},\"N\":{\"nth\":2}}"), std::string::npos)
            << text;
        EXPECT_NE(text.find("\"owners\":{\"O\":{\"key\":\"DUP\",\"nth\":2}}"), std::string::npos) << text;
        EXPECT_NE(text.find("\"owners\":{\"O\":\"Solo\",\"N\":{\"nth\":1}}"), std::string::npos) << text;

        // A new folder for each form, because a load refuses a database that already holds
        // records.
        TempDir again;
        compile_to(kAllTypes, again.file(kDictionary));
        ASSERT_TRUE(load(again, text, nullptr, nullptr, form.cp));
        EXPECT_EQ(dump(again, form.cp), text);
        // Files are numbered in dictionary order, N, O, T, and not in the order of the schema
        // text.
        const std::pair<const char*, int> files[] = {{"AT0000.dat", 2}, {"AT0001.dat", 8}, {"AT0002.dat", T_len}};
        for (const auto& [name, length] : files)
            EXPECT_EQ(record_data(again.file(name), length), record_data(first.file(name), length)) << name;
    }
}

TEST_F(DumpLoadTest, SetChainsComeBackInTheirOrder) {
    compile_to(kAllTypes, first.file(kDictionary));
    // N is kept under O in order of V, equal values in file order.
    std::string text = "{\"type\":\"O\",\"fields\":{\"Name\":\"own\"}}\n";
    // The five records get addresses 1 to 5 in the order of the list. "OWN" finds the owner stored
    // as "own", since a text key ignores letter case.
    for (int v : {5, 3, 5, 1, 3})
        text += "{\"type\":\"N\",\"fields\":{\"V\":" + std::to_string(v) + "},\"owners\":{\"O\":\"OWN\"}}\n";
    ASSERT_TRUE(load(first, text));
    ASSERT_EQ(db_open(first.prefix().c_str(), kDictionary, DB_SHARE_DENY_NONE), RC_OK);
    std::uint8_t o[8], n[2];
    // Reading the owner makes it current; the member calls below name only the types and start
    // from that record.
    ASSERT_EQ(db_read_first("O", "Name", o), RC_OK);
    std::vector<std::pair<int, std::uint32_t>> chain;
    for (int rc = db_read_member_first("O", "N", n); rc == RC_OK; rc = db_read_member_next("O", "N", n)) {
        std::uint8_t block[DB_CURRENCY_SIZE];
        db_get_currency("N", block);
        chain.emplace_back(static_cast<std::int16_t>(format::get16(n)), format::get32(block + 32));
    }
    // Pairs of V and address. The two records with V 3 keep their file order, 2 before 5, and so
    // do those with V 5, 1 before 3.
    const std::vector<std::pair<int, std::uint32_t>> want = {{1, 4}, {3, 2}, {3, 5}, {5, 1}, {5, 3}};
    EXPECT_EQ(chain, want);
}

// More owners than one counting pass of the dump takes: values shared by
// records far apart (in letter case variants, which the key takes as equal)
// are still numbered in dump order, and unique values stay bare.
TEST_F(DumpLoadTest, SharedOwnerValuesAmongManyOwnersAreNumberedInDumpOrder) {
    // The input is built in exactly the form a dump writes, so it serves as the expected output
    // too.
    compile_to("prefix \"SV\"\nrecord O {\n    Name  text[8]  key\n}\nrecord M {\n    V  long\n}\nset O -> M\n",
               first.file(kDictionary));
    constexpr int kOwners = 150000;  // more than two passes of 65,536
    // Picks 16 owners, 0, 9973 and so on up to 149595, which share the names TW0, TW1 and TW2. As
    // 9973 is odd, the spelling alternates: owner 0 is "Tw0" with nth 1, and owner 29919 is "tw0"
    // with nth 2.
    constexpr int kStep = 9973;
    std::string owners, members;
    std::map<std::string, int> seen;  // shared value (upper case) -> owners so far
    for (int i = 0; i < kOwners; ++i) {
        std::string name = std::string("n").append(std::to_string(i));
        std::string reference = "\"" + name + "\"";
        if (i % kStep == 0) {
            const std::string value = std::string("TW").append(std::to_string(i % 3));
            name = (i % 2 ? "tw" : "Tw") + std::to_string(i % 3);
            reference = "{\"key\":\"" + name + "\",\"nth\":" + std::to_string(++seen[value]) + "}";
        }
        owners += "{\"type\":\"O\",\"fields\":{\"Name\":\"" + name + "\"}}\n";
        // Besides the shared owners, numbers 7, 50007 and 100007 get a member each, to show that a
        // unique name is written bare.
        if (i % kStep == 0 || i % 50000 == 7)
            members += "{\"type\":\"M\",\"fields\":{\"V\":" + std::to_string(i) + "},\"owners\":{\"O\":" +
                       reference + "}}\n";
    }
    // A value with one owner would be dumped bare, and the text built here with "nth" would no
    // longer match.
    for (const auto& [value, count] : seen) ASSERT_GT(count, 1) << value;
    // Each member therefore refers to an owner that stands on a later line.
    const std::string text = members + owners;  // M comes first in the dictionary
    ASSERT_TRUE(load(first, text));
    const std::string dumped = dump(first);
    // The first line that differs (a diff of the whole would be huge).
    std::size_t at = 0;
    while (at < dumped.size() && at < text.size() && dumped[at] == text[at]) ++at;
    // Steps back to the start of the line that holds the first difference. At position 0 there is
    // no earlier newline, and at - 1 would wrap around. If the texts are equal, both cuts below
    // are empty.
    const std::size_t end = at == 0 ? std::string::npos : text.rfind('\n', at - 1);
    const std::size_t line = end == std::string::npos ? 0 : end + 1;
    EXPECT_EQ(dumped.substr(line, dumped.find('\n', line) - line), text.substr(line, text.find('\n', line) - line));
    EXPECT_EQ(dumped.size(), text.size());
}

// line counts from 1, and says needs to be only a part of the message.
struct BadInput {
    std::string text;
    int line;
    const char* says;
};

TEST_F(DumpLoadTest, MalformedInputNamesTheLine) {
    compile_to(kAllTypes, first.file(kDictionary));
    const std::string o = "{\"type\":\"O\",\"fields\":{\"Name\":\"a\"}}\n";
    const std::string n = "{\"type\":\"N\",\"fields\":{\"V\":1}}\n";
    // Left open on purpose: each case adds its owners object and the closing brace.
    const std::string member = "{\"type\":\"N\",\"fields\":{\"V\":1},\"owners\":";
    const BadInput cases[] = {
        {"{\"type\":\"O\",\"fields\":{\"Name\":\"a\"}\n", 1, "expected ',' or '}'"},
        {"\n\n[1,2]\n", 3, "one record, a JSON object"},
        {o + "{\"type\":\"O\",\"fields\":{\"Name\":\"a\"}} x\n", 2, "unexpected text after the value"},
        {"{\"type\":\"O\",\"type\":\"O\"}\n", 1, "appears twice"},
        {"{\"fields\":{}}\n", 1, "no \"type\""},
        {"{\"type\":\"Q\",\"fields\":{}}\n", 1, "no record type \"Q\""},
        {"{\"type\":\"O\",\"fields\":{\"Name\":\"a\"},\"extra\":1}\n", 1, "unknown member \"extra\""},
        {"{\"type\":\"O\"}\n", 1, "no \"fields\""},
        {"{\"type\":\"O\",\"fields\":{}}\n", 1, "field \"Name\" of O is missing"},
        {"{\"type\":\"O\",\"fields\":{\"Name\":\"a\",\"Nom\":1}}\n", 1, "O has no field \"Nom\""},
        {"{\"type\":\"O\",\"fields\":{\"Name\":\"123456789\"}}\n", 1, "9 bytes does not fit in 8"},
        {"{\"type\":\"O\",\"fields\":{\"Name\":5}}\n", 1, "expected a string"},
        {"{\"type\":\"O\",\"fields\":{\"Name\":\"\\u0100\"}}\n", 1, "(U+0100) is not in code page 437"},
        {"{\"type\":\"O\",\"fields\":{\"Name\":\"\\u00e9\"}}\n", 1, "KV_CODEPAGE=raw"},
        // The ends of the range of byte escapes, not only letters inside it.
        {"{\"type\":\"O\",\"fields\":{\"Name\":\"\\u0080\"}}\n", 1, "KV_CODEPAGE=raw"},
        {"{\"type\":\"O\",\"fields\":{\"Name\":\"a\\u00FF\"}}\n", 1, "KV_CODEPAGE=raw"},
        {"{\"type\":\"O\",\"fields\":{\"Name\":\"\\u00ff\"}}\n", 1, "KV_CODEPAGE=raw"},
        {"{\"type\":\"O\",\"fields\":{\"Name\":\"\\ud800\"}}\n", 1, "high surrogate without its low"},
        {"{\"type\":\"O\",\"fields\":{\"Name\":\"\xff\"}}\n", 1, "not UTF-8"},
        {"{\"type\":\"O\",\"fields\":{\"Name\":\"a\x01\"}}\n", 1, "control character"},
        {"{\"type\":\"O\",\"fields\":{\"Name\":\"a\\q\"}}\n", 1, "unknown escape"},
        {"{\"type\":\"N\",\"fields\":{\"V\":32768}}\n", 1, "outside -32768..32767"},
        {"{\"type\":\"N\",\"fields\":{\"V\":1.5}}\n", 1, "expected a whole number"},
        {"{\"type\":\"N\",\"fields\":{\"V\":01}}\n", 1, "may not begin with 0"},
        {"{\"type\":\"N\",\"fields\":{\"V\":\"1\"}}\n", 1, "expected a whole number, found a string"},
        {"{\"type\":\"N\",\"fields\":{\"V\":true}}\n", 1, "found a boolean"},
        {"{\"type\":\"O\",\"fields\":{\"Name\":" + std::string(40, '[') + "1" + std::string(40, ']') + "}}\n", 1,
         "nested too deeply"},
        {o + member + "{\"N\":\"a\"}}\n", 2, "not a member of a set owned by \"N\""},
        {o + member + "{\"O\":\"b\"}}\n", 2, "no record of O has Name \"b\""},
        {o + o + member + "{\"O\":\"A\"}}\n", 3, "2 records of O have Name \"A\""},
        {o + member + "{\"O\":{\"key\":\"a\",\"nth\":2}}}\n", 2, "only 1 record of O has Name"},
        {o + member + "{\"O\":{\"nth\":0}}}\n", 2, "whole number from 1"},
        {o + member + "{\"O\":{\"nth\":2}}}\n", 2, "no record 2 of O"},
        {o + member + "{\"O\":{\"nth\":1,\"k\":1}}}\n", 2, "unknown member \"k\" in an owner reference"},
        {n + "{\"type\":\"T\",\"fields\":{},\"owners\":{}}\n", 2, "field \"t\" of T is missing"},
    };
    // All cases share one folder, so a refused load must leave nothing that the next could trip
    // over.
    for (const BadInput& b : cases) {
        tools::LoadError e;
        EXPECT_FALSE(load(first, b.text, &e)) << b.text;
        EXPECT_EQ(e.line, b.line) << b.text << e.message;
        EXPECT_NE(e.message.find(b.says), std::string::npos) << b.text << "says: " << e.message;
    }
    EXPECT_FALSE(file_exists(first.file("AT0000.dat")));
}

// Numbers may come in any JSON spelling and are dumped in one form: 1E3 returns as 1000, -2.5e-3
// as -0.0025.
TEST_F(DumpLoadTest, FloatValuesAcceptedAndRefused) {
    compile_to("prefix F\nrecord R {\n f float\n d double\n}\n", first.file(kDictionary));
    compile_to("prefix F\nrecord R {\n f float\n d double\n}\n", second.file(kDictionary));
    const std::string good =
        "{\"type\":\"R\",\"fields\":{\"f\":1E3,\"d\":-2.5e-3}}\n"
        "{\"type\":\"R\",\"fields\":{\"f\":\"Infinity\",\"d\":\"NaN\"}}\n"
        "{\"type\":\"R\",\"fields\":{\"f\":7,\"d\":\"NaN:0xfff0000000000001\"}}\n";
    ASSERT_TRUE(load(first, good));
    EXPECT_EQ(dump(first),
              "{\"type\":\"R\",\"fields\":{\"f\":1000,\"d\":-0.0025}}\n"
              "{\"type\":\"R\",\"fields\":{\"f\":\"Infinity\",\"d\":\"NaN\"}}\n"
              "{\"type\":\"R\",\"fields\":{\"f\":7,\"d\":\"NaN:0xfff0000000000001\"}}\n");
    // 1e39 is beyond the largest float, about 3.4e38; the names are case-sensitive, so "nan" is
    // unknown; and the bits 0x00000001 are a tiny number, not a NaN.
    for (const char* bad : {"{\"type\":\"R\",\"fields\":{\"f\":1e39,\"d\":0}}",
                            "{\"type\":\"R\",\"fields\":{\"f\":0,\"d\":\"nan\"}}",
                            "{\"type\":\"R\",\"fields\":{\"f\":\"NaN:0x00000001\",\"d\":0}}"}) {
        tools::LoadError e;
        EXPECT_FALSE(load(second, bad, &e)) << bad;
        EXPECT_EQ(e.line, 1) << bad;
    }
}

TEST_F(DumpLoadTest, RefusesADatabaseThatHoldsRecords) {
    compile_to(kAllTypes, first.file(kDictionary));
    const std::string one = "{\"type\":\"N\",\"fields\":{\"V\":1}}\n";
    ASSERT_TRUE(load(first, one));
    const Bytes before = read_file(first.file("AT0000.dat"));
    std::string failure;
    // The text is valid, so the refusal comes from the second stage and arrives in failure,
    // without a line.
    EXPECT_FALSE(load(first, one, nullptr, &failure));
    EXPECT_NE(failure.find("already holds records of N"), std::string::npos) << failure;
    EXPECT_EQ(read_file(first.file("AT0000.dat")), before);
    EXPECT_FALSE(file_exists(first.file(change::kLoadWorkFolder)));
}

TEST_F(DumpLoadTest, ProgramsLoadTheSampleAndDumpItBackUnchanged) {
    // The quotes keep a path with spaces together as one argument.
    ASSERT_EQ(run_tool("kvddl", std::string("'").append(example("kestrava.ddl")) + "' " + kDictionary, first.path()).code, 0);
    ToolRun r = run_tool("kvload", std::string(". '").append(example("kestrava.jsonl")) + "'", first.path());
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("records loaded"), std::string::npos);
    EXPECT_EQ(run_tool("kvcheck", "", first.path()).code, 0);
    r = run_tool("kvdump", first.path());
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, read_text(example("kestrava.jsonl")));
    EXPECT_EQ(run_tool("kvdump", "--help").code, 0);
    EXPECT_EQ(run_tool("kvload", "--help").code, 0);
    // Wrong arguments end with code 4, set apart from 1 for bad input and 2 for a file that cannot
    // be opened.
    EXPECT_EQ(run_tool("kvload", "").code, 4);
    EXPECT_EQ(run_tool("kvdump", "a b").code, 4);
}

TEST_F(DumpLoadTest, ProgramStopsAtABadLineAndLoadsNothing) {
    ASSERT_EQ(run_tool("kvddl", std::string("'").append(example("kestrava.ddl")) + "' " + kDictionary, first.path()).code, 0);
    std::string text = read_text(example("kestrava.jsonl"));
    const std::size_t third = text.find('\n', text.find('\n') + 1) + 1;
    text.insert(third, "{\"type\":\"A_USERS\",\"fields\":{\"Name\":\"Zed\",\"SecLvl\":\"high\"}}\n");
    write_text(first.file("in.jsonl"), text);
    ToolRun r = run_tool("kvload", "in.jsonl", first.path());
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("in.jsonl:3:"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nothing loaded"), std::string::npos) << r.err;
    // Any other entry fails the test, be it a data file, a key file or a work folder left behind.
    for (const auto& entry : std::filesystem::directory_iterator(first.path()))
        EXPECT_TRUE(entry.path().filename() == kDictionary || entry.path().filename() == "in.jsonl")
            << entry.path();
    EXPECT_EQ(run_tool("kvload", "missing.jsonl", first.path()).code, 2);
}

}  // namespace
}  // namespace kvtest
