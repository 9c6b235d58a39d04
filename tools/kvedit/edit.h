// kvedit's work: one change to the records a key value chooses, or one new
// record, made through the engine so that keys and sets stay consistent.
//
//   kvedit [DIR] TYPE CHOICE --set FIELD=VALUE ...   update fields, where CHOICE is
//       FIELD=VALUE, --slot N, --owner OWNERTYPE FIELD=VALUE, or a key
//       value and an owner together
//   kvedit [DIR] TYPE FIELD=VALUE --delete [--disconnect-members]
//   kvedit [DIR] TYPE FIELD=VALUE --connect OWNERTYPE FIELD=VALUE
//   kvedit [DIR] TYPE FIELD=VALUE --disconnect OWNERTYPE
//   kvedit [DIR] --add JSON-LINE
//
// The records are chosen as kvdump --key chooses them (FIELD a key of
// TYPE, in key order), by slot, or as the members of one owner record (in
// chain order; with a key value, those of them that have it); more than one
// is refused unless `all`. Record type names match as choose_record_type
// says. Everything
// the request names is checked against the dictionary before the database
// is opened, and every refusal (no such record, a delete of a record that
// owns members, a connect of a record connected already) is found before
// anything is changed. Each change is reported as the record's JSON line
// before it ("- ") and after it ("+ "); a deleted record has no after line,
// an added one no before line. A dry run makes the same changes in a change
// session that is closed without writing them (change/session.h), so that
// it shows exactly what the change would do and leaves the database as it
// was.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/cli/options.h"
#include "tools/records/code_page.h"

namespace tools {

enum class EditAction { none, set, remove, connect, disconnect, add };

struct EditRequest {
    std::string folder;  // "" for the current folder
    std::string dictionary = change::kDefaultDictionary;
    change::Exclusion exclusion;  // --wait, --exclusive
    EditAction action = EditAction::none;
    std::string type;                      // TYPE (not for add)
    std::string choice;                    // FIELD=VALUE, or "" when chosen by slot or owner only
    std::uint32_t slot = 0;                // --slot N (0: not given)
    std::string by_owner_type;             // --owner OWNERTYPE FIELD=VALUE: the members of that one
    std::string by_owner_choice;           // owner record (with `choice`: those that have it too)
    std::vector<std::string> assignments;  // set: FIELD=VALUE each
    bool disconnect_members = false;       // remove
    std::string owner_type;                // connect, disconnect
    std::string owner_choice;              // connect: FIELD=VALUE of the owner
    std::string line;                      // add: the record in kvdump's form
    bool all = false;
    bool dry_run = false;
    // The warnings on the door's own consistency (a second user of a name,
    // records naming a user who is gone) are looked for: each looks up
    // keys of other record types. --quiet, which drops them, skips them.
    bool door_warnings = true;
    CodePage code_page = CodePage::cp437;  // of the texts
};

// Runs the request. Returns the exit code (kExitOk; kExitProblems when the
// request names what the database does not hold or is refused, nothing
// changed; kExitCannot when the database cannot be opened, read or written,
// and nothing changed: a change is all or nothing). `out` receives the
// before and after lines, `diagnostics` the lines for standard error, and
// `summary`, when given, the line saying what changed ("1 record changed
// (B1_FILES, slot 12)"; a dry run says what would be), or "" when nothing did.
int run_edit(platform::FileSystem& files, const EditRequest& request, std::string& out,
             std::vector<std::string>& diagnostics, std::string* summary = nullptr);

}  // namespace tools
