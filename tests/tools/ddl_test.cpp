// The schema language: the Kestrava schema as the programs need it, the
// compile -> print -> compile round trip (also for dictionaries the text did
// not make), what the printer notes, and the errors of bad schemas with
// their lines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/schema.h"
#include "format/bytes.h"
#include "engine/dictionary.h"
#include "format/writer/dictionary_writer.h"
#include "support/engine_fixture.h"
#include "support/temp_dir.h"
#include "tools/kvddl/ddl.h"
#include "tools/tool_fixture.h"

namespace kvtest {
namespace {

// Takes schema text through the compiler to dictionary bytes, decodes those to a catalog and
// prints them as text again, checking each stage against the next. The round-trip tests compare
// bytes and text, while the printer tests alter single bytes of a compiled dictionary, since the
// language has no way to write such contents. The error tests call the parser directly and look at
// line numbers and messages, and the last test runs the kvddl program itself. The helpers report a
// failure without stopping, so a test goes on with whatever result was left.
std::vector<std::uint8_t> compile(const std::string& text) {
    std::vector<std::uint8_t> bytes;
    std::vector<tools::SchemaError> errors;
    EXPECT_TRUE(tools::compile_schema(text, bytes, errors))
        << (errors.empty() ? "" : std::to_string(errors[0].line) + ": " + errors[0].message);
    return bytes;
}

format::Catalog decode(const std::vector<std::uint8_t>& bytes) {
    format::Catalog c;
    EXPECT_TRUE(format::decode_dictionary(bytes.data(), bytes.size(), c));
    return c;
}

// Decoding comes first, so altered bytes reach the printer only if the decoder still accepts them.
// The notes are handed back when `notes_out` is given; callers that want just the text leave it
// null.
std::string print(const std::vector<std::uint8_t>& bytes, std::vector<std::string>* notes_out = nullptr) {
    std::vector<std::string> notes;
    std::string text = tools::print_schema(decode(bytes), notes);
    if (notes_out) *notes_out = notes;
    return text;
}

// Finds a field by name and works out where it lies in the record's data. The result points into
// `c` and is good only while that catalog lives; when nothing matches, it is null and `*offset`
// keeps its old value.
const format::FieldEntry* field(const format::Catalog& c, const std::string& type, const std::string& name,
                                int* offset) {
    for (const auto& r : c.record_types) {
        if (type != r.name) continue;
        int at = 0;
        for (int i = 0; i < r.field_count; ++i) {
            const auto& f = c.fields[static_cast<std::size_t>(r.first_field + i)];
            if (name == f.name) {
                *offset = at;
                return &f;
            }
            // The catalog's lengths are summed with no padding between fields: after a text[20]
            // the next field lies at 20.
            at += f.length;
        }
    }
    return nullptr;
}

// The programs use fixed offsets and widths from app/schema.h while the schema is a text file, so
// a field moved or resized in one of them must be changed in the other. This test is where a
// mismatch shows.
TEST(KestravaSchema, GivesTheProgramsTheLayoutTheyRead) {
    std::string text = read_text(example("kestrava.ddl"));
    format::Catalog c = decode(compile(text));
    EXPECT_EQ(c.file_prefix, "KV01");
    ASSERT_EQ(c.record_types.size(), 7u);
    const char* names[] = {app::kUsers, app::kFiles, app::kReceivers, app::kGroups, app::kMembers, app::kGlobal,
                           app::kSecurityLevels};
    // Runs parallel to `names`, in the order of the record types in the schema. A record may be
    // shorter than its room but not longer.
    const std::size_t rooms[] = {app::kUserRoom, app::kFileRoom, app::kReceiverRoom, app::kGroupRoom,
                                 app::kMemberRoom, app::kGlobalRoom, 1024};
    for (std::size_t t = 0; t < 7; ++t) {
        EXPECT_STREQ(c.record_types[t].name, names[t]);
        EXPECT_LE(c.record_types[t].data_length, rooms[t]) << names[t];
    }
    // What the programs assume about a field: `place` gives its offset and width in the data,
    // `code` its type byte in the dictionary.
    struct Want {
        const char* type;
        const char* field;
        app::FieldPlace place;
        std::uint8_t code;
        bool key;
    };
    const Want wants[] = {
        {app::kUsers, app::kName, app::kUserName, 0x01, true},
        {app::kUsers, "SecLvl", app::kUserSecurityLevel, 0x02, false},
        {app::kFiles, app::kFile, app::kFileName, 0x01, true},
        {app::kFiles, app::kUploader, app::kFileUploader, 0x01, true},
        {app::kFiles, "Expires", app::kFileExpires, 0x88, false},
        {app::kReceivers, app::kDnloader, app::kReceiverName, 0x01, true},
        {app::kGroups, app::kGroup, app::kGroupName, 0x01, true},
        {app::kGroups, app::kHost, app::kGroupHost, 0x01, true},
        {app::kMembers, app::kMember, app::kMemberName, 0x01, true},
        {app::kGlobal, app::kGlobalKey, app::kGlobalSelector, 0x01, true},
        {app::kGlobal, "ImportDir", app::kImporterDirectory, 0x01, false},
    };
    for (const Want& w : wants) {
        int offset = -1;
        const format::FieldEntry* f = field(c, w.type, w.field, &offset);
        ASSERT_NE(f, nullptr) << w.type << "." << w.field;
        EXPECT_EQ(static_cast<std::size_t>(offset), w.place.offset) << w.field;
        EXPECT_EQ(f->length, w.place.width) << w.field;
        EXPECT_EQ(f->type, w.code) << w.field;
        // The lowest bit of the flags marks a key; other bits are masked off so that they cannot
        // fail the comparison.
        EXPECT_EQ((f->flags & 1) != 0, w.key) << w.field;
    }
    int offset = 0;
    EXPECT_NE(field(c, app::kSecurityLevels, app::kSecLvl, &offset), nullptr);
    // The two sets, reached the way the engine names them.
    ASSERT_EQ(c.owner_of.size(), 2u);
    // The position in owner_of counts here: the set with receivers as members must be declared
    // before the one with group members.
    EXPECT_STREQ(c.record_types[c.owner_of[0].member_type].name, app::kReceivers);
    EXPECT_STREQ(c.record_types[c.owner_of[1].member_type].name, app::kMembers);
    // Record types 1 and 3 are kFiles and kGroups in the order checked above; each must own
    // exactly one of the two sets.
    EXPECT_EQ(c.record_types[1].owner_of_count, 1);
    EXPECT_EQ(c.record_types[3].owner_of_count, 1);
    EXPECT_EQ(format::validate_catalog(c), "");
}

// A schema with every type, given and assigned key numbers, quoted names,
// ordered sets and chains whose order only one declaration order rebuilds.
const char kEveryType[] = R"(# every type
prefix "X$1"
record "odd name" {
    c      char       key 5
    uc     uchar      key
    t      text[40]   key 0
    ut     utext[9]
    s      short      key 2
    us     ushort
    i      int
    ui     uint
    l      long
    ul     ulong      key 7
    f      float
    d      double
    wide   long[6]
    "a b"  0x20
}
record B {
    v  text[3]
}
record C {
    w  short  key
}
set B -> C
set "odd name" -> C order w
set B -> B
set "odd name" -> B order v
)";

// Empty names, which only the quoted form can write: a record type, key and
// order field, and the prefix.
const char kEmptyNames[] = R"(prefix ""
record "" {
    ""  short    key
    x   text[4]
}
record E {
    ""  text[2]  key
}
set "" -> E order ""
)";

