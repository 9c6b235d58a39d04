// The KVREPORT program: prints the reports named on its command line to
// standard output as DOS text. A standard output that refuses them (a full
// disk, a closed pipe) is reported on standard error with exit code 8.
#include <string_view>
#include <vector>

#include "app/open_helpers.h"
#include "kvreport/driver.h"
#include "platform/clock.h"
#include "platform/stop_signals.h"
#include "platform/text_stream.h"

int main(int argc, char** argv) {
    platform::catch_broken_pipes();  // a reader that went away is reported, not silent
    std::vector<std::string_view> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);

    platform::TextWriter out;
    out.open_standard_output();
    int code = kvreport::run(arguments, platform::host_clock(), out);
    if (!out.close()) {
        app::write_standard_error_line("kvreport: cannot write standard output; the reports are incomplete");
        code = kvreport::kExitWriteFailed;
    }
    return code;
}
