// Running the invariant checker over a database folder.
#include "tools/check.h"

#include "engine/check.h"
#include "engine/db.h"
#include "engine/dictionary.h"
#include "engine/flush.h"
#include "engine/state.h"
#include "tools/common.h"

namespace tools {

// Loads the dictionary, validates its catalog, then opens the database through the engine and
// turns each problem the checker finds into a line. `opened` false with `error` set means that no
// check took place. A bad catalog counts as a problem instead and ends the check before the engine
// opens anything.
CheckResult check_folder(const std::string& folder, const std::string& dictionary) {
    CheckResult r;
    engine::Catalog catalog;
    if (!load_dictionary(join_path(folder, dictionary), catalog, r.error)) return r;
    r.opened = true;
    const std::string problem = engine::validate_catalog(catalog);
    if (!problem.empty()) {
        r.problems.push_back(dictionary + ": dictionary: " + problem);
        return r;
    }
    if (engine::state().is_open) {
        r.opened = false;
        r.error = "a database is open in this process already";
        return r;
    }
    if (db_open(directory_prefix(folder).c_str(), dictionary.c_str(), DB_SHARE_DENY_NONE) != RC_OK) {
        r.opened = false;
        r.error = "cannot open " + join_path(folder, dictionary) + ": it is read-only, or another process holds it with a denying share mode";
        return r;
    }
    for (const auto& p : engine::check_database()) r.problems.push_back(engine::problem_line(p));
    // A database left open would make the is_open test above turn away a later call, so a failed
    // close is followed by abandoning it.
    if (db_close() != RC_OK) engine::abandon_database();
    return r;
}

}  // namespace tools
