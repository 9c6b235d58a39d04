// The one way a sysop tool changes a database (kvedit, kvload, kvload
// --append, kvrepair, kvddl over an existing dictionary):
//
//  1. The hold: the dictionary is opened in deny-read-write mode and kept
//     open for the whole run, so that no other program of ours (a node of
//     the door, KVREPORT, KVUTIMSG, another tool) can open the database
//     meanwhile. A tool that cannot take it changes nothing and exits 2.
//  2. Recovery, before anything else: a change that a kill, a stop or a
//     power loss cut off is finished or undone here and only here -- a move
//     into place (KVMOVE.JNL, move_into_place.h) is finished, an in-place
//     change (KVCHANGE.JNL, change_journal.h) is rolled back -- after
//     checking that no other program wrote the files since. When one did,
//     nothing is restored, the journal stays and the tool exits 2.
//  3. The change itself, all or nothing: whole files built in a work folder
//     and moved into place (kvload, kvrepair), or in-place writes kept in
//     memory and committed through the undo journal (kvedit, kvload
//     --append: edit_session.h).
//
// Programs that only read (KVREPORT, KVUTIMSG, kvcheck, kvdump) never
// recover; they see a pending journal (pending_journals) and refuse.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "format/dictionary.h"
#include "platform/file_system.h"
#include "change/undo_journal.h"

namespace tools {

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

// The journals of changes not finished in `folder` (KVMOVE.JNL,
// KVCHANGE.JNL; drafts not counted): empty when none.
std::vector<std::string> pending_journals(platform::FileSystem& fs, const std::string& folder);

// Step 2 above, with the hold taken: finishes or undoes whatever a cut-off
// change left in `folder`. `notes` receives one line for each thing done.
// False with `error` when a journal cannot be finished or undone (another
// program wrote since, a journal that names foreign files, a step failed):
// the tool must then change nothing and exit 2.
bool recover_pending_change(platform::FileSystem& fs, const std::string& folder, const format::Catalog& c,
                            std::vector<std::string>& notes, std::string& error, const ChangeStepHook& hook = {});

// Steps 1 and 2 together: the hold taken, the dictionary decoded, a pending
// change recovered. False with `error` (the hold released).
bool begin_change(platform::FileSystem& fs, const std::string& folder, const std::string& dictionary,
                  DatabaseHold& hold, format::Catalog& catalog, std::vector<std::string>& notes, std::string& error,
                  const ChangeStepHook& hook = {});

// kvddl's change: the dictionary file `path` replaced by `bytes`, all or
// nothing (a new file of its own, synced, renamed over the old one, the
// folder synced). Over an existing dictionary the hold is taken and a
// pending change recovered first (steps 1 and 2); `notes` says what the
// recovery did. False with `error`: nothing changed. A stop request
// (`stop`, by default the process's own) never cuts off the recovery; one
// that came before the rename drops the new dictionary.
bool replace_dictionary(platform::FileSystem& fs, const std::string& path, const std::vector<std::uint8_t>& bytes,
                        std::vector<std::string>& notes, std::string& error,
                        const std::function<int()>& stop = {});

// The exit code of a tool that a stop request ended: 128 + the signal.
inline int stopped_exit_code(int signal) { return 128 + signal; }

}  // namespace tools
