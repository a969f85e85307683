/*
 * Exercises EnergyPredictor with a fixed clock at 2026-03-10 12:30: the 24-hour forecast averages
 * each hour over past days and falls back to 200, and monthly totals from carbon_records feed a
 * straight-line forecast and a daily growth rate that drives the capacity warning. The fixture
 * writes rows straight into energy_data and carbon_records, so each case sets the energy per hour
 * or per day. Empty and broken databases must yield fallbacks rather than errors.
 */
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

#include "core/predictor.h"
#include "readings_fixture.h"
#include "test_support.h"

using namespace ergovant;
using ergovant::testing::add_device;
using ergovant::testing::add_reading;
using ergovant::testing::at;
using ergovant::testing::capture_report;
using ergovant::testing::TempDir;

namespace {

// Members are built in declaration order, so the directory exists before the database, and the
// device is added after the predictor is made.
class EnergyPredictorTest : public ::testing::Test {
protected:
    TempDir dir;
    std::shared_ptr<DatabaseManager> db = ergovant::testing::make_fast_db(dir);
    std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>(at("2026-03-10 12:30:00"));
    EnergyPredictor predictor{db, clock};
    std::int64_t dev = add_device(*db);

    // A reading standing for half an hour, as the demo data's: it stores P x 0.5 h of energy.
    void half_hour(const std::string& timestamp, double power) {
        ASSERT_EQ(
            sql_execute(*db,
                        "INSERT INTO energy_data (device_id, active_power, energy_kwh, timestamp) VALUES "
                        "(?, ?, ?, ?)",
                        {dev, power, power * 0.5, timestamp}),
            1);
    }
    // An empty kwh stores NULL, which the growth-rate cases use.
    void day_energy(const std::string& date, std::optional<double> kwh) {
        sql_execute(*db, "INSERT INTO carbon_records (date, electricity_kwh) VALUES (?, ?)", {date, kwh});
    }
};

TEST(EnergyPredictorConstruction, RefusesAMissingManager) {
    try {
        EnergyPredictor p(nullptr, system_clock());
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "EnergyPredictor 初始化失败：db_manager 不能为空！");
    }
}

TEST_F(EnergyPredictorTest, EmptyDatabaseGivesTheDocumentedFallbacks) {
    EXPECT_EQ(predictor.predict_next_24h_moving_average(), std::vector<double>(24, 200.0));
    EXPECT_TRUE(predictor.predict_monthly_trend().empty());
    EXPECT_TRUE(predictor.predict_future_3months_linear().empty());
    EXPECT_EQ(predictor.calculate_daily_growth_rate(), 0.0);
    EXPECT_EQ(predictor.get_24h_history(), std::vector<double>(24, 0.0));
    const auto c = predictor.compare_prediction_vs_actual();
    // Empty history pairs 24 actual zeros with forecasts of 200: MAE and RMSE are 200, and MAPE is
    // 0 because zero actuals give no percentage.
    EXPECT_EQ(c.mae, 200.0);
    EXPECT_EQ(c.rmse, 200.0);
    EXPECT_EQ(c.mape, 0.0);
    EXPECT_EQ(c.sample_count, 24);
    EXPECT_EQ(c.details.size(), 24u);
}

TEST_F(EnergyPredictorTest, ForecastAveragesEachHourOverTheDatesThatHaveIt) {
    half_hour("2026-03-02 10:00:00", 1000.0);  // eight days back: outside
    half_hour("2026-03-03 10:00:00", 100.0);   // 50 kWh
    half_hour("2026-03-09 10:15:00", 200.0);   // with the next: 150 kWh
    half_hour("2026-03-09 10:45:00", 100.0);
    half_hour("2026-03-03 00:00:00", 7.0);  // first instant of the window
    half_hour("2026-03-10 11:00:00", 40.0);
    for (const char* day : {"2026-03-04", "2026-03-05", "2026-03-06"})
        half_hour(std::string(day) + " 05:00:00", 1.0);
    half_hour("2026-03-06 05:30:00", 1.0);  // 0.5, 0.5 and 1.0 kWh

    const auto f = predictor.predict_next_24h_moving_average();
    ASSERT_EQ(f.size(), 24u);
    // Hour 10 has energy on two dates, 50 and 150, so it averages to 100; the reading of 03-02
    // would change that if it counted.
    EXPECT_EQ(f[10], 100.0);
    // Today's own 11:00 reading is in the window: 40 x 0.5 = 20.
    EXPECT_EQ(f[11], 20.0);
    EXPECT_EQ(f[0], 3.5);
    // Three dates at hour 5 give 2.0 / 3, rounded to two decimals.
    EXPECT_EQ(f[5], 0.67);
    for (int h : {1, 2, 3, 4, 6, 7, 8, 9, 12, 23}) EXPECT_EQ(f[h], 200.0) << h;
}

