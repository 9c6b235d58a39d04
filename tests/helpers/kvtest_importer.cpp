// A stand-in importer for the tests, the same program on every host. In its
// current folder it records its arguments (importer_args.txt: the count,
// then each argument in brackets on a line of its own), the folder itself
// (importer_cwd.txt) and a copy of the file named by its second argument
// (importer_uti.txt). It prints "importer output" and ends as the file
// beside it named like it plus ".how" says: "exit N" ends with code N,
// "abort" ends abnormally; without that file it ends with 0. Two more words
// may come first: "quiet" prints nothing, and "wait" first adds a line to
// importer_started.txt, then waits for a file go.txt (for at most about 20
// seconds, so that a failed test leaves nothing running) and adds its copy
// to importer_uti.txt instead of replacing it, so that a second import shows.
// "log" adds each run to importer_log.txt: a line "begin" with the process
// id of the program that started it, the UTI file, and a line "end".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#ifndef _WIN32
#include <unistd.h>
#endif

int main(int argc, char** argv) {
    const std::string how_path = std::string(argv[0]) + ".how";
    std::ifstream how_file(how_path, std::ios::binary);
    std::istringstream how{std::string{std::istreambuf_iterator<char>(how_file), std::istreambuf_iterator<char>()}};
    bool quiet = false, wait = false, log = false;
    std::string word;
    while (how >> word && (word == "quiet" || word == "wait" || word == "log"))
        (word == "quiet" ? quiet : word == "wait" ? wait : log) = true;

    if (log && argc > 2) {
        std::ifstream in(argv[2], std::ios::binary);
        std::ofstream out("importer_log.txt", std::ios::binary | std::ios::app);
#ifdef _WIN32
        out << "begin 0\n";
#else
        out << "begin " << ::getppid() << "\n";
#endif
        const std::string uti{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        out << uti << "end\n";
    }

    if (wait) {
        std::ofstream("importer_started.txt", std::ios::binary | std::ios::app) << "started\n";
        std::error_code ec;
        for (int i = 0; i < 2000 && !std::filesystem::exists("go.txt", ec); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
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
            std::ofstream copy("importer_uti.txt", std::ios::binary | (wait ? std::ios::app : std::ios::trunc));
            copy << in.rdbuf();
        }
    }
    if (!quiet) {
        std::fputs("importer output\n", stdout);
        std::fflush(stdout);
    }

    if (word == "abort") std::abort();
    if (word == "exit" && how >> word) return std::atoi(word.c_str());
    return 0;
}
