// The figures calls of the four pages on a small fixture.
#include <gtest/gtest.h>

#include "analytics_fixture.h"
#include "core/device_manager.h"
#include "core/energy_overview.h"
#include "core/pue_calculator.h"
#include "core/strategy_engine.h"

using namespace ergovant;
using namespace ergovant::testing;

namespace {

// Every test clock sits on 2026-03-15 at the given whole hour.
std::shared_ptr<Clock> clock_at(int hour) {
    return std::make_shared<FixedClock>(DateTime{2026, 3, 15, hour, 0, 0, 0});
}

// A server of 100 kW and an air conditioner of 40 kW in two rooms, one older and one latest cycle.
class PageFigures : public ::testing::Test {
protected:
    // The latest cycle is 09:59:30 and holds 100 + 20 = 120 kW; the 09:59:00 cycle and the reading
    // of the day before are older.
    void SetUp() override {
        f.device(1, "服务器", 100.0);
        f.device(2, "精密空调", 40.0);
        sql_execute(*f.db, "UPDATE devices SET location = '机房A' WHERE id = 1");
        sql_execute(*f.db, "UPDATE devices SET location = '机房B', cabinet_id = 'AC-1' WHERE id = 2");
        f.reading(1, 80.0, "2026-03-14 23:00:00");  // yesterday: not on today's curve
        f.reading(1, 90.0, "2026-03-15 09:59:00");
        f.reading(2, 30.0, "2026-03-15 09:59:00");
        f.reading(1, 100.0, "2026-03-15 09:59:30");
        f.reading(2, 20.0, "2026-03-15 09:59:30");
        // Each stored reading becomes 1 kWh, so energy totals count rows: four today and five in
        // March.
        sql_execute(*f.db,
                    "UPDATE energy_data SET energy_kwh = 1.0, voltage = 220.5, current = 4.25, "
                    "power_factor = 0.912");
    }
    AnalyticsDb f;
};

}  // namespace

TEST_F(PageFigures, DashboardReadsTheLatestCycleAndTakesThePowerFromTheSnapshot) {
    EnergyOverview overview(f.db, clock_at(10));
    const auto without = overview.dashboard_figures(std::nullopt);
    ASSERT_TRUE(without);
    // With no power snapshot there is no total power, and the load rate stays 0.
    EXPECT_FALSE(without->total_power);
    EXPECT_DOUBLE_EQ(without->load_rate, 0.0);
    EXPECT_DOUBLE_EQ(without->today_energy, 4.0);
    EXPECT_DOUBLE_EQ(without->month_energy, 5.0);
    // Rated capacity adds the two devices' ratings, 100 + 40.
    EXPECT_DOUBLE_EQ(without->rated_capacity, 140.0);
    ASSERT_EQ(without->power_by_location.size(), 2u);
    // The second location entry carries device 2's 20 kW from the latest cycle only, not its older
    // 30 kW.
    EXPECT_DOUBLE_EQ(without->power_by_location[1].total_power, 20.0);
    // PUE 120 / 100 = 1.2: excellent, saving (1.3 - 1.2) / 1.3.
    ASSERT_TRUE(without->current_pue.pue_value);
    EXPECT_DOUBLE_EQ(*without->current_pue.pue_value, 1.2);
    EXPECT_EQ(without->pue_level.level_name, "优秀");
    ASSERT_TRUE(without->saving_rate);
    EXPECT_NEAR(*without->saving_rate, 100.0 / 13.0, 1e-9);
    EXPECT_TRUE(without->today_carbon);
    EXPECT_TRUE(without->month_cost);

    PowerSnapshot power;
    power.total_power = 119.0;
    const auto with = overview.dashboard_figures(power);
    ASSERT_TRUE(with);
    EXPECT_EQ(with->total_power, 119.0);
    // 119 kW of the 140 kW rated capacity is 85 %.
    EXPECT_DOUBLE_EQ(with->load_rate, 85.0);
}

TEST_F(PageFigures, DashboardWithoutReadingsHasNoPueAndNoSavingRate) {
    // With no readings the figures still come back: PUE and saving rate are empty, there are no
    // locations, and the month cost is zero rather than empty.
    sql_execute(*f.db, "DELETE FROM energy_data");
    const auto figures = EnergyOverview(f.db, clock_at(10)).dashboard_figures(std::nullopt);
    ASSERT_TRUE(figures);
    EXPECT_FALSE(figures->current_pue.pue_value);
    EXPECT_FALSE(figures->saving_rate);
    EXPECT_TRUE(figures->power_by_location.empty());
    EXPECT_EQ(figures->month_cost, 0.0);
}

TEST_F(PageFigures, PueFiguresSortTheTrendAndAdviseOnTheirOwnBreakdown) {
    f.pue_record("2026-03-12", 12, 1.6);
    f.pue_record("2026-03-10", 12, 1.4);
    f.pue_record("2026-02-20", 12, 2.0);  // only in the 30-day span
    PUECalculator pue(f.db, clock_at(10));
    // The trend is sorted by date although 03-12 was stored first; the level follows the current
    // PUE of 1.2, since the trend's average of 1.5 would fall in a lower band.
    const auto week = pue.page_figures(7);
    ASSERT_TRUE(week);
    EXPECT_EQ(week->trend_days, 7);
    EXPECT_EQ(week->daily_avg_pue, (OrderedDoubles{{"2026-03-10", 1.4}, {"2026-03-12", 1.6}}));
    EXPECT_EQ(week->level.level_name, "优秀");
    // The suggestions match what the calculator gives for the current PUE with its own breakdown.
    EXPECT_EQ(week->suggestions, pue.get_pue_optimization_suggestions(week->current.pue_value));
    EXPECT_EQ(week->breakdown.breakdown.size(), 5u);
    EXPECT_EQ(pue.page_figures(30)->daily_avg_pue.size(), 3u);
}

