#pragma once
// PUE (total power / IT power) of the data centre from the newest stored readings, its rating,
// the stored hourly PUE history, the split of the newest total power into cost categories, and
// advice texts for the operator.
//
// The calculator holds nothing but the database manager and its clock: every call reads the
// database afresh. It catches nothing and logs nothing; a failed query reads like an empty table
// (the database manager prints the error and answers with an empty result). Any thread may call it;
// the operations of one call are not grouped, so a call that falls inside a collection cycle sees
// only the readings of that cycle stored so far.
//
// "Latest cycle": the energy_data rows whose timestamp text equals the greatest one in the table.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/datetime.h"
#include "base/row.h"

namespace ergovant {

class DatabaseManager;

// A mapping whose keys are data, kept in its documented order.
using OrderedDoubles = std::vector<std::pair<std::string, double>>;

// calculate_current_pue(): PUE rounded to 4 decimals (none when the IT power is not above zero or
// there is no reading), IT and total power in kW rounded to 2 decimals. Without any reading:
// (none, 0.0, 0.0); with readings but no IT power: (none, IT sum, total sum) unrounded.
struct CurrentPue {
    std::optional<double> pue_value;
    double it_power = 0.0;
    double total_power = 0.0;
};

// get_pue_level(): level name ("未知", "优秀", "良好", "一般", "差") and its colour text.
struct PueLevel {
    std::string level_name;
    std::string level_color;
};

// One pue_records row, values as stored (a NULL column gives no value, a NULL date an empty text).
struct PueHistoryRecord {
    std::string date;
    std::optional<std::int64_t> hour;
    std::optional<double> pue_value;
    std::optional<double> it_power;
    std::optional<double> total_power;
};

// get_pue_breakdown_by_device_type(): both mappings keyed by the five categories in the order
// "IT设备", "空调能耗", "UPS损耗", "配电损耗", "其他"; breakdown in kW (2 decimals), percentages of
// the five-category sum (0-100, 2 decimals; all 0.0 when that sum is not above zero). Both empty
// when energy_data holds no reading at all.
struct PueBreakdown {
    OrderedDoubles breakdown;
    OrderedDoubles percentages;

    // The share of a category, 0.0 when it is absent.
    double percentage(std::string_view category) const;
};

// Everything the PUE page shows, read in one snapshot.
struct PueFigures {
    CurrentPue current;
    PueLevel level;                // of current.pue_value ("未知" when there is none)
    int trend_days = 7;            // the span of daily_avg_pue
    OrderedDoubles daily_avg_pue;  // date text -> mean PUE, dates ascending
    PueBreakdown breakdown;
    std::vector<std::string> suggestions;  // for current.pue_value and this breakdown
};

class PUECalculator {
public:
    // Throws std::invalid_argument("PUECalculator 初始化失败：db_manager 不能为空！") without a
    // manager. A null clock means the system clock.
    explicit PUECalculator(std::shared_ptr<DatabaseManager> db_manager, std::shared_ptr<Clock> clock);

    CurrentPue calculate_current_pue() const;

    // Accepts a number, a numeric text or NULL; NULL and non-numeric values give "未知" in
    // COLOR_WARNING. Bounds are inclusive: 1.3 优秀, 1.5 良好, 2.0 一般, above that 差.
    PueLevel get_pue_level(const Value& pue_value) const;

    // Rows dated on or after (today - days), ordered by date then hour. days = 7 covers eight dates
    // including today; days = 0 today only; a negative days starts after today (later rows only).
    std::vector<PueHistoryRecord> get_pue_history(int days = 7) const;

    // Date text -> mean pue_value of that date (4 decimals), oldest first, same date window as
    // get_pue_history. Dates whose values are all NULL are left out.
    OrderedDoubles get_daily_avg_pue(int days = 30) const;

    PueBreakdown get_pue_breakdown_by_device_type() const;

    // Advice texts, possibly none. breakdown is the result of get_pue_breakdown_by_device_type (only
    // its percentages are read); when left out it is computed here.
    std::vector<std::string> get_pue_optimization_suggestions(
        std::optional<double> pue_value, const std::optional<PueBreakdown>& breakdown = std::nullopt) const;

    // The PUE page's figures, trend over trend_days, in one read unit. No value when the database
    // failed (the manager keeps why).
    std::optional<PueFigures> page_figures(int trend_days = 7) const;
    // What `ergovant report pue` prints, in one snapshot: the page's figures with a 7-day trend, the
    // 30-day daily means and the hourly records of the last history_days days.
    struct ReportFigures {
        PueFigures page;
        OrderedDoubles daily_avg_30;
        std::vector<PueHistoryRecord> history;
    };
    std::optional<ReportFigures> report_figures(int history_days) const;

    // Inserts one pue_records row; false when the database reports failure.
    bool save_pue_record(std::optional<double> pue_value, double it_power, double total_power,
                         const std::string& record_date, int record_hour) const;

    // Records the PUE of every completed clock hour before `now` that has readings and no record yet
    // (after the newest stored record, at most 30 days back): total energy ÷ IT energy of the hour
    // from the hourly roll-ups, and the hour's mean IT and total power. Idempotent: an hour is
    // recorded once however often this runs. One write unit; the number of hours recorded, or no
    // value when the database failed.
    std::optional<int> record_completed_hours(const DateTime& now) const;

private:
    // Greatest timestamp text of energy_data, none when the table is empty or the query fails.
    std::optional<std::string> latest_timestamp() const;

    std::shared_ptr<DatabaseManager> db_;
    std::shared_ptr<Clock> clock_;
};

}  // namespace ergovant
