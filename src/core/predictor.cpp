/*
 * Computes the forecast page's figures from stored energy. Hourly sums from the roll-up feed the
 * 24-hour moving-average forecast and the last-24-hour history. Daily carbon_records feed the
 * monthly trend, the three-month linear forecast and the daily growth rate, and that growth rate
 * drives the capacity warning. page_figures gathers all of these in one read unit and adds the
 * live load rate from a collector snapshot. Failed reads come back as empty rows through value_or,
 * so they look like missing history.
 */
#include "core/predictor.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>

#include "base/config.h"
#include "base/rounding.h"
#include "core/energy_overview.h"
#include "core/power_snapshot.h"
#include "store/energy_rollup.h"

namespace ergovant {
namespace {

// The forecast for an hour of the day without any history.
constexpr double kNoHistoryForecastKwh = 200.0;
// Actual values at or below this give a zero percentage error.
constexpr double kMinActualKwh = 0.001;

struct Line {
    double a = 0.0;  // slope
    double b = 0.0;  // intercept
};

// Ordinary least squares over x = 1 … n (n >= 2).
Line fit_line(const std::vector<double>& ys) {
    // With ys = 10, 12, 14: n = 3, sx = 6, sy = 36, sxy = 76 and sxx = 14, so a = (228 − 216) /
    // (42 − 36) = 2 and b = (36 − 12) / 3 = 8. With a single value the denominator n·sxx − sx² is
    // 0, hence the n >= 2 rule.
    const double n = static_cast<double>(ys.size());
    double sx = 0.0, sy = 0.0, sxy = 0.0, sxx = 0.0;
    for (std::size_t i = 0; i < ys.size(); ++i) {
        const double x = static_cast<double>(i + 1);
        sx += x;
        sy += ys[i];
        sxy += x * ys[i];
        sxx += x * x;
    }
    Line line;
    line.a = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    line.b = (sy - line.a * sx) / n;
    return line;
}

// Summed energy_kwh per hour key "YYYY-MM-DD HH" over the readings from `from` on, through `through`
// (a timestamp text, to the second) inclusive when given. Served by the hourly roll-up.
std::map<std::string, double> energy_by_hour_key(DatabaseManager& db, const std::string& from,
                                                 const std::optional<DateTime>& through) {
    std::optional<std::string> to;
    // One second past `through` is passed on as the end, so readings stamped in the second of
    // `through` itself are counted, as the inclusive rule above asks.
    if (through) to = through->add_seconds(1).timestamp_text();
    std::map<std::string, double> per_hour;
    for_each_hour_total(db, from, to, [&](const std::string& hour, std::int64_t, double, double energy) {
        // The roll-up's hour text is cut to its first 13 characters, the "YYYY-MM-DD HH" key, and
        // energies with the same key are added together.
        per_hour[hour.substr(0, 13)] += energy;
    });
    return per_hour;
}

// Months counted from year 0: year * 12 + (month - 1).
int month_index(int year, int month) { return year * 12 + (month - 1); }
// Index 24290 gives "2024-03", since 24290 / 12 = 2024 and 24290 % 12 + 1 = 3.
std::string month_text(int index) { return fmt::format("{:04d}-{:02d}", index / 12, index % 12 + 1); }

std::optional<int> parse_month_text(const std::string& text) {
    // The month text is checked by parsing it as the first day of that month; text that is not a
    // date gives no index.
    const auto d = DateTime::parse_date(text + "-01");
    if (!d) return std::nullopt;
    return month_index(d->year, d->month);
}

}  // namespace

EnergyPredictor::EnergyPredictor(std::shared_ptr<DatabaseManager> db_manager, std::shared_ptr<Clock> clock)
    : db_(std::move(db_manager)), clock_(required_clock(std::move(clock))) {
    if (!db_) throw std::invalid_argument("EnergyPredictor 初始化失败：db_manager 不能为空！");
}

std::vector<double> EnergyPredictor::predict_next_24h_moving_average() const {
    // Starts at midnight seven days back, so the window holds seven whole days plus today so far.
    const DateTime start = clock_->now().date_only().add_days(-7);
    const auto per_hour = energy_by_hour_key(*db_, start.timestamp_text(), std::nullopt);
    std::array<double, 24> sum{};
    std::array<int, 24> dates{};
    for (const auto& [key, energy] : per_hour) {
        // The characters from position 11 on are the key's hour; a key that does not yield 0 to 23
        // is skipped.
        const auto hour = value_as_int(Value(key.substr(11)));
        if (!hour || *hour < 0 || *hour > 23) continue;
        sum[*hour] += energy;
        ++dates[*hour];
    }
    std::vector<double> forecast(24, kNoHistoryForecastKwh);
    for (int h = 0; h < 24; ++h)
        if (dates[h] > 0) forecast[h] = round_to(sum[h] / dates[h], 2);
    return forecast;
}

std::vector<std::pair<std::string, double>> EnergyPredictor::predict_monthly_trend(int months) const {
    const DateTime now = clock_->now();
    // The month index is widened to 64 bits before the subtraction, so any months count stays in
    // range. In March 2024 with months = 12 the start is March 2023, that is from "2023-03-01",
    // which covers thirteen months including the current one.
    const std::int64_t start = std::int64_t{month_index(now.year, now.month)} - months;
    // Further back than year 1 simply means the whole history; a start after year 9999 means none.
    if (start > month_index(9999, 12)) return {};
    const std::string from =
        start < month_index(1, 1) ? std::string("0001-01-01") : month_text(static_cast<int>(start)) + "-01";
    std::vector<std::pair<std::string, double>> trend;
    const Rows rows = db_->read_unit([&](Unit& u) {
                             return u.query(
                                 "SELECT substr(date, 1, 7) AS month, SUM(electricity_kwh) AS total FROM "
                                 "carbon_records WHERE date >= ? GROUP BY month ORDER BY month",
                                 {from});
                         })
                          .value_or(Rows{});
    for (const auto& row : rows)
        trend.emplace_back(row.get_text("month").value_or(""),
                           round_to(row.get_double("total").value_or(0.0), 2));
    return trend;
}

std::vector<MonthForecast> EnergyPredictor::predict_future_3months_linear() const {
    const auto history = predict_monthly_trend(12);
    if (history.size() < 2) return {};
    const auto last = parse_month_text(history.back().first);
    if (!last) return {};
    std::vector<double> ys;
    for (const auto& [month, kwh] : history) ys.push_back(kwh);
    const Line line = fit_line(ys);
    std::vector<MonthForecast> result;
    for (int step = 1; step <= 3; ++step) {
        // x continues the row count, not the calendar: after 12 rows the forecasts sit at x = 13,
        // 14 and 15, labelled as the three months after the last history month.
        const double x = static_cast<double>(ys.size() + static_cast<std::size_t>(step));
        result.push_back({month_text(*last + step), round_to(std::max(0.0, line.a * x + line.b), 2)});
    }
    return result;
}

double EnergyPredictor::calculate_daily_growth_rate() const {
    const std::string from = clock_->now().date_only().add_days(-30).date_text();
    std::vector<double> ys;
    const Rows rows =
        db_->read_unit([&](Unit& u) {
               return u.query("SELECT electricity_kwh FROM carbon_records WHERE date >= ? ORDER BY date",
                              {from});
           })
            .value_or(Rows{});
    for (const auto& row : rows) ys.push_back(row.get_double("electricity_kwh").value_or(0.0));
    if (ys.size() < 2) return 0.0;
    const Line line = fit_line(ys);
    // The slope is set against the fitted value at the middle of the series. With 10, 12 and 14
    // kWh, a = 2 and b = 8, so the reference is 2 × 1.5 + 8 = 11 and the rate is 2 / 11 × 100 =
    // 18.182.
    const double reference = line.a * (static_cast<double>(ys.size()) / 2.0) + line.b;
    // The negated test also catches a NaN reference, so a zero, negative or NaN level gives no
    // rate.
    if (!(reference > 0)) return 0.0;
    return round_to(line.a / reference * 100.0, 3);
}

CapacityWarning EnergyPredictor::predict_capacity_warning(
    double current_capacity_percent, std::optional<double> capacity_limit_percent) const {
    const double growth = calculate_daily_growth_rate();
    const double limit =
        capacity_limit_percent && std::isfinite(*capacity_limit_percent) && *capacity_limit_percent > 0
            ? *capacity_limit_percent
            : config::CAPACITY_WARNING_PERCENT;
    const double current = current_capacity_percent;

    CapacityWarning r;
    r.current_percent = round_to(current, 2);
    r.limit_percent = round_to(limit, 2);
    r.daily_growth_percent = round_to(growth, 4);

    // A current value at or above the limit always warns with 0 days, whatever the growth rate is.
    if (current >= limit) {
        r.days_until_limit = 0;
        r.warning = true;
        r.suggestion = fmt::format(
            "当前容量使用率已达 {:.1f}%，超过阈值 "
            "{:.1f}%，建议立即启动扩容评估，否则可能面临电力供应不足风险。",
            current, limit);
        return r;
    }
    if (growth <= 0) {
        r.days_until_limit = -1;
        r.warning = false;
        r.suggestion = fmt::format(
            "当前容量使用率 {:.1f}%，日均增长率为 0 或为负，容量风险较低。但仍需持续监控负载变化。", current);
        return r;
    }
    // Straight-line projection: the same number of percentage points every day.
    const double daily_increase = current * growth / 100.0;
    if (!(daily_increase > 0) || !std::isfinite(daily_increase)) {
        r.days_until_limit = -1;
        r.warning = false;
        r.suggestion = "增长率计算异常，暂不预警。";
        return r;
    }
    // With current 50 %, growth 2 % and limit 80 %, the daily increase is 1 point, so the limit is
    // 30 days away.
    const double days_exact = (limit - current) / daily_increase;
    // A quotient of 9e18 or more is set to the largest int64 instead of being converted, because
    // converting a value outside that type's range is undefined.
    const std::int64_t days = days_exact >= 9.0e18 ? std::numeric_limits<std::int64_t>::max()
                                                   : static_cast<std::int64_t>(days_exact);
    r.days_until_limit = days;
    // Whole days are compared with CAPACITY_WARNING_DAYS. The message gives months as days / 30 in
    // integer division, so 45 days read as 1 month.
    r.warning = days < config::CAPACITY_WARNING_DAYS;
    if (r.warning)
        r.suggestion = fmt::format(
            "预计 {} 天后（约 {} 个月），容量使用率将从 {:.1f}% 升至 {:.1f}%（日均增长 "
            "{:.2f}%）。剩余预警期不足 {} "
            "天，建议尽快制定扩容方案，包括：增加 UPS 容量、扩容配电柜、评估电网接入容量等。",
            days, days / 30, current, limit, growth, config::CAPACITY_WARNING_DAYS);
    else
        r.suggestion = fmt::format(
            "当前容量使用率 {:.1f}%，日均增长 {:.2f}%，预计 {} 天后达到阈值 "
            "{:.1f}%，容量风险可控，保持常规监控即可。",
            current, growth, days, limit);
    return r;
}

std::vector<double> EnergyPredictor::get_24h_history() const {
    DateTime now = clock_->now();
    DateTime start = now.add_seconds(-24 * 3600);
    // The reading window is compared to the second.
    DateTime now_s = now, start_s = start;
    now_s.microsecond = start_s.microsecond = 0;

    const auto energy = energy_by_hour_key(*db_, start_s.timestamp_text(), now_s);
    DateTime label = start;
    label.minute = label.second = label.microsecond = 0;
    // The first label is the first whole hour at or after start. At now 10:15:30, start is
    // 10:15:30 the day before; the label drops to 10:00 and is moved on to 11:00. The labels then
    // run up to today's 10:00, which makes 24 of them.
    if (label < start) label = label.add_seconds(3600);
    std::vector<double> values;
    for (; label <= now; label = label.add_seconds(3600)) {
        const auto it = energy.find(label.format("%Y-%m-%d %H"));
        values.push_back(it == energy.end() ? 0.0 : round_to(it->second, 2));
    }
    // When now falls exactly on an hour, the labels include both ends (25 values) and the oldest
    // is dropped. A list shorter than 24 is padded with zeros at the front.
    if (values.size() < 24) values.insert(values.begin(), 24 - values.size(), 0.0);
    if (values.size() > 24) values.erase(values.begin(), values.end() - 24);
    return values;
}

PredictionComparison EnergyPredictor::compare_prediction_vs_actual(int hours) const {
    return compare(get_24h_history(), predict_next_24h_moving_average(), hours);
}

PredictionComparison EnergyPredictor::compare(const std::vector<double>& actual,
                                              const std::vector<double>& predicted, int hours) {
    PredictionComparison r;
    // Only positions that both lists have are compared, capped at 24 and at hours.
    const int n = std::min({24, hours, static_cast<int>(actual.size()), static_cast<int>(predicted.size())});
    if (n <= 0) return r;
    double sum_abs = 0.0, sum_sq = 0.0, sum_pct = 0.0;
    for (int i = 0; i < n; ++i) {
        const double a = actual[static_cast<std::size_t>(i)];
        const double p = predicted[static_cast<std::size_t>(i)];
        const double abs_error = std::fabs(p - a);
        // With actual 10 and 0 against predicted 12 and 1, the errors are 2 and 1 and the
        // percentages 20 and 0. That gives MAE 1.5, RMSE √2.5 = 1.581 and MAPE 10, because an hour
        // with actual ≤ 0.001 still counts in the divisor.
        const double pct_error = a > kMinActualKwh ? abs_error / a * 100.0 : 0.0;
        sum_abs += abs_error;
        sum_sq += abs_error * abs_error;
        sum_pct += pct_error;
        r.details.push_back(
            {i, round_to(a, 2), round_to(p, 2), round_to(abs_error, 2), round_to(pct_error, 2)});
    }
    r.sample_count = n;
    r.mae = round_to(sum_abs / n, 3);
    r.rmse = round_to(std::sqrt(sum_sq / n), 3);
    r.mape = round_to(sum_pct / n, 2);
    return r;
}

std::optional<ForecastFigures> EnergyPredictor::page_figures(
    const std::optional<PowerSnapshot>& collector_power, std::optional<double> capacity_percent,
    std::optional<double> capacity_limit_percent) const {
    return db_->read_unit([&](Unit&) {
        ForecastFigures f;
        f.as_of = clock_->now();
        f.forecast_24h = predict_next_24h_moving_average();
        f.history_24h = get_24h_history();
        // The comparison reuses the two lists just computed rather than reading them a second
        // time.
        f.comparison = compare(f.history_24h, f.forecast_24h, 24);
        f.monthly_trend = predict_monthly_trend(12);
        f.future_3months = predict_future_3months_linear();
        f.daily_growth_rate = calculate_daily_growth_rate();
        if (collector_power) {
            const double rated = EnergyOverview(db_, clock_).get_rated_capacity();
            // 120 kW over a rated capacity of 400 kW gives a load rate of 30.0.
            if (rated > 0) f.load_rate = collector_power->total_power / rated * 100.0;
        }
        // An explicit capacity_percent takes precedence over the load rate; with neither, capacity
        // stays empty.
        const std::optional<double> current = capacity_percent ? capacity_percent : f.load_rate;
        if (current) f.capacity = predict_capacity_warning(*current, capacity_limit_percent);
        return f;
    });
}

}  // namespace ergovant
