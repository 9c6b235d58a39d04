// Standard input, output and error in binary mode on Windows, set before
// main runs: the programs write their own CR LF where the text needs it, so
// the C runtime must add no CR of its own (and must not drop one on input).
// Every executable links this object (cmake/windows.cmake names its symbol
// to the linker), so the programs themselves need no call.
#include <fcntl.h>
#include <io.h>

#include <cstdio>

extern "C" {
// Referenced from the link line so that this object is always linked in.
extern const int kv_binary_standard_streams;
const int kv_binary_standard_streams = 1;
}

namespace {

struct BinaryStandardStreams {
    BinaryStandardStreams() {
        _setmode(_fileno(stdin), _O_BINARY);
        _setmode(_fileno(stdout), _O_BINARY);
        _setmode(_fileno(stderr), _O_BINARY);
    }
};

const BinaryStandardStreams binary_standard_streams;

}  // namespace
