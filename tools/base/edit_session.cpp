// Opening the database with a denying sharing mode and holding its
// dictionary until the session ends.
#include "tools/base/edit_session.h"

#include "engine/db_host.h"
#include "engine/db.h"
#include "engine/flush.h"
#include "tools/base/common.h"

namespace tools {

// Keeps a database to one program while records are changed. open() has the engine open it with a
// denying share mode, then holds the dictionary through a handle of its own until close() has
// closed the database. The destructor closes a session left open but drops the error, so a caller
// that must know of a failed write calls close() itself.
EditSession::~EditSession() {
    std::string ignored;
    if (open_) close(ignored);
}

bool EditSession::open(platform::FileSystem& files, const std::string& folder, const std::string& dictionary,
                       std::string& error) {
    if (engine::db_is_open()) {
        error = "a database is open in this process already";
        return false;
    }
    const std::string shown = folder.empty() ? "." : folder;
    engine_.emplace(files);
    files_ = &files;
    if (db_open(directory_prefix(folder).c_str(), dictionary.c_str(), DB_SHARE_DENY_READ_WRITE) != RC_OK) {
        error = "the engine cannot open the database in " + shown + " (" + dictionary +
                " is missing, damaged, or open in another program)";
        engine_.reset();
        return false;
    }
    held_ = files.open(join_path(folder, dictionary), platform::Access::read, platform::Share::deny_read_write);
    if (!held_) {
        if (db_close() != RC_OK) engine::abandon_database();
        engine_.reset();
        error = "another program opened " + dictionary + " in " + shown + " at the same moment; try again";
        return false;
    }
    open_ = true;
    return true;
}

bool EditSession::close(std::string& error) {
    if (!open_) return true;
    // Cleared first, so a later close(), the destructor's included, returns true at once even
    // after a failed write.
    open_ = false;
    bool ok = true;
    if (db_close() != RC_OK) {
        engine::abandon_database();
        error = "the engine could not write the database files while closing it";
        ok = false;
    }
    // Let go only after db_close, which writes the changed key pages while the dictionary still
    // keeps others out.
    files_->close(held_);
    held_ = 0;
    engine_.reset();
    return ok;
}

}  // namespace tools
