// The KVUTIMSG program: converts one message file into UTI messages, runs
// the BBS's importer on them and deletes the message file once imported.
// All its texts go to standard output as DOS text; reasons of failures and a
// failed standard output are reported on standard error.
#include <string_view>
#include <vector>

#include "app/open_helpers.h"
#include "kvutimsg/driver.h"
#include "platform/stop_signals.h"
#include "platform/text_stream.h"

int main(int argc, char** argv) {
    // Stop requests are acted on between the steps of the run, and a closed
    // standard output only makes its writes fail.
    platform::defer_stop_requests();
    std::vector<std::string_view> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);

    platform::TextWriter out;
    out.open_standard_output();
    int code = kvutimsg::run(arguments, out);
    if (!out.close()) {
        app::write_standard_error_line("kvutimsg: cannot write standard output");
        if (code == kvutimsg::kExitOk) code = kvutimsg::kExitFailed;
    }
    return code;
}
