// The move of finished files from a work folder inside the database folder
// into the database folder (kvload, kvrepair), decided by its journal
// KVMOVE.JNL: the journal's form, the move, the drop of a move not yet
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

inline constexpr char kMoveJournal[] = "KVMOVE.JNL";
inline constexpr char kMoveJournalDraft[] = "KVMOVE.JNT";

// Moves the named files from `folder`/`work` into `folder`, replacing
// files of those names, and removes the work folder. The decision point:
// the hook's go_on is asked before each step until the journal is renamed
// into place ("sync NAME", "sync work folder", "write journal", "rename
// journal"); a no there drops the move, and the caller then removes what
// it left with drop_move. False with `error` when a step fails or the move
// was dropped: before the journal is in place the folder is left as it
// was; after it, the journal stays for finish_interrupted_move.
bool move_into_place(platform::FileSystem& fs, const std::string& folder, const std::string& work,
                     const std::vector<std::string>& files, std::string& error, const StepHook& hook = {});

// What a move dropped before its journal was in place leaves: the draft
// journal and the work folder `work`, both removed.
void drop_move(platform::FileSystem& fs, const std::string& folder, const std::string& work);

// Finishes a move that a kill or a failure cut short (finished), or drops
// one whose journal was never put in place (dropped_draft); refused or
// failed as change.h says. `allowed` are the database's own file names in
// upper case (database_file_names, hold.h). `detail` names the work folder
// and files for a report.
Recovery finish_interrupted_move(platform::FileSystem& fs, const std::string& folder,
                                 const std::set<std::string>& allowed, std::string& detail,
                                 const StepHook& hook = {});
// The same with the database's file names taken from the dictionary
// KV01CDB.DBD in `folder`.
Recovery finish_interrupted_move(platform::FileSystem& fs, const std::string& folder, std::string& detail,
                                 const StepHook& hook = {});

}  // namespace change
