// kvrepair on single damaged fields of the sample database: for each, the
// records kept (the dump as before) or the exact records named as not kept,
// the field corrected, and the exit code; and the exact records named when
// the data file is cut short.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "format/bytes.h"
#include "engine/dictionary.h"
#include "format/catalog.h"
#include "support/temp_dir.h"
#include "tools/kvcheck/check_folder.h"
#include "tools/cli/options.h"
#include "tools/kvload/load.h"
#include "tools/kvrepair/repair.h"
#include "tools/kvrepair/repair_folder.h"
#include "tools/tool_fixture.h"

namespace kvtest {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Files = std::map<std::string, Bytes>;
using format::get16;
using format::get32;
using format::put16;
using format::put32;

// The sample database of the examples, loaded once per test.
class RepairEvidence : public ::testing::Test {
public:
    // Builds the sample in-process and keeps three things to compare with: the dictionary, the
    // bytes of every other file, and the dump. Tests damage copies of these and write them to
    // folders of their own, so the folder good stays as loaded.
    void SetUp() override {
        compile_to(read_text(example("kestrava.ddl")), good.file("KV01CDB.DBD"));
        dictionary = read_file(good.file("KV01CDB.DBD"));
        std::string error;
        ASSERT_TRUE(change::load_dictionary(platform::host_file_system(), good.file("KV01CDB.DBD"), catalog, error)) << error;
        tools::LoadPlan plan;
        tools::LoadError bad;
        ASSERT_TRUE(tools::read_load_input(catalog, read_text(example("kestrava.jsonl")), plan, bad)) << bad.message;
        ASSERT_TRUE(tools::load_plan(platform::host_file_system(), good.path(), "KV01CDB.DBD", catalog, dictionary, plan, error)) << error;
        // The dictionary is left out because it is kept apart: plan_repair takes it as an argument
        // of its own, and no test damages it.
        for (const auto& e : fs::directory_iterator(good.path()))
            if (e.is_regular_file() && e.path().filename() != "KV01CDB.DBD")
                files[e.path().filename().string()] = read_file(e.path().string());
        dump = run_tool("kvdump", "'" + good.path() + "'").out;
        // An empty reference dump would let a later comparison succeed when kvdump had failed both
        // times.
        ASSERT_FALSE(dump.empty());
    }

    // Gives the type's index in the catalog, or -1. The callers below use the result as an index
    // without a check, so the name must exist.
    int type(const std::string& name) const {
        for (int t = 0; t < static_cast<int>(catalog.record_types.size()); ++t)
            if (name == catalog.record_types[static_cast<std::size_t>(t)].name) return t;
        return -1;
    }
    std::string data_of(const std::string& name) const { return format::data_file_name(catalog, type(name)); }
    // A slot is a 2-byte data_offset, a 4-byte free_link, 8 bytes for each set the type owns, 12
    // for each set it is a member of, and then the data. For B2_FILES, a member of one set, the
    // data starts at 6 + 12 = 18, the data_offset expected in the table below.
    int slot_length(const std::string& name) const {
        const auto& r = catalog.record_types[static_cast<std::size_t>(type(name))];
        return 6 + 8 * r.owner_of_count + 12 * r.member_of_count + r.data_length;
    }
    // Slots are numbered from 1 and follow a 32-byte file header, so slot 3 starts at 32 + 2 *
    // slot_length. The number must not be 0, as a - 1 would wrap. The pointer goes stale once the
    // file's bytes are resized.
    std::uint8_t* slot(Files& f, const std::string& name, std::uint32_t a) const {
        return f[data_of(name)].data() + 32 + std::size_t(a - 1) * std::size_t(slot_length(name));
    }

