// fork, chdir and exec; the closed pipe and the files are opened before the
// fork.
#include "support/background_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace kvtest {

// Starts a program with fork and exec and keeps its pid and exit code, the state the later calls
// work from. The constructor opens the output and then forks; when either step fails, process_
// stays 0 and the other methods return at once. wait() and ended_within() both reap the child and
// store its code, and the destructor kills and reaps a child that neither has collected.
BackgroundRun::BackgroundRun(const std::string& program, const std::vector<std::string>& arguments,
                             const std::string& folder, const std::string& output_file, Output output,
                             const std::string& error_file) {
    std::vector<std::string> args{program};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out = -1;
    if (output == Output::closed_pipe) {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) != 0) return;
        ::close(p[0]);
        out = p[1];
    } else {
        const char* path = output == Output::refusing ? "/dev/full" : output_file.c_str();
        // Opened before the chdir, so a relative path counts from the test's folder, while a
        // relative program path is looked up from `folder`.
        out = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out < 0) return;
    }
    const int err =
        error_file.empty() ? -1 : ::open(error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t child = ::fork();
    if (child == 0) {
        // _exit ends the forked copy without running the test's exit handlers. 126 means the
        // folder could not be entered, 127 that exec failed; wait() reports both like any other
        // exit code.
        if (::chdir(folder.c_str()) != 0) ::_exit(126);
        ::dup2(out, STDOUT_FILENO);
        // dup2 leaves close-on-exec off on the copy, so the standard streams survive exec while
        // the descriptors opened above do not.
        if (err >= 0) ::dup2(err, STDERR_FILENO);
        ::signal(SIGPIPE, SIG_DFL);  // as a shell would start it
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(out);
    if (err >= 0) ::close(err);
    if (child > 0) process_ = child;
}

BackgroundRun::~BackgroundRun() {
    if (process_ != 0 && exit_code_ < 0) {
        ::kill(static_cast<pid_t>(process_), SIGKILL);
        wait();
    }
}

void BackgroundRun::signal(int signal_number) const {
    if (process_ != 0) ::kill(static_cast<pid_t>(process_), signal_number);
}

int BackgroundRun::wait() {
    // A stored code means the pid is already reaped and may be reused, so waitpid must not run on
    // it again.
    if (process_ == 0 || exit_code_ >= 0) return exit_code_;
    int status = 0;
    while (::waitpid(static_cast<pid_t>(process_), &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) exit_code_ = WEXITSTATUS(status);
    // A program ended by SIGKILL, signal 9, gives 137.
    if (WIFSIGNALED(status)) exit_code_ = 128 + WTERMSIG(status);
    return exit_code_;
}

bool BackgroundRun::ended_within(double seconds) {
    if (process_ == 0 || exit_code_ >= 0) return true;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        int status = 0;
        const pid_t got = ::waitpid(static_cast<pid_t>(process_), &status, WNOHANG);
        if (got == static_cast<pid_t>(process_)) {
            if (WIFEXITED(status)) exit_code_ = WEXITSTATUS(status);
            if (WIFSIGNALED(status)) exit_code_ = 128 + WTERMSIG(status);
            return true;
        }
        if (got < 0 && errno != EINTR) return false;
        // Tested after the poll, so even zero seconds looks once.
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool wait_for_file(const std::string& path, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    struct stat st {};
    while (::stat(path.c_str(), &st) != 0) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace kvtest
