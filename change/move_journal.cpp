// The journal of a move, the move itself and its completion after a kill.
#include "change/move_journal.h"

#include <cstdio>
#include <sstream>

#include "format/dictionary.h"
#include "format/catalog.h"
#include "change/undo_journal.h"
#include "change/database_files.h"
#include "change/hold.h"

namespace change {

namespace {

std::string hex(std::uint64_t v) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
    return text;
}

struct MoveFile {
    std::string name;
    bool had_old = false;
    std::uint64_t old_hash = 0;
    std::uint64_t new_hash = 0;
};

// The journal's text: a first line naming it, the work folder, one line per
// file with the hashes of the file it replaces ("-" for none) and of the new
// one, and a last line "end" that shows the journal is complete.
std::string journal_text(const std::string& work, const std::vector<MoveFile>& files) {
    std::string text = "kvmove 2\nwork " + work + "\n";
    for (const auto& f : files)
        text += "file " + f.name + " " + (f.had_old ? hex(f.old_hash) : std::string("-")) + " " + hex(f.new_hash) + "\n";
    return text + "end\n";
}

bool parse_hash(const std::string& text, std::uint64_t& v) {
    if (text.size() != 16) return false;
    v = 0;
    for (char ch : text) {
        int d = ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10 : -1;
        if (d < 0) return false;
        v = v << 4 | static_cast<std::uint64_t>(d);
    }
    return true;
}

bool read_whole(platform::FileSystem& fs, const std::string& path, std::string& text) {
    const platform::Handle h = fs.open_no_follow(path, platform::Access::read, platform::Share::none);
    if (!h) return false;
    const long long size = fs.size(h);
    bool ok = size >= 0 && size < (1 << 20);
    text.assign(ok ? static_cast<std::size_t>(size) : 0, '\0');
    std::size_t done = 0;
    while (ok && done < text.size()) {
        const long got = fs.read_at(h, done, text.data() + done, text.size() - done);
        if (got <= 0) ok = false;
        else done += static_cast<std::size_t>(got);
    }
    fs.close(h);
    return ok;
}

// False when the text is not a complete journal of this form.
bool parse_journal(const std::string& text, std::string& work, std::vector<MoveFile>& files) {
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != "kvmove 2") return false;
    if (!std::getline(in, line) || line.rfind("work ", 0) != 0) return false;
    work = line.substr(5);
    while (std::getline(in, line)) {
        if (line == "end") return true;
        std::istringstream words(line);
        std::string file, old_hash, new_hash, extra;
        MoveFile f;
        if (!(words >> file >> f.name >> old_hash >> new_hash) || (words >> extra) || file != "file") return false;
        f.had_old = old_hash != "-";
        if ((f.had_old && !parse_hash(old_hash, f.old_hash)) || !parse_hash(new_hash, f.new_hash)) return false;
        files.push_back(f);
    }
    return false;  // no "end": the journal is cut off
}

// Why the journal may not be followed, or "" when it may: it names a work
// folder of ours that is a real folder, and only files of the database.
std::string refusal(platform::FileSystem& fs, const std::string& folder, const std::string& work,
                    const std::vector<MoveFile>& files, const std::set<std::string>& allowed) {
    if (work != kLoadWorkFolder && work != kRepairWorkFolder)
        return "it names the work folder \"" + work + "\", which is not one of kvload's or kvrepair's";
    const std::string work_path = platform::join_path(folder, work);
    if (fs.is_link(work_path)) return "its work folder " + work + " is a link";
    for (const auto& f : files) {
        if (f.name.empty() || f.name.find_first_of("/\\:") != std::string::npos || !allowed.count(platform::upper_name(f.name)))
            return "it names " + f.name + ", which is not a key or data file of this database";
        if (fs.is_link(platform::join_path(work_path, f.name))) return platform::join_path(work, f.name) + " is a link";
    }
    return "";
}

// Each file must be as the cut-off move left it: still in the work folder
// with the old file (or none) in place, or moved, with the new file in
// place. Returns the files another program wrote since.
std::string foreign_files(platform::FileSystem& fs, const std::string& folder, const std::string& work,
                          const std::vector<MoveFile>& files) {
    std::string list;
    for (const auto& f : files) {
        const std::string target = platform::join_path(folder, f.name);
        std::uint64_t hash = 0;
        bool exists = false;
        const bool waiting = fs.find(platform::join_path(platform::join_path(folder, work), f.name)) == platform::Found::file;
        bool fine = !fs.is_link(target) && file_hash(fs, target, hash, exists);
        // Moved, or (a power loss may keep the name in both folders) about
        // to be; or still waiting with the old file (or none) in place.
        if (fine)
            fine = (exists && hash == f.new_hash) ||
                   (waiting && (f.had_old ? exists && hash == f.old_hash : !exists));
        if (!fine) list += (list.empty() ? "" : ", ") + f.name;
    }
    return list;
}

