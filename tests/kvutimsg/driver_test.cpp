// KVUTIMSG from command line to exit code: in-process on fakes (importer,
// clock, failing file layer) and end to end, the built program in a folder
// with a real database and an importer script that records what it got.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <csignal>
#include <chrono>
#include <string>
#include <vector>

#include "app/open_helpers.h"
#include "app/version.h"
#include "engine/db.h"
#include "engine/db_host.h"
#include "kvutimsg/driver.h"
#include "platform/dos_path.h"
#include "platform/testing/fault_file_system.h"
#include "platform/file_lock.h"
#include "platform/text_stream.h"
#include "support/background_run.h"
#include "support/fake_clock.h"
#include "support/program_run.h"
#include "support/report_db.h"
#include "support/temp_dir.h"

namespace kvtest {
namespace {

// Puts a '\r' before each '\n', so "a\nb" becomes "a\r\nb". It does not look for a '\r' that is
// already there, so pass it text with bare '\n' only; text with DOS line ends would get a second
// '\r'. The constants below are kept with plain '\n' and converted at the comparison.
std::string dos(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

const std::string kBanner =
    "\n\n\n\nKestrava Version 1.1 UTI Message Interface\n"
    "Hands the door's pending private-file messages to the BBS's UTI importer.\n\n";

const std::string kUsage =
    "KVUTIMSG Must be called with the name of the Kestrava Message File from which\n"
    "it will create BBS Messages suitable for input to your UTI program (UTIIMPRT).\n"
    "If you have only one node on your BBS, this file will be VAROZIVU.1, where\n"
    "VAROZIVU is constant, and 1 is the node number of your BBS.  If you have more\n"
    "than one BBS node, then the file may be VAROZIVU.2, VAROZIVU.3, etc.  Also, if\n"
    "you have run DOVUVIDU in a 'stand-alone' mode and did not pass it a node number\n"
    "then it might have created VAROZIVU.0.  Any of these files may be passed to\n"
    "this program for subsequent processing by your UTI program.  Once successfully\n"
    "imported into your BBS, the original file (VAROZIVU.1, etc.) will be deleted.\n"
    "\n"
    "The 2nd argument to KVUTIMSG is the BBS Message Base into which you want your\n"
    "Kestrava Messages imported.  This varies per BBS software, but is usually a\n"
    "simple number, such as '1' which designates BBS Message Base number 1.  For\n"
    "other BBSes, this may be a directory name, such as 'CONF1'.  Please consult the\n"
    "Kestrava Sysop's Manual for further details.\n"
    "\n"
    "The 3rd argument is optional, and is \"Y\" if you want to use Echo-Mail.\n"
    "\n"
    "Example execution:  KVUTIMSG VAROZIVU.1 1 Y\n"
    "Runs KVUTIMSG using VAROZIVU.1 as input, writes to Msg-Base 1, using Echo-Mail\n";

const std::string kNoDatabase =
    "Cannot open the Kestrava Database files.  This may be due to the files being\n"
    "currently 'Locked' by a user on another node, or because you are not running\n"
    "KVUTIMSG.EXE in the default directory, which should be the directory where\n"
    "all of the Kestrava Databases are stored.  Execution terminated.  No harm\n"
    "done, but any information in VAROZIVU.x has NOT been imported into your BBS\n"
    "Message Base.  Those pending messages are NOT lost!  They will be handled the\n"
    "next time you run KVUTIMSG.\n"
    "\n";

// The name must be given as the program prints it, which is after the cut to twelve characters:
// for the argument VAROZIVU.123456 the expected text is missing_file("VAROZIVU.123").
std::string missing_file(const std::string& name) {
    return "Cannot Locate file " + name +
           " for processing.\n"
           "This may be a normal condition (there are no Kestrava Messages to be imported\n"
           "into your BBS Message Base).  It may also be caused by erroneously reversing\n"
           "the command-line arguments to KVUTIMSG (e.g, KVUTIMSG 1 VAROZIVU.1, instead\n"
           "of the correct KVUTIMSG VAROZIVU.1 1).  The third possibility is that you\n"
           "have moved the file from the default Kestrava directory; move it back an then\n"
           "run KVUTIMSG once more.\n"
           "\n";
}

// Expected when the importer could not be started at all. An importer that started and ended with
// a code other than 0 gives kDidNotRun instead; both go with exit code 8.
const std::string kNotExecuted = "\n\nERROR:  UTIIMPRT could not be executed.  Check your configuration!\n";
const std::string kDidNotRun =
    "\n\nERROR:  UTIIMPRT did not run properly.  Check your command-line\n"
    "arguments to KVUTIMSG.  Make sure they are appropriate for your BBS!\n";

// Two messages and a line of an unknown kind, with DOS line ends.
const std::string kMessages = dos(
    "1\bANN\bBOB\b01-02-93\b12:34\bFILE.ZIP\bA file\b\n"
    "12\bskipped\n"
    "6\bCID\bDAN\b01-02-93\b12:35\bOLD.ZIP\bAn old file\bmore\n");

// The size check has to come first: the sizes are unsigned, so with a tail longer than s the
// subtraction would wrap round to a huge position and compare() would throw.
bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A folder holding a database of the application's schema, the current
// folder while the test runs.
class KvutimsgFolder : public ::testing::Test {
protected:
    // The old folder is noted before the change, as TearDown needs it to go back. The tests pass
    // bare names such as VAROZIVU.1, which are looked up in the current folder.
    void SetUp() override {
        saved_ = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());
    }
    void TearDown() override {
        // A database can still be open here when an assertion in make_database returned between
        // the open and the close. It is closed before the folder changes so that the next test
        // starts without it.
        if (engine::db_is_open()) db_close();
        std::filesystem::current_path(saved_);
    }
    // The dictionary, and the global record unless `importer_directory` is
    // nullptr.
    void make_database(const char* importer_directory) {
        // A failed ASSERT leaves only this helper, not the test that called it; the test then goes
        // on with whatever part of the database was made.
        ASSERT_TRUE(write_report_dictionary(dir));
        if (importer_directory == nullptr) return;
        ASSERT_EQ(open_report_database(dir), RC_OK);
        ASSERT_TRUE(add_global(importer_directory));
        ASSERT_EQ(db_close(), RC_OK);
    }
    bool exists(const std::string& name) const { return file_exists(dir.file(name)); }

    TempDir dir;

private:
    std::filesystem::path saved_;
};

// ---- in-process -----------------------------------------------------------

class KvutimsgDriver : public KvutimsgFolder {
protected:
    // What the importer was given at one start. The text of the UTI file is copied at that moment
    // because the run normally deletes the file before it returns, so a test could not read it
    // afterwards.
    struct Call {
        std::string path;
        std::vector<std::string> arguments;
        bool uti_existed = false;
        std::string uti;
    };

