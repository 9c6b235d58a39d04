// The in-place change of kvedit and kvload --append (an edit session with
// its undo journal) killed at every operation in turn, and with the machine
// losing power there (only what was synced survives); each time the next
// run recovers first. The database is then exactly as before the change or
// as after it, and the engine's checker finds nothing. Also: the order in
// which a commit brings data to the disk, a recovery refused because another
// program wrote the files since, and journals that name foreign files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/check/check.h"
#include "engine/db.h"
#include "engine/db_host.h"
#include "format/dictionary.h"
#include "engine/flush.h"
#include "change/recovery.h"
#include "change/session.h"
#include "change/undo_journal.h"
#include "platform/file_system.h"
#include "platform/testing/memory_paths.h"
#include "platform/testing/power_loss_file_system.h"
#include "support/temp_dir.h"
#include "change/move_journal.h"
#include "tools/records/record_input.h"
#include "tools/records/record_append.h"
#include "tools/tool_fixture.h"

namespace kvtest {
namespace {

using Files = std::map<std::string, std::vector<std::uint8_t>>;

struct Killed {};

// Runs `work` with the database open in an edit session on `fs`, and
// commits. False when any step failed (the session then changes nothing or
// leaves its journal).
using Work = std::function<bool(const format::Catalog&)>;

bool run_session(platform::FileSystem& fs, const Work& work, std::string& error,
                 const change::StepHook& hook = {}) {
    change::EditSession session;
    if (!session.open(fs, "", "KV01CDB.DBD", error)) return false;
    session.set_commit_hook(hook);
    const bool ok = work(session.catalog());
    const bool closed = session.close(error, ok);
    return ok && closed;
}

bool append(const format::Catalog& c, const std::string& text) {
    tools::LoadPlan plan;
    tools::LoadError bad;
    if (!tools::read_append_input(c, text, tools::ExistingData(c.record_types.size()), plan, bad)) {
        ADD_FAILURE() << "line " << bad.line << ": " << bad.message;
        return false;
    }
    tools::AppendResult result;
    std::string error;
    const bool ok =
        tools::append_plan(c, std::vector<std::vector<std::uint32_t>>(c.record_types.size()), plan, result, error);
    return ok;
}

std::vector<std::uint8_t> text_field(const std::string& s, std::size_t size) {
    std::vector<std::uint8_t> v(size, 0);
    std::memcpy(v.data(), s.data(), std::min(s.size(), size - 1));
    return v;
}

// The user named `name` made current and read into `data` (40 bytes and a spare).
bool find_user(const std::string& name, std::vector<std::uint8_t>& data) {
    data.assign(64, 0);
    const std::vector<std::uint8_t> key = text_field(name, 31);
    return db_read_find("A_USERS", "Name", data.data(), key.data()) == RC_OK;
}

const std::string kAdded =
    "{\"type\":\"A_USERS\",\"fields\":{\"Name\":\"User 7777\",\"SecLvl\":10,\"LastOn\":0,\"Offered\":0,\"Flags\":0}}\n"
    "{\"type\":\"B1_FILES\",\"fields\":{\"File\":\"NEW.ZIP\",\"Uploader\":\"User 7777\",\"Expires\":0,\"Size\":0,"
    "\"Downloads\":0,\"Descr\":\"\",\"Extra\":\"\"}}\n"
    "{\"type\":\"B2_FILES\",\"fields\":{\"Dnloader\":\"User 1001\",\"Status\":0},\"owners\":{\"B1_FILES\":"
    "\"NEW.ZIP\"}}\n"
    "{\"type\":\"B2_FILES\",\"fields\":{\"Dnloader\":\"User 1002\",\"Status\":0},\"owners\":{\"B1_FILES\":"
    "\"NEW.ZIP\"}}\n";

struct Change {
    const char* name;
    Work work;
};

void PrintTo(const Change& c, std::ostream* os) { *os << c.name; }

const std::vector<Change>& changes() {
    static const std::vector<Change> all = {
        {"append", [](const format::Catalog& c) { return append(c, kAdded); }},
        {"append of types without files yet",
         [](const format::Catalog& c) {
             return append(c,
                           "{\"type\":\"C1_GROUPS\",\"fields\":{\"Group\":\"Sysops\",\"Host\":\"User 1000\"}}\n"
                           "{\"type\":\"C2_GROUPS\",\"fields\":{\"Member\":\"User 1001\",\"Joined\":0,"
                           "\"Note\":\"\"},\"owners\":{\"C1_GROUPS\":\"Sysops\"}}\n");
         }},
        {"set a key field",
         [](const format::Catalog&) {
             std::vector<std::uint8_t> data;
             if (!find_user("User 1005", data)) return false;
             const std::vector<std::uint8_t> name = text_field("User 9999", 31);
             std::copy(name.begin(), name.end(), data.begin());
             return db_record_update("A_USERS", data.data()) == RC_OK;
         }},
        {"delete",
         [](const format::Catalog&) {
             std::vector<std::uint8_t> data;
             return find_user("User 1150", data) && db_record_delete("A_USERS") == RC_OK;
         }},
        {"set every record found",
         [](const format::Catalog&) {
             for (const char* who : {"User 1010", "User 1011", "User 1012"}) {
                 std::vector<std::uint8_t> data;
                 if (!find_user(who, data)) return false;
                 data[31] = 99;  // SecLvl
                 if (db_record_update("A_USERS", data.data()) != RC_OK) return false;
             }
             return true;
         }},
    };
    return all;
}

// The engine's checker on the database of `fs`: one line per problem.
std::vector<std::string> problems(platform::FileSystem& fs) {
    engine::db_use_file_system(&fs);
    std::vector<std::string> lines;
    if (db_open("", "KV01CDB.DBD", DB_SHARE_DENY_NONE) != RC_OK) {
        lines.push_back("the engine cannot open the database");
    } else {
        for (const auto& p : engine::check_database()) lines.push_back(engine::problem_line(p));
        if (db_close() != RC_OK) engine::abandon_database();
    }
    engine::db_use_file_system(nullptr);
    return lines;
}

std::string names(const Files& f) {
    std::string out;
    for (const auto& [name, bytes] : f) out += " " + name + "(" + std::to_string(bytes.size()) + ")";
    return out;
}

// The sample database, built through an edit session on the power-loss layer.
class SampleDatabase : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<std::uint8_t> dictionary;
        std::vector<tools::SchemaError> errors;
        ASSERT_TRUE(tools::compile_schema(read_text(example("kestrava.ddl")), dictionary, errors));
        base.put("KV01CDB.DBD", dictionary);
        std::string error;
        ASSERT_TRUE(run_session(base, [](const format::Catalog& c) { return append(c, records_text()); }, error))
            << error;
        base.events.clear();
        before = base.files();
    }
    void TearDown() override {
        if (engine::db_is_open()) db_close();
        engine::db_use_file_system(nullptr);
    }