// Equal bytes show that printing lost nothing, and equal text from the second print shows that the
// printed form is stable. Either could fail alone, for example if the printer dropped a detail the
// same way both times.
TEST(SchemaRoundTrip, CompilePrintCompileGivesTheSameBytes) {
    for (const std::string& text :
         {read_text(example("kestrava.ddl")), std::string(kEveryType), std::string(kEmptyNames)}) {
        const std::vector<std::uint8_t> first = compile(text);
        std::vector<std::string> notes;
        const std::string printed = print(first, &notes);
        // A note means that the text could not carry something, so compiled dictionaries must give
        // none. The message is built only on failure, when the list has an element for front() to
        // return.
        EXPECT_TRUE(notes.empty()) << notes.front();
        const std::vector<std::uint8_t> second = compile(printed);
        EXPECT_EQ(second, first) << printed;
        EXPECT_EQ(print(second), printed);
    }
}

// The key numbers run against the order of the fields (Name 1, N 0), so leaving them out would
// change the dictionary. The text also fixes the layout: columns padded to the longest entry plus
// two spaces, and a blank line between blocks.
TEST(SchemaRoundTrip, PrintsCanonicalTextBackUnchanged) {
    const std::string canonical =
        "prefix \"TS\"\n\nrecord A {\n    Name  text[20]  key 1\n    N     ushort    key 0\n}\n\n"
        "record B {\n    Label  text[5]\n}\n\nset A -> B order Label\n";
    EXPECT_EQ(print(compile(canonical)), canonical);
}

