// KVUTIMSG from its command line to its exit code: the command line, the
// database open, and the steps of a run on one message file (checked,
// converted, imported). Its texts, its run record and the put-back of what
// it took are files of their own (texts, run_record, put_back).
#include "kvutimsg/driver.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "app/schema.h"
#include "app/version.h"
#include "engine/db.h"
#include "kvutimsg/message_reader.h"
#include "kvutimsg/put_back.h"
#include "kvutimsg/run_record.h"
#include "kvutimsg/texts.h"
#include "kvutimsg/uti_writer.h"
#include "platform/dos_path.h"
#include "platform/path_parts.h"

namespace kvutimsg {

namespace {

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The message file is read in pieces of this size.
constexpr std::size_t kMessageReadBlock = 256 * 1024;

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

// The bytes of `name` from its first 0x1A among the `size` bytes' last
// kTailReach on (those a DOS append may write over), as they are now.
bool read_tail(platform::FileSystem& fs, const std::string& name, std::uint64_t size, std::string& tail) {
    tail.clear();
    const std::uint64_t from = size > kTailReach ? size - kTailReach : 0;
    char bytes[kTailReach];
    const platform::Handle h = fs.open(name, platform::Access::read, platform::Share::none);
    if (h == 0) return false;
    const long n = size == from ? 0 : fs.read_at(h, from, bytes, static_cast<std::size_t>(size - from));
    fs.close(h);
    if (n < 0) return false;
    const std::string_view read(bytes, static_cast<std::size_t>(n));
    const std::size_t eof = read.find('\x1A');
    if (eof != std::string_view::npos) tail = read.substr(eof);
    return true;
}

// Going on from a step of the run.
constexpr int kGoOn = -1;

// The first step once the run's lock is held: what an earlier run left is
// finished, and the message file is there, is none of the database's files
// and is open nowhere else. kGoOn, or the run's exit code.
int check_message_file(platform::TextWriter& out, const Services& services, const app::RunClock& run_clock,
                       const RunFiles& files, const std::vector<std::string>& database_files, bool fresh_record) {
    platform::FileSystem& fs = *services.files;
    const std::string& message_name = files.message;
    if (!finish_earlier_run(services, run_clock, files, fresh_record)) {
        show_earlier_run(out, message_name, files.taken);
        return kExitFailed;
    }

    if (fs.find(message_name) != platform::Found::file) {
        show_missing_file(out, message_name);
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
    return kGoOn;
}

// "1,000" for 1000.
std::string grouped(std::uint64_t n) {
    const std::string digits = std::to_string(n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string counted_messages(std::int32_t n) {
    return grouped(static_cast<std::uint64_t>(n)) + (n == 1 ? " message" : " messages");
}

// The lines that made no message, as notes: the first few by number and
// kind, then how many more.
void note_skipped_lines(const Services& services, const std::string& message_name,
                        const std::vector<SkippedLine>& skipped) {
    constexpr std::size_t kShown = 10;
    for (std::size_t i = 0; i < skipped.size() && i < kShown; ++i) {
        std::string kind = skipped[i].kind;
        while (!kind.empty() && (kind.back() == '\n' || kind.back() == '\r' || kind.back() == ' ')) kind.pop_back();
        services.note("kvutimsg: " + message_name + ":" + std::to_string(skipped[i].line) + ": skipped, " +
                      (kind.empty() ? std::string("an empty line") : "unknown kind " + kind) +
                      " (the kinds are 1 to 10)");
    }
    if (skipped.size() > kShown)
        services.note("kvutimsg: " + message_name + ": " + grouped(skipped.size() - kShown) +
                      " more lines skipped");
}

// The second step: the message file converted into the UTI message file,
// read again while a writer may still have been adding its last line.
// `taken` describes the file read and how much of it the UTI file holds.
// kGoOn, or the run's exit code.
int convert_to_uti(std::span<const std::string_view> arguments, platform::TextWriter& out, const Services& services,
                   const RunFiles& files, Record& taken, std::int32_t& messages_written) {
    platform::FileSystem& fs = *services.files;
    const std::string& message_name = files.message;
    UtiState state;
    const bool echo = arguments.size() == 3 && !arguments[2].empty() && upper(arguments[2][0]) == 'Y';
    const std::string& uti_name = files.uti;
    // What was in the file when it was read goes after the import, bytes
    // after an end-of-file byte 0x1A included.
    std::uint64_t taken_size = 0;
    std::string tail;
    std::vector<SkippedLine> skipped;
    // The check of the bytes before the tail, taken as they are converted.
    PrefixCheck read_check;
    for (int attempt = 0;; ++attempt) {
        state = UtiState{};
        if (echo) state.echo_flag[0] = 'Y';
        const long long size_before = file_size(fs, message_name);
        platform::TextReader messages;
        if (size_before < 0 || !read_tail(fs, message_name, static_cast<std::uint64_t>(size_before), tail) ||
            !messages.open(fs, message_name, kMessageReadBlock)) {
            show_read_failure(out, message_name);
            return kExitFailed;
        }
        read_check = PrefixCheck{};
        read_check.limit = static_cast<std::uint64_t>(size_before) - tail.size();
        messages.watch_reads(
            [](void* context, std::uint64_t offset, const char* bytes, std::size_t count) {
                static_cast<PrefixCheck*>(context)->take(offset, bytes, count);
            },
            &read_check);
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
        skipped.clear();
        const ConvertStatus converted = convert_messages(messages, uti, state, record, extra_line, &skipped);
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
        taken_size = std::max<std::uint64_t>(consumed, static_cast<std::uint64_t>(size_before));
        // Read past the end the tail was taken at: a writer had written
        // over it, and what it wrote was read as lines.
        if (consumed > static_cast<std::uint64_t>(size_before)) tail.clear();
        if (attempt < 2 && last_line_may_be_cut(fs, message_name, consumed)) continue;
        if (state.message_number == 0 && consumed > 0) {
            fs.remove(uti_name);
            show_no_messages(out, message_name);
            return kExitFailed;
        }
        break;
    }
    note_skipped_lines(services, message_name, skipped);
    messages_written = state.message_number;
    taken = Record{};
    taken.state = Record::State::taken;
    if (!describe_file(fs, message_name, taken_size, tail, taken, &read_check)) {
        fs.remove(uti_name);
        show_read_failure(out, message_name);
        return kExitFailed;
    }
    if (const int signal_number = services.stop_request()) {
        fs.remove(uti_name);
        show_stopped(out, message_name);
        return stopped_exit_code(signal_number);
    }
    return kGoOn;
}

// The last step: the importer run on the UTI message file, and what it
// imported taken out of the message file.
int import_and_take(std::span<const std::string_view> arguments, platform::TextWriter& out,
                    const Services& services, const app::RunClock& run_clock, const RunFiles& files,
                    const std::string& importer_path, const Record& taken, std::int32_t messages_written) {
    platform::FileSystem& fs = *services.files;
    const std::string& message_name = files.message;
    const std::string& uti_name = files.uti;
    // From here on a stop request waits for the importer and for the run to
    // be finished: what it imports is never left for the next run.
    out.flush();  // our texts before the importer's
    const platform::ProgramResult importer =
        services.run_program(importer_path, {std::string(arguments[1]), uti_name});
    fs.remove(uti_name);

    if (importer.started && importer.exit_code == 0) {
        services.note("kvutimsg: " + counted_messages(messages_written) + " of " + message_name +
                      " passed to the importer " + importer_path);
        switch (take_imported(services, run_clock, files, taken)) {
            case Taking::done:
            case Taking::left:
            case Taking::moved: return kExitOk;
            case Taking::not_recorded:
                services.diagnose("kvutimsg: cannot write the run record " + files.record);
                out.print("\n\nERROR:  The messages were imported, but they could not be taken out of %s.\n",
                          message_name.c_str());
                out.print("Remove its first %llu bytes before you run KVUTIMSG again, or those messages\n",
                          static_cast<unsigned long long>(taken.size));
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
    services.diagnose("kvutimsg: the importer " + importer_path + " ended with exit code " +
                      std::to_string(importer.exit_code) + " on " + counted_messages(messages_written) + " of " +
                      message_name + "; " + message_name + " is kept for the next run");
    out.write("\n\nERROR:  UTIIMPRT did not run properly.  Check your command-line\n");
    out.write("arguments to KVUTIMSG.  Make sure they are appropriate for your BBS!\n");
    return kExitFailed;
}

// The run from the point where the run's lock is held, step by step.
int run_on_file(std::span<const std::string_view> arguments, platform::TextWriter& out, const Services& services,
                const app::RunClock& run_clock, const RunFiles& files, const std::string& importer_path,
                const std::vector<std::string>& database_files, bool fresh_record) {
    int code = check_message_file(out, services, run_clock, files, database_files, fresh_record);
    if (code != kGoOn) return code;
    Record taken;
    std::int32_t messages_written = 0;
    code = convert_to_uti(arguments, out, services, files, taken, messages_written);
    if (code != kGoOn) return code;
    return import_and_take(arguments, out, services, run_clock, files, importer_path, taken, messages_written);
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
        show_usage(out);
        return kExitOk;
    }
    if (arguments.size() < 2 || arguments.size() > 3) {
        show_usage(out);
        // What is wrong with the command line, beside the usage text.
        if (arguments.empty())
            services.diagnose("kvutimsg: the message file and the node number are missing "
                              "(KVUTIMSG FILE NODE [Y])");
        else if (arguments.size() == 1)
            services.diagnose("kvutimsg: the node number is missing after " + std::string(arguments[0]) +
                              " (KVUTIMSG FILE NODE [Y])");
        else
            services.diagnose("kvutimsg: " + std::to_string(arguments.size() - 3) + " argument" +
                              (arguments.size() == 4 ? "" : "s") + " too many, from " + std::string(arguments[3]) +
                              " on (KVUTIMSG FILE NODE [Y])");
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
        show_no_database(out);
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
