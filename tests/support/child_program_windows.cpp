// A child program on Windows: CreateProcessW in the folder, with its standard
// input and output on anonymous pipes and the command line quoted by the
// platform's rules.
#include <windows.h>

#include "platform/command_line.h"
#include "platform/windows/wide_text.h"
#include "support/child_program.h"

namespace kvtest {

namespace {

std::wstring wide(const std::string& text) {
    bool ok = false;
    return platform::to_wide(text, ok);
}

HANDLE as_handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }
std::intptr_t as_number(HANDLE h) { return reinterpret_cast<std::intptr_t>(h); }

}  // namespace

// Nothing is terminated here: the destructor blocks until the program ends by itself, helped only
// by wait() closing its pipes.
ChildProgram::~ChildProgram() { wait(); }

bool ChildProgram::start(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& folder, const std::string& error_file) {
    // An object can be started again; this first ends the earlier run and releases its handles.
    wait();
    std::string line;
    if (!platform::build_command_line(program, arguments, line)) return false;

    // CreatePipe applies this to both ends, so the test's ends lose the inherit flag again below.
    // A child that inherited in_write would hold its own standard input open and never read its
    // end.
    SECURITY_ATTRIBUTES inherit{};
    inherit.nLength = sizeof inherit;
    inherit.bInheritHandle = TRUE;
    HANDLE in_read = nullptr, in_write = nullptr, out_read = nullptr, out_write = nullptr;
    if (!::CreatePipe(&in_read, &in_write, &inherit, 0)) return false;
    if (!::CreatePipe(&out_read, &out_write, &inherit, 0)) {
        ::CloseHandle(in_read);
        ::CloseHandle(in_write);
        return false;
    }
    // Our ends stay in this process.
    ::SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    HANDLE err = INVALID_HANDLE_VALUE;
    if (!error_file.empty()) {
        err = ::CreateFileW(wide(error_file).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    }

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in_read;
    startup.hStdOutput = out_write;
    startup.hStdError = err != INVALID_HANDLE_VALUE ? err : ::GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION child{};
    // Not const, because CreateProcessW may modify the command line in place.
    std::wstring wide_line = wide(line);
    const std::wstring wide_folder = wide(folder);
    // The child's two pipe ends are closed here right after the call. If this process kept
    // out_write, read() would never see the end of the output, even with the child gone.
    const BOOL created = ::CreateProcessW(wide(program).c_str(), wide_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                          wide_folder.c_str(), &startup, &child);
    ::CloseHandle(in_read);
    ::CloseHandle(out_write);
    if (err != INVALID_HANDLE_VALUE) ::CloseHandle(err);
    // Both ends are stored before the result is checked, so that close_pipes() can release them
    // when the start failed.
    input_ = as_number(in_write);
    output_ = as_number(out_read);
    if (!created) {
        close_pipes();
        return false;
    }
    ::CloseHandle(child.hThread);
    process_ = as_number(child.hProcess);
    running_ = true;
    return true;
}

long ChildProgram::read(char* data, std::size_t count) {
    // Before a start and after wait() there is no pipe to read.
    if (output_ == -1) return -1;
    DWORD got = 0;
    // Blocks until the child writes something or the last writing end closes. That closing arrives
    // as ERROR_BROKEN_PIPE and is the normal end of output, hence 0 and not -1.
    if (!::ReadFile(as_handle(output_), data, static_cast<DWORD>(count), &got, nullptr))
        return ::GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
    return static_cast<long>(got);
}

void ChildProgram::close_input() {
    if (input_ != -1) ::CloseHandle(as_handle(input_));
    // -1 marks the end as closed, so a second call, or close_pipes() later, does not close the
    // handle twice.
    input_ = -1;
}

void ChildProgram::close_pipes() {
    close_input();
    if (output_ != -1) ::CloseHandle(as_handle(output_));
    output_ = -1;
}

int ChildProgram::wait() {
    // The pipes must go before the wait: a child reading its input needs to see the end, and one
    // blocked on a full output pipe needs its write to fail. Output not read by now is lost, so
    // read to the end first.
    close_pipes();
    if (!running_) return -1;
    // The code is handed out once; a second wait() returns -1.
    running_ = false;
    HANDLE process = as_handle(process_);
    DWORD code = 0;
    ::WaitForSingleObject(process, INFINITE);
    const bool got = ::GetExitCodeProcess(process, &code);
    ::CloseHandle(process);
    return got ? static_cast<int>(code) : -1;
}

}  // namespace kvtest
