// The journal of a move, the move itself and its completion after a kill.
#include "tools/base/move_into_place.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/dos_path.h"
#include "platform/durable_files.h"
#include "tools/base/common.h"

namespace tools {

namespace {

namespace fs = std::filesystem;

std::string host(const std::string& folder, const std::string& name) {
    return platform::resolve_host_path(join_path(folder, name));
}

std::string host_folder(const std::string& folder) {
    return folder.empty() ? std::string(".") : platform::resolve_host_path(folder);
}

void step(const MoveStepHook& hook, const std::string& what) {
    if (hook) hook(what);
}

// The journal's text: a first line naming it, the work folder, one line per
// file, and a last line "end" that shows the journal is complete.
std::string journal_text(const std::string& work, const std::vector<std::string>& files) {
    std::string text = "kvmove 1\nwork " + work + "\n";
    for (const auto& f : files) text += "file " + f + "\n";
    return text + "end\n";
}

bool parse_journal(const std::string& path, std::string& work, std::vector<std::string>& files) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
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

bool write_synced(const std::string& path, const std::string& text) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out << text;
        out.flush();
        if (!out) return false;
    }
    return platform::sync_file(path);
}

// Renames the files still in the work folder into the folder, then removes
// the journal and the work folder. Files missing from the work folder were
// moved before the interruption.
bool complete_move(const std::string& folder, const std::string& work, const std::vector<std::string>& files,
                   std::string& error, const MoveStepHook& hook) {
    std::error_code ec;
    for (const auto& f : files) {
        const std::string from = host(join_path(folder, work), f);
        if (!fs::exists(from, ec)) continue;
        step(hook, "rename " + f);
        fs::rename(from, host(folder, f), ec);
        if (ec) {
            error = "cannot move " + f + " into " + (folder.empty() ? "." : folder) + ": " + ec.message();
            return false;
        }
    }
    step(hook, "sync folder");
    if (!platform::sync_folder(host_folder(folder))) {
        error = "cannot sync the folder " + (folder.empty() ? "." : folder);
        return false;
    }
    // The work folder goes before the journal, so that no run is left
    // with a work folder and no journal to say what it is.
    step(hook, "remove work folder");
    fs::remove_all(host(folder, work), ec);
    step(hook, "remove journal");
    if (!fs::remove(host(folder, kMoveJournal), ec) || ec) {
        error = std::string("cannot remove ") + kMoveJournal + (ec ? ": " + ec.message() : "");
        return false;
    }
    step(hook, "sync folder");
    platform::sync_folder(host_folder(folder));
    return true;
}

}  // namespace

bool move_into_place(const std::string& folder, const std::string& work, const std::vector<std::string>& files,
                     std::string& error, const MoveStepHook& hook) {
    const std::string work_path = host(folder, work);
    for (const auto& f : files) {
        step(hook, "sync " + f);
        if (!platform::sync_file(host(join_path(folder, work), f))) {
            error = "cannot sync " + join_path(work, f);
            return false;
        }
    }
    step(hook, "sync work folder");
    if (!platform::sync_folder(work_path)) {
        error = "cannot sync the folder " + work;
        return false;
    }
    const std::string draft = host(folder, kMoveJournalDraft);
    std::error_code ec;
    step(hook, "write journal");
    if (!write_synced(draft, journal_text(work, files))) {
        fs::remove(draft, ec);
        error = std::string("cannot write ") + kMoveJournalDraft;
        return false;
    }
    step(hook, "rename journal");
    fs::rename(draft, host(folder, kMoveJournal), ec);
    if (ec) {
        fs::remove(draft, ec);
        error = std::string("cannot rename ") + kMoveJournalDraft + ": " + ec.message();
        return false;
    }
    // From the folder's sync on, the move is decided: a rerun finishes it.
    step(hook, "sync folder");
    if (!platform::sync_folder(host_folder(folder))) {
        error = "cannot sync the folder " + (folder.empty() ? "." : folder) +
                "; the next kvload or kvrepair run finishes the move";
        return false;
    }
    if (!complete_move(folder, work, files, error, hook)) {
        error += "; the next kvload or kvrepair run finishes the move";
        return false;
    }
    return true;
}

MoveRecovery finish_interrupted_move(const std::string& folder, std::string& detail, const MoveStepHook& hook) {
    std::error_code ec;
    const std::string journal = host(folder, kMoveJournal);
    const std::string draft = host(folder, kMoveJournalDraft);
    if (!fs::exists(journal, ec)) {
        if (!fs::exists(draft, ec)) return MoveRecovery::none;
        std::string work;
        std::vector<std::string> files;
        const bool named = parse_journal(draft, work, files);
        step(hook, "remove draft journal");
        fs::remove(draft, ec);
        detail = std::string("a move that had not begun was dropped (") + kMoveJournalDraft + " removed)";
        if (named) fs::remove_all(host(folder, work), ec);
        return MoveRecovery::undone;
    }
    std::string work;
    std::vector<std::string> files;
    if (!parse_journal(journal, work, files)) {
        detail = std::string(kMoveJournal) + " cannot be read; move the files named in it by hand";
        return MoveRecovery::failed;
    }
    std::ostringstream names;
    for (std::size_t i = 0; i < files.size(); ++i) names << (i ? ", " : "") << files[i];
    std::string error;
    if (!complete_move(folder, work, files, error, hook)) {
        detail = "the move from " + work + " (" + names.str() + ") cannot be finished: " + error;
        return MoveRecovery::failed;
    }
    detail = "finished the interrupted move from " + work + " (" + names.str() + ")";
    return MoveRecovery::finished;
}

bool move_pending(const std::string& folder) {
    std::error_code ec;
    return fs::exists(host(folder, kMoveJournal), ec);
}

}  // namespace tools
