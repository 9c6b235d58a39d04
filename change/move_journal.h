// The move of finished files from a work folder inside the database folder
// into the database folder (kvload, kvrepair), decided by its journal (named
// by the dictionary, journal_names in change.h: KV01MOV.JNL, its draft
// KV01MOV.JNT): the journal's form, the move, the drop of a move not yet
// decided, and the completion of one a kill cut off. The journal names the
// work folder and the files, with a hash of each file as it was and as
// moved, so that a recovery refuses when another program wrote since. The
// rules it keeps and the states of a change are change.h's.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "change/change.h"
#include "platform/file_system.h"

namespace change {

// Moves the named files (key and data files of one database) from
// `folder`/`work` into `folder`, replacing files of those names, and
// removes the work folder. The journal is named from the files' prefix. The decision point:
// the hook's go_on is asked before each step until the journal is renamed
// into place ("sync NAME", "sync work folder", "write journal", "rename
// journal"); a no there drops the move, and the caller then removes what
// it left with drop_move. Just before that rename the hook's keep_out is
// asked; a no drops the move and removes what it left. False with `error` when a step fails or the move
// was dropped: before the journal is in place the folder is left as it
// was; after it, the journal stays for finish_interrupted_move.
bool move_into_place(platform::FileSystem& fs, const std::string& folder, const std::string& work,
                     const std::vector<std::string>& files, std::string& error, const StepHook& hook = {});

// What a move dropped before its journal was in place leaves: the draft
// journal (named from the files left in the work folder) and the work
// folder `work`, both removed.
void drop_move(platform::FileSystem& fs, const std::string& folder, const std::string& work);

// Finishes a move that a kill or a failure cut short (finished), or drops
// one whose journal was never put in place (dropped_draft); refused or
// failed as change.h says. `names` are the journal's and its draft's
// names; `allowed` the database's own file names in upper case
// (database_file_names, hold.h). A journal or draft under the shared names
// (kSharedMoveJournal) that names none of the allowed files is another
// database's: none. `detail` names the work folder and files for a report.
Recovery finish_interrupted_move(platform::FileSystem& fs, const std::string& folder, const JournalNames& names,
                                 const std::set<std::string>& allowed, std::string& detail,
                                 const StepHook& hook = {});
// The same for the dictionary KV01CDB.DBD in `folder`: its own journal,
// then one under the shared name.
Recovery finish_interrupted_move(platform::FileSystem& fs, const std::string& folder, std::string& detail,
                                 const StepHook& hook = {});

// The names of the files a move journal (or draft) at `path` names: false
// when it cannot be read or is not complete.
bool move_journal_files(platform::FileSystem& fs, const std::string& path, std::vector<std::string>& names);

}  // namespace change
