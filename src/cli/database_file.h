#pragma once
// Checks the headless commands make on a database file named to them before opening it, so that a
// wrong path is named for what it is and never turned into a new, empty database.

#include <string>

namespace ergovant::cli {

// Whether the file starts as an SQLite 3 database does (an empty file counts: SQLite reads it as an
// empty database). False when it cannot be read.
bool has_sqlite_header(const std::string& path);

}  // namespace ergovant::cli
