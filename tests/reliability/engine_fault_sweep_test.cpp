// The fault-injection sweep of the engine: a scripted workload that uses
// every operation code runs once cleanly to count its file operations, then
// once for every operation N with the Nth failing. Each time the call that
// met the failure returns -1 and writes nothing after it, and the engine
// stays usable: a call on a record type the workload never touches
// succeeds, and DB_CLOSE works.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "engine/db.h"
#include "format/writer/dictionary_writer.h"
#include "engine/db_host.h"
#include "engine/flush.h"
#include "platform/testing/fault_file_system.h"
#include "support/engine_fixture.h"
#include "support/temp_dir.h"

using namespace kvtest;

namespace {

// Builds the workload as a list of named closures over the engine's C calls, so the same list can
// be replayed against a fresh copy of one small database. The test replays it through a file layer
// that counts operations and can fail a chosen one, and compares each return code with that of the
// clean run. Steps depend on their order: the engine keeps a current record per type, and a step
// often works on the record an earlier one left current. The fixture holds the pristine folder,
// the working folder and the file layer, and detaches the engine from that layer at the end.
struct Step {
    std::string name;
    std::function<int()> run;
};

struct Rec22 {
    char text[20];
    std::int16_t number;
};

// A record image for OWNER or MEMBER: 20 bytes of zero-padded text, then the number in the host's
// byte order. rec22("bob", 20) has text in bytes 0 to 2, zeros up to byte 19 and the number in
// bytes 20 and 21. Text of 20 characters or more fills the field with no terminator.
std::vector<std::uint8_t> rec22(const char* text, std::int16_t number) {
    std::vector<std::uint8_t> r(22, 0);
    std::strncpy(reinterpret_cast<char*>(r.data()), text, 20);
    std::memcpy(r.data() + 20, &number, 2);
    return r;
}

format::SchemaSpec sweep_schema() {
    format::SchemaSpec s;
    s.file_prefix = "FS";
    s.records.push_back({"OWNER", {text_field("Name", 20, true), int_field("Num", 0x02, 2, true)}});
    s.records.push_back({"MEMBER", {text_field("Label", 20, true), int_field("Rank", 0x02, 2)}});
    s.records.push_back({"PLAIN", {text_field("Text", 10)}});
    s.records.push_back({"UNTOUCHED", {text_field("Key", 8, true)}});
    s.sets.push_back({"OWNER", "MEMBER", true, "Rank"});
    s.sets.push_back({"OWNER", "PLAIN", false, ""});
    return s;
}

// The workload; `dir` is the database folder prefix.
std::vector<Step> workload(const std::string& dir) {
    // Static, so the closures use both buffers without capturing them, and what "get currency"
    // saves is still there for "set currency".
    static std::uint8_t area[1024];
    static std::uint8_t currency[DB_CURRENCY_SIZE];
    std::vector<Step> w;
    // The folder is captured by value because the closures outlive this function's parameter.
    w.push_back({"open", [dir] { return int(db_open(dir.c_str(), "SWEEP.DBD", DB_SHARE_DENY_NONE)); }});
    const char* owners[] = {"carol", "alice", "bob"};
    for (int i = 0; i < 3; ++i) {
        // Num is 0, 10 and 20 for carol, alice and bob, so the Num order differs from the Name
        // order.
        auto r = rec22(owners[i], std::int16_t(10 * i));
        w.push_back({std::string("add owner ") + owners[i], [r] { return int(db_record_add("OWNER", r.data())); }});
    }
    for (int i = 0; i < 30; ++i) {  // enough members for a page split in the Label key
        // The product and remainder bind before the addition, and 7 shares no factor with 30, so
        // the labels are m100 to m129, each once, in scattered order: i = 0, 1, 5 give m100, m107,
        // m105. Ranks repeat from 0 to 3.
        auto r = rec22(std::string("m").append(std::to_string(100 + i * 7 % 30)).c_str(), std::int16_t(i % 4));
        const char* owner = owners[i % 3];
        w.push_back({"add member " + std::to_string(i), [r] { return int(db_record_add("MEMBER", r.data())); }});
        // Connecting takes only type names and so joins the current records: the member just added
        // and the owner found here.
        w.push_back({"find owner", [owner] {
                         char key[20] = {};
                         std::strncpy(key, owner, sizeof key - 1);
                         return int(db_read_find("OWNER", "Name", area, key));
                     }});
        w.push_back({"connect member", [] { return int(db_set_connect("OWNER", "MEMBER")); }});
    }
    w.push_back({"add plain", [] { return int(db_record_add("PLAIN", "plain text")); }});
    // The current OWNER is still the one found in the last round of the loop: i = 29 gives
    // owners[2], bob.
    w.push_back({"connect plain", [] { return int(db_set_connect("OWNER", "PLAIN")); }});
    w.push_back({"key first", [] { return int(db_key_first("MEMBER", "Label")); }});
    w.push_back({"key last", [] { return int(db_key_last("MEMBER", "Label")); }});
    w.push_back({"key prev", [] { return int(db_key_prev("MEMBER", "Label")); }});
    w.push_back({"key next", [] { return int(db_key_next("MEMBER", "Label")); }});
    w.push_back({"key find", [] {
                     char key[20] = "m115";
                     return int(db_key_find("MEMBER", "Label", key));
                 }});
    // In Num order these four reads visit carol, alice, bob and alice again, so the steps that
    // follow work on alice and her members.
    w.push_back({"read first", [] { return int(db_read_first("OWNER", "Num", area)); }});
    w.push_back({"read next", [] { return int(db_read_next("OWNER", "Num", area)); }});
    w.push_back({"read last", [] { return int(db_read_last("OWNER", "Num", area)); }});
    w.push_back({"read prev", [] { return int(db_read_prev("OWNER", "Num", area)); }});
    w.push_back({"read current", [] { return int(db_read_current("OWNER", area)); }});
    w.push_back({"get currency", [] { return int(db_get_currency("OWNER", currency)); }});
    w.push_back({"member first", [] { return int(db_member_first("OWNER", "MEMBER")); }});
    w.push_back({"member next", [] { return int(db_member_next("OWNER", "MEMBER")); }});
    w.push_back({"member last", [] { return int(db_member_last("OWNER", "MEMBER")); }});
    w.push_back({"member prev", [] { return int(db_member_prev("OWNER", "MEMBER")); }});
    w.push_back({"read member first", [] { return int(db_read_member_first("OWNER", "MEMBER", area)); }});
    w.push_back({"read member next", [] { return int(db_read_member_next("OWNER", "MEMBER", area)); }});
    w.push_back({"read member last", [] { return int(db_read_member_last("OWNER", "MEMBER", area)); }});
    w.push_back({"read member prev", [] { return int(db_read_member_prev("OWNER", "MEMBER", area)); }});
    w.push_back({"read owner", [] { return int(db_read_owner("OWNER", "MEMBER", area)); }});
    w.push_back({"set currency", [] { return int(db_set_currency("OWNER", currency)); }});
    // Changes the member that the walk above left current, one of alice's, so m100, which belongs
    // to carol, can still be found later.
    w.push_back({"update member", [] {
                     auto r = rec22("zz-renamed", 3);
                     return int(db_record_update("MEMBER", r.data()));
                 }});
    // Both key fields change, so the record has to move in the Name key and in the Num key.
    w.push_back({"update owner", [] {
                     auto r = rec22("aaron", 99);
                     return int(db_record_update("OWNER", r.data()));
                 }});
    w.push_back({"flush", [] { return int(db_flush()); }});
    w.push_back({"member to delete", [] {
                     char key[20] = "m100";
                     return int(db_read_find("MEMBER", "Label", area, key));
                 }});
    // Makes the owner of m100 current, so that the disconnect names a pair that is really
    // connected.
    w.push_back({"owner of it", [] { return int(db_read_owner("OWNER", "MEMBER", area)); }});
    w.push_back({"disconnect", [] { return int(db_set_disconnect("OWNER", "MEMBER")); }});
    w.push_back({"delete", [] { return int(db_record_delete("MEMBER")); }});
    w.push_back({"add after delete", [] {
                     auto r = rec22("m999", 1);
                     return int(db_record_add("MEMBER", r.data()));
                 }});
    w.push_back({"close", [] { return int(db_close()); }});
    return w;
}

class EngineFaultSweep : public ::testing::Test {
protected:
    void TearDown() override {
        // Abandoned before the file layer is taken away, as a failed assertion can leave the
        // database open on it, and the layer is destroyed with the fixture.
        engine::abandon_database();
        engine::db_use_file_system(nullptr);
    }

