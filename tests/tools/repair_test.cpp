// kvrepair: a table of damages, each repaired to a database that checks
// clean and dumps as the undamaged one did, with the backup holding the
// damaged files unchanged; and the refusals (an older backup, a held
// dictionary), --dry-run and the command line.
#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "format/bytes.h"
#include "engine/dictionary.h"
#include "platform/file_system.h"
#include "support/temp_dir.h"
#include "tools/kvcheck/check_folder.h"
#include "tools/kvrepair/repair.h"
#include "tools/kvrepair/repair_folder.h"
#include "tools/tool_fixture.h"

namespace kvtest {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Files = std::map<std::string, Bytes>;
namespace fs = std::filesystem;
using format::get16;
using format::get32;
using format::put16;
using format::put32;

// Copies the files of one folder into another that exists, file by file
// (a recursive copy onto an existing folder is refused on some hosts).
void copy_files(const std::string& from, const std::string& to) {
    // Files of the same name are replaced, but a file or folder found only in the target stays, so
    // a second copy into a used folder doesn't empty it first.
    for (const auto& e : fs::directory_iterator(from))
        if (e.is_regular_file())
            fs::copy_file(e.path(), fs::path(to) / e.path().filename(), fs::copy_options::overwrite_existing);
}

Files files_in(const std::string& folder) {
    // Subfolders are skipped and keys are bare file names. A before-and-after comparison made with
    // this therefore says nothing about a backup folder, which the tests look at separately.
    Files out;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.is_regular_file()) out[e.path().filename().string()] = read_file(e.path().string());
    return out;
}

// Pages count from 1 behind a 32-byte header, so page 1 starts at 32 and page 3 at 32 + 2 * 512 =
// 1056. Page 0 is the end mark of a chain and has no place: the unsigned subtraction would wrap,
// so callers stop at 0 first.
std::size_t page_at(unsigned p) { return 32 + (p - 1u) * 512; }

// The files of the database of records_text(), and where things lie in them.
struct Db {
    // Bare file names, usable both as keys of a Files map and as arguments of TempDir::file().
    std::string users_key, users_data, receivers_data, receivers_key;
    int user_slot = 0, receiver_slot = 0;  // slot lengths
};

class KvrepairTest : public ::testing::Test {
protected:
    void SetUp() override {
        format::Catalog c;
        // The loader reports through fatal assertions, which leave only the function they are in.
        // The wrapper ends SetUp too, before an unfilled catalog is read.
        ASSERT_NO_FATAL_FAILURE(load_sample_database(good.path(), c));
        for (int t = 0; t < static_cast<int>(c.record_types.size()); ++t) {
            const auto& r = c.record_types[static_cast<std::size_t>(t)];
            // A slot is 6 bytes, then 8 for each set the record owns, 12 for each set it is a
            // member of, and the record's data. A type that owns nothing, is a member of one set
            // and has 40 data bytes takes 6 + 12 + 40 = 58.
            const int slot = 6 + 8 * r.owner_of_count + 12 * r.member_of_count + r.data_length;
            if (std::string(r.name) == "A_USERS") {
                db.users_key = format::key_file_name(c, t);
                db.users_data = format::data_file_name(c, t);
                db.user_slot = slot;
            } else if (std::string(r.name) == "B2_FILES") {
                db.receivers_key = format::key_file_name(c, t);
                db.receivers_data = format::data_file_name(c, t);
                db.receiver_slot = slot;
                // Owner blocks come before member blocks, so one owned set would move the member
                // block from 6 to 14, and the damages that write at slot offset 6 would hit the
                // wrong links.
                ASSERT_EQ(r.owner_of_count, 0);  // its one member block is at 6
            }
        }
        // The reference output: a repair that loses nothing must give this same dump again.
        dump = run_tool("kvdump", "'" + good.path() + "'").out;
        ASSERT_FALSE(dump.empty());
    }

    // A copy of the good database, then `damage` on one of its files.
    void damage(const std::string& file, const std::function<void(Bytes&)>& change) {
        // Every call starts again from the good files, so damage doesn't add up in a test that
        // calls this in a loop. A backup folder left in the copy is not removed here.
        copy_files(good.path(), copy.path());
        Bytes b = read_file(copy.file(file));
        change(b);
        write_file(copy.file(file), b);
    }

    // The tests damage only `copy` or a folder of their own. `good` stays as SetUp left it, since
    // later copies and the reference dump rest on it.
    TempDir good, copy;
    Db db;
    std::string dump;
};

