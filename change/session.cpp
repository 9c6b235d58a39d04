// Holding the database, recovering, and committing the change of a session.
#include "change/session.h"

#include "engine/db_host.h"
#include "engine/db.h"
#include "engine/flush.h"
#include "platform/stop_signals.h"
#include "change/database_files.h"

namespace change {

EditSession::~EditSession() {
    std::string ignored;
    if (open_) close(ignored, false);
}

bool EditSession::open(platform::FileSystem& fs, const std::string& folder, const std::string& dictionary,
                       std::string& error, const StepHook& hook) {
    if (engine::db_is_open()) {
        error = "a database is open in this process already";
        return false;
    }
    const std::string shown = folder.empty() ? "." : folder;
    notes_.clear();
    catalog_ = format::Catalog{};
    if (!begin_change(fs, folder, dictionary, hold_, catalog_, notes_, error, hook, !dry_run_)) return false;
    fs_ = &fs;
    folder_ = folder;
    change_ = std::make_unique<ChangeFileSystem>(fs, folder);
    change_->serve_held(hold_.path(), hold_.handle());
    if (!stop_source_) stop_source_ = [] { return platform::stop_request(); };
    change_->set_stop_check([this] { return stop_source_() != 0; });
    engine_on_ = std::make_unique<engine::EngineOnFiles>(*change_);
    if (db_open(platform::directory_prefix(folder).c_str(), dictionary.c_str(), DB_SHARE_DENY_READ_WRITE) != RC_OK) {
        engine_on_.reset();
        change_.reset();
        hold_.release();
        error = "the engine cannot open the database in " + shown + " (" + dictionary + " or one of its files is damaged)";
        return false;
    }
    open_ = true;
    stopped_ = 0;
    return true;
}

bool EditSession::close(std::string& error, bool keep) {
    if (!open_) return true;
    open_ = false;
    bool ok = true;
    if (db_close() != RC_OK) {
        engine::abandon_database();
        if (keep) error = "the engine could not write the database files while closing it; nothing changed";
        keep = false;
        ok = false;
    }
    engine_on_.reset();
    stopped_ = stop_source_();
    if (stopped_) {
        error = "stopped (signal " + std::to_string(stopped_) + ") before the change was written; nothing changed";
        keep = false;
        ok = false;
    }
    // A node that asked to open a file of the database before the commit
    // drops the change, so that it waits no longer than that.
    if (keep && !hold_.broken().empty()) {
        error = hold_.broken_message();
        keep = false;
        ok = false;
    }
    // A dry run, a stop or a failure drops the change: the session is
    // closed without commit.
    std::vector<ChangeJournalFile> files;
    if (!keep) {
        change_->discard();
    } else if (!change_->hand_over(files, error)) {
        ok = false;
    } else if (!hold_.keep_out_again(error)) {
        // Just before the commit (the layer's own handles closed) every key
        // and data file is kept out again, through the commit; one a node
        // has opened since the hold drops the change.
        change_->discard();
        ok = false;
    } else if (!commit_change(*fs_, folder_, files, error, hook_, &written_unsure_)) {
        if (written_unsure_) change_->committed();
        else change_->discard();
        ok = false;
    } else {
        change_->committed();
    }
    change_.reset();
    hold_.release();
    return ok;
}

}  // namespace change
