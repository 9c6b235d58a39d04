// Damage met by a change is never changed further: kvedit and kvload
// --append check the slots, key entries and set links of the records they
// touch and refuse with exit code 1, every file as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "format/bytes.h"
#include "tools/records/key_choice.h"
#include "tools/record_db.h"

namespace kvtest {
namespace {

namespace fs = std::filesystem;

// Builds a small database for a damage case, overwrites chosen bytes in its data or key files,
// runs a tool on it and compares the folder before and after. This schema and the records in
// kLines fix the slot numbers and byte offsets the cases rely on, so a change to either means
// working those out again. Files does the overwriting and every_file takes the snapshots. The
// second test runs ordinary changes on undamaged data, to show that the checks do not refuse too
// much.
const char kSchema[] = R"(prefix "DG"
record OWNER {
    Name  text[8]  key
    Size  ushort
}
record MEMBER {
    Who   text[8]  key
    N     short    key
}
record SOLO {
    Id    uchar    key
}
set OWNER -> MEMBER
)";

// OWNER A (slot 1) owns x (1) and y (2), B (2) owns y (3); z (4) has no owner.
const char kLines[] =
    R"({"type":"OWNER","fields":{"Name":"A","Size":1}}
{"type":"OWNER","fields":{"Name":"B","Size":2}}
{"type":"MEMBER","fields":{"Who":"x","N":1},"owners":{"OWNER":"A"}}
{"type":"MEMBER","fields":{"Who":"y","N":2},"owners":{"OWNER":"A"}}
{"type":"MEMBER","fields":{"Who":"y","N":3},"owners":{"OWNER":"B"}}
{"type":"MEMBER","fields":{"Who":"z","N":4}}
{"type":"SOLO","fields":{"Id":1}}
)";

// Places in a slot: the free-slot link, an owner's first and last member,
// and a member's owner and next member.
enum Place { kFreeLink = 2, kFirst = 6, kLast = 10 };
// Byte 6 holds the first member in an OWNER slot but the owner in a MEMBER slot, so an offset must
// be used with the type it belongs to: kFirst and kLast with kOwner, these two with kMember.
constexpr int kMemberOwner = 6, kMemberNext = 14;

// Each put call reads the file anew, changes one value and writes the whole file back. Calls on
// the same file therefore add up, which the loop cases need when they set a chain's head and then
// a link.
class Files {
public:
    // File names are derived from the decoded catalog, so the dictionary is read first. The folder
    // is kept by reference and must outlive this object.
    explicit Files(const TempDir& dir) : dir_(dir) {
        const std::vector<std::uint8_t> bytes = read_file(dir.file(kRecordDictionary));
        EXPECT_TRUE(format::decode_dictionary(bytes.data(), bytes.size(), c_));
    }
    std::string data(const char* type) const {
        return dir_.file(format::data_file_name(c_, tools::find_record_type(c_, type)));
    }
    // Writes a 32-bit value into slot `a` of type t at `offset`.
    void put_slot32(const char* t, std::uint32_t a, int offset, std::uint32_t value) const {
        std::vector<std::uint8_t> f = read_file(data(t));
        // The slot length is read from byte 20 of the file header. Slots follow the 32-byte header
        // and count from 1, so slot 3 begins at 32 + 2 * length; slot 0 would wrap in a - 1 and
        // must not be passed.
        const std::size_t length = format::get16(f.data() + 20);
        format::put32(f.data() + 32 + (a - 1) * length + offset, value);
        write_file(data(t), f);
    }
    // Serves for the 16-bit word at offset 0 of a slot, where its data begins; put_data16 follows
    // that same word, so it cannot be used on a slot after this has spoiled it.
    void put_slot16(const char* t, std::uint32_t a, int offset, std::uint16_t value) const {
        std::vector<std::uint8_t> f = read_file(data(t));
        const std::size_t length = format::get16(f.data() + 20);
        format::put16(f.data() + 32 + (a - 1) * length + offset, value);
        write_file(data(t), f);
    }
    // Writes a 16-bit value at `offset` of the data of the record in slot `a`.
    void put_data16(const char* t, std::uint32_t a, int offset, std::uint16_t value) const {
        std::vector<std::uint8_t> f = read_file(data(t));
        const std::size_t length = format::get16(f.data() + 20);
        std::uint8_t* slot = f.data() + 32 + (a - 1) * length;
        // The slot's first word says where its data starts, so the links before the data need not
        // be counted. For MEMBER, offset 8 skips the text[8] of Who and lands on N: writing 5
        // there for x leaves the key file still listing the old value 1.
        format::put16(slot + format::get16(slot) + offset, value);
        write_file(data(t), f);
    }
    // Writes a 16-bit value at `offset` of the first page of key `key` of
    // type t's key file.
    void put_key_page16(const char* t, int key, int offset, std::uint16_t value) const {
        const std::string path = dir_.file(format::key_file_name(c_, tools::find_record_type(c_, t)));
        std::vector<std::uint8_t> f = read_file(path);
        const std::uint16_t page = format::get16(f.data() + 16 + 2 * key);
        // Pages are 512 bytes, counted from 1 after a 32-byte header: page 1 starts at 512 - 480 =
        // 32 and page 2 at 544. A key without a page (number 0) would give a place before the
        // buffer, so the key must have entries.
        format::put16(f.data() + std::size_t(page) * 512 - 480 + offset, value);
        write_file(path, f);
    }
    // Changes just the head of the chain, at byte 16 of the header. Pointing it at a live slot,
    // such as 4 for z, makes that slot count as free while the key file still names it.
    void put_free_head(const char* t, std::uint32_t a) const {
        std::vector<std::uint8_t> f = read_file(data(t));
        format::put32(f.data() + 16, a);
        write_file(data(t), f);
    }

private:
    const TempDir& dir_;
    format::Catalog c_;
};

