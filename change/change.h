// The change path: the one way a sysop tool changes a database (kvedit,
// kvload, kvload --append, kvrepair, kvddl over an existing dictionary),
// and the words its parts share (the step hook, the result of a recovery,
// the exit code of a stopped tool, the work folders).
//
// The rules it keeps:
//
//  1. Hold first. The dictionary is opened in deny-read-write mode and kept
//     open for the whole run (DatabaseHold, hold.h), so that no other
//     program of ours (a node of the door, KVREPORT, KVUTIMSG, another
//     tool) opens the database meanwhile. The hold also keeps the door's
//     nodes out (hold.h): refused while one has a file of the database
//     open; on Linux its opens wait until the change is on disk, and one
//     that comes before the change is decided drops it. A tool that cannot
//     take the hold changes nothing and exits 2.
//  2. Recover second, and only under the hold. A change a kill, a stop or a
//     power loss cut off is finished or undone by the next changing tool
//     and only by it (recover_pending_change, recovery.h): a move into place
//     (its move journal) is finished, a change in place (its undo journal)
//     is rolled back. Journals belong to one dictionary: they are named
//     from its file prefix (JournalNames below), so that two databases in
//     one folder never share one.
//  3. Refuse rather than guess. A journal that names anything but the
//     database's own key and data files (and, for a move, a work folder of
//     ours), that is a link, or whose files another program wrote since the
//     cut-off change, is refused: nothing is restored, the journal stays and
//     the tool exits 2. Programs that only read (KVREPORT, KVUTIMSG, kvcheck,
//     kvdump, a dry run) never recover: they ask pending_change and refuse
//     or report.
//  4. The journal before the files. A move's journal (its draft, synced,
//     renamed to the move journal's name, the folder synced) is in place
//     only when every new file in the work folder is complete and synced;
//     the undo journal is complete and synced, with its folder, before the
//     first byte is written in place.
//  5. The files before the journal goes. Every file written is synced (and
//     the folder, where names came or went) before its journal is removed;
//     the folder is synced after.
//  6. A stop drops what is not decided. A stop request before a move's
//     journal is renamed into place, or before a change in place is
//     committed, drops the change: nothing changed. After that point the
//     change is finished. The recovery of rule 2 is never cut off by a stop.
//     A stopped tool exits 128 + the signal (stopped_exit_code), which wins
//     over 2 and 1.
//  7. One replace of a whole file (replace_file, replace_file.h): a new file
//     of its own beside the old, synced, renamed over it, the folder synced.
//
// The states of a change and the function for each step:
//
//   held             DatabaseHold::take (hold.h); with the next two:
//                    begin_change (recovery.h)
//   recovered        recover_pending_change (recovery.h):
//                    finish_interrupted_move (move_journal.h),
//                    roll_back_change (undo_journal.h)
//   building         whole files written into a work folder (kvload,
//                    kvrepair), or the engine's writes kept in memory by
//                    ChangeFileSystem (overlay.h) in an EditSession
//                    (session.h: kvedit, kvload --append)
//   decided          move_into_place puts the move journal in place
//                    (move_journal.h); commit_change writes the undo
//                    journal (undo_journal.h)
//   written          the files moved or written in place, synced
//   done             the journal removed, the folder synced
//   dropped          a stop or a dry run before "decided": a move's draft
//                    and work folder removed (drop_move), a session closed
//                    without commit (EditSession::close with keep false)
#pragma once

#include <functional>
#include <string>
#include <type_traits>
#include <utility>

namespace change {

// What a step of the change path reports to and asks. `watch` is called
// before every step that changes the disk, with the step's name ("write
// journal", "rename KV010000.dat", "sync folder", ...): tests throw from it
// to cut the process off there. `go_on` is asked before each step at which
// the change may still be dropped (rule 6); when it answers false the step
// is not taken.
struct StepHook {
    StepHook() = default;
    // A step hook that only watches (any callable taking the step's name).
    template <class F, std::enable_if_t<std::is_invocable_v<const F&, const std::string&>, int> = 0>
    StepHook(F watch_steps) : watch(std::move(watch_steps)) {}

    std::function<void(const std::string& step)> watch;
    std::function<bool()> go_on;
    // Asked once just before a move is decided (its journal renamed into
    // place): keeps the database's files out through the move
    // (DatabaseHold::keep_out_again). False with `error` drops the move.
    std::function<bool(std::string& error)> keep_out;
};

// Takes the step `what`: false, with nothing else done, when `may_drop` and
// the hook's go_on says to stop here; otherwise the hook watches it and the
// answer is true.
inline bool take_step(const StepHook& hook, const std::string& what, bool may_drop = false) {
    if (may_drop && hook.go_on && !hook.go_on()) return false;
    if (hook.watch) hook.watch(what);
    return true;
}

// What a recovery of a cut-off change did.
enum class Recovery {
    none,           // no journal: nothing to do
    dropped_draft,  // only a journal cut off while it was written: that change never began; removed
    finished,       // a move's journal was found and the move completed
    rolled_back,    // an undo journal was found and the files put back as they were
    refused,        // a journal names what it may not, or another program wrote a file since: nothing done
    failed,         // a journal cannot be read, or a step failed: the journal kept
};

// The exit code of a tool that a stop request ended: 128 + the signal.
inline int stopped_exit_code(int signal) { return 128 + signal; }

// The journals of one dictionary, named from its file prefix P (upper
// case; the prefix of the names of its key and data files): PCHG.JNL the
// undo journal of a change in place, PMOV.JNL the journal of a move into
// place and PMOV.JNT its draft. With the prefix "KV01": KV01CHG.JNL,
// KV01MOV.JNL, KV01MOV.JNT, 8.3 names as every file of the database.
struct JournalNames {
    std::string undo, move, move_draft;
};
inline JournalNames journal_names(const std::string& file_prefix) {
    std::string p;
    for (char ch : file_prefix) p += ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
    return {p + "CHG.JNL", p + "MOV.JNL", p + "MOV.JNT"};
}
// The prefix of a key or data file's name: all but its record type number
// and extension ("KV010000.dat" gives "KV01").
inline std::string file_prefix_of(const std::string& file_name) {
    return file_name.size() >= 8 ? file_name.substr(0, file_name.size() - 8) : std::string();
}

// The names every database in a folder shared before journals were named by
// dictionary. A journal under such a name is still recovered by the
// database whose files it names, and left alone by any other.
inline constexpr char kSharedChangeJournal[] = "KVCHANGE.JNL";
inline constexpr char kSharedMoveJournal[] = "KVMOVE.JNL";
inline constexpr char kSharedMoveJournalDraft[] = "KVMOVE.JNT";

// The work folders inside the database folder where kvload and kvrepair
// build whole files; the only folders a move journal may name.
inline constexpr char kLoadWorkFolder[] = "KVLOAD.TMP";
inline constexpr char kRepairWorkFolder[] = "KVREPAIR.TMP";

}  // namespace change