    // Runs the driver once in this process and returns what it printed; the exit code goes to
    // `code`. The services are built anew from the fixture's fields on each call, so a test
    // changes the importer, the file layer or the stop request by setting a field between two
    // runs. The counters and lists are not reset here.
    std::string run(const std::vector<std::string>& arguments) {
        kvutimsg::Services s;
        s.clock = &clock;
        s.files = files;
        // Counts the attempts but opens the real database in the current folder, so a test can
        // tell "was not tried" from "was tried and failed".
        s.open = [this] {
            ++opens;
            return app::open_database();
        };
        // Stands in for the importer. The order matters: the call and the UTI text are recorded
        // first, then while_importing may change files as the door would, and only then does the
        // run learn how the importer ended.
        s.run_program = [this](const std::string& path, const std::vector<std::string>& args) {
            Call c{path, args, false, {}};
            // The UTI file name is the second argument. It may be in DOS form, such as
            // C:_AROZIVU.1, so it is turned into a host path before the test looks for the file.
            if (args.size() == 2) {
                const std::string uti = platform::resolve_host_path(args[1]);  // the current folder is dir
                c.uti_existed = file_exists(uti);
                c.uti = read_text(uti);
            }
            calls.push_back(c);
            if (while_importing) while_importing();
            return platform::ProgramResult{importer_starts, importer_code};
        };
        // Left alone when the test sets none, so that the service keeps the value it was built
        // with.
        if (stop_request) s.stop_request = stop_request;
        s.diagnose = [this](const std::string& line) { diagnostics.push_back(line); };
        // The views point into the strings of `arguments`, which must stay unchanged until the run
        // has returned.
        std::vector<std::string_view> views(arguments.begin(), arguments.end());
        std::string out;
        platform::TextWriter w;
        w.open_string(out);
        code = kvutimsg::run(views, w, s);
        // The writer is closed before `out` is returned, and the close is checked as well, so text
        // that could not be delivered fails the test instead of just missing from the result.
        EXPECT_TRUE(w.close());
        return out;
    }

    FakeClock clock;
    // Not owned. A test that puts a FaultFileSystem here must keep that object alive for as long
    // as it calls run().
    platform::FileSystem* files = &platform::host_file_system();
    bool importer_starts = true;
    int importer_code = 0;
    // Grows over all runs of a test. Loops that expect exactly one call clear it before each run.
    std::vector<Call> calls;
    std::function<void()> while_importing;  // what happens while the importer runs
    std::function<int()> stop_request;      // replaces the process's own when set
    std::vector<std::string> diagnostics;
    int opens = 0;
    // The exit code of the last run; -1 means no run has ended yet.
    int code = -1;
};

// Two steps: message_file_path cuts the file name to twelve characters, then uti_file_name
// replaces its first character by "_". For /srv/bbs/node1/VAROZIVU.123456 the name has 15
// characters, is cut to VAROZIVU.123 and becomes _AROZIVU.123. The folder or drive in front is
// neither counted nor changed, and where there is no file name, as in "" or "node1/", nothing is
// replaced.
TEST(UtiFileName, FirstCharacterOfTheFileNameReplaced) {
    struct Case {
        const char* argument;
        const char* message_file;
        const char* uti_file;
    } cases[] = {
        {"VAROZIVU.1", "VAROZIVU.1", "_AROZIVU.1"},
        {"C:VAROZIVU.1", "C:VAROZIVU.1", "C:_AROZIVU.1"},
        {"node1/VAROZIVU.1", "node1/VAROZIVU.1", "node1/_AROZIVU.1"},
        {"./VAROZIVU.1", "./VAROZIVU.1", "./_AROZIVU.1"},
        {"/srv/bbs/node1/VAROZIVU.123456", "/srv/bbs/node1/VAROZIVU.123", "/srv/bbs/node1/_AROZIVU.123"},
        {"C:\\BBS\\NODE1\\VAROZIVU.1", "C:\\BBS\\NODE1\\VAROZIVU.1", "C:\\BBS\\NODE1\\_AROZIVU.1"},
        {"VAROZIVU.123456", "VAROZIVU.123", "_AROZIVU.123"},
        {"x", "x", "_"},
        {"", "", ""},
        {"node1/", "node1/", "node1/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kvutimsg::message_file_path(c.argument), c.message_file) << c.argument;
        // Fed with the name already cut, as the second step works on the result of the first and
        // does no cutting of its own in these cases.
        EXPECT_EQ(kvutimsg::uti_file_name(c.message_file), c.uti_file) << c.argument;
    }
}

// Two or three arguments are accepted; none, one and four are tried here. Database and message
// file are both in place, so nothing but the argument count can be the cause of the refusal.
TEST_F(KvutimsgDriver, WrongArgumentCountShowsUsageWithoutTheDatabase) {
    make_database(".");
    write_text(dir.file("VAROZIVU.1"), kMessages);
    for (const auto& args : std::vector<std::vector<std::string>>{
             {}, {"VAROZIVU.1"}, {"VAROZIVU.1", "1", "Y", "extra"}}) {
        EXPECT_EQ(run(args), dos(kBanner + kUsage)) << args.size();
        EXPECT_EQ(code, 4);
    }
    // Not reset in the loop, so 0 stands for all three runs: the arguments are checked before the
    // first open attempt.
    EXPECT_EQ(opens, 0);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(read_text(dir.file("VAROZIVU.1")), kMessages);
    EXPECT_FALSE(exists("_AROZIVU.1"));
}

TEST_F(KvutimsgDriver, MessageFileNamedLikeAUtiFileIsRefused) {
    // It would be its own UTI message file: creating that would wipe it.
    make_database(".");
    write_text(dir.file("_AROZIVU.1"), kMessages);
    std::string out = run({"_AROZIVU.1", "1"});
    EXPECT_EQ(code, 4);
    EXPECT_NE(out.find("_AROZIVU.1 begins with \"_\""), std::string::npos) << out;
    EXPECT_EQ(opens, 0);
    EXPECT_TRUE(calls.empty());
    // Comparing the content matters more than finding the file: a file created anew under the same
    // name would exist too, but be empty.
    EXPECT_EQ(read_text(dir.file("_AROZIVU.1")), kMessages);
}

TEST_F(KvutimsgDriver, DatabaseThatNeverOpensCostsFiveAttemptsAndPauses) {
    write_text(dir.file("VAROZIVU.1"), kMessages);  // no dictionary at all
    EXPECT_EQ(run({"VAROZIVU.1", "1"}), dos(kBanner + kNoDatabase));
    EXPECT_EQ(code, 8);
    // Five attempts fail in the same way, but the reason is reported once only.
    EXPECT_EQ(diagnostics, (std::vector<std::string>{
                               "kvutimsg: cannot open the database: there is no dictionary KV01CDB.DBD in the "
                               "current folder"}));
    EXPECT_EQ(opens, 5);
    // The fake clock adds up the length of the pauses, not their number: five pauses of 150 give
    // 750, which is the 7.5 seconds the end-to-end test with the locked database really waits.
    EXPECT_EQ(clock.sleeps, 5 * 150);  // the last pause after the last attempt too
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(read_text(dir.file("VAROZIVU.1")), kMessages);
    EXPECT_FALSE(exists("_AROZIVU.1"));
}

// A change a sysop tool began and did not finish leaves a journal; the
// files may be in between, so the database counts as not opening (nothing
// is finished or undone here) and the journal is named once.
TEST_F(KvutimsgDriver, PendingChangeJournalIsAFailedOpenAndNothingIsWritten) {
    for (const char* journal : {"KVCHANGE.JNL", "KVMOVE.JNL"}) {
        SCOPED_TRACE(journal);
        make_database(".");
        write_text(dir.file(journal), "pending");
        write_text(dir.file("VAROZIVU.1"), kMessages);
        // The bytes are kept to show afterwards that five open attempts beside a pending journal
        // have left the dictionary as it was.
        const std::vector<std::uint8_t> dictionary = read_file(dir.file("KV01CDB.DBD"));
        // These add up from run to run, so without the reset the second journal would be judged by
        // the sums of both.
        opens = 0;
        clock.sleeps = 0;
        diagnostics.clear();
        calls.clear();
        // The journal is reported in two ways, on the standard error stream and through the
        // diagnose service. The first is caught here, the second lands in `diagnostics`.
        testing::internal::CaptureStderr();
        EXPECT_EQ(run({"VAROZIVU.1", "1"}), dos(kBanner + kNoDatabase));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(code, 8);
        EXPECT_EQ(opens, 5);
        EXPECT_EQ(clock.sleeps, 5 * 150);
        // This check has to stand beside the next one: when the name is missing altogether, find
        // and rfind both give npos and would be equal. Present and equal together mean named
        // exactly once.
        EXPECT_NE(err.find(journal), std::string::npos) << err;
        EXPECT_EQ(err.find(journal), err.rfind(journal)) << "named more than once: " << err;
        ASSERT_EQ(diagnostics.size(), 1u);
        EXPECT_NE(diagnostics[0].find(journal), std::string::npos) << diagnostics[0];
        EXPECT_TRUE(calls.empty());
        EXPECT_FALSE(engine::db_is_open());
        EXPECT_EQ(read_text(dir.file(journal)), "pending");
        EXPECT_EQ(read_file(dir.file("KV01CDB.DBD")), dictionary);
        EXPECT_EQ(read_text(dir.file("VAROZIVU.1")), kMessages);
        EXPECT_FALSE(exists("_AROZIVU.1"));
        // Taken away so that the second turn meets KVMOVE.JNL alone; otherwise the journal of the
        // first turn could be the one that is found.
        std::filesystem::remove(dir.file(journal));
    }
}

TEST_F(KvutimsgDriver, MissingMessageFileAfterTheDatabase) {
    make_database(".");
    EXPECT_EQ(run({"VAROZIVU.9", "1"}), dos(kBanner + missing_file("VAROZIVU.9")));
    EXPECT_EQ(code, 1);
    // One attempt was made, so the database is opened before the message file is looked for. With
    // both missing the user would see the database text, exit code 8, and not this one.
    EXPECT_EQ(opens, 1);
    // The early end on a missing message file must close the database as well.
    EXPECT_FALSE(engine::db_is_open());
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(exists("_AROZIVU.9"));
    // A folder of that name is no message file.
    std::filesystem::create_directory(dir.file("VAROZIVU.8"));
    run({"VAROZIVU.8", "1"});
    EXPECT_EQ(code, 1);
}

TEST_F(KvutimsgDriver, ImporterPathIsTheStoredDirectoryAndProgramName) {
    // Fills the stored directory to its last character, leaving no room for an end mark. All 81
    // characters must come through, and with the 13 of \UTIIMPRT.EXE the path has 94. The string
    // must outlive `cases`, which keeps a pointer to its characters.
    const std::string d81(81, 'D');
    struct Case {
        const char* directory;  // nullptr: no global record
        std::string path;
    } cases[] = {
        {"C:\\BBS\\UTI", "C:\\BBS\\UTI\\UTIIMPRT.EXE"},
        {"", "\\UTIIMPRT.EXE"},
        {nullptr, "\\UTIIMPRT.EXE"},
        {d81.c_str(), d81 + "\\UTIIMPRT.EXE"},  // 81 characters and no NUL: no cut
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Each case needs its own global record. Without emptying the folder, the case without a
        // record would find the one left by the case before.
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) std::filesystem::remove_all(e);
        make_database(c.directory);
        write_text(dir.file("VAROZIVU.1"), kMessages);
        calls.clear();
        // The message base contains a space on purpose: it must reach the importer as one
        // argument, not as CONF and 1.
        run({"VAROZIVU.1", "CONF 1"});
        EXPECT_EQ(code, 0);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].path, c.path);
        EXPECT_EQ(calls[0].arguments, (std::vector<std::string>{"CONF 1", "_AROZIVU.1"}));
    }
}

