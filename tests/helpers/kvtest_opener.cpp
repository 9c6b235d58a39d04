// Opens a file as a node of the door does, for a test in another process:
//   kvtest_opener PATH
// writes "s" to standard output, opens PATH for reading and writing with a
// plain open (which waits while another process holds a write lease on
// it), reads the whole file and writes it to standard output, then keeps
// the file open until its standard input ends. Writes nothing more when
// the open fails.
#include <cstdio>
#include <vector>

#include "platform/file_system.h"

int main(int argc, char** argv) {
    if (argc != 2) return 4;
    auto& fs = platform::host_file_system();
    std::fputc('s', stdout);
    std::fflush(stdout);
    const platform::Handle h = fs.open(argv[1], platform::Access::read_write, platform::Share::none);
    if (!h) return 2;
    const long long size = fs.size(h);
    std::vector<char> bytes(size > 0 ? static_cast<std::size_t>(size) : 0);
    const long got = bytes.empty() ? 0 : fs.read_at(h, 0, bytes.data(), bytes.size());
    if (got > 0) std::fwrite(bytes.data(), 1, static_cast<std::size_t>(got), stdout);
    std::fflush(stdout);
    while (std::fgetc(stdin) != EOF) {
    }
    fs.close(h);
    return 0;
}
