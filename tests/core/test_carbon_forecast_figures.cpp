// The figures calls of the carbon and forecast pages, the carbon changes a user makes from the window
// (each with its journal row, or nothing), and the checks of their entries.
#include <gtest/gtest.h>

#include <limits>

#include "base/rounding.h"
#include "base/validators.h"
#include "core/carbon_manager.h"
#include "core/operation_journal.h"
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

// Fixture for the carbon page: the clock is fixed at 10:00 on 2026-03-15, the journal writes as
// operator ops01, and one device is there to hang readings on.
class CarbonFiguresTest : public ::testing::Test {
protected:
    TempDir dir;
    std::shared_ptr<DatabaseManager> db = ergovant::testing::make_fast_db(dir);
    // 15 March: 74 days of 365 have passed by the end of the day (20.27 %).
    std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>(at("2026-03-15 10:00:00"));
    // Members are built in declaration order, so db and clock exist before the manager and the
    // journal that take them.
    CarbonManager mgr{db, clock};
    OperationJournal journal{db, clock, "ops01"};
    std::int64_t dev = add_device(*db);

    // Writes a finished 1 kWh record with net in both carbon_kg and net_carbon_kg and no green
    // electricity, so sums over the table equal the amounts passed in.
    void store_record(const std::string& date, double net, double factor = 0.5) {
        sql_execute(*db,
                    "INSERT INTO carbon_records (date, electricity_kwh, carbon_factor, carbon_kg, "
                    "green_electricity_kwh, "
                    "net_carbon_kg) VALUES (?, 1, ?, ?, 0, ?)",
                    {date, factor, net, net});
    }
    // The column name is pasted into the SQL text, so pass only fixed column names; a date with no
    // record reads as nullopt.
    std::optional<double> stored(const std::string& date, const char* column) {
        const auto row = sql_query_one(
            *db, std::string("SELECT ") + column + " AS v FROM carbon_records WHERE date = ?", {date});
        return row ? row->get_double("v") : std::nullopt;
    }
};

// Today's 10 kWh at the default 0.5703 give 5.703 kg. The month adds 1 March's 300 (305.703) and
// the year adds 20 January's 700 (1005.703). The 30-day history starts at 14 February, so it holds
// only 1 March and today.
TEST_F(CarbonFiguresTest, FiguresStoreTodayFirstAndAgreeWithTheSingleOperations) {
    add_reading(*db, dev, "2026-03-15 09:00:00", 1200.0);  // 10 kWh today
    store_record("2026-03-01", 300.0);
    store_record("2026-01-20", 700.0);
    store_record("2025-12-31", 5000.0);  // last year: in no figure

    const auto f = mgr.page_figures(30);
    ASSERT_TRUE(f);
    ASSERT_EQ(stored("2026-03-15", "electricity_kwh"), 10.0)
        << "today's record is stored by the figures call";
    EXPECT_EQ(f->today_carbon, 5.703);
    EXPECT_EQ(f->today_carbon, mgr.get_today_carbon());
    EXPECT_DOUBLE_EQ(f->month_carbon, 305.703);
    EXPECT_DOUBLE_EQ(f->year_carbon, 1005.703);
    EXPECT_EQ(f->carbon_factor, 0.5703);
    EXPECT_EQ(f->progress.current_carbon, 1005.7);
    // 1005.7 of the 50000 kg target is 2.0114 %, kept to two decimals.
    EXPECT_EQ(f->progress.progress_percent, 2.01);
    ASSERT_EQ(f->history.size(), 2u);
    EXPECT_EQ(f->history.front().date, "2026-03-01");
    EXPECT_EQ(f->history.back().date, "2026-03-15");
    // Sixty days reach back to 15 January, so 20 January joins while 31 December still does not.
    EXPECT_EQ(mgr.page_figures(60)->history.size(), 3u);
    ASSERT_EQ(f->monthly.size(), 12u);
    EXPECT_EQ(f->monthly[0].total_kg, 700.0);
    EXPECT_DOUBLE_EQ(f->monthly[2].total_kg, 305.703);
    EXPECT_NEAR(f->year_elapsed_percent, 74.0 / 365.0 * 100.0, 1e-9);
}