// Only the first character counts, in either case: "yes" gives Y, while " Y" gives N because it
// begins with a space. An empty or absent argument gives N too.
TEST_F(KvutimsgDriver, EchoFlagFromTheThirdArgument) {
    make_database(".");
    struct Case {
        std::vector<std::string> extra;
        const char* flag;
    } cases[] = {
        {{}, "N"}, {{"Y"}, "Y"}, {{"y"}, "Y"}, {{"yes"}, "Y"}, {{"YES"}, "Y"},
        {{"N"}, "N"}, {{"x"}, "N"}, {{""}, "N"}, {{" Y"}, "N"},
    };
    for (const auto& c : cases) {
        // Written again for every case, as each successful run deletes it.
        write_text(dir.file("VAROZIVU.1"), kMessages);
        calls.clear();
        std::vector<std::string> args{"VAROZIVU.1", "1"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        run(args);
        // The flag is looked for between its fixed neighbours, since a single Y or N could turn up
        // elsewhere in the text.
        ASSERT_EQ(calls.size(), 1u);
        // The echo line is the tenth of every message.
        EXPECT_NE(calls[0].uti.find("\r\nPRIVATE\r\nN\r\n" + std::string(c.flag) + "\r\nTEXT:\r\n"), std::string::npos)
            << (c.extra.empty() ? "(none)" : c.extra[0]);
    }
}

TEST_F(KvutimsgDriver, SuccessfulImportRemovesBothFiles) {
    make_database(".");
    write_text(dir.file("VAROZIVU.1"), kMessages);
    EXPECT_EQ(run({"VAROZIVU.1", "1"}), dos(kBanner));
    EXPECT_EQ(code, 0);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].uti_existed);
    // Every converted message ends with the byte FF. kMessages has three lines, but the one of
    // kind 12 is skipped, so two are expected.
    EXPECT_EQ(std::count(calls[0].uti.begin(), calls[0].uti.end(), '\xFF'), 2);
    EXPECT_FALSE(exists("VAROZIVU.1"));
    EXPECT_FALSE(exists("_AROZIVU.1"));
}

TEST_F(KvutimsgDriver, MessageFileInAFolderOrOnADrive) {
    // The folder is kept; the cut and the "_" apply to the file name only.
    make_database(".");
    std::filesystem::create_directories(dir.file("node1/sub"));
    // The argument's form is kept on its way to the importer while the files are found on the
    // host. C:node1\VAROZIVU.123456, for example, reads node1/VAROZIVU.123 under the current
    // folder, and the importer is given C:node1\_AROZIVU.123.
    struct Case {
        std::string argument;
        std::string file;  // where the message file lies, in the folder of the test
        std::string uti;   // the name the importer gets
    } cases[] = {
        {"node1/VAROZIVU.1", "node1/VAROZIVU.1", "node1/_AROZIVU.1"},
        {"./VAROZIVU.1", "VAROZIVU.1", "./_AROZIVU.1"},
        {"C:VAROZIVU.1", "VAROZIVU.1", "C:_AROZIVU.1"},
        {"node1\\sub\\VAROZIVU.2", "node1/sub/VAROZIVU.2", "node1\\sub\\_AROZIVU.2"},
        {"C:node1\\VAROZIVU.123456", "node1/VAROZIVU.123", "C:node1\\_AROZIVU.123"},
        {dir.file("node1/VAROZIVU.1"), "node1/VAROZIVU.1", dir.file("node1/_AROZIVU.1")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        write_text(dir.file(c.file), kMessages);
        calls.clear();
        std::string out = run({c.argument, "1"});
        EXPECT_EQ(out, dos(kBanner));
        EXPECT_EQ(code, 0);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].arguments, (std::vector<std::string>{"1", c.uti}));
        EXPECT_TRUE(calls[0].uti_existed);
        EXPECT_EQ(std::count(calls[0].uti.begin(), calls[0].uti.end(), '\xFF'), 2);
        EXPECT_FALSE(exists(c.file));
        // Built from the host-side name rather than from c.uti, because a DOS name with a drive or
        // backslashes would not lead to the file under the test folder.
        EXPECT_FALSE(exists(kvutimsg::uti_file_name(c.file)));
    }
}

