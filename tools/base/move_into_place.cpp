// The journal of a move, the move itself and its completion after a kill.
#include "tools/base/move_into_place.h"

#include <sstream>

#include "tools/base/common.h"

namespace tools {

namespace {

std::string shown(const std::string& folder) { return folder.empty() ? "." : folder; }

// The journal's text: a first line naming it, the work folder, one line per
// file, and a last line "end" that shows the journal is complete.
std::string journal_text(const std::string& work, const std::vector<std::string>& files) {
    std::string text = "kvmove 1\nwork " + work + "\n";
    for (const auto& f : files) text += "file " + f + "\n";
    return text + "end\n";
}

bool parse_journal(platform::FileSystem& fs, const std::string& path, std::string& work,
                   std::vector<std::string>& files) {
    std::string text, error;
    if (!read_text_file(fs, path, text, error)) return false;
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != "kvmove 1") return false;
    if (!std::getline(in, line) || line.rfind("work ", 0) != 0) return false;
    work = line.substr(5);
    if (work.empty() || work.find_first_of("/\\:") != std::string::npos || work == "." || work == "..") return false;
    while (std::getline(in, line)) {
        if (line == "end") return true;
        if (line.rfind("file ", 0) != 0) return false;
        const std::string name = line.substr(5);
        if (name.empty() || name.find_first_of("/\\:") != std::string::npos) return false;
        files.push_back(name);
    }
    return false;  // no "end": the journal is cut off
}

// Syncs the file's bytes through to the disk.
bool sync_file(platform::FileSystem& fs, const std::string& path) {
    const platform::Handle h = fs.open(path, platform::Access::read, platform::Share::none);
    if (!h) return false;
    const bool ok = fs.sync(h);
    return fs.close(h) && ok;
}

// Renames the files still in the work folder into the folder, then removes
// the journal and the work folder. Files missing from the work folder were
// moved before the interruption.
bool complete_move(platform::FileSystem& fs, const std::string& folder, const std::string& work,
                   const std::vector<std::string>& files, std::string& error) {
    for (const auto& f : files) {
        const std::string from = join_path(join_path(folder, work), f);
        if (fs.find(from) == platform::Found::nothing) continue;
        if (!fs.rename_replacing(from, join_path(folder, f))) {
            error = "cannot move " + f + " into " + shown(folder);
            return false;
        }
    }
    if (!fs.sync_folder(folder)) {
        error = "cannot sync the folder " + shown(folder);
        return false;
    }
    // The work folder goes before the journal, so that no run is left
    // with a work folder and no journal to say what it is.
    fs.remove_folder(join_path(folder, work));
    if (!fs.remove(join_path(folder, kMoveJournal))) {
        error = std::string("cannot remove ") + kMoveJournal;
        return false;
    }
    fs.sync_folder(folder);
    return true;
}

}  // namespace

bool move_into_place(platform::FileSystem& fs, const std::string& folder, const std::string& work,
                     const std::vector<std::string>& files, std::string& error) {
    const std::string work_path = join_path(folder, work);
    for (const auto& f : files) {
        if (!sync_file(fs, join_path(work_path, f))) {
            error = "cannot sync " + join_path(work, f);
            return false;
        }
    }
    if (!fs.sync_folder(work_path)) {
        error = "cannot sync the folder " + work;
        return false;
    }
    const std::string draft = join_path(folder, kMoveJournalDraft);
    const std::string text = journal_text(work, files);
    if (!write_synced(fs, draft, std::vector<std::uint8_t>(text.begin(), text.end()))) {
        fs.remove(draft);
        error = std::string("cannot write ") + kMoveJournalDraft;
        return false;
    }
    if (!fs.rename_replacing(draft, join_path(folder, kMoveJournal))) {
        fs.remove(draft);
        error = std::string("cannot rename ") + kMoveJournalDraft;
        return false;
    }
    // From the folder's sync on, the move is decided: a rerun finishes it.
    if (!fs.sync_folder(folder)) {
        error = "cannot sync the folder " + shown(folder) + "; the next kvload or kvrepair run finishes the move";
        return false;
    }
    if (!complete_move(fs, folder, work, files, error)) {
        error += "; the next kvload or kvrepair run finishes the move";
        return false;
    }
    return true;
}

MoveRecovery finish_interrupted_move(platform::FileSystem& fs, const std::string& folder, std::string& detail) {
    const std::string journal = join_path(folder, kMoveJournal);
    const std::string draft = join_path(folder, kMoveJournalDraft);
    if (fs.find(journal) == platform::Found::nothing) {
        if (fs.find(draft) == platform::Found::nothing) return MoveRecovery::none;
        std::string work;
        std::vector<std::string> files;
        const bool named = parse_journal(fs, draft, work, files);
        fs.remove(draft);
        detail = std::string("a move that had not begun was dropped (") + kMoveJournalDraft + " removed)";
        if (named) fs.remove_folder(join_path(folder, work));
        return MoveRecovery::undone;
    }
    std::string work;
    std::vector<std::string> files;
    if (!parse_journal(fs, journal, work, files)) {
        detail = std::string(kMoveJournal) + " cannot be read; move the files named in it by hand";
        return MoveRecovery::failed;
    }
    std::ostringstream names;
    for (std::size_t i = 0; i < files.size(); ++i) names << (i ? ", " : "") << files[i];
    std::string error;
    if (!complete_move(fs, folder, work, files, error)) {
        detail = "the move from " + work + " (" + names.str() + ") cannot be finished: " + error;
        return MoveRecovery::failed;
    }
    detail = "finished the interrupted move from " + work + " (" + names.str() + ")";
    return MoveRecovery::finished;
}

bool move_pending(platform::FileSystem& fs, const std::string& folder) {
    return fs.find(join_path(folder, kMoveJournal)) != platform::Found::nothing;
}

}  // namespace tools
