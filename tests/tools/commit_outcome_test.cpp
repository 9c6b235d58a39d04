// What kvedit and kvload --append say when the commit meets another
// program: a file or link put under the undo journal's name meanwhile is
// refused and left as it is; a folder sync that fails after the journal's
// removal leaves the change written but not known to be durable: exit 2,
// and the change is not called undone.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/path_parts.h"
#include "platform/testing/forwarding_file_system.h"
#include "support/temp_dir.h"
#include "tools/kvedit/edit.h"
#include "tools/kvedit/edit_command_line.h"
#include "tools/kvload/append.h"
#include "tools/tool_fixture.h"

namespace kvtest {
namespace {

const char kUser[] = "{\"type\":\"A_USERS\",\"fields\":{\"Name\":\"New One\",\"SecLvl\":1,\"LastOn\":0,\"Offered\":0,\"Flags\":0}}";

// A file layer that calls `before_create` when the undo journal is about to
// be created, and fails every folder sync after its removal.
class CommitWatcher final : public platform::ForwardingFileSystem {
public:
    explicit CommitWatcher(platform::FileSystem& inner) : ForwardingFileSystem(inner) {}
    std::function<void()> before_create;
    bool fail_sync_after_removal = false;

    platform::Handle create_new(const std::string& p) override {
        if (journal(p) && before_create) before_create();
        return ForwardingFileSystem::create_new(p);
    }
    bool remove(const std::string& p) override {
        const bool removed = ForwardingFileSystem::remove(p);
        if (journal(p) && removed) removed_ = true;
        return removed;
    }
    bool sync_folder(const std::string& p) override {
        if (removed_ && fail_sync_after_removal) return false;
        return ForwardingFileSystem::sync_folder(p);
    }

private:
    static bool journal(const std::string& p) {
        return platform::upper_name(platform::split_path(p).name) == "KV01CHG.JNL";
    }
    bool removed_ = false;
};

int edit(platform::FileSystem& files, const std::string& folder, const std::vector<std::string>& words,
         std::string& out, std::string& said) {
    tools::EditRequest request;
    std::string error;
    EXPECT_TRUE(tools::parse_edit_arguments(words, request, error)) << error;
    request.folder = folder;
    std::vector<std::string> diagnostics;
    const int code = tools::run_edit(files, request, out, diagnostics);
    for (const auto& d : diagnostics) said += d + "\n";
    return code;
}

class CommitOutcome : public ::testing::Test {
protected:
    void SetUp() override {
        format::Catalog catalog;
        ASSERT_NO_FATAL_FAILURE(load_sample_database(dir.path(), catalog));
        write_text(input.file("add.jsonl"), std::string(kUser) + "\n");
    }
    std::string dumped() { return run_tool("kvdump", "'" + dir.path() + "'").out; }
    TempDir dir, input;
};

TEST_F(CommitOutcome, AFileOrLinkPutUnderTheJournalsNameIsRefusedAndLeftAlone) {
    struct Case {
        const char* name;
        std::function<void(const std::string& journal)> put;
    };
    const std::string outside = input.file("theirs.txt");
    const std::vector<Case> cases = {
        {"a file", [](const std::string& j) { write_text(j, "theirs"); }},
#ifndef _WIN32  // links need privileges there
        {"a link to a file", [&](const std::string& j) { std::filesystem::create_symlink(outside, j); }},
        {"a dangling link",
         [&](const std::string& j) { std::filesystem::create_symlink(input.file("nowhere.txt"), j); }},
#endif
    };
    for (const Case& c : cases) {
        for (const bool by_load : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (by_load ? ", kvload --append" : ", kvedit"));
            write_text(outside, "outside");
            const std::string before = dumped();
            const std::string journal = dir.file("KV01CHG.JNL");
            CommitWatcher files(platform::host_file_system());
            files.before_create = [&] { c.put(journal); };
            std::string out, said;
            int code;
            if (by_load) {
                std::vector<std::string> diagnostics;
                code = tools::append_file(files, dir.path(), "KV01CDB.DBD", input.file("add.jsonl"), out, diagnostics);
                for (const auto& d : diagnostics) said += d + "\n";
            } else {
                code = edit(files, dir.path(), {"A_USERS", "Name=User 1001", "--set", "SecLvl=31"}, out, said);
            }
            EXPECT_EQ(code, 2) << said;
            EXPECT_NE(said.find("KV01CHG.JNL exists"), std::string::npos) << said;
            EXPECT_NE(said.find("nothing changed"), std::string::npos) << said;
            EXPECT_EQ(read_text(outside), "outside");
            EXPECT_FALSE(std::filesystem::exists(input.file("nowhere.txt")));
            // Still there, as the other program left it.
            ASSERT_TRUE(std::filesystem::is_symlink(journal) || std::filesystem::exists(journal));
            if (!std::filesystem::is_symlink(journal)) {
                EXPECT_EQ(read_text(journal), "theirs");
            }
            std::filesystem::remove(journal);
            EXPECT_TRUE(dumped() == before) << "the database changed";
        }
    }
}

TEST_F(CommitOutcome, AFailedFolderSyncAfterTheJournalsRemovalIsAFailure) {
    for (const bool by_load : {false, true}) {
        SCOPED_TRACE(by_load ? "kvload --append" : "kvedit");
        CommitWatcher files(platform::host_file_system());
        files.fail_sync_after_removal = true;
        std::string out, said;
        int code;
        if (by_load) {
            std::vector<std::string> diagnostics;
            code = tools::append_file(files, dir.path(), "KV01CDB.DBD", input.file("add.jsonl"), out, diagnostics);
            for (const auto& d : diagnostics) said += d + "\n";
        } else {
            code = edit(files, dir.path(), {"A_USERS", "Name=User 1001", "--set", "SecLvl=31"}, out, said);
            EXPECT_NE(out.find("\"SecLvl\":31"), std::string::npos) << out;
        }
        EXPECT_EQ(code, 2) << said;
        EXPECT_NE(said.find("whether the change survives a power loss is not known"), std::string::npos) << said;
        EXPECT_EQ(said.find("nothing"), std::string::npos) << said;
        // The change is in place and the database checks clean.
        const std::string now = dumped();
        EXPECT_NE(now.find(by_load ? "New One" : "\"Name\":\"User 1001\",\"SecLvl\":31"), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(dir.file("KV01CHG.JNL")));
        EXPECT_EQ(run_tool("kvcheck", "'" + dir.path() + "'").code, 0);
    }
}

}  // namespace
}  // namespace kvtest
