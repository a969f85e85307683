#pragma once
// The nine tables of the database file and their creation, with its report on standard output.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ergovant {

class DatabaseManager;

// (table name, CREATE TABLE IF NOT EXISTS statement), in creation order.
const std::vector<std::pair<std::string, std::string>>& table_definitions();

// Creates every missing table and prints the report; "ok" unless every table failed ("fail").
// Also makes sure of the reading indexes the program's queries rely on (silently).
std::string init_database(const std::shared_ptr<DatabaseManager>& db);

// The two indexes of energy_data (by timestamp, by device and timestamp), made quietly when the table
// exists; and their removal, for a bulk load that makes them again afterwards.
void ensure_reading_indexes(DatabaseManager& db);
void drop_reading_indexes(DatabaseManager& db);
// The same on the process database (DB_PATH).
std::string init_database();

// The schema maintenance entry: init_database(), an empty line and the result word. Returns the
// process exit status.
int run_init_db_entry();

}  // namespace ergovant
