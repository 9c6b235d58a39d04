// Running a built program from a test in the background: started in a
// chosen folder with exact arguments (no shell), so that the test can act
// while it runs (send it a signal, start a second run) and then wait for its
// exit code. Standard output goes to a file, to a pipe whose reading end is
// already closed, or to a place that refuses every write.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvtest {

class BackgroundRun {
public:
    // Output::refusing is a full disk: the full device on POSIX; Windows has
    // none, there it is a pipe nobody reads.
    enum class Output { file, closed_pipe, refusing };

    // Starts `program`; its standard output goes to `output_file` (a path)
    // or, for the other kinds of output, where they say. Standard error goes
    // to `error_file` when one is given, else it is the test's.
    BackgroundRun(const std::string& program, const std::vector<std::string>& arguments, const std::string& folder,
                  const std::string& output_file, Output output = Output::file, const std::string& error_file = "");
    ~BackgroundRun();  // kills a program still running
    BackgroundRun(const BackgroundRun&) = delete;
    BackgroundRun& operator=(const BackgroundRun&) = delete;

    bool started() const { return process_ != 0; }
    // The process id on POSIX (the process handle on Windows).
    long pid() const { return static_cast<long>(process_); }
    // Sends a POSIX signal. Windows has no such thing: there it does
    // nothing, and the tests that send signals are POSIX only.
    void signal(int signal_number) const;
    // Waits for the end: the exit code, 128 + signal when killed.
    int wait();
    // Whether the program ended within `seconds` (its code then from wait()).
    bool ended_within(double seconds);

private:
    std::intptr_t process_ = 0;  // pid or process handle, 0 when not started
    int exit_code_ = -1;
};

// Waits until the file exists, for at most `seconds`; false when it never
// appeared.
bool wait_for_file(const std::string& path, double seconds = 30);

}  // namespace kvtest
