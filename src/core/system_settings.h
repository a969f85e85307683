#pragma once
// What the settings page shows and does besides the business objects' own settings: the annual
// carbon target row of system_config, an overview of the database file (size, rows per table, the
// span of the readings, the state of the hourly roll-ups) and the quick maintenance statements
// (quick_check, optimize with a WAL checkpoint).
//
// page_figures reads everything in one read unit and is cheap on any size of file: row counts of
// large tables are estimated from the greatest AUTOINCREMENT id instead of counted, and the span of
// the readings comes from the timestamp index. The maintenance functions take the manager they run
// on, so that a caller can hand them a connection of their own (DatabaseManager::open_independent)
// and run them on a worker thread while the window keeps the shared one.
//
// Called from any one thread at a time per manager; the manager serialises its statements.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/carbon_manager.h"
#include "core/cost_calculator.h"
#include "store/db_manager.h"

namespace ergovant {

// The row count of one table: exact, or (estimated) from its greatest id.
struct TableRowCount {
    std::string table;
    std::int64_t rows = 0;
    bool estimated = false;
};

struct SettingsFigures {
    // Carbon: present only with a carbon manager.
    std::optional<double> carbon_factor;
    std::optional<double> annual_target_kg;
    std::optional<CarbonProgress> carbon_progress;
    // Tariff: the default plan, present only with a cost calculator.
    std::optional<PricePlan> default_plan;
    // Data.
    std::string db_path;
    std::int64_t db_bytes = 0;  // the file with its WAL
    std::vector<TableRowCount> tables;
    std::optional<std::string> oldest_reading;
    std::optional<std::string> newest_reading;
    bool rollups_usable = true;
    std::int64_t rollup_hours = 0;           // hours held by energy_hour_total
    std::optional<std::string> rollup_last;  // its latest hour ("YYYY-MM-DD HH")
};

// What quick_check said: "ok" alone when sound.
struct CheckReport {
    bool ok = false;
    std::vector<std::string> messages;
    double seconds = 0.0;
};

struct OptimizeReport {
    bool ok = false;
    std::string error;
    std::int64_t wal_frames = 0;           // frames in the WAL before the checkpoint
    std::int64_t checkpointed_frames = 0;  // frames moved into the database
    bool checkpoint_busy = false;          // a reader kept part of the WAL
    double seconds = 0.0;
};

class SystemSettings {
public:
    // Tables listed in the overview, in display order.
    static const std::vector<std::string>& overview_tables();
    // Tables whose greatest id stays below this are counted exactly.
    static constexpr std::int64_t EXACT_COUNT_LIMIT = 200000;
    static constexpr const char* ANNUAL_TARGET_KEY = "annual_carbon_reduction";

    // Throws std::invalid_argument when db is empty.
    explicit SystemSettings(std::shared_ptr<DatabaseManager> db);

    // Every figure in one read unit; carbon and cost may be null. None when the database fails.
    std::optional<SettingsFigures> page_figures(const CarbonManager* carbon,
                                                const CostCalculator* cost) const;

    // Stores the annual carbon reduction target (kg). False for a missing, non-finite or non-positive
    // target, or a failed write.
    bool set_annual_reduction_target(std::optional<double> target_kg);

    // PRAGMA quick_check on that connection.
    static CheckReport quick_check(DatabaseManager& db);
    // PRAGMA optimize, then a WAL checkpoint that waits for no reader (PASSIVE).
    static OptimizeReport optimize(DatabaseManager& db);

private:
    std::shared_ptr<DatabaseManager> db_;
};

}  // namespace ergovant