// As the only argument these two are taken out before the argument count is judged, which for a
// single argument would end in exit code 4. The version is printed without the banner.
TEST_F(KvutimsgDriver, HelpAndVersionAsTheOnlyArgument) {
    make_database(".");
    EXPECT_EQ(run({"--help"}), dos(kBanner + kUsage));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(run({"--version"}), dos(app::version_line("kvutimsg")));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(opens, 0);
    // Beside other arguments it is a message file name as any other.
    EXPECT_EQ(run({"--help", "1"}), dos(kBanner + missing_file("--help")));
    EXPECT_EQ(code, 1);
}

// A successful run deletes its message file, so a database file accepted by mistake would be lost.
// The refusal must depend on which file a name leads to and not on how it is spelled.
TEST_F(KvutimsgDriver, DatabaseFilesAreNeverTakenForMessageFiles) {
    make_database(".");
    std::vector<std::string> database_files;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        database_files.push_back(e.path().filename().string());
    // This must hold before database_files[1] is used below.
    ASSERT_GE(database_files.size(), 3u);  // the dictionary, the global record's key and data files
    // A second name for the same file, with nothing in the spelling that gives it away. The
    // directory iterator promises no order, so it may be any one of the database files.
    std::filesystem::create_hard_link(dir.file(database_files[1]), dir.file("HARD.1"));
    std::vector<std::string> names = database_files;
    // The same dictionary in small letters, and by way of the parent folder and back.
    names.insert(names.end(), {"kv01cdb.dbd", "HARD.1", "../" + std::filesystem::path(dir.path()).filename().string() + "/KV01CDB.DBD"});
    if (kSymbolicLinks) {
        // The target is a bare name, which is looked up in the folder of the link itself, so the
        // link leads to the dictionary beside it.
        std::filesystem::create_symlink("KV01CDB.DBD", dir.file("LINK.1"));
        names.push_back("LINK.1");
    }
    std::map<std::string, std::vector<std::uint8_t>> before;
    for (const auto& f : database_files) before[f] = read_file(dir.file(f));
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        const std::string out = run({name, "1"});
        EXPECT_EQ(code, 4);
        EXPECT_NE(out.find("not a message file"), std::string::npos) << out;
        EXPECT_TRUE(calls.empty());
        for (const auto& f : database_files) EXPECT_EQ(read_file(dir.file(f)), before[f]) << f;
        EXPECT_FALSE(exists(kvutimsg::uti_file_name(name)));
        // The UTI name the dictionary itself would get. Checked in every turn, because the links
        // and the detour lead to the dictionary under names that give other UTI names.
        EXPECT_FALSE(exists("_V01CDB.DBD"));
    }
}

// A file with content but no message is refused with exit code 8, unlike one of zero length, which
// is still passed on (see EmptyMessageFileIsStillImported). Content that yields nothing suggests
// the wrong file was named, and importing it would delete it.
TEST_F(KvutimsgDriver, FileWithoutOneMessageIsKeptAndNotImported) {
    make_database(".");
    std::string binary;
    // Makes 1 MiB of bytes from 0x80 to 0xF7 with a line end at every 97th place. None of them is
    // a digit, so no line can begin with a message kind, however the file is cut into lines.
    for (int i = 0; binary.size() < (1u << 20); ++i) binary += (i % 97 == 0) ? '\n' : static_cast<char>(0x80 + i % 120);
    const std::string cases[] = {
        binary,
        dos("12\bskipped\n0\bnot a kind\n"),
        "\r\n\r\n",
        "\x1A",
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text.size());
        write_text(dir.file("VAROZIVU.1"), text);
        calls.clear();
        const std::string out = run({"VAROZIVU.1", "1"});
        EXPECT_EQ(code, 8);
        EXPECT_EQ(out, dos(kBanner + "\n\nERROR:  VAROZIVU.1 holds no Kestrava message; is it a message file?\n"
                                     "Nothing has been imported.  The file is kept as it is.\n"));
        EXPECT_TRUE(calls.empty());
        EXPECT_EQ(read_text(dir.file("VAROZIVU.1")), text);
        EXPECT_FALSE(exists("_AROZIVU.1"));
    }
}

TEST_F(KvutimsgDriver, StaleUtiFileOrLinkIsReplacedNotWrittenThrough) {
    make_database(".");
    // If the run opened the existing name and wrote, the text would go through the link into this
    // file.
    const std::string victim = "precious text\n";
    struct Case {
        const char* what;
        bool link;
    } cases[] = {{"a link to another file", true}, {"a file left by a crashed run", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.link && !kSymbolicLinks) continue;
        write_text(dir.file("victim.txt"), victim);
        write_text(dir.file("VAROZIVU.1"), kMessages);
        if (c.link)
            std::filesystem::create_symlink("victim.txt", dir.file("_AROZIVU.1"));
        else
            write_text(dir.file("_AROZIVU.1"), "stale UTI text of an earlier run\n");
        calls.clear();
        run({"VAROZIVU.1", "1"});
        EXPECT_EQ(code, 0);
        ASSERT_EQ(calls.size(), 1u);
        // The old text must be gone, not merely followed by the new messages.
        EXPECT_EQ(calls[0].uti.find("stale"), std::string::npos);
        EXPECT_EQ(std::count(calls[0].uti.begin(), calls[0].uti.end(), '\xFF'), 2);
        EXPECT_EQ(read_text(dir.file("victim.txt")), victim);
        // Asks about the name itself. A check that follows links would answer for victim.txt
        // instead.
        EXPECT_FALSE(std::filesystem::is_symlink(dir.file("_AROZIVU.1")));
        EXPECT_FALSE(exists("_AROZIVU.1"));
    }
}

TEST_F(KvutimsgDriver, FileHeldByAnotherRunIsLeftAloneAtOnce) {
    make_database(".");
    write_text(dir.file("VAROZIVU.1"), kMessages);
    // Runs lock their record beside the message file, which outlives the
    // renames of the message file.
    write_text(dir.file("VAROZIVU.1.KVRUN"), "");
    platform::FileLock other_run;
    // The lock is taken by this same process, through another FileLock, and must still keep the
    // run out.
    ASSERT_EQ(other_run.acquire(dir.file("VAROZIVU.1.KVRUN")), platform::LockResult::locked);
    const std::string out = run({"VAROZIVU.1", "1"});
    EXPECT_EQ(code, 8);
    EXPECT_EQ(out, dos(kBanner + "\n\nERROR:  VAROZIVU.1 is being processed by another KVUTIMSG run.\n"
                                 "Nothing has been changed.  Run KVUTIMSG again once the other run has ended.\n"));
    // The database was opened once, so the lock on the message file is tried after the database. A
    // held lock is not tried again with pauses as a locked database is.
    EXPECT_EQ(opens, 1);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(read_text(dir.file("VAROZIVU.1")), kMessages);
    EXPECT_FALSE(exists("_AROZIVU.1"));
    // The record file stays behind, empty and unlocked. Its mere presence must not stop the next
    // run; only a held lock does.
    other_run.release();
    run({"VAROZIVU.1", "1"});
    EXPECT_EQ(code, 0);
}

