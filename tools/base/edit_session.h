// The database opened for changing records (kvedit, kvload --append): the
// engine opens the dictionary in deny-read-write mode, and the session then
// keeps the dictionary open in that mode until it closes the database, so
// that no other program (a node of the door, KVREPORT, another tool) can
// open the database meanwhile. A program that had it open before keeps its
// own copies of key pages: that is why the door must not run while records
// are changed.
#pragma once

#include <optional>
#include <string>

#include "platform/file_system.h"
#include "tools/base/engine_files.h"

namespace tools {

class EditSession {
public:
    EditSession() = default;
    EditSession(const EditSession&) = delete;
    EditSession& operator=(const EditSession&) = delete;
    ~EditSession();

    // Opens the database in `folder` with its dictionary file `dictionary`,
    // the engine working on `files` until the session closes. False with
    // `error` naming the cause.
    bool open(platform::FileSystem& files, const std::string& folder, const std::string& dictionary,
              std::string& error);

    // Closes the database (writing the changed key pages) and lets go of the
    // dictionary. False with `error` when the engine could not write.
    bool close(std::string& error);

    bool is_open() const { return open_; }

private:
    bool open_ = false;
    platform::Handle held_ = 0;
    platform::FileSystem* files_ = nullptr;
    std::optional<EngineOnFiles> engine_;
};

}  // namespace tools
