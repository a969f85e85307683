#pragma once
// `ergovant report WHAT [options]`: the analytics of the core as a headless command (no Qt, no
// display), printed as an aligned Chinese table or as one JSON object, optionally written as an
// XLSX report.

#include <string>
#include <vector>

#include "cli/command_context.h"

namespace ergovant::cli {

// args are the words after "report"; the database is context's unless --db names another, "now" is
// context's clock unless --as-of gives it. Returns the exit status: 0 success, 1 a database that cannot be
// used (missing, not SQLite, missing tables) or a failed export, 2 a bad command line.
int run_report(const std::vector<std::string>& args, const CommandContext& context);

// The --help text.
std::string report_help();

}  // namespace ergovant::cli
