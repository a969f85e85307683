#pragma once
// `ergovant import readings FILE.csv [--db PATH] [--dry-run]`: meter history from a CSV file into the
// program's database (or PATH, which must exist: nothing is created), as ReadingImporter reads it
// (core/reading_import.h). Prints the report on standard output; progress on standard error only
// when that is a terminal; the log goes to standard error.
//
// Exit status: 0 every row imported or skipped as a duplicate, 1 some rows rejected (the others are
// imported) or a database that cannot be used, 2 a bad command line or a file that cannot be read
// (missing, not UTF-8, no usable header).

#include <string>
#include <vector>

#include "cli/command_context.h"

namespace ergovant::cli {

// The database is context's unless --db names another.
int run_import(const std::vector<std::string>& args, const CommandContext& context);

}  // namespace ergovant::cli
