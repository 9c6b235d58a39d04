// The KVUTIMSG program: converts one message file into UTI messages, runs
// the BBS's importer on them and deletes the message file once imported.
// All its texts go to standard output as DOS text.
#include <string_view>
#include <vector>

#include "kvutimsg/driver.h"
#include "platform/text_stream.h"

int main(int argc, char** argv) {
    std::vector<std::string_view> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);

    platform::TextWriter out;
    out.open_standard_output();
    const int code = kvutimsg::run(arguments, out);
    out.close();
    return code;
}
