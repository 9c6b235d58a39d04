// KVUTIMSG from its command line to its exit code.
#include "kvutimsg/driver.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>

#include "app/schema.h"
#include "app/version.h"
#include "engine/db.h"
#include "kvutimsg/message_reader.h"
#include "kvutimsg/uti_writer.h"
#include "platform/dos_path.h"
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

// A file beside the message file that is not a plain file.
void show_not_a_file(platform::TextWriter& out, const std::string& name) {
    out.print("\n\nERROR:  %s is a device, a FIFO or a socket, not a message file.\n", name.c_str());
    out.write("Nothing has been changed.  Give KVUTIMSG the name of a message file, such as\n");
    out.write("VAROZIVU.1.\n");
}

// Another process kept the message file open.
void show_held_open(platform::TextWriter& out, const std::string& name) {
    out.print("\n\nERROR:  %s is open in another program (the door?).\n", name.c_str());
    out.write("Nothing has been imported.  The file is kept as it is; run KVUTIMSG again once\n");
    out.write("the other program has closed it.\n");
}

// What an earlier run had taken could not be put back yet.
void show_earlier_run(platform::TextWriter& out, const std::string& name, const std::string& taken) {
    out.print("\n\nERROR:  An earlier KVUTIMSG run on %s is not finished: %s\n", name.c_str(), taken.c_str());
    out.write("is still open in another program, or cannot be read.  Nothing has been\n");
    out.write("imported.  Run KVUTIMSG again once the other program has closed it.\n");
}

// Calls `done` every few clock steps until it returns true or `hundredths`
// have passed; true when it did.
bool wait_until(const app::RunClock& clock, int hundredths, const std::function<bool()>& done) {
    const std::int32_t until = app::run_time(clock) + hundredths;
    for (;;) {
        if (done()) return true;
        if (app::run_time(clock) >= until) return false;
        for (int i = 0; i < 5; ++i) clock.clock->sleep_step();
    }
}

// The names of one run's files.
struct RunFiles {
    std::string message, uti, record, taken;
};

// What a run has taken: its record, one line each. `carried` means the
// lines added to the renamed file have been appended to the message file
// again, so only the renamed file is left to remove.
struct Record {
    enum class State { none, taken, carried } state = State::none;
    std::uint64_t size = 0;  // bytes of the renamed file that were imported
};

// The message file is read in pieces of this size.
constexpr std::size_t kMessageReadBlock = 256 * 1024;

constexpr char kRecordHeader[] = "KVUTIMSG run";

std::string record_text(const Record& r, const std::string& taken) {
    return std::string(kRecordHeader) + "\r\n" + (r.state == Record::State::carried ? "carried " : "taken ") +
           std::to_string(r.size) + "\r\n" + taken + "\r\n";
}

// Reads the record; an empty, missing or unreadable one records nothing.
// `readable` is false when it exists but could not be read or understood.
Record read_record(platform::FileSystem& fs, const std::string& name, bool& readable) {
    readable = true;
    Record r;
    if (fs.find(name) != platform::Found::file) return r;
    const platform::Handle h = fs.open(name, platform::Access::read, platform::Share::none);
    if (h == 0) {
        readable = false;
        return r;
    }
    char text[512];
    const long long length = fs.size(h);
    const long n = length == 0 ? 0 : fs.read_at(h, 0, text, sizeof text);
    fs.close(h);
    if (n == 0) return r;
    readable = false;
    if (n < 0) return r;
    const std::string_view all(text, static_cast<std::size_t>(n));
    const std::string_view header(kRecordHeader);
    if (all.substr(0, header.size()) != header) return r;
    std::string_view rest = all.substr(header.size());
    while (!rest.empty() && (rest.front() == '\r' || rest.front() == '\n')) rest.remove_prefix(1);
    Record::State state;
    if (rest.substr(0, 6) == "taken ") {
        state = Record::State::taken;
        rest.remove_prefix(6);
    } else if (rest.substr(0, 8) == "carried ") {
        state = Record::State::carried;
        rest.remove_prefix(8);
    } else {
        return r;
    }
    std::uint64_t size = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), size);
    if (ec != std::errc{} || end == rest.data()) return r;
    readable = true;
    r.state = state;
    r.size = size;
    return r;
}