TEST_F(KvutimsgDriver, StopRequestBeforeTheImporterKeepsTheMessages) {
    make_database(".");
    // The request is seen before the first open attempt, after the database
    // was read, or after the conversion (when the UTI file exists already).
    for (int seen_at : {1, 2, 3}) {
        SCOPED_TRACE(seen_at);
        write_text(dir.file("VAROZIVU.1"), kMessages);
        calls.clear();
        opens = 0;
        int checks = 0;
        // Returns the signal number, or 0 while there is no request. It refers to variables of
        // this turn of the loop and so is set again in every turn.
        stop_request = [&] { return ++checks >= seen_at ? 15 : 0; };
        const std::string out = run({"VAROZIVU.1", "1"});
        // The usual shell form for an end by signal, 128 plus its number, here 143.
        EXPECT_EQ(code, 128 + 15);
        EXPECT_NE(out.find("asked to stop before UTIIMPRT started"), std::string::npos) << out;
        EXPECT_EQ(opens, seen_at == 1 ? 0 : 1);
        EXPECT_TRUE(calls.empty());
        EXPECT_EQ(read_text(dir.file("VAROZIVU.1")), kMessages);
        // Matters most for the third check, where the UTI file has been written already and the
        // run has to take it away again.
        EXPECT_FALSE(exists("_AROZIVU.1"));
    }
}

TEST_F(KvutimsgDriver, LinesAppendedWhileTheImporterRunsStay) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows cannot rename over a file that is open, and the run keeps the old message file "
                    "open to carry over lines added late";
#endif
    make_database(".");
    const std::string later = dos("2\bEVE\bFAY\b01-03-93\b08:00\bNEW.ZIP\bA new file\b\n");
    struct Case {
        const char* what;
        // What is left afterwards must be exactly the appended bytes, so the cut has to go by the
        // length that was read and not by lines. In the second case the door's text continues the
        // unfinished line, in the third it follows the end-of-file byte; a cut at the next line
        // end would lose EVE's message in the second.
        std::string original;
    } cases[] = {
        {"complete lines", kMessages},
        {"a last line without its end", kMessages + "3\bGUS\bHAL\b01-02-93\b12:36\bX.ZIP\bX"},
        {"an end-of-file byte", kMessages + "\x1A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_text(dir.file("VAROZIVU.1"), c.original);
        calls.clear();
        while_importing = [&] {
            // Binary mode keeps the '\r\n' as it is on every platform. The temporary stream is
            // closed at the end of the statement, so the bytes are in the file before the
            // importer's result is returned.
            std::ofstream(dir.file("VAROZIVU.1"), std::ios::binary | std::ios::app) << later;
        };
        // The UTI file was finished before the importer started, so EVE is not in it and her line
        // must survive the deletion of the imported part.
        run({"VAROZIVU.1", "1"});
        EXPECT_EQ(code, 0);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].uti.find("EVE"), std::string::npos);
        EXPECT_EQ(read_text(dir.file("VAROZIVU.1")), later);
        EXPECT_FALSE(exists("_AROZIVU.1"));
        // The next run takes the new line, and only it.
        while_importing = nullptr;
        calls.clear();
        run({"VAROZIVU.1", "1"});
        EXPECT_EQ(code, 0);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(std::count(calls[0].uti.begin(), calls[0].uti.end(), '\xFF'), 1);
        EXPECT_NE(calls[0].uti.find("EVE"), std::string::npos);
        EXPECT_FALSE(exists("VAROZIVU.1"));
    }
}

// The importer's code counts only if it started: the last case has code 0, which would otherwise
// be a success. 128 + 11 is the code of an importer ended by signal 11.
TEST_F(KvutimsgDriver, ImporterFailureKeepsTheMessageFile) {
    make_database(".");
    struct Case {
        bool starts;
        int code;
        const std::string& text;
    } cases[] = {{true, 3, kDidNotRun}, {true, 128 + 11, kDidNotRun}, {false, 0, kNotExecuted}};
    for (const auto& c : cases) {
        write_text(dir.file("VAROZIVU.1"), kMessages);
        importer_starts = c.starts;
        importer_code = c.code;
        // Here the whole output is compared, so the error must follow the banner directly with
        // nothing between or after.
        EXPECT_EQ(run({"VAROZIVU.1", "1"}), dos(kBanner + c.text));
        EXPECT_EQ(code, 8);
        EXPECT_EQ(read_text(dir.file("VAROZIVU.1")), kMessages);
        EXPECT_FALSE(exists("_AROZIVU.1"));
    }
}

TEST_F(KvutimsgDriver, RenameRefusedIsFinishedByTheNextRun) {
    // The rename out of the door's way is refused for as long as the run
    // waits (Windows, while another process holds the file): the import
    // stands, the record says what was imported, and the next run takes
    // those bytes out before it reads the file.
    make_database(".");
    write_text(dir.file("VAROZIVU.1"), kMessages);
    const std::string later = "2\bEVE\bFAY\b01-03-93\b08:00\bNEW.ZIP\bA new file\b\r\n";
    while_importing = [&] { std::ofstream(dir.file("VAROZIVU.1"), std::ios::binary | std::ios::app) << later; };
    int refused = 0;
    platform::FaultFileSystem refusing(platform::host_file_system());
    // Refuses every rename and lets all other steps pass. The second condition is true each time;
    // it is there to count the tries.
    refusing.refuse_when([&](const std::string& step) { return step.rfind("rename ", 0) == 0 && ++refused > 0; });
    files = &refusing;
    const std::string out = run({"VAROZIVU.1", "1"});
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out, dos(kBanner));
    EXPECT_GT(refused, 1);  // retried
    // Nothing has been cut yet: the imported messages and the late one stand in the file together,
    // and only the record tells them apart.
    EXPECT_EQ(read_text(dir.file("VAROZIVU.1")), kMessages + later);
    // The record holds the length that was imported, without the line appended later. The next run
    // removes that many bytes from the front; a length that included the late line would drop
    // EVE's message unread.
    EXPECT_NE(read_text(dir.file("VAROZIVU.1.KVRUN")).find("taken " + std::to_string(kMessages.size())),
              std::string::npos);
    ASSERT_FALSE(diagnostics.empty());
    EXPECT_NE(diagnostics.back().find("cannot be renamed"), std::string::npos) << diagnostics.back();

    // Renames work again. The next run first cuts off the recorded part and then converts the
    // rest, so it finds EVE's message alone.
    files = &platform::host_file_system();
    while_importing = nullptr;
    calls.clear();
    run({"VAROZIVU.1", "1"});
    EXPECT_EQ(code, 0);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(std::count(calls[0].uti.begin(), calls[0].uti.end(), '\xFF'), 1);
    EXPECT_NE(calls[0].uti.find("EVE"), std::string::npos);
    for (const char* name : {"VAROZIVU.1", "VAROZIVU.1.KVRUN", "VAROZIVU.1.KVTAKEN"}) EXPECT_FALSE(exists(name)) << name;
}

// Fails chosen operations of the host file layer: opening, reading or
// removing the message file, creating, writing, closing or removing the UTI
// message file (whose name starts with '_').
enum ChosenFault { open_messages, read_messages, create_uti, write_uti, close_uti, remove_uti, remove_messages };

