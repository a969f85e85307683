/*
 * Prices electricity use under a time-of-use plan and keeps the plans in the electricity_price
 * table. A PricePlan, either the caller's or the stored default, is reduced to a Tariff that maps
 * each of the 24 hours to peak, valley or flat. Hourly energy totals from the roll-up are added
 * into those three buckets and priced by price_energies. Daily, monthly, multi-month, comparison,
 * history and hourly figures all build on that path, and page_figures gathers them for one page.
 * Plan edits run in write units. The command forms first check a PricePlanForm, journal the change
 * inside the same unit, and answer with a CommandResult.
 */
#include "core/cost_calculator.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <stdexcept>

#include "base/common.h"
#include "base/rounding.h"
#include "base/validators.h"
#include "core/operation_journal.h"
#include "store/energy_rollup.h"
#include "store/unit.h"

namespace ergovant {
namespace {

// The values index Tariff.price and kWords, so the order peak, valley, flat must match both.
enum Period { kPeak = 0, kValley = 1, kFlat = 2 };

// The plan reduced to what pricing needs: the period of every hour and the three prices.
struct Tariff {
    // Value-initialised to 0, which is kPeak, until make_tariff fills every hour.
    std::array<Period, 24> period_of_hour{};
    std::array<double, 3> price{};
    std::string plan_name;
};

// Any word other than "peak" or "valley", an unknown one included, is treated as flat.
Period period_from_word(const std::string& word) {
    if (word == "peak") return kPeak;
    if (word == "valley") return kValley;
    return kFlat;
}

// get_time_period decides each hour 0-23 from the parsed peak and valley ranges. The price array
// is filled in Period order.
Tariff make_tariff(const PricePlan& plan) {
    Tariff t;
    const auto peak = hours_to_ranges(plan.peak_hours);
    const auto valley = hours_to_ranges(plan.valley_hours);
    for (int h = 0; h < 24; ++h) t.period_of_hour[h] = period_from_word(get_time_period(h, peak, valley));
    t.price = {plan.peak_price, plan.valley_price, plan.flat_price};
    t.plan_name = plan.price_name;
    return t;
}

// The hour field (characters 12-13) of a timestamp text as 0-23, or no value for a malformed text.
std::optional<int> hour_of(const std::string& timestamp) {
    // The hour sits at indices 11 and 12, so 13 characters is the shortest usable text. For
    // example, "YYYY-MM-DD 07:00:00" gives 7.
    if (timestamp.size() < 13) return std::nullopt;
    const auto h = value_as_int(Value(timestamp.substr(11, 2)));
    if (!h || *h < 0 || *h > 23) return std::nullopt;
    return static_cast<int>(*h);
}

// Throws invalid_argument carrying the offending text. The daily and hourly calculations pass that
// exception on to their callers.
DateTime parse_date_or_throw(const std::string& date_str) {
    auto d = DateTime::parse_date(date_str);
    if (!d) throw std::invalid_argument(fmt::format("日期格式错误，应为 YYYY-MM-DD：{}", date_str));
    return *d;
}

// The month is checked before the year. A year outside 1-9999 is refused.
void check_month(int year, int month) {
    if (month < 1 || month > 12) throw std::invalid_argument(fmt::format("月份超出范围 1-12：{}", month));
    // The month after the last one must still be a four-digit year for its range text.
    if (year < 1 || year > 9999 || (year == 9999 && month == 12))
        throw std::invalid_argument(fmt::format("年份超出范围：{}", year));
}

// For example, year 7, month 3 gives "0007-03-01 00:00:00". The padding keeps every bound the same
// width.
std::string month_start_text(int year, int month) {
    return fmt::format("{:04d}-{:02d}-01 00:00:00", year, month);
}

// For example, (Y, 12) becomes (Y+1, 1); any other month just adds one.
std::pair<int, int> next_month(int year, int month) {
    return month == 12 ? std::pair{year + 1, 1} : std::pair{year, month + 1};
}

// For example, (Y, 1) becomes (Y-1, 12).
std::pair<int, int> previous_month(int year, int month) {
    return month == 1 ? std::pair{year - 1, 12} : std::pair{year, month - 1};
}

// Period costs to 4 decimals and their total to 2, from the period energies.
struct Priced {
    std::array<double, 3> cost{};
    double total = 0.0;
};

// Each period cost is rounded to 4 decimals before summing, and the total of those rounded costs
// is rounded to 2. For example, 1.23456 kWh at price 1 costs 1.2346.
Priced price_energies(const std::array<double, 3>& kwh, const Tariff& t) {
    Priced p;
    for (int i = 0; i < 3; ++i) p.cost[i] = round_to(kwh[i] * t.price[i], 4);
    p.total = round_to(p.cost[0] + p.cost[1] + p.cost[2], 2);
    return p;
}

// Calls fn(hour start, summed energy_kwh) for every hour of [from, to) that has readings. Prices
// change only on the hour, so the hour's sum prices exactly like its readings one by one; the
// hourly roll-up answers a month in a few hundred rows where the readings are millions.
template <class Fn>
void for_each_hour_energy(DatabaseManager& db, const std::string& from, const std::string& to, Fn&& fn) {
    // The integer and the first double that for_each_hour_total supplies are ignored. Only the
    // hour text and the last value reach fn.
    for_each_hour_total(db, from, to, [&](const std::string& hour, std::int64_t, double, double energy) {
        fn(hour, energy);
    });
}

// Summed active_power per hour of one day.
std::array<double, 24> day_power_by_hour(DatabaseManager& db, const DateTime& day) {
    std::array<double, 24> power{};
    // The range runs from the day's start up to the next day's start. Hours whose text has no
    // valid hour field are skipped, and hours without readings stay 0.
    for_each_hour_energy(db, day.timestamp_text(), day.add_days(1).timestamp_text(),
                         [&](const std::string& ts, double sum) {
                             if (const auto hour = hour_of(ts)) power[*hour] += sum;
                         });
    return power;
}

// Missing columns become empty text or 0. The id is taken as get_int returns it.
PricePlan plan_from_row(const Row& row) {
    PricePlan p;
    p.id = row.get_int("id");
    p.price_name = row.get_text("price_name").value_or("");
    p.peak_price = row.get_double("peak_price").value_or(0.0);
    p.valley_price = row.get_double("valley_price").value_or(0.0);
    p.flat_price = row.get_double("flat_price").value_or(0.0);
    p.peak_hours = row.get_text("peak_hours").value_or("");
    p.valley_hours = row.get_text("valley_hours").value_or("");
    p.is_default = row.get_int("is_default").value_or(0);
    return p;
}

}  // namespace

CostCalculator::CostCalculator(std::shared_ptr<DatabaseManager> db_manager, std::shared_ptr<Clock> clock)
    : db_(std::move(db_manager)), clock_(required_clock(std::move(clock))) {
    // The clock is checked by required_clock in the initialiser; a null manager throws here.
    if (!db_) throw std::invalid_argument("CostCalculator 初始化失败：db_manager 不能为空！");
}

namespace {

// With no row, only the name and default flag are set. Every other field keeps PricePlan's own
// initial value.
PricePlan default_plan_from(const std::optional<Row>& row) {
    PricePlan plan;
    if (!row) {
        plan.price_name = "系统默认";
        plan.is_default = 1;
        return plan;
    }
    // An empty or zero price of the default plan would price everything at nothing: the configured
    // tariff stands in for it.
    const auto price_or = [&](const char* column, double fallback) {
        // A missing or exactly 0.0 price takes the configured one, while a negative price is kept
        // as stored.
        const auto v = row->get_double(column);
        return v && *v != 0.0 ? *v : fallback;
    };
    const auto text_or = [&](const char* column, std::string_view fallback) {
        // Missing or empty text takes the fallback.
        auto v = row->get_text(column);
        return v && !v->empty() ? *v : std::string(fallback);
    };
    plan.id = row->get_int("id");
    plan.price_name = text_or("price_name", "默认方案");
    plan.peak_price = price_or("peak_price", config::DEFAULT_PEAK_PRICE);
    plan.valley_price = price_or("valley_price", config::DEFAULT_VALLEY_PRICE);
    plan.flat_price = price_or("flat_price", config::DEFAULT_FLAT_PRICE);
    plan.peak_hours = text_or("peak_hours", config::DEFAULT_PEAK_HOURS);
    plan.valley_hours = text_or("valley_hours", config::DEFAULT_VALLEY_HOURS);
    // A missing flag reads as 1, since the row was chosen by is_default = 1.
    plan.is_default = row->get_int("is_default").value_or(1);
    return plan;
}

PricePlan default_plan_in(Unit& u) {
    // If several rows are flagged, the first one returned is used.
    return default_plan_from(u.query_one("SELECT * FROM electricity_price WHERE is_default = 1 LIMIT 1"));
}

std::vector<PricePlan> plans_in(Unit& u) {
    std::vector<PricePlan> plans;
    // The default plan comes first, then the rest in id order.
    for (const auto& row : u.query("SELECT * FROM electricity_price ORDER BY is_default DESC, id ASC"))
        plans.push_back(plan_from_row(row));
    return plans;
}

std::int64_t insert_plan(Unit& u, const PricePlan& p, bool is_default) {
    // Every flag is cleared inside the same unit as the insert, so after it the new row is the
    // only default.
    if (is_default) u.execute("UPDATE electricity_price SET is_default = 0");
    u.execute(
        "INSERT INTO electricity_price (price_name, peak_price, valley_price, flat_price, peak_hours, "
        "valley_hours, is_default) VALUES (?, ?, ?, ?, ?, ?, ?)",
        {p.price_name, p.peak_price, p.valley_price, p.flat_price, p.peak_hours, p.valley_hours,
         is_default ? 1 : 0});
    return u.last_insert_id();
}

// is_default is left as it is. The result is true only if some row with that id was changed.
bool update_plan(Unit& u, std::int64_t id, const PricePlan& p) {
    return u.execute(
               "UPDATE electricity_price SET price_name = ?, peak_price = ?, valley_price = ?, flat_price = "
               "?, "
               "peak_hours = ?, valley_hours = ? WHERE id = ?",
               {p.price_name, p.peak_price, p.valley_price, p.flat_price, p.peak_hours, p.valley_hours, id}) >
           0;
}

bool make_default(Unit& u, std::int64_t id) {
    // Existence is checked first, so an unknown id returns false before the current default is
    // cleared.
    if (!u.query_one("SELECT id FROM electricity_price WHERE id = ?", {id})) return false;
    u.execute("UPDATE electricity_price SET is_default = 0");
    return u.execute("UPDATE electricity_price SET is_default = 1 WHERE id = ?", {id}) > 0;
}

// Deleting the default row leaves none flagged, and get_default_price then returns the built-in
// plan.
bool delete_plan(Unit& u, std::int64_t id) {
    return u.execute("DELETE FROM electricity_price WHERE id = ?", {id}) > 0;
}

}  // namespace

PricePlan CostCalculator::get_default_price() const {
    // A failed read and a table without a default row both give the built-in plan.
    return db_->read_unit([](Unit& u) { return default_plan_in(u); })
        .value_or(default_plan_from(std::nullopt));
}

std::vector<PricePlan> CostCalculator::get_all_price_plans() const {
    // A failed read gives an empty list, which looks the same as having no plans.
    return db_->read_unit([](Unit& u) { return plans_in(u); }).value_or(std::vector<PricePlan>{});
}

std::int64_t CostCalculator::save_price_plan(const std::string& name, double peak_price, double valley_price,
                                             double flat_price, const std::string& peak_hours,
                                             const std::string& valley_hours, bool is_default) {
    const PricePlan plan{std::nullopt, name,       peak_price,   valley_price,
                         flat_price,   peak_hours, valley_hours, 0};
    // The is_default argument, not the struct's 0, decides the stored flag. Returns -1 when the
    // unit fails.
    return db_->write_unit([&](Unit& u) { return insert_plan(u, plan, is_default); }).value_or(-1);
}

bool CostCalculator::delete_price_plan(std::int64_t plan_id) {
    // Non-positive ids are refused without opening a unit.
    if (plan_id <= 0) return false;
    return db_->write_unit([&](Unit& u) { return delete_plan(u, plan_id); }).value_or(false);
}

bool CostCalculator::set_default_price(std::int64_t plan_id) {
    // There is no id check here. An unknown id reaches make_default, which returns false.
    return db_->write_unit([&](Unit& u) { return make_default(u, plan_id); }).value_or(false);
}

bool CostCalculator::update_price_plan(std::int64_t plan_id, const std::string& name, double peak_price,
                                       double valley_price, double flat_price, const std::string& peak_hours,
                                       const std::string& valley_hours) {
    if (plan_id <= 0) return false;
    const PricePlan plan{plan_id, name, peak_price, valley_price, flat_price, peak_hours, valley_hours, 0};
    // Also false when no row had that id.
    return db_->write_unit([&](Unit& u) { return update_plan(u, plan_id, plan); }).value_or(false);
}

DailyCost CostCalculator::calculate_daily_cost(const std::optional<std::string>& date_str,
                                               const std::optional<PricePlan>& plan) const {
    // With no date, today's date is taken from the clock. A date text that does not parse throws.
    const DateTime day = date_str ? parse_date_or_throw(*date_str) : clock_->now().date_only();
    const Tariff tariff = make_tariff(plan ? *plan : get_default_price());

    const auto power = day_power_by_hour(*db_, day);
    std::array<double, 3> kwh{};
    // Each hour's sum goes to that hour's period. For example, if hours 8-11 are peak, their four
    // sums make up kwh[kPeak].
    for (int h = 0; h < 24; ++h) kwh[tariff.period_of_hour[h]] += power[h];
    // Costs are priced from the unrounded kWh, while the kWh reported below are rounded to 2
    // decimals.
    const Priced priced = price_energies(kwh, tariff);

    DailyCost r;
    r.date = day.date_text();
    r.plan_name = tariff.plan_name;
    r.peak_kwh = round_to(kwh[kPeak], 2);
    r.valley_kwh = round_to(kwh[kValley], 2);
    r.flat_kwh = round_to(kwh[kFlat], 2);
    r.peak_cost = priced.cost[kPeak];
    r.valley_cost = priced.cost[kValley];
    r.flat_cost = priced.cost[kFlat];
    r.total_cost = priced.total;
    return r;
}

MonthlyCost CostCalculator::calculate_monthly_cost(int year, int month,
                                                   const std::optional<PricePlan>& plan) const {
    // Throws before the plan or any reading is read.
    check_month(year, month);
    const Tariff tariff = make_tariff(plan ? *plan : get_default_price());
    const int days = DateTime::days_in_month(year, month);
    const auto [next_year, next_mon] = next_month(year, month);
    // The prefix, like "YYYY-MM-", is used to drop any hour text outside this month.
    const std::string prefix = fmt::format("{:04d}-{:02d}-", year, month);

    std::vector<std::array<double, 3>> day_kwh(static_cast<std::size_t>(days));
    // Power summed per (day, hour) first; each hour's energy then goes to its period of that day.
    std::vector<std::array<double, 24>> day_power(static_cast<std::size_t>(days));
    for_each_hour_energy(*db_, month_start_text(year, month), month_start_text(next_year, next_mon),
                         [&](const std::string& ts, double sum) {
                             const auto hour = hour_of(ts);  // also makes sure of the length
                             if (!hour || ts.compare(0, 8, prefix) != 0) return;
                             // The day field is at indices 8-9. A day outside 1..days is skipped,
                             // which keeps the index day-1 in range.
                             const auto day_no = value_as_int(Value(ts.substr(8, 2)));
                             if (!day_no || *day_no < 1 || *day_no > days) return;
                             day_power[static_cast<std::size_t>(*day_no - 1)][*hour] += sum;
                         });
    for (std::size_t d = 0; d < day_power.size(); ++d)
        for (int h = 0; h < 24; ++h) day_kwh[d][tariff.period_of_hour[h]] += day_power[d][h];

    MonthlyCost r;
    r.year = year;
    r.month = month;
    r.days = days;
    std::array<double, 3> month_kwh{};
    // Daily kWh are rounded to 2 before they add to the month, so the month's kWh equal the sum of
    // the rows shown. For example, two days of 1.004 give 1.0 each and a month of 2.0, not 2.008.
    for (int d = 0; d < days; ++d) {
        std::array<double, 3> rounded{};
        for (int i = 0; i < 3; ++i) {
            rounded[i] = round_to(day_kwh[static_cast<std::size_t>(d)][i], 2);
            month_kwh[i] += rounded[i];
        }
        const Priced priced = price_energies(rounded, tariff);
        DailyCost entry;
        entry.date = fmt::format("{}{:02d}", prefix, d + 1);
        entry.plan_name = tariff.plan_name;
        entry.peak_kwh = rounded[kPeak];
        entry.valley_kwh = rounded[kValley];
        entry.flat_kwh = rounded[kFlat];
        // Period costs are shown at 2 decimals, while the total comes from the 4-decimal costs. It
        // can therefore differ by a cent from the sum of the shown costs.
        entry.peak_cost = round_to(priced.cost[kPeak], 2);
        entry.valley_cost = round_to(priced.cost[kValley], 2);
        entry.flat_cost = round_to(priced.cost[kFlat], 2);
        entry.total_cost = priced.total;
        r.daily_details.push_back(std::move(entry));
    }
    // The month is priced from the month_kwh built from rounded daily kWh.
    const Priced priced = price_energies(month_kwh, tariff);
    r.peak_kwh = round_to(month_kwh[kPeak], 2);
    r.valley_kwh = round_to(month_kwh[kValley], 2);
    r.flat_kwh = round_to(month_kwh[kFlat], 2);
    r.peak_cost = round_to(priced.cost[kPeak], 2);
    r.valley_cost = round_to(priced.cost[kValley], 2);
    r.flat_cost = round_to(priced.cost[kFlat], 2);
    r.total_cost = priced.total;
    return r;
}

MonthsCost CostCalculator::calculate_months_cost(const std::vector<std::pair<int, int>>& months_list,
                                                 const std::optional<PricePlan>& plan) const {
    MonthsCost result;
    // An empty list returns before any check or read.
    if (months_list.empty()) return result;
    // One invalid month throws before anything is read.
    for (const auto& [y, m] : months_list) check_month(y, m);
    const Tariff tariff = make_tariff(plan ? *plan : get_default_price());

    // Months in order of first appearance, each once.
    std::vector<std::pair<int, int>> wanted;
    // Repeats are dropped, so (Y,1),(Y,1),(Y,2) becomes (Y,1),(Y,2).
    for (const auto& ym : months_list)
        if (std::find(wanted.begin(), wanted.end(), ym) == wanted.end()) wanted.push_back(ym);
    // Pairs compare by year and then month, so a single read covers everything from the earliest
    // month to the end of the latest. Months in between that were not asked for are dropped by the
    // key lookup.
    const auto [first, last] = std::minmax_element(wanted.begin(), wanted.end());
    const auto after_last = next_month(last->first, last->second);

    std::vector<std::array<double, 3>> kwh(wanted.size());
    std::vector<std::string> keys;
    for (const auto& [y, m] : wanted) keys.push_back(fmt::format("{:04d}-{:02d}", y, m));

    std::vector<std::array<double, 24>> month_power(wanted.size());
    for_each_hour_energy(*db_, month_start_text(first->first, first->second),
                         month_start_text(after_last.first, after_last.second),
                         [&](const std::string& ts, double sum) {
                             const auto hour = hour_of(ts);
                             if (!hour) return;
                             // The first 7 characters are "YYYY-MM". hour_of has already made sure
                             // the text is long enough.
                             const auto it = std::find(keys.begin(), keys.end(), ts.substr(0, 7));
                             if (it != keys.end())
                                 month_power[static_cast<std::size_t>(it - keys.begin())][*hour] += sum;
                         });
    for (std::size_t i = 0; i < wanted.size(); ++i)
        for (int h = 0; h < 24; ++h) kwh[i][tariff.period_of_hour[h]] += month_power[i][h];

    for (std::size_t i = 0; i < wanted.size(); ++i) {
        const Priced priced = price_energies(kwh[i], tariff);
        MonthCost c;
        c.year = wanted[i].first;
        c.month = wanted[i].second;
        // The day count is filled in, although nothing is broken down per day here.
        c.days = DateTime::days_in_month(c.year, c.month);
        c.peak_kwh = round_to(kwh[i][kPeak], 2);
        c.valley_kwh = round_to(kwh[i][kValley], 2);
        c.flat_kwh = round_to(kwh[i][kFlat], 2);
        c.peak_cost = round_to(priced.cost[kPeak], 2);
        c.valley_cost = round_to(priced.cost[kValley], 2);
        c.flat_cost = round_to(priced.cost[kFlat], 2);
        c.total_cost = priced.total;
        // The results keep the order of first appearance, each keyed "YYYY-MM".
        result.emplace_back(keys[i], c);
    }
    return result;
}

// Uses the default plan and today's date from the clock.
double CostCalculator::get_today_cost() const { return calculate_daily_cost().total_cost; }

double CostCalculator::get_this_month_cost() const {
    const DateTime now = clock_->now();
    // Covers the whole current month. Days yet to come simply have no readings.
    return calculate_monthly_cost(now.year, now.month).total_cost;
}

CostComparison CostCalculator::get_cost_comparison() const {
    const DateTime now = clock_->now();
    const auto current = calculate_monthly_cost(now.year, now.month);
    const auto [prev_year, prev_mon] = previous_month(now.year, now.month);
    const auto prev = calculate_monthly_cost(prev_year, prev_mon);
    // The same month one year earlier.
    const auto last_year = calculate_monthly_cost(now.year - 1, now.month);

    CostComparison r;
    r.current_month = {current.year,     current.month,      current.total_cost,
                       current.peak_kwh, current.valley_kwh, current.flat_kwh};
    r.prev_month = {prev.year, prev.month, prev.total_cost};
    r.last_year_same = {last_year.year, last_year.month, last_year.total_cost};
    const auto change = [&](double before) {
        // Percent change to 2 decimals, for example from 200 to 250 gives 25.0. A base of 0 or
        // less gives 0.
        return before > 0 ? round_to((current.total_cost - before) / before * 100.0, 2) : 0.0;
    };
    r.mom_percent = change(prev.total_cost);
    r.yoy_percent = change(last_year.total_cost);

    // The latest stored reading (greatest id) of every IT device, also of one no longer collected;
    // energy_latest keeps those ids, where a grouped MAX(id) would read every reading of the devices.
    std::string placeholders;
    Params types;
    // One placeholder per IT device type, each bound as a parameter, so the list's length sets the
    // placeholder count.
    for (const auto type : config::IT_DEVICE_TYPES) {
        placeholders += placeholders.empty() ? "?" : ", ?";
        types.emplace_back(type);
    }
    const auto it_load = db_->read_unit([&](Unit& u) {
        return u.scalar(
            "SELECT SUM(active_power) FROM energy_data WHERE id IN (SELECT reading_id FROM energy_latest "
            "WHERE device_id IN (SELECT id FROM devices WHERE device_type IN (" +
                placeholders + ")))",
            types);
    });
    // A failed read or an empty scalar gives 0.
    r.it_load_kw = it_load && *it_load ? value_as_double(**it_load).value_or(0.0) : 0.0;
    // This month's total divided by the IT load, or 0 when there is no load.
    r.cost_per_it_kw = r.it_load_kw > 0 ? round_to(current.total_cost / r.it_load_kw, 2) : 0.0;
    return r;
}

std::vector<DailyCost> CostCalculator::get_cost_history(int days) const {
    // Zero or negative means 30 days.
    if (days <= 0) days = 30;
    const DateTime today = clock_->now().date_only();
    std::vector<DailyCost> history;
    history.reserve(static_cast<std::size_t>(days));
    // Oldest day first, ending today. Each day is a separate calculate_daily_cost under the
    // default plan.
    for (int back = days - 1; back >= 0; --back)
        history.push_back(calculate_daily_cost(today.add_days(-back).date_text()));
    return history;
}

// Always uses the default plan and always returns 24 entries, with hours without readings showing
// 0.
std::vector<HourlyCost> CostCalculator::get_hourly_cost_breakdown(const std::string& date_str) const {
    const DateTime day = parse_date_or_throw(date_str);
    const Tariff tariff = make_tariff(get_default_price());
    const auto power = day_power_by_hour(*db_, day);
    std::vector<HourlyCost> result;
    result.reserve(24);
    static constexpr std::array<const char*, 3> kWords = {"peak", "valley", "flat"};
    for (int h = 0; h < 24; ++h) {
        const Period p = tariff.period_of_hour[h];
        const double kwh = power[h];
        result.push_back(
            {h, kWords[p], round_to(kwh, 4), tariff.price[p], round_to(kwh * tariff.price[p], 4)});
    }
    return result;
}

std::optional<CostFigures> CostCalculator::page_figures(const CostPageRequest& request) const {
    const DateTime now = clock_->now();
    // Gives no value if the unit fails. The calculations inside make their own calls on db_.
    return db_->read_unit([&](Unit& u) {
        CostFigures f;
        f.today = now.date_text();
        f.default_plan = default_plan_in(u);
        f.plans = plans_in(u);
        f.today_cost = calculate_daily_cost(f.today, f.default_plan);
        f.comparison = get_cost_comparison();
        f.day = request.day.value_or(f.today);
        f.day_cost = calculate_daily_cost(f.day, f.default_plan);
        f.hourly = get_hourly_cost_breakdown(f.day);
        f.history = get_cost_history(request.history_days);
        // With no month asked for, the current month is used.
        const auto [year, month] = request.month.value_or(std::pair{now.year, now.month});
        f.month = calculate_monthly_cost(year, month, f.default_plan);
        std::vector<std::pair<int, int>> months = request.months;
        if (months.empty()) {
            for (int back = 11; back >= 0; --back) {
                // Counts months from year 0. For example, at month 2 of year Y with back 11, the
                // index is (Y-1)*12+2, which gives month 3 of Y-1. The list thus runs over twelve
                // months ending now.
                const int index = now.year * 12 + (now.month - 1) - back;
                months.emplace_back(index / 12, index % 12 + 1);
            }
        }
        f.months = calculate_months_cost(months, f.default_plan);
        return f;
    });
}

// ---- commands --------------------------------------------------------------------------------------

namespace {

// Joins runs of consecutive hours, so {1,2,3,7} becomes "1–3 时、7 时". Input is expected in
// ascending order.
std::string hour_list(const std::vector<int>& hours) {
    std::string text;
    for (std::size_t i = 0; i < hours.size();) {
        std::size_t j = i;
        while (j + 1 < hours.size() && hours[j + 1] == hours[j] + 1) ++j;
        if (!text.empty()) text += "、";
        text += hours[i] == hours[j] ? fmt::format("{} 时", hours[i])
                                     : fmt::format("{}–{} 时", hours[i], hours[j]);
        i = j + 1;
    }
    return text;
}

}  // namespace

// Gathers every refusal instead of stopping at the first one. A plan comes back only when there
// are none.
std::variant<PricePlan, std::vector<FieldRefusal>> check_price_plan_form(const PricePlanForm& form) {
    std::vector<FieldRefusal> refused;
    PricePlan plan;
    plan.price_name = std::string(trim_blanks(form.price_name));
    // The name is trimmed before the checks, and its length is counted in code points, so a name
    // of 50 Chinese characters passes.
    if (plan.price_name.empty())
        refused.push_back({"price_name", "方案名称不能为空"});
    else if (utf8_code_points(plan.price_name).size() > 50)
        refused.push_back({"price_name", "方案名称长度不能超过50个字符"});
    const std::pair<const char*, const std::string*> prices[] = {{"peak_price", &form.peak_price},
                                                                 {"valley_price", &form.valley_price},
                                                                 {"flat_price", &form.flat_price}};
    double* targets[] = {&plan.peak_price, &plan.valley_price, &plan.flat_price};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string typed(trim_blanks(*prices[i].second));
        const CheckResult check = validate_price(typed);
        const std::optional<double> value = parse_number_text(typed);
        // The validator's message comes first. A price that passes it must still parse to a finite
        // number.
        if (!check)
            refused.push_back({prices[i].first, check.message});
        else if (!value || !std::isfinite(*value))
            refused.push_back({prices[i].first, "电价必须是有限的数字"});
        else
            *targets[i] = *value;
    }
    plan.peak_hours = std::string(trim_blanks(form.peak_hours));
    plan.valley_hours = std::string(trim_blanks(form.valley_hours));
    bool hours_ok = true;
    for (const auto& [field, text] :
         {std::pair{"peak_hours", &plan.peak_hours}, std::pair{"valley_hours", &plan.valley_hours}}) {
        if (const CheckResult check = validate_hours_str(*text); !check) {
            refused.push_back({field, check.message});
            hours_ok = false;
        }
    }
    // Overlap is checked only when both hour texts passed their own checks.
    if (hours_ok) {
        // An hour in both lists would be priced as peak without a word: the user meant something else.
        const auto peak = hours_to_ranges(plan.peak_hours);
        const auto valley = hours_to_ranges(plan.valley_hours);
        std::vector<int> both;
        for (int h = 0; h < 24; ++h)
            if (is_in_hours_range(h, peak) && is_in_hours_range(h, valley)) both.push_back(h);
        // The overlap refusal is attached to valley_hours.
        if (!both.empty())
            refused.push_back({"valley_hours", fmt::format("谷时段与峰时段重叠：{}，同一小时只能属于一个时段",
                                                           hour_list(both))});
    }
    // The plan's id and is_default keep their initial values; the default choice travels in
    // form.make_default.
    if (!refused.empty()) return refused;
    return plan;
}