TEST(SchemaRoundTrip, DictionaryOfAnotherWriterRebuildsItsChains) {
    // Sets declared so that X's member-of chain lists owner B before owner A
    // while A's owner-of chain lists X after Y: printing the sets owner by
    // owner would rebuild neither.
    format::SchemaSpec s;
    s.file_prefix = "AB";
    for (const char* n : {"A", "B", "X", "Y"})
        s.records.push_back({n, {int_field("k", 0x02, 2, true)}});
    // Grouping by owner fails either way. With A's sets first, X would list A before B; with B's
    // first, Y would list B before A, though here it lists A first. The printer has to mix the
    // owners to satisfy the four chains at once.
    s.sets = {{"B", "X", false, ""}, {"A", "Y", true, "k"}, {"A", "X", false, ""}, {"B", "Y", false, ""}};
    std::vector<std::uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(format::build_dictionary(s, bytes, error)) << error;
    std::vector<std::string> notes;
    const std::string printed = print(bytes, &notes);
    EXPECT_TRUE(notes.empty());
    // These bytes come from build_dictionary and not from schema text, so the printer has just the
    // chains in the dictionary to find a working order of declaration from.
    EXPECT_EQ(compile(printed), bytes) << printed;
}

TEST(SchemaPrinter, NotesWhatTheTextCannotCarry) {
    std::vector<std::uint8_t> bytes = compile("prefix P\nrecord A {\n  x short key\n  y text[4]\n}\n");
    format::Catalog c = decode(bytes);
    const std::size_t rt = format::kDictionaryHeaderSize;
    // The field entries follow the record type entries. There is one record type here, so they
    // start one entry after `rt`; with more types this offset would be wrong.
    const std::size_t fields = rt + format::kRecordTypeEntrySize;
    // x takes 2 bytes and y takes 4, so the fields add up to 6 and a length of 9 leaves 3 bytes
    // that no field describes.
    format::put16(bytes.data() + rt + 12, 9);                       // data length beyond the fields
    bytes[fields + format::kFieldEntrySize + 0] = 0x40;             // unknown type code of y
    // y is the second field, hence one whole entry past `fields`. It is not a key, so the language
    // offers no place to write its number.
    format::put16(bytes.data() + fields + format::kFieldEntrySize + 37, 3);  // key number on a non-key
    bytes[5] = 'x';                                                 // header bytes 0..95
    std::vector<std::string> notes;
    const std::string printed = print(bytes, &notes);
    std::string all;
    for (const auto& n : notes) all += n + "\n";
    EXPECT_NE(all.find("data length of 9 bytes"), std::string::npos) << all;
    EXPECT_NE(all.find("unknown type code 0x40"), std::string::npos) << all;
    EXPECT_NE(all.find("carries key number 3"), std::string::npos) << all;
    EXPECT_NE(all.find("header bytes"), std::string::npos) << all;
    // The notes also stand at the top of the text, as # lines that the compiler skips, so they
    // stay with the schema when it is saved.
    EXPECT_EQ(printed.rfind("# note: ", 0), 0u);
    // The unknown code is printed as a code and refused, on its own line.
    std::vector<std::uint8_t> out;
    std::vector<tools::SchemaError> errors;
    EXPECT_FALSE(tools::compile_schema(printed, out, errors));
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors[0].message.find("unknown type code 0x40"), std::string::npos);
    // The length 4 from text[4] is kept beside the unknown code, so the printed line still shows
    // how much room the field takes.
    EXPECT_NE(printed.find("0x40[4]"), std::string::npos);
}