TEST_F(EnergyPredictorTest, MonthlyTrendAndStraightLineExtrapolation) {
    day_energy("2025-02-20", 999.0);  // before the twelve-month window
    day_energy("2025-12-05", 100.0);
    day_energy("2026-01-05", 150.0);
    day_energy("2026-01-06", 50.0);
    day_energy("2026-02-05", 300.0);
    const auto trend = predictor.predict_monthly_trend();
    using Trend = std::vector<std::pair<std::string, double>>;
    // January's two rows add up to a single month of 200.
    EXPECT_EQ(trend, (Trend{{"2025-12", 100.0}, {"2026-01", 200.0}, {"2026-02", 300.0}}));
    // A count of 1 keeps the latest month, negative counts give nothing, and very large ones, even
    // the int maximum, reach back to include the 2025-02 row.
    EXPECT_EQ(predictor.predict_monthly_trend(1), (Trend{{"2026-02", 300.0}}));
    EXPECT_TRUE(predictor.predict_monthly_trend(-1).empty());
    EXPECT_EQ(predictor.predict_monthly_trend(100000).size(), 4u);
    EXPECT_EQ(predictor.predict_monthly_trend(std::numeric_limits<int>::max()).size(), 4u);
    EXPECT_TRUE(predictor.predict_monthly_trend(std::numeric_limits<int>::min()).empty());

    // The three monthly totals rise by 100 a month, so the line continues 400, 500, 600 from the
    // clock's month onward.
    const auto next = predictor.predict_future_3months_linear();
    ASSERT_EQ(next.size(), 3u);
    EXPECT_EQ(next[0].month, "2026-03");
    EXPECT_EQ(next[0].predicted_kwh, 400.0);
    EXPECT_EQ(next[1].month, "2026-04");
    EXPECT_EQ(next[1].predicted_kwh, 500.0);
    EXPECT_EQ(next[2].month, "2026-05");
    EXPECT_EQ(next[2].predicted_kwh, 600.0);
}

TEST_F(EnergyPredictorTest, FallingLineStopsAtZeroAndMonthsRollIntoTheNextYear) {
    clock->set(at("2025-11-20 09:00:00"));
    day_energy("2025-10-01", 100.0);
    day_energy("2025-11-01", 50.0);
    // From 100 to 50 the line falls 50 a month and reaches 0, -50 and -100; each is shown as 0.
    const auto next = predictor.predict_future_3months_linear();
    ASSERT_EQ(next.size(), 3u);
    EXPECT_EQ(next[0].month, "2025-12");
    EXPECT_EQ(next[1].month, "2026-01");
    EXPECT_EQ(next[2].month, "2026-02");
    for (const auto& m : next) EXPECT_EQ(m.predicted_kwh, 0.0) << m.month;

    sql_execute(*db, "DELETE FROM carbon_records WHERE date = '2025-10-01'");
    EXPECT_TRUE(predictor.predict_future_3months_linear().empty());  // one month is no line
}

TEST_F(EnergyPredictorTest, DailyGrowthRateIsTheFittedSlopeOverItsMidpointValue) {
    struct Case {
        std::vector<std::optional<double>> values;
        double rate;
    };
    const std::vector<Case> cases = {
        {{100.0, 110.0, 120.0}, 9.524},  // a = 10, reference a x 1.5 + b = 105
        {{3.0, 7.0, 2.0, 9.0}, 28.261},  // a = 1.3, b = 2.0, reference 4.6
        {{100.0, 101.0}, 1.0},
        {{50.0}, 0.0},                        // one row: no line
        {{0.0, 0.0, 0.0}, 0.0},               // reference 0
        {{-10.0, -20.0}, 0.0},                // reference below 0
        {{std::nullopt, 10.0, 20.0}, 200.0},  // an empty value counts as 0: a = 10, reference 5
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        sql_execute(*db, "DELETE FROM carbon_records");
        day_energy("2026-02-07", 1e6);  // 31 days back: outside the window
        DateTime d = at("2026-02-08 00:00:00");
        for (const auto& v : c.values) {
            day_energy(d.date_text(), v);
            d = d.add_days(1);
        }
        // The rate is the fitted slope over the reference value, times 100 and rounded to three
        // places: 10 / 105 gives 9.524 and 1 / 100 gives 1.0; a reference of zero or below yields
        // 0.
        EXPECT_EQ(predictor.calculate_daily_growth_rate(), c.rate);
    }
}

