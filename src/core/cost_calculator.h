#pragma once
// Time-of-use electricity cost: the price plans of the electricity_price table and the pricing of
// stored readings by peak, valley and flat period.
//
// Energy rule of this module: an hour's energy is the sum of energy_kwh of that hour's readings, the
// energy each reading stored for its own interval (30 seconds of a collected reading, half an hour of
// a demo reading), so that cost, carbon and the dashboard's kWh are one figure. Each hour 0-23 is priced by
// the period of the plan's hour-range texts (peak wins over valley; an hour in neither is flat).
//
// The calculator holds nothing but the database manager and its clock: every figure is read afresh.
// It catches nothing and logs nothing: a failed query reads like an empty table, and a bad argument
// (a date text that is not "YYYY-MM-DD", a month outside 1-12) throws std::invalid_argument.
// Called from the window's thread; the database manager serialises the statements.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/config.h"
#include "base/datetime.h"
#include "core/command_result.h"
#include "store/db_manager.h"

namespace ergovant {

class OperationJournal;

// A price plan. Fields that a caller leaves untouched keep the configuration's tariff, so a plan
// built by hand with only some prices set is priced with the default values for the rest.
struct PricePlan {
    std::optional<std::int64_t> id;
    std::string price_name = "默认";
    double peak_price = config::DEFAULT_PEAK_PRICE;
    double valley_price = config::DEFAULT_VALLEY_PRICE;
    double flat_price = config::DEFAULT_FLAT_PRICE;
    std::string peak_hours = std::string(config::DEFAULT_PEAK_HOURS);
    std::string valley_hours = std::string(config::DEFAULT_VALLEY_HOURS);
    std::int64_t is_default = 0;
};

// What the plan form submits, as typed; the command trims and checks every text.
struct PricePlanForm {
    std::string price_name;
    std::string peak_price;
    std::string valley_price;
    std::string flat_price;
    std::string peak_hours;
    std::string valley_hours;
    bool make_default = false;  // for a new plan
};

// The plan the form asks for, or its refusals (fields named as in the form): a name empty or over
// 50 characters, a price that is not a finite number the price check accepts, hour ranges that do
// not read, or an hour in both the peak and the valley ranges.
std::variant<PricePlan, std::vector<FieldRefusal>> check_price_plan_form(const PricePlanForm& form);

// One day's cost. Energies in kWh to 2 decimals, period costs in yuan to 4 decimals (2 inside the
// daily_details of a monthly result), total to 2 decimals.
struct DailyCost {
    std::string date;
    std::string plan_name;
    double peak_kwh = 0.0;
    double valley_kwh = 0.0;
    double flat_kwh = 0.0;
    double peak_cost = 0.0;
    double valley_cost = 0.0;
    double flat_cost = 0.0;
    double total_cost = 0.0;
};

// One month's cost without the day-by-day list (each entry of calculate_months_cost).
// Energies, period costs and total to 2 decimals.
struct MonthCost {
    int year = 0;
    int month = 0;
    int days = 0;
    double peak_kwh = 0.0;
    double valley_kwh = 0.0;
    double flat_kwh = 0.0;
    double peak_cost = 0.0;
    double valley_cost = 0.0;
    double flat_cost = 0.0;
    double total_cost = 0.0;
};

// One month's cost with one entry per day of the month, oldest first.
struct MonthlyCost : MonthCost {
    std::vector<DailyCost> daily_details;
};

// "YYYY-MM" -> month cost, in the order in which the months first appear in the request.
using MonthsCost = std::vector<std::pair<std::string, MonthCost>>;

struct CostComparison {
    struct CurrentMonth {
        int year = 0;
        int month = 0;
        double total_cost = 0.0;
        double peak_kwh = 0.0;
        double valley_kwh = 0.0;
        double flat_kwh = 0.0;
    };
    struct MonthTotal {
        int year = 0;
        int month = 0;
        double total_cost = 0.0;
    };
    CurrentMonth current_month;
    MonthTotal prev_month;
    MonthTotal last_year_same;
    double mom_percent = 0.0;     // per cent, to 2 decimals; 0.0 when the previous total is not above 0
    double yoy_percent = 0.0;     // per cent, to 2 decimals; 0.0 when last year's total is not above 0
    double it_load_kw = 0.0;      // latest reading of every IT device, summed; unrounded
    double cost_per_it_kw = 0.0;  // yuan per kW, to 2 decimals; 0.0 without IT load
};

// One hour of a day, priced with the default plan.
struct HourlyCost {
    int hour = 0;
    std::string period;  // "peak", "valley" or "flat"
    double kwh = 0.0;    // to 4 decimals
    double price = 0.0;
    double cost = 0.0;  // to 4 decimals
};

// What the cost page asks for: the day of the hourly breakdown, the month of the period split, the
// months compared side by side and the length of the history. Empty fields: today, this month, the
// twelve months up to this one, 30 days.
struct CostPageRequest {
    std::optional<std::string> day;
    std::optional<std::pair<int, int>> month;
    std::vector<std::pair<int, int>> months;
    int history_days = 30;
};

// Everything the cost page shows, read in one snapshot.
struct CostFigures {
    std::string today;  // date text of the clock's today
    DailyCost today_cost;
    CostComparison comparison;  // holds this month's total as well
    std::string day;            // the day of `hourly` and `day_cost`
    DailyCost day_cost;
    std::vector<HourlyCost> hourly;
    std::vector<DailyCost> history;  // oldest first, ending today
    MonthlyCost month;
    MonthsCost months;
    PricePlan default_plan;  // what the figures were priced with
    std::vector<PricePlan> plans;
};

class CostCalculator {
public:
    // Throws std::invalid_argument when db_manager is empty.
    explicit CostCalculator(std::shared_ptr<DatabaseManager> db_manager, std::shared_ptr<Clock> clock);