// With 0 as the start position rfind can only match at the very beginning and does not search the
// rest of the text.
bool starts(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

// Turns a choice into the test that the fault layer applies to each step, a text made of the
// operation and the file name. A UTI file is known by a space followed by "_": "create _AROZIVU.1"
// matches, "remove VAROZIVU.1" does not. This works for bare names only, since a folder in front
// would separate the two characters.
platform::FaultFileSystem::Pick chosen(ChosenFault what) {
    return [what](const std::string& step) {
        const bool uti = step.find(" _") != std::string::npos;
        switch (what) {
        // Both ways of opening are refused, so the case does not depend on which one the run uses
        // for the message file.
        case open_messages: return starts(step, "open read") || starts(step, "open write");
        case read_messages: return starts(step, "read ");
        case create_uti: return starts(step, "create ") && uti;
        case write_uti: return starts(step, "write ") && uti;
        case close_uti: return starts(step, "close ") && uti;
        case remove_uti: return starts(step, "remove ") && uti;
        // Anything but the UTI file, so it also covers the message file after its renaming, when
        // it no longer has its own name.
        case remove_messages: return starts(step, "remove ") && !uti;
        }
        return false;
    };
}

TEST_F(KvutimsgDriver, FileFailuresStopBeforeTheImporterAndKeepTheMessages) {
    make_database(".");
    const std::string cannot_read =
        "\n\nERROR:  Cannot read the message file VAROZIVU.1.\n"
        "Nothing has been imported.  The file is kept, and its messages will be\n"
        "handled the next time you run KVUTIMSG.\n";
    const std::string cannot_write =
        "\n\nERROR:  Cannot write the UTI message file _AROZIVU.1 (is the disk full?).\n"
        "Nothing has been imported.  VAROZIVU.1 is kept, and its messages will be\n"
        "handled the next time you run KVUTIMSG.\n";
    struct Case {
        ChosenFault what;
        int code;
        std::string text;
        // Whether the importer was started. Faults up to the closing of the UTI file must stop the
        // run before that; faults in the removals come after it and no longer change the exit
        // code.
        bool imported;
        // Whether the file still has its own name afterwards. It is false even where the removal
        // fails, because by then the file has been renamed.
        bool messages_kept;
        bool uti_left;
    } cases[] = {
        {open_messages, 8, cannot_read, false, true, false},
        {read_messages, 8, cannot_read, false, true, false},
        {create_uti, 8, cannot_write, false, true, false},
        {write_uti, 8, cannot_write, false, true, false},
        {close_uti, 8, cannot_write, false, true, false},
        // The renamed message file cannot be removed: the import stands,
        // and the next run removes it.
        {remove_messages, 0, "", true, false, false},
        {remove_uti, 0, "", true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.what));
        write_text(dir.file("VAROZIVU.1"), kMessages);
        // Starts each case without a UTI file, so that one found afterwards was left by this case.
        std::filesystem::remove(dir.file("_AROZIVU.1"));
        platform::FaultFileSystem faults(platform::host_file_system());
        faults.refuse_when(chosen(c.what));
        files = &faults;
        calls.clear();
        EXPECT_EQ(run({"VAROZIVU.1", "1"}), dos(kBanner + c.text));
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(calls.size(), c.imported ? 1u : 0u);
        EXPECT_EQ(exists("VAROZIVU.1"), c.messages_kept);
        if (c.messages_kept) {
            EXPECT_EQ(read_text(dir.file("VAROZIVU.1")), kMessages);
        }
        EXPECT_EQ(exists("_AROZIVU.1"), c.uti_left);
    }
}

// A first run without faults gives the number of operations and the complete UTI text. Then each
// operation from the first to the last fails once, always on fresh messages, followed by a run
// without faults that has to clear up.
TEST_F(KvutimsgDriver, NoSingleFailedFileOperationLosesMessages) {
    // Every operation of a clean run on the two text files, failed in turn.
    make_database(".");
    platform::FaultFileSystem fault(platform::host_file_system());
    files = &fault;
    write_text(dir.file("VAROZIVU.1"), kMessages);
    run({"VAROZIVU.1", "1"});
    ASSERT_EQ(code, 0);
    ASSERT_EQ(calls.size(), 1u);
    const std::string complete = calls[0].uti;
    const long operations = fault.operations();
    for (long n = 1; n <= operations; ++n) {
        SCOPED_TRACE(n);
        write_text(dir.file("VAROZIVU.1"), kMessages);
        std::filesystem::remove(dir.file("_AROZIVU.1"));
        calls.clear();
        fault.fail_at(n);
        const std::string out = run({"VAROZIVU.1", "1"});
        // Either the importer was not started, and then the run must report failure with the
        // messages untouched, or it was started, and then it must have had the complete text.
        if (calls.empty()) {
            EXPECT_NE(code, 0);
            EXPECT_EQ(read_text(dir.file("VAROZIVU.1")), kMessages);
            EXPECT_FALSE(exists("_AROZIVU.1"));
        } else {
            EXPECT_EQ(calls[0].uti, complete);  // the importer never sees a short file
        }
        // Whatever the failure left (the renamed file, the run's record),
        // the next run finishes it: what was imported is not imported
        // again, unless the run said so, and nothing else is lost.
        const int first = code;
        SCOPED_TRACE(out);
        // The one outcome in which messages are imported twice. It is accepted only if the output
        // said that the import had taken place.
        if (first != 0 && !calls.empty()) {
            EXPECT_NE(out.find("The messages were imported"), std::string::npos) << out;
        }
        // Operations are numbered from 1, so 0 lets all of them succeed.
        fault.fail_at(0);
        calls.clear();
        run({"VAROZIVU.1", "1"});
        if (first == 0) {
            // The first run reported success, so its messages must be gone: the second finds no
            // message file, ends with 1 and starts no importer.
            EXPECT_EQ(code, 1);
            EXPECT_TRUE(calls.empty());
        } else {
            EXPECT_EQ(code, 0);
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].uti, complete);
        }
        for (const char* name : {"VAROZIVU.1", "VAROZIVU.1.KVTAKEN"}) EXPECT_FALSE(exists(name)) << name;
        // A record may stay only if it is empty. With a "taken" length in it, a later message file
        // of the same name could lose that many bytes from its front.
        if (exists("VAROZIVU.1.KVRUN")) {
            EXPECT_EQ(read_text(dir.file("VAROZIVU.1.KVRUN")), "");  // a failed removal of an empty record
        }
    }
}

// ---- end to end -----------------------------------------------------------

const std::string kProgram = built_program("kvutimsg");

// The importer is the test importer (tests/helpers): it records its
// arguments, the folder it runs in and a copy of the UTI message file,
// prints a line, and ends as its .how file says.
class KvutimsgEndToEnd : public KvutimsgFolder {
protected:
    // Puts a copy of the test importer into the folder under the name the run looks for, with the
    // file that tells it how to end beside it. An earlier copy is overwritten, so a test may
    // install it repeatedly with another ending.
    void install_importer(const std::string& how = "exit 0", const std::string& name = "UTIIMPRT.EXE") {
        std::filesystem::copy_file(built_program("kvtest_importer"), dir.file(name),
                                   std::filesystem::copy_options::overwrite_existing);
        write_text(dir.file(name) + ".how", how);
    }
    ProgramRun run(const std::vector<std::string>& arguments) { return run_in_folder(kProgram, arguments, dir.path()); }
    // The number of arguments on the first line, then each argument in brackets on its own line,
    // which shows spaces and wrong splitting.
    std::string importer_args() const { return read_text(dir.file("importer_args.txt")); }
};

TEST_F(KvutimsgEndToEnd, ImportsAndDeletesTheMessageFile) {
    // The global record names the test folder as the importer's directory, so the run finds the
    // UTIIMPRT.EXE installed there.
    make_database(dir.path().c_str());
    install_importer();
    write_text(dir.file("VAROZIVU.1"), kMessages);
    ProgramRun r = run({"VAROZIVU.1", "1"});
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exit_code, 0);
    // Our texts as DOS text, flushed before the importer's own output.
    EXPECT_EQ(r.output, dos(kBanner) + "importer output\n");
    EXPECT_EQ(importer_args(), "2\n[1]\n[_AROZIVU.1]\n");
    // The importer reports its real folder, while the temporary path may lead through a link, so
    // the expected path is resolved first.
    EXPECT_EQ(read_text(dir.file("importer_cwd.txt")),
              std::filesystem::canonical(dir.path()).string() + "\n");
    const std::string uti = read_text(dir.file("importer_uti.txt"));
    EXPECT_EQ(uti.rfind("ANN\r\nBOB\r\nKESTRAVA UPLOAD\r\n1\r\n0\r\n", 0), 0u);
    EXPECT_NE(uti.find("CID\r\nKESTRAVA\r\nKESTRAVA EXPIRED\r\n2\r\n"), std::string::npos);
    EXPECT_NE(uti.find("contact DAN.\r\n\xFF\r\n"), std::string::npos);
    EXPECT_TRUE(ends_with(uti, "\xFF\r\n"));
    EXPECT_FALSE(exists("VAROZIVU.1"));
    EXPECT_FALSE(exists("_AROZIVU.1"));
}

