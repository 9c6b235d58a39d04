// A change session (kvedit, kvload --append): the database held and a
// cut-off change recovered (begin_change), the engine pointed at an overlay
// that keeps its writes in memory (overlay.h), and close() that commits the
// change through the undo journal (commit_change) or, for a dry run, a stop
// request or a failure, drops it. A program that had the database open
// before keeps its own copies of key pages: that is why the door must not
// run while records are changed. The rules are change.h's.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "format/dictionary.h"
#include "platform/file_system.h"
#include "change/recovery.h"
#include "engine/db_host.h"
#include "change/overlay.h"

namespace change {

class EditSession {
public:
    EditSession() = default;
    EditSession(const EditSession&) = delete;
    EditSession& operator=(const EditSession&) = delete;
    ~EditSession();

    // Opens the database in `folder` with its dictionary file `dictionary`
    // on `fs`. False with `error` naming the cause; nothing is changed then.
    bool open(platform::FileSystem& fs, const std::string& folder, const std::string& dictionary, std::string& error,
              const StepHook& hook = {});

    // Closes the database and, with `keep` and no stop requested, writes the
    // change to disk all or nothing; without (a dry run), drops it. Lets go of the
    // dictionary. False with `error` when the change was not written (the
    // text says whether the files are as they were).
    bool close(std::string& error, bool keep = true);

    // A session that will be closed without commit (a dry run): open()
    // then leaves whatever a cut-off change left in the folder as it is.
    // Set before open().
    void set_dry_run() { dry_run_ = true; }
    // How other processes are kept out (hold.h). Set before open().
    void set_exclusion(Exclusion exclusion) { hold_.set_exclusion(std::move(exclusion)); }
    // While open: why the change must be dropped because a node of the door
    // (or another program) opened a file of the database meanwhile, or "".
    std::string opened_meanwhile() const { return hold_.broken().empty() ? std::string() : hold_.broken_message(); }
    bool is_open() const { return open_; }
    // The dictionary as read through the hold.
    const format::Catalog& catalog() const { return catalog_; }
    // What the recovery at open did, one line each.
    const std::vector<std::string>& notes() const { return notes_; }
    // The signal of a stop request that dropped the change (0: none).
    int stopped() const { return stopped_; }
    // Whether a close that failed had written the change in place all the
    // same (its durability not known: commit_change's `written`).
    bool written_unsure() const { return written_unsure_; }
    // Hook for the steps of the commit (tests).
    void set_commit_hook(StepHook hook) { hook_ = std::move(hook); }
    // Where stop requests come from (by default platform::stop_request);
    // set before open().
    void set_stop_source(std::function<int()> source) { stop_source_ = std::move(source); }

private:
    bool open_ = false;
    bool dry_run_ = false;
    int stopped_ = 0;
    bool written_unsure_ = false;
    platform::FileSystem* fs_ = nullptr;  // the disk the change is committed to
    std::string folder_;
    DatabaseHold hold_;
    std::unique_ptr<ChangeFileSystem> change_;
    std::unique_ptr<engine::EngineOnFiles> engine_on_;  // while the database is open
    format::Catalog catalog_;
    std::vector<std::string> notes_;
    StepHook hook_;
    std::function<int()> stop_source_;
};

}  // namespace change
