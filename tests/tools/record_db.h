// Small databases for the tests of the tools that find and change records:
// built from a schema and JSON lines in-process, dumped whole, and checked
// with the engine's checker.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/file_system.h"
#include "engine/check/check.h"
#include "engine/db.h"
#include "engine/dictionary.h"
#include "engine/flush.h"
#include "support/temp_dir.h"
#include "tools/kvdump/dump.h"
#include "tools/kvload/load.h"
#include "tools/tool_fixture.h"

namespace kvtest {

inline constexpr char kRecordDictionary[] = "KV01CDB.DBD";

// Compiles `schema` into `dir` and loads `lines` into it; fails the test
// when either is refused.
inline void make_record_db(const TempDir& dir, const std::string& schema, const std::string& lines) {
    compile_to(schema, dir.file(kRecordDictionary));
    const std::vector<std::uint8_t> bytes = read_file(dir.file(kRecordDictionary));
    format::Catalog c;
    ASSERT_TRUE(format::decode_dictionary(bytes.data(), bytes.size(), c));
    tools::LoadPlan plan;
    tools::LoadError bad;
    ASSERT_TRUE(tools::read_load_input(c, lines, plan, bad)) << bad.line << ":" << bad.column << ": " << bad.message;
    std::string error;
    ASSERT_TRUE(tools::load_plan(platform::host_file_system(), dir.path(), kRecordDictionary, c, bytes, plan, error)) << error;
}

// The whole database as kvdump writes it; damage fails the test.
inline std::string dump_all(const TempDir& dir) {
    std::string out, error;
    tools::DumpResult result;
    EXPECT_TRUE(tools::dump_database(platform::host_file_system(), dir.path(), kRecordDictionary, out, result, error)) << error;
    for (const auto& w : result.warnings) ADD_FAILURE() << w;
    return out;
}

// The problems the engine's checker finds, one line each ("" when clean).
inline std::string check_problems(const TempDir& dir) {
    if (db_open(dir.prefix().c_str(), kRecordDictionary, DB_SHARE_DENY_NONE) != RC_OK) return "cannot open";
    std::string out;
    for (const auto& p : engine::check_database()) out += engine::problem_line(p) + "\n";
    if (db_close() != RC_OK) engine::abandon_database();
    return out;
}

}  // namespace kvtest
