// Putting back what a run took: after the importer returned 0, the message
// file is renamed out of the door's way (the record says so first); once
// nobody has the renamed file open any more, the lines added to it after it
// was read go back to the message file, and the renamed file and the record
// go. finish_earlier_run() does the same for a run stopped on the way.
#pragma once

#include <cstdint>
#include <functional>

#include "app/open_helpers.h"
#include "kvutimsg/driver.h"
#include "kvutimsg/run_record.h"

namespace kvutimsg {

// Calls `done` every few clock steps until it returns true or `hundredths`
// have passed; true when it did.
bool wait_until(const app::RunClock& clock, int hundredths, const std::function<bool()>& done);

// How putting back what a run took ended.
enum class PutBack {
    done,       // late lines appended to the message file, renamed file and record gone
    left_open,  // the renamed file is still open elsewhere: left with the record
    failed,     // a step failed: what is left is in the renamed file and the record
};

// Finishes a run whose renamed file holds `r.size` imported bytes: waits
// until nobody else has it open, appends what came after them to the
// message file, records that, and removes the renamed file and the record.
PutBack put_back(const Services& services, const app::RunClock& clock, const RunFiles& files, Record r);

// Takes the imported bytes away from the message file: records the run,
// renames the message file (retrying a rename refused while the file is
// open) and puts back what came after the imported bytes. `imported`
// describes the file read; a file under its name that is not that one
// (moved away by another program, and a new one made) is left alone:
// `moved`.
enum class Taking { done, left, not_recorded, moved };
Taking take_imported(const Services& services, const app::RunClock& clock, const RunFiles& files,
                     const Record& imported);

// Finishes what an earlier run recorded. True when nothing is left of it.
bool finish_earlier_run(const Services& services, const app::RunClock& clock, const RunFiles& files,
                        bool fresh_record);

}  // namespace kvutimsg