// Bytes the engine opens past but the text does not carry: the notes name
// each one, and compiling the text changes nothing else.
TEST(SchemaPrinter, NotesEveryByteTheTextDoesNotGiveBack) {
    const std::vector<std::uint8_t> good = compile("prefix P\nrecord A {\n  x short key\n}\n");
    const std::size_t rt = format::kDictionaryHeaderSize;
    const std::size_t fields = rt + format::kRecordTypeEntrySize;
    struct Case {
        const char* name;
        std::size_t offset;
        std::uint8_t value;
    };
    // Names are stored in fixed space ending in a NUL. The field name x begins 5 bytes into its
    // entry with its NUL at 6, so byte 9 lies behind the end and reading the name never meets it.
    // The chain heads go unread for a similar reason: the record type belongs to no set, so there
    // is no chain to follow.
    const Case cases[] = {
        {"a byte after the NUL of a field name", fields + 5 + 4, 'Z'},
        {"a byte after the NUL of a record type name", rt + 14 + 3, 'Q'},
        {"a byte after the NUL of the file prefix", 104 + 3, 'Z'},
        {"the member-of chain head of an empty chain", rt + 0, 5},
        {"the owner-of chain head of an empty chain", rt + 4, 7},
        {"a field entry's reserved bytes", fields + 3, 0x12},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<std::uint8_t> bytes = good;
        bytes[k.offset] = k.value;
        std::vector<std::string> notes;
        const std::string printed = print(bytes, &notes);
        std::string all;
        for (const auto& n : notes) all += n + "\n";
        // The note must give the exact position in the file, which tells the user what a
        // recompiled dictionary would lose.
        EXPECT_NE(all.find("compiling the text changes byte " + std::to_string(k.offset) + " of the file"),
                  std::string::npos)
            << all;
        std::vector<std::uint8_t> again;
        std::vector<tools::SchemaError> errors;
        ASSERT_TRUE(tools::compile_schema(printed, again, errors)) << printed;
        // One byte was altered and the recompiled dictionary equals the original, so that byte is
        // the sole difference the text makes.
        EXPECT_EQ(again, good);
    }
}

// The decoder lets these indexes through, so the printer has to check their range itself before it
// follows them into another table.
TEST(SchemaPrinter, SurvivesDamagedIndexes) {
    const std::vector<std::uint8_t> good =
        compile("prefix P\nrecord A {\n  x short key\n}\nrecord B {\n  y short\n}\nset A -> B order y\n");
    struct Damage {
        std::size_t offset;  // of a 16-bit word
        std::uint16_t value;
    };
    const std::size_t rt = format::kDictionaryHeaderSize;
    // With two record types and one set, the link tables start after two entries: the member-of
    // entry takes 4 bytes, and the owner-of entry follows at links + 4.
    const std::size_t links = rt + 2 * format::kRecordTypeEntrySize;
    const Damage damages[] = {
        {rt + 8, 500},                                   // first_field out of range
        {rt + 10, 900},                                  // field_count out of range
        {rt + 4, 77},                                    // owner_of_first out of range
        {rt + format::kRecordTypeEntrySize + 0, 99},     // member_of_first out of range
        {links + 2, 31},                                 // member-of owner_type out of range
        {links + 4 + 2, 200},                            // owner-of member_type out of range
        {links + 4 + 4, 40},                             // order field out of range
    };
    for (const Damage& d : damages) {
        std::vector<std::uint8_t> bytes = good;
        format::put16(bytes.data() + d.offset, d.value);
        std::vector<std::string> notes;
        std::string printed = print(bytes, &notes);
        // A bad index must be reported and not just skipped, or the text would look like a full
        // account of the dictionary.
        EXPECT_FALSE(notes.empty()) << "damage at " << d.offset;
        EXPECT_NE(printed.find("prefix"), std::string::npos);
    }
}