    TempDir good;
    Bytes dictionary;
    format::Catalog catalog;
    Files files;
    std::string dump;
};

// A record the plan must name. The key only has to occur in the description, so "" matches any
// description.
struct Lost {
    std::string type;
    std::uint32_t slot;
    std::string key;      // one of its key values as named ("" for none)
    std::size_t members;  // members it leaves unconnected
};

// One row of the table. apply changes the files in memory; the rest is what the repair must then
// report. doubtful has a default, so rows without weakly supported records can leave it out.
struct FieldDamage {
    const char* name;
    std::function<void(const RepairEvidence&, Files&)> apply;
    std::vector<Lost> lost;  // empty: every record kept, the dump as before
    const char* change;      // a change line holds this ("" for none)
    std::vector<Lost> doubtful = {};  // kept, but named as kept on weak evidence
};

// Runs every damage twice: through plan_repair on bytes in memory, which shows exactly what was
// decided, and through kvrepair on a real folder, which shows the exit code, the report and the
// files it leaves.
TEST_F(RepairEvidence, EachSingleFieldDamageKeepsOrNamesEveryRecord) {
    // The group whose slot is zeroed: the one with most members.
    std::map<std::uint32_t, std::size_t> members_of;
    {
        // A type that owns no sets has its membership directly after the six header bytes, so the
        // owner's slot number is at offset 6. The ASSERT holds the schema to this.
        const auto& m = catalog.record_types[static_cast<std::size_t>(type("C2_GROUPS"))];
        ASSERT_EQ(m.owner_of_count, 0);
        Files f = files;
        // The header's value at offset 12 is next_slot, one more than the last slot used, which is
        // why the loop stops before it.
        for (std::uint32_t x = 1; x < get32(f[data_of("C2_GROUPS")].data() + 12); ++x)
            ++members_of[get32(slot(f, "C2_GROUPS", x) + 6)];
    }
    // Of groups with equally many members the one with the lowest slot is taken, as the map is
    // sorted and max_element returns the first.
    const auto biggest = std::max_element(members_of.begin(), members_of.end(),
                                          [](const auto& a, const auto& b) { return a.second < b.second; });
    const std::uint32_t group = biggest->first;
    const std::size_t group_members = biggest->second;
    // With at least two members, the pointers to the first and the last member name different
    // slots.
    ASSERT_GE(group_members, 2u);

    // Rows with an empty change text skip the search among the changes; their lost and doubtful
    // lists are still checked.
    const std::vector<FieldDamage> table = {
        {"next_slot lowered from 37 to 5",
         [](const RepairEvidence& t, Files& f) {
             // Ties the row to the sample: 36 slots in use make next_slot 37. If this fails it
             // leaves only the lambda, so the loop has to ask HasFatalFailure().
             ASSERT_EQ(get32(f[t.data_of("A_USERS")].data() + 12), 37u);
             put32(f[t.data_of("A_USERS")].data() + 12, 5);
         },
         {},
         "next_slot 5 raised to 37"},
        {"data_offset of a receiver linked in its set off by one bit",
         [](const RepairEvidence& t, Files& f) {
             // Flipping the lowest bit turns 18 into 19.
             put16(t.slot(f, "B2_FILES", 3), get16(t.slot(f, "B2_FILES", 3)) ^ 1);
         },
         {},
         "data_offset 19 set to 18"},
        {"a stray free_link in a user names another user",
         [](const RepairEvidence& t, Files& f) { put32(t.slot(f, "A_USERS", 4) + 2, 9); },
         {},
         "a live record whose free_link is 9: set to 0"},
        {"a free_link in the global record's own slot",
         [](const RepairEvidence& t, Files& f) { put32(t.slot(f, "D1_GLOBAL", 1) + 2, 1); },
         {},
         "a live record whose free_link is 1: set to 0"},
        {"the free-slot head names a user linked in no set",
         [](const RepairEvidence& t, Files& f) { put32(f[t.data_of("A_USERS")].data() + 16, 5); },
         {{"A_USERS", 5, "Name=\"Edda Rausch\"", 0}},
         ""},
        {"the free-slot head names a user while the key file is cut short",
         [](const RepairEvidence& t, Files& f) {
             // The value at offset 16 of the header is the head of the free-slot chain. With the
             // key file cut short as well, the name reported has to come from the slot itself, as
             // "its slot holds" says.
             put32(f[t.data_of("A_USERS")].data() + 16, 5);
             f[format::key_file_name(t.catalog, t.type("A_USERS"))].resize(600);
         },
         {{"A_USERS", 5, "its slot holds Name=\"Edda Rausch\"", 0}},
         ""},
        {"next_slot lowered to 1 and the data file cut one byte into the slot after the last",
         [](const RepairEvidence& t, Files& f) {
             Bytes& b = f[t.data_of("B2_FILES")];
             put32(b.data() + 12, 1);
             // Keeps 36 whole slots and one byte of a 37th. The partial slot must not be counted,
             // so next_slot is raised to 37 and not to 38.
             b.resize(32 + 36 * std::size_t(t.slot_length("B2_FILES")) + 1);
             b.back() = 18;  // the low byte of a data_offset
         },
         {},
         "next_slot 1 raised to 37"},
        // A type without keys or sets: the free-slot chain alone tells a
        // free slot, so a slot it does not reach holds a record.
        {"data_offset of a security level off by one bit",
         [](const RepairEvidence& t, Files& f) { put16(t.slot(f, "D2_SECLVL", 3), 7); },
         {},
         "data_offset 7 set to 6"},
        {"a bit of a security level's free_link, naming another level",
         [](const RepairEvidence& t, Files& f) { put32(t.slot(f, "D2_SECLVL", 3) + 2, 4); },
         {},
         "a live record whose free_link is 4: set to 0",
         {{"D2_SECLVL", 3, "its type has no keys", 0}, {"D2_SECLVL", 4, "--slots shows it as slot 4", 0}}},
        {"a bit of a security level's free_link, beyond next_slot",
         [](const RepairEvidence& t, Files& f) { put32(t.slot(f, "D2_SECLVL", 2) + 2, 64); },
         {},
         "a live record whose free_link is 64: set to 0",
         {{"D2_SECLVL", 2, "kvedit D2_SECLVL --slot 2 --delete", 0}}},
        {"the free-slot head names an owner whose first and last members are damaged too",
         [group](const RepairEvidence& t, Files& f) {
             // The header now calls the group free, and its own pointers to the first and last
             // member, at offsets 6 and 10, are cleared. The member slots are untouched and still
             // name the group as their owner, and the row expects the group to be kept.
             put32(f[t.data_of("C1_GROUPS")].data() + 16, group);
             put32(t.slot(f, "C1_GROUPS", group) + 6, 0);
             put32(t.slot(f, "C1_GROUPS", group) + 10, 0);
         },
         {},
         ""},
        {"an owner's slot zeroed",
         [group](const RepairEvidence& t, Files& f) {
             // Wipes the data along with the header and the pointers. The group is picked at run
             // time, so the row expects just "Group=" without a fixed name, and all its members
             // are counted as unconnected.
             std::fill_n(t.slot(f, "C1_GROUPS", group), t.slot_length("C1_GROUPS"), 0);
         },
         {{"C1_GROUPS", group, "Group=", group_members}},
         ""},
    };
    for (const FieldDamage& d : table) {
        SCOPED_TRACE(d.name);
        // A fresh copy for each row, so damages never add up.
        Files damaged = files;
        d.apply(*this, damaged);
        if (HasFatalFailure()) return;
        const tools::RepairPlan plan = tools::plan_repair(dictionary, "KV01CDB.DBD", damaged);
        ASSERT_TRUE(plan.readable) << plan.error;
        // Collects the whole plan as text, only to be shown when an expectation fails.
        std::string lines;
        for (const auto& l : plan.changes) lines += "\n  " + l;
        for (const auto& l : plan.unrepaired) lines += "\n  not repaired: " + l;
        if (*d.change) {
            EXPECT_TRUE(std::any_of(plan.changes.begin(), plan.changes.end(), [&](const std::string& l) {
                return l.find(d.change) != std::string::npos;
            })) << lines;
        }
        // Stops on a different count, because the loop indexes both lists. The order of the lost
        // records is compared too.
        ASSERT_EQ(plan.lost.size(), d.lost.size()) << lines;
        for (std::size_t i = 0; i < d.lost.size(); ++i) {
            EXPECT_EQ(plan.lost[i].type, d.lost[i].type);
            EXPECT_EQ(plan.lost[i].slot, d.lost[i].slot);
            EXPECT_EQ(plan.lost[i].members.size(), d.lost[i].members) << plan.lost[i].description;
            EXPECT_NE(plan.lost[i].description.find(d.lost[i].key), std::string::npos) << plan.lost[i].description;
        }
        ASSERT_EQ(plan.doubtful.size(), d.doubtful.size()) << lines;
        for (std::size_t i = 0; i < d.doubtful.size(); ++i) {
            EXPECT_EQ(plan.doubtful[i].type, d.doubtful[i].type);
            EXPECT_EQ(plan.doubtful[i].slot, d.doubtful[i].slot);
            EXPECT_NE(plan.doubtful[i].description.find(d.doubtful[i].key), std::string::npos)
                << plan.doubtful[i].description;
        }

        // Through the program: the exit code, the database checked clean,
        // and every record kept but those named.
        TempDir work;
        write_file(work.file("KV01CDB.DBD"), dictionary);
        for (const auto& [name, bytes] : damaged) write_file(work.file(name), bytes);
        const ToolRun r = run_tool("kvrepair", "'" + work.path() + "'");
        // Code 0 is only for a repair that kept every record on good evidence; one lost or
        // doubtful record makes it 1.
        EXPECT_EQ(r.code, d.lost.empty() && d.doubtful.empty() ? 0 : 1) << r.out << r.err;
        for (const auto& k : plan.doubtful)
            EXPECT_NE(r.out.find("not repaired: " + data_of(k.type) + ": slot " + std::to_string(k.slot) + ": record " +
                                 k.type + " kept, but "),
                      std::string::npos)
                << r.out;
        for (const auto& l : plan.lost)
            EXPECT_NE(r.out.find("not repaired: " + data_of(l.type) + ": slot " + std::to_string(l.slot) + ": record "),
                      std::string::npos)
                << r.out;
        const tools::CheckResult check = tools::check_folder(platform::host_file_system(), work.path(), "KV01CDB.DBD");
        EXPECT_TRUE(check.opened && check.problems.empty()) << (check.problems.empty() ? "" : check.problems[0]);
        // A second run must find nothing to do and return 0, even where the first returned 1. What
        // was lost or doubtful is reported once and leaves no trace that is taken for new damage.
        const ToolRun again = run_tool("kvrepair", "'" + work.path() + "'");
        EXPECT_EQ(again.code, 0) << again.out;
        EXPECT_NE(again.out.find("no file needs changing"), std::string::npos) << again.out;
        const std::string after = run_tool("kvdump", "'" + work.path() + "'").out;
        // Rows with doubtful records come here too: those records are kept, so the dump must be
        // identical.
        if (d.lost.empty()) {
            EXPECT_EQ(after, dump);
        } else {
            // kvdump writes one line per record, so the count must fall by the lost records alone.
            // The text cannot be compared, because members of a lost owner are now shown without
            // it.
            const auto lines_of = [](const std::string& text) { return std::count(text.begin(), text.end(), '\n'); };
            EXPECT_EQ(lines_of(after), lines_of(dump) - static_cast<long>(d.lost.size()));
        }
    }
}

// A data file cut short takes the head of the free-slot chain with it: the
// users deleted before come back off the chain, and each is named.
TEST_F(RepairEvidence, ARecordBroughtBackOffACutChainIsNamed) {
    TempDir work;
    write_file(work.file("KV01CDB.DBD"), dictionary);
    for (const auto& [name, bytes] : files) write_file(work.file(name), bytes);
    // The order of the two deletes matters. Edda Rausch's slot 5 is freed first and Sysop's slot
    // 36 second, and the slot freed last becomes the head, so slot 5 can be reached only through
    // slot 36.
    ASSERT_EQ(run_tool("kvedit", "'" + work.path() + "' A_USERS 'Name=Edda Rausch' --delete").code, 0);
    ASSERT_EQ(run_tool("kvedit", "'" + work.path() + "' A_USERS Name=Sysop --delete").code, 0);
    Bytes users = read_file(work.file(data_of("A_USERS")));
    ASSERT_EQ(get32(users.data() + 16), 36u);  // the chain: 36, then 5
    // Keeping 35 slots removes slot 36 and with it the link to slot 5. The header still names 36
    // as the head.
    users.resize(32 + 35 * std::size_t(slot_length("A_USERS")));
    write_file(work.file(data_of("A_USERS")), users);
    const ToolRun r = run_tool("kvrepair", "'" + work.path() + "'");
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    const std::string line = "not repaired: " + data_of("A_USERS") + ": slot 5: record A_USERS kept, but the free-slot "
                             "chain breaks off before its end";
    EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("kvdump --type A_USERS --key Name=\"Edda Rausch\" shows it"), std::string::npos) << r.out;
    // Only the one slot the chain no longer reaches is named.
    EXPECT_EQ(r.out.find("kept, but", r.out.find(line) + line.size()), std::string::npos) << r.out;
}

