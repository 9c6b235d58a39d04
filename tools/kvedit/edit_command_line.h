// kvedit's command line, after the common options (-d, --help, --version)
// are taken out: the operands [DIR] TYPE FIELD=VALUE (or [DIR] TYPE with
// --slot N or --owner OWNERTYPE FIELD=VALUE, [DIR] alone with --add),
// exactly one action, and --all / --dry-run.
#pragma once

#include <string>
#include <vector>

#include "tools/kvedit/edit.h"

namespace tools {

// Fills `request` from the remaining arguments. False with `error` on a
// wrong command line.
bool parse_edit_arguments(const std::vector<std::string>& arguments, EditRequest& request, std::string& error);

}  // namespace tools
