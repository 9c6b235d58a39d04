// Starting a program on Windows: CreateProcessW with the program named
// exactly (no search along PATH, no command interpreter) and a command line
// quoted by the runtime's rules, then a wait for its exit code. A program
// that CreateProcessW refuses (missing, a folder, not a program) was not
// started. Batch files are refused too: Windows would hand them to the
// command interpreter, whose own parsing of the line could split an
// argument or run another command. The program gets a process group of its
// own, so that a Ctrl+C at the console meant for the caller does not reach
// it.
#include <windows.h>

#include <cctype>

#include "platform/command_line.h"
#include "platform/dos_path.h"
#include "platform/process.h"
#include "platform/windows/std_handles.h"
#include "platform/windows/wide_text.h"

namespace platform {

namespace {

bool ends_with_batch_extension(const std::string& path) {
    if (path.size() < 4) return false;
    std::string tail = path.substr(path.size() - 4);
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".bat" || tail == ".cmd";
}

}  // namespace

ProgramResult run_program(const std::string& dos_path, const std::vector<std::string>& arguments) {
    ProgramResult result;
    const std::string path = resolve_host_path(dos_path);
    if (path.empty() || ends_with_batch_extension(path)) return result;
    std::string line;
    if (!build_command_line(path, arguments, line)) return result;
    bool ok_path = false, ok_line = false;
    const std::wstring wide_path = to_wide(path, ok_path);
    std::wstring wide_line = to_wide(line, ok_line);
    if (!ok_path || !ok_line) return result;

    // The child gets this process's standard input, output and error.
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inheritable_standard_handle(STD_INPUT_HANDLE);
    startup.hStdOutput = inheritable_standard_handle(STD_OUTPUT_HANDLE);
    startup.hStdError = inheritable_standard_handle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION child{};
    const BOOL created = ::CreateProcessW(wide_path.c_str(), wide_line.data(), nullptr, nullptr, TRUE, CREATE_NEW_PROCESS_GROUP,
                                          nullptr, nullptr, &startup, &child);
    for (HANDLE h : {startup.hStdInput, startup.hStdOutput, startup.hStdError})
        if (h != nullptr) ::CloseHandle(h);
    if (!created) return result;
    ::CloseHandle(child.hThread);

    DWORD code = 255;
    const bool waited = ::WaitForSingleObject(child.hProcess, INFINITE) == WAIT_OBJECT_0 &&
                        ::GetExitCodeProcess(child.hProcess, &code);
    ::CloseHandle(child.hProcess);
    result.started = true;
    // A process ended from outside or by a fault has a large code, never 0.
    result.exit_code = waited ? static_cast<int>(code) : 255;
    return result;
}

}  // namespace platform
