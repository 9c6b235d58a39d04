// KVUTIMSG against a busy door, for a few seconds: one writer appends lines
// the way a DOS program does (open, append, close), another keeps the file
// open for a while between lines; meanwhile runs of the built program follow
// one another, some ended by a stop request or killed at a random moment.
// Then the writers stop and runs go on until the file is drained. Every
// line written is imported, or still in the message file; a line imported
// twice was first imported by a run that was killed (SIGKILL) after its
// importer had started, the one window no program can close.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/db.h"
#include "platform/file_lease.h"
#include "support/background_run.h"
#include "support/program_run.h"
#include "support/report_db.h"
#include "support/temp_dir.h"

namespace kvtest {
namespace {

#ifndef _WIN32

std::string line_for(const std::string& id) {
    return "1\bANN\bBOB\b01-02-93\b12:34\bFILE.ZIP\b" + id + "\b\r\n";
}

// Appends with one write on a descriptor of its own, as the door does.
void append_once(int fd, const std::string& text) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    ASSERT_EQ(n, static_cast<ssize_t>(text.size()));
}

TEST(KvutimsgStress, NoLineIsLostAgainstBusyWriters) {
    TempDir dir;
    const std::filesystem::path saved = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    ASSERT_TRUE(write_report_dictionary(dir));
    ASSERT_EQ(open_report_database(dir), RC_OK);
    ASSERT_TRUE(add_global(dir.path()));
    ASSERT_EQ(db_close(), RC_OK);
    std::filesystem::copy_file(built_program("kvtest_importer"), dir.file("UTIIMPRT.EXE"));
    write_text(dir.file("UTIIMPRT.EXE.how"), "quiet log");
    const std::string message = dir.file("VAROZIVU.1");

    // What is tested is the lease: a folder where none can be taken would
    // test only the settling wait.
    write_text(dir.file("probe.txt"), "x");
    ASSERT_EQ(platform::open_elsewhere(dir.file("probe.txt")), platform::OpenElsewhere::no)
        << "no write lease can be taken in " << dir.path();

    std::atomic<bool> stop{false};
    std::atomic<long> written_a{0}, written_b{0};
    std::thread open_append_close([&] {
        for (long i = 0; !stop; ++i) {
            const int fd = ::open(message.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
            if (fd < 0) continue;
            append_once(fd, line_for(std::string("A").append(std::to_string(i))));
            ::close(fd);
            written_a = i + 1;
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    std::thread keep_open([&] {
        long i = 0;
        while (!stop) {
            const int fd = ::open(message.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
            if (fd < 0) continue;
            for (int k = 0; k < 20 && !stop; ++k) {
                append_once(fd, line_for(std::string("B").append(std::to_string(i++))));
                written_b = i;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });

    // Runs whose KVUTIMSG was killed outright, by process id.
    std::set<long> killed;
    std::mt19937 random(23);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    int runs = 0;
    while (std::chrono::steady_clock::now() < until) {
        BackgroundRun run(built_program("kvutimsg"), {"VAROZIVU.1", "1"}, dir.path(), dir.file("out.txt"),
                          BackgroundRun::Output::file, dir.file("err.txt"));
        ASSERT_TRUE(run.started());
        const int what = static_cast<int>(random() % 10);
        if (what >= 6) {
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 40000));
            if (what == 9) {
                run.signal(SIGKILL);
            } else {
                run.signal(what == 8 ? SIGINT : SIGTERM);
            }
        }
        if (run.wait() == 128 + SIGKILL) killed.insert(run.pid());
        ++runs;
    }
    stop = true;
    open_append_close.join();
    keep_open.join();

    // The drain: runs until nothing is left (a killed run's importer may
    // still hold the lock for a moment).
    for (int i = 0; i < 100; ++i) {
        const ProgramRun last = run_in_folder(built_program("kvutimsg"), {"VAROZIVU.1", "1"}, dir.path());
        if (last.exit_code == 1 && !file_exists(message + ".KVTAKEN")) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    // Each import: the KVUTIMSG that started it and what it was given.
    std::map<std::string, std::vector<long>> imported_by;  // id -> runs
    std::istringstream log(read_text(dir.file("importer_log.txt")));
    long current = 0;
    int imports = 0;
    for (std::string line; std::getline(log, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("begin ", 0) == 0) {
            current = std::stol(line.substr(6));
            ++imports;
        } else if (line.rfind("Desc: ", 0) == 0) {
            imported_by[line.substr(6)].push_back(current);
        }
    }
    const std::string left = file_exists(message) ? read_text(message) : "";
    long lost = 0, twice = 0;
    for (const auto& [prefix, count] : {std::pair{"A", written_a.load()}, std::pair{"B", written_b.load()}}) {
        for (long i = 0; i < count; ++i) {
            const std::string id = prefix + std::to_string(i);
            const auto it = imported_by.find(id);
            if (it == imported_by.end()) {
                if (left.find("\b" + id + "\b") == std::string::npos) {
                    ++lost;
                    ADD_FAILURE() << id << " was lost";
                }
                continue;
            }
            const std::vector<long>& by = it->second;
            for (std::size_t k = 0; k + 1 < by.size(); ++k) {
                if (killed.count(by[k]) == 0) {
                    ++twice;
                    ADD_FAILURE() << id << " was imported again after run " << by[k] << ", which was not killed";
                }
            }
        }
    }
    std::cout << "[ stress   ] " << runs << " runs (" << killed.size() << " killed), " << imports << " imports, "
              << written_a.load() + written_b.load() << " lines written, " << lost << " lost, " << twice
              << " imported twice outside a killed run\n";
    EXPECT_GT(imports, 3);
    std::filesystem::current_path(saved);
}

#else

TEST(KvutimsgStress, NoLineIsLostAgainstBusyWriters) { GTEST_SKIP() << "sends POSIX signals to the runs"; }

#endif

}  // namespace
}  // namespace kvtest
