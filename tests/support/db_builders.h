// Helpers for tests that build and inspect databases through the engine:
// record images laid out field by field, currency shortcuts, and slots and
// headers read straight from the files on disk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing/fault_file_system.h"
#include "support/temp_dir.h"

namespace kvtest {

using Bytes = std::vector<std::uint8_t>;

// Field values placed into a record image.
void put_text(Bytes& record, int offset, int length, const std::string& text);
void put_i16(Bytes& record, int offset, std::int16_t value);
std::string get_text(const Bytes& record, int offset, int length);
std::int16_t get_i16(const Bytes& record, int offset);

// Records of small_schema(): OWNER (Name 20, Num 2), MEMBER (Label 20,
// Rank 2), PLAIN (Text 10).
Bytes owner_record(const std::string& name, std::int16_t num);
Bytes member_record(const std::string& label, std::int16_t rank);
Bytes plain_record(const std::string& text);

// The engine's index of a record type of the open database.
int type_index(const std::string& name);

// The current record of a record type (0 when none, or on an error).
std::uint32_t current_of(const std::string& type);
// Makes `address` the current record of the type, every key position 0.
void make_current(const std::string& type, std::uint32_t address);
// RECORD_ADD, returning the new record's address (0 when the add failed).
std::uint32_t add_record(const std::string& type, const Bytes& record);
// READ_CURRENT into a buffer of `length` bytes; empty when the read fails.
Bytes read_current(const std::string& type, int length);

// Little-endian words in a byte image.
std::uint16_t word16(const Bytes& b, std::size_t offset);
std::uint32_t word32(const Bytes& b, std::size_t offset);

// Slot `address` of a data file on disk, `slot_length` bytes (empty when the
// file is shorter).
Bytes slot_on_disk(const std::string& path, int slot_length, std::uint32_t address);

// Path of a record type's data file and key file in the database folder
// (empty when the open database has no such record type).
std::string data_path(const TempDir& dir, const std::string& type);
std::string key_path(const TempDir& dir, const std::string& type);

// The invariant checker over the whole open database: success when it finds
// nothing, else a failure listing every problem, one per line.
::testing::AssertionResult database_is_consistent();

// The writes a recording file system saw, as "TYPE slot N" / "TYPE header" /
// "TYPE growth" for data files and "TYPE key page N" / "TYPE key header" for key files of
// the open database, in order. Writes to other handles show as "?".
std::vector<std::string> written(const std::vector<platform::FaultFileSystem::Transfer>& writes);

}  // namespace kvtest