// Writes the record in place (the lock stays on the same file) and brings
// it to the disk. False when it may not have reached the file.
bool write_record(const Services& services, const RunFiles& files, const Record& r) {
    platform::FileSystem& fs = *services.files;
    const platform::Handle h = fs.create_truncate(files.record);
    if (h == 0) return false;
    const std::string text = record_text(r, platform::split_path(files.taken).name);
    const bool written = fs.write_at(h, 0, text.data(), text.size()) == static_cast<long>(text.size());
    const bool closed = fs.close(h);
    return written && closed && services.files->sync_file(files.record);
}

// Reads the bytes of `name` from `from` to its end.
bool read_from(platform::FileSystem& fs, const std::string& name, std::uint64_t from, std::string& bytes) {
    bytes.clear();
    const platform::Handle h = fs.open(name, platform::Access::read, platform::Share::none);
    if (h == 0) return false;
    bool ok = true;
    char buffer[64 * 1024];
    for (;;) {
        const long n = fs.read_at(h, from + bytes.size(), buffer, sizeof buffer);
        if (n < 0) ok = false;
        if (n <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    fs.close(h);
    return ok;
}

// How putting back what a run took ended.
enum class PutBack {
    done,       // late lines appended to the message file, renamed file and record gone
    left_open,  // the renamed file is still open elsewhere: left with the record
    failed,     // a step failed: what is left is in the renamed file and the record
};

// Finishes a run whose renamed file holds `r.size` imported bytes: waits
// until nobody else has it open, appends what came after them to the
// message file, records that, and removes the renamed file and the record.
PutBack put_back(const Services& services, const app::RunClock& clock, const RunFiles& files, Record r) {
    platform::FileSystem& fs = *services.files;
    if (r.state == Record::State::taken) {
        bool unknown = false;
        const bool closed = wait_until(clock, kCloseWait, [&] {
            const platform::OpenElsewhere open = services.files->open_elsewhere(files.taken);
            unknown = open == platform::OpenElsewhere::unknown;
            return open != platform::OpenElsewhere::yes;
        });
        if (!closed) {
            services.diagnose("kvutimsg: " + files.taken + " is still open in another process; the lines added to it "
                              "go back to " + files.message + " on the next run");
            return PutBack::left_open;
        }
        // Where the system cannot tell, writers that opened the file before
        // the rename are given a fixed time to finish.
        if (unknown) app::wait_milliseconds(clock, kSettleWait * 10);
        std::string late;
        if (!read_from(fs, files.taken, r.size, late)) {
            services.diagnose("kvutimsg: cannot read " + files.taken + "; it is kept for the next run");
            return PutBack::failed;
        }
        if (!late.empty() && !services.files->append(files.message, late)) {
            services.diagnose("kvutimsg: cannot append the lines added late to " + files.message + "; they stay in " +
                              files.taken + " for the next run");
            return PutBack::failed;
        }
        r.state = Record::State::carried;
        if (!write_record(services, files, r)) {
            services.diagnose("kvutimsg: cannot write " + files.record);
            return PutBack::failed;
        }
    }
    if (fs.find(files.taken) != platform::Found::nothing && !fs.remove(files.taken)) {
        services.diagnose("kvutimsg: cannot remove " + files.taken + "; it is removed on the next run");
        return PutBack::failed;
    }
    fs.remove(files.record);
    return PutBack::done;
}

// Takes the imported bytes away from the message file: records the run,
// renames the message file (retrying a rename refused while the file is
// open) and puts back what came after the imported bytes.
enum class Taking { done, left, not_recorded };
Taking take_imported(const Services& services, const app::RunClock& clock, const RunFiles& files,
                     std::uint64_t imported) {
    const Record r{Record::State::taken, imported};
    if (!write_record(services, files, r)) {
        // What may have reached the record must not take the bytes away
        // on the next run, now that the sysop is told to.
        const platform::Handle h = services.files->create_truncate(files.record);
        if (h != 0) services.files->close(h);
        return Taking::not_recorded;
    }
    const bool renamed =
        wait_until(clock, kRenameWait, [&] { return services.files->rename_replacing(files.message, files.taken); });
    if (!renamed) {
        services.diagnose("kvutimsg: " + files.message + " cannot be renamed (open in another process?); the next "
                          "run takes the imported messages out of it first");
        return Taking::left;
    }
    return put_back(services, clock, files, r) == PutBack::done ? Taking::done : Taking::left;
}

// Finishes what an earlier run recorded. True when nothing is left of it.
bool finish_earlier_run(const Services& services, const app::RunClock& clock, const RunFiles& files,
                        bool fresh_record) {
    platform::FileSystem& fs = *services.files;
    bool readable = true;
    // A record this run has just made records nothing.
    Record r = fresh_record ? Record{} : read_record(fs, files.record, readable);
    if (!readable) {
        services.diagnose("kvutimsg: cannot read the run record " + files.record);
        return false;
    }
    if (r.state == Record::State::none) {
        // A renamed file without a record is one whose record was lost
        // after its late lines had been put back: nothing in it is pending.
        if (fs.find(files.taken) == platform::Found::file) fs.remove(files.taken);
        return true;
    }
    if (r.state == Record::State::taken && fs.find(files.taken) == platform::Found::nothing) {
        // The run ended after the import was recorded and before the
        // rename: its imported bytes are still at the start of the file.
        if (fs.find(files.message) == platform::Found::file &&
            !wait_until(clock, kRenameWait, [&] { return services.files->rename_replacing(files.message, files.taken); })) {
            services.diagnose("kvutimsg: cannot rename " + files.message + " to " + files.taken);
            return false;
        }
        if (fs.find(files.taken) == platform::Found::nothing) {
            fs.remove(files.record);
            return true;
        }
    }
    const bool done = put_back(services, clock, files, r) == PutBack::done;
    if (done) services.diagnose("kvutimsg: finished an earlier run on " + files.message);
    return done;
}

// Takes the run's lock: on the record file, made empty when missing.
// `made` tells whether this run created the file.
platform::LockResult take_run_lock(const Services& services, platform::FileLock& lock, const std::string& record,
                                   bool& made) {
    platform::FileSystem& fs = *services.files;
    made = false;
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (fs.find(record) == platform::Found::nothing) {
            const platform::Handle h = fs.create_new(record);
            if (h != 0) {
                fs.close(h);
                made = true;
            }
        }
        const platform::LockResult result = fs.lock(record, lock);
        if (result != platform::LockResult::missing) return result;
    }
    return platform::LockResult::failed;
}

// Whether the last line read may have been cut short by a writer that was
// still adding it: it has no line end, and the file has grown since.
bool last_line_may_be_cut(platform::FileSystem& fs, const std::string& name, std::uint64_t consumed) {
    if (consumed == 0) return false;
    const platform::Handle h = fs.open(name, platform::Access::read, platform::Share::none);
    if (h == 0) return false;
    char last = '\n';
    const long n = fs.read_at(h, consumed - 1, &last, 1);
    const long long size = fs.size(h);
    fs.close(h);
    return n == 1 && last != '\n' && last != 0x1A && size > static_cast<long long>(consumed);
}

// The length of a file of `fs`, or -1.
long long file_size(platform::FileSystem& fs, const std::string& name) {
    const platform::Handle h = fs.open(name, platform::Access::read, platform::Share::none);
    if (h == 0) return -1;
    const long long size = fs.size(h);
    fs.close(h);
    return size;
}

// The run from the point where the run's lock is held.
int run_on_file(std::span<const std::string_view> arguments, platform::TextWriter& out, const Services& services,
                const app::RunClock& run_clock, const RunFiles& files, const std::string& importer_path,
                const std::vector<std::string>& database_files, bool fresh_record) {
    platform::FileSystem& fs = *services.files;
    const std::string& message_name = files.message;
    if (!finish_earlier_run(services, run_clock, files, fresh_record)) {
        show_earlier_run(out, message_name, files.taken);
        return kExitFailed;
    }

    if (fs.find(message_name) != platform::Found::file) {
        out.print("Cannot Locate file %s for processing.\n", message_name.c_str());
        show(out, kMissingFile);
        return kExitNoMessageFile;
    }
    for (const std::string& database_file : database_files) {
        if (fs.same_file(message_name, database_file)) {
            show_database_file(out, message_name, database_file);
            return kExitUsage;
        }
    }
    if (const int signal_number = services.stop_request()) {
        show_stopped(out, message_name);
        return stopped_exit_code(signal_number);
    }
    // A writer that keeps the file open would go on writing to it after it
    // has been taken away: it is read only once nobody else has it open.
    if (!wait_until(run_clock, kOpenWait,
                    [&] { return services.files->open_elsewhere(message_name) != platform::OpenElsewhere::yes; })) {
        show_held_open(out, message_name);
        services.diagnose("kvutimsg: " + message_name + " stayed open in another process for " +
                          std::to_string(kOpenWait / 100) + " seconds; nothing was imported");
        return kExitFailed;
    }

    UtiState state;
    const bool echo = arguments.size() == 3 && !arguments[2].empty() && upper(arguments[2][0]) == 'Y';
    const std::string& uti_name = files.uti;
    // What was in the file when it was read goes after the import, bytes
    // after an end-of-file byte 0x1A included.
    std::uint64_t taken = 0;
    for (int attempt = 0;; ++attempt) {
        state = UtiState{};
        if (echo) state.echo_flag[0] = 'Y';
        const long long size_before = file_size(fs, message_name);
        platform::TextReader messages;
        if (size_before < 0 || !messages.open(fs, message_name, kMessageReadBlock)) {
            show_read_failure(out, message_name);
            return kExitFailed;
        }
        // A UTI file left by a crashed run (or anything planted under its
        // name, such as a link) goes first; the file is then created new, so
        // that nothing but a file of our own is ever written.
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
        taken = std::max<std::uint64_t>(consumed, static_cast<std::uint64_t>(size_before));
        if (attempt < 2 && last_line_may_be_cut(fs, message_name, consumed)) continue;
        if (state.message_number == 0 && consumed > 0) {
            fs.remove(uti_name);
            show_no_messages(out, message_name);
            return kExitFailed;
        }
        break;
    }
    if (const int signal_number = services.stop_request()) {
        fs.remove(uti_name);
        show_stopped(out, message_name);
        return stopped_exit_code(signal_number);
    }

    // From here on a stop request waits for the importer and for the run to
    // be finished: what it imports is never left for the next run.
    out.flush();  // our texts before the importer's
    const platform::ProgramResult importer =
        services.run_program(importer_path, {std::string(arguments[1]), uti_name});
    fs.remove(uti_name);

    if (importer.started && importer.exit_code == 0) {
        switch (take_imported(services, run_clock, files, taken)) {
            case Taking::done:
            case Taking::left: return kExitOk;
            case Taking::not_recorded:
                services.diagnose("kvutimsg: cannot write the run record " + files.record);
                out.print("\n\nERROR:  The messages were imported, but they could not be taken out of %s.\n",
                          message_name.c_str());
                out.print("Remove its first %llu bytes before you run KVUTIMSG again, or those messages\n",
                          static_cast<unsigned long long>(taken));
                out.write("will be imported twice.\n");
                return kExitFailed;
        }
        return kExitFailed;
    }
    if (!importer.started) {
        out.write("\n\nERROR:  UTIIMPRT could not be executed.  Check your configuration!\n");
        services.diagnose("kvutimsg: cannot start the importer " + importer_path + " (tried " +
                          platform::resolve_host_path(importer_path) + ")");
        return kExitFailed;
    }
    out.write("\n\nERROR:  UTIIMPRT did not run properly.  Check your command-line\n");
    out.write("arguments to KVUTIMSG.  Make sure they are appropriate for your BBS!\n");
    return kExitFailed;
}

}  // namespace

