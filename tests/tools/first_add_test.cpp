// kvedit --add and kvload --append on the files a database has before its
// first record of a type: a data file the engine makes on the first add is
// no damage; a data file that is there but cannot be opened is a file that
// cannot be read (exit 2), not damage (exit 1).
#include <gtest/gtest.h>

#include <filesystem>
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
const char kFile[] =
    "{\"type\":\"B1_FILES\",\"fields\":{\"File\":\"NEW.ZIP\",\"Uploader\":\"New One\",\"Expires\":0,\"Size\":0,"
    "\"Downloads\":0,\"Descr\":\"\",\"Extra\":\"\"}}";
const char kOffer[] =
    "{\"type\":\"B2_FILES\",\"fields\":{\"Dnloader\":\"New One\",\"Status\":0},\"owners\":{\"B1_FILES\":\"NEW.ZIP\"}}";

// A database loaded from a file that holds only the global record.
void global_only(TempDir& dir, TempDir& input) {
    compile_to(read_text(example("kestrava.ddl")), dir.file("KV01CDB.DBD"));
    const std::string all = read_text(example("kestrava.jsonl"));
    const std::size_t at = all.find("{\"type\":\"D1_GLOBAL\"");
    ASSERT_NE(at, std::string::npos);
    const std::string global = all.substr(at, all.find('\n', at) - at) + "\n";
    write_text(input.file("global.jsonl"), global);
    const ToolRun load = run_tool("kvload", "'" + dir.path() + "' '" + input.file("global.jsonl") + "'");
    ASSERT_EQ(load.code, 0) << load.err;
    ASSERT_FALSE(std::filesystem::exists(dir.file("KV010000.dat")));
}

TEST(FirstRecordOfAType, IsAddedByKveditAndKvloadAppend) {
    for (const bool by_load : {false, true}) {
        SCOPED_TRACE(by_load ? "kvload --append" : "kvedit --add");
        TempDir dir, input;
        ASSERT_NO_FATAL_FAILURE(global_only(dir, input));
        // A user, then a file naming it as uploader, then a member of that
        // file's set: each the first of its type.
        for (const char* line : {kUser, kFile, kOffer}) {
            ToolRun added;
            if (by_load) {
                write_text(input.file("add.jsonl"), std::string(line) + "\n");
                added = run_tool("kvload", "'" + dir.path() + "' --append '" + input.file("add.jsonl") + "'");
            } else {
                added = run_tool("kvedit", "'" + dir.path() + "' --add '" + line + "'");
            }
            EXPECT_EQ(added.code, 0) << line << ": " << added.err;
        }
        const ToolRun check = run_tool("kvcheck", "'" + dir.path() + "'");
        EXPECT_EQ(check.code, 0) << check.out << check.err;
        const std::string dumped = run_tool("kvdump", "'" + dir.path() + "'").out;
        for (const char* line : {kUser, kFile, kOffer}) EXPECT_NE(dumped.find(line), std::string::npos) << dumped;
    }
}

// A data file gone while its key file still holds entries is not a type
// without records: its records are lost, and nothing is added beside them.
TEST(FirstRecordOfAType, ADataFileGoneWhileItsKeyHoldsEntriesIsDamage) {
    for (const bool by_load : {false, true}) {
        SCOPED_TRACE(by_load ? "kvload --append" : "kvedit --add");
        TempDir dir, input;
        ASSERT_NO_FATAL_FAILURE(global_only(dir, input));
        ASSERT_EQ(run_tool("kvedit", "'" + dir.path() + "' --add '" + kUser + "'").code, 0);
        std::filesystem::remove(dir.file("KV010000.dat"));
        const std::string key_before = read_text(dir.file("KV010000.key"));
        ToolRun added;
        if (by_load) {
            write_text(input.file("add.jsonl"), std::string(kUser) + "\n");
            added = run_tool("kvload", "'" + dir.path() + "' --append '" + input.file("add.jsonl") + "'");
        } else {
            added = run_tool("kvedit", "'" + dir.path() + "' --add '" + kUser + "'");
        }
        EXPECT_EQ(added.code, 1) << added.err;
        EXPECT_NE(added.err.find("KV010000.dat: is missing"), std::string::npos) << added.err;
        EXPECT_FALSE(std::filesystem::exists(dir.file("KV010000.dat")));
        EXPECT_EQ(read_text(dir.file("KV010000.key")), key_before);
    }
}

TEST(FirstRecordOfAType, ADataFileWithoutPermissionCannotBeReadAndIsNotDamage) {
    TempDir dir, input;
    format::Catalog catalog;
    ASSERT_NO_FATAL_FAILURE(load_sample_database(dir.path(), catalog));
    const ToolRun before = run_tool("kvdump", "'" + dir.path() + "'");
    // KV010000.DAT exists but cannot be opened, as a file without read
    // permission for the sysop's account.
    platform::FaultFileSystem files(platform::host_file_system());
    files.refuse_when([](const std::string& step) {
        if (step.rfind("open ", 0) != 0) return false;
        const std::string path = step.substr(step.find(' ', 5) + 1);  // after "open ACCESS "
        return platform::upper_name(platform::split_path(path).name) == "KV010000.DAT";
    });
    {
        SCOPED_TRACE("kvedit --add");
        tools::EditRequest request;
        std::string error;
        ASSERT_TRUE(tools::parse_edit_arguments({"--add", kUser}, request, error)) << error;
        request.folder = dir.path();
        std::string out;
        std::vector<std::string> diagnostics;
        EXPECT_EQ(tools::run_edit(files, request, out, diagnostics), 2);
        ASSERT_FALSE(diagnostics.empty());
        EXPECT_NE(diagnostics.back().find("cannot be read"), std::string::npos) << diagnostics.back();
        EXPECT_EQ(diagnostics.back().find("damaged"), std::string::npos) << diagnostics.back();
    }
    {
        SCOPED_TRACE("kvload --append");
        write_text(input.file("add.jsonl"), std::string(kUser) + "\n");
        std::string out;
        std::vector<std::string> diagnostics;
        EXPECT_EQ(tools::append_file(files, dir.path(), "KV01CDB.DBD", input.file("add.jsonl"), out, diagnostics), 2);
        std::string said;
        for (const auto& d : diagnostics) said += d + "\n";
        EXPECT_NE(said.find("cannot be read"), std::string::npos) << said;
        EXPECT_EQ(said.find("damaged"), std::string::npos) << said;
    }
    EXPECT_EQ(run_tool("kvdump", "'" + dir.path() + "'").out, before.out);
}

}  // namespace
}  // namespace kvtest
