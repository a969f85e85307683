/*
 * These tests check how readings become energy and cost. Each row counts as 30 seconds of its
 * power, so 120 kW is 1 kWh. Every hour is priced by the plan in use; by default that is peak 1.2,
 * valley 0.4 and flat 0.8, over peak hours 9-12, 14-17, 19-22 and valley hours 23-7. Days, hours,
 * months and month lists are all read from the same readings, and a month prices each day's energy
 * rounded to two decimals. Plans are saved, switched and deleted with one default kept, and the
 * clock decides today and this month.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>
#include <stdexcept>

#include "base/rounding.h"
#include "core/cost_calculator.h"
#include "readings_fixture.h"
#include "test_support.h"

using namespace ergovant;
using ergovant::testing::add_device;
using ergovant::testing::add_reading;
using ergovant::testing::at;
using ergovant::testing::capture_report;
using ergovant::testing::TempDir;

namespace {

// The device is of type 精密空调, which the comparison tests show is not counted as IT load.
class CostCalculatorTest : public ::testing::Test {
protected:
    TempDir dir;
    std::shared_ptr<DatabaseManager> db = ergovant::testing::make_fast_db(dir);
    std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>(at("2026-03-15 10:00:00"));
    CostCalculator calc{db, clock};
    std::int64_t dev = add_device(*db, "精密空调", "AC-1");
};

// With no readings every figure is zero, and the name is that of the plan in use, the built-in
// one. A plan passed in replaces it, name included.
TEST_F(CostCalculatorTest, DayWithoutReadingsIsZeroUnderThePlanInUse) {
    const auto r = calc.calculate_daily_cost("2026-03-10");
    EXPECT_EQ(r.date, "2026-03-10");
    EXPECT_EQ(r.plan_name, "系统默认");
    for (double v :
         {r.peak_kwh, r.valley_kwh, r.flat_kwh, r.peak_cost, r.valley_cost, r.flat_cost, r.total_cost})
        EXPECT_EQ(v, 0.0);
    PricePlan mine;
    mine.price_name = "夏季";
    EXPECT_EQ(calc.calculate_daily_cost("2026-03-10", mine).plan_name, "夏季");
}

TEST_F(CostCalculatorTest, OneReadingIsThirtySecondsOfItsPower) {
    add_reading(*db, dev, "2026-03-10 10:15:00", 120.0);
    const auto r = calc.calculate_daily_cost("2026-03-10");
    EXPECT_EQ(r.peak_kwh, 1.0);
    EXPECT_EQ(r.peak_cost, 1.2);
    EXPECT_EQ(r.total_cost, 1.2);
    EXPECT_EQ(r.valley_kwh + r.flat_kwh, 0.0);
}

// 240 kW is 2 kWh per hour. Nine peak, eight valley and seven flat hours give 18, 16 and 14 kWh,
// so the total is 21.6 + 6.4 + 11.2 = 39.2.
TEST_F(CostCalculatorTest, EveryHourIsPricedByItsDefaultTariffPeriod) {
    for (int h = 0; h < 24; ++h) add_reading(*db, dev, fmt::format("2026-03-10 {:02d}:30:00", h), 240.0);
    const char* expected[24] = {"valley", "valley", "valley", "valley", "valley", "valley",
                                "valley", "flat",   "flat",   "peak",   "peak",   "peak",
                                "flat",   "flat",   "peak",   "peak",   "peak",   "flat",
                                "flat",   "peak",   "peak",   "peak",   "flat",   "valley"};
    const auto hours = calc.get_hourly_cost_breakdown("2026-03-10");
    ASSERT_EQ(hours.size(), 24u);
    for (int h = 0; h < 24; ++h) {
        SCOPED_TRACE(h);
        EXPECT_EQ(hours[h].hour, h);
        EXPECT_EQ(hours[h].period, expected[h]);
        EXPECT_EQ(hours[h].kwh, 2.0);
        const double price = hours[h].period == "peak" ? 1.2 : hours[h].period == "valley" ? 0.4 : 0.8;
        EXPECT_EQ(hours[h].price, price);
        // Each hour's cost is rounded to 4 decimals.
        EXPECT_EQ(hours[h].cost, round_to(2.0 * price, 4));
    }
    const auto day = calc.calculate_daily_cost("2026-03-10");
    EXPECT_EQ(day.peak_kwh, 18.0);
    EXPECT_EQ(day.valley_kwh, 16.0);
    EXPECT_EQ(day.flat_kwh, 14.0);
    EXPECT_EQ(day.total_cost, 39.2);
}

// A day runs from its midnight up to, but not including, the next. Only the 00:00 reading of 120
// kW falls on 03-10, giving 1 kWh of valley at 0.4. The readings at midnight on 04-01 and just
// before midnight on 02-28 stay out of March.
TEST_F(CostCalculatorTest, DayAndMonthRangesStopAtMidnight) {
    add_reading(*db, dev, "2026-03-09 23:59:59", 1200.0);
    add_reading(*db, dev, "2026-03-10 00:00:00", 120.0);
    add_reading(*db, dev, "2026-03-11 00:00:00", 1200.0);
    add_reading(*db, dev, "2026-04-01 00:00:00", 1200.0);
    add_reading(*db, dev, "2026-02-28 23:59:59", 1200.0);
    EXPECT_EQ(calc.calculate_daily_cost("2026-03-10").valley_kwh, 1.0);
    EXPECT_EQ(calc.calculate_daily_cost("2026-03-10").total_cost, 0.4);
    const auto month = calc.calculate_monthly_cost(2026, 3);
    EXPECT_EQ(month.valley_kwh, 21.0);  // 03-09 23:59 (10), 03-10 00:00 (1), 03-11 00:00 (10)
    EXPECT_EQ(month.peak_kwh + month.flat_kwh, 0.0);
}

// February follows leap years, and each month lists one detail per day, starting from the 1st.
TEST_F(CostCalculatorTest, MonthHasOneDetailPerCalendarDay) {
    struct Case {
        int year, month, days;
        const char* last_date;
    };
    for (const Case c : {Case{2024, 2, 29, "2024-02-29"}, Case{2026, 2, 28, "2026-02-28"},
                         Case{2025, 12, 31, "2025-12-31"}, Case{2026, 4, 30, "2026-04-30"}}) {
        SCOPED_TRACE(c.last_date);
        const auto r = calc.calculate_monthly_cost(c.year, c.month);
        EXPECT_EQ(r.year, c.year);
        EXPECT_EQ(r.month, c.month);
        EXPECT_EQ(r.days, c.days);
        ASSERT_EQ(r.daily_details.size(), static_cast<std::size_t>(c.days));
        EXPECT_EQ(r.daily_details.back().date, c.last_date);
        EXPECT_EQ(r.daily_details.front().date.substr(8), "01");
    }
    // December runs into the first of January, not beyond.
    add_reading(*db, dev, "2025-12-31 23:30:00", 120.0);
    add_reading(*db, dev, "2026-01-01 00:00:00", 120.0);
    // Only the 23:30 valley reading counts; the one at midnight on 1 January belongs to the next
    // month.
    const auto dec = calc.calculate_monthly_cost(2025, 12);
    EXPECT_EQ(dec.valley_kwh, 1.0);
    EXPECT_EQ(dec.daily_details.back().valley_kwh, 1.0);
}

TEST_F(CostCalculatorTest, MonthPricesEachDaysRoundedEnergy) {
    // 0.004 kWh of peak energy on each of two days: each day rounds to 0.00 kWh before pricing.
    add_reading(*db, dev, "2026-03-02 10:00:00", 0.48);
    add_reading(*db, dev, "2026-03-03 10:00:00", 0.48);
    // 1.234 kWh on one day: priced as 1.23 kWh in the month.
    add_reading(*db, dev, "2026-03-04 10:00:00", 148.08);
    // The month sums each day's energy already rounded to 2 decimals, so the two 0.004 kWh days
    // add nothing. daily_details[1] is 2 March.
    const auto month = calc.calculate_monthly_cost(2026, 3);
    EXPECT_EQ(month.peak_kwh, 1.23);
    EXPECT_EQ(month.peak_cost, 1.48);  // 1.23 x 1.2 = 1.476
    EXPECT_EQ(month.total_cost, 1.48);
    EXPECT_EQ(month.daily_details[1].peak_kwh, 0.0);
    EXPECT_EQ(month.daily_details[1].peak_cost, 0.0);
    EXPECT_EQ(month.daily_details[3].peak_kwh, 1.23);
    EXPECT_EQ(month.daily_details[3].peak_cost, 1.48);
    EXPECT_EQ(month.daily_details[3].total_cost, 1.48);
    EXPECT_EQ(month.daily_details[3].plan_name, "系统默认");

    // The same days priced one by one use the unrounded energy, to 4 decimals.
    EXPECT_EQ(calc.calculate_daily_cost("2026-03-02").peak_cost, 0.0048);
    EXPECT_EQ(calc.calculate_daily_cost("2026-03-04").peak_cost, 1.4808);
}

// Repeated months are dropped and the rest keep the order in which they were first asked for. The
// May reading of 360 kW is 3 kWh of peak, costing 3.6.
TEST_F(CostCalculatorTest, MonthsCostFillsOnlyListedMonthsInOrderOfFirstAppearance) {
    add_reading(*db, dev, "2026-03-10 10:00:00", 120.0);
    add_reading(*db, dev, "2026-04-10 10:00:00", 240.0);
    add_reading(*db, dev, "2026-05-10 10:00:00", 360.0);
    const auto r = calc.calculate_months_cost({{2026, 5}, {2026, 3}, {2026, 5}});
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].first, "2026-05");
    EXPECT_EQ(r[0].second.peak_kwh, 3.0);
    EXPECT_EQ(r[0].second.total_cost, 3.6);
    EXPECT_EQ(r[0].second.days, 31);
    EXPECT_EQ(r[1].first, "2026-03");
    EXPECT_EQ(r[1].second.year, 2026);
    EXPECT_EQ(r[1].second.month, 3);
    EXPECT_EQ(r[1].second.peak_kwh, 1.0);
    EXPECT_EQ(r[1].second.peak_cost, 1.2);
    EXPECT_TRUE(calc.calculate_months_cost({}).empty());
}

// From 20 January, the previous month is December 2025 and the same month last year is January
// 2025. 24 against 12 gives a 100% change. IT load sums the row with the greatest id of each 服务器
// device, 50 + 30 = 80 kW, so 24 / 80 gives 0.3 per kW.
TEST_F(CostCalculatorTest, ComparisonInJanuaryLooksBackToDecemberAndUsesLatestItReadings) {
    clock->set(at("2026-01-20 08:00:00"));
    add_reading(*db, dev, "2026-01-05 10:00:00", 2400.0);  // 20 kWh peak: 24.0
    add_reading(*db, dev, "2025-12-05 10:00:00", 1200.0);  // 10 kWh peak: 12.0
    const auto srv1 = add_device(*db, "服务器", "SRV-1");
    const auto srv2 = add_device(*db, "服务器", "SRV-2");
    add_reading(*db, srv1, "2025-06-02 10:00:00", 70.0);
    add_reading(*db, srv1, "2025-06-01 10:00:00", 50.0);  // greatest id wins over the later timestamp
    add_reading(*db, srv2, "2025-06-01 09:00:00", 30.0);  // no longer collected, still counted

    const auto c = calc.get_cost_comparison();
    EXPECT_EQ(c.current_month.year, 2026);
    EXPECT_EQ(c.current_month.month, 1);
    EXPECT_EQ(c.current_month.total_cost, 24.0);
    EXPECT_EQ(c.current_month.peak_kwh, 20.0);
    EXPECT_EQ(c.prev_month.year, 2025);
    EXPECT_EQ(c.prev_month.month, 12);
    EXPECT_EQ(c.prev_month.total_cost, 12.0);
    EXPECT_EQ(c.last_year_same.year, 2025);
    EXPECT_EQ(c.last_year_same.month, 1);
    EXPECT_EQ(c.last_year_same.total_cost, 0.0);
    EXPECT_EQ(c.mom_percent, 100.0);
    EXPECT_EQ(c.yoy_percent, 0.0);  // nothing a year ago: no division by zero
    EXPECT_EQ(c.it_load_kw, 80.0);
    EXPECT_EQ(c.cost_per_it_kw, 0.3);
}

// An empty previous month gives a change of 0. Without 服务器 devices, both the load and the cost per
// kW are 0.
TEST_F(CostCalculatorTest, ComparisonWithoutItDevicesOrHistoryIsZero) {
    add_reading(*db, dev, "2026-03-05 10:00:00", 120.0);
    const auto c = calc.get_cost_comparison();
    EXPECT_EQ(c.current_month.total_cost, 1.2);
    EXPECT_EQ(c.mom_percent, 0.0);
    EXPECT_EQ(c.it_load_kw, 0.0);
    EXPECT_EQ(c.cost_per_it_kw, 0.0);
}

// Zero or NULL prices and empty names or hours in the stored default are filled from the
// configuration, while the stored peak of 1.5 stays. The plan list shows the row exactly as
// stored. Pricing uses the filled plan: 1 kWh of valley at 0.4 and 1 kWh of peak at 1.5.
TEST_F(CostCalculatorTest, DefaultPlanStoredWithGapsIsFilledFromTheConfiguration) {
    sql_execute(
        *db,
        "INSERT INTO electricity_price (price_name, peak_price, valley_price, flat_price, peak_hours, "
        "valley_hours, "
        "is_default) VALUES ('', 1.5, 0, NULL, '', NULL, 1)");
    const auto plan = calc.get_default_price();
    EXPECT_EQ(plan.id, 1);
    EXPECT_EQ(plan.price_name, "默认方案");
    EXPECT_EQ(plan.peak_price, 1.5);
    EXPECT_EQ(plan.valley_price, 0.4);
    EXPECT_EQ(plan.flat_price, 0.8);
    EXPECT_EQ(plan.peak_hours, "9-12,14-17,19-22");
    EXPECT_EQ(plan.valley_hours, "23-7");
    EXPECT_EQ(plan.is_default, 1);

    const auto listed = calc.get_all_price_plans();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].price_name, "");
    EXPECT_EQ(listed[0].valley_price, 0.0);
    EXPECT_EQ(listed[0].flat_price, 0.0);
    EXPECT_EQ(listed[0].peak_hours, "");

    add_reading(*db, dev, "2026-03-10 03:00:00", 120.0);
    add_reading(*db, dev, "2026-03-10 10:00:00", 120.0);
    const auto day = calc.calculate_daily_cost("2026-03-10");
    EXPECT_EQ(day.valley_cost, 0.4);
    EXPECT_EQ(day.peak_cost, 1.5);
    EXPECT_EQ(day.plan_name, "默认方案");
}

// Unlike the stored default, a plan passed in is not filled from the configuration. Its empty peak
// hours mean no peak at all, so the 10:00 reading is priced flat at 0.5.
TEST_F(CostCalculatorTest, HandBuiltPlanWithEmptyHoursHasNoSuchPeriod) {
    add_reading(*db, dev, "2026-03-10 10:00:00", 120.0);
    PricePlan plan;
    plan.peak_hours = "";
    plan.flat_price = 0.5;
    const auto day = calc.calculate_daily_cost("2026-03-10", plan);
    EXPECT_EQ(day.peak_kwh, 0.0);
    EXPECT_EQ(day.flat_kwh, 1.0);
    EXPECT_EQ(day.total_cost, 0.5);
    EXPECT_EQ(day.plan_name, "默认");
}

// Saving with the default flag takes the flag from the previous default, and the list puts the
// default plan first. An unknown id changes nothing. Deleting the default leaves none, and the
// built-in plan, which has no id, takes over.
TEST_F(CostCalculatorTest, SavingSwitchingAndDeletingPlansKeepsOneDefault) {
    EXPECT_EQ(calc.save_price_plan("甲", 1.1, 0.3, 0.7, "8-11", "0-6", true), 1);
    EXPECT_EQ(calc.save_price_plan("乙", 1.3, 0.5, 0.9, "9-12", "23-7", true), 2);
    EXPECT_EQ(calc.save_price_plan("丙", 1.0, 0.2, 0.6, "9-12", "23-7"), 3);
    auto plans = calc.get_all_price_plans();
    ASSERT_EQ(plans.size(), 3u);
    EXPECT_EQ(plans[0].price_name, "乙");
    EXPECT_EQ(plans[0].is_default, 1);
    EXPECT_EQ(plans[1].price_name, "甲");
    EXPECT_EQ(plans[1].is_default, 0);
    EXPECT_EQ(plans[2].price_name, "丙");
    EXPECT_EQ(calc.get_default_price().price_name, "乙");

    EXPECT_FALSE(calc.set_default_price(99));
    EXPECT_EQ(calc.get_default_price().price_name, "乙");
    EXPECT_TRUE(calc.set_default_price(1));
    EXPECT_EQ(sql_query_one(*db, "SELECT SUM(is_default) AS n FROM electricity_price")->get_int("n"), 1);
    EXPECT_EQ(calc.get_default_price().price_name, "甲");
    EXPECT_EQ(calc.get_default_price().peak_hours, "8-11");

    EXPECT_FALSE(calc.delete_price_plan(0));
    EXPECT_FALSE(calc.delete_price_plan(-1));
    EXPECT_FALSE(calc.delete_price_plan(42));
    EXPECT_EQ(db->get_table_count("electricity_price"), 3);
    EXPECT_TRUE(calc.delete_price_plan(1));
    EXPECT_FALSE(calc.delete_price_plan(1));
    EXPECT_EQ(calc.get_default_price().price_name, "系统默认");
    EXPECT_FALSE(calc.get_default_price().id.has_value());
}

// A count of zero or less falls back to 30 days, and the list always ends today, so it starts on
// 02-14. With 3 days the entries run from 03-13 to 03-15, and the reading lands in the middle one.
TEST_F(CostCalculatorTest, HistoryEndsTodayAndFallsBackToThirtyDays) {
    add_reading(*db, dev, "2026-03-14 10:00:00", 120.0);
    for (int days : {0, -3, 30}) {
        SCOPED_TRACE(days);
        const auto h = calc.get_cost_history(days);
        ASSERT_EQ(h.size(), 30u);
        EXPECT_EQ(h.front().date, "2026-02-14");
        EXPECT_EQ(h.back().date, "2026-03-15");
    }
    const auto h = calc.get_cost_history(3);
    ASSERT_EQ(h.size(), 3u);
    EXPECT_EQ(h[0].date, "2026-03-13");
    EXPECT_EQ(h[1].total_cost, 1.2);
    EXPECT_EQ(h[2].total_cost, 0.0);
}

// Today and this month are read from the clock at each call. At 05:00 on 03-16, today is the 00:10
// valley reading, 0.4, and March is 0.8 + 0.4. On 04-01 April has no readings, so both are 0.
TEST_F(CostCalculatorTest, TodayAndThisMonthFollowTheClock) {
    add_reading(*db, dev, "2026-03-15 22:30:00", 120.0);  // flat: 0.8
    add_reading(*db, dev, "2026-03-16 00:10:00", 120.0);  // valley: 0.4
    add_reading(*db, dev, "2026-02-28 12:00:00", 120.0);  // flat, last month
    struct Case {
        const char* now;
        double today, month;
    };
    for (const Case c : {Case{"2026-03-15 23:00:00", 0.8, 1.2}, Case{"2026-03-16 05:00:00", 0.4, 1.2},
                         Case{"2026-02-28 23:00:00", 0.8, 0.8}, Case{"2026-04-01 00:00:00", 0.0, 0.0}}) {
        SCOPED_TRACE(c.now);
        clock->set(at(c.now));
        EXPECT_EQ(calc.get_today_cost(), c.today);
        EXPECT_EQ(calc.calculate_daily_cost().date, std::string(c.now).substr(0, 10));
        EXPECT_EQ(calc.get_this_month_cost(), c.month);
    }
}

// A date must be zero-padded year-month-day with dashes, name a real day and carry no time. A
// month outside 1 to 12 throws even inside a list with valid months, and the message names the bad
// month. A null database is refused when the calculator is built.
TEST_F(CostCalculatorTest, MalformedDatesAndMonthsAreRefused) {
    for (const char* bad : {"2026-3-5", "2026-02-30", "2026/03/05", "abc", "", "2026-03-05 10:00:00"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(calc.calculate_daily_cost(std::string(bad)), std::invalid_argument);
        EXPECT_THROW(calc.get_hourly_cost_breakdown(bad), std::invalid_argument);
    }
    for (int month : {0, 13, -1}) {
        SCOPED_TRACE(month);
        EXPECT_THROW(calc.calculate_monthly_cost(2026, month), std::invalid_argument);
        EXPECT_THROW(calc.calculate_months_cost({{2026, 3}, {2026, month}}), std::invalid_argument);
    }
    try {
        calc.calculate_monthly_cost(2026, 13);
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("13"), std::string::npos);
    }
    EXPECT_THROW(CostCalculator(nullptr, system_clock()), std::invalid_argument);
}

// Failed reads fall back to the built-in plan, empty lists and zero costs, but a month still lists
// its 31 days and a day its 24 hours. Saving returns -1, and the other writes return false.
TEST(CostCalculatorBrokenDatabase, FailedQueriesReadAsEmpty) {
    TempDir dir;
    // No tables: every statement fails inside the database manager.
    auto db = DatabaseManager::open_independent(dir.file("empty.db"));
    CostCalculator calc(db, std::make_shared<FixedClock>(at("2026-03-15 10:00:00")));
    capture_report([&] {
        EXPECT_EQ(calc.get_default_price().price_name, "系统默认");
        EXPECT_TRUE(calc.get_all_price_plans().empty());
        EXPECT_EQ(calc.calculate_daily_cost().total_cost, 0.0);
        const auto month = calc.calculate_monthly_cost(2026, 3);
        EXPECT_EQ(month.total_cost, 0.0);
        EXPECT_EQ(month.daily_details.size(), 31u);
        EXPECT_EQ(calc.calculate_months_cost({{2026, 3}}).at(0).second.total_cost, 0.0);
        const auto c = calc.get_cost_comparison();
        EXPECT_EQ(c.mom_percent, 0.0);
        EXPECT_EQ(c.cost_per_it_kw, 0.0);
        EXPECT_EQ(calc.get_hourly_cost_breakdown("2026-03-15").size(), 24u);
        EXPECT_EQ(calc.save_price_plan("x", 1, 1, 1, "9-12", "23-7", true), -1);
        EXPECT_FALSE(calc.set_default_price(1));
        EXPECT_FALSE(calc.delete_price_plan(1));
    });
}

}  // namespace

// Twelve months read at once give, bit for bit, the figures of each month read alone, on readings
// that start and end inside months and cross the turn of the year.
TEST_F(CostCalculatorTest, MonthsCostOverAYearEqualsEachMonthAlone) {
    const auto second = add_device(*db, "服务器", "SRV-1");
    // The fixed seed makes every run insert the same readings.
    std::mt19937 rng(20260315);
    std::uniform_real_distribution<double> kw(0.3, 47.0);
    std::vector<Params> rows;
    // There is one reading every 420 seconds from 20 November to 10 February, so readings start
    // and end part way through months. The second device's rows fall 11 seconds later.
    for (DateTime t = at("2025-11-20 07:13:00"); t < at("2026-02-10 15:00:00"); t = t.add_seconds(420)) {
        for (const auto& [device, offset] : {std::pair{dev, 0}, std::pair{second, 11}}) {
            const double p = kw(rng);
            // p / 120 kWh is p kW held for 30 seconds, the same rule as 120 kW to 1 kWh in the
            // other tests.
            rows.push_back({device, p, p / 120.0, t.add_seconds(offset).timestamp_text()});
        }
    }
    ASSERT_GT(
        sql_executemany(
            *db,
            "INSERT INTO energy_data (device_id, active_power, energy_kwh, timestamp) VALUES (?, ?, ?, ?)",
            rows),
        0);
    // The list runs from June 2025 to May 2026, so index 4 is October and index 9 is March. The
    // months with readings sit inside the list, with empty months on both sides.
    std::vector<std::pair<int, int>> months;
    for (int m = 6; m <= 12; ++m) months.push_back({2025, m});
    for (int m = 1; m <= 5; ++m) months.push_back({2026, m});
    const auto together = calc.calculate_months_cost(months);
    ASSERT_EQ(together.size(), months.size());
    double total = 0.0;
    for (std::size_t i = 0; i < months.size(); ++i) {
        const auto alone = calc.calculate_months_cost({months[i]});
        ASSERT_EQ(alone.size(), 1u);
        SCOPED_TRACE(alone[0].first);
        EXPECT_EQ(together[i].first, alone[0].first);
        const MonthCost& a = together[i].second;
        const MonthCost& b = alone[0].second;
        EXPECT_EQ(a.peak_kwh, b.peak_kwh);
        EXPECT_EQ(a.valley_kwh, b.valley_kwh);
        EXPECT_EQ(a.flat_kwh, b.flat_kwh);
        EXPECT_EQ(a.peak_cost, b.peak_cost);
        EXPECT_EQ(a.valley_cost, b.valley_cost);
        EXPECT_EQ(a.flat_cost, b.flat_cost);
        EXPECT_EQ(a.total_cost, b.total_cost);
        // Collects the rounded month energies, to be compared with the sum of the raw readings.
        total += a.peak_kwh + a.valley_kwh + a.flat_kwh;
    }
    // Only November to February have readings, and the energies add up to the readings' own.
    EXPECT_EQ(together[4].second.total_cost, 0.0);  // October
    EXPECT_GT(together[5].second.total_cost, 0.0);  // November
    EXPECT_GT(together[8].second.total_cost, 0.0);  // February
    EXPECT_EQ(together[9].second.total_cost, 0.0);  // March
    const double direct =
        sql_query_one(*db, "SELECT TOTAL(energy_kwh) AS kwh FROM energy_data")->get_double("kwh").value();
    EXPECT_NEAR(total, direct, 0.01 * 12);  // each month's three energies are rounded to 2 decimals
}
