// kvload --append: adds the records of a JSON Lines file to a database that
// holds records already (tools/records/record_append.h). The whole file is
// read and checked first, with owner references resolved against the
// records of the database as well as those of the file; nothing is changed
// when a line is bad, and nothing is kept when the engine fails part way.
#pragma once

#include <string>
#include <vector>

#include "change/hold.h"
#include "platform/file_system.h"
#include "tools/records/code_page.h"

namespace tools {

// The whole of kvload --append: opens the database in `folder` for changing
// records, reads its records, reads and checks the file `input` and adds
// its records. Returns the exit code; `out` receives the summary,
// `diagnostics` the lines for standard error.
int append_file(platform::FileSystem& files, const std::string& folder, const std::string& dictionary,
                const std::string& input, std::string& out, std::vector<std::string>& diagnostics,
                CodePage cp = CodePage::cp437, const change::Exclusion& exclusion = {});

}  // namespace tools