TEST_F(CarbonFiguresTest, OnTrackWhileTheTargetIsUsedNoFasterThanTheYear) {
    // The target of 50000 kg against 20.27 % of the year: 10135 kg is the most on track today.
    const struct {
        double year_net;
        bool on_track;
    } cases[] = {{0.0, true}, {10000.0, true}, {10200.0, false}, {60000.0, false}};
    // Today is stored as zero so the year's net is exactly the February amount; 10000 falls under
    // the line and 10200 over it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.year_net);
        // Clearing first keeps earlier cases' rows out of this case's year total.
        sql_execute(*db, "DELETE FROM carbon_records");
        store_record("2026-03-15", 0.0);
        store_record("2026-02-01", c.year_net);
        const auto f = mgr.page_figures(30);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->on_track, c.on_track);
    }
}

TEST_F(CarbonFiguresTest, GreenElectricityLandsWithItsJournalRowOrNotAtAll) {
    add_reading(*db, dev, "2026-03-14 12:00:00", 120000.0);  // 1000 kWh on the 14th
    ASSERT_TRUE(mgr.add_green_electricity("2026-03-14", 100.0, journal));
    ASSERT_TRUE(mgr.add_green_electricity("2026-03-14", 20.5, journal));
    EXPECT_EQ(stored("2026-03-14", "green_electricity_kwh"), 120.5);
    // 1000 kWh give 570.3 kg; 120.5 kWh of green at 0.5703 offset 68.72115, rounded to 68.7212
    // before it is subtracted, leaving 501.5788.
    EXPECT_EQ(stored("2026-03-14", "net_carbon_kg"), round_to(570.3 - round_to(120.5 * 0.5703, 4), 4));
    // There is one row per accepted call, newest first: entry 0 is the second call, with its 20.5
    // kWh and the day's running 120.5.
    auto entries = journal.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].operation_type, "绿电录入");
    EXPECT_EQ(entries[0].operator_name, "ops01");
    EXPECT_EQ(entries[0].content, "2026-03-14 录入绿电 20.5 kWh，当日累计 120.5 kWh");

    // A refused amount or date writes nothing and names the field with the reason.
    for (const double bad : {0.0, -5.0, std::numeric_limits<double>::infinity()}) {
        // Zero, negative and infinite amounts fail through the result, which names the kwh field.
        const CommandResult r = mgr.add_green_electricity("2026-03-14", bad, journal);
        EXPECT_FALSE(r);
        EXPECT_TRUE(r.reason_for("kwh")) << bad;
    }
    // This overload reports a malformed date in its result, where the overload without a journal
    // throws std::invalid_argument.
    EXPECT_TRUE(mgr.add_green_electricity("14/03/2026", 5.0, journal).reason_for("date"));
    EXPECT_EQ(journal.entries().size(), 2u);

    // Without a journal to write to, the green electricity is undone with it.
    ASSERT_TRUE(sql_execute_ddl(*db, "DROP TABLE operation_logs"));
    capture_report([&] { EXPECT_FALSE(mgr.add_green_electricity("2026-03-14", 7.0, journal)); });
    EXPECT_EQ(stored("2026-03-14", "green_electricity_kwh"), 120.5);
}