struct Damage {
    const char* name;
    // Changes the files in memory only. Erasing an entry stands for deleting the file, which the
    // test then does on disk.
    std::function<void(const Db&, Files&)> apply;
    bool same_dump = true;  // false: the damage destroyed record bytes
    int exit_code = 0;      // 1: the lost bytes are listed as not repaired
};

// Page numbers of the longest key chain of a key file, in chain order.
std::vector<unsigned> chain(const Bytes& key) {
    // The header holds eight 16-bit first-page numbers from byte 16, which fills it up to byte 32.
    // A key without pages has 0 there and gives an empty chain.
    std::vector<unsigned> longest;
    for (int k = 0; k < 8; ++k) {
        std::vector<unsigned> out;
        // The limit of 100 pages ends the walk even if the links run in a circle.
        for (unsigned p = get16(key.data() + 16 + 2 * k); p != 0 && out.size() < 100;
             p = get16(key.data() + page_at(p) + 2))
            out.push_back(p);
        // On equal lengths the lower key number wins, because only a strictly longer chain
        // replaces the one held.
        if (out.size() > longest.size()) longest = out;
    }
    return longest;
}

const std::vector<Damage>& damages() {
    static const std::vector<Damage> table = {
        {"key chain loops",
         [](const Db& d, Files& f) {
             Bytes& k = f[d.users_key];
             const auto pages = chain(k);
             // With pages A, B, C the last link is turned back to B, so the walk goes A, B, C, B
             // and the loop leaves out the head. Two pages would only give a page that links to
             // itself. A failed assertion leaves just this lambda; the test looks for it after the
             // call.
             ASSERT_GE(pages.size(), 3u);
             put16(k.data() + page_at(pages.back()) + 2, static_cast<std::uint16_t>(pages[1]));
         }},
        {"entries out of order",
         [](const Db& d, Files& f) {
             Bytes& k = f[d.users_key];
             std::uint8_t* page = k.data() + page_at(chain(k)[0]);
             // The entry length stands at page offset 6 and the entries start at 10. With 24-byte
             // entries, bytes 10 to 33 change places with bytes 34 to 57, and count and links stay
             // valid.
             const std::size_t size = get16(page + 6);
             std::swap_ranges(page + 10, page + 10 + size, page + 10 + size);
         }},
        {"missing entry",
         [](const Db& d, Files& f) {
             Bytes& k = f[d.users_key];
             std::uint8_t* page = k.data() + page_at(chain(k)[0]);
             const int size = get16(page + 6), count = get16(page + 4);
             // The count is lowered along with the wiped entry, so the page still agrees with
             // itself and only a comparison with the records shows the gap. With 20 entries of 24
             // bytes, bytes 466 to 489 are cleared.
             std::fill(page + 10 + (count - 1) * size, page + 10 + count * size, 0);
             put16(page + 4, static_cast<std::uint16_t>(count - 1));
             put16(page + 8, 0);
         }},
        {"truncated key file", [](const Db& d, Files& f) { f[d.users_key].resize(1000); }},
        {"missing key file", [](const Db& d, Files& f) { f.erase(d.users_key); }},
        {"zeroed key file header",
         [](const Db& d, Files& f) { std::fill(f[d.users_key].begin(), f[d.users_key].begin() + 32, 0); }},
        {"zeroed data file header",
         [](const Db& d, Files& f) { std::fill(f[d.receivers_data].begin(), f[d.receivers_data].begin() + 32, 0); }},
        {"free-slot head names a live record",
         [](const Db& d, Files& f) { put32(f[d.receivers_data].data() + 16, 2); }},
        {"free_link of a connected record not 0",
         [](const Db& d, Files& f) { put32(f[d.receivers_data].data() + 32 + 2, 7); }},
        {"set member links to itself",
         [](const Db& d, Files& f) {
             // Slot 1 is the first of its owner's four receivers.
             std::uint8_t* q = f[d.receivers_data].data() + 32 + 6;
             // The next_member link is the third 4-byte field of the block, at offset 8. It must
             // lead somewhere beforehand, or pointing it back at slot 1 would not cut the other
             // receivers off from the forward chain.
             ASSERT_NE(get32(q + 8), 0u);
             put32(q + 8, 1);
         }},
        {"data file cut inside its last slot",
         [](const Db& d, Files& f) {
             Bytes& b = f[d.users_data];
             // The header number at offset 12 is one more than the count of slots, so 201 there
             // means 200 slots. It is read before the resize below.
             const std::uint32_t slots = get32(b.data() + 12) - 1;
             // Keeps every slot but the last whole and half of the last. With 200 slots of 58
             // bytes the file ends at 32 + 199 * 58 + 29 = 11603.
             b.resize(32 + std::size_t(slots - 1) * d.user_slot + std::size_t(d.user_slot) / 2);
         },
         false, 1},
        {"data file cut after its second slot, losing records the keys name",
         [](const Db& d, Files& f) { f[d.users_data].resize(32 + 2 * std::size_t(d.user_slot)); }, false, 1},
    };
    return table;
}

