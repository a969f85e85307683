#pragma once
// Carbon accounting: daily emissions from the stored readings and the grid emission factor, kept in
// the carbon_records table (one row per date, updated in place), green electricity offsets, and the
// month, year and target figures built on those rows.
//
// Energy rule of this module: a day's electricity is the sum of energy_kwh of the day's readings (the
// energy each stored for its own interval), the same kWh as the dashboard and the cost. The factor is the
// "carbon_factor" value of system_config, CARBON_FACTOR_DEFAULT when it is missing or not a number.
//
// The manager holds nothing but the database manager and its clock. It catches nothing and logs
// nothing: a failed read unit reads like an empty table, and a date text that is not "YYYY-MM-DD"
// throws std::invalid_argument before anything is written. Refused amounts are reported by a console
// line, except by the commands, which return them.
// Called from the window's thread; the database manager serialises the statements.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/datetime.h"
#include "core/command_result.h"
#include "store/db_manager.h"

namespace ergovant {

// One carbon_records row (also the result of calculate_daily_carbon).
struct CarbonRecord {
    std::string date;
    double electricity_kwh = 0.0;        // kWh, unrounded
    double carbon_factor = 0.0;          // kg CO2 per kWh in force when the day was last computed
    double carbon_kg = 0.0;              // electricity x factor, to 4 decimals
    double green_electricity_kwh = 0.0;  // accumulated green electricity of the day
    double net_carbon_kg = 0.0;          // carbon_kg - green x factor, to 4 decimals; may be negative
};

struct CarbonProgress {
    double current_carbon = 0.0;    // this year's net emissions, kg, to 2 decimals
    double target = 0.0;            // the annual target, kg
    double progress_percent = 0.0;  // to 2 decimals; may exceed 100; 0.0 without a positive target
    double remaining_quota = 0.0;   // target - current, not below 0, to 2 decimals
};

struct MonthlyCarbon {
    int month = 0;  // 1-12
    double total_kg = 0.0;
};

// Everything the carbon page shows (and `ergovant report carbon` prints), from one snapshot.
struct CarbonFigures {
    double carbon_factor = 0.0;
    double today_carbon = 0.0;  // net kg
    double month_carbon = 0.0;  // net kg
    double year_carbon = 0.0;   // net kg
    double green_today = 0.0;   // kWh
    double green_month = 0.0;   // kWh
    CarbonProgress progress;
    // The share of the year gone by the end of today, in per cent: the progress a year on track
    // would have reached by now (the target is a ceiling on the whole year's net emissions).
    double year_elapsed_percent = 0.0;
    bool on_track = true;  // progress_percent not above year_elapsed_percent
    std::vector<CarbonRecord> history;
    std::vector<MonthlyCarbon> monthly;
};

class OperationJournal;

class CarbonManager {
public:
    // Throws std::invalid_argument when db_manager is empty.
    explicit CarbonManager(std::shared_ptr<DatabaseManager> db_manager, std::shared_ptr<Clock> clock);

    double get_carbon_factor() const;
    // False (with a console line) for a missing, zero, negative or non-finite factor, or a failed write.
    bool set_carbon_factor(std::optional<double> factor);

    // Computes the day (today when no date is given) and writes its record; returns the record.
    CarbonRecord calculate_daily_carbon(const std::optional<std::string>& date_str = std::nullopt);
    // Today's stored net emissions; computes (and stores) today first when there is no record yet.
    double get_today_carbon();
    double get_this_month_carbon() const;
    double get_this_year_carbon() const;
    double get_annual_reduction_target() const;
    CarbonProgress get_carbon_progress() const;
    double get_green_electricity_today() const;
    double get_green_electricity_month() const;
    // Adds kwh of green electricity to the day and recomputes it. False (with a console line) for a
    // missing, zero, negative or non-finite amount.
    bool add_green_electricity(const std::string& date_str, std::optional<double> kwh);
    // Stored records of the last days dates, today included, oldest first; dates without a record
    // are absent. days of 0 or below means 30.
    std::vector<CarbonRecord> get_carbon_history(int days = 30) const;
    // 12 entries, January first; months without records (also those still to come) hold 0.0.
    std::vector<MonthlyCarbon> get_monthly_carbon_this_year() const;

    // The page's figures with the history of the last history_days dates. Today's record is stored
    // first when it is missing (as get_today_carbon does), then everything is read in one unit. No
    // value when the database failed (the manager keeps why).
    std::optional<CarbonFigures> page_figures(int history_days = 30);

    // ---- commands: what a user changes from the window or the command line. Each checks its input
    // (refusing the field with the reason), then writes the change, its recomputation and one
    // journal row in one write unit: all of them land or none. A date text that is not "YYYY-MM-DD"
    // is refused as the field "date".
    // Adds green electricity to a day (field "kwh": above 0 and finite).
    CommandResult add_green_electricity(const std::string& date_str, std::optional<double> kwh,
                                        OperationJournal& journal);
    // Stores the factor (field "carbon_factor") and recomputes today's record with it; earlier
    // records keep their factor. Journal: "修改碳排放因子".
    CommandResult set_carbon_factor(std::optional<double> factor, OperationJournal& journal);
    // Stores the annual target in kg (field "annual_target"). Journal: "修改年度减排目标".
    CommandResult set_annual_reduction_target(std::optional<double> target_kg, OperationJournal& journal);

private:
    std::shared_ptr<DatabaseManager> db_;
    std::shared_ptr<Clock> clock_;
};

}  // namespace ergovant
