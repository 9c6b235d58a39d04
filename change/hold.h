// The hold on a database (its dictionary opened in deny-read-write mode for
// the whole run: rule 1 of change.h) and the list of the database's own
// files, the only ones a journal may name.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "format/dictionary.h"
#include "platform/file_system.h"

namespace change {

// The dictionary held in deny-read-write mode until release() or the end of
// the object.
class DatabaseHold {
public:
    DatabaseHold() = default;
    ~DatabaseHold() { release(); }
    DatabaseHold(const DatabaseHold&) = delete;
    DatabaseHold& operator=(const DatabaseHold&) = delete;

    // Takes the hold on `folder`/`dictionary` and reads the dictionary
    // through it. False with `error` naming the reason (missing, a link, in
    // use by another program).
    bool take(platform::FileSystem& fs, const std::string& folder, const std::string& dictionary, std::string& error);
    void release();

    bool held() const { return handle_ != 0; }
    platform::Handle handle() const { return handle_; }
    const std::string& path() const { return path_; }
    // The dictionary's bytes as read through the hold.
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    platform::FileSystem* fs_ = nullptr;
    platform::Handle handle_ = 0;
    std::string path_;
    std::vector<std::uint8_t> bytes_;
};

// The names of a database's own key and data files as its dictionary names
// them, in upper case: the only files a journal may name.
std::set<std::string> database_file_names(const format::Catalog& c);
// The same for the dictionary KV01CDB.DBD in `folder`; empty when it cannot
// be read (then a journal may name no file).
std::set<std::string> database_file_names(platform::FileSystem& fs, const std::string& folder);

}  // namespace change
