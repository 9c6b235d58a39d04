// Shared by the tests of the sysop tools: running a built tool with its
// output captured, the bundled examples, and small database helpers.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/file_system.h"
#include "engine/db.h"
#include "engine/dictionary.h"
#include "format/writer/dictionary_writer.h"
#include "support/program_run.h"
#include "support/temp_dir.h"
#include "tools/kvddl/ddl.h"
#include "tools/kvload/load.h"

namespace kvtest {

struct ToolRun {
    int code = -1;
    std::string out, err;
};

// Runs a built tool in folder `cwd` with `arguments` split into words as a
// shell would (single quotes group), its standard output and error captured.
inline ToolRun run_tool(const std::string& tool, const std::string& arguments, const std::string& cwd = ".") {
    ProgramRun run = run_captured(built_program(tool), split_words(arguments), cwd);
    ToolRun r;
    if (!run.started) return r;
    r.code = run.exit_code;
    r.out = run.output;
    r.err = run.errors;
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

// Records of the Kestrava schema in the JSON Lines form: 200 users, 5 files
// uploaded by the first, each offered to the next four users.
inline std::string records_text() {
    std::string text;
    for (int i = 0; i < 200; ++i)
        text += "{\"type\":\"A_USERS\",\"fields\":{\"Name\":\"User " + std::to_string(1000 + i) +
                "\",\"SecLvl\":30,\"LastOn\":0,\"Offered\":0,\"Flags\":0}}\n";
    for (int f = 0; f < 5; ++f) {
        text += "{\"type\":\"B1_FILES\",\"fields\":{\"File\":\"F" + std::to_string(f) +
                ".ZIP\",\"Uploader\":\"User 1000\",\"Expires\":0,\"Size\":0,\"Downloads\":0,\"Descr\":\"\","
                "\"Extra\":\"\"}}\n";
        for (int r = 0; r < 4; ++r)
            text += "{\"type\":\"B2_FILES\",\"fields\":{\"Dnloader\":\"User " + std::to_string(1001 + r) +
                    "\",\"Status\":0},\"owners\":{\"B1_FILES\":\"F" + std::to_string(f) + ".ZIP\"}}\n";
    }
    return text;
}

// Compiles the Kestrava schema into `folder` and loads records_text() there;
// `catalog` is the compiled dictionary. Call with ASSERT_NO_FATAL_FAILURE.
inline void load_sample_database(const std::string& folder, format::Catalog& catalog) {
    compile_to(read_text(example("kestrava.ddl")), folder + "/KV01CDB.DBD");
    const std::vector<std::uint8_t> bytes = read_file(folder + "/KV01CDB.DBD");
    ASSERT_TRUE(format::decode_dictionary(bytes.data(), bytes.size(), catalog));
    tools::LoadPlan plan;
    tools::LoadError e;
    ASSERT_TRUE(tools::read_load_input(catalog, records_text(), plan, e)) << e.line << ": " << e.message;
    std::string error;
    ASSERT_TRUE(tools::load_plan(platform::host_file_system(), folder, "KV01CDB.DBD", catalog, bytes, plan, error)) << error;
}

}  // namespace kvtest
