// Shared by the tests of the sysop tools: running a built tool with its
// output captured, the bundled examples, and small database helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/db.h"
#include "engine/dictionary_writer.h"
#include "support/temp_dir.h"
#include "tools/ddl.h"

namespace kvtest {

struct ToolRun {
    int code = -1;
    std::string out, err;
};

// Runs a built tool through the shell in folder `cwd`, with its standard
// output and error captured in files of a scratch folder.
inline ToolRun run_tool(const std::string& tool, const std::string& arguments, const std::string& cwd = ".") {
    TempDir scratch;
    const std::string command = "cd '" + cwd + "' && '" KV_BIN_DIR "/" + tool + "' " + arguments + " > '" +
                                scratch.file("out") + "' 2> '" + scratch.file("err") + "'; echo $? > '" +
                                scratch.file("rc") + "'";
    ToolRun r;
    if (std::system(command.c_str()) != 0) return r;
    r.code = std::stoi(read_text(scratch.file("rc")));
    r.out = read_text(scratch.file("out"));
    r.err = read_text(scratch.file("err"));
    return r;
}

inline std::string example(const std::string& name) { return KV_SOURCE_DIR "/examples/" + name; }

// Compiles a schema text into `path`; fails the test on a schema error.
inline void compile_to(const std::string& schema, const std::string& path) {
    std::vector<std::uint8_t> bytes;
    std::vector<tools::SchemaError> errors;
    ASSERT_TRUE(tools::compile_schema(schema, bytes, errors))
        << (errors.empty() ? "" : std::to_string(errors[0].line) + ": " + errors[0].message);
    write_file(path, bytes);
}

}  // namespace kvtest
