// Key and data files: names, creation, header copies, the open-file limit,
// DB_FLUSH's reopening, and sharing modes between processes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "engine/call.h"
#include "engine/db.h"
#include "engine/files.h"
#include "engine/state.h"
#include "platform/testing/fault_file_system.h"
#include "support/child_program.h"
#include "support/db_builders.h"
#include "support/engine_fixture.h"
#include "support/program_run.h"

using namespace kvtest;

namespace {

// Seven record types T0..T6 with a key each: fourteen files.
format::SchemaSpec seven_types(const std::string& prefix) {
    format::SchemaSpec s;
    s.file_prefix = prefix;
    for (int i = 0; i < 7; ++i) s.records.push_back({std::string("T").append(std::to_string(i)), {text_field("K", 8, true)}});
    s.sets.push_back({"T1", "T2", false, ""});
    return s;
}

class FilesTest : public EngineTest {
protected:
    const engine::FileEntry& entry(int index) { return engine::state().file_table[static_cast<std::size_t>(index)]; }
    int listed() {
        int n = 0;
        for (auto h : engine::state().open_files) n += h != 0;
        return n;
    }
    bool in_list(platform::Handle h) {
        const auto& l = engine::state().open_files;
        return h != 0 && std::find(l.begin(), l.end(), h) != l.end();
    }
};

TEST_F(FilesTest, NamesAndFreshHeaders) {
    open_schema(seven_types("TS"));
    EXPECT_EQ(engine::key_file_name(3), "TS0003.key");
    EXPECT_EQ(engine::data_file_name(3), "TS0003.dat");
    engine::open_key_file(3);
    engine::open_data_file(2);  // T2 is the member of one set: slot 6 + 12 + 8
    auto key = read_file(dir.file("TS0003.key"));
    std::vector<std::uint8_t> expected_key(32, 0);
    std::memcpy(expected_key.data(), "TS0003.key", 10);
    expected_key[12] = 1;  // next_page
    EXPECT_EQ(key, expected_key);
    auto data = read_file(dir.file("TS0002.dat"));
    std::vector<std::uint8_t> expected_data(32, 0);
    std::memcpy(expected_data.data(), "TS0002.dat", 10);
    expected_data[12] = 1;   // next_slot
    expected_data[20] = 26;  // slot_length
    EXPECT_EQ(data, expected_data);
    EXPECT_EQ(engine::slot_length(2), 26);
    EXPECT_TRUE(entry(3).flags & engine::kWrittenSinceOpen);
}

TEST_F(FilesTest, ThirteenthFileClosesTheLeastRecentlyUsed) {
    open_schema(seven_types("TS"));
    for (int t = 0; t < 7; ++t) engine::open_key_file(t);
    for (int t = 0; t < 5; ++t) engine::open_data_file(t);
    EXPECT_EQ(listed(), 12);
    platform::Handle first = entry(0).handle;
    ASSERT_NE(first, 0);
    engine::open_key_file(0);  // now most recent: T1's key file is the oldest
    engine::open_data_file(5);
    EXPECT_NE(entry(0).handle, 0);
    EXPECT_EQ(entry(1).handle, 0);
    EXPECT_EQ(entry(1).flags & engine::kWrittenSinceOpen, 0);
    EXPECT_EQ(listed(), 12);
    EXPECT_EQ(engine::state().open_files[0], entry(engine::data_file_index(5)).handle);

    // Reopening rereads the header from the file.
    auto bytes = read_file(dir.file("TS0001.key"));
    bytes[12] = 9;
    write_file(dir.file("TS0001.key"), bytes);
    engine::open_key_file(1);
    EXPECT_EQ(engine::next_page(1), 9);
    EXPECT_EQ(engine::state().open_files[0], entry(1).handle);
}

// Files reopened through the handle lookups (as the write-back of a cached
// page does) push the running operation's file to the end of the list; the
// limit then closes the least recently used file the operation has not
// opened itself, and the reopened ones are not spared.
TEST_F(FilesTest, LimitSparesTheFilesTheRunningOperationOpened) {
    open_schema(seven_types("TS"));
    for (int i = 0; i < 14; ++i) i < 7 ? engine::open_key_file(i) : engine::open_data_file(i - 7);
    ++engine::state().operation;  // a new operation begins
    engine::open_key_file(3);
    const platform::Handle own = entry(3).handle;
    auto reopen_a_closed_file = [&] {
        for (int i = 0; i < 14; ++i) {
            if (entry(i).handle != 0) continue;
            i < 7 ? (void)engine::key_file_handle(i) : (void)engine::data_file_handle(i - 7);
            return entry(i).handle;
        }
        return platform::Handle(0);
    };
    for (int n = 0; n < 11; ++n) ASSERT_NE(reopen_a_closed_file(), 0);
    ASSERT_EQ(engine::state().open_files[11], own);
    int next_oldest = 0;  // the file at the list's 11th place
    while (entry(next_oldest).handle != engine::state().open_files[10]) ++next_oldest;
    ASSERT_NE(reopen_a_closed_file(), 0);
    EXPECT_EQ(entry(3).handle, own);
    EXPECT_TRUE(in_list(own));
    EXPECT_EQ(entry(next_oldest).handle, 0);
    EXPECT_EQ(engine::state().open_files[11], own);
    EXPECT_EQ(listed(), 12);
    // The next operation no longer holds it: it is the one to go.
    ++engine::state().operation;
    ASSERT_NE(reopen_a_closed_file(), 0);
    EXPECT_EQ(entry(3).handle, 0);
}

TEST_F(FilesTest, FileWrittenOnDosWithUpperCaseNameIsFoundNotShadowed) {
    std::vector<std::uint8_t> header(32, 0);
    std::memcpy(header.data(), "TS0000.KEY", 10);
    header[12] = 5;
    write_file(dir.file("TS0000.KEY"), header);
    open_schema(seven_types("TS"));
    engine::open_key_file(0);
    EXPECT_EQ(engine::next_page(0), 5);
    // No second file beside it: the folder lists the name only as written.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    EXPECT_NE(std::find(names.begin(), names.end(), "TS0000.KEY"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), "TS0000.key"), names.end());
}

TEST_F(FilesTest, FailedOpenIsRetriedByTheNextOperation) {
    open_schema(seven_types("TS"));
    platform::FaultFileSystem& fs = faults;
    engine::set_file_system(&fs);
    fs.fail_at(2);  // the search succeeds, the creation fails
    EXPECT_THROW(engine::open_key_file(0), engine::FatalError);
    EXPECT_EQ(entry(0).handle, 0);
    EXPECT_EQ(listed(), 0);
    fs.fail_at(0);
    engine::open_key_file(0);
    EXPECT_NE(entry(0).handle, 0);
    EXPECT_EQ(engine::next_page(0), 1);
}

TEST_F(FilesTest, ShortHeaderLeavesTheFileClosedAndUnlisted) {
    write_file(dir.file("TS0000.key"), std::vector<std::uint8_t>(10, 0));
    open_schema(seven_types("TS"));
    EXPECT_THROW(engine::open_key_file(0), engine::FatalError);
    EXPECT_EQ(entry(0).handle, 0);
    EXPECT_EQ(listed(), 0);
    std::vector<std::uint8_t> header(32, 0);
    header[12] = 3;
    write_file(dir.file("TS0000.key"), header);
    engine::open_key_file(0);
    EXPECT_EQ(engine::next_page(0), 3);
}

TEST_F(FilesTest, DirectoryInPlaceOfAFileIsAFatalError) {
    std::filesystem::create_directory(dir.file("TS0000.dat"));
    open_schema(seven_types("TS"));
    EXPECT_THROW(engine::open_data_file(0), engine::FatalError);
    EXPECT_EQ(entry(engine::data_file_index(0)).handle, 0);
}

TEST_F(FilesTest, DataFileWithSlotsTooLongForTheBuffersIsRefused) {
    std::vector<std::uint8_t> header(32, 0);
    header[12] = 1;
    format::put16(&header[20], 1025);
    write_file(dir.file("TS0000.dat"), header);
    open_schema(seven_types("TS"));
    EXPECT_THROW(engine::open_data_file(0), engine::FatalError);
    EXPECT_EQ(listed(), 0);
}

// T with two short keys, A01..A12 with one short key each, N01..N12
// without keys: more keyed files than the open-file list holds.
format::SchemaSpec many_keyed_types() {
    format::SchemaSpec s;
    s.file_prefix = "MK";
    s.records.push_back({"T", {int_field("K0", 0x02, 2, true, 0), int_field("K1", 0x02, 2, true, 1)}});
    for (int i = 1; i <= 12; ++i) {
        const std::string n = std::string(i < 10 ? "0" : "").append(std::to_string(i));
        s.records.push_back({"A" + n, {int_field("K", 0x02, 2, true, 0)}});
    }
    for (int i = 1; i <= 12; ++i) {
        const std::string n = std::string(i < 10 ? "0" : "").append(std::to_string(i));
        s.records.push_back({"N" + n, {int_field("V", 0x02, 2)}});
    }
    return s;
}

Bytes shorts(std::initializer_list<std::int16_t> values) {
    Bytes r;
    for (std::int16_t v : values) {
        r.push_back(static_cast<std::uint8_t>(v & 0xFF));
        r.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
    }
    return r;
}

// Twelve A types leave a dirty page each in the cache and their key files
// are pushed out of the open-file list by the N types. An add to T then
// splits both of T's keys: the buffers it takes write those pages back, each
// write-back reopening a closed key file. T's own key file and data file
// must stay open throughout, or T's header changes are read over from disk.
TEST_F(FilesTest, WriteBacksNeverCloseTheRunningOperationsFiles) {
    open_schema(many_keyed_types());
    for (std::int16_t v = 1; v <= 671; ++v) ASSERT_NE(add_record("T", shorts({v, v})), 0u);
    reopen();
    for (int i = 1; i <= 12; ++i) {
        const std::string n = std::string(i < 10 ? "0" : "").append(std::to_string(i));
        ASSERT_NE(add_record("A" + n, shorts({std::int16_t(i)})), 0u);
    }
    for (int i = 1; i <= 12; ++i) {
        const std::string n = std::string(i < 10 ? "0" : "").append(std::to_string(i));
        ASSERT_NE(add_record("N" + n, shorts({std::int16_t(i)})), 0u);
    }
    const int t = type_index("T");
    const std::uint16_t pages_before = word16(read_file(key_path(dir, "T")), 12);
    ASSERT_EQ(db_record_add("T", shorts({30000, 30000}).data()), RC_OK);
    EXPECT_EQ(engine::next_page(t), pages_before + 2);  // both keys split
    EXPECT_TRUE(database_is_consistent());
    for (const char* key : {"K0", "K1"}) {
        int n = 0;
        Bytes r(4);
        for (int rc = db_read_first("T", key, r.data()); rc == RC_OK; rc = db_read_next("T", key, r.data())) ++n;
        EXPECT_EQ(n, 672) << key;
    }
    reopen();
    EXPECT_TRUE(database_is_consistent());
}

// Another process creates the file between the search and the creation:
// its file is opened and its header read, not truncated.
TEST_F(FilesTest, CreationIsExclusive) {
    open_schema(seven_types("TS"));
    std::vector<std::uint8_t> theirs(32 + 512, 0);
    theirs[12] = 2;
    theirs[16] = 1;  // key 0 starts at page 1
    platform::FaultFileSystem fs(platform::host_file_system());
    bool raced = false;
    fs.before_each([&](const std::string& step) {
        if (raced || step.rfind("create ", 0) != 0) return;
        raced = true;
        write_file(dir.file("TS0000.key"), theirs);
    });
    engine::set_file_system(&fs);
    engine::open_key_file(0);
    EXPECT_EQ(engine::next_page(0), 2);
    EXPECT_EQ(engine::first_page(0, 0), 1);
    EXPECT_EQ(read_file(dir.file("TS0000.key")), theirs);
    EXPECT_EQ(db_close(), RC_OK);  // while the racing layer still exists
}

TEST_F(FilesTest, FlushReopensOnlyWrittenFilesEvenWithTwelveCharacterNames) {
    open_schema(seven_types("ABCD"));
    engine::open_key_file(0);  // created: written since open
    engine::open_key_file(1);
    ASSERT_EQ(db_flush(), RC_OK);  // commits both new files
    platform::FaultFileSystem& fs = faults;
    engine::set_file_system(&fs);
    ASSERT_EQ(db_flush(), RC_OK);
    EXPECT_EQ(fs.operations(), 0);  // nothing written: nothing closed

    EXPECT_EQ(std::memcmp(engine::key_header(1), "ABCD0001.key", 12), 0);  // no NUL in the name
    engine::set_next_page(1, 7);
    engine::write_key_header(1);
    long before = fs.operations();
    ASSERT_EQ(db_flush(), RC_OK);
    EXPECT_EQ(fs.operations() - before, 2);  // close and open of that one file
    EXPECT_NE(entry(1).handle, 0);
    EXPECT_TRUE(in_list(entry(1).handle));
    EXPECT_EQ(entry(1).flags & engine::kWrittenSinceOpen, 0);
    EXPECT_EQ(listed(), 2);
    engine::read_key_header(1);
    EXPECT_EQ(engine::next_page(1), 7);
}

TEST_F(FilesTest, FailedReopenInFlushLeavesThatFileClosed) {
    open_schema(seven_types("TS"));
    engine::open_key_file(0);
    engine::open_key_file(1);
    platform::FaultFileSystem& fs = faults;
    engine::set_file_system(&fs);
    fs.fail_at(4);  // close 0, open 0, close 1, open 1 <- fails
    EXPECT_EQ(db_flush(), RC_FATAL);
    EXPECT_NE(entry(0).handle, 0);
    EXPECT_EQ(entry(0).flags & engine::kWrittenSinceOpen, 0);
    EXPECT_EQ(entry(1).handle, 0);
    EXPECT_EQ(entry(1).flags & engine::kWrittenSinceOpen, 0);
    EXPECT_EQ(listed(), 1);
    fs.fail_at(0);
    engine::open_key_file(1);  // opened anew
    EXPECT_NE(entry(1).handle, 0);
    EXPECT_EQ(db_close(), RC_OK);
}

TEST_F(FilesTest, CloseRightAfterOpenClosesNothing) {
    open_schema(seven_types("TS"));
    platform::FaultFileSystem& fs = faults;
    engine::set_file_system(&fs);
    EXPECT_EQ(db_close(), RC_OK);
    EXPECT_EQ(fs.operations(), 0);
}

// Another process (the holder helper) holds the dictionary open with a
// sharing mode while this one tries DB_OPEN.
class SharingTest : public EngineTest {
protected:
    int open_while_child_holds(platform::Share share) {
        std::string error;
        EXPECT_TRUE(format::write_dictionary_file(small_schema(), dictionary_path(), error));
        kvtest::ChildProgram holder;
        EXPECT_TRUE(holder.start(kvtest::built_program("kvtest_holder"),
                                 {dictionary_path(), std::to_string(static_cast<int>(share))}, dir.path()));
        char c = 0;
        EXPECT_EQ(holder.read(&c, 1), 1);
        EXPECT_EQ(c, 'y');
        int rc = db_open(dir.prefix().c_str(), "TEST.DBD", DB_SHARE_DENY_NONE);
        holder.close_input();
        EXPECT_EQ(holder.wait(), 0);
        return rc;
    }
};

TEST_F(SharingTest, DenyingModeInAnotherProcessRefusesOpen) {
    EXPECT_EQ(open_while_child_holds(platform::Share::deny_read_write), RC_FATAL);
    EXPECT_FALSE(engine::state().is_open);
    EXPECT_EQ(open_while_child_holds(platform::Share::deny_write), RC_FATAL);
}

TEST_F(SharingTest, DenyNoneOpenersNeverBlockEachOther) {
    EXPECT_EQ(open_while_child_holds(platform::Share::deny_none), RC_OK);
}

}  // namespace
