// Running a built program from a test in the background: started in a
// chosen folder with exact arguments (no shell), so that the test can act
// while it runs (send it a signal, start a second run) and then wait for its
// exit code. Standard output goes to a file, or to a pipe whose reading end
// is already closed.
#pragma once

#include <string>
#include <vector>

namespace kvtest {

class BackgroundRun {
public:
    enum class Output { file, closed_pipe };

    // Starts `program`; its standard output goes to `output_file` (a path)
    // or, for Output::closed_pipe, into a pipe nobody reads.
    BackgroundRun(const std::string& program, const std::vector<std::string>& arguments, const std::string& folder,
                  const std::string& output_file, Output output = Output::file);
    ~BackgroundRun();  // kills a program still running
    BackgroundRun(const BackgroundRun&) = delete;
    BackgroundRun& operator=(const BackgroundRun&) = delete;

    bool started() const { return pid_ > 0; }
    void signal(int signal_number) const;
    // Waits for the end: the exit code, 128 + signal when killed.
    int wait();
    // Whether the program ended within `seconds` (its code then from wait()).
    bool ended_within(double seconds);

private:
    int pid_ = -1;
    int exit_code_ = -1;
};

// Waits until the file exists, for at most `seconds`; false when it never
// appeared.
bool wait_for_file(const std::string& path, double seconds = 30);

}  // namespace kvtest
