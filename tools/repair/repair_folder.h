// kvrepair on a database folder: holding the dictionary so that no other
// process opens the database meanwhile, reading the files, planning the
// repair (repair.h), copying the whole database as it is, dictionary
// included, into DIR/KVREPAIR.BAK, writing the new files into the work folder
// DIR/KVREPAIR.TMP and moving them into place crash-safely
// (move_into_place.h).
#pragma once

#include <string>
#include <vector>

#include "tools/base/move_into_place.h"

namespace tools {

inline constexpr char kRepairBackup[] = "KVREPAIR.BAK";
inline constexpr char kRepairWork[] = "KVREPAIR.TMP";

struct RepairRun {
    int exit_code = 0;  // 0 clean now; 1 a record not kept, something not repaired, or a dry run that would
                        // change something; 2 cannot open or read or write
    std::vector<std::string> changes;  // for standard output, one line each
    std::vector<std::string> unrepaired;
    std::vector<std::string> notes;  // diagnostics for standard error
    std::string summary;
};

// Repairs the database in `folder` whose dictionary file is `dictionary`;
// with `dry_run` only reports what it would change.
RepairRun repair_folder(platform::FileSystem& files, const std::string& folder, const std::string& dictionary,
                        bool dry_run, const MoveStepHook& hook = {});

}  // namespace tools