// Today's 1000 kWh give 570.3 kg at the default factor and 600 kg once it is 0.6.
TEST_F(CarbonFiguresTest, ANewFactorRecomputesTodayOnlyAndIsJournalled) {
    add_reading(*db, dev, "2026-03-15 09:00:00", 120000.0);  // 1000 kWh today
    store_record("2026-03-14", 42.0, 0.5703);
    // This read stores today's record, which gives the factor change a row to recompute.
    ASSERT_EQ(mgr.get_today_carbon(), 570.3);

    ASSERT_TRUE(mgr.set_carbon_factor(0.6, journal));
    EXPECT_EQ(mgr.get_carbon_factor(), 0.6);
    EXPECT_EQ(stored("2026-03-15", "net_carbon_kg"), 600.0);
    EXPECT_EQ(stored("2026-03-15", "carbon_factor"), 0.6);
    EXPECT_EQ(stored("2026-03-14", "carbon_factor"), 0.5703) << "earlier days keep their factor";
    const auto entries = journal.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].operation_type, "修改碳排放因子");
    // The text carries the old and new factor and the date of the one record recomputed.
    EXPECT_EQ(entries[0].content,
              "电网碳排放因子 0.5703 → 0.6 kg CO₂/kWh，已按新因子重新计算 2026-03-15 的碳排放记录");

    // Zero is refused with a reason for carbon_factor and leaves 0.6 in place.
    EXPECT_TRUE(mgr.set_carbon_factor(0.0, journal).reason_for("carbon_factor"));
    ASSERT_TRUE(sql_execute_ddl(*db, "DROP TABLE operation_logs"));
    capture_report([&] { EXPECT_FALSE(mgr.set_carbon_factor(0.7, journal)); });
    EXPECT_EQ(mgr.get_carbon_factor(), 0.6) << "the factor is undone with the journal row";
    // Today's recomputed net is kept too, staying at 1000 × 0.6.
    EXPECT_EQ(stored("2026-03-15", "net_carbon_kg"), 600.0);
}

// Forecast fixture with the clock at 12:30 on 2026-03-10; db and clock are declared before the
// predictor that takes them.
class ForecastFiguresTest : public ::testing::Test {
protected:
    TempDir dir;
    std::shared_ptr<DatabaseManager> db = ergovant::testing::make_fast_db(dir);
    std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>(at("2026-03-10 12:30:00"));
    EnergyPredictor predictor{db, clock};
    std::int64_t dev = add_device(*db);
};

// Readings on the 9th and 10th feed the 24-hour views, and monthly records of 100, 200 and 300 kWh
// feed the trend. With no snapshot, a 50 % utilisation and an 80 % limit, every figure must equal
// its single operation.
TEST_F(ForecastFiguresTest, FiguresAgreeWithTheSingleOperations) {
    add_reading(*db, dev, "2026-03-09 10:15:00", 200.0);
    add_reading(*db, dev, "2026-03-10 09:00:00", 300.0);
    for (const auto& [date, kwh] :
         {std::pair{"2026-01-05", 100.0}, {"2026-02-05", 200.0}, {"2026-03-05", 300.0}})
        sql_execute(*db, "INSERT INTO carbon_records (date, electricity_kwh) VALUES (?, ?)", {date, kwh});

    const auto f = predictor.page_figures(std::nullopt, 50.0, 80.0);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->as_of, clock->now());
    EXPECT_EQ(f->forecast_24h, predictor.predict_next_24h_moving_average());
    EXPECT_EQ(f->history_24h, predictor.get_24h_history());
    const auto c = predictor.compare_prediction_vs_actual(24);
    EXPECT_EQ(f->comparison.mae, c.mae);
    EXPECT_EQ(f->comparison.mape, c.mape);
    EXPECT_EQ(f->comparison.rmse, c.rmse);
    // The 24 details match the 24 passed to compare_prediction_vs_actual.
    EXPECT_EQ(f->comparison.details.size(), 24u);
    EXPECT_EQ(f->monthly_trend, predictor.predict_monthly_trend(12));
    ASSERT_EQ(f->future_3months.size(), 3u);
    // 400 kWh is one more step of 100 after the 100, 200 and 300 kWh months.
    EXPECT_EQ(f->future_3months[0].predicted_kwh, 400.0);
    EXPECT_EQ(f->daily_growth_rate, predictor.calculate_daily_growth_rate());
    // No snapshot means no load rate, yet the capacity warning is still built from the given 50 %.
    EXPECT_FALSE(f->load_rate);
    ASSERT_TRUE(f->capacity);
    EXPECT_EQ(f->capacity->suggestion, predictor.predict_capacity_warning(50.0, 80.0).suggestion);
}

