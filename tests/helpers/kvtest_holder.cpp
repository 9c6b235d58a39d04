// Holds a file open with a DOS sharing mode for a test in another process:
//   kvtest_holder PATH SHARE-BITS
// opens PATH for reading and writing through the host file layer, writes
// "y" (opened) or "n" (refused) to standard output, then keeps the file open
// until its standard input ends.
#include <cstdio>
#include <cstdlib>

#include "platform/file_system.h"

int main(int argc, char** argv) {
    if (argc != 3) return 4;
    auto& fs = platform::host_file_system();
    const platform::Handle h =
        fs.open(argv[1], platform::Access::read_write, platform::share_from_bits(std::atoi(argv[2])));
    std::fputc(h ? 'y' : 'n', stdout);
    std::fflush(stdout);
    while (std::fgetc(stdin) != EOF) {
    }
    if (h) fs.close(h);
    return 0;
}