CommandResult CostCalculator::save_price_plan(std::optional<std::int64_t> plan_id, const PricePlanForm& form,
                                              OperationJournal& journal) {
    auto checked = check_price_plan_form(form);
    if (auto* refused = std::get_if<std::vector<FieldRefusal>>(&checked))
        return CommandResult::refuse(std::move(*refused));
    const PricePlan& plan = std::get<PricePlan>(checked);
    // The summary is built before the unit starts, so it does not lengthen the time the unit
    // holds.
    const std::string summary =
        fmt::format("“{}”：峰 {} / 谷 {} / 平 {} 元/kWh，峰时段 {}，谷时段 {}", plan.price_name,
                    python_float_repr(plan.peak_price), python_float_repr(plan.valley_price),
                    python_float_repr(plan.flat_price), plan.peak_hours, plan.valley_hours);
    bool missing = false;
    const auto id = db_->write_unit([&](Unit& u) -> std::int64_t {
        if (!plan_id) {
            const std::int64_t new_id = insert_plan(u, plan, form.make_default);
            // The journal entry is written in the same unit, so the entry and the change are
            // stored together.
            journal.record(u, "新增电价方案",
                           "新增电价方案" + summary + (form.make_default ? "，设为默认" : ""));
            return new_id;
        }
        // An update that changed no row marks the plan as missing. The unit still gives the value
        // 0.
        if (!update_plan(u, *plan_id, plan)) {
            missing = true;
            return 0;
        }
        journal.record(u, "修改电价方案", fmt::format("修改电价方案 ID={} 为{}", *plan_id, summary));
        return *plan_id;
    });
    // Checked before the unit result, because a missing plan still comes back with a value.
    if (missing) return CommandResult::refuse("id", "该电价方案已不存在，请刷新后重试");
    if (!id) return CommandResult::failed(*db_, "保存电价方案时出错，未做任何修改");
    return CommandResult::ok(*id);
}

