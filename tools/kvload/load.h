// kvload's work: loading a JSON Lines file of records into a database that
// holds no records yet.
//
// The whole file is read and checked first (tools/records/record_input.h).
// Then the database is built in a work folder inside the database folder:
// the records are added and connected to their owners through the engine
// (under a copy of the dictionary without keys and without set order, so
// that nothing walks long key chains: members of an ordered set are
// connected in the order of their order field, equal values in file order,
// which is the chain that connecting them one by one in file order gives),
// each key file is then built in bulk (bulk_keys.h), and the engine's
// checker must find the result clean. Only then are the new files moved into
// the database folder, crash-safely (change/move_journal.h). A failure before
// the move leaves the database folder as it was.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "change/hold.h"
#include "change/move_journal.h"
#include "format/dictionary.h"
#include "platform/file_system.h"
#include "tools/records/code_page.h"
#include "tools/records/record_input.h"

namespace tools {

// Loads a checked plan into the database in `folder`, whose dictionary file
// is `dictionary`. False with `error` when the database holds records
// already, an interrupted move is pending (finish_interrupted_move), or a
// step fails (before the move the folder is then left as it was; during
// it, a rerun finishes it). Every file goes through `files`, the engine's
// work too; `hook` sees each step of the move (kvload's stop handling).
// With `replace` a database that holds records is reloaded (replace.h): its
// files as they were are kept in DIR/KVLOAD.BAK, which this run removes
// again when it fails before the move is decided.
bool load_plan(platform::FileSystem& files, const std::string& folder, const std::string& dictionary,
               const format::Catalog& c, const std::vector<std::uint8_t>& dictionary_bytes, const LoadPlan& plan,
               std::string& error, const change::StepHook& hook = {}, bool replace = false);
// The same, freeing the plan's parts as the build is done with them (the
// plan is left empty or partly so).
bool load_plan(platform::FileSystem& files, const std::string& folder, const std::string& dictionary,
               const format::Catalog& c, const std::vector<std::uint8_t>& dictionary_bytes, LoadPlan&& plan,
               std::string& error, const change::StepHook& hook = {}, bool replace = false);

// The whole of kvload FILE on the layer `fs`: takes the hold on the
// database and recovers a change a stop cut off (change.h), reads the
// dictionary through the hold, reads and checks `input`, and loads it with
// load_plan. Returns the exit code; `out` receives the summary,
// `diagnostics` the lines for standard error (each with its "kvload: " or
// "FILE:LINE:" in front). A stop request (`stop`, by default the process's
// own) before the move is decided drops the load: nothing changed; one
// after it lets the move finish. Either way the exit code is 128 + the
// signal, which wins over 2 and 1. Texts
// of the input are UTF-8, stored in code page `cp`. `replace`: kvload
// --replace, as load_plan takes it.
int load_file(platform::FileSystem& fs, const std::string& folder, const std::string& dictionary,
              const std::string& input, std::string& out, std::vector<std::string>& diagnostics,
              const change::StepHook& hook = {}, const std::function<int()>& stop = {},
              CodePage cp = CodePage::cp437, bool replace = false, const change::Exclusion& exclusion = {});

}  // namespace tools
