// Running a kvedit request: the dictionary and the request checked, the
// change session opened, the Editor's change made, and the session closed
// with the change written, or, for a dry run or a change that failed part
// way, without it.
#include "tools/kvedit/edit.h"

#include "change/recovery.h"
#include "change/session.h"
#include "tools/kvedit/edit_request.h"
#include "tools/kvedit/editor.h"
#include "tools/records/live_records.h"

namespace tools {

using format::Catalog;

int run_edit(platform::FileSystem& files, const EditRequest& request, std::string& out,
             std::vector<std::string>& diagnostics, std::string* summary) {
    EditRequest q = request;
    Outcome o{kExitOk, diagnostics};
    Catalog c;
    std::string error;
    if (!change::wait_for_folder(files, q.folder, q.exclusion.wait_seconds, error) ||
        !load_checked_dictionary(files, q.folder, q.dictionary, c, error)) {
        o.fail(kExitCannot, error);
        return o.code;
    }
    Checked k;
    if (!check_request(c, q, k, o)) return o.code;
    if (q.dry_run) {
        // A dry run on files a cut-off change left in between would show a
        // change of a database that is not there; a real run recovers first.
        for (const auto& journal : change::pending_change(files, q.folder, c).journals()) {
            o.fail(kExitCannot, "a change cut off in " + (q.folder.empty() ? std::string(".") : q.folder) +
                                    " is not finished (" + journal + "); a run without --dry-run finishes or "
                                    "undoes it first; nothing changed");
            return o.code;
        }
    }
    change::EditSession session;
    if (q.dry_run) session.set_dry_run();
    session.set_exclusion(q.exclusion);
    if (!session.open(files, q.folder, q.dictionary, error)) {
        o.fail(kExitCannot, error);
        return o.code;
    }
    for (const auto& note : session.notes()) diagnostics.push_back(note);
    Editor editor(files, c, q, k, o);
    const bool done = editor.run(q.folder);
    // The after lines are read through the session's layer, which shows the
    // change before it is written.
    // The door's own consistency: warned of, the change made all the same.
    std::vector<std::string> warnings;
    if (done) {
        editor.take_after();
        if (q.door_warnings) warnings = editor.door_warnings();
    }
    // All or nothing: a change that failed part way is dropped, and a dry
    // run's change is shown and dropped.
    const bool kept = session.close(error, done && !q.dry_run);
    if (done && !kept)
        o.fail(kExitCannot, error.empty() ? "the engine could not write the database files while closing it; nothing changed"
                                          : error);
    const bool written = kept || session.written_unsure();
    if (done && written) out = editor.report();
    if (done && (written || q.dry_run)) diagnostics.insert(diagnostics.end(), warnings.begin(), warnings.end());
    if (summary && done && editor.changed() && (written || q.dry_run))
        *summary = q.dry_run ? "dry run: " + editor.summary(true) : editor.summary(false);
    if (q.dry_run && editor.changed()) diagnostics.push_back("dry run: the database is unchanged");
    if (editor.changed() && !(done && written)) diagnostics.push_back("nothing changed");
    return o.code;
}

}  // namespace tools