// Renames the files still in the work folder into the folder, then removes
// the journal and the work folder. Files missing from the work folder were
// moved before the interruption.
bool complete_move(platform::FileSystem& fs, const std::string& folder, const std::string& work,
                   const std::vector<MoveFile>& files, const std::string& journal, std::string& error,
                   const StepHook& hook) {
    for (const auto& f : files) {
        const std::string from = platform::join_path(platform::join_path(folder, work), f.name);
        if (fs.find(from) != platform::Found::file) continue;
        take_step(hook, "rename " + f.name);
        if (!fs.rename_replacing(from, platform::join_path(folder, f.name))) {
            error = "cannot move " + f.name + " into " + platform::shown_folder(folder);
            return false;
        }
    }
    take_step(hook, "sync folder");
    if (!fs.sync_folder(platform::shown_folder(folder))) {
        error = "cannot sync the folder " + platform::shown_folder(folder);
        return false;
    }
    // The work folder goes before the journal, so that no run is left
    // with a work folder and no journal to say what it is.
    take_step(hook, "remove work folder");
    fs.remove_folder(platform::join_path(folder, work));
    take_step(hook, "remove journal");
    if (!fs.remove(platform::join_path(folder, journal))) {
        error = "cannot remove " + journal;
        return false;
    }
    take_step(hook, "sync folder");
    fs.sync_folder(platform::shown_folder(folder));
    return true;
}

// Writes the draft journal, created new (never through a link: a name
// that exists, link or file, is removed itself first), and syncs it.
bool write_draft(platform::FileSystem& fs, const std::string& path, const std::string& text) {
    if (fs.find(path) != platform::Found::nothing || fs.is_link(path)) fs.remove(path);
    const platform::Handle h = fs.create_new(path);
    if (!h) return false;
    std::size_t done = 0;
    bool ok = true;
    while (ok && done < text.size()) {
        const long put = fs.write_at(h, done, text.data() + done, text.size() - done);
        if (put <= 0) ok = false;
        else done += static_cast<std::size_t>(put);
    }
    ok = ok && fs.sync(h);
    return fs.close(h) && ok;
}

bool dropped(std::string& error) {
    error = "the move was dropped before its journal was in place";
    return false;
}

}  // namespace

void drop_move(platform::FileSystem& fs, const std::string& folder, const std::string& work) {
    // A draft is written only when every file is in the work folder: the
    // files name it.
    std::vector<std::string> left;
    const std::string work_path = platform::join_path(folder, work);
    if (!fs.is_link(work_path) && fs.list_folder(work_path, left) && !left.empty())
        fs.remove(platform::join_path(folder, journal_names(file_prefix_of(left.front())).move_draft));
    fs.remove_folder(work_path);
}

bool move_journal_files(platform::FileSystem& fs, const std::string& path, std::vector<std::string>& names) {
    std::string text, work;
    std::vector<MoveFile> files;
    if (fs.is_link(path) || !read_whole(fs, path, text) || !parse_journal(text, work, files)) return false;
    for (const MoveFile& f : files) names.push_back(f.name);
    return true;
}

bool move_into_place(platform::FileSystem& fs, const std::string& folder, const std::string& work,
                     const std::vector<std::string>& files, std::string& error, const StepHook& hook) {
    const std::string work_path = platform::join_path(folder, work);
    const JournalNames journal = journal_names(files.empty() ? std::string() : file_prefix_of(files.front()));
    std::vector<MoveFile> moves;
    for (const auto& name : files) {
        const std::string path = platform::join_path(work_path, name);
        if (!take_step(hook, "sync " + name, true)) return dropped(error);
        const platform::Handle h = fs.open_no_follow(path, platform::Access::read_write, platform::Share::none);
        const bool synced = h && fs.sync(h);
        if (h) fs.close(h);
        MoveFile m;
        m.name = name;
        bool exists = false;
        if (!synced || !file_hash(fs, path, m.new_hash, exists) || !exists) {
            error = "cannot sync " + platform::join_path(work, name);
            return false;
        }
        if (!file_hash(fs, platform::join_path(folder, name), m.old_hash, m.had_old) || fs.is_link(platform::join_path(folder, name))) {
            error = "cannot read " + platform::join_path(folder, name) + ", or it is a link";
            return false;
        }
        moves.push_back(m);
    }
    if (!take_step(hook, "sync work folder", true)) return dropped(error);
    if (!fs.sync_folder(work_path)) {
        error = "cannot sync the folder " + work;
        return false;
    }
    const std::string draft = platform::join_path(folder, journal.move_draft);
    if (!take_step(hook, "write journal", true)) return dropped(error);
    if (!write_draft(fs, draft, journal_text(work, moves))) {
        fs.remove(draft);
        error = "cannot write " + journal.move_draft;
        return false;
    }
    if (!take_step(hook, "rename journal", true)) return dropped(error);
    // Kept out through the move: a node that opened a file since the hold
    // drops it here, with the folder as it was.
    if (hook.keep_out && !hook.keep_out(error)) {
        drop_move(fs, folder, work);
        return false;
    }
    if (!fs.rename_replacing(draft, platform::join_path(folder, journal.move))) {
        fs.remove(draft);
        error = "cannot rename " + journal.move_draft;
        return false;
    }
    // From the folder's sync on, the move is decided: a rerun finishes it.
    take_step(hook, "sync folder");
    if (!fs.sync_folder(platform::shown_folder(folder))) {
        error = "cannot sync the folder " + platform::shown_folder(folder) +
                "; the next kvload or kvrepair run finishes the move";
        return false;
    }
    if (!complete_move(fs, folder, work, moves, journal.move, error, hook)) {
        error += "; the next kvload or kvrepair run finishes the move";
        return false;
    }
    return true;
}

