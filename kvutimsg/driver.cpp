// KVUTIMSG from its command line to its exit code.
#include "kvutimsg/driver.h"

#include <array>
#include <cstdint>

#include "app/schema.h"
#include "engine/db.h"
#include "kvutimsg/message_reader.h"
#include "kvutimsg/uti_writer.h"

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

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::string uti_file_name(std::string_view message_file_name) {
    std::string name(message_file_name);
    if (!name.empty()) name[0] = '_';
    return name;
}

int run(std::span<const std::string_view> arguments, platform::TextWriter& out, const Services& services) {
    const app::RunClock run_clock = app::start_run_clock(*services.clock);
    platform::FileSystem& fs = *services.files;

    show_banner(out);
    if (arguments.size() < 2 || arguments.size() > 3) {
        show(out, kUsage);
        return kExitUsage;
    }
    const std::string message_name(arguments[0].substr(0, kMessageFileNameLength));
    if (!message_name.empty() && message_name[0] == '_') {
        show_reserved_name(out, message_name);
        return kExitUsage;
    }

    if (!app::open_with_retries(app::kKvutimsgAttempts, run_clock, services.open)) {
        show(out, kNoDatabase);
        return kExitFailed;
    }
    // The record keeps its zero bytes when there is no global record; the
    // importer is then looked for in the root folder.
    app::RecordArea global{};
    const std::array<std::uint8_t, 2> key{app::kGlobalRecordKey, 0};
    db_read_find(app::kGlobal, app::kGlobalKey, global.data(), key.data());
    const std::string importer_path = std::string(app::importer_directory(global)) + kImporterProgram;
    db_close();

    if (fs.find(message_name) != platform::Found::file) {
        out.print("Cannot Locate file %s for processing.\n", message_name.c_str());
        show(out, kMissingFile);
        return kExitNoMessageFile;
    }

    UtiState state;
    if (arguments.size() == 3 && !arguments[2].empty() && upper(arguments[2][0]) == 'Y') state.echo_flag[0] = 'Y';
    const std::string uti_name = uti_file_name(message_name);

    platform::TextReader messages;
    if (!messages.open(fs, message_name)) {
        show_read_failure(out, message_name);
        return kExitFailed;
    }
    platform::TextWriter uti;
    if (!uti.create(fs, uti_name)) {
        messages.close();
        show_write_failure(out, uti_name, message_name);
        return kExitFailed;
    }
    MessageRecord record;
    ExtraLine extra_line{};
    const ConvertStatus converted = convert_messages(messages, uti, state, record, extra_line);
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

    out.flush();  // our texts before the importer's
    const platform::ProgramResult importer =
        services.run_program(importer_path, {std::string(arguments[1]), uti_name});
    fs.remove(uti_name);

    if (importer.started && importer.exit_code == 0) {
        if (!fs.remove(message_name)) {
            out.print("\n\nERROR:  The messages were imported, but %s could not be deleted.\n",
                      message_name.c_str());
            out.write("Delete it before you run KVUTIMSG again, or its messages will be imported twice.\n");
            return kExitFailed;
        }
        return kExitOk;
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