TEST_F(KvutimsgEndToEnd, ImporterThatFailsOrCannotStartKeepsTheMessageFile) {
    make_database(dir.path().c_str());
    struct Case {
        const char* name;
        std::string how;   // the importer's ending; empty: no importer
        bool runs;         // the importer gets to record its arguments
        std::string text;
    } cases[] = {
        {"returns 3", "exit 3", true, kDidNotRun},
        {"ends abnormally", "abort", true, kDidNotRun},
        {"missing", "", false, kNotExecuted},
        {"not a program", "", false, kNotExecuted},
        {"not executable", "", false, kNotExecuted},  // POSIX only: Windows has no execute bit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
#ifdef _WIN32
        if (std::string(c.name) == "not executable") continue;
#endif
        std::filesystem::remove(dir.file("UTIIMPRT.EXE"));
        // The file is the proof that the importer ran; one left by the case before would give a
        // false answer in the check below.
        std::filesystem::remove(dir.file("importer_args.txt"));
        if (!c.how.empty()) install_importer(c.how);
        if (std::string(c.name) == "not a program") {
            write_text(dir.file("UTIIMPRT.EXE"), "not a program\n");
            // With the execute right granted the file fails because of its content alone, which
            // keeps this case apart from the next one, where only the right is missing.
            std::filesystem::permissions(dir.file("UTIIMPRT.EXE"), std::filesystem::perms::owner_all);
        }
        if (std::string(c.name) == "not executable") {
            install_importer();
            std::filesystem::permissions(dir.file("UTIIMPRT.EXE"),
                                         std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        }
        write_text(dir.file("VAROZIVU.1"), kMessages);
        ProgramRun r = run({"VAROZIVU.1", "1"});
        EXPECT_EQ(r.exit_code, 8);
        // Only the end is compared, because an importer that ran may have printed something
        // between the banner and the error.
        EXPECT_TRUE(ends_with(r.output, dos(c.text))) << r.output;
        EXPECT_EQ(exists("importer_args.txt"), c.runs);
        EXPECT_EQ(read_text(dir.file("VAROZIVU.1")), kMessages);
        EXPECT_FALSE(exists("_AROZIVU.1"));
    }
}

TEST_F(KvutimsgEndToEnd, UsageAndMissingMessageFileTexts) {
    make_database(dir.path().c_str());
    // The importer is ready to run, so a missing importer_args.txt shows that it was not started,
    // rather than that it could not be.
    install_importer();
    ProgramRun usage = run({"VAROZIVU.1"});
    EXPECT_EQ(usage.exit_code, 4);
    EXPECT_EQ(usage.output, dos(kBanner + kUsage));
    ProgramRun missing = run({"VAROZIVU.9", "1"});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.output, dos(kBanner + missing_file("VAROZIVU.9")));
    EXPECT_FALSE(exists("importer_args.txt"));
    EXPECT_FALSE(exists("_AROZIVU.9"));
}