    // The plan flagged default (the first found), with the configuration's values in place of empty
    // or zero prices and empty hour texts; the configuration plan "系统默认" when none is flagged.
    PricePlan get_default_price() const;
    // Every stored plan as stored (empty prices 0.0), default plans first, then by id.
    std::vector<PricePlan> get_all_price_plans() const;
    // The new plan's id, or -1. With is_default the flags of all other plans are cleared first.
    std::int64_t save_price_plan(const std::string& name, double peak_price, double valley_price,
                                 double flat_price, const std::string& peak_hours,
                                 const std::string& valley_hours, bool is_default = false);
    // False for an id that is not positive or names no plan. Never chooses a new default.
    bool delete_price_plan(std::int64_t plan_id);
    // Makes the plan the only default; false (flags unchanged) when no plan has the id.
    bool set_default_price(std::int64_t plan_id);
    // Replaces the name, prices and hours of a stored plan; its default flag stays. False when no
    // plan has the id.
    bool update_price_plan(std::int64_t plan_id, const std::string& name, double peak_price,
                           double valley_price, double flat_price, const std::string& peak_hours,
                           const std::string& valley_hours);

    // ---- commands: the plan change and its journal row in one write unit ("新增电价方案",
    // "修改电价方案", "删除电价方案", "设置默认电价方案"). A plan that no longer exists is refused as
    // the field "id". save_price_plan adds a plan (no id) or replaces one.
    CommandResult save_price_plan(std::optional<std::int64_t> plan_id, const PricePlanForm& form,
                                  OperationJournal& journal);
    CommandResult delete_price_plan(std::int64_t plan_id, OperationJournal& journal);
    CommandResult set_default_price(std::int64_t plan_id, OperationJournal& journal);

    // date_str defaults to today, plan to get_default_price().
    DailyCost calculate_daily_cost(const std::optional<std::string>& date_str = std::nullopt,
                                   const std::optional<PricePlan>& plan = std::nullopt) const;
    // One aggregate query for the month; each day's energies are rounded before they are priced.
    MonthlyCost calculate_monthly_cost(int year, int month,
                                       const std::optional<PricePlan>& plan = std::nullopt) const;
    // (year, month) pairs; one aggregate query over the whole span, only the listed months filled.
    MonthsCost calculate_months_cost(const std::vector<std::pair<int, int>>& months_list,
                                     const std::optional<PricePlan>& plan = std::nullopt) const;

    double get_today_cost() const;
    double get_this_month_cost() const;
    CostComparison get_cost_comparison() const;
    // days daily results ending today, oldest first; days of 0 or below means 30.
    std::vector<DailyCost> get_cost_history(int days = 30) const;
    // 24 entries, hours 0-23, always priced with the default plan.
    std::vector<HourlyCost> get_hourly_cost_breakdown(const std::string& date_str) const;

    // The cost page's figures in one read unit; none when the database cannot answer. A day or
    // month that is not valid throws std::invalid_argument, as the single operations do.
    std::optional<CostFigures> page_figures(const CostPageRequest& request = {}) const;

private:
    std::shared_ptr<DatabaseManager> db_;
    std::shared_ptr<Clock> clock_;
};

}  // namespace ergovant