Recovery finish_interrupted_move(platform::FileSystem& fs, const std::string& folder, const JournalNames& names,
                                 const std::set<std::string>& allowed, std::string& detail,
                                 const StepHook& hook) {
    const std::string& journal_name = names.move;
    const std::string& draft_name = names.move_draft;
    const std::string journal = platform::join_path(folder, journal_name);
    const std::string draft = platform::join_path(folder, draft_name);
    const bool shared = journal_name == kSharedMoveJournal;
    // Under the shared name, a journal naming none of this database's files
    // is another database's.
    const auto others = [&](const std::vector<MoveFile>& files) {
        if (!shared) return false;
        for (const MoveFile& f : files)
            if (allowed.count(platform::upper_name(f.name))) return false;
        return true;
    };
    if (fs.is_link(journal)) {
        detail = journal_name + " is a link, not a journal of ours; nothing moved (remove it by hand)";
        return Recovery::refused;
    }
    for (const std::string* name : {&journal_name, &draft_name}) {
        if (fs.file_kind(platform::join_path(folder, *name)) != platform::FileKind::other) continue;
        detail = *name + " is a FIFO or a device, not a journal of ours; nothing moved (remove it by hand)";
        return Recovery::refused;
    }
    if (fs.find(journal) == platform::Found::nothing) {
        if (fs.find(draft) == platform::Found::nothing && !fs.is_link(draft)) return Recovery::none;
        std::string text, work;
        std::vector<MoveFile> files;
        const bool parsed = !fs.is_link(draft) && read_whole(fs, draft, text) && parse_journal(text, work, files);
        if (parsed && others(files)) return Recovery::none;
        const bool named = parsed && (work == kLoadWorkFolder || work == kRepairWorkFolder) &&
                           !fs.is_link(platform::join_path(folder, work));
        take_step(hook, "remove draft journal");
        fs.remove(draft);
        detail = "a move that had not begun was dropped (" + draft_name + " removed)";
        if (named) fs.remove_folder(platform::join_path(folder, work));
        return Recovery::dropped_draft;
    }
    std::string text, work;
    std::vector<MoveFile> files;
    if (!read_whole(fs, journal, text) || !parse_journal(text, work, files)) {
        detail = journal_name + " cannot be read (or is larger than a journal of ours); move the files named in it "
                 "by hand";
        return Recovery::failed;
    }
    if (others(files)) return Recovery::none;
    std::ostringstream listed;
    for (std::size_t i = 0; i < files.size(); ++i) listed << (i ? ", " : "") << files[i].name;
    const std::string why = refusal(fs, folder, work, files, allowed);
    if (!why.empty()) {
        detail = journal_name + " is refused: " + why + "; nothing moved";
        return Recovery::refused;
    }
    const std::string foreign = foreign_files(fs, folder, work, files);
    if (!foreign.empty()) {
        detail = journal_name + " holds a move from " + work + " that a stop cut off, but another "
                 "program has written " + foreign + " since; nothing moved and the journal kept";
        return Recovery::refused;
    }
    std::string error;
    if (!complete_move(fs, folder, work, files, journal_name, error, hook)) {
        detail = "the move from " + work + " (" + listed.str() + ") cannot be finished: " + error;
        return Recovery::failed;
    }
    detail = "finished the interrupted move from " + work + " (" + listed.str() + ")";
    return Recovery::finished;
}

Recovery finish_interrupted_move(platform::FileSystem& fs, const std::string& folder, std::string& detail,
                                 const StepHook& hook) {
    format::Catalog c;
    std::string error;
    if (!load_dictionary(fs, platform::join_path(folder, kDefaultDictionary), c, error)) {
        detail = error;
        return Recovery::failed;
    }
    const std::set<std::string> allowed = database_file_names(c);
    const Recovery own = finish_interrupted_move(fs, folder, journal_names(c.file_prefix), allowed, detail, hook);
    if (own != Recovery::none) return own;
    return finish_interrupted_move(fs, folder, {"", kSharedMoveJournal, kSharedMoveJournalDraft}, allowed, detail,
                                   hook);
}

}  // namespace change