TEST_F(PageFigures, StrategyFiguresEvaluateTheLoadRatioGivenOrTheDefault) {
    f.pue_record("2026-03-14", 12, 1.5);
    StrategyEngine engine(f.db, clock_at(23));
    struct Case {
        std::optional<double> given;
        double ratio;
        int temperature;
        double saving;
    };
    // In these cases the suggested temperature rises and the saving grows as the ratio falls, from
    // 24 and 0 % at 0.9 to 26 and 8 % at 0.45; the default ratio gives 25 and 4 %.
    for (const Case& c : {Case{std::nullopt, StrategyEngine::DEFAULT_LOAD_RATIO, 25, 4.0},
                          Case{0.45, 0.45, 26, 8.0}, Case{0.9, 0.9, 24, 0.0}}) {
        SCOPED_TRACE(c.ratio);
        const auto figures = engine.page_figures(c.given);
        ASSERT_TRUE(figures);
        // load_ratio_given records only whether a ratio was passed, not its value.
        EXPECT_EQ(figures->load_ratio_given, c.given.has_value());
        EXPECT_DOUBLE_EQ(figures->load_ratio, c.ratio);
        EXPECT_EQ(figures->ac.suggested_temperature, c.temperature);
        EXPECT_DOUBLE_EQ(figures->ac.energy_saving_pct, c.saving);
    }
    const auto figures = engine.page_figures(std::nullopt);
    // The seven-day total is the sum of the history the page draws.
    ASSERT_EQ(figures->savings_history.size(), 7u);
    double sum = 0.0;
    for (const auto& day : figures->savings_history) sum += day.saving_kwh;
    EXPECT_GT(sum, 0.0);
    // The 0.005 tolerance allows the total to be rounded to two decimals.
    EXPECT_NEAR(figures->history_saving_kwh, sum, 0.005);
    // 23:00 under the default tariff: valley, 0.4 / 0.8.
    EXPECT_EQ(figures->hour, 23);
    EXPECT_EQ(figures->valley.period, "valley");
    ASSERT_TRUE(figures->price_multiplier);
    EXPECT_DOUBLE_EQ(*figures->price_multiplier, 0.5);
    EXPECT_EQ(figures->sleep.period, "夜间");
}

TEST_F(PageFigures, DeviceSearchBindsTheTextAndFilters) {
    // Device 3 is a second server, renamed db_main and placed in the same room as device 2.
    f.device(3, "服务器", 50.0);
    sql_execute(*f.db, "UPDATE devices SET name = 'db_main', location = '机房B' WHERE id = 3");
    DeviceManager devices(f.db, clock_at(10));
    struct Case {
        DeviceSearch search;
        std::vector<std::int64_t> ids;
    };
    // The second and third fields take a device type and a location; given together both must
    // match, as the single result, device 3, shows.
    const Case cases[] = {
        {{}, {1, 2, 3}},
        {{"   "}, {1, 2, 3}},
        {{"空调"}, {2}},
        {{" 机房b "}, {2, 3}},  // blanks trimmed, a Latin letter matches either case
        {{"DB_"}, {3}},         // "_" typed in the text is a wildcard itself
        {{"' OR 1=1 --"}, {}},
        {{"", std::string("服务器"), std::string("机房B")}, {3}},
        {{"", std::string("服务器")}, {1, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.search.text);
        const auto listed = devices.search_devices(c.search);
        ASSERT_TRUE(listed);
        std::vector<std::int64_t> ids;
        for (const auto& entry : *listed) ids.push_back(entry.device.id);
        EXPECT_EQ(ids, c.ids);
    }
    const auto all = devices.search_devices({});
    // Each listed device carries today's energy as the manager computes it alone; device 3 has no
    // readings and gets 0.
    EXPECT_DOUBLE_EQ((*all)[0].today_energy_kwh, devices.calculate_device_energy_today(1));
    EXPECT_DOUBLE_EQ((*all)[2].today_energy_kwh, 0.0);
}

TEST_F(PageFigures, DeviceFiguresHoldTheLatestReadingAndTodaysCurve) {
    DeviceManager devices(f.db, clock_at(10));
    // The reading of 03-14 stays off today's curve, which lists today's two points oldest first.
    const auto figures = devices.device_figures(1, 0.0);
    ASSERT_TRUE(figures);
    ASSERT_TRUE(figures->device);
    EXPECT_EQ(figures->device->location, "机房A");
    ASSERT_TRUE(figures->latest);
    EXPECT_DOUBLE_EQ(figures->latest->voltage, 220.5);
    EXPECT_DOUBLE_EQ(figures->latest->power_factor, 0.912);
    // A present power of zero gives way to the stored one; any other is shown as given.
    EXPECT_DOUBLE_EQ(figures->realtime_power, 100.0);
    EXPECT_DOUBLE_EQ(devices.device_figures(1, 55.5)->realtime_power, 55.5);
    ASSERT_EQ(figures->today_power.size(), 2u);
    EXPECT_EQ(figures->today_power[0].timestamp, "2026-03-15 09:59:00");
    EXPECT_DOUBLE_EQ(figures->today_power[1].active_power, 100.0);

    f.device(9, "照明系统");
    // A device without readings still yields figures, with no latest reading, zero power and an
    // empty curve.
    const auto unread = devices.device_figures(9, std::nullopt);
    ASSERT_TRUE(unread);
    EXPECT_FALSE(unread->latest);
    EXPECT_DOUBLE_EQ(unread->realtime_power, 0.0);
    EXPECT_TRUE(unread->today_power.empty());
    // An unknown id also succeeds, with the device left empty.
    EXPECT_FALSE(devices.device_figures(42, std::nullopt)->device);
}