TEST_F(EnergyPredictorTest, CapacityWarningCases) {
    struct Case {
        double second_day;  // after 100 kWh: growth = (second - 100) %
        double current;
        std::optional<double> limit;
        std::int64_t days;
        bool warning;
        double limit_shown;
        std::string text;
    };
    const std::vector<Case> cases = {
        {101.0, 85.0, 80.0, 0, true, 80.0,
         "当前容量使用率已达 85.0%，超过阈值 80.0%，建议立即启动扩容评估，否则可能面临电力供应不足风险。"},
        {101.0, 80.0, 80.0, 0, true, 80.0,
         "当前容量使用率已达 80.0%，超过阈值 80.0%，建议立即启动扩容评估，否则可能面临电力供应不足风险。"},
        {101.0, 50.0, 80.0, 60, true, 80.0,
         "预计 60 天后（约 2 个月），容量使用率将从 50.0% 升至 80.0%（日均增长 1.00%）。剩余预警期不足 90 "
         "天，建议尽快制定扩容方案，包括：增加 UPS 容量、扩容配电柜、评估电网接入容量等。"},
        {100.5, 50.0, 80.0, 120, false, 80.0,
         "当前容量使用率 50.0%，日均增长 0.50%，预计 120 天后达到阈值 "
         "80.0%，容量风险可控，保持常规监控即可。"},
        {101.0, 0.0, 80.0, -1, false, 80.0, "增长率计算异常，暂不预警。"},
        {100.0, 50.0, 80.0, -1, false, 80.0,
         "当前容量使用率 50.0%，日均增长率为 0 或为负，容量风险较低。但仍需持续监控负载变化。"},
        {101.0, 50.0, 0.0, 60, true, 80.0, ""},
        {101.0, 50.0, -5.0, 60, true, 80.0, ""},
        {101.0, 50.0, std::nullopt, 60, true, 80.0, ""},
        {101.0, 50.0, 95.0, 90, false, 95.0, ""},  // exactly the horizon: no warning
    };
    for (const auto& c : cases) {
        // The trace names each case by its text or, where that is left empty, by its limit.
        SCOPED_TRACE(c.text.empty() ? std::to_string(c.limit.value_or(-99)) : c.text);
        sql_execute(*db, "DELETE FROM carbon_records");
        day_energy("2026-03-08", 100.0);
        day_energy("2026-03-09", c.second_day);
        // The daily growth of (second_day - 100) % applies to the current percentage: 50 % growing
        // 1 % a day adds 0.5 points, so the 30 points to 80 % take 60 days. A warning comes when
        // the current value already meets the limit (0 days) or the limit is reached in fewer than
        // 90 days; 45 points at 0.5 a day is exactly 90 and raises none.
        const auto w = predictor.predict_capacity_warning(c.current, c.limit);
        EXPECT_EQ(w.days_until_limit, c.days);
        EXPECT_EQ(w.warning, c.warning);
        // A zero current percentage, or a growth of zero or below, gives -1 days; a missing, zero
        // or negative limit is shown as 80.
        EXPECT_EQ(w.limit_percent, c.limit_shown);
        EXPECT_EQ(w.current_percent, c.current);
        EXPECT_EQ(w.daily_growth_percent, c.second_day - 100.0);
        if (!c.text.empty()) {
            EXPECT_EQ(w.suggestion, c.text);
        }
    }
}

TEST_F(EnergyPredictorTest, LastDayHistoryReportsWholeHoursOfTheWindow) {
    half_hour("2026-03-09 12:29:59", 1000.0);  // before the window
    half_hour("2026-03-09 12:40:00",
              1000.0);  // in the window, in the hour before the first label
    half_hour("2026-03-09 13:00:00", 10.0);
    half_hour("2026-03-10 07:59:59", 3.0);
    half_hour("2026-03-10 12:10:00", 6.0);
    half_hour("2026-03-10 12:30:00", 4.0);     // now: included
    half_hour("2026-03-10 12:30:01", 1000.0);  // after now
    // Only readings from 03-09 12:30 up to now count; the labels are the whole hours 03-09 13h to
    // 03-10 12h, so the 12:40 reading is in the window yet falls under no label.
    auto h = predictor.get_24h_history();
    ASSERT_EQ(h.size(), 24u);
    EXPECT_EQ(h[0], 5.0);   // 03-09 13h
    EXPECT_EQ(h[18], 1.5);  // 03-10 07h
    // Today's hour 12 holds 6 and 4, each for half an hour: 3 + 2 = 5.
    EXPECT_EQ(h[23], 5.0);  // 03-10 12h
    double total = 0;
    for (double v : h) total += v;
    EXPECT_EQ(total, 11.5);

    // A window starting on the hour has 25 labels; the oldest is dropped.
    clock->set(at("2026-03-10 12:00:00"));
    half_hour("2026-03-09 12:00:00", 1000.0);
    h = predictor.get_24h_history();
    ASSERT_EQ(h.size(), 24u);
    // With now at 12:00 the labels run from 03-09 12h to 03-10 12h; dropping the first removes the
    // 1000 reading, and today's 12h is empty because its readings come after now.
    EXPECT_EQ(h[0], 5.0);
    EXPECT_EQ(h[23], 0.0);
}