// Every device gets a rated power of 200, so the 170 snapshot is an 85 % load rate, which the
// warning uses when no utilisation is given.
TEST_F(ForecastFiguresTest, TheWarningFollowsTheLoadRateUnlessAUtilisationIsGiven) {
    sql_execute(*db, "UPDATE devices SET rated_power = 200, status = '运行中'");
    PowerSnapshot power;
    power.total_power = 170.0;  // 85 % of 200 kW: over the 80 % limit
    auto f = predictor.page_figures(power, std::nullopt, 80.0);
    ASSERT_TRUE(f && f->load_rate && f->capacity);
    EXPECT_DOUBLE_EQ(*f->load_rate, 85.0);
    EXPECT_EQ(f->capacity->current_percent, 85.0);
    // The load is already past the limit, so zero days remain and the warning is raised.
    EXPECT_EQ(f->capacity->days_until_limit, 0);
    EXPECT_TRUE(f->capacity->warning);

    // A given 40 % takes the place of the 85 % load rate, and the 90 % limit is carried through.
    f = predictor.page_figures(power, 40.0, 90.0);
    ASSERT_TRUE(f && f->capacity);
    EXPECT_EQ(f->capacity->current_percent, 40.0);
    EXPECT_EQ(f->capacity->limit_percent, 90.0);

    // Without a snapshot, or without rated capacity, there is no load rate and no warning to give.
    EXPECT_FALSE(predictor.page_figures(std::nullopt, std::nullopt, 80.0)->capacity);
    // Any status other than the one set at the top of this test removes the rated capacity that
    // the 170 is divided by.
    sql_execute(*db, "UPDATE devices SET status = '已离线'");
    f = predictor.page_figures(power, std::nullopt, 80.0);
    EXPECT_FALSE(f->load_rate);
    EXPECT_FALSE(f->capacity);
}

// Each case pairs a check's result with the expected CheckResult, and an empty brace is a pass.
// Input is trimmed, so ' 12.5 ' passes. Blank capacity text counts as not a number. NaN, unlike
// infinity, gets the not-a-number message.
TEST(PageEntryChecks, GreenElectricityAndCapacity) {
    // Utilisation must be above 0 and at most 100. A limit must be above 0, at most 100 and
    // strictly above the utilisation, which its message quotes to one decimal.
    const struct {
        const char* what;
        CheckResult result;
        CheckResult expected;
    } cases[] = {
        {"green 12.5", validate_green_electricity(" 12.5 "), {}},
        {"green empty", validate_green_electricity(""), {false, "绿电量不能为空"}},
        {"green text", validate_green_electricity("abc"), {false, "绿电量必须是数字"}},
        {"green zero", validate_green_electricity("0"), {false, "绿电量必须为正数"}},
        {"green negative", validate_green_electricity("-3"), {false, "绿电量必须为正数"}},
        {"green inf", validate_green_electricity("inf"), {false, "绿电量必须是有限的数值"}},
        {"green nan", validate_green_electricity("nan"), {false, "绿电量必须是数字"}},
        {"capacity 100", validate_capacity_percent("100"), {}},
        {"capacity 0.1", validate_capacity_percent("0.1"), {}},
        {"capacity 0", validate_capacity_percent("0"), {false, "当前容量使用率必须大于 0"}},
        {"capacity 100.5", validate_capacity_percent("100.5"), {false, "当前容量使用率不能超过 100%"}},
        {"capacity empty", validate_capacity_percent(" "), {false, "当前容量使用率必须是数字"}},
        {"limit 100", validate_capacity_limit("100", 99.9), {}},
        {"limit equal",
         validate_capacity_limit("60", 60.0),
         {false, "容量上限必须大于当前容量使用率（60.0%）"}},
        {"limit below",
         validate_capacity_limit("50", 60.5),
         {false, "容量上限必须大于当前容量使用率（60.5%）"}},
        {"limit 0", validate_capacity_limit("0", 0.0), {false, "容量上限必须大于 0"}},
        {"limit 101", validate_capacity_limit("101", 60.0), {false, "容量上限不能超过 100%"}},
        {"limit missing", validate_capacity_limit(std::nullopt, 60.0), {false, "容量上限不能为空"}},
    };
    // A failing case prints its label and the actual message.
    for (const auto& c : cases) EXPECT_EQ(c.result, c.expected) << c.what << ": " << c.result.message;
}

}  // namespace