// A group deleted with its members disconnected, then one former member's
// owner pointer damaged to name the freed slot: the group stays deleted.
TEST_F(RepairEvidence, AMemberNamingAFreedOwnerDoesNotBringItBack) {
    TempDir work;
    write_file(work.file("KV01CDB.DBD"), dictionary);
    for (const auto& [name, bytes] : files) write_file(work.file(name), bytes);
    Files f = files;
    // Takes the owner of the first C2_GROUPS record, so the member damaged further down is known
    // to have belonged to this group.
    const std::uint32_t group = get32(slot(f, "C2_GROUPS", 1) + 6);
    ASSERT_NE(group, 0u);
    ASSERT_EQ(run_tool("kvedit", "'" + work.path() + "' C1_GROUPS --slot " + std::to_string(group) +
                                     " --delete --disconnect-members")
                  .code,
              0);
    // The reference is the dump after the delete, not the fixture's dump, since the group must
    // stay gone.
    const std::string deleted = run_tool("kvdump", "'" + work.path() + "'").out;
    Bytes members = read_file(work.file(data_of("C2_GROUPS")));
    std::uint8_t* member = members.data() + 32 + 0 * std::size_t(slot_length("C2_GROUPS"));
    ASSERT_EQ(get32(member + 6), 0u);  // disconnected
    // Only this one pointer is put back; the group's slot stays on the free-slot chain. A single
    // member's word must not outweigh that.
    put32(member + 6, group);
    write_file(work.file(data_of("C2_GROUPS")), members);
    const ToolRun r = run_tool("kvrepair", "'" + work.path() + "'");
    EXPECT_EQ(r.out.find("kept as a live record"), std::string::npos) << r.out;
    // Equal dumps mean that the group is still deleted and that the member is again shown without
    // an owner.
    EXPECT_EQ(run_tool("kvdump", "'" + work.path() + "'").out, deleted) << r.out;
    const tools::CheckResult check = tools::check_folder(platform::host_file_system(), work.path(), "KV01CDB.DBD");
    EXPECT_TRUE(check.opened && check.problems.empty()) << (check.problems.empty() ? "" : check.problems[0]);
}

// The file put in place is intact in itself but belongs to another type, so what gives it away is
// the file name in its header.
TEST_F(RepairEvidence, AnotherTypesDataFileUnderTheNameIsLeftAsItIs) {
    Files damaged = files;
    damaged[data_of("D2_SECLVL")] = files[data_of("B2_FILES")];
    TempDir work;
    write_file(work.file("KV01CDB.DBD"), dictionary);
    for (const auto& [name, bytes] : damaged) write_file(work.file(name), bytes);
    const ToolRun r = run_tool("kvrepair", "'" + work.path() + "'");
    // Code 1, as the type's data file remains unrepaired.
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("not repaired: " + data_of("D2_SECLVL") + ": header: names the file " + data_of("B2_FILES")),
              std::string::npos)
        << r.out;
    // The bytes must be unchanged: rewriting the file to fit D2_SECLVL would destroy what may be
    // the only copy of the other type's records.
    EXPECT_EQ(read_file(work.file(data_of("D2_SECLVL"))), damaged[data_of("D2_SECLVL")]);
}

}  // namespace
}  // namespace kvtest
