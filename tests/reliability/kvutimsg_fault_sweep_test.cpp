// The fault-injection sweep of KVUTIMSG: a whole run in-process over one
// in-memory folder (the database, the message file and the UTI message
// file all go through one failing file layer) runs once cleanly to count
// its file operations, then once for every operation N with the Nth
// failing, and once more with every operation from the Nth on failing (a
// disk that fills up or goes away). Each time the pending messages survive:
// the message file is gone only when the importer returned 0 on the
// complete UTI file and the run ended with 0; otherwise it is byte for byte
// as it was and the run ends with 8 (1 when the failure made the message
// file look missing). No UTI file outlives the run, unless deleting it is
// what failed.
#include <gtest/gtest.h>

#include <array>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/open_helpers.h"
#include "engine/db.h"
#include "format/writer/dictionary_writer.h"
#include "engine/db_host.h"
#include "engine/flush.h"
#include "kvutimsg/driver.h"
#include "platform/testing/fault_file_system.h"
#include "platform/testing/memory_file_system.h"
#include "platform/text_stream.h"
#include "support/fake_clock.h"
#include "support/report_db.h"

namespace kvtest {
namespace {

using Op = platform::FaultFileSystem::Op;

constexpr char kMessageFile[] = "VAROZIVU.1";
constexpr char kUtiFile[] = "_AROZIVU.1";
constexpr char kImporter[] = "C:\\BBS\\UTI\\UTIIMPRT.EXE";

std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

std::string message_line(int kind, int n) {
    return std::to_string(kind) + "\bUser " + std::to_string(n) + "\bSysop\b03/14/26\b09:12\bFILE" +
           std::to_string(n) + ".ZIP\bA file offered to a user\bA second line\r\n";
}

// A few messages, and enough of them that both text files pass through
// their 16 KiB buffers several times.
std::string few_messages() { return message_line(1, 1) + "12\bskipped\r\n" + message_line(6, 2); }
std::string many_messages() {
    std::string text;
    for (int i = 0; i < 300; ++i) text += message_line(1 + i % 10, i);
    return text;
}

enum class Importer { succeeds, fails, missing };

struct Outcome {
    int code = -1;
    bool called = false;       // the driver went to start the importer
    bool imported = false;     // and the importer started
    std::string uti_seen;      // what was in the UTI file then
};

class KvutimsgFaultSweep : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<std::uint8_t> dictionary;
        std::string error;
        ASSERT_TRUE(format::build_dictionary(report_schema(), dictionary, error)) << error;
        base.put("KV01CDB.DBD", dictionary);
        engine::db_use_file_system(&base);
        ASSERT_EQ(db_open(nullptr, "KV01CDB.DBD", DB_SHARE_DENY_NONE), RC_OK);
        ASSERT_TRUE(add_user("Anna Berg", 60));
        ASSERT_TRUE(add_global("C:\\BBS\\UTI"));
        ASSERT_EQ(db_close(), RC_OK);
        engine::db_use_file_system(nullptr);
    }
    void TearDown() override {
        engine::abandon_database();
        engine::db_use_file_system(nullptr);
    }

    // One KVUTIMSG run over `folder` through `fs`.
    Outcome run(platform::MemoryFileSystem& folder, platform::FileSystem& fs, Importer importer) {
        Outcome o;
        FakeClock clock;
        kvutimsg::Services s;
        s.clock = &clock;
        s.files = &fs;
        s.open = app::open_database;
        s.run_program = [&](const std::string& path, const std::vector<std::string>& args) {
            EXPECT_EQ(args, (std::vector<std::string>{"1", kUtiFile}));
            o.called = true;
            if (const auto* uti = folder.get(kUtiFile)) o.uti_seen.assign(uti->begin(), uti->end());
            // The importer is only where the global record says.
            if (path != kImporter || importer == Importer::missing) return platform::ProgramResult{false, 0};
            o.imported = true;
            return platform::ProgramResult{true, importer == Importer::succeeds ? 0 : 3};
        };
        engine::db_use_file_system(&fs);
        std::string out;
        platform::TextWriter w;
        w.open_string(out);
        const std::string_view args[] = {kMessageFile, "1"};
        o.code = kvutimsg::run(args, w, s);
        w.close();
        EXPECT_FALSE(engine::db_is_open()) << "the run left the database open";
        engine::abandon_database();
        engine::db_use_file_system(nullptr);
        return o;
    }

