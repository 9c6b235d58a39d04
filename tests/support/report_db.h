// Databases of the application's schema for tests of the programs: the
// seven record types written as KV01CDB.DBD, and helpers that add users,
// files, receivers, groups, members and the global record through the
// engine, connecting members to their owners.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "format/writer/dictionary_writer.h"
#include "support/temp_dir.h"

namespace kvtest {

// The application's schema: file prefix "KV01"; A_USERS (Name 31 key,
// SecLvl 2), B1_FILES (File 13 key, Uploader 31 key, Expires 4, Desc 60),
// B2_FILES (Dnloader 31 key), C1_GROUPS (Group 31 key, Host 31 key),
// C2_GROUPS (Member 31 key), D1_GLOBAL (Global 1 key, Directory 81),
// D2_SECLVL (SecLvl 2 key, Minutes 2); sets B1_FILES/B2_FILES in insertion
// order and C1_GROUPS/C2_GROUPS ordered by Member.
format::SchemaSpec report_schema();

// Writes KV01CDB.DBD of report_schema() into `dir`.
::testing::AssertionResult write_report_dictionary(const TempDir& dir);
// Opens the database of `dir` (db_open with the folder as directory).
std::int16_t open_report_database(const TempDir& dir);

// Each adds one record to the open database; the new record is current.
::testing::AssertionResult add_user(std::string_view name, std::int16_t security_level);
::testing::AssertionResult add_file(std::string_view name, std::string_view uploader, std::uint32_t expires);
// A receiver of the current file (the last added or found).
::testing::AssertionResult add_receiver(std::string_view name);
// A receiver of the file found by name.
::testing::AssertionResult add_receiver_to(std::string_view file, std::string_view name);
// A receiver record connected to no file.
::testing::AssertionResult add_loose_receiver(std::string_view name);
::testing::AssertionResult add_group(std::string_view name, std::string_view host);
// A member of the current group (the last added or found).
::testing::AssertionResult add_member(std::string_view name);
::testing::AssertionResult add_member_to(std::string_view group, std::string_view name);
::testing::AssertionResult add_loose_member(std::string_view name);
::testing::AssertionResult add_global(std::string_view importer_directory);

}  // namespace kvtest
