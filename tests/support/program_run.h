// Running a built program from a test: in a chosen folder, with exact
// arguments (no shell), its standard output captured.
#pragma once

#include <string>
#include <vector>

namespace kvtest {

struct ProgramRun {
    bool started = false;
    int exit_code = -1;   // 128 + signal when the program was killed
    std::string output;   // everything written to standard output
};

ProgramRun run_in_folder(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& folder);

}  // namespace kvtest