// `line` counts from 1, and `says` is a part of the message, so the wording around it may change
// without breaking the test.
struct BadSchema {
    const char* text;
    int line;
    const char* says;
};

TEST(SchemaErrors, NameTheLineAndWhatIsWrong) {
    const BadSchema cases[] = {
        {"record A {\n x short\n}\n", 1, "no prefix line"},
        {"prefix \"ABCDE\"\nrecord A {\n x short\n}\n", 1, "longer than 4 characters"},
        {"prefix P\nprefix Q\nrecord A {\n x short\n}\n", 2, "given twice (first on line 1)"},
        {"prefix P\n", 1, "declares no record types"},
        {"prefix P\nrecord A {\n x shortish\n}\n", 3, "unknown type 'shortish'"},
        {"prefix P\nrecord A {\n x 0x40\n}\n", 3, "unknown type code 0x40"},
        {"prefix P\nrecord A {\n x text\n}\n", 3, "text needs a length"},
        {"prefix P\nrecord A {\n x text[0]\n}\n", 3, "a length is 1 to 65535"},
        {"prefix P\nrecord A {\n x text[4\n}\n", 3, "expected ']'"},
        {"prefix P\nrecord A {\n x short key 8\n}\n", 3, "key numbers are 0 to 7"},
        {"prefix P\nrecord A {\n x short key 2\n y short key 2\n}\n", 4, "already taken by field 'x' (line 3)"},
        {"prefix P\nrecord A {\n a char key\n b char key\n c char key\n d char key\n e char key\n f char key\n"
         " g char key\n h char key\n i char key\n}\n",
         11, "at most 8 keys"},
        {"prefix P\nrecord A {\n x text[248] key\n}\n", 3, "at most 247 bytes"},
        {"prefix P\nrecord A {\n x long[2] key\n}\n", 3, "shorter than its type (4 bytes)"},
        {"prefix P\nrecord A {\n x short\n x long\n}\n", 4, "declared twice in the record type (first on line 3)"},
        {"prefix P\nrecord A {\n x short\n}\nrecord A {\n y short\n}\n", 5, "declared twice (first on line 2)"},
        {"prefix P\nrecord A {\n}\n", 2, "has no fields"},
        {"prefix P\nrecord A {\n x short\n", 3, "is not closed with '}'"},
        {"prefix P\nrecord A {\n x short\nrecord B {\n y short\n}\n", 4, "record type 'A' (line 2) is not closed"},
        {"prefix P\nrecord A\n x short\n", 2, "expected '{' after the record type name 'A'"},
        {"prefix P\nrecord A { x short }\n", 2, "each field goes on a line of its own"},
        {"prefix P\nrecord A {\n x short key 1 extra\n}\n", 3, "unexpected 'extra' after the field 'x'"},
        {"prefix P\nrecord A {\n x short\n}\nset A -> Z\n", 5, "no record type 'Z'"},
        {"prefix P\nrecord A {\n x short\n}\nset Q -> A\n", 5, "no record type 'Q'"},
        {"prefix P\nrecord A {\n x short\n}\nset A B\n", 5, "expected '->'"},
        {"prefix P\nrecord A {\n x short\n}\nset A -> A\nset A -> A\n", 6, "declared twice (first on line 5)"},
        {"prefix P\nrecord A {\n x short\n}\nset A -> A order y\n", 5, "order field 'y' is not a field of A"},
        {"prefix P\nrecord A {\n x short\n}\nfield A\n", 5, "expected 'prefix', 'record' or 'set'"},
        {"prefix \"P\nrecord A {\n x short\n}\n", 1, "not closed on its line"},
        {"prefix \"P\\q\"\nrecord A {\n x short\n}\n", 1, "unknown escape"},
        {"prefix P\nrecord A {\n x short ;\n}\n", 3, "unexpected ';'"},
        {"prefix P\nrecord \"0123456789012345678901234567890123\" {\n x short\n}\n", 2, "at most 31 characters"},
        {"prefix P\nrecord A {\n x text[1000]\n}\nset A -> A\n", 2, "more than 1024"},
    };
    for (const BadSchema& b : cases) {
        format::SchemaSpec schema;
        std::vector<tools::SchemaError> errors;
        EXPECT_FALSE(tools::parse_schema(b.text, schema, errors)) << b.text;
        ASSERT_FALSE(errors.empty()) << b.text;
        bool found = false;
        // The expected error may come at any place in the list, since one mistake can lead to
        // further errors after it.
        for (const auto& e : errors)
            if (e.line == b.line && e.message.find(b.says) != std::string::npos) found = true;
        EXPECT_TRUE(found) << "schema:\n" << b.text << "first error: line " << errors[0].line << ": "
                           << errors[0].message;
    }
}