    // A database folder with the dictionary and one UNTOUCHED record.
    void make_base() {
        std::string error;
        ASSERT_TRUE(format::write_dictionary_file(sweep_schema(), base.file("SWEEP.DBD"), error)) << error;
        ASSERT_EQ(db_open(base.prefix().c_str(), "SWEEP.DBD", DB_SHARE_DENY_NONE), RC_OK);
        ASSERT_EQ(db_record_add("UNTOUCHED", "keyvalue"), RC_OK);
        ASSERT_EQ(db_close(), RC_OK);
    }
    // Starts from an emptied folder, so nothing a broken-off run wrote reaches the next one. The
    // copy takes only the files directly in the base folder.
    void fresh_copy() {
        std::filesystem::remove_all(work.path());
        std::filesystem::copy(base.path(), work.path());
    }

    TempDir base, work;
    platform::FaultFileSystem faults{platform::host_file_system()};
};

TEST_F(EngineFaultSweep, EveryFileOperationOfTheWorkloadFailsCleanly) {
    make_base();
    platform::FaultFileSystem& fs = faults;

    // The clean run: every step succeeds or gives its ordinary code.
    fresh_copy();
    engine::db_use_file_system(&fs);
    // Points count from 1, so 0 lets every operation through.
    fs.fail_at(0);
    // Built once for all runs: every fresh copy lands in the same folder, so the captured path
    // stays right.
    auto steps = workload(work.prefix());
    std::vector<int> clean_rc;
    std::vector<long> ops_after;
    for (auto& s : steps) {
        clean_rc.push_back(s.run());
        ops_after.push_back(fs.operations());
        ASSERT_GE(clean_rc.back(), 0) << s.name;
    }
    const long total = fs.operations();
    // Guards against an empty sweep, for example if the engine did not go through the counting
    // layer.
    ASSERT_GT(total, 100);

    long failed_calls = 0;
    for (long n = 1; n <= total; ++n) {
        engine::db_use_file_system(nullptr);
        fresh_copy();
        engine::db_use_file_system(&fs);
        // Set after the copy, which uses std::filesystem directly, so point n is the nth operation
        // of the workload itself.
        fs.fail_at(n);
        std::size_t i = 0;
        int rc = 0;
        for (; i < steps.size(); ++i) {
            rc = steps[i].run();
            // Leaves before the comparison below, with i and rc still those of the step that met
            // the failure. Earlier steps must match the clean run exactly.
            if (fs.failed()) break;
            ASSERT_EQ(rc, clean_rc[i]) << "point " << n << ", step " << steps[i].name;
        }
        // Also guards the use of steps[i] below, which needs i to be a valid index.
        ASSERT_LT(i, steps.size()) << "point " << n << " was never reached";
        const auto op = fs.failed_op();
        const std::string where = "point " + std::to_string(n) + ", step " + steps[i].name;
        // A failed close releases the handle all the same, and a failed
        // search for a file ends in opening the file that is there: both
        // calls may still succeed, with their ordinary result.
        if (op == platform::FaultFileSystem::Op::close || op == platform::FaultFileSystem::Op::find) {
            EXPECT_TRUE(rc == RC_FATAL || rc == clean_rc[i]) << where << " rc " << rc;
        } else {
            EXPECT_EQ(rc, RC_FATAL) << where;
        }
        failed_calls += rc == RC_FATAL;
        if (rc == RC_FATAL) {
            // Checked only for a call that failed: one that got past a failed close or find may
            // rightly go on writing.
            EXPECT_EQ(fs.writes_after_failure(), 0) << where;
        }
        // Faults are switched off first, so the checks below test the state the engine is in and
        // not a further failure.
        fs.fail_at(0);
        // The database may be closed here, for instance when the open itself failed; then there is
        // nothing to read.
        if (engine::db_is_open()) {
            std::uint8_t area[8];
            EXPECT_EQ(db_read_first("UNTOUCHED", "Key", area), RC_OK) << where;
            // The key fills all 8 bytes and has no terminator, so it is compared by length.
            EXPECT_EQ(std::memcmp(area, "keyvalue", 8), 0) << where;
            EXPECT_EQ(db_close(), RC_OK) << where;
        }
        EXPECT_FALSE(engine::db_is_open()) << where;
        // The expectations above do not leave the loop by themselves; stopping here keeps the
        // report to the first bad point.
        if (HasFailure()) break;
    }
    std::cout << "engine fault sweep: " << total << " I/O points covered, " << failed_calls
              << " of them ended their call with -1\n";
}

}  // namespace
