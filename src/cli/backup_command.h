#pragma once
// `ergovant backup FILE [--db PATH]`: a consistent copy of the program's database (or of PATH) into
// FILE, which must not exist, while the window may be running and collecting. Exit status 0 when
// the copy is complete and passes the integrity check, 1 when it could not be made (the reason on
// standard error, nothing left at FILE), 2 for a bad command line.

#include <string>
#include <vector>

#include "cli/command_context.h"

namespace ergovant::cli {

// The database is context's unless --db names another.
int run_backup(const std::vector<std::string>& args, const CommandContext& context);

}  // namespace ergovant::cli