    // The next run: it takes the hold and recovers first, and changes nothing.
    static void next_run(platform::FileSystem& fs) {
        std::string error;
        change::EditSession session;
        ASSERT_TRUE(session.open(fs, "", "KV01CDB.DBD", error)) << error;
        ASSERT_TRUE(session.close(error, false)) << error;
    }

    void expect_before_or_after(platform::PowerLossFileSystem& fs, const std::string& label) {
        const Files now = fs.files();
        EXPECT_TRUE(now == before || now == after) << label << ": the files are" << names(now);
        const auto found = problems(fs);
        EXPECT_TRUE(found.empty()) << label << ": " << found.front();
    }

    platform::PowerLossFileSystem base;
    Files before, after;
};

class ChangeCrashSweep : public SampleDatabase, public ::testing::WithParamInterface<Change> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SampleDatabase::SetUp());
        platform::PowerLossFileSystem clean = base;
        std::string error;
        ASSERT_TRUE(run_session(clean, GetParam().work, error)) << error;
        after = clean.files();
        ASSERT_NE(before, after);
        ASSERT_TRUE(problems(clean).empty());
    }
};

TEST_P(ChangeCrashSweep, KilledAtEveryOperationThenRecovered) {
    long cuts = 0;
    bool reached_after = false;
    for (long n = 1;; ++n) {
        platform::PowerLossFileSystem fs = base;
        fs.fail_from(n);
        std::string error;
        const bool done = run_session(fs, GetParam().work, error);
        if (!fs.failed()) {
            EXPECT_TRUE(done) << error;
            EXPECT_EQ(fs.files(), after);
            break;
        }
        ++cuts;
        fs.fail_from(0);
        ASSERT_NO_FATAL_FAILURE(next_run(fs));
        expect_before_or_after(fs, "killed at operation " + std::to_string(n));
        if (fs.files() == after) reached_after = true;
    }
    EXPECT_GT(cuts, 20);
    // Killed after the journal was removed, the change stays made.
    EXPECT_TRUE(reached_after);
}

TEST_P(ChangeCrashSweep, PowerLostAtEveryOperationThenRecovered) {
    for (long n = 1;; ++n) {
        platform::PowerLossFileSystem fs = base;
        fs.fail_from(n);
        std::string error;
        run_session(fs, GetParam().work, error);
        const bool cut = fs.failed();
        fs.fail_from(0);
        fs.power_cut();
        ASSERT_NO_FATAL_FAILURE(next_run(fs));
        expect_before_or_after(fs, "power lost at operation " + std::to_string(n));
        if (!cut) {
            EXPECT_EQ(fs.files(), after) << "a finished change did not survive a power loss";
            break;
        }
    }
}

