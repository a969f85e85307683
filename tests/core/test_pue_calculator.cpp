/*
 * Tests PUECalculator on the AnalyticsDb fixture: the current PUE and the five-category breakdown
 * take only the latest reading cycle, levels and suggestions follow fixed bands, and history and
 * daily averages are windowed from the injected clock. Failed queries and writes must read as
 * empty results or a false return, while capture_report collects the reports.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "analytics_fixture.h"
#include "base/config.h"
#include "core/pue_calculator.h"

using namespace ergovant;
using ergovant::testing::AnalyticsDb;
using ergovant::testing::capture_report;

namespace {

// Two reading cycles 30 seconds apart; only readings at kLatest count as current.
const std::string kOlder = "2026-03-15 22:59:30";
const std::string kLatest = "2026-03-15 23:00:00";

std::shared_ptr<FixedClock> clock_at(DateTime at) { return std::make_shared<FixedClock>(at); }

// A machine room with one device of each category plus a type outside the categories; the older
// cycle must not count.
void seed_room(AnalyticsDb& f) {
    // In the latest cycle the servers give IT power 10.123 + 5 = 15.123 kW, and all seven devices
    // give a total of 25.623 kW.
    f.device(1, "服务器");
    f.device(2, "服务器");
    f.device(3, "精密空调");
    f.device(4, "UPS主机");
    f.device(5, "配电柜");
    f.device(6, "照明系统");
    f.device(7, "未登记类型");
    f.reading(1, 100.0, kOlder);
    f.reading(3, 900.0, kOlder);
    f.reading(1, 10.123, kLatest);
    f.reading(2, 5.0, kLatest);
    f.reading(3, 6.0, kLatest);
    f.reading(4, 1.5, kLatest);
    f.reading(5, 0.7, kLatest);
    f.reading(6, 0.3, kLatest);
    f.reading(7, 2.0, kLatest);
}

// IT gets the remainder, so the five shares sum to 100 and the last share is 0.
PueBreakdown shares(double ac, double ups, double dist) {
    PueBreakdown b;
    b.percentages = {{"IT设备", 100.0 - ac - ups - dist},
                     {"空调能耗", ac},
                     {"UPS损耗", ups},
                     {"配电损耗", dist},
                     {"其他", 0.0}};
    return b;
}

}  // namespace

TEST(PUECalculator, RejectsMissingManager) {
    try {
        PUECalculator calc(nullptr, system_clock());
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "PUECalculator 初始化失败：db_manager 不能为空！");
    }
}

TEST(PUECalculator, CurrentPueUsesOnlyTheLatestCycleAndRounds) {
    AnalyticsDb f;
    seed_room(f);
    auto current = PUECalculator(f.db, system_clock()).calculate_current_pue();
    ASSERT_TRUE(current.pue_value);
    // 25.623 / 15.123 = 1.69431…, rounded to four places; the powers are rounded to two.
    EXPECT_DOUBLE_EQ(*current.pue_value, 1.6943);  // 25.623 / 15.123, the unknown type in the total only
    EXPECT_DOUBLE_EQ(current.it_power, 15.12);
    EXPECT_DOUBLE_EQ(current.total_power, 25.62);
}

TEST(PUECalculator, CurrentPueWithoutUsableItPower) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, double>> latest;  // device id -> reading in the latest cycle
        double it_power, total_power;
    };
    const std::vector<Case> cases = {
        {"no reading at all", {}, 0.0, 0.0},
        {"servers offline", {{3, 7.123456}, {4, 1.0}}, 0.0, 8.123456},  // sums as found, not rounded
        {"all readings zero", {{1, 0.0}, {3, 0.0}}, 0.0, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AnalyticsDb f;
        f.device(1, "服务器");
        f.device(3, "精密空调");
        f.device(4, "UPS主机");
        // The older server reading is added only when a case has latest readings, so the first
        // case's table stays fully empty.
        if (!c.latest.empty()) f.reading(1, 50.0, kOlder);  // an older server reading does not help
        for (auto [id, kw] : c.latest) f.reading(id, kw, kLatest);
        PUECalculator calc(f.db, system_clock());
        auto current = calc.calculate_current_pue();
        // With no positive IT power in the latest cycle there is no PUE, and the level is unknown.
        EXPECT_FALSE(current.pue_value);
        EXPECT_DOUBLE_EQ(current.it_power, c.it_power);
        EXPECT_DOUBLE_EQ(current.total_power, c.total_power);
        EXPECT_EQ(calc.get_pue_level(current.pue_value).level_name, "未知");
    }
}

TEST(PUECalculator, LevelBoundsAreInclusive) {
    struct Case {
        Value value;
        const char* name;
        std::string_view color;
    };
    // The bands are inclusive at the top: up to 1.3 COLOR_EXCELLENT, up to 1.5 COLOR_ACCENT, up to
    // 2.0 COLOR_WARNING, and COLOR_ALARM above that. An empty or non-numeric value is unknown with
    // the warning color, and a padded string or an integer is read as its number.
    const std::vector<Case> cases = {
        {Value{}, "未知", config::COLOR_WARNING},          {Value("abc"), "未知", config::COLOR_WARNING},
        {Value(0.9), "优秀", config::COLOR_EXCELLENT},     {Value(1.3), "优秀", config::COLOR_EXCELLENT},
        {Value(" 1.3 "), "优秀", config::COLOR_EXCELLENT}, {Value(1.3001), "良好", config::COLOR_ACCENT},
        {Value(1.5), "良好", config::COLOR_ACCENT},        {Value(2.0), "一般", config::COLOR_WARNING},
        {Value(2), "一般", config::COLOR_WARNING},         {Value(2.01), "差", config::COLOR_ALARM},
    };
    AnalyticsDb f;
    PUECalculator calc(f.db, system_clock());
    for (const auto& c : cases) {
        SCOPED_TRACE(value_repr(c.value));
        auto level = calc.get_pue_level(c.value);
        EXPECT_EQ(level.level_name, c.name);
        EXPECT_EQ(level.level_color, c.color);
    }
}

TEST(PUECalculator, BreakdownByCategoryInFixedOrder) {
    AnalyticsDb f;
    seed_room(f);
    auto b = PUECalculator(f.db, system_clock()).get_pue_breakdown_by_device_type();
    const OrderedDoubles power = {
        {"IT设备", 15.12}, {"空调能耗", 6.0}, {"UPS损耗", 1.5}, {"配电损耗", 0.7}, {"其他", 0.3}};
    const OrderedDoubles pct = {
        {"IT设备", 64.02}, {"空调能耗", 25.4}, {"UPS损耗", 6.35}, {"配电损耗", 2.96}, {"其他", 1.27}};
    // Percentages are taken over the five categories, 23.623 kW, not the 25.623 kW total: 15.123 /
    // 23.623 = 64.02 %. The unregistered type falls in no category, and device 6's 0.3 kW lands in
    // the last one.
    EXPECT_EQ(b.breakdown, power);
    EXPECT_EQ(b.percentages, pct);
    EXPECT_DOUBLE_EQ(b.percentage("UPS损耗"), 6.35);
    // An absent key reads as 0.
    EXPECT_DOUBLE_EQ(b.percentage("不存在"), 0.0);
}

TEST(PUECalculator, BreakdownEmptyWithoutReadingsAndZeroWithZeroReadings) {
    AnalyticsDb f;
    PUECalculator calc(f.db, system_clock());
    auto empty = calc.get_pue_breakdown_by_device_type();
    EXPECT_TRUE(empty.breakdown.empty());
    EXPECT_TRUE(empty.percentages.empty());

    f.device(1, "服务器");
    f.device(2, "冷却塔");
    f.reading(1, 0.0, kLatest);
    f.reading(2, 0.0, kLatest);
    // Zero readings, even from a type outside the categories, give all five keys at 0 %.
    auto zero = calc.get_pue_breakdown_by_device_type();
    ASSERT_EQ(zero.breakdown.size(), 5u);
    ASSERT_EQ(zero.percentages.size(), 5u);
    for (const auto& [key, v] : zero.percentages) EXPECT_EQ(v, 0.0) << key;
    // No PUE; the zero shares add no category text.
    EXPECT_EQ(calc.get_pue_optimization_suggestions(1.25, zero).size(), 1u);
}

TEST(PUECalculator, SuggestionsByPueAndShares) {
    const std::string urgent =
        "紧急预警：当前 PUE = 2.30，能效水平严重偏低（> "
        "2.0），建议立即启动节能改造评估，全面排查设备运行状态和制冷系统效率。";
    const std::string high =
        "能效偏高：当前 PUE = 2.00，已超过警戒线（1.8），建议进行一次全面的能效评估，识别主要能耗增长点。";
    const std::string ac =
        "空调能耗占比 45.0%，已超过 40% 警戒线。建议将精密空调送风温度提高 2℃（预计可降低 6-10% "
        "的空调能耗），同时检查空调运行模式是否为高效的变频模式。";
    const std::string ups =
        "UPS 自身损耗占比 16.0%，明显偏高。建议检查 UPS 负载率（理想范围 40-60%），如果负载率长期偏低，"
        "可以考虑将多台小负载 UPS 合并运行，或更换为更高效率的新一代 UPS 设备。";
    const std::string dist =
        "配电损耗占比 6.0%，高于正常水平。建议检查配电柜接线端子是否松动发热、线缆截面积是否匹配，"
        "优化配电线路走向减少不必要的损耗点。";
    const std::string praise =
        "当前 PUE = 1.30，处于优秀水平（<= 1.3），能效管理成效显著，请继续保持现有运行策略。";

    struct Case {
        const char* name;
        std::optional<double> pue;
        PueBreakdown breakdown;
        std::vector<std::string> expected;
    };
    // PUE text appears above 1.8 and turns urgent above 2.0; the air-conditioning, UPS and
    // distribution texts need shares above 40, 15 and 5 %, all strict, and they follow the PUE
    // text in that order.
    const std::vector<Case> cases = {
        {"no PUE", std::nullopt, shares(45, 16, 6), {"无法计算 PUE，请检查能耗采集是否正常运行"}},
        {"everything", 2.3, shares(45, 16, 6), {urgent, ac, ups, dist}},
        {"exactly 2.0", 2.0, shares(10, 5, 2), {high}},
        {"bounds are strict", 1.8, shares(40, 15, 5), {}},
        {"only the AC text", 1.25, shares(45, 5, 2), {ac}},
        {"average, nothing to say", 1.6, shares(30, 10, 3), {}},
        {"praise", 1.3, shares(30, 10, 3), {praise}},
        {"no shares known", 1.3, PueBreakdown{}, {praise}},
        {"no praise above 1.3", 1.31, shares(30, 10, 3), {}},
    };
    AnalyticsDb f;
    PUECalculator calc(f.db, system_clock());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(calc.get_pue_optimization_suggestions(c.pue, c.breakdown), c.expected);
    }
}

TEST(PUECalculator, SuggestionsComputeTheBreakdownWhenLeftOut) {
    AnalyticsDb f;
    f.device(1, "服务器");
    f.device(2, "精密空调");
    f.reading(1, 10.0, kLatest);
    f.reading(2, 8.0, kLatest);  // 44.4 % air conditioning
    auto advice = PUECalculator(f.db, system_clock()).get_pue_optimization_suggestions(1.8);
    ASSERT_EQ(advice.size(), 1u);
    // The breakdown is read from the database: 8 of 18 kW is 44.4 %, and PUE 1.8 adds no text of
    // its own; rfind at position 0 tests for a prefix.
    EXPECT_EQ(advice[0].rfind("空调能耗占比 44.4%", 0), 0u) << advice[0];
}

TEST(PUECalculator, HistoryAndDailyAverageWindowFromTheClock) {
    AnalyticsDb f;
    f.pue_record("2026-03-07", 5, 1.9);  // today - 8: outside a 7-day window
    f.pue_record("2026-03-08", 0, 1.4);
    f.pue_record("2026-03-15", 3, 1.23457);
    f.pue_record("2026-03-15", 1, 1.23456);
    f.pue_record("2026-03-16", 0, 1.7);  // a later date is kept
    PUECalculator calc(f.db, clock_at({2026, 3, 15, 10, 0, 0}));

    // The window starts seven days before 03-15, so 03-08 is in and 03-07 is out; a later date
    // stays, and rows sort by date then hour although hour 3 was stored first.
    auto history = calc.get_pue_history(7);
    ASSERT_EQ(history.size(), 4u);
    EXPECT_EQ(history[0].date, "2026-03-08");
    EXPECT_EQ(history[1].date, "2026-03-15");
    EXPECT_EQ(history[1].hour, 1);
    EXPECT_DOUBLE_EQ(*history[1].pue_value, 1.23456);
    // pue_record gives each row an IT power of 100.
    EXPECT_DOUBLE_EQ(*history[1].it_power, 100.0);
    EXPECT_EQ(history[2].hour, 3);
    EXPECT_EQ(history[3].date, "2026-03-16");

    // 03-15 averages (1.23457 + 1.23456) / 2 = 1.234565, rounded to 1.2346.
    const OrderedDoubles avg = {{"2026-03-08", 1.4}, {"2026-03-15", 1.2346}, {"2026-03-16", 1.7}};
    EXPECT_EQ(calc.get_daily_avg_pue(7), avg);
    // A span of 0 starts today and -1 starts tomorrow, leaving only the later date.
    EXPECT_EQ(calc.get_daily_avg_pue(0), (OrderedDoubles{{"2026-03-15", 1.2346}, {"2026-03-16", 1.7}}));
    EXPECT_EQ(calc.get_daily_avg_pue(-1), (OrderedDoubles{{"2026-03-16", 1.7}}));
    // Thirty days reach 03-07 as well.
    EXPECT_EQ(calc.get_pue_history(30).size(), 5u);
}

TEST(PUECalculator, SevenDaysOfThirtyDaysHourlyGiveEightDates) {
    AnalyticsDb f;
    const DateTime now{2024, 3, 1, 10, 0, 0};  // the window reaches back over 29 February
    std::vector<Params> rows;
    for (int d = 29; d >= 0; --d) {
        for (int h = 0; h < 24; ++h) {
            // Today's rows stop at the clock's hour 10.
            if (d == 0 && h > now.hour) break;
            // Each row lists its values in the INSERT's column order.
            rows.push_back({1.4, 100.0, 140.0, now.add_days(-d).date_text(), h});
        }
    }
    ASSERT_GT(sql_executemany(
                  *f.db,
                  "INSERT INTO pue_records (pue_value, it_power, total_power, record_date, record_hour) "
                  "VALUES (?, ?, ?, ?, ?)",
                  rows),
              0);
    PUECalculator calc(f.db, clock_at(now));
    auto week = calc.get_daily_avg_pue(7);
    // Seven days back from 03-01 plus today makes eight dates, 02-23 through 03-01, with 29
    // February among them.
    ASSERT_EQ(week.size(), 8u);
    EXPECT_EQ(week.front().first, "2024-02-23");
    EXPECT_EQ(week[6].first, "2024-02-29");
    EXPECT_EQ(week.back().first, "2024-03-01");
    // Rows go back only 29 days, so the 30-day span finds 30 dates.
    EXPECT_EQ(calc.get_daily_avg_pue(30).size(), 30u);
}

TEST(PUECalculator, SavesRecordsAndReportsFailure) {
    AnalyticsDb f;
    PUECalculator calc(f.db, clock_at({2026, 3, 15, 10, 0, 0}));
    EXPECT_TRUE(calc.save_pue_record(1.45, 100.0, 145.0, "2026-03-15", 9));
    // A missing PUE is stored as empty.
    EXPECT_TRUE(calc.save_pue_record(std::nullopt, 0.0, 12.0, "2026-03-15", 10));
    auto history = calc.get_pue_history();
    ASSERT_EQ(history.size(), 2u);
    EXPECT_DOUBLE_EQ(*history[0].pue_value, 1.45);
    EXPECT_FALSE(history[1].pue_value);
    // The daily average skips the empty value and keeps 1.45.
    EXPECT_EQ(calc.get_daily_avg_pue(), (OrderedDoubles{{"2026-03-15", 1.45}}));

    f.drop("pue_records");
    capture_report([&] {
        // With the table dropped, saving returns false and history reads as empty.
        EXPECT_FALSE(calc.save_pue_record(1.45, 100.0, 145.0, "2026-03-15", 11));
        EXPECT_TRUE(calc.get_pue_history().empty());
    });
}

TEST(PUECalculator, FailedQueriesReadLikeEmptyTables) {
    AnalyticsDb f;
    seed_room(f);
    f.drop("energy_data");
    PUECalculator calc(f.db, system_clock());
    capture_report([&] {
        // Without energy_data the current PUE is empty with both powers 0, and the suggestions
        // fall back to the missing-PUE text.
        auto current = calc.calculate_current_pue();
        EXPECT_FALSE(current.pue_value);
        EXPECT_EQ(current.it_power, 0.0);
        EXPECT_EQ(current.total_power, 0.0);
        EXPECT_TRUE(calc.get_pue_breakdown_by_device_type().breakdown.empty());
        EXPECT_EQ(calc.get_pue_optimization_suggestions(std::nullopt),
                  std::vector<std::string>{"无法计算 PUE，请检查能耗采集是否正常运行"});
    });
}
