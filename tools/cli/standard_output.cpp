// Standard output of the sysop tools, through the platform layer's writer.
#include "tools/cli/standard_output.h"


#include "tools/cli/options.h"
#include "platform/std_streams.h"

namespace tools {

// Buffers a tool's output and reports its failure once: write() and line() return nothing, so a
// tool learns of lost output only from finish().
StandardOutput::StandardOutput(const char* tool) : tool_(tool) { out_.open_standard_output(); }

void StandardOutput::write(std::string_view text) { out_.write_raw(text); }

void StandardOutput::line(std::string_view text) {
    out_.write_raw(text);
    out_.write_raw("\n");
}

bool StandardOutput::finish() {
    if (out_.flush()) return true;
    if (!reported_) platform::write_standard_error(std::string(tool_) + ": cannot write standard output\n");
    reported_ = true;
    return false;
}

// The flush runs whatever the code: after a failure 0 and 1 become 2, while 4 stays 4.
int StandardOutput::finish(int code) { return finish() || code >= kExitCannot ? code : kExitCannot; }

}  // namespace tools
