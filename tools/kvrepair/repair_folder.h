// kvrepair on a database folder: holding the dictionary so that no other
// process opens the database meanwhile, reading the files, planning the
// repair (repair.h), copying the whole database as it is, dictionary
// included, into DIR/KVREPAIR.BAK, writing the new files into the work folder
// DIR/KVREPAIR.TMP and moving them into place crash-safely
// (change/move_journal.h).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "change/hold.h"
#include "change/move_journal.h"

namespace tools {

inline constexpr char kRepairBackup[] = "KVREPAIR.BAK";

struct RepairRun {
    int exit_code = 0;  // 0 clean now; 1 a record not kept, something not repaired, or a dry run that would
                        // change something; 2 cannot open or read or write; 128 + N stopped by signal N
                        // (which wins over 2, and 2 over 1)
    std::vector<std::string> changes;  // for standard output, one line each
    std::vector<std::string> unrepaired;
    std::vector<std::string> notes;  // diagnostics for standard error
    std::string summary;
};

// Repairs the database in `folder` whose dictionary file is `dictionary`;
// with `dry_run` only reports what it would change. `hook` sees every step
// that changes the disk, the recovery's too. A stop request (`stop`, by
// default the process's own: the signal number, or 0) never cuts off the
// recovery of an earlier change; after it, a stop before the move's journal
// is in place drops the repair (the folder as it was, but for the backup of
// the files, which the next run takes as its own), and one after it lets
// the move finish. Either way the exit code is 128 + the signal.
RepairRun repair_folder(platform::FileSystem& files, const std::string& folder, const std::string& dictionary,
                        bool dry_run, const change::StepHook& hook = {}, const std::function<int()>& stop = {},
                        const change::Exclusion& exclusion = {});

}  // namespace tools