// The same with the layer's own power cut: the power cut after each
// change in turn (a write, a sync, a creation, a removal), then back on.
TEST_P(ChangeCrashSweep, PowerCutOnThePowerLossLayerAfterEveryChange) {
    auto layer_of = [](const Files& files) {
        auto p = std::make_unique<platform::PowerLossFileSystem>();
        for (const auto& [name, bytes] : files) p->put(name, bytes);
        return p;
    };
    const Files was = layer_of(before)->files(), done = layer_of(after)->files();
    long cuts = 0;
    for (long n = 0;; ++n) {
        auto fs = layer_of(before);
        fs->cut_power_after(n);
        std::string error;
        run_session(*fs, GetParam().work, error);
        if (engine::db_is_open()) engine::abandon_database();
        engine::db_use_file_system(nullptr);
        const bool cut = fs->power_is_off();
        fs->power_on();
        ASSERT_NO_FATAL_FAILURE(next_run(*fs));
        const Files now = fs->files();
        EXPECT_TRUE(now == was || now == done) << "power cut after change " << n << ":" << names(now);
        EXPECT_TRUE(problems(*fs).empty()) << "power cut after change " << n;
        if (!cut) {
            EXPECT_EQ(now, done);
            break;
        }
        ++cuts;
    }
    EXPECT_GT(cuts, 5);
}

