// Standard output of the sysop tools: one buffered writer of the platform
// layer, written with the bytes as they stand (a tool's lines end in LF on
// every host), and checked once at the tool's end.
#pragma once

#include <string_view>

#include "platform/text_stream.h"

namespace tools {

// What a tool prints on standard output. A write that fails is remembered:
// finish() sees every failure since the start, and after one nothing more
// is written.
class StandardOutput {
public:
    // `tool` names the tool in the line on standard error; it must outlive
    // the object (a string literal).
    explicit StandardOutput(const char* tool);
    StandardOutput(const StandardOutput&) = delete;
    StandardOutput& operator=(const StandardOutput&) = delete;

    void write(std::string_view text);
    // The text and an LF.
    void line(std::string_view text);

    // Flushes what is buffered. True when everything written arrived;
    // otherwise false, after the line "TOOL: cannot write standard output"
    // on standard error (written once, however often finish() is called).
    bool finish();
    // The tool's exit code after finish(): `code` when standard output took
    // everything or `code` says worse already, otherwise kExitCannot.
    int finish(int code);

private:
    const char* tool_;
    platform::TextWriter out_;
    bool reported_ = false;
};

}  // namespace tools
