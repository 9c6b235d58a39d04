// Running another program and waiting for it. The program is started
// directly, without a command interpreter: each argument reaches it as it
// is, as one argument. It inherits the current folder, standard input and
// standard output. It is out of reach of the interrupt key: on POSIX it
// starts with SIGINT and SIGQUIT ignored, on Windows in a process group of
// its own.
#pragma once

#include <string>
#include <vector>

namespace platform {

struct ProgramResult {
    // False when the program could not be started at all: not found, not
    // executable, not a program, or the system refused to start it.
    bool started = false;
    // The program's exit code when it started. On POSIX a program ended by
    // a signal gives 128 + the signal number; on Windows one ended by a
    // fault or from outside gives the system's (large) code; never 0.
    int exit_code = 0;
};

// Runs the program at `dos_path` (mapped to the host by the DOS path rules,
// so its letters may have any case on disk) with `arguments` and waits for
// it to end. On Windows a batch file (.bat, .cmd) is not started: the
// command interpreter would parse its arguments anew.
ProgramResult run_program(const std::string& dos_path, const std::vector<std::string>& arguments);

}  // namespace platform
