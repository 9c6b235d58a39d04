// The one check for a change a kill, a stop or a power loss cut off, and
// the one recovery of it (rules 2 and 3 of change.h): who may recover, and
// what a program that only reads asks before it opens a database. Also
// kvddl's change of a dictionary, which recovers first.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "change/change.h"
#include "change/hold.h"
#include "format/dictionary.h"
#include "platform/file_system.h"

namespace change {

// The journals of the changes of one dictionary not finished in a folder
// (drafts not counted): each name empty when there is none.
struct PendingChange {
    std::string move;  // a move into place to finish
    std::string undo;  // a change in place to roll back
    bool any() const { return !move.empty() || !undo.empty(); }
    // The names, the move's first.
    std::vector<std::string> journals() const;
};

// The one check for a pending change of the database of catalog `c` in
// `folder` ("" the current folder): its own journals (journal_names,
// change.h) when their names exist in any form, a link included, and a
// journal under a shared name unless it is readable and names none of the
// database's files (then it is another database's).
PendingChange pending_change(platform::FileSystem& fs, const std::string& folder, const format::Catalog& c);
// The same for the dictionary file `dictionary` in `folder`; when it
// cannot be read, only the shared names are looked at, whatever they name.
PendingChange pending_change(platform::FileSystem& fs, const std::string& folder, const std::string& dictionary);

// The tools that finish or undo a pending change of `dictionary`, as a
// sysop types them: "kvedit, kvload or kvrepair", with "-d NAME" when the
// dictionary is not the default one.
std::string recovering_tools(const std::string& dictionary);

// Rule 2, with the hold taken: finishes or rolls back whatever a cut-off
// change left in `folder`. `notes` receives one line for each thing done.
// False with `error` when a journal is refused or cannot be finished or
// rolled back: the tool must then change nothing and exit 2.
bool recover_pending_change(platform::FileSystem& fs, const std::string& folder, const format::Catalog& c,
                            std::vector<std::string>& notes, std::string& error, const StepHook& hook = {});

// The first states of every change: the hold taken, the dictionary decoded,
// a pending change recovered (not for a session that will write nothing,
// `recover` false: a dry run leaves even a dropped draft where it is).
// False with `error` (the hold released).
bool begin_change(platform::FileSystem& fs, const std::string& folder, const std::string& dictionary,
                  DatabaseHold& hold, format::Catalog& catalog, std::vector<std::string>& notes, std::string& error,
                  const StepHook& hook = {}, bool recover = true);

// kvddl's change: the dictionary file `path` replaced by `bytes` with
// replace_file. Over an existing dictionary the hold is taken and a pending
// change recovered first; `notes` says what the recovery did. False with
// `error`: nothing changed. A stop request (`stop`, by default the
// process's own) never cuts off the recovery; one that came before the
// rename drops the new dictionary.
bool replace_dictionary(platform::FileSystem& fs, const std::string& path, const std::vector<std::uint8_t>& bytes,
                        std::vector<std::string>& notes, std::string& error,
                        const std::function<int()>& stop = {}, const Exclusion& exclusion = {});

}  // namespace change
