// A stand-in importer for the tests, the same program on every host. In its
// current folder it records its arguments (importer_args.txt: the count,
// then each argument in brackets on a line of its own), the folder itself
// (importer_cwd.txt) and a copy of the file named by its second argument
// (importer_uti.txt). It prints "importer output" and ends as the file
// beside it named like it plus ".how" says: "exit N" ends with code N,
// "abort" ends abnormally; without that file it ends with 0.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
    {
        std::ofstream args("importer_args.txt", std::ios::binary | std::ios::trunc);
        args << (argc - 1) << '\n';
        for (int i = 1; i < argc; ++i) args << '[' << argv[i] << "]\n";
    }
    {
        std::error_code ec;
        std::ofstream cwd("importer_cwd.txt", std::ios::binary | std::ios::trunc);
        cwd << std::filesystem::current_path(ec).string() << '\n';
    }
    if (argc > 2) {
        std::ifstream in(argv[2], std::ios::binary);
        if (in) {
            std::ofstream copy("importer_uti.txt", std::ios::binary | std::ios::trunc);
            copy << in.rdbuf();
        }
    }
    std::fputs("importer output\n", stdout);
    std::fflush(stdout);

    const std::string how_path = std::string(argv[0]) + ".how";
    std::ifstream how_file(how_path, std::ios::binary);
    std::string how{std::istreambuf_iterator<char>(how_file), std::istreambuf_iterator<char>()};
    if (how.rfind("abort", 0) == 0) std::abort();
    if (how.rfind("exit ", 0) == 0) return std::atoi(how.c_str() + 5);
    return 0;
}
