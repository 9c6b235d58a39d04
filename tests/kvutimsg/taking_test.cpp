// How KVUTIMSG takes the imported lines away from a message file the door
// goes on writing: other openers waited for, the late lines put back by
// appending, a run cut short finished by the next one, bytes after an
// end-of-file byte, names that are not plain files, and an importer that
// a Ctrl+C meant for KVUTIMSG does not reach.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <charconv>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/open_helpers.h"
#include "engine/db.h"
#include "engine/db_host.h"
#include "kvutimsg/driver.h"
#include "kvutimsg/run_record.h"
#include "platform/file_identity.h"
#include "platform/dos_path.h"
#include "platform/file_system.h"
#include "platform/testing/fault_file_system.h"
#include "platform/text_stream.h"
#include "support/background_run.h"
#include "support/fake_clock.h"
#include "support/program_run.h"
#include "support/report_db.h"
#include "support/temp_dir.h"

namespace kvtest {
namespace {

const std::string kOld =
    "1\bANN\bBOB\b01-02-93\b12:34\bFILE.ZIP\bA file\b\r\n"
    "6\bCID\bDAN\b01-02-93\b12:35\bOLD.ZIP\bAn old file\b\r\n";
const std::string kLate = "2\bEVE\bFAY\b01-03-93\b08:00\bNEW.ZIP\bA new file\b\r\n";
const std::string kLater = "3\bGUS\bHAL\b01-03-93\b08:01\bLAST.ZIP\bThe last file\b\r\n";

long messages_in(const std::string& uti) { return std::count(uti.begin(), uti.end(), '\xFF'); }

void append(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

// Where `event` stands first and last in `events`, or -1.
long first_at(const std::vector<std::string>& events, const std::string& event) {
    const auto it = std::find(events.begin(), events.end(), event);
    return it == events.end() ? -1 : static_cast<long>(it - events.begin());
}
long last_at(const std::vector<std::string>& events, const std::string& event) {
    const auto it = std::find(events.rbegin(), events.rend(), event);
    return it == events.rend() ? -1 : static_cast<long>(events.rend() - it - 1);
}

class KvutimsgTaking : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());
        ASSERT_TRUE(write_report_dictionary(dir));
        ASSERT_EQ(open_report_database(dir), RC_OK);
        ASSERT_TRUE(add_global(dir.path()));
        ASSERT_EQ(db_close(), RC_OK);
    }
    void TearDown() override {
        if (engine::db_is_open()) db_close();
        std::filesystem::current_path(saved_);
    }

    // One in-process run on the host files; returns its standard output.
    std::string run() {
        kvutimsg::Services s;
        // The host's files, every call written down in order by its step
        // name ("write NAME", "append NAME", "sync NAME", "rename FROM TO",
        // "remove NAME", ...), with a moment of the test's choosing just
        // before each rename.
        platform::FaultFileSystem files(platform::host_file_system());
        events.clear();
        files.before_each([this](const std::string& step) {
            events.push_back(step);
            if (before_rename && step.rfind("rename ", 0) == 0) before_rename();
        });
        s.clock = &clock;
        s.files = &files;
        s.run_program = [this](const std::string&, const std::vector<std::string>& args) {
            uti.push_back(read_text(platform::resolve_host_path(args.at(1))));
            if (while_importing) while_importing();
            return platform::ProgramResult{true, 0};
        };
        s.diagnose = [this](const std::string& line) { diagnostics.push_back(line); };
        const std::string_view args[] = {"VAROZIVU.1", "1"};
        std::string out;
        platform::TextWriter w;
        w.open_string(out);
        code = kvutimsg::run(args, w, s);
        w.close();
        return out;
    }
    bool exists(const std::string& name) const { return file_exists(dir.file(name)); }
    std::string said() const {
        std::string all;
        for (const auto& d : diagnostics) all += d + "\n";
        return all;
    }

    TempDir dir;
    FakeClock clock;
    std::vector<std::string> uti;  // what each importer run was given
    std::function<void()> while_importing;
    std::function<void()> before_rename;
    std::vector<std::string> diagnostics;
    std::vector<std::string> events;  // the last run's calls, by their step names
    int code = -1;

private:
    std::filesystem::path saved_;
};

