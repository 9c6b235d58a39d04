// Running the invariant checker over a database folder, with what only the
// folder shows: data files that are missing, and files whose names differ
// only in letter case.
#include "tools/base/check_database.h"

#include <algorithm>
#include <map>
#include <set>

#include "engine/db_host.h"
#include "engine/check.h"
#include "engine/db.h"
#include "format/dictionary.h"
#include "engine/flush.h"
#include "tools/base/bulk_keys.h"
#include "tools/base/common.h"
#include "tools/base/engine_files.h"

namespace tools {

std::vector<std::string> case_duplicates(platform::FileSystem& files, const std::string& folder,
                                         const std::vector<std::string>& names) {
    std::map<std::string, std::vector<std::string>> entries;  // upper-cased name -> names in the folder, in folder order
    std::vector<std::string> listing;
    files.list_folder(folder, listing);
    for (const std::string& entry : listing) entries[upper_name(entry)].push_back(entry);
    std::vector<std::string> problems;
    for (const std::string& name : names) {
        auto found = entries.find(upper_name(name));
        if (found == entries.end() || found->second.size() < 2) continue;
        // The one the engine opens: the name as written when it exists, else
        // the first in folder order that matches it without regard to case.
        const auto& same = found->second;
        const std::string used = std::find(same.begin(), same.end(), name) != same.end() ? name : same.front();
        std::vector<std::string> others;
        for (const auto& n : found->second)
            if (n != used) others.push_back(n);
        std::sort(others.begin(), others.end());
        std::string list;
        for (const auto& n : others) list += (list.empty() ? "" : ", ") + n;
        problems.push_back(used + ": the folder also holds " + list +
                           ", whose name differs only in letter case; the engine uses " + used);
    }
    return problems;
}

CheckResult check_folder(platform::FileSystem& files, const std::string& folder, const std::string& dictionary) {
    CheckResult r;
    format::Catalog catalog;
    if (!load_dictionary(files, join_path(folder, dictionary), catalog, r.error)) return r;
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
    const EngineOnFiles engine_files(files);
    if (engine::db_open_read_only(directory_prefix(folder).c_str(), dictionary.c_str()) != RC_OK) {
        r.opened = false;
        r.error = "cannot open " + join_path(folder, dictionary) + ": another process holds it with a denying share mode";
        return r;
    }
    std::vector<std::string> names{dictionary};
    for (int t = 0; t < static_cast<int>(catalog.record_types.size()); ++t) {
        names.push_back(format::key_file_name(catalog, t));
        names.push_back(format::data_file_name(catalog, t));
    }
    for (const auto& p : case_duplicates(files, folder, names)) r.problems.push_back(p);
    // A missing data file is one problem; what the checker finds wrong with
    // its type's key file follows from it and is left out.
    std::set<std::string> explained;
    const std::vector<std::string> missing = missing_data_files(files, folder, catalog);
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
