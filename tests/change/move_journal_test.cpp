// The journaled move into place as the tools meet it: kvcheck names a move
// a kill cut short and changes nothing, kvload's next run finishes it, and
// a journal that cannot be read is left alone for the sysop.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "engine/dictionary.h"
#include "platform/testing/fault_file_system.h"
#include "support/temp_dir.h"
#include "tools/cli/options.h"
#include "tools/kvload/load.h"
#include "change/move_journal.h"
#include "tools/tool_fixture.h"

namespace kvtest {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::vector<std::uint8_t>>;

// Name and bytes of each regular file directly in the folder, so comparing two results shows a
// file added, removed or changed. Subfolders are passed over: what happens inside the load's work
// folder doesn't show here.
Files files_in(const std::string& folder) {
    Files out;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.is_regular_file()) out[e.path().filename().string()] = read_file(e.path().string());
    return out;
}

class MoveIntoPlaceTest : public ::testing::Test {
protected:
    // Leaves the folder with the dictionary alone. The records are only read into `plan`, so each
    // test decides how far the load gets.
    void SetUp() override {
        compile_to(read_text(example("kestrava.ddl")), dir.file("KV01CDB.DBD"));
        dictionary = read_file(dir.file("KV01CDB.DBD"));
        std::string error;
        ASSERT_TRUE(change::load_dictionary(platform::host_file_system(), dir.file("KV01CDB.DBD"), catalog, error)) << error;
        tools::LoadError bad;
        ASSERT_TRUE(tools::read_load_input(catalog, read_text(example("kestrava.jsonl")), plan, bad)) << bad.message;
    }

    // kvload, killed just after its first file was renamed into place.
    void kill_load_after_first_rename() {
        int renames = 0;
        platform::FaultFileSystem killer(platform::host_file_system());
        // The count stands last in the && chain, so renames that don't name the work folder aren't
        // counted. The kill comes before the second counted rename is carried out, which leaves
        // exactly one file in place and the others still in the work folder.
        killer.kill_before([&](const std::string& step) {
            return step.rfind("rename ", 0) == 0 && step.find(change::kLoadWorkFolder) != std::string::npos &&
                   ++renames == 2;
        });
        std::string error;
        EXPECT_FALSE(tools::load_plan(killer, dir.path(), "KV01CDB.DBD", catalog, dictionary, plan, error));
        EXPECT_TRUE(killer.killed());
        // A fatal failure here returns from this helper only; the calling test would go on.
        ASSERT_TRUE(file_exists(dir.file(change::journal_names("KV01").move)));
    }

    TempDir dir;
    std::vector<std::uint8_t> dictionary;
    format::Catalog catalog;
    tools::LoadPlan plan;
};

TEST_F(MoveIntoPlaceTest, KvcheckNamesAnInterruptedMoveAndKvloadFinishesIt) {
    kill_load_after_first_rename();
    const Files cut = files_in(dir.path());
    const ToolRun check = run_tool("kvcheck", "'" + dir.path() + "'");
    EXPECT_EQ(check.code, 1);
    EXPECT_EQ(check.out.rfind(std::string(change::journal_names("KV01").move) + ": a move into the folder for KV01CDB.DBD was cut short", 0), 0u)
        << check.out;
    EXPECT_EQ(files_in(dir.path()), cut) << "kvcheck changed the folder";

    // The next kvload finishes the move first; the database then holds the
    // records, so this load itself is refused.
    const ToolRun load = run_tool("kvload", "'" + dir.path() + "' '" + example("kestrava.jsonl") + "'");
    EXPECT_NE(load.err.find("finished the interrupted move from KVLOAD.TMP"), std::string::npos) << load.err;
    EXPECT_EQ(load.code, 2) << load.err;
    EXPECT_FALSE(file_exists(dir.file(change::journal_names("KV01").move)));
    EXPECT_FALSE(file_exists(dir.file(change::kLoadWorkFolder)));
    // A clean check after the refused load shows that the finished move left a whole database, not
    // a mix of moved and unmoved files.
    EXPECT_EQ(run_tool("kvcheck", "'" + dir.path() + "'").code, 0);
    EXPECT_FALSE(run_tool("kvdump", "'" + dir.path() + "'").out.empty());
}

TEST_F(MoveIntoPlaceTest, AnUnreadableJournalIsLeftAlone) {
    kill_load_after_first_rename();
    // Without its last line the journal may itself have been cut short, so its list of files can't
    // be taken as complete.
    write_text(dir.file(change::journal_names("KV01").move), "kvmove 1\nwork KVLOAD.TMP\nfile KV010000.dat\n");  // no end line
    // Taken after the journal was overwritten, so the comparisons below also show that the
    // unreadable journal itself was not touched.
    const Files cut = files_in(dir.path());
    std::string detail;
    EXPECT_EQ(change::finish_interrupted_move(platform::host_file_system(), dir.path(), detail), change::Recovery::failed);
    EXPECT_NE(detail.find("cannot be read"), std::string::npos) << detail;
    EXPECT_EQ(files_in(dir.path()), cut);
    const ToolRun repair = run_tool("kvrepair", "'" + dir.path() + "'");
    EXPECT_EQ(repair.code, 2);
    EXPECT_EQ(files_in(dir.path()), cut);
}

TEST_F(MoveIntoPlaceTest, ADraftJournalIsAMoveThatNeverBegan) {
    std::string error;
    platform::FaultFileSystem killer(platform::host_file_system());
    // The journal is written as a draft and then renamed to its real name, and that rename is
    // where the move begins. Killed just before it, the run leaves a draft and no journal, so
    // recovery drops the load; after it, recovery finishes the move, as the first test shows.
    killer.kill_before([](const std::string& step) {
        return step.rfind("rename ", 0) == 0 && step.find(change::journal_names("KV01").move_draft) != std::string::npos;
    });
    EXPECT_FALSE(tools::load_plan(killer, dir.path(), "KV01CDB.DBD", catalog, dictionary, plan, error));
    EXPECT_TRUE(killer.killed());
    ASSERT_TRUE(file_exists(dir.file(change::journal_names("KV01").move_draft)));
    std::string detail;
    EXPECT_EQ(change::finish_interrupted_move(platform::host_file_system(), dir.path(), detail), change::Recovery::dropped_draft);
    EXPECT_EQ(files_in(dir.path()).size(), 1u);  // the dictionary alone
    // Needs a check of its own, because files_in doesn't list folders.
    EXPECT_FALSE(file_exists(dir.file(change::kLoadWorkFolder)));
}

}  // namespace
}  // namespace kvtest