TEST_F(KvrepairTest, EachDamageIsRepairedWithTheDamagedFilesBackedUp) {
    for (const Damage& dmg : damages()) {
        SCOPED_TRACE(dmg.name);
        // A new folder for each damage, since a backup left by the round before would make the
        // next run refuse.
        TempDir work;
        copy_files(good.path(), work.path());
        // This map is damaged in memory, written to disk and later compared with the backup, so it
        // must not change after the files are written.
        Files files = files_in(work.path());
        dmg.apply(db, files);
        // A fatal assertion inside apply() returns only from the lambda. Without this check the
        // test would go on with files that were not damaged as meant.
        if (::testing::Test::HasFatalFailure()) return;
        // Files that apply() erased are still on disk from the copy. The listing is complete
        // before the first removal, so removing files doesn't disturb the loop.
        for (const auto& e : files_in(work.path()))
            if (!files.count(e.first)) fs::remove(work.file(e.first));
        for (const auto& [name, bytes] : files) write_file(work.file(name), bytes);
        // Shows that the damage counts as one. Otherwise a repair that did nothing would pass the
        // checks below.
        ASSERT_EQ(run_tool("kvcheck", "'" + work.path() + "'").code, 1) << "the damage is not seen";

        const ToolRun r = run_tool("kvrepair", "'" + work.path() + "'");
        EXPECT_EQ(r.code, dmg.exit_code) << r.out << r.err;
        EXPECT_EQ(r.out.find("not repaired: ") != std::string::npos, dmg.exit_code != 0) << r.out;
        EXPECT_NE(r.out.find("kvrepair: "), std::string::npos) << r.out;
        // `opened` is tested along with the problem list, because a folder that couldn't be opened
        // may have an empty list too. The message checks for empty before it takes the first
        // problem.
        const tools::CheckResult check = tools::check_folder(platform::host_file_system(), work.path(), "KV01CDB.DBD");
        EXPECT_TRUE(check.opened && check.problems.empty()) << (check.problems.empty() ? "" : check.problems[0]);
        if (dmg.same_dump) {
            EXPECT_EQ(run_tool("kvdump", "'" + work.path() + "'").out, dump);
        }

        // The backup is the whole database as it was, and kvdump reads it.
        EXPECT_EQ(files_in(work.file(tools::kRepairBackup)), files);
        const ToolRun old = run_tool("kvdump", std::string("'").append(work.file(tools::kRepairBackup)) + "'");
        // Where record bytes were cut away, the dump of the backup is not held to any output.
        if (dmg.exit_code == 0) {
            EXPECT_FALSE(old.out.empty()) << old.err;
        }
        EXPECT_FALSE(file_exists(work.file(change::kRepairWorkFolder)));
        EXPECT_FALSE(file_exists(work.file(change::journal_names("KV01").move)));

        // A second run finds nothing to do.
        const ToolRun again = run_tool("kvrepair", "'" + work.path() + "'");
        // This holds for the two cut data files as well: their first run ends with 1 for the lost
        // records, but what it leaves behind needs no more work.
        EXPECT_EQ(again.code, 0) << again.out;
        EXPECT_NE(again.out.find("no file needs changing"), std::string::npos) << again.out;
    }
}

