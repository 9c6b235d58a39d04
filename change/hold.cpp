// Taking the hold on a database, and the names of its files.
#include "change/hold.h"

#include "change/database_files.h"
#include "change/move_journal.h"
#include "change/undo_journal.h"
#include "format/catalog.h"
#include "platform/clock.h"
#include "platform/std_streams.h"

namespace change {

namespace {

// Cuts at the last separator of either kind: "db/KV010000.dat" gives "KV010000.dat", and a path
// without one comes back whole.
std::string file_name(const std::string& path) {
    const std::size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The key and data file names of a database as its dictionary spells them.
std::vector<std::string> file_names_of(const format::Catalog& c) {
    // Key name, then data name, for each record type in catalog order. The hold and the notice for
    // readers both build on this list.
    std::vector<std::string> names;
    for (int t = 0; t < static_cast<int>(c.record_types.size()); ++t) {
        names.push_back(format::key_file_name(c, t));
        names.push_back(format::data_file_name(c, t));
    }
    return names;
}

// A tool of ours holds the database folder.
std::string held_folder_message(const std::string& folder, const std::string& who) {
    return "the database in " + platform::shown_folder(folder) + " is open in another program (another process: " +
           (who.empty() ? std::string("a sysop tool") : who) + ", changing the database)";
}

// Another process has the file at `path` open (`who`, when known).
std::string open_elsewhere_message(const std::string& path, const std::string& who) {
    return file_name(path) + " is open in " +
           (who.empty() ? std::string("another program (another process: a node of the door or another tool)")
                        : who + ", another process (a node of the door or another program)") +
           "; nothing changed. Try again when it has closed the database.";
}

}  // namespace

// Keeps other processes out of every file of the database, the dictionary
// first (its hold is then opened through the lease), and reads the
// dictionary through the hold.
bool DatabaseHold::keep_out_files(platform::FileSystem& fs, const std::string& folder, std::string& error) {
    // Works in three stages: the dictionary is leased, opened and read; the names found in it are
    // leased; then it is decided whether a hold without leases will do. On false the caller must
    // call release(), as a lease, the handle or both may already be held.
    const int break_seconds = fs.lease_break_time();
    // A negative break time does not rule leases out. Otherwise it must cover three times the
    // commit bound: were the bound 5 s, a break time of 15 would do and 14 would not.
    const bool leases_allowed = break_seconds < 0 || break_seconds >= 3 * kCommitBoundSeconds;
    bool unavailable = false;
    std::string busy;
    kept_files_.clear();
    // Results go into the variables above instead of a return value. `busy` keeps the message for
    // the first file found open, while `unavailable` stays set once one file could not be leased.
    const auto keep = [&](const std::string& path) {
        platform::LeaseTaken taken = platform::LeaseTaken::unavailable;
        if (leases_allowed) {
            taken = fs.keep_out(path);
        } else {
            // Without leases the files can still be checked for being open at this moment. The
            // answers "no" and "unknown" leave `taken` at unavailable, so the fallback at the end
            // applies.
            switch (fs.open_elsewhere(path)) {
                case platform::OpenElsewhere::yes: taken = platform::LeaseTaken::open_elsewhere; break;
                case platform::OpenElsewhere::no:
                case platform::OpenElsewhere::unknown: break;
            }
        }
        if (taken == platform::LeaseTaken::taken) keeping_out_ = true;
        if (taken == platform::LeaseTaken::unavailable) unavailable = true;
        if (taken == platform::LeaseTaken::open_elsewhere && busy.empty()) {
            busy = open_elsewhere_message(path, fs.opener(path));
        }
    };
    keep(path_);
    if (!busy.empty()) {
        error = busy;
        return false;
    }
    const platform::Handle h = fs.open_no_follow(path_, platform::Access::read, platform::Share::deny_read_write);
    if (!h) {
        error = "cannot hold " + path_ + ": it is open in another program (another process: a node of the door, "
                "KVREPORT, KVUTIMSG or another tool); stop it first; nothing changed";
        return false;
    }
    // Stored at once, so that release() closes it whichever later step fails.
    handle_ = h;
    const long long size = fs.size(h);
    bytes_.assign(size > 0 ? static_cast<std::size_t>(size) : 0, 0);
    std::size_t done = 0;
    bool ok = size >= 0;
    // A read may return less than asked, so the loop goes on from `done`. A return of 0 or less
    // before the expected size is a failure, not a short dictionary. An empty file skips the loop
    // and leaves `bytes_` empty.
    while (ok && done < bytes_.size()) {
        const long got = fs.read_at(h, done, bytes_.data() + done, bytes_.size() - done);
        if (got <= 0) ok = false;
        else done += static_cast<std::size_t>(got);
    }
    if (!ok) {
        error = "cannot read " + path_;
        return false;
    }
    // Every key and data file the dictionary names, and the journals.
    std::vector<std::string> names = {kSharedMoveJournal, kSharedMoveJournalDraft, kSharedChangeJournal};
    format::Catalog c;
    std::string ignored;
    // A dictionary that does not decode does not fail the hold: only the shared journal names are
    // then kept out, and `kept_files_` stays empty.
    if (decode_dictionary_bytes(path_, bytes_, c, ignored)) {
        const JournalNames own = journal_names(c.file_prefix);
        for (const std::string& name : {own.undo, own.move, own.move_draft}) names.push_back(name);
        for (const std::string& name : file_names_of(c)) {
            names.push_back(name);
            // Only key and data files go in here, not the journals or the dictionary;
            // keep_out_again walks this list.
            kept_files_.push_back(platform::join_path(folder, name));
        }
    }
    for (const std::string& name : names) {
        const std::string path = platform::join_path(folder, name);
        // Only files of ours are leased: recovery refuses anything else
        // planted under a journal's name.
        if (fs.find(path) == platform::Found::file && !fs.is_link(path) &&
            fs.file_kind(path) != platform::FileKind::other)
            keep(path);
        if (!busy.empty()) {
            error = busy;
            return false;
        }
    }
    // Leases are all or nothing: if one file could not be leased, those already taken are given
    // back. With `keeping_out_` false, broken() then answers empty and keep_out_again() answers
    // true without looking.
    if (unavailable || !leases_allowed) {
        if (keeping_out_) fs.let_in();
        keeping_out_ = false;
        std::string why = "cannot keep other programs out of this database on this file system";
        if (!leases_allowed)
            why += " (the system breaks a lease after " + std::to_string(break_seconds) + " s, below the " +
                   std::to_string(3 * kCommitBoundSeconds) + " s a change needs; see /proc/sys/fs/lease-break-time)";
        // The condition copies the setting into the member and then tests it. take() reads the
        // member to stop at once, since waiting would not make leases available.
        if (exclusive_refusal_ = exclusion_.exclusive; exclusive_refusal_) {
            error = why + "; --exclusive: nothing changed";
            return false;
        }
        // From here the hold still succeeds, resting on the dictionary handle and the folder hold
        // alone.
        why += "; a node of the door that opens it meanwhile may see the change half done";
        if (exclusion_.notice) exclusion_.notice(why);
        else platform::write_standard_error(why + "\n");
    }
    return true;
}

bool DatabaseHold::take(platform::FileSystem& fs, const std::string& folder, const std::string& dictionary,
                        std::string& error) {
    // Gives up whatever an earlier take() still holds, so the object can be used again.
    release();
    path_ = platform::join_path(folder, dictionary);
    // The link test comes first, so that the kind and presence tests below are asked of the
    // folder's own entry. These refusals are final; only a busy database is retried in the loop.
    if (fs.is_link(path_)) {
        error = path_ + " is a link; a tool changes only a dictionary that is a file of the folder";
        return false;
    }
    if (fs.file_kind(path_) == platform::FileKind::other) {
        error = path_ + " " + kNotAFile + "; nothing changed";
        return false;
    }
    if (fs.find(path_) != platform::Found::file) {
        error = "cannot open " + path_;
        const std::string missing = platform::missing_folder(fs, folder);
        if (!missing.empty())
            error += ": " + missing;
        else
            error += ": there is no dictionary " + dictionary + " in " + platform::shown_folder(folder);
        return false;
    }
    // Must be set before the first try: release() gives back leases and closes the handle only
    // through `fs_`.
    fs_ = &fs;
    platform::Clock& clock = platform::host_clock();
    const std::int64_t until = clock.calendar_time() + exclusion_.wait_seconds;
    for (;;) {
        bool kept = false;
        exclusive_refusal_ = false;
        // The folder hold is taken before any file is touched, so two tools meet here and not
        // halfway through the files.
        if (fs.hold_folder(folder, folder_hold_) == platform::LockResult::held) {
            const std::string who = fs.folder_holder(folder);
            error = held_folder_message(folder, who) + "; nothing changed";
        } else {
            kept = keep_out_files(fs, folder, error);
        }
        if (kept) return true;
        // A failed try gives everything back, so nothing is held during the wait. release() also
        // clears `fs_`, which is why it is set again for the next try.
        release();
        fs_ = &fs;
        // The time is checked after the try, so a wait of 0 seconds still makes one attempt.
        // `error` keeps the message of the last one.
        if (exclusive_refusal_ || clock.calendar_time() >= until) break;
        for (int step = 0; step < 25; ++step) clock.sleep_step();
    }
    fs_ = nullptr;
    return false;
}

void DatabaseHold::release() {
    // The leases are given back before the hold ends.
    if (keeping_out_ && fs_) fs_->let_in();
    // Clearing the flag and the handle makes a second release() harmless for both. `path_`,
    // `bytes_` and `kept_files_` keep their old values until the next take() fills them again.
    keeping_out_ = false;
    if (handle_ && fs_) fs_->close(handle_);
    handle_ = 0;
    folder_hold_.release();
    fs_ = nullptr;
}

// An empty answer means either that no opener was reported or that no leases are kept, so it says
// nothing about a hold that fell back to working without them.
std::string DatabaseHold::broken() const { return fs_ && keeping_out_ ? fs_->kept_out_opener() : std::string(); }

bool DatabaseHold::keep_out_again(std::string& error) {
    // With no leases there is nothing to renew, and the change goes on under the fallback accepted
    // in keep_out_files.
    if (!fs_ || !keeping_out_) return true;
    for (const std::string& path : kept_files_) {
        if (fs_->find(path) != platform::Found::file) continue;
        // Only a file that is open elsewhere stops the change; a lease that is merely unavailable
        // at this point does not.
        if (fs_->keep_out_through_commit(path) == platform::LeaseTaken::open_elsewhere) {
            error = open_elsewhere_message(path, fs_->opener(path));
            return false;
        }
    }
    return true;
}

// Asks broken() again for the name, so call it only while broken() is not empty; otherwise the
// sentence starts without a file name.
std::string DatabaseHold::broken_message() const {
    return file_name(broken()) + " was opened by a node of the door or another program while the change was "
                                 "being made; nothing changed. Try again when it has closed the database.";
}

// Only looks and takes no hold: another tool may take the folder right after this returns true. A
// wait of 0 looks once.
bool wait_for_folder(platform::FileSystem& fs, const std::string& folder, int wait_seconds, std::string& error) {
    platform::Clock& clock = platform::host_clock();
    const std::int64_t until = clock.calendar_time() + wait_seconds;
    for (;;) {
        const std::string who = fs.folder_holder(folder);
        if (who.empty()) return true;
        if (clock.calendar_time() >= until) {
            error = held_folder_message(folder, who) + "; try again when it has finished";
            return false;
        }
        for (int step = 0; step < 25; ++step) clock.sleep_step();
    }
}

std::string opened_elsewhere_notice(platform::FileSystem& fs, const std::string& folder, const format::Catalog& c,
                                    const std::string& dictionary) {
    std::vector<std::string> names = {dictionary};
    for (const std::string& name : file_names_of(c)) names.push_back(name);
    std::vector<std::string> paths;
    for (const std::string& name : names) paths.push_back(platform::join_path(folder, name));
    // `names` and `paths` are built in the same order, so the index set here picks the bare file
    // name for the message.
    std::size_t which = 0;
    const std::string who = fs.opener_of_any(paths, which);
    if (who.empty()) return {};
    return names[which] + " is open in " + who + "; what follows may show a change in progress";
}

// Names are upper-cased, so look one up with platform::upper_name: "kv010000.dat" is found only as
// "KV010000.DAT".
std::set<std::string> database_file_names(const format::Catalog& c) {
    std::set<std::string> names;
    for (int t = 0; t < static_cast<int>(c.record_types.size()); ++t) {
        names.insert(platform::upper_name(format::key_file_name(c, t)));
        names.insert(platform::upper_name(format::data_file_name(c, t)));
    }
    return names;
}

std::set<std::string> database_file_names(platform::FileSystem& fs, const std::string& folder) {
    format::Catalog c;
    std::string error;
    // The reason for a failed load is dropped: an empty set can mean an unreadable dictionary as
    // well as one without record types. Only the default dictionary name is tried.
    if (!load_dictionary(fs, platform::join_path(folder, kDefaultDictionary), c, error)) return {};
    return database_file_names(c);
}

}  // namespace change