TEST_F(KvutimsgTaking, LateLinesArePutBackWheneverTheyCome) {
    // A line appended while the importer runs, and one appended at the last
    // moment before the rename (through the platform's own rename), both
    // stay for the next run and only they.
    struct Case {
        const char* what;
        bool during_import, before_rename;
    } cases[] = {{"during the import", true, false}, {"just before the rename", false, true}, {"both", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_text(dir.file("VAROZIVU.1"), kOld);
        uti.clear();
        std::string expected;
        while_importing = nullptr;
        if (c.during_import) {
            while_importing = [&] { append(dir.file("VAROZIVU.1"), kLate); };
            expected += kLate;
        }
        before_rename = [&] {
            if (c.before_rename) append(dir.file("VAROZIVU.1"), kLater);
        };
        if (c.before_rename) expected += kLater;
        run();
        EXPECT_EQ(code, 0);
        EXPECT_EQ(read_text(dir.file("VAROZIVU.1")), expected);
        for (const char* name : {"VAROZIVU.1.KVTAKEN", "VAROZIVU.1.KVRUN", "_AROZIVU.1"}) EXPECT_FALSE(exists(name));
        before_rename = nullptr;
        while_importing = nullptr;
        run();
        EXPECT_EQ(code, 0);
        ASSERT_EQ(uti.size(), 2u);
        EXPECT_EQ(messages_in(uti[1]), (c.during_import ? 1 : 0) + (c.before_rename ? 1 : 0));
        EXPECT_FALSE(exists("VAROZIVU.1"));
    }
}

TEST_F(KvutimsgTaking, EachStepIsOnTheDiskBeforeTheNextOneReliesOnIt) {
    // The record that says what was imported is on the disk before the
    // message file is renamed; the lines carried back are on the disk in the
    // message file before the record says so and before the renamed file,
    // their other copy, goes.
    write_text(dir.file("VAROZIVU.1"), kOld);
    while_importing = [&] { append(dir.file("VAROZIVU.1"), kLate); };
    run();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(read_text(dir.file("VAROZIVU.1")), kLate);
    std::string all;
    for (const auto& e : events) all += e + "\n";
    SCOPED_TRACE(all);
    const long recorded = first_at(events, "write VAROZIVU.1.KVRUN");
    const long record_synced = first_at(events, "sync VAROZIVU.1.KVRUN");
    const long renamed = first_at(events, "rename VAROZIVU.1 VAROZIVU.1.KVTAKEN");
    const long carried = last_at(events, "append VAROZIVU.1");
    const long carried_synced = last_at(events, "sync VAROZIVU.1");
    const long carried_recorded = last_at(events, "write VAROZIVU.1.KVRUN");
    const long taken_removed = first_at(events, "remove VAROZIVU.1.KVTAKEN");
    ASSERT_GE(recorded, 0);
    EXPECT_LT(recorded, record_synced);
    EXPECT_LT(record_synced, renamed);
    ASSERT_GE(carried, 0);
    EXPECT_LT(carried, carried_synced);
    EXPECT_LT(carried_synced, carried_recorded);
    EXPECT_LT(carried_recorded, taken_removed);
}

TEST_F(KvutimsgTaking, EndOfFileByteTakesWhatWasReadWithTheFile) {
    // Bytes after 0x1A were in the file when it was read: they go with it.
    // Only what is appended after the read stays.
    for (bool appended : {false, true}) {
        SCOPED_TRACE(appended);
        write_text(dir.file("VAROZIVU.1"), kOld + "\x1A" + "junk after the end\r\n" + kLate);
        uti.clear();
        while_importing = appended ? std::function<void()>([&] { append(dir.file("VAROZIVU.1"), kLater); }) : nullptr;
        run();
        EXPECT_EQ(code, 0);
        ASSERT_EQ(uti.size(), 1u);
        EXPECT_EQ(messages_in(uti[0]), 2);
        EXPECT_EQ(uti[0].find("EVE"), std::string::npos);
        if (appended) {
            EXPECT_EQ(read_text(dir.file("VAROZIVU.1")), kLater);
        } else {
            EXPECT_FALSE(exists("VAROZIVU.1"));
        }
        std::filesystem::remove(dir.file("VAROZIVU.1"));
    }
}

TEST_F(KvutimsgTaking, DosAppendOverTheEndOfFileByteKeepsTheLateLineWhole) {
    // A DOS program appends from the end-of-file byte on, writing over it
    // (over the first 0x1A of the last 128 bytes, for some); the late line
    // goes back whole, its kind digit included, and the next run imports it.
    struct Case {
        const char* what;
        std::string before;  // what the file holds when it is read
        std::uint64_t at;    // where the door writes its line
        std::string line, expected;
    } cases[] = {
        {"over the last byte", kOld + "\x1A", kOld.size(), kLate, kLate},
        {"over it, with an end byte of its own", kOld + "\x1A", kOld.size(), kLate + "\x1A", kLate + "\x1A"},
        {"over the first of a padding", kOld + std::string(4, '\x1A'), kOld.size(), kLate, kLate},
        {"after it, the plain way", kOld + "\x1A", kOld.size() + 1, kLate, kLate},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_text(dir.file("VAROZIVU.1"), c.before);
        uti.clear();
        while_importing = [&] {
            std::fstream door(dir.file("VAROZIVU.1"), std::ios::binary | std::ios::in | std::ios::out);
            door.seekp(static_cast<std::streamoff>(c.at));
            door << c.line;
        };
        run();
        EXPECT_EQ(code, 0);
        EXPECT_EQ(read_text(dir.file("VAROZIVU.1")), c.expected);
        while_importing = nullptr;
        run();
        EXPECT_EQ(code, 0);
        ASSERT_EQ(uti.size(), 2u);
        EXPECT_EQ(messages_in(uti[1]), 1);
        EXPECT_NE(uti[1].find("EVE"), std::string::npos);
        EXPECT_FALSE(exists("VAROZIVU.1"));
    }
}

TEST_F(KvutimsgTaking, FileMovedAwayWhileImportingCostsNoNewLine) {
    // A script moves the message file away while the importer runs; the
    // door starts a new one, during the run or after it. No byte of the new
    // file is taken for one imported: it stays whole, and the next run
    // imports all of it.
    std::string fresh;
    for (int i = 0; i < 20; ++i) fresh += kLate;
    for (bool new_during_run : {true, false}) {
        SCOPED_TRACE(new_during_run ? "new file during the run" : "new file after the run");
        write_text(dir.file("VAROZIVU.1"), kOld);
        std::filesystem::remove(dir.file("ARCHIVE.1"));
        uti.clear();
        while_importing = [&] {
            std::filesystem::rename(dir.file("VAROZIVU.1"), dir.file("ARCHIVE.1"));
            if (new_during_run) write_text(dir.file("VAROZIVU.1"), fresh);
        };
        run();
        EXPECT_EQ(code, 0);
        if (!new_during_run) write_text(dir.file("VAROZIVU.1"), fresh);
        EXPECT_EQ(read_text(dir.file("VAROZIVU.1")), fresh);
        EXPECT_EQ(read_text(dir.file("ARCHIVE.1")), kOld);
        EXPECT_FALSE(exists("VAROZIVU.1.KVTAKEN"));
        while_importing = nullptr;
        run();
        EXPECT_EQ(code, 0);
        ASSERT_EQ(uti.size(), 2u);
        EXPECT_EQ(messages_in(uti[1]), 20);
        for (const char* name : {"VAROZIVU.1", "VAROZIVU.1.KVTAKEN", "VAROZIVU.1.KVRUN"}) EXPECT_FALSE(exists(name));
    }
}

TEST_F(KvutimsgTaking, WriterHoldingTheFileOpenIsWaitedFor) {
    // Held open from before the run: nothing is imported, the file stays as
    // it was, and the reason is given.
    write_text(dir.file("VAROZIVU.1"), kOld);
    {
        std::ofstream door(dir.file("VAROZIVU.1"), std::ios::binary | std::ios::app);
        const std::string out = run();
        EXPECT_EQ(code, 8);
        EXPECT_NE(out.find("is open in another program"), std::string::npos) << out;
        EXPECT_NE(said().find("stayed open"), std::string::npos) << said();
        EXPECT_TRUE(uti.empty());
        door << kLate;
    }
    EXPECT_EQ(read_text(dir.file("VAROZIVU.1")), kOld + kLate);

    // Opened during the import and kept open past the wait: the import
    // stands, the renamed file waits for the next run, and what the writer
    // adds to it until it closes is put back then.
    write_text(dir.file("VAROZIVU.1"), kOld);
    std::filesystem::remove(dir.file("VAROZIVU.1.KVTAKEN"));
    uti.clear();
    diagnostics.clear();
    auto door = std::make_unique<std::ofstream>();
    while_importing = [&] {
        door->open(dir.file("VAROZIVU.1"), std::ios::binary | std::ios::app);
        *door << kLate << std::flush;
    };
    run();
    EXPECT_EQ(code, 0);
#ifdef _WIN32
    // Windows refuses the rename while the writer holds the file.
    EXPECT_NE(said().find("cannot be renamed"), std::string::npos) << said();
#else
    EXPECT_NE(said().find("still open"), std::string::npos) << said();
    EXPECT_TRUE(exists("VAROZIVU.1.KVTAKEN"));
#endif
    EXPECT_TRUE(exists("VAROZIVU.1.KVRUN"));
    *door << kLater;
    door.reset();  // the door closes its file at last
    while_importing = nullptr;
    run();
    EXPECT_EQ(code, 0);
    ASSERT_EQ(uti.size(), 2u);
    EXPECT_EQ(messages_in(uti[1]), 2);
    EXPECT_NE(uti[1].find("EVE"), std::string::npos);
    EXPECT_NE(uti[1].find("GUS"), std::string::npos);
    for (const char* name : {"VAROZIVU.1", "VAROZIVU.1.KVTAKEN", "VAROZIVU.1.KVRUN"}) EXPECT_FALSE(exists(name));
}

TEST_F(KvutimsgTaking, RunCutShortIsFinishedByTheNextRun) {
    // What a run killed after recording its import leaves, at each step:
    // the record before the rename, after it, after the late lines were put
    // back. The next run finishes it before it reads the message file, and
    // imports only what came later.
    // The earlier form of the record, and the one that names the file read
    // (`identity` "-": not known; the check is of the imported bytes).
    const std::string record = "KVUTIMSG run\r\ntaken " + std::to_string(kOld.size()) + "\r\nVAROZIVU.1.KVTAKEN\r\n";
    const std::string carried =
        "KVUTIMSG run\r\ncarried " + std::to_string(kOld.size()) + "\r\nVAROZIVU.1.KVTAKEN\r\n";
    const auto naming = [](const std::string& state, const std::string& identity, const std::string& bytes) {
        kvutimsg::ByteCheck read;
        read.add(bytes.data(), bytes.size());
        char check[17];
        const auto end = std::to_chars(check, check + 16, read.value(), 16).ptr;
        return "KVUTIMSG run\r\n" + state + " " + std::to_string(bytes.size()) + "\r\nVAROZIVU.1.KVTAKEN\r\nfile " +
               identity + " " + std::string(check, end) + "\r\ntail -\r\n";
    };
    struct Case {
        const char* what;
        std::string record, taken, message;
        long imported_next;
    } cases[] = {
        {"killed before the rename", record, "", kOld + kLate, 1},
        {"killed after the rename", record, kOld + kLate, kLater, 2},
        {"killed after the rename, nothing new", record, kOld, "", 0},
        {"killed after putting back", carried, kOld + kLate, kLate, 1},
        {"killed after putting back, the door's new file there", carried, kOld, kLate + kLater, 2},
        {"naming the file, killed before the rename", naming("taken", "-", kOld), "", kOld + kLate, 1},
        {"naming the file, killed after the rename", naming("taken", "-", kOld), kOld + kLate, kLater, 2},
        {"naming the file, killed after putting back", naming("carried", "-", kOld), kOld + kLate, kLate + kLater, 2},
        // The file read moved away before the rename, the door's new one
        // under its name: another identity, or bytes other than those read.
        {"another file under the name", naming("taken", "1:2", kOld), "", kLate + kLater + kLate + kLater, 4},
        {"another file with the same identity", naming("taken", "@", kLater), "", kLate + kLater + kLate + kLater, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        uti.clear();
        std::string record_text = c.record;
        if (!c.message.empty()) write_text(dir.file("VAROZIVU.1"), c.message);
        const std::size_t at = record_text.find("file @ ");
        if (at != std::string::npos) record_text.replace(at + 5, 1, platform::file_identity("VAROZIVU.1"));
        write_text(dir.file("VAROZIVU.1.KVRUN"), record_text);
        if (!c.taken.empty()) write_text(dir.file("VAROZIVU.1.KVTAKEN"), c.taken);
        run();
        if (c.imported_next == 0) {
            EXPECT_EQ(code, 1);
            EXPECT_TRUE(uti.empty());
        } else {
            EXPECT_EQ(code, 0);
            ASSERT_EQ(uti.size(), 1u);
            EXPECT_EQ(messages_in(uti[0]), c.imported_next);
            EXPECT_EQ(uti[0].find("ANN"), std::string::npos);  // never imported twice
        }
        for (const char* name : {"VAROZIVU.1", "VAROZIVU.1.KVTAKEN", "VAROZIVU.1.KVRUN"})
            EXPECT_FALSE(exists(name)) << name;
    }
}

// ---- the built program ----------------------------------------------------

class KvutimsgTakingProgram : public KvutimsgTaking {
protected:
    void SetUp() override {
        KvutimsgTaking::SetUp();
        std::filesystem::copy_file(built_program("kvtest_importer"), dir.file("UTIIMPRT.EXE"),
                                   std::filesystem::copy_options::overwrite_existing);
    }
};

TEST_F(KvutimsgTakingProgram, OnlyPlainFilesAreMessageFiles) {
    // A folder is not found at all; a FIFO or a device is refused at once,
    // without being opened and without anything made beside it.
    std::filesystem::create_directory(dir.file("VAROZIVU.1"));
    ProgramRun r = run_captured(built_program("kvutimsg"), {"VAROZIVU.1", "1"}, dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.output.find("Cannot Locate file VAROZIVU.1 for processing."), std::string::npos);
    std::filesystem::remove(dir.file("VAROZIVU.1"));
#ifndef _WIN32
    ASSERT_EQ(::mkfifo(dir.file("VAROZIVU.2").c_str(), 0644), 0);
    for (const char* name : {"VAROZIVU.2", "/dev/zero"}) {
        SCOPED_TRACE(name);
        r = run_captured(built_program("kvutimsg"), {name, "1"}, dir.path());
        EXPECT_EQ(r.exit_code, 8);
        EXPECT_NE(r.output.find("is a device, a FIFO or a socket"), std::string::npos) << r.output;
        EXPECT_NE(r.errors.find("not a regular file"), std::string::npos) << r.errors;
    }
    EXPECT_FALSE(exists("_AROZIVU.2"));
    EXPECT_FALSE(exists("VAROZIVU.2.KVRUN"));
    EXPECT_FALSE(std::filesystem::exists("/dev/_ero"));
    EXPECT_FALSE(std::filesystem::exists("/dev/zero.KVRUN"));
#endif
}

TEST_F(KvutimsgTakingProgram, ImporterThatCannotStartIsNamedOnStandardError) {
    std::filesystem::remove(dir.file("UTIIMPRT.EXE"));
    write_text(dir.file("VAROZIVU.1"), kOld);
    const ProgramRun r = run_captured(built_program("kvutimsg"), {"VAROZIVU.1", "1"}, dir.path());
    EXPECT_EQ(r.exit_code, 8);
    EXPECT_NE(r.output.find("UTIIMPRT could not be executed.  Check your configuration!"), std::string::npos);
    EXPECT_NE(r.errors.find("UTIIMPRT.EXE"), std::string::npos) << r.errors;
    EXPECT_NE(r.errors.find(dir.path()), std::string::npos) << r.errors;
    EXPECT_EQ(read_text(dir.file("VAROZIVU.1")), kOld);
}

TEST_F(KvutimsgTakingProgram, CtrlCAtTheTerminalDoesNotReachTheImporter) {
#ifdef _WIN32
    GTEST_SKIP() << "sends SIGINT to a process group";
#else
    // KVUTIMSG and its importer in a process group of their own, as at a
    // terminal; the interrupt goes to the whole group while the importer
    // works. The importer finishes, and so does the run.
    write_text(dir.file("UTIIMPRT.EXE.how"), "quiet wait");
    write_text(dir.file("VAROZIVU.1"), kOld);
    const std::string program = built_program("kvutimsg");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setpgid(0, 0);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::execl(program.c_str(), program.c_str(), "VAROZIVU.1", "1", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::setpgid(child, child);
    ASSERT_TRUE(wait_for_file(dir.file("importer_started.txt")));
    ::kill(-child, SIGINT);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    write_text(dir.file("go.txt"), "");
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "KVUTIMSG was ended by a signal";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(messages_in(read_text(dir.file("importer_uti.txt"))), 2);
    EXPECT_FALSE(exists("VAROZIVU.1"));
#endif
}

}  // namespace
}  // namespace kvtest
