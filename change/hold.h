// The hold on a database (its dictionary opened in deny-read-write mode for
// the whole run: rule 1 of change.h), the other processes kept out of its
// files meanwhile, and the list of the database's own files, the only ones
// a journal may name.
//
// Keeping out: the hold takes a hold on the database folder, which every
// program of ours tests before it opens a file of the database, and makes
// sure that no other process (a node of the door) has any file of the
// database open: the dictionary, every key and data file it names, the
// journals. Where the system allows it (Linux: write leases) those files,
// and every file the change creates, stay kept out until the hold is
// released: a node that opens one waits. A node that asks to open one while
// the change is not yet decided drops the change (broken()); one that asks
// while it is committed or moved into place waits until it is on disk.
// Just before the commit every key and data file is kept out again
// (keep_out_again): where there are no leases (Windows) each is then opened
// sharing nothing, and a node that opened one since the hold drops the
// change; those handles are kept through the commit.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "format/dictionary.h"
#include "platform/file_system.h"

namespace change {

// The longest a change takes from its decision (the journal in place) until
// it is on disk and the files are let in again, in seconds. Measured: well
// under one second for the commit of a kvedit change and for the move of a
// kvload over a database of 100,000 records on a local disk; the bound
// leaves room for a slow disk. The system must wait at least three times
// as long before it breaks a lease itself, or no lease is taken.
inline constexpr int kCommitBoundSeconds = 5;

// How a tool keeps other processes out (--wait, --exclusive).
struct Exclusion {
    int wait_seconds = 0;    // how long to wait for the files to be free
    bool exclusive = false;  // refuse where other programs cannot be kept out
    // Where the one notice goes that they cannot be (standard error).
    std::function<void(const std::string&)> notice;
};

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
    // Lets other processes in again and ends the hold.
    void release();
    // How other processes are kept out; set before take().
    void set_exclusion(Exclusion exclusion) { exclusion_ = std::move(exclusion); }
    // True when the files are kept out (leases held) since take().
    bool keeping_out() const { return keeping_out_; }
    // A file of the database another process asked to open since take(),
    // or "": a change not yet decided must then be dropped.
    std::string broken() const;
    // The message of a change dropped for that reason.
    std::string broken_message() const;
    // Just before the commit (or the move into place): keeps every key and
    // data file out again, through the commit. False with `error` ("...
    // is open in ...; nothing changed") when another process has opened one
    // since take(): the change must then be dropped. True at once when
    // nothing is kept out.
    bool keep_out_again(std::string& error);

    bool held() const { return handle_ != 0; }
    platform::Handle handle() const { return handle_; }
    const std::string& path() const { return path_; }
    // The dictionary's bytes as read through the hold.
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    bool keep_out_files(platform::FileSystem& fs, const std::string& folder, std::string& error);
    platform::FileSystem* fs_ = nullptr;
    platform::Handle handle_ = 0;
    platform::FolderHold folder_hold_;
    Exclusion exclusion_;
    bool keeping_out_ = false;
    bool exclusive_refusal_ = false;
    std::string path_;
    std::vector<std::uint8_t> bytes_;
    std::vector<std::string> kept_files_;  // the key and data files kept out
};

// What a program of ours does before it opens any file of a database in
// `folder`: waits up to `wait_seconds` while a tool holds it. False with
// `error` naming the tool when it still does.
bool wait_for_folder(platform::FileSystem& fs, const std::string& folder, int wait_seconds, std::string& error);
// What a program that only reads says when another process has a file of
// the database open (learnt without opening any): one line, or "".
std::string opened_elsewhere_notice(platform::FileSystem& fs, const std::string& folder, const format::Catalog& c,
                                    const std::string& dictionary);

// The names of a database's own key and data files as its dictionary names
// them, in upper case: the only files a journal may name.
std::set<std::string> database_file_names(const format::Catalog& c);
// The same for the dictionary KV01CDB.DBD in `folder`; empty when it cannot
// be read (then a journal may name no file).
std::set<std::string> database_file_names(platform::FileSystem& fs, const std::string& folder);

}  // namespace change
