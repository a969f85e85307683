/*
 * Checks SystemSettings in four areas. The annual carbon-reduction target it stores is the one
 * CarbonManager reads. page_figures summarises table sizes, the span of readings and the rollups.
 * quick_check and optimize run on a connection opened apart from the store's own. The last test
 * pins the messages of validate_carbon_target.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/validators.h"
#include "core/carbon_manager.h"
#include "core/system_settings.h"
#include "readings_fixture.h"

using namespace ergovant;
using namespace ergovant::testing;

namespace {

TEST(SystemSettings, TheStoredAnnualTargetIsWhatTheCarbonManagerCountsAgainst) {
    TempDir dir;
    auto db = make_test_db(dir);
    // The fixed clock puts now in March 2026, the year of the carbon record below. Its
    // net_carbon_kg of 500 gives 50 percent of a 1000 target and 25 percent of 2000.
    CarbonManager carbon(db, std::make_shared<FixedClock>(DateTime{2026, 3, 15, 10, 0, 0, 0}));
    sql_execute(*db,
                "INSERT INTO carbon_records (date, electricity_kwh, carbon_factor, carbon_kg, net_carbon_kg) "
                "VALUES ('2026-03-01', 100, 0.5, 50, 500)");
    SystemSettings settings(db);

    ASSERT_TRUE(settings.set_annual_reduction_target(1000.0));
    EXPECT_EQ(carbon.get_annual_reduction_target(), 1000.0);
    auto f = settings.page_figures(&carbon, nullptr);
    ASSERT_TRUE(f);
    EXPECT_EQ(*f->annual_target_kg, 1000.0);
    EXPECT_EQ(f->carbon_progress->progress_percent, 50.0);

    // A second write updates the one row instead of adding another.
    ASSERT_TRUE(settings.set_annual_reduction_target(2000.0));
    EXPECT_EQ(sql_query_one(
                  *db, "SELECT COUNT(*) AS n FROM system_config WHERE config_key = 'annual_carbon_reduction'")
                  ->get_int("n"),
              1);
    EXPECT_EQ(settings.page_figures(&carbon, nullptr)->carbon_progress->progress_percent, 25.0);

    // Refused targets change nothing.
    for (std::optional<double> bad :
         {std::optional<double>{}, std::optional<double>{0.0}, std::optional<double>{-5.0},
          std::optional<double>{std::numeric_limits<double>::infinity()},
          std::optional<double>{std::nan("")}}) {
        // Absent, zero, negative, infinite and NaN targets each return false, and capture_report
        // collects whatever each refusal reports.
        capture_report([&] { EXPECT_FALSE(settings.set_annual_reduction_target(bad)); });
    }
    EXPECT_EQ(carbon.get_annual_reduction_target(), 2000.0);
}

TEST(SystemSettings, OverviewCountsSmallTablesAndEstimatesLargeOnes) {
    TempDir dir;
    auto db = make_fast_db(dir);
    const auto device = add_device(*db);
    add_reading(*db, device, "2026-03-02 08:00:00", 10);
    add_reading(*db, device, "2026-03-01 07:00:00", 10);
    // A table whose ids run far beyond the exact-count limit is estimated from its greatest id.
    sql_execute(*db,
                "INSERT INTO alarm_records (id, alarm_type, alarm_level, alarm_content) VALUES (?, '负载率', "
                "'一般', 'x')",
                {SystemSettings::EXACT_COUNT_LIMIT + 5});

    // With both pointers null, carbon_factor and default_plan come back empty while the table and
    // reading figures are still filled.
    const auto f = SystemSettings(db).page_figures(nullptr, nullptr);
    ASSERT_TRUE(f);
    EXPECT_FALSE(f->carbon_factor);
    EXPECT_FALSE(f->default_plan);
    std::map<std::string, TableRowCount> tables;
    for (const auto& t : f->tables) tables[t.table] = t;
    EXPECT_EQ(tables.size(), SystemSettings::overview_tables().size());
    EXPECT_EQ(tables["energy_data"].rows, 2);
    EXPECT_FALSE(tables["energy_data"].estimated);
    EXPECT_EQ(tables["devices"].rows, 1);
    // Only one alarm row exists, yet its count equals its id and is flagged estimated, while
    // energy_data's two rows are counted exactly.
    EXPECT_EQ(tables["alarm_records"].rows, SystemSettings::EXACT_COUNT_LIMIT + 5);
    EXPECT_TRUE(tables["alarm_records"].estimated);
    // The older reading was inserted second, so oldest and newest come from the timestamps, not
    // from the order of insertion.
    EXPECT_EQ(f->oldest_reading, "2026-03-01 07:00:00");
    EXPECT_EQ(f->newest_reading, "2026-03-02 08:00:00");
    EXPECT_TRUE(f->rollups_usable);
    // The two readings fall in different hours, 07:00 on the 1st and 08:00 on the 2nd. That gives
    // two rollup hours, with the last one keyed as date and hour.
    EXPECT_EQ(f->rollup_hours, 2);
    EXPECT_EQ(f->rollup_last, "2026-03-02 08");
    EXPECT_GT(f->db_bytes, 0);
    EXPECT_EQ(f->db_path, dir.file("test.db"));
}

TEST(SystemSettings, QuickCheckAndOptimizeRunOnAConnectionOfTheirOwn) {
    TempDir dir;
    auto db = make_fast_db(dir);
    add_reading(*db, add_device(*db), "2026-03-02 08:00:00", 10);
    // open_independent gives a connection of its own on the same file, and both maintenance calls
    // are static and take it directly.
    auto own = DatabaseManager::open_independent(db->get_db_path());
    const CheckReport check = SystemSettings::quick_check(*own);
    EXPECT_TRUE(check.ok);
    EXPECT_EQ(check.messages, std::vector<std::string>{"ok"});
    const OptimizeReport optimized = SystemSettings::optimize(*own);
    EXPECT_TRUE(optimized.ok) << optimized.error;
    // The report's checkpointed frame count must not exceed its WAL frame count.
    EXPECT_GE(optimized.wal_frames, optimized.checkpointed_frames);

    // A file that is no database fails the check instead of passing it.
    const std::string junk = dir.file("junk.db");
    {
        // 8192 x bytes with no database header, which the check must report as failed with at
        // least one message.
        std::FILE* f = std::fopen(junk.c_str(), "wb");
        std::fputs(std::string(8192, 'x').c_str(), f);
        std::fclose(f);
    }
    CheckReport broken;
    capture_report(
        [&] { broken = SystemSettings::quick_check(*DatabaseManager::open_independent(junk, true)); });
    EXPECT_FALSE(broken.ok);
    EXPECT_FALSE(broken.messages.empty());
}

TEST(Validators, CarbonTargetMustBeAPositiveFiniteNumber) {
    // Cases follow the order of the checks: blank or absent first, then not a number (nan counts
    // here), then not finite, then not positive. Surrounding spaces are ignored.
    const std::vector<std::pair<NumberArg, std::string>> cases = {
        {NumberArg("50000"), ""},
        {NumberArg(" 1.5 "), ""},
        {NumberArg(""), "年度减排目标不能为空"},
        {NumberArg(), "年度减排目标不能为空"},
        {NumberArg("abc"), "年度减排目标必须是数字"},
        {NumberArg("nan"), "年度减排目标必须是数字"},
        {NumberArg("inf"), "年度减排目标必须是有限的数字"},
        {NumberArg("0"), "年度减排目标必须为正数"},
        {NumberArg("-3"), "年度减排目标必须为正数"},
    };
    for (const auto& [value, message] : cases) {
        const CheckResult r = validate_carbon_target(value);
        EXPECT_EQ(r.passed, message.empty()) << message;
        EXPECT_EQ(r.message, message);
    }
}

}  // namespace
