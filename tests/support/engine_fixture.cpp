/*
 * Builds field and schema descriptions for tests and runs the life of the test database. A schema
 * passes from the builders to open_schema, which writes it as a dictionary file and opens the
 * database on it. Closing and opening again needs only that file, so reopen takes no schema.
 */
#include "support/engine_fixture.h"

#include "engine/db_host.h"
#include "engine/flush.h"

namespace kvtest {

format::FieldSpec text_field(const std::string& name, int length, bool key, int key_number) {
    format::FieldSpec f;
    f.name = name;
    f.type = 0x01;
    f.length = static_cast<std::uint16_t>(length);
    f.key = key;
    f.key_number = key_number;
    return f;
}

format::FieldSpec int_field(const std::string& name, std::uint8_t type, int length, bool key, int key_number) {
    format::FieldSpec f = text_field(name, length, key, key_number);
    f.type = type;
    return f;
}

format::SchemaSpec small_schema(const std::string& prefix) {
    format::SchemaSpec s;
    s.file_prefix = prefix;
    s.records.push_back({"OWNER", {text_field("Name", 20, true), int_field("Num", 0x02, 2, true)}});
    s.records.push_back({"MEMBER", {text_field("Label", 20, true), int_field("Rank", 0x02, 2)}});
    s.records.push_back({"PLAIN", {text_field("Text", 10)}});
    s.sets.push_back({"OWNER", "MEMBER", false, ""});
    s.sets.push_back({"OWNER", "PLAIN", false, ""});
    return s;
}

void EngineTest::TearDown() {
    if (engine::db_is_open()) db_close();
    // Reached when db_close left the database open, so a failed close does not carry over into the
    // next test.
    if (engine::db_is_open()) engine::abandon_database();
    // Comes after the close, which may still write through the layer the test installed.
    engine::db_use_file_system(nullptr);
}

void EngineTest::open_schema(const format::SchemaSpec& schema) {
    std::string error;
    ASSERT_TRUE(format::write_dictionary_file(schema, dictionary_path(), error)) << error;
    ASSERT_EQ(db_open(dir.prefix().c_str(), "TEST.DBD", DB_SHARE_DENY_NONE), RC_OK);
}

void EngineTest::reopen() {
    ASSERT_EQ(db_close(), RC_OK);
    ASSERT_EQ(db_open(dir.prefix().c_str(), "TEST.DBD", DB_SHARE_DENY_NONE), RC_OK);
}

}  // namespace kvtest
