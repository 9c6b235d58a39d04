// KVUTIMSG's driver: the banner and the command line, the importer's
// directory from the global record, the conversion of the message file into
// the UTI message file, the importer run, and which files go afterwards. The
// message file is deleted only after the importer returned 0; every other
// outcome keeps it. The clock, the file layer for the two text files, the
// database open and the program runner come from the caller, so tests run
// the driver in-process on fakes.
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
};

// The UTI message file name of a message file name: its first character
// replaced by "_".
std::string uti_file_name(std::string_view message_file_name);

// Runs KVUTIMSG with `arguments` (the program name not included) and returns
// the exit code. Output goes to `out`, which is flushed before the importer
// starts; the caller closes it.
int run(std::span<const std::string_view> arguments, platform::TextWriter& out, const Services& services = {});

}  // namespace kvutimsg
