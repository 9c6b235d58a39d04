// A test fixture for engine tests: a temporary database folder, a schema
// written as a dictionary, and an engine that is closed again (and its file
// layer restored) after each test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "engine/db.h"
#include "format/writer/dictionary_writer.h"
#include "platform/testing/fault_file_system.h"
#include "support/temp_dir.h"

namespace kvtest {

// Field shorthands for schemas.
format::FieldSpec text_field(const std::string& name, int length, bool key = false, int key_number = -1);
format::FieldSpec int_field(const std::string& name, std::uint8_t type, int length, bool key = false,
                            int key_number = -1);

// A small schema used by many engine tests: "OWNER" (text key "Name" 20,
// short key "Num"), "MEMBER" (text key "Label" 20, short "Rank"), "PLAIN"
// (no keys) and sets OWNER/MEMBER in insertion order, and OWNER/PLAIN.
format::SchemaSpec small_schema(const std::string& prefix = "TS");

class EngineTest : public ::testing::Test {
protected:
    void TearDown() override;
    // Writes the schema as "TEST.DBD" in the folder and opens it.
    void open_schema(const format::SchemaSpec& schema);
    std::string dictionary_path() const { return dir.file("TEST.DBD"); }
    void reopen();

    TempDir dir;
    // A fault-injecting file layer a test may install with
    // engine::db_use_file_system(&faults); it outlives TearDown's close.
    platform::FaultFileSystem faults{platform::host_file_system()};
};

}  // namespace kvtest