// Collected readings come every 30 seconds: an hour of them at 10 kW is 10 kWh, not 600.
TEST_F(EnergyPredictorTest, AnHourOfCollectedReadingsIsItsEnergy) {
    for (int i = 0; i < 120; ++i)
        add_reading(*db, dev, at("2026-03-10 11:00:00").add_seconds(30 * i).timestamp_text(), 10.0);
    const auto h = predictor.get_24h_history();
    // Index 22 is 03-10 11h; the forecast for hour 11 sees only today's readings.
    EXPECT_DOUBLE_EQ(h[22], 10.0);
    EXPECT_DOUBLE_EQ(predictor.predict_next_24h_moving_average()[11], 10.0);
}

TEST_F(EnergyPredictorTest, ComparisonPairsByPositionOverTheAskedHours) {
    half_hour("2026-03-09 13:00:00", 10.0);  // actual[0] = 5, forecast for 13h = 5
    // Actual hours are paired with forecast slots by index, so details[0] pairs 03-09 13h (5) with
    // the hour-0 forecast of 200: an error of 195, or 3900 % of 5.
    auto c = predictor.compare_prediction_vs_actual(2);
    EXPECT_EQ(c.sample_count, 2);
    ASSERT_EQ(c.details.size(), 2u);
    EXPECT_EQ(c.details[0].hour_index, 0);
    EXPECT_EQ(c.details[0].actual, 5.0);
    EXPECT_EQ(c.details[0].predicted, 200.0);
    EXPECT_EQ(c.details[0].abs_error, 195.0);
    EXPECT_EQ(c.details[0].pct_error, 3900.0);
    EXPECT_EQ(c.details[1].pct_error, 0.0);  // actual 0: no percentage, still counted
    // MAE is (195 + 200) / 2 = 197.5 and RMSE is sqrt((195² + 200²) / 2) = 197.516; MAPE divides
    // 3900 by both hours, giving 1950.
    EXPECT_EQ(c.mae, 197.5);
    EXPECT_EQ(c.rmse, 197.516);
    EXPECT_EQ(c.mape, 1950.0);

    for (int hours : {0, -3}) {
        c = predictor.compare_prediction_vs_actual(hours);
        EXPECT_EQ(c.sample_count, 0);
        EXPECT_TRUE(c.details.empty());
        EXPECT_EQ(c.mae + c.rmse + c.mape, 0.0);
    }
    EXPECT_EQ(predictor.compare_prediction_vs_actual(100).sample_count, 24);
}

TEST(EnergyPredictorBrokenDatabase, FailedQueriesReadAsEmpty) {
    TempDir dir;
    // Queries against this freshly opened file fail; capture_report collects what is reported
    // while each call falls back to its empty result.
    auto db = DatabaseManager::open_independent(dir.file("empty.db"));
    EnergyPredictor p(db, std::make_shared<FixedClock>(at("2026-03-10 12:30:00")));
    capture_report([&] {
        EXPECT_EQ(p.predict_next_24h_moving_average(), std::vector<double>(24, 200.0));
        EXPECT_TRUE(p.predict_future_3months_linear().empty());
        EXPECT_EQ(p.get_24h_history(), std::vector<double>(24, 0.0));
        const auto w = p.predict_capacity_warning(50.0, 80.0);
        EXPECT_EQ(w.days_until_limit, -1);
        EXPECT_FALSE(w.warning);
        // A current percentage already over the limit still gives 0 days without any growth data.
        EXPECT_EQ(p.predict_capacity_warning(90.0, 80.0).days_until_limit, 0);
    });
}

}  // namespace
