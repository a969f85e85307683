#pragma once
// Consumption forecasts and the capacity warning.
//
// Hourly energy rule of this module: an hour's energy is the sum of energy_kwh of that hour's
// readings, the energy each stored for its own interval (30 seconds collected, half an hour demo),
// the same kWh as the dashboard, the cost and the carbon account. Daily and monthly
// figures come from electricity_kwh of carbon_records. Straight lines are ordinary least-squares fits
// over x = 1 … n, computed directly.
//
// The predictor only reads. It holds nothing but the database manager and its clock, catches nothing
// and logs nothing: a failed query reads like an empty table. Called from the window's thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/datetime.h"
#include "core/power_snapshot.h"
#include "store/db_manager.h"

namespace ergovant {

struct MonthForecast {
    std::string month;           // "YYYY-MM"
    double predicted_kwh = 0.0;  // to 2 decimals, never below 0
};

struct CapacityWarning {
    std::int64_t days_until_limit = -1;  // 0 when reached, -1 when no date can be given
    bool warning = false;
    std::string suggestion;
    double current_percent = 0.0;       // to 2 decimals
    double limit_percent = 0.0;         // to 2 decimals
    double daily_growth_percent = 0.0;  // to 4 decimals
};

struct PredictionDetail {
    int hour_index = 0;
    double actual = 0.0;     // kWh, to 2 decimals
    double predicted = 0.0;  // kWh, to 2 decimals
    double abs_error = 0.0;  // kWh, to 2 decimals
    double pct_error = 0.0;  // per cent, to 2 decimals
};

struct PredictionComparison {
    double mae = 0.0;   // kWh, to 3 decimals
    double rmse = 0.0;  // kWh, to 3 decimals
    double mape = 0.0;  // per cent, to 2 decimals
    int sample_count = 0;
    std::vector<PredictionDetail> details;
};

// Everything the forecast page shows (and `ergovant report forecast` prints), from one snapshot.
struct ForecastFigures {
    DateTime as_of;                    // the moment read; history_24h ends with its hour
    std::vector<double> forecast_24h;  // predict_next_24h_moving_average
    std::vector<double> history_24h;   // get_24h_history
    PredictionComparison comparison;   // compare_prediction_vs_actual(24), of the two lists above
    std::vector<std::pair<std::string, double>> monthly_trend;  // predict_monthly_trend(12)
    std::vector<MonthForecast> future_3months;                  // predict_future_3months_linear
    double daily_growth_rate = 0.0;                             // calculate_daily_growth_rate
    // Collector power ÷ rated capacity of the devices in service, in per cent, as the dashboard
    // shows it; none without a collector snapshot or without rated capacity.
    std::optional<double> load_rate;
    // predict_capacity_warning for the utilisation asked for, or else the load rate; none when
    // there is neither.
    std::optional<CapacityWarning> capacity;
};

class EnergyPredictor {
public:
    // Throws std::invalid_argument("EnergyPredictor 初始化失败：db_manager 不能为空！") when empty.
    explicit EnergyPredictor(std::shared_ptr<DatabaseManager> db_manager, std::shared_ptr<Clock> clock);

    // 24 values, kWh to 2 decimals: index h is the forecast for hour h of tomorrow, the mean of that
    // hour over the last seven days and today; 200.0 for an hour without history.
    std::vector<double> predict_next_24h_moving_average() const;
    // ("YYYY-MM", total kWh to 2 decimals), oldest first, from the month `months` before the current
    // one; months without records are absent.
    std::vector<std::pair<std::string, double>> predict_monthly_trend(int months = 12) const;
    // 3 months after the last history month; empty with fewer than 2 months of history.
    std::vector<MonthForecast> predict_future_3months_linear() const;
    // Per cent per day, to 3 decimals; 0.0 when it cannot be computed.
    double calculate_daily_growth_rate() const;
    // A missing, zero, negative or non-finite limit is replaced by CAPACITY_WARNING_PERCENT.
    CapacityWarning predict_capacity_warning(double current_capacity_percent = 50.0,
                                             std::optional<double> capacity_limit_percent = 80.0) const;
    // 24 values, kWh to 2 decimals: index 0 the earliest hour, index 23 the current hour.
    std::vector<double> get_24h_history() const;
    // Pairs the last 24 hours with the forecast by position; hours of 0 or below compares nothing.
    PredictionComparison compare_prediction_vs_actual(int hours = 24) const;

    // The page's figures in one read unit. collector_power gives the live load rate; the capacity
    // warning is computed for capacity_percent when given, else for the load rate. No value when the
    // database failed (the manager keeps why).
    std::optional<ForecastFigures> page_figures(const std::optional<PowerSnapshot>& collector_power,
                                                std::optional<double> capacity_percent,
                                                std::optional<double> capacity_limit_percent) const;

    // The comparison of two lists as compare_prediction_vs_actual makes it.
    static PredictionComparison compare(const std::vector<double>& actual,
                                        const std::vector<double>& predicted, int hours);

private:
    std::shared_ptr<DatabaseManager> db_;
    std::shared_ptr<Clock> clock_;
};

}  // namespace ergovant
