#pragma once
// The nine tables of the database file and their creation, with its report on standard output.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ergovant {

class DatabaseManager;
class Unit;
struct RollupCheck;

// (table name, CREATE TABLE IF NOT EXISTS statement), in creation order.
const std::vector<std::pair<std::string, std::string>>& table_definitions();

// Creates every missing table and prints the report; "ok" unless every table failed ("fail").
// Also makes sure of the reading indexes the program's queries rely on (silently).
std::string init_database(const std::shared_ptr<DatabaseManager>& db);

// The two indexes of energy_data (by timestamp, by device and timestamp), made quietly when the table
// exists; and their removal, for a bulk load that makes them again afterwards.
// The columns of one of the nine tables as this program defines them, in order.
std::vector<std::string> table_columns(std::string_view table);
// "table.column" for every column the program needs that an existing table of these lacks (a file
// made by another version or tool); tables that do not exist are left to the table check.
std::vector<std::string> missing_columns(DatabaseManager& db, const std::vector<std::string>& tables);

// ensure_reading_indexes returns how many it made (0 when both stood or could not be made).
int ensure_reading_indexes(DatabaseManager& db);
void drop_reading_indexes(DatabaseManager& db);

// The table of the devices' meter settings (device_meters), made quietly beside the nine; false when
// it could not be made (the manager keeps why).
bool ensure_device_meter_table(DatabaseManager& db);
void create_device_meter_table(Unit& u);

// The command line of `init-db` and `seed`: --db PATH, --help. An unknown option or a stray word
// is an error naming it (the entry exits 2).
struct ToolArguments {
    std::optional<std::string> db_path;
    bool help = false;
    std::string error;  // empty when the line was understood
};
ToolArguments parse_tool_arguments(std::string_view command, const std::vector<std::string>& args);
// The --help text of `init-db` or `seed`.
std::string tool_usage(std::string_view command);

// The schema maintenance entry on db_path (made when missing): init_database(), an empty line and
// the result word. Returns the process exit status: 1, with the cause on standard error, when the
// file cannot be used (another program's lock after the bounded wait, damage, permissions) or a
// table is missing afterwards.
int run_init_db_entry(const std::string& db_path);
// The tables of table_definitions() the file lacks (all of them when it cannot be read).
std::vector<std::string> missing_tables(DatabaseManager& db);

// Console progress lines for a roll-up rebuild run from a command (nothing for a small table).
std::function<void(int percent)> rollup_progress_printer();
// One log line for a check that rebuilt or failed; nothing when the roll-ups were in step.
void report_rollup_check(const RollupCheck& check);

}  // namespace ergovant