CommandResult CostCalculator::delete_price_plan(std::int64_t plan_id, OperationJournal& journal) {
    bool missing = false;
    const auto done = db_->write_unit([&](Unit& u) {
        // Read before deleting, so the journal can name the plan and tell whether it was the
        // default.
        const auto row =
            u.query_one("SELECT price_name, is_default FROM electricity_price WHERE id = ?", {plan_id});
        // A missing row and a delete that removed nothing are both reported as missing.
        if (!row || !delete_plan(u, plan_id)) {
            missing = true;
            return;
        }
        const bool was_default = row->get_int("is_default").value_or(0) == 1;
        journal.record(
            u, "删除电价方案",
            fmt::format("删除电价方案 ID={}“{}”{}", plan_id, row->get_text("price_name").value_or(""),
                        was_default ? "（原默认方案，改按系统默认计费）" : ""));
    });
    if (missing) return CommandResult::refuse("id", "该电价方案已不存在，请刷新后重试");
    if (!done) return CommandResult::failed(*db_, "删除电价方案时出错，未做任何修改");
    return CommandResult::ok(plan_id);
}

CommandResult CostCalculator::set_default_price(std::int64_t plan_id, OperationJournal& journal) {
    bool missing = false;
    const auto done = db_->write_unit([&](Unit& u) {
        // Read before make_default changes the flags. An unknown id gives no name, and
        // make_default then returns false.
        const auto name = u.scalar("SELECT price_name FROM electricity_price WHERE id = ?", {plan_id});
        if (!make_default(u, plan_id)) {
            missing = true;
            return;
        }
        journal.record(u, "设置默认电价方案",
                       fmt::format("将电价方案 ID={}“{}”设为默认", plan_id,
                                   name ? value_as_text(*name).value_or("") : std::string()));
    });
    if (missing) return CommandResult::refuse("id", "该电价方案已不存在，请刷新后重试");
    if (!done) return CommandResult::failed(*db_, "设置默认方案时出错，未做任何修改");
    return CommandResult::ok(plan_id);
}

}  // namespace ergovant
