// The bundled sample database built by the programs as the README builds
// it: kvddl on examples/kestrava.ddl, then kvload of examples/kestrava.jsonl.
#pragma once

#include <gtest/gtest.h>

#include "tool_fixture.h"

namespace kvtest {

// Builds the sample database in `dir`. Call with ASSERT_NO_FATAL_FAILURE.
inline void build_sample_folder(const TempDir& dir) {
    ToolRun r = run_tool("kvddl", std::string("'").append(example("kestrava.ddl")) + "' KV01CDB.DBD", dir.path());
    ASSERT_EQ(r.code, 0) << r.err;
    r = run_tool("kvload", std::string("'").append(example("kestrava.jsonl")) + "'", dir.path());
    ASSERT_EQ(r.code, 0) << r.err;
}

}  // namespace kvtest
