// A program started from a test and running beside it: in a chosen folder,
// with exact arguments (no shell), its standard input and output on pipes
// to the test and its standard error in a file or inherited.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kvtest {

class ChildProgram {
public:
    ChildProgram() = default;
    ~ChildProgram();  // closes the pipes and waits for the program
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    // Starts `program` in `folder`. With `error_file` its standard error
    // goes to that file (created anew), else it shares the test's. False
    // when it could not be started.
    bool start(const std::string& program, const std::vector<std::string>& arguments, const std::string& folder,
               const std::string& error_file = "");
    // Reads up to `count` bytes of its standard output: 0 at the end, -1 on
    // failure.
    long read(char* data, std::size_t count);
    // Closes its standard input, so that it reads the end of the file.
    void close_input();
    // Waits for it to end: its exit code (128 + signal on POSIX), -1 when it
    // was not started.
    int wait();

private:
    void close_pipes();

    bool running_ = false;
    std::intptr_t process_ = 0;  // pid or process handle
    std::intptr_t input_ = -1;   // our end of its standard input
    std::intptr_t output_ = -1;  // our end of its standard output
};

}  // namespace kvtest