    // Sweeps every operation of a run on `messages`; returns the points.
    long sweep(const std::string& messages, Importer importer, bool sticky) {
        const std::vector<std::uint8_t> original = bytes(messages);
        platform::MemoryFileSystem folder = base;
        folder.put(kMessageFile, original);
        platform::FaultFileSystem fault(folder);
        fault.fail_at(0);
        const Outcome clean = run(folder, fault, importer);
        const long total = fault.operations();
        EXPECT_EQ(clean.code, importer == Importer::succeeds ? 0 : 8);
        EXPECT_TRUE(clean.called);
        EXPECT_EQ(clean.imported, importer != Importer::missing);
        EXPECT_GT(total, 10);
        const std::string complete = clean.uti_seen;

        for (long n = 1; n <= total; ++n) {
            folder = base;
            folder.put(kMessageFile, original);
            fault.fail_at(n, sticky);
            const Outcome o = run(folder, fault, importer);
            const std::string where = "point " + std::to_string(n) + (sticky ? " (sticky)" : "") + ", failed op " +
                                      std::to_string(static_cast<int>(fault.failed_op()));
            EXPECT_TRUE(fault.failed()) << where << ": never reached";
            if (!sticky) ++by_op[static_cast<std::size_t>(fault.failed_op())];
            const auto* left = folder.get(kMessageFile);
            const Op failed_op = fault.failed_op();
            const bool uti_left = folder.get(kUtiFile) != nullptr;
            const std::string uti_bytes = uti_left ? std::string(folder.get(kUtiFile)->begin(), folder.get(kUtiFile)->end()) : "";
            if (o.called) {
                EXPECT_EQ(o.uti_seen, complete) << where << ": the importer was given a short UTI file";
            }
            if (o.code == 0) {
                EXPECT_TRUE(o.imported && importer == Importer::succeeds) << where;
                if (left != nullptr || folder.get(std::string(kMessageFile) + ".KVTAKEN") != nullptr) {
                    // A failure after the import was recorded: the next run
                    // takes the imported bytes out before anything else.
                    fault.fail_at(0);
                    const Outcome next = run(folder, fault, importer);
                    EXPECT_EQ(next.code, 1) << where << ": imported but kept";
                    EXPECT_FALSE(next.called) << where;
                }
                EXPECT_EQ(folder.get(kMessageFile), nullptr) << where << ": imported but kept";
                EXPECT_EQ(folder.get(std::string(kMessageFile) + ".KVTAKEN"), nullptr) << where;
            } else {
                EXPECT_NE(left, nullptr) << where << ": the message file is lost";
                if (left) {
                    EXPECT_EQ(*left, original) << where << ": the message file changed";
                }
                if (o.code == 1) {
                    EXPECT_EQ(failed_op, Op::find) << where;
                } else {
                    EXPECT_EQ(o.code, 8) << where;
                }
            }
            if (uti_left) {
                // Only a failed delete of the UTI file itself leaves it: a
                // complete one after the importer step, or whatever a disk
                // that failed for good left of it.
                // (With a sticky failure the kind named is the last one to
                // fail, and every remove after the point fails.)
                if (!sticky) {
                    EXPECT_EQ(failed_op, Op::remove) << where << ": the UTI file was left";
                    EXPECT_EQ(uti_bytes, complete) << where;
                }
            }
        }
        return total;
    }

    platform::MemoryFileSystem base;
    std::array<long, platform::FaultFileSystem::kKinds> by_op{};  // single failures by kind of operation
};

TEST_F(KvutimsgFaultSweep, NoFailedFileOperationLosesAMessage) {
    struct Case {
        const char* name;
        std::string messages;
        Importer importer;
    } cases[] = {
        {"few messages, import succeeds", few_messages(), Importer::succeeds},
        {"many messages, import succeeds", many_messages(), Importer::succeeds},
        {"few messages, importer fails", few_messages(), Importer::fails},
        {"few messages, no importer", few_messages(), Importer::missing},
        {"empty message file", "", Importer::succeeds},
    };
    long points = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool sticky : {false, true}) points += sweep(c.messages, c.importer, sticky);
    }
    std::cout << "[ sweep    ] KVUTIMSG: " << points << " failure points covered, each failed once and for good;"
              << " single failures: " << by_op[1] << " open, " << by_op[2] << " create, " << by_op[3] << " read, "
              << by_op[4] << " write, " << by_op[5] << " size, " << by_op[6] << " close, " << by_op[7] << " remove, "
              << by_op[8] << " find\n";
    // Every kind of step of the run was failed at least once.
    for (std::size_t k = 1; k <= static_cast<std::size_t>(Op::find); ++k) {
        if (k != static_cast<std::size_t>(Op::size)) {
            EXPECT_GT(by_op[k], 0) << "operation kind " << k;
        }
    }
}

}  // namespace
}  // namespace kvtest
