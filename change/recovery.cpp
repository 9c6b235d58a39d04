// The check for a pending change, its one recovery, and kvddl's change of a
// dictionary.
#include "change/recovery.h"

#include "change/database_files.h"
#include "change/move_journal.h"
#include "change/replace_file.h"
#include "change/undo_journal.h"
#include "platform/stop_signals.h"

namespace change {

std::vector<std::string> PendingChange::journals() const {
    std::vector<std::string> names;
    for (const std::string* name : {&move, &undo})
        if (!name->empty()) names.push_back(*name);
    return names;
}

PendingChange pending_change(platform::FileSystem& fs, const std::string& folder) {
    const auto found = [&](const char* name) {
        const std::string path = platform::join_path(folder, name);
        return fs.find(path) != platform::Found::nothing || fs.is_link(path) ? std::string(name) : std::string();
    };
    PendingChange p;
    p.move = found(kMoveJournal);
    p.undo = found(kChangeJournal);
    return p;
}

bool recover_pending_change(platform::FileSystem& fs, const std::string& folder, const format::Catalog& c,
                            std::vector<std::string>& notes, std::string& error, const StepHook& hook) {
    const std::set<std::string> allowed = database_file_names(c);
    std::string detail;
    for (int journal = 0; journal < 2; ++journal) {
        detail.clear();
        const Recovery done = journal == 0 ? finish_interrupted_move(fs, folder, allowed, detail, hook)
                                           : roll_back_change(fs, folder, allowed, detail, hook);
        switch (done) {
            case Recovery::none: break;
            case Recovery::dropped_draft:
            case Recovery::finished:
            case Recovery::rolled_back: notes.push_back(detail); break;
            case Recovery::refused:
            case Recovery::failed: error = detail; return false;
        }
    }
    return true;
}

bool begin_change(platform::FileSystem& fs, const std::string& folder, const std::string& dictionary,
                  DatabaseHold& hold, format::Catalog& catalog, std::vector<std::string>& notes, std::string& error,
                  const StepHook& hook, bool recover) {
    if (!hold.take(fs, folder, dictionary, error)) return false;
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
        } else if (pending_change(fs, folder).any()) {
            error = "a change cut off in " + platform::shown_folder(folder) + " is not finished, and " + path +
                    " cannot be read to finish it; nothing changed";
            return false;
        }
        error.clear();
    }
    int signal = 0;
    std::string temp;
    const Replaced replaced = replace_file(fs, path, bytes, temp, [&] {
        // Windows renames nothing over a file held open: the hold ends here.
        hold.release();
        signal = stopping();
        return signal == 0;
    });
    switch (replaced) {
        case Replaced::done: return true;
        case Replaced::not_created: error = "cannot create a new file beside " + path + "; nothing changed"; break;
        case Replaced::dropped:
            error = "stopped by signal " + std::to_string(signal) + " before " + path + " was replaced; nothing changed";
            break;
        case Replaced::not_written:
        case Replaced::not_renamed: error = "cannot write " + path + "; nothing changed"; break;
    }
    return false;
}

}  // namespace change