// Cuts of the users' data file: the records the keys name in the slots the
// cut took are named, exactly those, by their key values.
TEST_F(KvrepairTest, ACutDataFileNamesExactlyTheRecordsItLost) {
    const Files good_files = files_in(good.path());
    // The plan takes the dictionary apart from the other files, so it is kept here and erased from
    // the map below.
    const Bytes dictionary = good_files.at("KV01CDB.DBD");
    struct Cut {
        const char* name;
        std::size_t slots_left;
        std::uint32_t first_lost;  // slots first_lost to 200 are lost
    };
    for (const Cut& cut : {Cut{"only the last record, named on the key's last page", 199, 200},
                           Cut{"all but two records", 2, 3}, Cut{"every record", 0, 1}}) {
        SCOPED_TRACE(cut.name);
        Files files = good_files;
        files.erase("KV01CDB.DBD");
        // Cuts on a slot boundary, so no slot is left in part. With two slots left, slots 3 to 200
        // are gone.
        files[db.users_data].resize(32 + cut.slots_left * std::size_t(db.user_slot));
        const tools::RepairPlan plan = tools::plan_repair(dictionary, "KV01CDB.DBD", files);
        ASSERT_TRUE(plan.readable) << plan.error;
        std::vector<std::uint32_t> lost, expected;
        for (const auto& l : plan.lost) {
            EXPECT_EQ(l.type, "A_USERS");
            lost.push_back(l.slot);
            ASSERT_EQ(l.keys.size(), 1u) << l.description;
            // The sample users are numbered from 1000 in slot order, so slot 3 is "User 1002" and
            // slot 200 is "User 1199". The data bytes are gone, so the name can only come from the
            // key.
            EXPECT_EQ(l.keys[0], "Name=\"User " + std::to_string(999 + l.slot) + "\"") << l.description;
        }
        for (std::uint32_t a = cut.first_lost; a <= 200; ++a) expected.push_back(a);
        // Sorted because the order in which the plan lists lost records is not part of what is
        // tested.
        std::sort(lost.begin(), lost.end());
        EXPECT_EQ(lost, expected);
        EXPECT_FALSE(plan.unrepaired.empty());
    }
}

TEST_F(KvrepairTest, ReportsEachChangeByFileAndPlace) {
    // Byte 46 is the next_member link of slot 1: 32 for the header, 6 for the slot header, 8 into
    // the member block.
    damage(db.receivers_data, [](Bytes& b) { put32(b.data() + 32 + 6 + 8, 1); });
    const ToolRun r = run_tool("kvrepair", "'" + copy.path() + "'");
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    // The loop is cut where it closes, and the member after it is put back.
    EXPECT_NE(r.out.find(db.receivers_data + ": slot 1: set B1_FILES/B2_FILES: owner_record, prev_member, next_member"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("the loop is cut"), std::string::npos) << r.out;
}

TEST_F(KvrepairTest, DryRunChangesNothing) {
    // Page 1 ends at byte 544 and page 2 would end at 1056, so 1000 bytes cut the file inside its
    // second page.
    damage(db.users_key, [](Bytes& b) { b.resize(1000); });
    const Files before = files_in(copy.path());
    const ToolRun r = run_tool("kvrepair", "--dry-run '" + copy.path() + "'");
    EXPECT_EQ(r.code, 1) << r.out << r.err;  // a run would change something
    EXPECT_NE(r.out.find(db.users_key + ": rebuilt from 200 live records"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("nothing changed"), std::string::npos) << r.out;
    EXPECT_EQ(files_in(copy.path()), before);
    // Needs its own check, as files_in() doesn't list folders.
    EXPECT_FALSE(file_exists(copy.file(tools::kRepairBackup)));
    // With nothing to repair, a dry run ends with 0.
    const ToolRun clean = run_tool("kvrepair", "--dry-run '" + good.path() + "'");
    EXPECT_EQ(clean.code, 0) << clean.out << clean.err;
}

// A case twin of a database file is seen as kvcheck sees it and left for
// the sysop to move away.
TEST_F(KvrepairTest, ACaseTwinIsNamedAndNotRepaired) {
    copy_files(good.path(), copy.path());
    std::string twin = db.users_data;
    for (char& c : twin) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::error_code ec;
    // Without an overwrite option the copy fails if the target exists, which is how a folder that
    // ignores case answers. The file count below catches a host that reports no error but adds no
    // file.
    fs::copy_file(copy.file(db.users_data), copy.file(twin), ec);
    if (ec || files_in(copy.path()).size() != files_in(good.path()).size() + 1)
        GTEST_SKIP() << "the folder ignores letter case";
    const ToolRun check = run_tool("kvcheck", "'" + copy.path() + "'");
    EXPECT_EQ(check.code, 1);
    const ToolRun r = run_tool("kvrepair", "'" + copy.path() + "'");
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("not repaired: " + db.users_data + ": the folder also holds " + twin), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("0 problems"), std::string::npos) << r.out;
    EXPECT_EQ(run_tool("kvrepair", "--dry-run '" + copy.path() + "'").code, 1);
}

TEST_F(KvrepairTest, AnOlderBackupIsNeverOverwritten) {
    damage(db.users_key, [](Bytes& b) { b.resize(1000); });
    fs::create_directory(copy.file(tools::kRepairBackup));
    // The old backup has the name of a file this repair would have to back up, but other contents.
    write_text(copy.file(std::string(tools::kRepairBackup) + "/" + db.users_key), "an older backup");
    const Files before = files_in(copy.path());
    const ToolRun r = run_tool("kvrepair", "'" + copy.path() + "'");
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("older backup"), std::string::npos) << r.err;
    EXPECT_EQ(files_in(copy.path()), before);
    EXPECT_EQ(read_text(copy.file(std::string(tools::kRepairBackup) + "/" + db.users_key)), "an older backup");
}

