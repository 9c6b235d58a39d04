// Starting a program on the host: fork and exec, with a close-on-exec pipe
// that carries the exec failure back to the parent, so that "could not be
// started" is never mistaken for an exit code. The program starts with the
// interrupt and quit keys ignored: it stays in the terminal's process group
// (so it may read the terminal), and a Ctrl+C meant for the caller does not
// end it halfway through its work.
#include "platform/process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/dos_path.h"

namespace platform {

ProgramResult run_program(const std::string& dos_path, const std::vector<std::string>& arguments) {
    ProgramResult result;
    const std::string path = resolve_host_path(dos_path);
    if (path.empty()) return result;

    // Everything the child needs is built before the fork.
    std::vector<std::string> args;
    args.reserve(arguments.size() + 1);
    args.push_back(path);
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return result;

    const pid_t child = ::fork();
    if (child < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return result;
    }
    if (child == 0) {
        ::close(report[0]);
        ::signal(SIGINT, SIG_IGN);
        ::signal(SIGQUIT, SIG_IGN);
        ::execv(path.c_str(), argv.data());
        // Only reached when the exec failed: tell the parent why.
        int error = errno;
        ssize_t ignored = ::write(report[1], &error, sizeof error);
        (void)ignored;
        ::_exit(127);
    }

    ::close(report[1]);
    int error = 0;
    ssize_t got;
    do {
        got = ::read(report[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);

    int status = 0;
    pid_t waited;
    do {
        waited = ::waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);

    // Bytes on the pipe mean the exec failed; end of pipe means it succeeded.
    if (got != 0 || waited != child) return result;
    result.started = true;
    if (WIFEXITED(status)) {
        result.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.exit_code = 128 + WTERMSIG(status);
    } else {
        result.exit_code = 255;
    }
    return result;
}

}  // namespace platform
