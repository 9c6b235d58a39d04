// What kvedit and kvload --append say when the commit meets another
// program: a file or link put under the undo journal's name meanwhile is
// refused and left as it is; a folder sync that fails after the journal's
// removal leaves the change written but not known to be durable: exit 2,
// and the change is not called undone.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/path_parts.h"
#include "platform/testing/fault_file_system.h"
#include "support/temp_dir.h"
#include "tools/kvedit/edit.h"
#include "tools/kvedit/edit_command_line.h"
#include "tools/kvload/append.h"
#include "tools/tool_fixture.h"

namespace kvtest {
namespace {

const char kUser[] = "{\"type\":\"A_USERS\",\"fields\":{\"Name\":\"New One\",\"SecLvl\":1,\"LastOn\":0,\"Offered\":0,\"Flags\":0}}";

// The step's path when it names the undo journal, or "".
std::string journal_in(const std::string& step) {
    const std::string path = step.substr(step.find(' ') + 1);
    return platform::upper_name(platform::split_path(path).name) == "KV01CHG.JNL" ? path : "";
}

// Watches a fault layer for the undo journal: `before_create` is called
// when the journal is about to be created, and with `fail_sync_after_removal`
// every folder sync after its removal fails.
void watch_journal(platform::FaultFileSystem& files, std::function<void()> before_create,
                   bool fail_sync_after_removal) {
    auto removed = std::make_shared<bool>(false);
    files.before_each([=](const std::string& step) {
        if (step == "create " + journal_in(step) && before_create) before_create();
        if (step == "remove " + journal_in(step)) *removed = true;
    });
    files.refuse_when([=](const std::string& step) {
        return *removed && fail_sync_after_removal && step.rfind("sync folder ", 0) == 0;
    });
}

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
            platform::FaultFileSystem files(platform::host_file_system());
            watch_journal(files, [&] { c.put(journal); }, false);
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
        platform::FaultFileSystem files(platform::host_file_system());
        watch_journal(files, nullptr, true);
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
