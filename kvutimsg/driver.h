// KVUTIMSG's driver: the banner and the command line, the importer's
// directory from the global record, the conversion of the message file into
// the UTI message file, the importer run, and which files go afterwards.
// Runs on one message file exclude each other through a lock on the run's
// record, a file beside the message file. The message file is converted
// only once no other process has it open; after the importer returned 0 it
// is renamed out of the door's way (the record, synced first, says so),
// and once nobody has the renamed file open any more, the lines added to it
// after it was read are appended to the message file again. A run stopped
// at any point after the record was written is finished by the next run.
// Every other outcome keeps the message file. A stop request before the
// importer starts ends the run with nothing imported; one while it runs
// waits for it. The file layer, the clock, the program runner, the stop
// source and the diagnostic sink come from the caller (with the database
// open), so tests run the driver in-process on fakes.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/open_helpers.h"
#include "platform/clock.h"
#include "platform/file_system.h"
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
// Appended to the message file path: the run's record (and lock), and the
// name the message file is renamed to once imported. A message file name
// is at most 12 characters, so neither can ever be one.
inline constexpr char kRecordSuffix[] = ".KVRUN";
inline constexpr char kTakenSuffix[] = ".KVTAKEN";

// How long KVUTIMSG waits, in hundredths of a second: for other processes
// to close the message file before it is read, for a rename refused while
// the file is open (Windows), for writers to close the renamed file, and,
// where the system cannot tell whether they have, the fixed settling time.
inline constexpr int kOpenWait = 300;
inline constexpr int kRenameWait = 300;
inline constexpr int kCloseWait = 500;
inline constexpr int kSettleWait = 200;

// Starts a program (a DOS path) with arguments and waits for it.
using ProgramRunner = std::function<platform::ProgramResult(const std::string&, const std::vector<std::string>&)>;

// What a run works with: every file operation (the message, UTI and record
// files; renames, appends, syncs, locks and what other processes hold open)
// goes through one file system.
struct Services {
    platform::FileSystem* files = &platform::host_file_system();
    platform::Clock* clock = &platform::host_clock();
    ProgramRunner run_program = platform::run_program;
    // The signal number of a stop request received so far, or 0.
    std::function<int()> stop_request = platform::stop_request;
    // Where the reasons of failures go, beside the texts on `out`.
    app::Diagnostic diagnose = app::write_standard_error_line;
    // Where the notes on what a run did go (the messages passed to the
    // importer, the lines skipped); KV_QUIET=1 turns them off.
    app::Diagnostic note = app::write_note_line;
    // How the database is opened (the engine's file layer is its own).
    app::OpenAttempt open = app::open_database;
};

// Exit code of a run stopped by a request before the importer started.
inline int stopped_exit_code(int signal_number) { return 128 + signal_number; }

// The UTI message file name of a message file path: the first character of
// its file name replaced by "_", its folder (or drive) kept.
std::string uti_file_name(std::string_view message_file_path);

// The message file path KVUTIMSG works on: the argument with its file name
// cut to its first kMessageFileNameLength characters, its folder kept.
std::string message_file_path(std::string_view argument);

// The run's record and the renamed message file of a message file path.
std::string record_file_name(std::string_view message_file_path);
std::string taken_file_name(std::string_view message_file_path);

// Runs KVUTIMSG with `arguments` (the program name not included) and returns
// the exit code. Output goes to `out`, which is flushed before the importer
// starts; the caller closes it.
int run(std::span<const std::string_view> arguments, platform::TextWriter& out, const Services& services = {});

}  // namespace kvutimsg
