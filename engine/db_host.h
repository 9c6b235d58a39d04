// What a C++ program on the engine may choose beyond db_call: the file layer
// the engine works on (a tool passes the layer it was given, so that tests
// can run it on an in-memory, fault-injecting or power-loss layer) and
// whether a database is open in this process. The engine state block stays
// the engine's own.
#pragma once

#include <cstdint>
#include <string>

#include "format/catalog.h"
#include "platform/file_system.h"

namespace engine {

// The file layer of every later engine call; nullptr puts the host's back.
// Only between databases: while one is open the layer stays.
void db_use_file_system(platform::FileSystem* fs);
// The layer the engine works on now.
platform::FileSystem& db_file_system();

// True between a DB_OPEN that succeeded and the DB_CLOSE after it.
bool db_is_open();

// The number of record types of the open database's dictionary (0 when
// none is open).
int db_record_type_count();

// DB_OPEN in deny-none mode, for reading only: until DB_CLOSE the
// dictionary, key and data files are opened read-only and a missing key or
// data file is a fatal error instead of being created, so that a database
// on a read-only medium can be read and checked. Everything else, the order
// of the file operations included, is DB_OPEN's. Changing calls fail (the
// files do not take writes). The door's programs do not use it. Returns
// DB_OPEN's result code.
std::int16_t db_open_read_only(const char* directory, const char* dictionary_file);

// The prefix of the open database's key and data file names (empty when
// none is open); format/catalog.h builds the names from it.
std::string db_file_prefix();

// The catalog of the open database's dictionary (record types, fields and
// sets; empty when none is open). It stays valid until DB_CLOSE.
const format::Catalog& db_catalog();

// The engine pointed at a caller's file layer: from construction to
// destruction every engine call works on the layer given, and then the
// layer the engine had before is back.
class EngineOnFiles {
public:
    explicit EngineOnFiles(platform::FileSystem& files) : previous_(&db_file_system()) {
        db_use_file_system(&files);
    }
    ~EngineOnFiles() { db_use_file_system(previous_); }
    EngineOnFiles(const EngineOnFiles&) = delete;
    EngineOnFiles& operator=(const EngineOnFiles&) = delete;

private:
    platform::FileSystem* previous_;
};

}  // namespace engine