TEST_F(KvutimsgEndToEnd, FileArgumentIsCutToTwelveCharacters) {
    make_database(dir.path().c_str());
    install_importer();
    // The file does not exist yet, so the error text shows which name was looked for. The same
    // argument then succeeds once a file of the cut name is there.
    ProgramRun missing = run({"VAROZIVU.123456", "1"});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.output, dos(kBanner + missing_file("VAROZIVU.123")));
    write_text(dir.file("VAROZIVU.123"), kMessages);
    ProgramRun r = run({"VAROZIVU.123456", "1", "yes"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(importer_args(), "2\n[1]\n[_AROZIVU.123]\n");
    EXPECT_NE(read_text(dir.file("importer_uti.txt")).find("\r\nN\r\nY\r\nTEXT:\r\n"), std::string::npos);
    EXPECT_FALSE(exists("VAROZIVU.123"));
}

// A file of zero length is no error: the importer gets an empty UTI file and the message file is
// deleted after it. Only a file that has content without any message is refused.
TEST_F(KvutimsgEndToEnd, EmptyMessageFileIsStillImported) {
    make_database(dir.path().c_str());
    install_importer();
    write_text(dir.file("VAROZIVU.1"), "");
    ProgramRun r = run({"VAROZIVU.1", "1"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(importer_args(), "2\n[1]\n[_AROZIVU.1]\n");
    // Checked apart from the content, as an empty text alone would not prove that the importer had
    // a file to copy.
    EXPECT_TRUE(exists("importer_uti.txt"));
    EXPECT_EQ(read_text(dir.file("importer_uti.txt")), "");
    EXPECT_FALSE(exists("VAROZIVU.1"));
}

TEST_F(KvutimsgEndToEnd, ImporterFoundWhateverTheCaseOfItsName) {
    make_database(dir.path().c_str());
    // The run asks for UTIIMPRT.EXE in capitals. On a file system that tells capitals from small
    // letters, this works only if the name is matched without regard to case.
    install_importer("exit 0", "utiimprt.exe");
    write_text(dir.file("VAROZIVU.1"), kMessages);
    ProgramRun r = run({"VAROZIVU.1", "BASE"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(importer_args(), "2\n[BASE]\n[_AROZIVU.1]\n");
    EXPECT_FALSE(exists("VAROZIVU.1"));
}

TEST_F(KvutimsgEndToEnd, LockedDatabaseIsReportedAfterFiveAttempts) {
    // The one test that waits the real 7.5 seconds.
    make_database(dir.path().c_str());
    install_importer();
    write_text(dir.file("VAROZIVU.1"), kMessages);
    auto& fs = platform::host_file_system();
    platform::Handle lock =
        fs.open(dir.file("KV01CDB.DBD"), platform::Access::read_write, platform::Share::deny_read_write);
    // A handle of 0 means the dictionary could not be locked; the run would then simply succeed
    // and the test would say nothing.
    ASSERT_NE(lock, 0);
    ProgramRun r = run({"VAROZIVU.1", "1"});
    // Released right after the run, before the checks. It had to be held through all five
    // attempts, or a later one would have opened the database.
    fs.close(lock);
    EXPECT_EQ(r.exit_code, 8);
    EXPECT_EQ(r.output, dos(kBanner + kNoDatabase));
    EXPECT_FALSE(exists("importer_args.txt"));
    EXPECT_EQ(read_text(dir.file("VAROZIVU.1")), kMessages);
    EXPECT_FALSE(exists("_AROZIVU.1"));
}

// ---- between processes ----------------------------------------------------

// The slow importer ("wait") notes it started, waits for the test's go-ahead
// file and adds what it got to importer_uti.txt.
class KvutimsgProcesses : public KvutimsgEndToEnd {
protected:
    // Returns while the program is still running; its output goes to out.txt unless another kind
    // is asked for. A second run beside it needs an output file of its own.
    std::unique_ptr<BackgroundRun> start(const std::vector<std::string>& arguments,
                                         BackgroundRun::Output output = BackgroundRun::Output::file) {
        return std::make_unique<BackgroundRun>(kProgram, arguments, dir.path(), dir.file("out.txt"), output);
    }
    void go() { write_text(dir.file("go.txt"), ""); }
    // Counts the end bytes over everything the importer has added so far. The importer appends, so
    // messages imported twice would show as 4 instead of 2.
    long imported_messages() const {
        const std::string uti = read_text(dir.file("importer_uti.txt"));
        return std::count(uti.begin(), uti.end(), '\xFF');
    }
};

TEST_F(KvutimsgProcesses, SecondRunOnTheSameFileFailsAtOnce) {
    make_database(dir.path().c_str());
    install_importer("wait");
    write_text(dir.file("VAROZIVU.1"), kMessages);
    auto first = start({"VAROZIVU.1", "1"});
    // Once the importer has noted its start, the first run is certain to hold its lock. Starting
    // the second run earlier would leave open which of the two comes first.
    ASSERT_TRUE(wait_for_file(dir.file("importer_started.txt")));
    // While the first run's importer works, a second run touches nothing.
    auto second = std::make_unique<BackgroundRun>(kProgram, std::vector<std::string>{"VAROZIVU.1", "1"},
                                                  dir.path(), dir.file("second.txt"));
    const bool ended = second->ended_within(10);
    EXPECT_TRUE(ended) << "the second run waits for the first run's importer";
    // Waiting without this check would hang the test if the second run were waiting too, since the
    // importer gets its go-ahead only further down.
    if (ended) {
        EXPECT_EQ(second->wait(), 8);
        const std::string said = read_text(dir.file("second.txt"));
        EXPECT_NE(said.find("being processed by another KVUTIMSG run"), std::string::npos) << said;
    }
    EXPECT_EQ(read_text(dir.file("VAROZIVU.1")), kMessages);
    EXPECT_TRUE(exists("_AROZIVU.1"));  // the first run's
    go();
    EXPECT_EQ(first->wait(), 0);
    second->wait();
    // One line only: the importer was started once, by the first run.
    EXPECT_EQ(read_text(dir.file("importer_started.txt")), "started\n");
    EXPECT_EQ(imported_messages(), 2);
    EXPECT_FALSE(exists("VAROZIVU.1"));
    EXPECT_FALSE(exists("_AROZIVU.1"));
}

TEST_F(KvutimsgProcesses, StopRequestWhileTheImporterRunsWaitsForIt) {
#ifdef _WIN32
    GTEST_SKIP() << "sends POSIX signals to the run";
#else
    make_database(dir.path().c_str());
    install_importer("wait");
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal_number);
        // Leftovers would spoil the next turn: an old go.txt lets the importer finish before the
        // signal, an old start note ends the wait too early, and an old copy of the messages would
        // raise the count to 4.
        std::filesystem::remove(dir.file("go.txt"));
        std::filesystem::remove(dir.file("importer_started.txt"));
        std::filesystem::remove(dir.file("importer_uti.txt"));
        write_text(dir.file("VAROZIVU.1"), kMessages);
        auto r = start({"VAROZIVU.1", "1"});
        ASSERT_TRUE(wait_for_file(dir.file("importer_started.txt")));
        r->signal(signal_number);  // to KVUTIMSG alone, not to the importer
        go();
        // The request comes too late to prevent the import, so the run has to finish its work.
        // Ending with the message file still there would have the same messages imported again by
        // the next run.
        EXPECT_EQ(r->wait(), 0);
        EXPECT_EQ(imported_messages(), 2);
        EXPECT_FALSE(exists("VAROZIVU.1"));  // imported once, never again
        EXPECT_FALSE(exists("_AROZIVU.1"));
    }
#endif
}

TEST_F(KvutimsgProcesses, StopRequestBeforeTheImporterKeepsTheMessages) {
    // The run is held in its open attempts by a locked dictionary; the
    // request comes meanwhile and ends the attempts.
#ifdef _WIN32
    GTEST_SKIP() << "sends a POSIX signal to the run";
#endif
    make_database(dir.path().c_str());
    install_importer("wait");
    // Given in advance, so that an importer started against expectation would end by itself and
    // not hold up the test.
    go();
    write_text(dir.file("VAROZIVU.1"), kMessages);
    auto& fs = platform::host_file_system();
    platform::Handle held =
        fs.open(dir.file("KV01CDB.DBD"), platform::Access::read_write, platform::Share::deny_read_write);
    ASSERT_NE(held, 0);
    auto r = start({"VAROZIVU.1", "1"});
    // Gives the program time to start and reach its open attempts, which go on for 7.5 seconds in
    // all, so the signal arrives in the middle of them.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    r->signal(SIGTERM);
    EXPECT_EQ(r->wait(), 128 + SIGTERM);  // well before the 7.5 seconds of all attempts
    // Held until the run has ended; a lock released earlier could let an attempt succeed and take
    // the run past the point that is tested.
    fs.close(held);
    EXPECT_NE(read_text(dir.file("out.txt")).find("asked to stop before UTIIMPRT started"), std::string::npos);
    EXPECT_FALSE(exists("importer_started.txt"));
    EXPECT_EQ(read_text(dir.file("VAROZIVU.1")), kMessages);
    EXPECT_FALSE(exists("_AROZIVU.1"));
}

TEST_F(KvutimsgProcesses, ClosedStandardOutputDoesNotEndTheRun) {
    make_database(dir.path().c_str());
    install_importer("quiet");
    write_text(dir.file("VAROZIVU.1"), kMessages);
    auto r = start({"VAROZIVU.1", "1"}, BackgroundRun::Output::closed_pipe);
    EXPECT_EQ(r->wait(), 8);  // imported, but the notice could not be shown
    EXPECT_EQ(imported_messages(), 2);
    // The exit code of 8 speaks of the output only. The import is complete, so the message file
    // must go all the same, or the next run would import it again.
    EXPECT_FALSE(exists("VAROZIVU.1"));
    EXPECT_FALSE(exists("_AROZIVU.1"));
}

// The same rule as in LinesAppendedWhileTheImporterRunsStay, but with a real importer process and
// the door in a process other than the run, so that the append meets whatever locks the run really
// holds.
TEST_F(KvutimsgProcesses, MessageAppendedByTheDoorDuringTheImportStays) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows cannot rename over a file that is open, and the run keeps the old message file "
                    "open to carry over lines added late";
#endif
    make_database(dir.path().c_str());
    install_importer("wait");
    write_text(dir.file("VAROZIVU.1"), kMessages);
    const std::string later = dos("2\bEVE\bFAY\b01-03-93\b08:00\bNEW.ZIP\bA new file\b\n");
    auto r = start({"VAROZIVU.1", "1"});
    ASSERT_TRUE(wait_for_file(dir.file("importer_started.txt")));
    // The door, another process (this one), appends while the importer works.
    {
        std::ofstream door(dir.file("VAROZIVU.1"), std::ios::binary | std::ios::app);
        door << later;
        // Closed before the stream is tested: the text may sit in the buffer until then, and a
        // failed write would show only at the close.
        door.close();
        ASSERT_TRUE(door) << "the door could not append to the message file";
    }
    // Comes after the append, so the new line is certain to be in the file before the run starts
    // to remove what it imported.
    go();
    EXPECT_EQ(r->wait(), 0);
    EXPECT_EQ(imported_messages(), 2);
    EXPECT_EQ(read_text(dir.file("VAROZIVU.1")), later);
    EXPECT_FALSE(exists("_AROZIVU.1"));
}

}  // namespace
}  // namespace kvtest
