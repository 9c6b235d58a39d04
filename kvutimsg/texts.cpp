// KVUTIMSG's texts for the sysop on standard output: the banner, the usage,
// and what each failure of a run tells, word for word as the door's own
// programs print them.
#include "kvutimsg/texts.h"

#include <cstddef>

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

}  // namespace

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

void show_usage(platform::TextWriter& out) { show(out, kUsage); }

void show_no_database(platform::TextWriter& out) { show(out, kNoDatabase); }

void show_missing_file(platform::TextWriter& out, const std::string& name) {
    out.print("Cannot Locate file %s for processing.\n", name.c_str());
    show(out, kMissingFile);
}

}  // namespace kvutimsg