TEST(SchemaErrors, ReportsEveryStatementThatIsWrong) {
    format::SchemaSpec schema;
    std::vector<tools::SchemaError> errors;
    EXPECT_FALSE(tools::parse_schema("prefix P\nrecord A {\n x bad\n y text\n z short\n}\nset A -> Q\n", schema, errors));
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[0].line, 3);
    EXPECT_EQ(errors[1].line, 4);
    EXPECT_EQ(errors[2].line, 7);
}

// Runs the built program in the temporary folder, so the short file names resolve there, and later
// steps use OUT.DBD from the first.
TEST(KvddlProgram, CompilesPrintsAndReports) {
    TempDir dir;
    write_text(dir.file("s.ddl"), "prefix P\nrecord A {\n  Name  text[9]  key\n}\n");
    ToolRun r = run_tool("kvddl", "s.ddl OUT.DBD", dir.path());
    EXPECT_EQ(r.code, 0) << r.err;
    r = run_tool("kvddl", "--print OUT.DBD", dir.path());
    EXPECT_EQ(r.code, 0);
    // The input was indented by two spaces and had no blank line, so this is the printer's own
    // layout and not the source given back. A single key needs no number.
    EXPECT_EQ(r.out, "prefix \"P\"\n\nrecord A {\n    Name  text[9]  key\n}\n");
    EXPECT_EQ(run_tool("kvddl", "--check s.ddl", dir.path()).code, 0);

    write_text(dir.file("bad.ddl"), "prefix P\nrecord A {\n  Name  text[9]  kee\n}\n");
    r = run_tool("kvddl", "bad.ddl NEW.DBD", dir.path());
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("bad.ddl:3: unexpected 'kee' after the field 'Name'"), std::string::npos) << r.err;
    // A schema with errors must leave no output file, so a later step cannot pick up a half-made
    // dictionary.
    EXPECT_FALSE(file_exists(dir.file("NEW.DBD")));

    write_text(dir.file("SHORT.DBD"), "too short");
    // Exit codes tell the kinds of failure apart: 1 for errors in the schema, 2 for a file that is
    // missing or is not a dictionary, 4 for a wrong number of arguments.
    EXPECT_EQ(run_tool("kvddl", "--print SHORT.DBD", dir.path()).code, 2);
    EXPECT_EQ(run_tool("kvddl", "missing.ddl X.DBD", dir.path()).code, 2);
    EXPECT_EQ(run_tool("kvddl", "", dir.path()).code, 4);
    EXPECT_EQ(run_tool("kvddl", "a b c", dir.path()).code, 4);
    r = run_tool("kvddl", "--help", dir.path());
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("Usage: kvddl"), std::string::npos);
}

}  // namespace
}  // namespace kvtest
