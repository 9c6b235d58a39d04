// Running the invariant checker over a database folder, with what only the
// folder shows: data files that are missing, and files whose names differ
// only in letter case.
#include "tools/kvcheck/check_folder.h"

#include <algorithm>
#include <map>
#include <set>

#include "engine/db_host.h"
#include "engine/check/check.h"
#include "engine/db.h"
#include "format/dictionary.h"
#include "engine/flush.h"
#include "tools/cli/options.h"
#include "engine/db_host.h"

namespace tools {

CheckResult check_folder(platform::FileSystem& files, const std::string& folder, const std::string& dictionary) {
    CheckResult r;
    format::Catalog catalog;
    if (!change::load_dictionary(files, platform::join_path(folder, dictionary), catalog, r.error)) return r;
    r.opened = true;
    const std::string problem = format::validate_catalog(catalog);
    if (!problem.empty()) {
        r.problems.push_back(dictionary + ": dictionary: " + problem);
        return r;
    }
    if (engine::db_is_open()) {
        r.opened = false;
        r.error = "a database is open in this process already";
        return r;
    }
    // Opened for reading only: a database on a read-only medium is checked too.
    const engine::EngineOnFiles engine_files(files);
    if (engine::db_open_read_only(platform::directory_prefix(folder).c_str(), dictionary.c_str()) != RC_OK) {
        r.opened = false;
        r.error = "cannot open " + platform::join_path(folder, dictionary) + ": another process holds it with a denying share mode";
        return r;
    }
    std::vector<std::string> names{dictionary};
    for (int t = 0; t < static_cast<int>(catalog.record_types.size()); ++t) {
        names.push_back(format::key_file_name(catalog, t));
        names.push_back(format::data_file_name(catalog, t));
    }
    for (const auto& p : change::case_duplicates(files, folder, names)) r.problems.push_back(p);
    // A missing data file is one problem; what the checker finds wrong with
    // its type's key file follows from it and is left out.
    std::set<std::string> explained;
    const std::vector<std::string> missing = change::missing_data_files(files, folder, catalog);
    for (int t = 0; t < static_cast<int>(catalog.record_types.size()); ++t) {
        const std::string data = format::data_file_name(catalog, t);
        if (std::find(missing.begin(), missing.end(), data) == missing.end()) continue;
        r.problems.push_back(engine::problem_line(
            {data, "", "is missing, though the database holds records of its record type"}));
        explained.insert(data);
        explained.insert(format::key_file_name(catalog, t));
    }
    for (const auto& p : engine::check_database())
        if (!explained.count(p.file)) r.problems.push_back(engine::problem_line(p));
    if (db_close() != RC_OK) engine::abandon_database();
    return r;
}

}  // namespace tools
