// KVUTIMSG from its command line to its exit code.
#include "kvutimsg/driver.h"

#include <array>
#include <cstdint>

#include "app/schema.h"
#include "app/version.h"
#include "engine/db.h"
#include "kvutimsg/message_reader.h"
#include "kvutimsg/uti_writer.h"
#include "platform/file_identity.h"
#include "platform/path_parts.h"

namespace kvutimsg {

namespace {

constexpr const char* kUsage[] = {
    "KVUTIMSG Must be called with the name of the Kestrava Message File from which",
    "it will create BBS Messages suitable for input to your UTI program (UTIIMPRT).",
    "If you have only one node on your BBS, this file will be VAROZIVU.1, where",
    "VAROZIVU is constant, and 1 is the node number of your BBS.  If you have more",
    "than one BBS node, then the file may be VAROZIVU.2, VAROZIVU.3, etc.  Also, if",
    "you have run DOVUVIDU in a 'stand-alone' mode and did not pass it a node number",
    "then it might have created VAROZIVU.0.  Any of these files may be passed to",
    "this program for subsequent processing by your UTI program.  Once successfully",
    "imported into your BBS, the original file (VAROZIVU.1, etc.) will be deleted.",
    "",
    "The 2nd argument to KVUTIMSG is the BBS Message Base into which you want your",
    "Kestrava Messages imported.  This varies per BBS software, but is usually a",
    "simple number, such as '1' which designates BBS Message Base number 1.  For",
    "other BBSes, this may be a directory name, such as 'CONF1'.  Please consult the",
    "Kestrava Sysop's Manual for further details.",
    "",
    "The 3rd argument is optional, and is \"Y\" if you want to use Echo-Mail.",
    "",
    "Example execution:  KVUTIMSG VAROZIVU.1 1 Y",
    "Runs KVUTIMSG using VAROZIVU.1 as input, writes to Msg-Base 1, using Echo-Mail",
};

constexpr const char* kNoDatabase[] = {
    "Cannot open the Kestrava Database files.  This may be due to the files being",
    "currently 'Locked' by a user on another node, or because you are not running",
    "KVUTIMSG.EXE in the default directory, which should be the directory where",
    "all of the Kestrava Databases are stored.  Execution terminated.  No harm",
    "done, but any information in VAROZIVU.x has NOT been imported into your BBS",
    "Message Base.  Those pending messages are NOT lost!  They will be handled the",
    "next time you run KVUTIMSG.",
    "",
};

constexpr const char* kMissingFile[] = {
    "This may be a normal condition (there are no Kestrava Messages to be imported",
    "into your BBS Message Base).  It may also be caused by erroneously reversing",
    "the command-line arguments to KVUTIMSG (e.g, KVUTIMSG 1 VAROZIVU.1, instead",
    "of the correct KVUTIMSG VAROZIVU.1 1).  The third possibility is that you",
    "have moved the file from the default Kestrava directory; move it back an then",
    "run KVUTIMSG once more.",
    "",
};

template <std::size_t N>
void show(platform::TextWriter& out, const char* const (&lines)[N]) {
    for (const char* line : lines) {
        out.write(line);
        out.put('\n');
    }
}

void show_banner(platform::TextWriter& out) {
    out.write("\n\n\n\n");
    out.print("Kestrava Version %s UTI Message Interface\n", kVersionText);
    out.write("Hands the door's pending private-file messages to the BBS's UTI importer.\n");
    out.write("\n");
}

// The message file, though found, could not be read to its end.
void show_read_failure(platform::TextWriter& out, const std::string& name) {
    out.print("\n\nERROR:  Cannot read the message file %s.\n", name.c_str());
    out.write("Nothing has been imported.  The file is kept, and its messages will be\n");
    out.write("handled the next time you run KVUTIMSG.\n");
}

// The UTI message file could not be created, written or closed.
void show_write_failure(platform::TextWriter& out, const std::string& uti_name, const std::string& name) {
    out.print("\n\nERROR:  Cannot write the UTI message file %s (is the disk full?).\n", uti_name.c_str());
    out.print("Nothing has been imported.  %s is kept, and its messages will be\n", name.c_str());
    out.write("handled the next time you run KVUTIMSG.\n");
}

// A message file that would be its own UTI message file.
void show_reserved_name(platform::TextWriter& out, const std::string& name) {
    out.print("\n\nERROR:  The message file name %s begins with \"_\".\n", name.c_str());
    out.write("KVUTIMSG writes its UTI message file under the message file's name with\n");
    out.write("its first character replaced by \"_\", which would overwrite this file.\n");
    out.write("Rename the file and run KVUTIMSG once more.  Nothing has been changed.\n");
}

// Another run holds the message file.
void show_busy(platform::TextWriter& out, const std::string& name) {
    out.print("\n\nERROR:  %s is being processed by another KVUTIMSG run.\n", name.c_str());
    out.write("Nothing has been changed.  Run KVUTIMSG again once the other run has ended.\n");
}

// The message file named is one of the database's own files.
void show_database_file(platform::TextWriter& out, const std::string& name, const std::string& database_file) {
    out.print("\n\nERROR:  %s is the database file %s, not a message file.\n", name.c_str(),
              database_file.c_str());
    out.write("Nothing has been changed.  Give KVUTIMSG the name of a message file, such as\n");
    out.write("VAROZIVU.1.\n");
}

// A file with content, but not one message in it.
void show_no_messages(platform::TextWriter& out, const std::string& name) {
    out.print("\n\nERROR:  %s holds no Kestrava message; is it a message file?\n", name.c_str());
    out.write("Nothing has been imported.  The file is kept as it is.\n");
}

// A stop request came before the importer started.
void show_stopped(platform::TextWriter& out, const std::string& name) {
    out.write("\n\nERROR:  KVUTIMSG was asked to stop before UTIIMPRT started.\n");
    out.print("Nothing has been imported.  %s is kept, and its messages will be\n", name.c_str());
    out.write("handled the next time you run KVUTIMSG.\n");
}

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

enum class Removal { done, not_deleted, not_cut };

// Removes what was converted of the message file: `consumed` bytes from its
// start. Lines appended since then are moved to a new file of the same name
// (built under `spare_name` and renamed into place), and whatever is
// appended to the old file while that happens is carried over too.
Removal remove_converted(const Services& services, const std::string& name, std::uint64_t consumed,
                         const std::string& spare_name) {
    platform::FileSystem& fs = *services.files;
    const platform::Handle old_file = fs.open(name, platform::Access::read, platform::Share::none);
    if (old_file == 0) return fs.remove(name) ? Removal::done : Removal::not_deleted;
    const long long size = fs.size(old_file);
    if (size >= 0 && static_cast<std::uint64_t>(size) <= consumed) {
        fs.close(old_file);
        return fs.remove(name) ? Removal::done : Removal::not_deleted;
    }
    bool ok = size >= 0;
    fs.remove(spare_name);  // a stale file or link of that name
    const platform::Handle spare = ok ? fs.create_new(spare_name) : 0;
    ok = spare != 0;
    // Copies the old file's bytes from `from` to its current end onto the
    // end of the spare file.
    std::uint64_t from = consumed, to = 0;
    auto copy_appended = [&] {
        std::vector<char> buffer(64 * 1024);
        for (;;) {
            const long n = fs.read_at(old_file, from, buffer.data(), buffer.size());
            if (n < 0) return false;
            if (n == 0) return true;
            if (fs.write_at(spare, to, buffer.data(), static_cast<std::size_t>(n)) != n) return false;
            from += static_cast<std::uint64_t>(n);
            to += static_cast<std::uint64_t>(n);
        }
    };
    ok = ok && copy_appended();
    ok = ok && services.rename(spare_name, name);
    // A line appended between the last copy and the rename went to the old
    // file: carry it over as well.
    if (ok) ok = copy_appended();
    if (spare != 0 && !fs.close(spare)) ok = false;
    fs.close(old_file);
    if (!ok && spare != 0 && fs.find(spare_name) == platform::Found::file) fs.remove(spare_name);
    return ok ? Removal::done : Removal::not_cut;
}

}  // namespace

std::string uti_file_name(std::string_view message_file_path) {
    platform::PathParts parts = platform::split_path(message_file_path);
    if (!parts.name.empty()) parts.name[0] = '_';
    return parts.folder + parts.name;
}

std::string message_file_path(std::string_view argument) {
    const platform::PathParts parts = platform::split_path(argument);
    return parts.folder + parts.name.substr(0, kMessageFileNameLength);
}

int run(std::span<const std::string_view> arguments, platform::TextWriter& out, const Services& services) {
    const app::RunClock run_clock = app::start_run_clock(*services.clock);
    platform::FileSystem& fs = *services.files;

    if (arguments.size() == 1 && arguments[0] == "--version") {
        out.write(app::version_line("kvutimsg"));
        return kExitOk;
    }
    show_banner(out);
    if (arguments.size() == 1 && arguments[0] == "--help") {
        show(out, kUsage);
        return kExitOk;
    }
    if (arguments.size() < 2 || arguments.size() > 3) {
        show(out, kUsage);
        return kExitUsage;
    }
    const std::string message_name = message_file_path(arguments[0]);
    const std::string short_name = platform::split_path(message_name).name;
    if (!short_name.empty() && short_name[0] == '_') {
        show_reserved_name(out, message_name);
        return kExitUsage;
    }

    // The dictionary is refused before it could be locked (the lock would
    // keep the engine out); the key and data files once the database has
    // told their names.
    if (platform::same_file(message_name, app::kDictionaryFile)) {
        show_database_file(out, message_name, app::kDictionaryFile);
        return kExitUsage;
    }
    // The message file is ours for the whole run. A file that appears only
    // after this is locked once it has been found.
    platform::FileLock lock;
    auto take_lock = [&] {
        return services.lock_message_file && !lock.held() &&
               lock.acquire(message_name) == platform::LockResult::held;
    };
    if (take_lock()) {
        show_busy(out, message_name);
        return kExitFailed;
    }

    const auto stop_requested = [&] { return services.stop_request() != 0; };
    if (!app::open_with_retries(app::kKvutimsgAttempts, run_clock, services.open, stop_requested)) {
        if (const int signal_number = services.stop_request()) {
            show_stopped(out, message_name);
            return stopped_exit_code(signal_number);
        }
        show(out, kNoDatabase);
        services.diagnose("kvutimsg: cannot open the database: " + app::open_failure_reason(fs));
        return kExitFailed;
    }
    // The record keeps its zero bytes when there is no global record; the
    // importer is then looked for in the root folder.
    app::RecordArea global{};
    const std::array<std::uint8_t, 2> key{app::kGlobalRecordKey, 0};
    db_read_find(app::kGlobal, app::kGlobalKey, global.data(), key.data());
    const std::string importer_path = std::string(app::importer_directory(global)) + kImporterProgram;
    const std::vector<std::string> database_files = app::open_database_file_names();
    db_close();

    if (fs.find(message_name) != platform::Found::file) {
        out.print("Cannot Locate file %s for processing.\n", message_name.c_str());
        show(out, kMissingFile);
        return kExitNoMessageFile;
    }
    if (take_lock()) {
        show_busy(out, message_name);
        return kExitFailed;
    }
    for (const std::string& database_file : database_files) {
        if (platform::same_file(message_name, database_file)) {
            show_database_file(out, message_name, database_file);
            return kExitUsage;
        }
    }
    if (const int signal_number = services.stop_request()) {
        show_stopped(out, message_name);
        return stopped_exit_code(signal_number);
    }

    UtiState state;
    if (arguments.size() == 3 && !arguments[2].empty() && upper(arguments[2][0]) == 'Y') state.echo_flag[0] = 'Y';
    const std::string uti_name = uti_file_name(message_name);

    platform::TextReader messages;
    if (!messages.open(fs, message_name)) {
        show_read_failure(out, message_name);
        return kExitFailed;
    }
    // A UTI file left by a crashed run (or anything planted under its name,
    // such as a link) goes first; the file is then created new, so that
    // nothing but a file of our own is ever written.
    if (fs.find(uti_name) != platform::Found::nothing) fs.remove(uti_name);
    platform::TextWriter uti;
    if (!uti.create_new(fs, uti_name)) {
        messages.close();
        show_write_failure(out, uti_name, message_name);
        return kExitFailed;
    }
    MessageRecord record;
    ExtraLine extra_line{};
    const ConvertStatus converted = convert_messages(messages, uti, state, record, extra_line);
    const std::uint64_t consumed = messages.consumed();
    messages.close();  // read only: a failed close loses nothing
    const bool uti_complete = uti.close() && converted == ConvertStatus::done;
    if (!uti_complete) {
        fs.remove(uti_name);
        if (converted == ConvertStatus::read_failed)
            show_read_failure(out, message_name);
        else
            show_write_failure(out, uti_name, message_name);
        return kExitFailed;
    }
    if (state.message_number == 0 && consumed > 0) {
        fs.remove(uti_name);
        show_no_messages(out, message_name);
        return kExitFailed;
    }
    if (const int signal_number = services.stop_request()) {
        fs.remove(uti_name);
        show_stopped(out, message_name);
        return stopped_exit_code(signal_number);
    }

    // From here on a stop request waits for the importer: what it imports
    // is never left for the next run.
    out.flush();  // our texts before the importer's
    const platform::ProgramResult importer =
        services.run_program(importer_path, {std::string(arguments[1]), uti_name});
    fs.remove(uti_name);

    if (importer.started && importer.exit_code == 0) {
        switch (remove_converted(services, message_name, consumed, uti_name)) {
            case Removal::done: return kExitOk;
            case Removal::not_deleted:
                out.print("\n\nERROR:  The messages were imported, but %s could not be deleted.\n",
                          message_name.c_str());
                out.write("Delete it before you run KVUTIMSG again, or its messages will be imported twice.\n");
                return kExitFailed;
            case Removal::not_cut:
                out.print("\n\nERROR:  The messages were imported, but lines were added to %s meanwhile\n",
                          message_name.c_str());
                out.print("and the imported ones could not be removed from it.  Remove its first %llu bytes\n",
                          static_cast<unsigned long long>(consumed));
                out.write("before you run KVUTIMSG again, or those messages will be imported twice.\n");
                return kExitFailed;
        }
        return kExitFailed;
    }
    if (!importer.started) {
        out.write("\n\nERROR:  UTIIMPRT could not be executed.  Check your configuration!\n");
        return kExitFailed;
    }
    out.write("\n\nERROR:  UTIIMPRT did not run properly.  Check your command-line\n");
    out.write("arguments to KVUTIMSG.  Make sure they are appropriate for your BBS!\n");
    return kExitFailed;
}

}  // namespace kvutimsg
