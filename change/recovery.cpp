// The hold on a database and the one recovery of a change a stop cut off.
#include "change/recovery.h"

#include "format/catalog.h"
#include "change/database_files.h"
#include "platform/stop_signals.h"
#include "change/move_journal.h"

namespace tools {

bool DatabaseHold::take(platform::FileSystem& fs, const std::string& folder, const std::string& dictionary,
                        std::string& error) {
    release();
    path_ = join_path(folder, dictionary);
    if (fs.is_link(path_)) {
        error = path_ + " is a link; a tool changes only a dictionary that is a file of the folder";
        return false;
    }
    if (fs.find(path_) != platform::Found::file) {
        error = "cannot open " + path_;
        const std::string missing = missing_folder(fs, folder);
        if (!missing.empty())
            error += ": " + missing;
        else
            error += ": there is no dictionary " + dictionary + " in " + shown_folder(folder);
        return false;
    }
    const platform::Handle h = fs.open_no_follow(path_, platform::Access::read, platform::Share::deny_read_write);
    if (!h) {
        error = "cannot hold " + path_ + ": it is open in another program (another process: a node of the door, "
                "KVREPORT, KVUTIMSG or another tool); stop it first; nothing changed";
        return false;
    }
    const long long size = fs.size(h);
    bytes_.assign(size > 0 ? static_cast<std::size_t>(size) : 0, 0);
    std::size_t done = 0;
    bool ok = size >= 0;
    while (ok && done < bytes_.size()) {
        const long got = fs.read_at(h, done, bytes_.data() + done, bytes_.size() - done);
        if (got <= 0) ok = false;
        else done += static_cast<std::size_t>(got);
    }
    if (!ok) {
        fs.close(h);
        error = "cannot read " + path_;
        return false;
    }
    fs_ = &fs;
    handle_ = h;
    return true;
}

void DatabaseHold::release() {
    if (handle_ && fs_) fs_->close(handle_);
    handle_ = 0;
    fs_ = nullptr;
}

std::set<std::string> database_file_names(const format::Catalog& c) {
    std::set<std::string> names;
    for (int t = 0; t < static_cast<int>(c.record_types.size()); ++t) {
        names.insert(upper_name(format::key_file_name(c, t)));
        names.insert(upper_name(format::data_file_name(c, t)));
    }
    return names;
}

std::vector<std::string> pending_journals(platform::FileSystem& fs, const std::string& folder) {
    std::vector<std::string> found;
    for (const char* name : {kMoveJournal, kChangeJournal}) {
        const std::string path = join_path(folder, name);
        if (fs.find(path) != platform::Found::nothing || fs.is_link(path)) found.push_back(name);
    }
    return found;
}

bool recover_pending_change(platform::FileSystem& fs, const std::string& folder, const format::Catalog& c,
                            std::vector<std::string>& notes, std::string& error, const ChangeStepHook& hook) {
    const std::set<std::string> allowed = database_file_names(c);
    std::string detail;
    switch (finish_interrupted_move(fs, folder, allowed, detail, hook)) {
        case MoveRecovery::none: break;
        case MoveRecovery::finished:
        case MoveRecovery::undone: notes.push_back(detail); break;
        case MoveRecovery::failed:
        case MoveRecovery::refused: error = detail; return false;
    }
    detail.clear();
    switch (roll_back_change(fs, folder, allowed, detail, hook)) {
        case ChangeRecovery::none: break;
        case ChangeRecovery::dropped:
        case ChangeRecovery::undone: notes.push_back(detail); break;
        case ChangeRecovery::refused:
        case ChangeRecovery::failed: error = detail; return false;
    }
    return true;
}

bool begin_change(platform::FileSystem& fs, const std::string& folder, const std::string& dictionary,
                  DatabaseHold& hold, format::Catalog& catalog, std::vector<std::string>& notes, std::string& error,
                  const ChangeStepHook& hook) {
    if (!hold.take(fs, folder, dictionary, error)) return false;
    if (!decode_dictionary_bytes(hold.path(), hold.bytes(), catalog, error) ||
        !recover_pending_change(fs, folder, catalog, notes, error, hook)) {
        hold.release();
        return false;
    }
    return true;
}

bool replace_dictionary(platform::FileSystem& fs, const std::string& path, const std::vector<std::uint8_t>& bytes,
                        std::vector<std::string>& notes, std::string& error, const std::function<int()>& stop) {
    const std::function<int()> stopping = stop ? stop : [] { return platform::stop_request(); };
    const std::size_t cut = path.find_last_of("/\\");
    const std::string folder = cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
    const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    DatabaseHold hold;
    // A link at the name is no dictionary of a database here: it is
    // replaced itself, with nothing to hold or recover.
    if (fs.find(path) == platform::Found::file && !fs.is_link(path)) {
        format::Catalog catalog;
        if (!hold.take(fs, folder, name, error)) return false;
        // A dictionary that cannot be decoded names no files to recover;
        // then only a folder without pending journals is changed.
        if (decode_dictionary_bytes(path, hold.bytes(), catalog, error)) {
            if (!recover_pending_change(fs, folder, catalog, notes, error)) return false;
        } else if (!pending_journals(fs, folder).empty()) {
            error = "a change cut off in " + shown_folder(folder) + " is not finished, and " + path +
                    " cannot be read to finish it; nothing changed";
            return false;
        }
        error.clear();
    }
    // A name of our own beside the dictionary, created new; one a kill left
    // behind is removed first.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string left = path + "." + std::to_string(attempt) + ".new";
        if (fs.find(left) == platform::Found::file || fs.is_link(left)) fs.remove(left);
    }
    std::string temp;
    platform::Handle h = 0;
    for (int attempt = 0; attempt < 100 && !h; ++attempt) {
        temp = path + "." + std::to_string(attempt) + ".new";
        if (fs.find(temp) == platform::Found::nothing && !fs.is_link(temp)) h = fs.create_new(temp);
    }
    if (!h) {
        error = "cannot create a new file beside " + path + "; nothing changed";
        return false;
    }
    std::size_t done = 0;
    bool ok = true;
    while (ok && done < bytes.size()) {
        const long put = fs.write_at(h, done, bytes.data() + done, bytes.size() - done);
        if (put <= 0) ok = false;
        else done += static_cast<std::size_t>(put);
    }
    ok = fs.sync(h) && ok;
    ok = fs.close(h) && ok;
    // Windows renames nothing over a file held open: the hold ends here.
    hold.release();
    if (const int signal = stopping()) {
        fs.remove(temp);
        error = "stopped by signal " + std::to_string(signal) + " before " + path + " was replaced; nothing changed";
        return false;
    }
    if (!ok || !fs.rename_replacing(temp, path)) {
        fs.remove(temp);
        error = "cannot write " + path + "; nothing changed";
        return false;
    }
    fs.sync_folder(folder.empty() ? "." : folder);
    return true;
}

}  // namespace tools