std::string record_file_name(std::string_view message_file_path) {
    return std::string(message_file_path) + kRecordSuffix;
}

std::string taken_file_name(std::string_view message_file_path) {
    return std::string(message_file_path) + kTakenSuffix;
}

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

    // The dictionary is refused before anything else; the key and data
    // files once the database has told their names.
    if (fs.same_file(message_name, app::kDictionaryFile)) {
        show_database_file(out, message_name, app::kDictionaryFile);
        return kExitUsage;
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

    // Nothing that could block is ever opened in place of a message file.
    if (services.files->file_kind(message_name) == platform::FileKind::other) {
        show_not_a_file(out, message_name);
        services.diagnose("kvutimsg: " + message_name + " is not a regular file; only regular files are read");
        return kExitFailed;
    }

    const RunFiles files{message_name, uti_file_name(message_name), record_file_name(message_name),
                         taken_file_name(message_name)};
    // The run's record is ours for the whole run.
    platform::FileLock lock;
    bool made = false;
    if (take_run_lock(services, lock, files.record, made) == platform::LockResult::held) {
        show_busy(out, message_name);
        return kExitFailed;
    }
    const int code = run_on_file(arguments, out, services, run_clock, files, importer_path, database_files, made);
    // A record that records nothing goes; one that does stays for the next run.
    bool readable = true;
    if (fs.find(files.record) == platform::Found::file &&
        read_record(fs, files.record, readable).state == Record::State::none && readable)
        fs.remove(files.record);
    return code;
}

}  // namespace kvutimsg
