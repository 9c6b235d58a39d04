// A background run on Windows: CreateProcessW in the folder with the command
// line quoted by the platform's rules. Its standard output is an inheritable
// handle to the file, or the writing end of a pipe whose reading end is
// closed before the start (Windows has no full device); standard input and,
// without an error file, standard error are the test's own.
#include <windows.h>

#include <chrono>
#include <thread>

#include "platform/command_line.h"
#include "platform/windows/std_handles.h"
#include "platform/windows/wide_text.h"
#include "support/background_run.h"

namespace kvtest {

namespace {

std::wstring wide(const std::string& text) {
    bool ok = false;
    return platform::to_wide(text, ok);
}

HANDLE as_handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

BackgroundRun::BackgroundRun(const std::string& program, const std::vector<std::string>& arguments,
                             const std::string& folder, const std::string& output_file, Output output,
                             const std::string& error_file) {
    // A command line that cannot be built ends the constructor with process_ still 0, which is how
    // started() reports failure. The returns below do the same, and wait() then gives -1.
    std::string line;
    if (!platform::build_command_line(program, arguments, line)) return;

    SECURITY_ATTRIBUTES inherit{};
    inherit.nLength = sizeof inherit;
    inherit.bInheritHandle = TRUE;
    HANDLE out = INVALID_HANDLE_VALUE;
    // closed_pipe and refusing both take this branch. The reading end is closed before the child
    // exists, so already the child's first write fails.
    if (output != Output::file) {  // a pipe nobody reads refuses every write
        HANDLE read_end = nullptr;
        if (!::CreatePipe(&read_end, &out, &inherit, 0)) return;
        ::CloseHandle(read_end);
    } else {
        // CREATE_ALWAYS empties a file left by an earlier run. The wide sharing flags let the test
        // read, rename or delete the file while the child still writes to it.
        out = ::CreateFileW(wide(output_file).c_str(), GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
        if (out == INVALID_HANDLE_VALUE) return;
    }

    HANDLE err = nullptr;
    if (!error_file.empty()) {
        err = ::CreateFileW(wide(error_file).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        // An error file that cannot be opened does not stop the start: null makes the child use
        // the test's standard error below.
        if (err == INVALID_HANDLE_VALUE) err = nullptr;
    }

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = platform::inheritable_standard_handle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = err != nullptr ? err : platform::inheritable_standard_handle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION child{};
    // CreateProcessW may write into the command line buffer, so this string must stay a modifiable
    // variable.
    std::wstring wide_line = wide(line);
    const std::wstring wide_folder = wide(folder);
    const BOOL created = ::CreateProcessW(wide(program).c_str(), wide_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                          wide_folder.c_str(), &startup, &child);
    // The child has its own copies by now, so these are closed whether or not the start worked.
    // Kept open, they would be inherited by the next program the test starts.
    for (HANDLE h : {startup.hStdInput, startup.hStdOutput, startup.hStdError})
        if (h != nullptr) ::CloseHandle(h);
    if (!created) return;
    ::CloseHandle(child.hThread);
    // The process handle stays open until the destructor, since wait() and ended_within() both
    // need it.
    process_ = reinterpret_cast<std::intptr_t>(child.hProcess);
}

BackgroundRun::~BackgroundRun() {
    // A negative exit_code_ means no end has been collected yet. TerminateProcess only requests
    // the end, so wait() follows before the handle is closed.
    if (process_ != 0 && exit_code_ < 0) ::TerminateProcess(as_handle(process_), 1);
    wait();
    if (process_ != 0) ::CloseHandle(as_handle(process_));
}

void BackgroundRun::signal(int) const {}

int BackgroundRun::wait() {
    // The stored code makes repeated calls return at once.
    if (process_ == 0 || exit_code_ >= 0) return exit_code_;
    ::WaitForSingleObject(as_handle(process_), INFINITE);
    DWORD code = 0;
    // 255 stands in for a code that cannot be read.
    exit_code_ = ::GetExitCodeProcess(as_handle(process_), &code) ? static_cast<int>(code) : 255;
    return exit_code_;
}

bool BackgroundRun::ended_within(double seconds) {
    // A program that never started counts as ended, so check started() first.
    if (process_ == 0 || exit_code_ >= 0) return true;
    // 1.5 seconds become 1500 ms; zero or less only polls.
    const double ms = seconds > 0 ? seconds * 1000 : 0;
    if (::WaitForSingleObject(as_handle(process_), static_cast<DWORD>(ms)) != WAIT_OBJECT_0) return false;
    // Returns without blocking and stores the code, so the destructor has nothing left to
    // terminate.
    wait();
    return true;
}

bool wait_for_file(const std::string& path, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    const std::wstring name = wide(path);
    // The file is looked for before the clock, so an existing file is found even with `seconds` at
    // 0. Existence is all that is tested: its writer may not have finished.
    while (::GetFileAttributesW(name.c_str()) == INVALID_FILE_ATTRIBUTES) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace kvtest
