// The engine's choices for C++ programs (db_host.h).
#include "engine/db_host.h"

#include "engine/db.h"
#include "engine/state.h"

namespace engine {

// Passes a host program's questions and choices straight to the shared engine state, so the
// answers follow whichever database is open at that moment.
void db_use_file_system(platform::FileSystem* fs) {
    if (!state().is_open) set_file_system(fs);
}

platform::FileSystem& db_file_system() { return file_system(); }

bool db_is_open() { return state().is_open; }

int db_record_type_count() { return state().is_open ? state().record_type_count() : 0; }

std::int16_t db_open_read_only(const char* directory, const char* dictionary_file) {
    if (state().is_open) return db_open(directory, dictionary_file, DB_SHARE_DENY_NONE);  // refused as usual
    // Set before the call because handle_db_open picks its file access from this flag; a failed
    // open must clear it, or the next ordinary open would be read-only too.
    state().read_only = true;
    const std::int16_t rc = db_open(directory, dictionary_file, DB_SHARE_DENY_NONE);
    if (rc != RC_OK) state().read_only = false;
    return rc;
}

std::string db_file_prefix() { return state().is_open ? state().file_prefix : std::string(); }

const format::Catalog& db_catalog() { return state(); }

}  // namespace engine