// A commit cut off after some in-place writes, at each of its steps.
TEST_P(ChangeCrashSweep, KilledAtEveryStepOfTheCommitAndOfTheRecovery) {
    std::vector<std::string> steps;
    {
        platform::PowerLossFileSystem fs = base;
        std::string error;
        ASSERT_TRUE(run_session(fs, GetParam().work, error, [&](const std::string& s) { steps.push_back(s); }));
    }
    ASSERT_FALSE(steps.empty());
    for (std::size_t k = 0; k < steps.size(); ++k) {
        platform::PowerLossFileSystem fs = base;
        std::string error;
        std::size_t seen = 0;
        EXPECT_THROW(run_session(fs, GetParam().work, error,
                                 [&](const std::string&) {
                                     if (seen++ == k) throw Killed{};
                                 }),
                     Killed);
        if (engine::db_is_open()) engine::abandon_database();
        engine::db_use_file_system(nullptr);
        // The recovery itself killed at each of its steps, then run again.
        for (long r = 0;; ++r) {
            platform::PowerLossFileSystem again = fs;
            std::vector<std::string> notes;
            std::string why;
            long met = 0;
            bool finished = true;
            change::DatabaseHold hold;
            format::Catalog c;
            try {
                change::begin_change(again, "", "KV01CDB.DBD", hold, c, notes, why, [&](const std::string&) {
                    if (met++ == r) throw Killed{};
                });
            } catch (const Killed&) {
                finished = false;
            }
            hold.release();
            ASSERT_NO_FATAL_FAILURE(next_run(again));
            expect_before_or_after(again, "commit killed before " + steps[k] + ", recovery before step " +
                                              std::to_string(r));
            if (finished) break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Changes, ChangeCrashSweep, ::testing::ValuesIn(changes()),
                         [](const ::testing::TestParamInfo<Change>& i) {
                             std::string n;
                             for (const char* p = i.param.name; *p; ++p) n += (*p == ' ') ? '_' : *p;
                             return n;
                         });

// ---------------------------------------------------------------- the order

// The position of the first event from `from` on that `match` accepts, or -1.
long find_event(const std::vector<std::string>& events, long from, const std::function<bool(const std::string&)>& match) {
    for (long i = std::max(0L, from); i < static_cast<long>(events.size()); ++i)
        if (match(events[static_cast<std::size_t>(i)])) return i;
    return -1;
}
long find_event(const std::vector<std::string>& events, long from, const std::string& exact) {
    return find_event(events, from, [&](const std::string& e) { return e == exact; });
}
bool starts(const std::string& s, const std::string& head) { return s.rfind(head, 0) == 0; }

// What is out of order in a commit's events: "" when nothing. The journal
// and the folder that names it are synced before the first in-place write;
// each file written is synced after its last write and before the journal
// goes; the folder is synced after the journal is removed.
std::string commit_order_fault(const std::vector<std::string>& e) {
    const std::string j = "KV01CHG.JNL";
    const long created = find_event(e, 0, "create " + j);
    if (created < 0) return "no journal";
    const long synced = find_event(e, created, "sync " + j);
    const long folder = find_event(e, synced, "sync folder ");
    const long first_write = find_event(e, 0, [&](const std::string& x) { return starts(x, "write ") && x != "write " + j; });
    const long removed = find_event(e, created, "remove " + j);
    if (synced < 0 || folder < 0) return "the journal or its folder is not synced";
    if (first_write >= 0 && first_write < folder) return "a file is written in place before the journal is on the disk";
    if (removed < 0) return "the journal is not removed";
    for (long i = folder; i < removed; ++i) {
        const std::string& x = e[static_cast<std::size_t>(i)];
        if (!starts(x, "write ")) continue;
        const std::string name = x.substr(6);
        long last = i;
        for (long k = i; k < removed; ++k)
            if (e[static_cast<std::size_t>(k)] == x) last = k;
        const long sync = find_event(e, last, "sync " + name);
        if (sync < 0 || sync > removed) return name + " is not synced before the journal is removed";
    }
    if (find_event(e, removed, "sync folder ") < 0) return "the folder is not synced after the journal is removed";
    return "";
}

// The same for a move into place: every new file synced before the journal
// that names it, the journal synced before it is renamed into place, the
// folder synced after that rename, after the files' renames and after the
// journal is removed.
std::string move_order_fault(const std::vector<std::string>& e, const std::vector<std::string>& files) {
    const long draft = find_event(e, 0, "create KV01MOV.JNT");
    const long named = find_event(e, draft, "rename KV01MOV.JNT KV01MOV.JNL");
    if (draft < 0 || named < 0) return "no journal";
    for (const auto& f : files) {
        const long s = find_event(e, 0, "sync KVLOAD.TMP/" + f);
        if (s < 0 || s > draft) return f + " is not synced before the journal names it";
    }
    if (find_event(e, 0, "sync folder KVLOAD.TMP") > draft || find_event(e, 0, "sync folder KVLOAD.TMP") < 0)
        return "the work folder is not synced before the journal";
    const long synced = find_event(e, draft, "sync KV01MOV.JNT");
    if (synced < 0 || synced > named) return "the journal is not synced before it is renamed into place";
    const long folder = find_event(e, named, "sync folder ");
    const long first_move = find_event(e, named, [](const std::string& x) { return starts(x, "rename KVLOAD.TMP/"); });
    if (folder < 0 || folder > first_move) return "the folder is not synced after the journal's rename";
    long last_move = first_move;
    for (long i = first_move; i >= 0; i = find_event(e, i + 1, [](const std::string& x) { return starts(x, "rename KVLOAD.TMP/"); }))
        last_move = i;
    const long removed = find_event(e, last_move, "remove KV01MOV.JNL");
    const long between = find_event(e, last_move, "sync folder ");
    if (removed < 0 || between < 0 || between > removed) return "the folder is not synced between the renames and the journal's removal";
    if (find_event(e, removed, "sync folder ") < 0) return "the folder is not synced after the journal is removed";
    return "";
}

class ChangeJournalTest : public SampleDatabase {
protected:
    // A work folder KVLOAD.TMP holding new versions of two files.
    std::vector<std::string> prepare_move(platform::PowerLossFileSystem& fs) {
        fs.put_folder("KVLOAD.TMP");
        std::vector<std::string> moved;
        for (const char* name : {"KV010000.dat", "KV010000.key"}) {
            std::vector<std::uint8_t> bytes = *fs.get(name);
            bytes.push_back(1);
            fs.put(std::string("KVLOAD.TMP/") + name, bytes);
            moved.push_back(name);
        }
        return moved;
    }
};

TEST_F(ChangeJournalTest, CommitBringsDataToTheDiskInOrder) {
    for (const Change& c : changes()) {
        SCOPED_TRACE(c.name);
        platform::PowerLossFileSystem fs = base;
        std::string error;
        ASSERT_TRUE(run_session(fs, c.work, error)) << error;
        EXPECT_EQ(commit_order_fault(fs.events), "");
    }
    // The check itself: a commit that synced a file only after the journal
    // went would be caught.
    std::vector<std::string> late = {"create KV01CHG.JNL", "write KV01CHG.JNL", "sync KV01CHG.JNL", "sync folder ",
                                     "write KV010000.DAT", "remove KV01CHG.JNL", "sync KV010000.DAT", "sync folder "};
    EXPECT_NE(commit_order_fault(late), "");
}

TEST_F(ChangeJournalTest, MoveBringsDataToTheDiskInOrder) {
    platform::PowerLossFileSystem fs = base;
    const std::vector<std::string> files = prepare_move(fs);
    fs.events.clear();
    std::string error;
    ASSERT_TRUE(change::move_into_place(fs, "", "KVLOAD.TMP", files, error)) << error;
    std::vector<std::string> folded;
    for (const auto& f : files) folded.push_back(platform::memory_key(f));
    EXPECT_EQ(move_order_fault(fs.events, folded), "");
    // Without the sync of a work file before the journal, it is caught.
    std::vector<std::string> dropped;
    for (const auto& e : fs.events)
        if (e != "sync KVLOAD.TMP/" + folded[0]) dropped.push_back(e);
    EXPECT_NE(move_order_fault(dropped, folded), "");
}

// A move killed at every operation, with the power lost there too, then
// the next run's recovery: the folder as before or as after.
TEST_F(ChangeJournalTest, MoveKilledOrPowerLostAtEveryOperation) {
    platform::PowerLossFileSystem prepared = base;
    const std::vector<std::string> files = prepare_move(prepared);
    const Files as_was = prepared.files();
    platform::PowerLossFileSystem clean = prepared;
    std::string error;
    ASSERT_TRUE(change::move_into_place(clean, "", "KVLOAD.TMP", files, error)) << error;
    const Files done = clean.files();
    for (const bool power : {false, true})
        for (long n = 1;; ++n) {
            platform::PowerLossFileSystem fs = prepared;
            fs.fail_from(n);
            change::move_into_place(fs, "", "KVLOAD.TMP", files, error);
            const bool cut = fs.failed();
            fs.fail_from(0);
            if (power) fs.power_cut();
            change::DatabaseHold hold;
            format::Catalog c;
            std::vector<std::string> notes;
            ASSERT_TRUE(change::begin_change(fs, "", "KV01CDB.DBD", hold, c, notes, error))
                << (power ? "power lost" : "killed") << " at " << n << ": " << error;
            Files now = fs.files();
            // A work folder's leftovers are no part of the database.
            for (auto it = now.begin(); it != now.end();)
                it = starts(it->first, "KVLOAD.TMP/") ? now.erase(it) : std::next(it);
            Files was = as_was;
            for (auto it = was.begin(); it != was.end();)
                it = starts(it->first, "KVLOAD.TMP/") ? was.erase(it) : std::next(it);
            EXPECT_TRUE(now == was || now == done) << (power ? "power lost" : "killed") << " at " << n << ":"
                                                   << names(now);
            if (!cut) break;
        }
}

// ------------------------------------------------ a recovery that must not

// Another program (a node of the door, started while the journal waited)
// wrote a file the cut-off change wrote: undoing the change would put old
// bytes over its work, so nothing is restored and the journal stays.
TEST_F(ChangeJournalTest, RecoveryAfterAnotherProgramWroteIsRefused) {
    const Change& c = changes()[0];
    platform::PowerLossFileSystem fs = base;
    std::string error;
    EXPECT_THROW(run_session(fs, c.work, error,
                             [](const std::string& step) {
                                 if (step == "remove journal") throw Killed{};
                             }),
                 Killed);
    if (engine::db_is_open()) engine::abandon_database();
    engine::db_use_file_system(nullptr);
    ASSERT_NE(fs.get("KV01CHG.JNL"), nullptr);
    // The other program's write: a byte the change wrote, changed again.
    std::string written;
    std::size_t at = 0;
    for (const auto& [name, bytes] : fs.files()) {
        auto old = before.find(name);
        if (name == "KV01CHG.JNL" || old == before.end() || old->second == bytes) continue;
        for (at = 0; at < std::min(bytes.size(), old->second.size()) && bytes[at] == old->second[at]; ++at) {
        }
        written = name;
        break;
    }
    ASSERT_FALSE(written.empty());
    std::vector<std::uint8_t> bytes = *fs.get(written);
    bytes[at] ^= 0x5A;
    fs.put(written, bytes);
    const Files foreign = fs.files();

    change::EditSession session;
    EXPECT_FALSE(session.open(fs, "", "KV01CDB.DBD", error));
    EXPECT_NE(platform::memory_key(error).find(written), std::string::npos) << error;
    EXPECT_NE(error.find("nothing restored"), std::string::npos) << error;
    EXPECT_EQ(fs.files(), foreign) << "the refused recovery changed the files";
    // The same refusal for kvload's and kvrepair's start.
    change::DatabaseHold hold;
    format::Catalog catalog;
    std::vector<std::string> notes;
    EXPECT_FALSE(change::begin_change(fs, "", "KV01CDB.DBD", hold, catalog, notes, error));
    EXPECT_EQ(fs.files(), foreign);
}

// A node that grows (or another program that cuts) a data file after the
// change was cut off, outside every region the change wrote: the file's
// length is no longer one the change left, so nothing is restored (the
// node's new records would be cut off) and the file is named.
TEST_F(ChangeJournalTest, RecoveryRefusesAFileWhoseLengthAnotherProgramChanged) {
    struct Case {
        const char* name;
        const char* kill_at;  // the step the change is cut off at
        std::size_t added;    // bytes added at the end
        std::size_t cut;      // bytes cut off the end
    };
    const Case cases[] = {
        {"grown after the change was written", "remove journal", 4096, 0},
        {"grown before the change wrote it", "write KV010000.dat", 4096, 0},
        {"cut shorter after the change was written", "remove journal", 0, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        platform::PowerLossFileSystem fs = base;
        std::string error;
        const std::string kill_at = k.kill_at;
        EXPECT_THROW(run_session(fs, changes()[0].work, error,
                                 [&](const std::string& step) {
                                     if (platform::memory_key(step) == platform::memory_key(kill_at)) throw Killed{};
                                 }),
                     Killed);
        if (engine::db_is_open()) engine::abandon_database();
        engine::db_use_file_system(nullptr);
        ASSERT_FALSE(change::pending_change(fs, "", "KV01CDB.DBD").undo.empty());
        std::vector<std::uint8_t> data = *fs.get("KV010000.dat");
        data.resize(data.size() - k.cut);
        data.insert(data.end(), k.added, 0x42);
        fs.put("KV010000.dat", data);
        const Files foreign = fs.files();
        change::DatabaseHold hold;
        format::Catalog catalog;
        std::vector<std::string> notes;
        EXPECT_FALSE(change::begin_change(fs, "", "KV01CDB.DBD", hold, catalog, notes, error));
        EXPECT_NE(platform::memory_key(error).find("KV010000.DAT ("), std::string::npos) << error;
        EXPECT_NE(error.find("bytes long"), std::string::npos) << error;
        EXPECT_NE(error.find("nothing restored"), std::string::npos) << error;
        EXPECT_EQ(fs.files(), foreign) << "the refused recovery changed the files";
    }
}

// Undo journals whose hash is right but whose lengths run far past the
// files they name (damage, or a journal of another database copied in):
// the recovery reads no more than the files hold, refuses what no commit
// could have written, and never restores bytes past a file's real end.
TEST_F(ChangeJournalTest, JournalLengthsAreBoundedByTheFilesTheyName) {
    const std::vector<std::uint8_t> data = *base.get("KV010000.dat");
    const std::uint64_t size = data.size(), huge = std::uint64_t(1) << 60;
    struct Case {
        const char* name;
        std::uint64_t old_size, new_size, offset, length;
        bool whole_old;  // the region keeps the whole old file as its old bytes
        bool refused;
    };
    const Case cases[] = {
        {"a new length and a region far past the file", size, huge, 0, huge, true, false},
        {"a region past both lengths", size, size, 0, huge, true, true},
        {"an old length whose cut-off bytes are not kept", huge, size, 0, size, true, true},
        {"a region whose old bytes are not its length", size, size, 0, size, false, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        platform::PowerLossFileSystem fs = base;
        change::ChangeJournalFile f;
        f.name = "KV010000.dat";
        f.old_exists = f.new_exists = true;
        f.old_size = k.old_size;
        f.new_size = k.new_size;
        change::ChangeRegion r;
        r.offset = k.offset;
        r.length = k.length;
        r.old_bytes = k.whole_old ? data : std::vector<std::uint8_t>(data.begin(), data.begin() + 10);
        f.regions.push_back(r);
        const std::string journal = change::journal_names("KV01").undo;
        fs.put(journal, change::encode_change_journal({f}));
        change::DatabaseHold hold;
        format::Catalog catalog;
        std::vector<std::string> notes;
        std::string error;
        const bool recovered = change::begin_change(fs, "", "KV01CDB.DBD", hold, catalog, notes, error);
        EXPECT_EQ(recovered, !k.refused) << error;
        if (k.refused) {
            EXPECT_NE(error.find(journal), std::string::npos) << error;
            EXPECT_NE(error.find("does not fit"), std::string::npos) << error;
            EXPECT_NE(fs.get(journal), nullptr);
        }
        EXPECT_EQ(*fs.get("KV010000.dat"), data);
    }
}

// A move journal far larger than any journal of ours (lines naming the same
// file over and over, as damage or a copied file may hold) is not read
// into memory: refused with its name, nothing moved.
TEST_F(ChangeJournalTest, AnOversizedMoveJournalIsRefusedWithItsName) {
    platform::PowerLossFileSystem fs = base;
    std::string text = "kvmove 2\nwork KVLOAD.TMP\n";
    while (text.size() < (std::size_t(2) << 20)) text += "file KV010000.dat - 0000000000000000\n";
    text += "end\n";
    fs.put("KV01MOV.JNL", std::vector<std::uint8_t>(text.begin(), text.end()));
    const Files prepared = fs.files();
    change::DatabaseHold hold;
    format::Catalog catalog;
    std::vector<std::string> notes;
    std::string error;
    EXPECT_FALSE(change::begin_change(fs, "", "KV01CDB.DBD", hold, catalog, notes, error));
    EXPECT_NE(error.find("KV01MOV.JNL"), std::string::npos) << error;
    EXPECT_TRUE(fs.files() == prepared);
}

// Journals turned against the database: each is refused with its reason,
// and nothing is moved.
TEST_F(ChangeJournalTest, MoveJournalsNamingWhatTheyMayNotAreRefused) {
    auto hash = [](const std::vector<std::uint8_t>& b) {
        char text[17];
        std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(change::bytes_hash(b.data(), b.size())));
        return std::string(text);
    };
    struct Case {
        const char* name;
        std::function<std::string(platform::PowerLossFileSystem&)> prepare;  // returns the journal's text
        const char* reason;
    };
    const std::vector<std::uint8_t> evil = {'e', 'v', 'i', 'l'};
    const std::vector<Case> cases = {
        {"a work folder of its own choosing, a link outside",
         [&](platform::PowerLossFileSystem& fs) {
             fs.put_folder("OUTSIDE");
             fs.put("OUTSIDE/KV010000.dat", evil);
             fs.put_link("EVIL", "OUTSIDE");
             return "kvmove 2\nwork EVIL\nfile KV010000.dat " + hash(*fs.get("KV010000.dat")) + " " + hash(evil) +
                    "\nend\n";
         },
         "EVIL"},
        {"the backup folder as the work folder",
         [&](platform::PowerLossFileSystem& fs) {
             fs.put_folder("KVREPAIR.BAK");
             fs.put("KVREPAIR.BAK/KV010000.dat", evil);
             return "kvmove 2\nwork KVREPAIR.BAK\nfile KV010000.dat " + hash(*fs.get("KV010000.dat")) + " " +
                    hash(evil) + "\nend\n";
         },
         "KVREPAIR.BAK"},
        {"the dictionary as a file",
         [&](platform::PowerLossFileSystem& fs) {
             fs.put_folder("KVLOAD.TMP");
             fs.put("KVLOAD.TMP/KV01CDB.DBD", evil);
             return "kvmove 2\nwork KVLOAD.TMP\nfile KV01CDB.DBD " + hash(*fs.get("KV01CDB.DBD")) + " " + hash(evil) +
                    "\nend\n";
         },
         "KV01CDB.DBD"},
        {"the work folder a link",
         [&](platform::PowerLossFileSystem& fs) {
             fs.put_folder("OUTSIDE");
             fs.put("OUTSIDE/KV010000.dat", evil);
             fs.put_link("KVLOAD.TMP", "OUTSIDE");
             return "kvmove 2\nwork KVLOAD.TMP\nfile KV010000.dat " + hash(*fs.get("KV010000.dat")) + " " +
                    hash(evil) + "\nend\n";
         },
         "link"},
        {"a work file a link",
         [&](platform::PowerLossFileSystem& fs) {
             fs.put_folder("OUTSIDE");
             fs.put("OUTSIDE/x", evil);
             fs.put_folder("KVLOAD.TMP");
             fs.put_link("KVLOAD.TMP/KV010000.dat", "OUTSIDE/x");
             return "kvmove 2\nwork KVLOAD.TMP\nfile KV010000.dat " + hash(*fs.get("KV010000.dat")) + " " +
                    hash(evil) + "\nend\n";
         },
         "link"},
        {"a file not as the move left it",
         [&](platform::PowerLossFileSystem& fs) {
             fs.put_folder("KVLOAD.TMP");
             fs.put("KVLOAD.TMP/KV010000.dat", evil);
             return "kvmove 2\nwork KVLOAD.TMP\nfile KV010000.dat 0123456789abcdef " + hash(evil) + "\nend\n";
         },
         "another program"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::PowerLossFileSystem fs = base;
        const std::string text = c.prepare(fs);
        fs.put("KV01MOV.JNL", std::vector<std::uint8_t>(text.begin(), text.end()));
        const Files prepared = fs.files();
        change::DatabaseHold hold;
        format::Catalog catalog;
        std::vector<std::string> notes;
        std::string error;
        EXPECT_FALSE(change::begin_change(fs, "", "KV01CDB.DBD", hold, catalog, notes, error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_NE(error.find("nothing moved"), std::string::npos) << error;
        EXPECT_EQ(fs.files(), prepared);
        change::EditSession session;
        EXPECT_FALSE(session.open(fs, "", "KV01CDB.DBD", error));
        EXPECT_EQ(fs.files(), prepared);
    }
}

// A link waiting at the draft journal's name is replaced, not written
// through: its target is never created.
TEST_F(ChangeJournalTest, DraftJournalIsNeverWrittenThroughALink) {
    for (const bool dangling : {true, false}) {
        SCOPED_TRACE(dangling ? "a dangling link" : "a link to a file");
        platform::PowerLossFileSystem fs = base;
        const std::vector<std::string> files = prepare_move(fs);
        fs.put_folder("OUTSIDE");
        const std::vector<std::uint8_t> theirs = {'t', 'h', 'e', 'i', 'r', 's'};
        if (!dangling) fs.put("OUTSIDE/planted", theirs);
        fs.put_link("KV01MOV.JNT", "OUTSIDE/planted");
        std::string error;
        ASSERT_TRUE(change::move_into_place(fs, "", "KVLOAD.TMP", files, error)) << error;
        if (dangling) {
            EXPECT_EQ(fs.get("OUTSIDE/planted"), nullptr);
        } else {
            ASSERT_NE(fs.get("OUTSIDE/planted"), nullptr);
            EXPECT_EQ(*fs.get("OUTSIDE/planted"), theirs);
        }
        EXPECT_EQ(fs.get("KV01MOV.JNT"), nullptr);
        std::vector<std::uint8_t> moved = *base.get("KV010000.dat");
        moved.push_back(1);
        EXPECT_EQ(*fs.get("KV010000.dat"), moved);
    }
}

// ------------------------------------------------------------ the findings

// A move a kill cut off is finished before an in-place change, so that a
// later recovery cannot put the older files over the change.
TEST_F(ChangeJournalTest, InPlaceChangeFinishesAPendingMoveFirst) {
    platform::PowerLossFileSystem fs = base;
    const std::vector<std::string> files = prepare_move(fs);
    long renames = 0;
    std::string error;
    EXPECT_THROW(change::move_into_place(fs, "", "KVLOAD.TMP", files, error,
                                        [&](const std::string& step) {
                                            if (starts(step, "rename KV") && ++renames == 2) throw Killed{};
                                        }),
                 Killed);
    ASSERT_NE(fs.get("KV01MOV.JNL"), nullptr);
    // The work folder's files replaced the users' files: put back the
    // originals as a good database, for the change to work on.
    // (The move's new files differ only by a trailing byte, which the
    // engine ignores.)
    change::EditSession session;
    ASSERT_TRUE(session.open(fs, "", "KV01CDB.DBD", error)) << error;
    ASSERT_EQ(session.notes().size(), 1u);
    EXPECT_NE(session.notes()[0].find("finished the interrupted move"), std::string::npos) << session.notes()[0];
    EXPECT_EQ(fs.get("KV01MOV.JNL"), nullptr);
    ASSERT_TRUE(append(session.catalog(), kAdded));
    ASSERT_TRUE(session.close(error)) << error;
    const Files changed = fs.files();
    // The next run finds nothing to recover, and the change stays.
    ASSERT_NO_FATAL_FAILURE(next_run(fs));
    EXPECT_EQ(fs.files(), changed);
}

// A stop before the commit drops the change; one during the commit lets it
// finish. Either way the files are before or after, never between.
TEST_F(ChangeJournalTest, StopRequestDropsTheChangeOrLetsTheCommitFinish) {
    const Change& c = changes()[0];
    platform::PowerLossFileSystem done = base;
    std::string error;
    ASSERT_TRUE(run_session(done, c.work, error)) << error;
    {
        platform::PowerLossFileSystem fs = base;
        change::EditSession session;
        int signal = 0;
        session.set_stop_source([&] { return signal; });
        ASSERT_TRUE(session.open(fs, "", "KV01CDB.DBD", error)) << error;
        signal = 15;
        EXPECT_FALSE(append(session.catalog(), kAdded)) << "writes go on after a stop request";
        EXPECT_FALSE(session.close(error));
        EXPECT_EQ(session.stopped(), 15);
        EXPECT_NE(error.find("nothing changed"), std::string::npos) << error;
        EXPECT_EQ(fs.files(), before);
    }
    {
        platform::PowerLossFileSystem fs = base;
        change::EditSession session;
        int signal = 0;
        session.set_stop_source([&] { return signal; });
        session.set_commit_hook([&](const std::string& step) {
            if (starts(step, "write KV")) signal = 2;
        });
        ASSERT_TRUE(session.open(fs, "", "KV01CDB.DBD", error)) << error;
        ASSERT_TRUE(append(session.catalog(), kAdded));
        EXPECT_TRUE(session.close(error)) << error;
        EXPECT_EQ(fs.files(), done.files());
    }
}

// While one tool holds the database, another cannot take the hold.
TEST_F(ChangeJournalTest, HeldDatabaseRefusesASecondHoldOnTheHost) {
    TempDir dir;
    format::Catalog catalog;
    ASSERT_NO_FATAL_FAILURE(load_sample_database(dir.path(), catalog));
    change::DatabaseHold hold;
    std::vector<std::string> notes;
    std::string error;
    ASSERT_TRUE(change::begin_change(platform::host_file_system(), dir.path(), "KV01CDB.DBD", hold, catalog, notes, error))
        << error;
    const auto files = read_file(dir.file("KV010000.dat"));
    const ToolRun edit = run_tool("kvedit", "'" + dir.path() + "' --add '{\"type\":\"A_USERS\",\"fields\":{\"Name\":"
                                  "\"Late\",\"SecLvl\":1,\"LastOn\":0,\"Offered\":0,\"Flags\":0}}'");
    EXPECT_EQ(edit.code, 2) << edit.err;
    EXPECT_NE(edit.err.find("another program"), std::string::npos) << edit.err;
    EXPECT_EQ(read_file(dir.file("KV010000.dat")), files);
}

}  // namespace
}  // namespace kvtest
