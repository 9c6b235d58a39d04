// The crash-safe move of finished files from a work folder inside the
// database folder into the database folder, shared by kvload and kvrepair.
//
// The move is decided by a journal, KVMOVE.JNL in the database folder,
// naming the work folder and the files. It is written (as KVMOVE.JNT,
// synced, then renamed) only when every new file is complete and synced;
// then each file is renamed over its old name, and the journal is removed
// after the last rename. A kill at any point therefore leaves either no
// journal (the folder is as it was; at most a work folder or a KVMOVE.JNT is
// left over, which the next run removes) or a journal, and then the next
// kvload or kvrepair run finishes the move: it renames the files still in
// the work folder (those already moved are gone from it) and removes the
// journal and the work folder. kvcheck only reports a pending journal.
//
// A journal cannot be turned against the database: it is created
// exclusively and never through a link, it may name only a work folder of
// the tools (KVLOAD.TMP, KVREPAIR.TMP; not a link) and only the database's
// own key and data files, and it records a hash of each file as it was and
// as moved, so that the recovery refuses (and moves nothing) when another
// program wrote a file since the cut-off move.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace tools {

inline constexpr char kMoveJournal[] = "KVMOVE.JNL";
inline constexpr char kMoveJournalDraft[] = "KVMOVE.JNT";

// Called before every step of a move or of its recovery that changes the
// disk, with the step's name ("sync KV010000.dat", "rename KV010000.dat",
// ...). kvload and kvrepair act on stop requests through it; crash tests
// stop a tool on the fault-injecting and power-loss file layers instead.
using MoveStepHook = std::function<void(const std::string& step)>;

// Moves the named files from `folder`/`work` into `folder`, replacing
// files of those names, and removes the work folder. False with `error`
// when a step fails: before the journal is in place the folder is left as
// it was; after it, the journal stays for finish_interrupted_move.
bool move_into_place(platform::FileSystem& fs, const std::string& folder, const std::string& work,
                     const std::vector<std::string>& files, std::string& error, const MoveStepHook& hook = {});

enum class MoveRecovery {
    none,      // no journal: nothing to do
    finished,  // a journal was found and its move completed
    undone,    // only a draft journal was found: that move never began; removed
    failed,    // a journal was found but the move could not be completed (see `detail`)
    refused,   // a journal names what it may not, or another program wrote a file since: nothing moved
};

// Finishes or undoes a move that a kill or a failure cut short (see above).
// `allowed` are the database's own file names in upper case
// (database_file_names, change.h). `detail` names the work folder and files
// for a report.
MoveRecovery finish_interrupted_move(platform::FileSystem& fs, const std::string& folder,
                                     const std::set<std::string>& allowed, std::string& detail,
                                     const MoveStepHook& hook = {});
// The same with the database's file names taken from the dictionary
// KV01CDB.DBD in `folder`.
MoveRecovery finish_interrupted_move(platform::FileSystem& fs, const std::string& folder, std::string& detail,
                                     const MoveStepHook& hook = {});

// True when the folder holds a journal of a move not yet finished.
bool move_pending(platform::FileSystem& fs, const std::string& folder);

// The work folders a move journal may name.
inline constexpr char kLoadWorkFolder[] = "KVLOAD.TMP";
inline constexpr char kRepairWorkFolder[] = "KVREPAIR.TMP";

}  // namespace tools
