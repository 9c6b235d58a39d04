// The check for a pending change, its one recovery, and kvddl's change of a
// dictionary.
#include "change/recovery.h"

#include "change/database_files.h"
#include "change/move_journal.h"
#include "change/replace_file.h"
#include "change/undo_journal.h"
#include "platform/stop_signals.h"
#include "platform/whole_files.h"

namespace change {

// Looks in a folder for journals a cut-off change left, finishes or rolls back what they describe,
// and builds both into the start of a change and the replacing of a dictionary. pending_of only
// looks and reports names, while recover_pending_change acts on the journals and notes what was
// done. begin_change takes the hold before it decodes the dictionary, and decodes before it
// recovers, since the catalog gives the journal names and the set of files handed to the recovery.
// replace_dictionary keeps the same order, then lets the hold go just before the rename.
std::vector<std::string> PendingChange::journals() const {
    std::vector<std::string> names;
    for (const std::string* name : {&move, &undo})
        if (!name->empty()) names.push_back(*name);
    return names;
}

namespace {

// Whether the journal at `path` under a shared name may be this database's:
// it names one of `allowed`, or cannot be read to say.
bool shared_journal_counts(platform::FileSystem& fs, const std::string& path, bool undo,
                           const std::set<std::string>* allowed) {
    // A link counts as present even when find reports nothing for it, so only a name with neither
    // ends the check here.
    if (fs.find(path) == platform::Found::nothing && !fs.is_link(path)) return false;
    std::vector<std::string> names;
    // Doubt counts as pending: with no list of allowed names the journal is not even opened, and
    // one that cannot be read gives true as well. A readable journal that lists no files gives
    // false, as the loop below finds no match.
    if (!allowed || !(undo ? undo_journal_files(fs, path, names) : move_journal_files(fs, path, names))) return true;
    for (const std::string& n : names)
        if (allowed->count(platform::upper_name(n))) return true;
    return false;
}

// A null `c` widens the search from one dictionary's own journal names to any name with a
// journal's ending. Each kind keeps one name at most, and the shared name is tried only when that
// kind is still empty, so the result tells that something is pending, not everything that is.
PendingChange pending_of(platform::FileSystem& fs, const std::string& folder, const format::Catalog* c) {
    const auto found = [&](const std::string& name) {
        const std::string path = platform::join_path(folder, name);
        return fs.find(path) != platform::Found::nothing || fs.is_link(path);
    };
    PendingChange p;
    if (c) {
        const JournalNames own = journal_names(c->file_prefix);
        if (found(own.move)) p.move = own.move;
        if (found(own.undo)) p.undo = own.undo;
    } else {
        // No dictionary to name its journals: any journal of ours counts.
        std::vector<std::string> names;
        // A folder that cannot be listed adds no names; the shared journals below are still tried.
        if (fs.list_folder(folder, names))
            for (const std::string& n : names) {
                const std::string upper = platform::upper_name(n);
                const auto ends = [&](const std::string& tail) {
                    // The size test must come first: for a name of 3 characters and a tail of 4,
                    // the unsigned subtraction would wrap to a huge position and compare would
                    // throw.
                    return upper.size() >= tail.size() && upper.compare(upper.size() - tail.size(), tail.size(), tail) == 0;
                };
                // The first match in listing order wins and is kept as the folder spells it; upper
                // case serves the comparison alone.
                if (p.move.empty() && ends(journal_names("").move)) p.move = n;
                if (p.undo.empty() && ends(journal_names("").undo)) p.undo = n;
            }
    }
    const std::set<std::string> allowed = c ? database_file_names(*c) : std::set<std::string>();
    // Null, not the empty set, stands for "no catalog": an empty set would match no name, and
    // every readable shared journal would pass for another database's.
    const std::set<std::string>* names = c ? &allowed : nullptr;
    if (p.move.empty() && shared_journal_counts(fs, platform::join_path(folder, kSharedMoveJournal), false, names))
        p.move = kSharedMoveJournal;
    if (p.undo.empty() && shared_journal_counts(fs, platform::join_path(folder, kSharedChangeJournal), true, names))
        p.undo = kSharedChangeJournal;
    return p;
}

}  // namespace

PendingChange pending_change(platform::FileSystem& fs, const std::string& folder, const format::Catalog& c) {
    return pending_of(fs, folder, &c);
}

PendingChange pending_change(platform::FileSystem& fs, const std::string& folder, const std::string& dictionary) {
    format::Catalog c;
    std::string error;
    // The error text is dropped on purpose of the result: a failed read shows only as the null
    // catalog, which makes the check stricter.
    const bool read = load_dictionary(fs, platform::join_path(folder, dictionary), c, error);
    return pending_of(fs, folder, read ? &c : nullptr);
}

std::string recovering_tools(const std::string& dictionary) {
    return platform::upper_name(dictionary) == platform::upper_name(kDefaultDictionary)
               ? std::string("kvedit, kvload or kvrepair")
               : "kvedit, kvload or kvrepair with -d " + dictionary;
}

bool recover_pending_change(platform::FileSystem& fs, const std::string& folder, const format::Catalog& c,
                            std::vector<std::string>& notes, std::string& error, const StepHook& hook) {
    const std::set<std::string> allowed = database_file_names(c);
    const JournalNames own = journal_names(c.file_prefix);
    const JournalNames shared = {kSharedChangeJournal, kSharedMoveJournal, kSharedMoveJournalDraft};
    std::string detail;
    // The moves first (a move is finished before a change in place is
    // undone over it), this dictionary's own journals before shared ones.
    for (int step = 0; step < 4; ++step) {
        detail.clear();
        // Steps 0 and 1 finish moves, steps 2 and 3 roll back, each pair with the own names first.
        // Step 2, for example, is even and not below 2, so it calls roll_back_change with
        // own.undo.
        const JournalNames& names = step % 2 == 0 ? own : shared;
        const Recovery done = step < 2 ? finish_interrupted_move(fs, folder, names, allowed, detail, hook)
                                       : roll_back_change(fs, folder, names.undo, allowed, detail, hook);
        switch (done) {
            case Recovery::none: break;
            case Recovery::dropped_draft:
            case Recovery::finished:
            case Recovery::rolled_back: notes.push_back(detail); break;
            case Recovery::refused:
            // The later steps are not run, so a refused move also keeps any undo from being rolled
            // back over it. Notes of earlier steps stay in `notes`, as their work is done.
            case Recovery::failed: error = detail; return false;
        }
    }
    return true;
}

bool begin_change(platform::FileSystem& fs, const std::string& folder, const std::string& dictionary,
                  DatabaseHold& hold, format::Catalog& catalog, std::vector<std::string>& notes, std::string& error,
                  const StepHook& hook, bool recover) {
    if (!hold.take(fs, folder, dictionary, error)) return false;
    // Decodes the bytes the hold carries instead of reading the path again. With `recover` false a
    // pending change is neither recovered nor reported here.
    if (!decode_dictionary_bytes(hold.path(), hold.bytes(), catalog, error) ||
        (recover && !recover_pending_change(fs, folder, catalog, notes, error, hook))) {
        hold.release();
        return false;
    }
    return true;
}

bool replace_dictionary(platform::FileSystem& fs, const std::string& path, const std::vector<std::uint8_t>& bytes,
                        std::vector<std::string>& notes, std::string& error, const std::function<int()>& stop,
                        const Exclusion& exclusion) {
    const std::function<int()> stopping = stop ? stop : [] { return platform::stop_request(); };
    const std::size_t cut = path.find_last_of("/\\");
    // The separator stays with the folder: "data/main.dic" splits into "data/" and "main.dic", and
    // a bare name gives an empty folder.
    const std::string folder = cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
    const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    DatabaseHold hold;
    hold.set_exclusion(exclusion);
    // A link at the name is no dictionary of a database here: it is
    // replaced itself, with nothing to hold or recover.
    if (fs.find(path) == platform::Found::file && !fs.is_link(path)) {
        format::Catalog catalog;
        if (!hold.take(fs, folder, name, error)) return false;
        // A dictionary that cannot be decoded names no files to recover;
        // then only a folder without pending journals is changed.
        if (decode_dictionary_bytes(path, hold.bytes(), catalog, error)) {
            if (!recover_pending_change(fs, folder, catalog, notes, error)) return false;
        } else if (pending_change(fs, folder, name).any()) {
            error = "a change cut off in " + platform::shown_folder(folder) + " is not finished, and " + path +
                    " cannot be read to finish it; nothing changed";
            return false;
        }
        // A failed decode leaves its text in `error` although the replacement goes on, so it is
        // cleared before a success could return with it.
        error.clear();
    }
    int signal = 0;
    std::string temp;
    const Replaced replaced = replace_file(fs, path, bytes, temp, [&] {
        // Windows renames nothing over a file held open: the hold ends here.
        hold.release();
        // The only place a stop is asked for: recovery is over and the new file written, but the
        // old dictionary is still in place. The number is kept for the message below.
        signal = stopping();
        return signal == 0;
    });
    switch (replaced) {
        case Replaced::done: return true;
        case Replaced::not_created: {
            // A mistyped folder is the usual cause: named as such.
            const std::string missing = platform::missing_folder(fs, folder);
            error = "cannot create a new file beside " + path + (missing.empty() ? "" : " (" + missing + ")") +
                    "; nothing changed";
            break;
        }
        case Replaced::dropped:
            error = "stopped by signal " + std::to_string(signal) + " before " + path + " was replaced; nothing changed";
            break;
        case Replaced::not_written:
        case Replaced::not_renamed: error = "cannot write " + path + "; nothing changed"; break;
    }
    return false;
}

}  // namespace change
