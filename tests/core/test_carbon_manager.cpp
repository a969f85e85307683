/*
 * Exercises CarbonManager one operation at a time, against a fresh database and a clock that tests
 * move by hand. A day's record is its electricity times the stored or default 0.5703 factor, less
 * the green offset, and each date keeps one row. Today's record is computed once and then read as
 * stored until it is calculated again. Month, year and monthly sums, the history window and annual
 * progress count only rows up to today. Refused values, malformed dates and failing queries write
 * nothing and read as defaults.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "base/rounding.h"
#include "core/carbon_manager.h"
#include "readings_fixture.h"
#include "test_support.h"

using namespace ergovant;
using ergovant::testing::add_device;
using ergovant::testing::add_reading;
using ergovant::testing::at;
using ergovant::testing::capture_report;
using ergovant::testing::TempDir;

namespace {

class CarbonManagerTest : public ::testing::Test {
protected:
    TempDir dir;
    std::shared_ptr<DatabaseManager> db = ergovant::testing::make_fast_db(dir);
    std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>(at("2026-03-15 10:00:00"));
    CarbonManager mgr{db, clock};
    std::int64_t dev = add_device(*db);

    // Stores a 1 kWh record at factor 0.5 with 1 kg gross, so only the given green and net amounts
    // vary between rows.
    void store_record(const std::string& date, double net, double green = 0.0) {
        sql_execute(*db,
                    "INSERT INTO carbon_records (date, electricity_kwh, carbon_factor, carbon_kg, "
                    "green_electricity_kwh, "
                    "net_carbon_kg) VALUES (?, 1, 0.5, 1, ?, ?)",
                    {date, green, net});
    }
    // Counts a date's rows; value() throws std::bad_optional_access if the count reads as empty.
    std::int64_t rows_of(const std::string& date) {
        return sql_query_one(*db, "SELECT COUNT(*) AS n FROM carbon_records WHERE date = ?", {date})
            ->get_int("n")
            .value();
    }
};

// 1000 kWh at 0.5703 give 570.3 kg; 100 kWh of green offset 57.03, leaving 513.27, and the
// midnight reading belongs to the 11th.
TEST_F(CarbonManagerTest, DayEmissionsLessGreenOffsetAreStored) {
    add_reading(*db, dev, "2026-03-10 10:00:00", 100000.0);
    add_reading(*db, dev, "2026-03-10 23:59:59", 20000.0);  // together 1000 kWh
    add_reading(*db, dev, "2026-03-11 00:00:00", 50000.0);  // the next day
    EXPECT_TRUE(mgr.add_green_electricity("2026-03-10", 100.0));
    const auto r = mgr.calculate_daily_carbon("2026-03-10");
    EXPECT_EQ(r.date, "2026-03-10");
    EXPECT_DOUBLE_EQ(r.electricity_kwh, 1000.0);
    EXPECT_EQ(r.carbon_factor, 0.5703);
    EXPECT_EQ(r.carbon_kg, 570.3);
    EXPECT_EQ(r.green_electricity_kwh, 100.0);
    EXPECT_EQ(r.net_carbon_kg, 513.27);

    // Adding green and then calculating both wrote the 10th, yet it stays one row.
    EXPECT_EQ(rows_of("2026-03-10"), 1);
    const auto stored = mgr.get_carbon_history(30);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].carbon_kg, 570.3);
    EXPECT_EQ(stored[0].net_carbon_kg, 513.27);
}

// With no readings the green alone sets the net: −100 × 0.5703 = −57.03, then −150 × 0.5703 =
// −85.545 once 50 more is added to the same row.
TEST_F(CarbonManagerTest, GreenElectricityAccumulatesAndMayMakeNetNegative) {
    EXPECT_TRUE(mgr.add_green_electricity("2026-03-11", 100.0));
    auto r = mgr.get_carbon_history(30).at(0);
    EXPECT_EQ(r.electricity_kwh, 0.0);
    EXPECT_EQ(r.carbon_kg, 0.0);
    EXPECT_EQ(r.net_carbon_kg, -57.03);
    EXPECT_TRUE(mgr.add_green_electricity("2026-03-11", 50.0));
    r = mgr.get_carbon_history(30).at(0);
    EXPECT_EQ(r.green_electricity_kwh, 150.0);
    EXPECT_EQ(r.net_carbon_kg, round_to(-150.0 * 0.5703, 4));
    EXPECT_EQ(rows_of("2026-03-11"), 1);
}

// For each refused value both setters return false and print one line showing it as 0.0, -1.0,
// None or nan, and neither table receives a row.
TEST_F(CarbonManagerTest, RefusedAmountsPrintTheirLineAndWriteNothing) {
    struct Case {
        std::optional<double> value;
        const char* shown;
    };
    for (const Case c :
         {Case{0.0, "0.0"}, Case{-1.0, "-1.0"}, Case{std::nullopt, "None"}, Case{NAN, "nan"}}) {
        SCOPED_TRACE(c.shown);
        bool ok = true;
        EXPECT_EQ(capture_report([&] { ok = mgr.set_carbon_factor(c.value); }),
                  std::string("[CarbonManager] 无效的碳排放因子：") + c.shown + "\n");
        EXPECT_FALSE(ok);
        EXPECT_EQ(capture_report([&] { ok = mgr.add_green_electricity("2026-03-11", c.value); }),
                  std::string("[CarbonManager] 无效的绿电量：") + c.shown + "\n");
        EXPECT_FALSE(ok);
    }
    EXPECT_EQ(db->get_table_count("system_config"), 0);
    EXPECT_EQ(db->get_table_count("carbon_records"), 0);
}

// The getter reads the stored text as a number. Blank, text, nan and inf fall back to 0.5703, and
// spaces are trimmed. 0 and -1 come back as stored, since only the setter refuses them.
TEST_F(CarbonManagerTest, StoredFactorIsReadAsNumberWithDefaultFallback) {
    EXPECT_EQ(mgr.get_carbon_factor(), 0.5703);  // no row
    sql_execute(*db, "INSERT INTO system_config (config_key, config_value) VALUES ('carbon_factor', '')");
    struct Case {
        const char* stored;
        double factor;
    };
    for (const Case c : {Case{"", 0.5703}, Case{"abc", 0.5703}, Case{"nan", 0.5703}, Case{"inf", 0.5703},
                         Case{"0.6", 0.6}, Case{" 0.42 ", 0.42}, Case{"0", 0.0}, Case{"-1", -1.0}}) {
        SCOPED_TRACE(c.stored);
        sql_execute(*db, "UPDATE system_config SET config_value = ? WHERE config_key = 'carbon_factor'",
                    {c.stored});
        EXPECT_EQ(mgr.get_carbon_factor(), c.factor);
    }
    sql_execute(*db, "UPDATE system_config SET config_value = NULL");
    EXPECT_EQ(mgr.get_carbon_factor(), 0.5703);
}

// 10 kWh at 0.5703 give 5.703 kg; the first set inserts the config row with its description, and
// each later set updates that one row.
TEST_F(CarbonManagerTest, SettingTheFactorInsertsThenUpdatesOneRow) {
    add_reading(*db, dev, "2026-03-14 10:00:00", 1200.0);  // 10 kWh
    EXPECT_EQ(mgr.calculate_daily_carbon("2026-03-14").carbon_kg, 5.703);

    EXPECT_TRUE(mgr.set_carbon_factor(0.6));
    auto row = sql_query_one(*db, "SELECT * FROM system_config WHERE config_key = 'carbon_factor'");
    EXPECT_EQ(row->get_text("config_value"), "0.6");
    EXPECT_EQ(row->get_text("description"), "电网碳排放因子（kg CO₂/kWh）");
    EXPECT_EQ(mgr.get_carbon_factor(), 0.6);

    EXPECT_TRUE(mgr.set_carbon_factor(1.0));
    EXPECT_TRUE(mgr.set_carbon_factor(0.00001));
    EXPECT_EQ(db->get_table_count("system_config"), 1);
    // The value is stored as plain decimal text, not in exponent form.
    EXPECT_EQ(sql_query_one(*db, "SELECT config_value FROM system_config")->get_text("config_value"),
              "0.00001");

    // A stored record keeps the factor it was computed with until it is computed again.
    EXPECT_EQ(mgr.get_carbon_history(30).at(0).carbon_factor, 0.5703);
    // Recalculating the 14th picks up the newest factor.
    EXPECT_EQ(mgr.calculate_daily_carbon("2026-03-14").carbon_factor, 0.00001);
}

// The first read computes and stores 5.703. Later reads ignore the 09:30 reading until
// calculate_daily_carbon() with no date recomputes today to 11.406.
TEST_F(CarbonManagerTest, TodayIsComputedOnceThenReadAsStored) {
    add_reading(*db, dev, "2026-03-15 09:00:00", 1200.0);
    EXPECT_EQ(mgr.get_today_carbon(), 5.703);
    EXPECT_EQ(rows_of("2026-03-15"), 1);
    add_reading(*db, dev, "2026-03-15 09:30:00", 1200.0);
    EXPECT_EQ(mgr.get_today_carbon(), 5.703);
    EXPECT_EQ(rows_of("2026-03-15"), 1);
    EXPECT_EQ(mgr.calculate_daily_carbon().net_carbon_kg, 11.406);
    EXPECT_EQ(mgr.get_today_carbon(), 11.406);

    // At 00:05 the next day has no record yet: it is created.
    clock->set(at("2026-03-16 00:05:00"));
    EXPECT_EQ(mgr.get_today_carbon(), 0.0);
    EXPECT_EQ(rows_of("2026-03-16"), 1);
}

// The 30-day window runs from 14 February through today, leaving out 13 February and tomorrow, and
// lists rows in date order; a row holding only a date reads as zeros.
TEST_F(CarbonManagerTest, HistoryListsOnlyStoredDatesOfTheWindow) {
    store_record("2026-02-13", 1.0);  // one day too early for 30 days
    store_record("2026-02-14", 2.0);
    store_record("2026-03-15", 3.0);
    store_record("2026-03-16", 4.0);  // tomorrow
    sql_execute(*db, "INSERT INTO carbon_records (date) VALUES ('2026-03-01')");
    // Zero and negative day counts give the same three rows as 30.
    for (int days : {30, 0, -7}) {
        SCOPED_TRACE(days);
        const auto h = mgr.get_carbon_history(days);
        ASSERT_EQ(h.size(), 3u);
        EXPECT_EQ(h[0].date, "2026-02-14");
        EXPECT_EQ(h[0].net_carbon_kg, 2.0);
        EXPECT_EQ(h[1].date, "2026-03-01");
        EXPECT_EQ(h[1].electricity_kwh, 0.0);
        EXPECT_EQ(h[1].net_carbon_kg, 0.0);
        EXPECT_EQ(h[2].date, "2026-03-15");
    }
    EXPECT_EQ(mgr.get_carbon_history(1).size(), 1u);
}

// The month is 20 + 30 = 50 and the year 5 + 10 + 20 + 30 = 65, with green 4 + 8 = 12 this month.
// Every sum stops at today, so tomorrow's 40 and last year's 50 are left out.
TEST_F(CarbonManagerTest, MonthYearAndMonthlySummaryRunThroughToday) {
    store_record("2025-12-31", 50.0);
    store_record("2026-01-01", 5.0, 1.0);
    store_record("2026-02-28", 10.0, 2.0);
    store_record("2026-03-01", 20.0, 4.0);
    store_record("2026-03-15", 30.0, 8.0);
    store_record("2026-03-16", 40.0, 16.0);  // tomorrow
    EXPECT_EQ(mgr.get_this_month_carbon(), 50.0);
    EXPECT_EQ(mgr.get_this_year_carbon(), 65.0);
    EXPECT_EQ(mgr.get_green_electricity_month(), 12.0);
    EXPECT_EQ(mgr.get_green_electricity_today(), 8.0);

    const auto months = mgr.get_monthly_carbon_this_year();
    ASSERT_EQ(months.size(), 12u);
    const double expected[12] = {5.0, 10.0, 50.0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int m = 0; m < 12; ++m) {
        EXPECT_EQ(months[m].month, m + 1);
        EXPECT_EQ(months[m].total_kg, expected[m]);
    }

    // On 2 April the 16 March row lies in the past, so the year grows to 65 + 40 = 105, while
    // April and today have nothing.
    clock->set(at("2026-04-02 08:00:00"));
    EXPECT_EQ(mgr.get_this_month_carbon(), 0.0);
    EXPECT_EQ(mgr.get_green_electricity_today(), 0.0);
    EXPECT_EQ(mgr.get_this_year_carbon(), 105.0);
}

// The remaining quota stops at 0 rather than going negative. 60000 is 120 % with nothing left.
// 12345.678 shows as 12345.68 and 24.69 %, with 37654.32 left. A negative year adds to the quota.
TEST_F(CarbonManagerTest, ProgressAgainstTheAnnualTarget) {
    struct Case {
        double year_net, current, percent, remaining;
    };
    for (const Case c : {Case{60000.0, 60000.0, 120.0, 0.0}, Case{12345.678, 12345.68, 24.69, 37654.32},
                         Case{-100.0, -100.0, -0.2, 50100.0}}) {
        SCOPED_TRACE(c.year_net);
        sql_execute(*db, "DELETE FROM carbon_records");
        store_record("2026-02-01", c.year_net);
        const auto p = mgr.get_carbon_progress();
        EXPECT_EQ(p.current_carbon, c.current);
        EXPECT_EQ(p.target, 50000.0);
        EXPECT_EQ(p.progress_percent, c.percent);
        EXPECT_EQ(p.remaining_quota, c.remaining);
    }
    EXPECT_EQ(mgr.get_annual_reduction_target(), 50000.0);
}

// The target the settings page stores is the one the progress is measured against; a row that
// cannot be a target leaves the built-in one.
TEST_F(CarbonManagerTest, TheStoredAnnualTargetCountsWhenItIsAPositiveNumber) {
    store_record("2026-02-01", 12000.0);
    // Deletes the target row, then inserts text only when given, so nullptr means no row at all.
    const auto set_target = [&](const char* text) {
        sql_execute(*db, "DELETE FROM system_config WHERE config_key = 'annual_carbon_reduction'");
        if (text)
            sql_execute(
                *db,
                "INSERT INTO system_config (config_key, config_value) VALUES ('annual_carbon_reduction', ?)",
                {std::string(text)});
    };
    set_target("24000");
    EXPECT_EQ(mgr.get_annual_reduction_target(), 24000.0);
    EXPECT_EQ(mgr.get_carbon_progress().progress_percent, 50.0);
    EXPECT_EQ(mgr.get_carbon_progress().remaining_quota, 12000.0);
    set_target("50000");  // the seeded row: the same figures as the built-in target
    EXPECT_EQ(mgr.get_carbon_progress().progress_percent, 24.0);
    // No row, blank, text, zero, negative, infinite or NaN targets all leave 50000.
    for (const char* bad : {static_cast<const char*>(nullptr), "", "abc", "0", "-5", "inf", "nan"}) {
        SCOPED_TRACE(bad ? bad : "(no row)");
        set_target(bad);
        EXPECT_EQ(mgr.get_annual_reduction_target(), 50000.0);
    }
}

// Impossible months and days, a date without dashes, empty text and plain text all throw
// std::invalid_argument from both calls before any row is written; a null database is refused at
// construction.
TEST_F(CarbonManagerTest, MalformedDateIsRefusedBeforeAnythingIsWritten) {
    for (const char* bad : {"2026-13-01", "2026-03-99", "20260301", "", "abc"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(mgr.calculate_daily_carbon(std::string(bad)), std::invalid_argument);
        EXPECT_THROW(mgr.add_green_electricity(bad, 10.0), std::invalid_argument);
    }
    EXPECT_EQ(db->get_table_count("carbon_records"), 0);
    EXPECT_THROW(CarbonManager(nullptr, system_clock()), std::invalid_argument);
}

// A database opened without the test setup makes the queries fail. Each getter falls back to the
// default factor, zeros, an empty history or twelve zero months, and each setter returns false.
TEST(CarbonManagerBrokenDatabase, FailedQueriesReadAsEmpty) {
    TempDir dir;
    auto db = DatabaseManager::open_independent(dir.file("empty.db"));
    CarbonManager mgr(db, std::make_shared<FixedClock>(at("2026-03-15 10:00:00")));
    capture_report([&] {
        EXPECT_EQ(mgr.get_carbon_factor(), 0.5703);
        EXPECT_EQ(mgr.get_today_carbon(), 0.0);
        EXPECT_EQ(mgr.get_this_month_carbon(), 0.0);
        EXPECT_EQ(mgr.get_this_year_carbon(), 0.0);
        EXPECT_EQ(mgr.get_carbon_progress().progress_percent, 0.0);
        EXPECT_TRUE(mgr.get_carbon_history(30).empty());
        const auto months = mgr.get_monthly_carbon_this_year();
        ASSERT_EQ(months.size(), 12u);
        for (const auto& m : months) EXPECT_EQ(m.total_kg, 0.0);
        EXPECT_FALSE(mgr.set_carbon_factor(0.6));
        EXPECT_FALSE(mgr.add_green_electricity("2026-03-15", 5.0)) << "nothing could be stored";
        EXPECT_EQ(mgr.calculate_daily_carbon("2026-03-15").net_carbon_kg, 0.0);
    });
}

}  // namespace
