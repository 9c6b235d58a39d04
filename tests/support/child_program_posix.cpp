// A child program on POSIX: fork, chdir and exec, with its standard input and
// output on pipes.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "support/child_program.h"

namespace kvtest {

// Connects a forked program to the test by two pipes and collects its exit code. start() first
// finishes an earlier child through wait(), so one object can run several programs in turn. wait()
// closes both pipes before it blocks: a child reading its input then sees the end, and one writing
// to a full pipe is not stuck for good. Output must therefore be read before wait() is called.
ChildProgram::~ChildProgram() { wait(); }

bool ChildProgram::start(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& folder, const std::string& error_file) {
    wait();
    std::vector<std::string> args{program};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    // Close-on-exec matters for our ends: a child that kept the writing end of its own input would
    // never see that input end.
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return false;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return false;
    }
    const int err = error_file.empty()
                        ? -1
                        : ::open(error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    const pid_t child = ::fork();
    if (child == 0) {
        // Exit code 126 stands for a folder that could not be entered, 127 for a failed exec;
        // start() has returned true by then, so they show only in wait().
        if (::chdir(folder.c_str()) != 0) ::_exit(126);
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        if (err >= 0) ::dup2(err, STDERR_FILENO);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    if (err >= 0) ::close(err);
    input_ = in[1];
    output_ = out[0];
    // Our ends are stored before this test so that close_pipes() can release them when fork fails.
    if (child < 0) {
        close_pipes();
        return false;
    }
    process_ = child;
    running_ = true;
    return true;
}

long ChildProgram::read(char* data, std::size_t count) {
    if (output_ < 0) return -1;
    for (;;) {
        ssize_t n = ::read(static_cast<int>(output_), data, count);
        if (n < 0 && errno == EINTR) continue;
        return static_cast<long>(n);
    }
}

void ChildProgram::close_input() {
    if (input_ >= 0) ::close(static_cast<int>(input_));
    input_ = -1;
}

void ChildProgram::close_pipes() {
    close_input();
    if (output_ >= 0) ::close(static_cast<int>(output_));
    output_ = -1;
}

int ChildProgram::wait() {
    close_pipes();
    if (!running_) return -1;
    // Cleared before reaping, so a second wait() returns -1 rather than the code again.
    running_ = false;
    int status = 0;
    while (::waitpid(static_cast<pid_t>(process_), &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace kvtest
