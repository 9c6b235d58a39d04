// KVUTIMSG's texts for the sysop on standard output, one function for each
// thing a run may have to tell.
#pragma once

#include <string>

#include "platform/text_stream.h"

namespace kvutimsg {

// The usage, after the banner (--help, a wrong command line).
void show_usage(platform::TextWriter& out);
// The database could not be opened.
void show_no_database(platform::TextWriter& out);
// The message file is not there.
void show_missing_file(platform::TextWriter& out, const std::string& name);
// The banner every run starts with.
void show_banner(platform::TextWriter& out);
// The message file, though found, could not be read to its end.
void show_read_failure(platform::TextWriter& out, const std::string& name);
// The UTI message file could not be created, written or closed.
void show_write_failure(platform::TextWriter& out, const std::string& uti_name, const std::string& name);
// A message file that would be its own UTI message file.
void show_reserved_name(platform::TextWriter& out, const std::string& name);
// Another run holds the message file.
void show_busy(platform::TextWriter& out, const std::string& name);
// The message file named is one of the database's own files.
void show_database_file(platform::TextWriter& out, const std::string& name, const std::string& database_file);
// A file with content, but not one message in it.
void show_no_messages(platform::TextWriter& out, const std::string& name);
// A stop request came before the importer started.
void show_stopped(platform::TextWriter& out, const std::string& name);
// A file beside the message file that is not a plain file.
void show_not_a_file(platform::TextWriter& out, const std::string& name);
// Another process kept the message file open.
void show_held_open(platform::TextWriter& out, const std::string& name);
// What an earlier run had taken could not be put back yet.
void show_earlier_run(platform::TextWriter& out, const std::string& name, const std::string& taken);

}  // namespace kvutimsg
