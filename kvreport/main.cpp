// The KVREPORT program: prints the reports named on its command line to
// standard output as DOS text.
#include <string_view>
#include <vector>

#include "kvreport/driver.h"
#include "platform/clock.h"
#include "platform/text_stream.h"

int main(int argc, char** argv) {
    std::vector<std::string_view> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);

    platform::TextWriter out;
    out.open_standard_output();
    const int code = kvreport::run(arguments, platform::host_clock(), out);
    out.close();
    return code;
}