// A backup is never a link: one planted in KVREPAIR.BAK (even to a copy
// of the very file, which a backup of this repair would hold) is refused,
// as is a KVREPAIR.BAK that is itself a link; nothing changes.
TEST_F(KvrepairTest, ALinkInOrAsTheBackupFolderIsRefused) {
    if (!kSymbolicLinks) GTEST_SKIP() << "no symbolic links here";
    TempDir outside;
    for (const bool whole_folder : {false, true}) {
        SCOPED_TRACE(whole_folder ? "KVREPAIR.BAK a link" : "a link inside KVREPAIR.BAK");
        damage(db.users_key, [](Bytes& b) { b.resize(1000); });
        fs::remove_all(outside.file("bak"));
        fs::create_directory(outside.file("bak"));
        // The file behind the link equals the damaged one byte for byte, so comparing contents
        // alone would take it for a finished backup.
        write_file(outside.file("bak/" + db.users_key), read_file(copy.file(db.users_key)));
        const std::string backup = copy.file(tools::kRepairBackup);
        // If the backup is a link, this removes the link and not the folder it leads to.
        fs::remove_all(backup);
        if (whole_folder) {
            fs::create_directory_symlink(outside.file("bak"), backup);
        } else {
            fs::create_directory(backup);
            fs::create_symlink(outside.file("bak/" + db.users_key), backup + "/" + db.users_key);
        }
        const Files before = files_in(copy.path());
        // Read before the run, so that a write through the link would show up outside the database
        // folder.
        const Bytes planted = read_file(outside.file("bak/" + db.users_key));
        const ToolRun r = run_tool("kvrepair", "'" + copy.path() + "'");
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_NE(r.err.find("link"), std::string::npos) << r.err;
        EXPECT_EQ(files_in(copy.path()), before);
        EXPECT_EQ(read_file(outside.file("bak/" + db.users_key)), planted);
        fs::remove_all(backup);
    }
}

TEST_F(KvrepairTest, RefusesWhileAnotherProcessHoldsTheDictionary) {
    damage(db.users_key, [](Bytes& b) { b.resize(1000); });
    const Files before = files_in(copy.path());
    platform::FileSystem& host = platform::host_file_system();
    // The open denies nothing to others, yet merely holding the dictionary must be enough for the
    // repair to refuse.
    const platform::Handle h = host.open(copy.file("KV01CDB.DBD"), platform::Access::read_write, platform::Share::deny_none);
    ASSERT_NE(h, 0);
    const ToolRun r = run_tool("kvrepair", "'" + copy.path() + "'");
    // Closed only after the tool has ended, and before the checks, so a failing check doesn't
    // leave the file open.
    host.close(h);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("another process"), std::string::npos) << r.err;
    EXPECT_EQ(files_in(copy.path()), before);
}

TEST_F(KvrepairTest, CommandLine) {
    EXPECT_EQ(run_tool("kvrepair", "--help").code, 0);
    const ToolRun v = run_tool("kvrepair", "--version");
    EXPECT_EQ(v.code, 0);
    // rfind() with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(v.out.rfind("kvrepair ", 0), 0u) << v.out;
    EXPECT_EQ(run_tool("kvrepair", "--frobnicate").code, 4);
    EXPECT_EQ(run_tool("kvrepair", "a b").code, 4);
    TempDir empty;
    // A folder without a dictionary gives 2, as the refusals do, while a wrong command line gives
    // 4.
    EXPECT_EQ(run_tool("kvrepair", "'" + empty.path() + "'").code, 2);
}

}  // namespace
}  // namespace kvtest
