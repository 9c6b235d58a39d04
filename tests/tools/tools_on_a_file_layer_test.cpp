// The tools on the file layer they are given: a database loaded, checked,
// dumped and repaired in memory reads as the same database on the disk, and
// a file renamed into place reaches the disk before its name does.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/testing/memory_file_system.h"
#include "platform/testing/power_loss_file_system.h"
#include "support/temp_dir.h"
#include "platform/testing/fault_file_system.h"
#include "tools/kvcheck/check_folder.h"
#include "tools/cli/options.h"
#include "change/replace_file.h"
#include "tools/kvdump/dump.h"
#include "tools/kvload/load.h"
#include "tools/kvrepair/repair_folder.h"
#include "tools/tool_fixture.h"

namespace kvtest {
namespace {

// Loads records_text() into the Kestrava schema in `folder` of `files`.
void load_sample(platform::FileSystem& files, const std::string& folder, format::Catalog& catalog) {
    std::vector<std::uint8_t> bytes;
    std::vector<tools::SchemaError> errors;
    ASSERT_TRUE(tools::compile_schema(read_text(example("kestrava.ddl")), bytes, errors));
    std::string error;
    ASSERT_TRUE(change::write_file_replacing(files, platform::join_path(folder, "KV01CDB.DBD"), bytes, error)) << error;
    ASSERT_TRUE(format::decode_dictionary(bytes.data(), bytes.size(), catalog));
    tools::LoadPlan plan;
    tools::LoadError bad;
    ASSERT_TRUE(tools::read_load_input(catalog, records_text(), plan, bad)) << bad.message;
    ASSERT_TRUE(tools::load_plan(files, folder, "KV01CDB.DBD", catalog, bytes, plan, error)) << error;
}

TEST(ToolsOnAFileLayer, InMemoryDatabaseIsTheSameAsOnDisk) {
    TempDir dir;
    platform::MemoryFileSystem memory;
    format::Catalog on_disk, in_memory;
    ASSERT_NO_FATAL_FAILURE(load_sample(platform::host_file_system(), dir.path(), on_disk));
    ASSERT_NO_FATAL_FAILURE(load_sample(memory, "DB", in_memory));
    EXPECT_EQ(memory.find("DB/KVLOAD.TMP"), platform::Found::nothing);

    std::string disk_dump, memory_dump, error;
    tools::DumpResult disk_result, memory_result;
    ASSERT_TRUE(tools::dump_database(platform::host_file_system(), dir.path(), "KV01CDB.DBD", disk_dump, disk_result,
                                     error))
        << error;
    ASSERT_TRUE(tools::dump_database(memory, "DB", "KV01CDB.DBD", memory_dump, memory_result, error)) << error;
    EXPECT_EQ(memory_dump, disk_dump);
    EXPECT_GT(memory_result.records, 200);
    for (const auto& name : {"KV010000.dat", "KV010001.key"})
        EXPECT_EQ(*memory.get(std::string("DB/") + name), read_file(dir.file(name))) << name;

    const tools::CheckResult check = tools::check_folder(memory, "DB", "KV01CDB.DBD");
    EXPECT_TRUE(check.opened) << check.error;
    EXPECT_TRUE(check.problems.empty()) << check.problems.front();

    // Damage in memory is repaired in memory, with the backup beside it.
    std::vector<std::uint8_t> key = *memory.get("DB/KV010001.key");
    key.resize(600);
    memory.put("DB/KV010001.key", key);
    const tools::RepairRun repair = tools::repair_folder(memory, "DB", "KV01CDB.DBD", false);
    EXPECT_EQ(repair.exit_code, 0) << repair.summary;
    EXPECT_EQ(*memory.get("DB/KVREPAIR.BAK/KV010001.key"), key);
    EXPECT_TRUE(tools::check_folder(memory, "DB", "KV01CDB.DBD").problems.empty());
}

TEST(ToolsOnAFileLayer, AFileReplacedIsOnTheDiskBeforeItsName) {
    platform::PowerLossFileSystem disk;
    disk.put("KV01CDB.DBD", {'o', 'l', 'd'});
    platform::FaultFileSystem traced(disk, platform::FaultFileSystem::Trace::on);
    std::string error;
    ASSERT_TRUE(change::write_file_replacing(traced, "KV01CDB.DBD", {'n', 'e', 'w'}, error)) << error;
    const auto sync = std::find_if(traced.steps.begin(), traced.steps.end(),
                                   [](const std::string& s) { return s.rfind("sync KV01CDB.DBD.", 0) == 0; });
    const auto rename = std::find_if(traced.steps.begin(), traced.steps.end(),
                                     [](const std::string& s) { return s.rfind("rename KV01CDB.DBD.", 0) == 0; });
    ASSERT_NE(rename, traced.steps.end());
    EXPECT_LT(sync, rename) << "the new file is renamed into place before it is synced";

    // Once the folder's entries reach the disk, a power cut keeps the new
    // bytes under the name.
    ASSERT_TRUE(disk.sync_folder(""));
    disk.power_cut();
    ASSERT_NE(disk.get("KV01CDB.DBD"), nullptr);
    EXPECT_EQ(*disk.get("KV01CDB.DBD"), (std::vector<std::uint8_t>{'n', 'e', 'w'}));
    EXPECT_EQ(disk.files().size(), 1u);  // no temporary file left
}

}  // namespace
}  // namespace kvtest