constexpr const char* kOwner = "OWNER";
constexpr const char* kMember = "MEMBER";
constexpr const char* kSolo = "SOLO";

// Keyed by file name, so comparing two of these maps finds a file that was added or removed as
// well as one whose bytes differ.
std::map<std::string, std::vector<std::uint8_t>> every_file(const TempDir& dir) {
    std::map<std::string, std::vector<std::uint8_t>> out;
    for (const auto& e : fs::directory_iterator(dir.path())) out[e.path().filename().string()] = read_file(e.path().string());
    return out;
}

// `damage` runs on a freshly built database, and `says` is a part of the expected error text,
// chosen to show which check stopped the tool.
struct DamageCase {
    const char* name;
    std::function<void(const Files&)> damage;
    const char* tool;
    const char* arguments;  // {IN} is a file holding `input`
    const char* input;
    const char* says;
};

TEST(DamageMet, IsRefusedAndLeftAsItIs) {
    // Slots are numbered per type in the order of kLines. Setting kFirst of OWNER 1 to 4 thus
    // makes A's chain start at z instead of x, and setting kMemberNext of MEMBER 3 to 4 makes B's
    // last member go on to z.
    const std::vector<DamageCase> cases = {
        {"a live slot linked on the free-slot chain",
         [](const Files& f) { f.put_slot32(kMember, 1, kFreeLink, 3); }, "kvedit", ". MEMBER Who=x --set N=9", "",
         "on the free-slot chain"},
        {"a key entry naming a free slot",
         [](const Files& f) { f.put_free_head(kMember, 4); }, "kvedit", ". MEMBER Who=z --set N=7", "",
         "holds no record"},
        {"a key value without its entry",
         [](const Files& f) { f.put_data16(kMember, 1, 8, 5); }, "kvedit",
         ". MEMBER Who=x --set N=7", "", "holds no entry for it"},
        {"an owner whose chain starts elsewhere",
         [](const Files& f) { f.put_slot32(kOwner, 1, kFirst, 4); }, "kvedit", ". MEMBER Who=x --set N=9", "",
         "does not start with it"},
        {"a member whose previous member does not link back",
         [](const Files& f) { f.put_slot32(kMember, 1, kMemberNext, 0); }, "kvedit",
         ". MEMBER N=2 --disconnect OWNER", "", "does not link back to it"},
        {"a member of another owner on the chain walked",
         [](const Files& f) { f.put_slot32(kMember, 3, kMemberOwner, 1); }, "kvedit",
         ". OWNER Name=B --delete --disconnect-members", "", "is not linked to it as such"},
        {"the owner connected to has a last member that goes on",
         [](const Files& f) { f.put_slot32(kMember, 3, kMemberNext, 4); }, "kvedit",
         ". MEMBER Who=z --connect OWNER Name=B", "", "is not linked to it as such"},
        {"the owner of an added record has one end only",
         [](const Files& f) { f.put_slot32(kOwner, 2, kLast, 0); }, "kvedit",
         R"(. --add '{"type":"MEMBER","fields":{"Who":"w","N":5},"owners":{"OWNER":"B"}}')", "",
         "do not agree"},
        {"the owner of an appended record has one end only",
         [](const Files& f) { f.put_slot32(kOwner, 2, kLast, 0); }, "kvload", ". --append {IN}",
         R"({"type":"MEMBER","fields":{"Who":"w","N":5},"owners":{"OWNER":"B"}})"
         "\n",
         "do not agree"},
        {"an owner type's free-slot chain in a loop, met by --add",
         [](const Files& f) {
             // The head names slot 2 and slot 2 names itself, so a walk along the chain goes 2, 2,
             // 2 and never meets an end.
             f.put_free_head(kOwner, 2);
             f.put_slot32(kOwner, 2, kFreeLink, 2);
         },
         "kvedit", R"(. --add '{"type":"SOLO","fields":{"Id":2}}')", "", "the database is damaged"},
        // Records without owners: only the damage found reading the records
        // of the owner types (which owner references count) stops these.
        {"an owner type's free-slot chain in a loop, met by --append",
         [](const Files& f) {
             f.put_free_head(kOwner, 2);
             f.put_slot32(kOwner, 2, kFreeLink, 2);
         },
         "kvload", ". --append {IN}", R"({"type":"SOLO","fields":{"Id":2}})"
                                      "\n",
         "the database is damaged (kvcheck shows where); nothing added"},
        {"a data offset outside its slot, met by --append",
         [](const Files& f) { f.put_slot16(kOwner, 1, 0, 0xFFFF); }, "kvload", ". --append {IN}",
         R"({"type":"SOLO","fields":{"Id":2}})"
         "\n",
         "the database is damaged (kvcheck shows where); nothing added"},
        {"a key page whose entry count runs past the page",
         [](const Files& f) { f.put_key_page16(kMember, 0, 4, 500); }, "kvedit", ". MEMBER Who=x --set N=9", "",
         "entry_count is 500"},
        {"a key page whose right link names a page past the file",
         [](const Files& f) { f.put_key_page16(kOwner, 0, 2, 40); }, "kvedit", ". OWNER Name=B --set Size=9", "",
         "kvrepair mends it"},
        {"an owner's first member ending the chain while its last names another",
         [](const Files& f) { f.put_slot32(kMember, 1, kMemberNext, 0); }, "kvedit",
         ". MEMBER Who=x --disconnect OWNER", "", "the database is damaged"},
        {"the same met by deleting the owner with its members",
         [](const Files& f) { f.put_slot32(kMember, 1, kMemberNext, 0); }, "kvedit",
         ". OWNER Name=A --delete --disconnect-members", "", "the database is damaged"},
        {"a free-slot chain in a loop where the append takes its slot",
         [](const Files& f) {
             // Here the loop is in the type being added, so it is met when a slot is taken and has
             // its own message, unlike the loops in OWNER above.
             f.put_free_head(kSolo, 1);
             f.put_slot32(kSolo, 1, kFreeLink, 1);
         },
         "kvload", ". --append {IN}", R"({"type":"SOLO","fields":{"Id":2}})"
                                      "\n",
         "the free-slot chain runs in a loop"},
    };
    for (const DamageCase& k : cases) {
        SCOPED_TRACE(k.name);
        TempDir dir, input;
        ASSERT_NO_FATAL_FAILURE(make_record_db(dir, kSchema, kLines));
        // The damage comes before the snapshot below, so "unchanged" means that the damaged bytes
        // too are still as they were put.
        k.damage(Files(dir));
        write_text(input.file("in.jsonl"), k.input);
        std::string arguments = k.arguments;
        // The input file lies in a folder of its own, which keeps it out of the snapshots. Its
        // path is quoted because the arguments are one command line.
        if (const auto at = arguments.find("{IN}"); at != std::string::npos)
            arguments.replace(at, 4, std::string("'").append(input.file("in.jsonl")) + "'");
        const auto before = every_file(dir);
        const ToolRun r = run_tool(k.tool, arguments, dir.path());
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_NE(r.err.find(k.says), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        // Compared inside EXPECT_TRUE, so that a failure prints this message and not the bytes of
        // two whole folders.
        EXPECT_TRUE(every_file(dir) == before) << "a file was changed";
    }
}

// The checks find nothing on a whole database: every kind of change still
// goes through (the table of changes in edit_test.cpp shows their lines).
TEST(DamageMet, NoneOnAWholeDatabase) {
    // The runs share one database and build on each other. N=2 picks one record where Who=y would
    // match two; z joins B before B is deleted, so that deletion has two members to disconnect,
    // and the last run needs A still there.
    const std::vector<std::pair<const char*, const char*>> runs = {
        {"kvedit", ". MEMBER Who=x --set N=9"},
        {"kvedit", ". MEMBER N=2 --disconnect OWNER"},
        {"kvedit", ". MEMBER Who=z --connect OWNER Name=B"},
        {"kvedit", ". OWNER Name=B --delete --disconnect-members"},
        {"kvedit", R"(. --add '{"type":"MEMBER","fields":{"Who":"w","N":5},"owners":{"OWNER":"A"}}')"},
    };
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(make_record_db(dir, kSchema, kLines));
    for (const auto& [tool, arguments] : runs) {
        const ToolRun r = run_tool(tool, arguments, dir.path());
        EXPECT_EQ(r.code, 0) << arguments << ": " << r.err;
        // Exit code 0 shows just that the tool accepted the change; this shows that the links and
        // keys it wrote agree, before the next run builds on them.
        EXPECT_EQ(check_problems(dir), "") << arguments;
    }
}

}  // namespace
}  // namespace kvtest
