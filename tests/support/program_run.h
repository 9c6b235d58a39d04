// Running a built program from a test: in a chosen folder, with exact
// arguments (no shell), its standard output captured.
#pragma once

#include <string>
#include <vector>

namespace kvtest {

struct ProgramRun {
    bool started = false;
    int exit_code = -1;   // 128 + signal when the program was killed on POSIX
    std::string output;   // everything written to standard output
    std::string errors;   // standard error, where run_captured took it
};

// Standard error stays the test's.
ProgramRun run_in_folder(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& folder);
// Standard error captured too.
ProgramRun run_captured(const std::string& program, const std::vector<std::string>& arguments,
                        const std::string& folder);

// Splits a text into words at spaces, as a shell would with only single
// quotes for grouping ("a 'b c'" gives a, b c), so tests can write a
// command's arguments as one line.
std::vector<std::string> split_words(const std::string& text);

// A built program's path: the build's bin folder, the name and the host's
// executable suffix.
inline std::string built_program(const std::string& name) { return KV_BIN_DIR "/" + name + KV_EXE_SUFFIX; }

}  // namespace kvtest
