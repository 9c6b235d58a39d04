// KVUTIMSG's driver: the banner and the command line, the importer's
// directory from the global record, the conversion of the message file into
// the UTI message file, the importer run, and which files go afterwards. The
// message file is held exclusively for the whole run; what was converted of
// it goes only after the importer returned 0 (lines the door appended
// meanwhile stay for the next run); every other outcome keeps it. A stop
// request before the importer starts ends the run with nothing imported; one
// while it runs waits for it. The clock, the file layer for the text files,
// the database open, the program runner and the rest come from the caller,
// so tests run the driver in-process on fakes.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/open_helpers.h"
#include "platform/clock.h"
#include "platform/file_lock.h"
#include "platform/file_system.h"
#include "platform/file_rename.h"
#include "platform/process.h"
#include "platform/stop_signals.h"
#include "platform/text_stream.h"

namespace kvutimsg {

// Exit codes.
inline constexpr int kExitOk = 0;
inline constexpr int kExitNoMessageFile = 1;
inline constexpr int kExitUsage = 4;
inline constexpr int kExitFailed = 8;

// The longest message file name taken from the command line.
inline constexpr std::size_t kMessageFileNameLength = 12;
// Appended to the importer's directory.
inline constexpr char kImporterProgram[] = "\\UTIIMPRT.EXE";

// Starts a program (a DOS path) with arguments and waits for it.
using ProgramRunner = std::function<platform::ProgramResult(const std::string&, const std::vector<std::string>&)>;

struct Services {
    platform::Clock* clock = &platform::host_clock();
    platform::FileSystem* files = &platform::host_file_system();  // message and UTI files
    app::OpenAttempt open = app::open_database;
    ProgramRunner run_program = platform::run_program;
    // Whether the message file is locked against other runs (host files
    // only; a file the host does not know is simply not locked).
    bool lock_message_file = true;
    // The signal number of a stop request received so far, or 0.
    std::function<int()> stop_request = platform::stop_request;
    // Renames a file of `files` over another (keeping appended lines).
    std::function<bool(const std::string&, const std::string&)> rename = platform::rename_replacing;
    // Where the reasons of failures go, beside the texts on `out`.
    app::Diagnostic diagnose = app::write_standard_error_line;
};

// Exit code of a run stopped by a request before the importer started.
inline int stopped_exit_code(int signal_number) { return 128 + signal_number; }

// The UTI message file name of a message file path: the first character of
// its file name replaced by "_", its folder (or drive) kept.
std::string uti_file_name(std::string_view message_file_path);

// The message file path KVUTIMSG works on: the argument with its file name
// cut to its first kMessageFileNameLength characters, its folder kept.
std::string message_file_path(std::string_view argument);

// Runs KVUTIMSG with `arguments` (the program name not included) and returns
// the exit code. Output goes to `out`, which is flushed before the importer
// starts; the caller closes it.
int run(std::span<const std::string_view> arguments, platform::TextWriter& out, const Services& services = {});

}  // namespace kvutimsg
