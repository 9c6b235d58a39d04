// Building report databases through the engine's write operations.
#include "support/report_db.h"

#include "app/schema.h"
#include "engine/db.h"
#include "support/engine_fixture.h"

namespace kvtest {

namespace {

constexpr std::uint8_t kText = 0x01;
constexpr std::uint8_t kShort = 0x02;
constexpr std::uint8_t kUnsignedByte = 0x81;
constexpr std::uint8_t kUnsignedLong = 0x88;

::testing::AssertionResult check(const char* what, std::int16_t rc) {
    // Turns an engine return code into a result usable in EXPECT_TRUE, with the operation or
    // record type and the code in the failure message.
    if (rc == RC_OK) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << what << " gave " << rc;
}

::testing::AssertionResult add(const char* type, const app::RecordArea& area) {
    return check(type, db_record_add(type, area.data()));
}

// Makes the record whose text key `field` equals `value` current.
::testing::AssertionResult find(const char* type, const char* field, app::FieldPlace place, std::string_view value) {
    app::RecordArea key{};
    // The key buffer holds the value alone, so only the width of the place is used and its offset
    // within the record is replaced by 0.
    app::write_text(key, {0, place.width}, value);
    // Receives the record that was found and is then dropped; callers need only the currency the
    // read leaves behind.
    app::RecordArea area{};
    return check(type, db_read_find(type, field, area.data(), key.data()));
}

}  // namespace

format::SchemaSpec report_schema() {
    // Field order and lengths decide where each value lies in a record, so they must agree with
    // the app places the add helpers write through. The application's programs read the same
    // layout.
    format::SchemaSpec s;
    s.file_prefix = "KV01";
    s.records.push_back({app::kUsers, {text_field(app::kName, 31, true), int_field(app::kSecLvl, kShort, 2)}});
    s.records.push_back({app::kFiles,
                         {text_field(app::kFile, 13, true), text_field(app::kUploader, 31, true),
                          int_field("Expires", kUnsignedLong, 4), text_field("Desc", 60)}});
    s.records.push_back({app::kReceivers, {text_field(app::kDnloader, 31, true)}});
    s.records.push_back({app::kGroups, {text_field(app::kGroup, 31, true), text_field(app::kHost, 31, true)}});
    s.records.push_back({app::kMembers, {text_field(app::kMember, 31, true)}});
    s.records.push_back({app::kGlobal, {int_field(app::kGlobalKey, kUnsignedByte, 1, true), text_field("Directory", 81)}});
    s.records.push_back({app::kSecurityLevels, {int_field(app::kSecLvl, kShort, 2, true), int_field("Minutes", kShort, 2)}});
    s.sets.push_back({app::kFiles, app::kReceivers, false, ""});
    s.sets.push_back({app::kGroups, app::kMembers, true, app::kMember});
    return s;
}

::testing::AssertionResult write_report_dictionary(const TempDir& dir) {
    std::string error;
    if (format::write_dictionary_file(report_schema(), dir.file(app::kDictionaryFile), error))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << error;
}

// Returns the raw code rather than an assertion result, so a test can also expect an open to fail.
std::int16_t open_report_database(const TempDir& dir) {
    return db_open(dir.prefix().c_str(), app::kDictionaryFile, app::kDictionaryShareMode);
}

::testing::AssertionResult add_user(std::string_view name, std::int16_t security_level) {
    // The area starts zeroed, so bytes that no write below touches are stored as 0.
    app::RecordArea a{};
    app::write_text(a, app::kUserName, name);
    app::write_int16(a, app::kUserSecurityLevel, security_level);
    return add(app::kUsers, a);
}

::testing::AssertionResult add_file(std::string_view name, std::string_view uploader, std::uint32_t expires) {
    app::RecordArea a{};
    app::write_text(a, app::kFileName, name);
    app::write_text(a, app::kFileUploader, uploader);
    app::write_uint32(a, app::kFileExpires, expires);
    // Desc has no named place here. Its offset is the sum of the fields before it in
    // report_schema, 13 + 31 + 4 = 48, and its width is 60; both must change along with that
    // schema.
    app::write_text(a, {48, 60}, "a file offered in a test");
    return add(app::kFiles, a);
}

::testing::AssertionResult add_receiver(std::string_view name) {
    // The record is added first because db_set_connect is given only type names and links the
    // current receiver to the current file. If the connect fails, the receiver stays stored
    // without an owner.
    if (auto r = add_loose_receiver(name); !r) return r;
    return check("set_connect B1_FILES/B2_FILES", db_set_connect(app::kFiles, app::kReceivers));
}

::testing::AssertionResult add_receiver_to(std::string_view file, std::string_view name) {
    // Makes the named file current before the receiver is added. When the file is not found,
    // nothing is added.
    if (auto r = find(app::kFiles, app::kFile, app::kFileName, file); !r) return r;
    return add_receiver(name);
}

::testing::AssertionResult add_loose_receiver(std::string_view name) {
    app::RecordArea a{};
    app::write_text(a, app::kReceiverName, name);
    return add(app::kReceivers, a);
}

::testing::AssertionResult add_group(std::string_view name, std::string_view host) {
    app::RecordArea a{};
    app::write_text(a, app::kGroupName, name);
    app::write_text(a, app::kGroupHost, host);
    return add(app::kGroups, a);
}

::testing::AssertionResult add_member(std::string_view name) {
    // Works as add_receiver does, so a group must be current beforehand. The set is ordered by
    // Member, so the name decides the member's place in it, not the order of the calls.
    if (auto r = add_loose_member(name); !r) return r;
    return check("set_connect C1_GROUPS/C2_GROUPS", db_set_connect(app::kGroups, app::kMembers));
}

::testing::AssertionResult add_member_to(std::string_view group, std::string_view name) {
    if (auto r = find(app::kGroups, app::kGroup, app::kGroupName, group); !r) return r;
    return add_member(name);
}

::testing::AssertionResult add_loose_member(std::string_view name) {
    app::RecordArea a{};
    app::write_text(a, app::kMemberName, name);
    return add(app::kMembers, a);
}

::testing::AssertionResult add_global(std::string_view importer_directory) {
    app::RecordArea a{};
    // The key is a constant, so each call offers the same key value; only the directory differs.
    app::write_uint8(a, app::kGlobalSelector, app::kGlobalRecordKey);
    app::write_text(a, app::kImporterDirectory, importer_directory);
    return add(app::kGlobal, a);
}

}  // namespace kvtest
