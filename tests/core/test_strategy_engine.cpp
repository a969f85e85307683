/*
 * Tests StrategyEngine against AnalyticsDb fixtures: storing and listing strategies, the
 * air-conditioning, server-sleep and peak/valley price suggestions, today's saving, and the daily
 * savings history. Each engine takes the fixture's database and a clock. A FixedClock pins the
 * hour, which decides day or night and the date windows, while system_clock is used where time
 * does not matter. The latest reading cycle is kLatest, and only readings with that timestamp
 * count as current power. The last test drops the tables and checks that every query falls back
 * instead of throwing.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "analytics_fixture.h"
#include "core/strategy_engine.h"

using namespace ergovant;
using ergovant::testing::AnalyticsDb;
using ergovant::testing::capture_report;

namespace {

// The latest cycle's timestamp. A reading taken 30 seconds earlier counts as an older cycle.
const std::string kLatest = "2026-03-15 22:59:30";
const DateTime kDay{2026, 3, 15, 12, 0, 0};
// 12:00 is a daytime hour and 23:00 a night hour for the server-sleep strategy.
const DateTime kNight{2026, 3, 15, 23, 0, 0};

std::shared_ptr<FixedClock> clock_at(DateTime at) { return std::make_shared<FixedClock>(at); }
DateTime at_hour(int hour) { return DateTime{2026, 3, 15, hour, 0, 0}; }

// `count` running servers, each reading `kw` in the latest cycle, plus devices that never count.
void running_servers(AnalyticsDb& f, int count, double kw = 5.0) {
    for (int id = 1; id <= count; ++id) {
        f.device(id, "服务器", 8.0);
        f.reading(id, kw, kLatest);
    }
    // A standby server and a 40 kW-rated air conditioner reading 30 kW. Neither counts as a
    // running server, but the air conditioner adds cooling power to the saving figures.
    f.device(100, "服务器", 8.0, "待机");
    f.reading(100, 5.0, kLatest);
    f.device(101, "精密空调", 40.0);
    f.reading(101, 30.0, kLatest);
}

}  // namespace

TEST(StrategyEngine, RejectsMissingManager) {
    try {
        // Building the engine with a null manager must throw invalid_argument with exactly this
        // message.
        StrategyEngine engine(nullptr, system_clock());
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "StrategyEngine 初始化失败：db_manager 不能为空！");
    }
}

TEST(StrategyEngine, SavesListsUpdatesAndDeletesStrategies) {
    AnalyticsDb f;
    StrategyEngine engine(f.db, clock_at(kNight));
    // A JSON object is stored in insertion order, with ", " and ": " as separators.
    nlohmann::ordered_json mapping;
    mapping["target_temperature_range"] = {24, 28};
    mapping["room_load_threshold"] = 0.7;
    mapping["description"] = "节能说明";

    struct Case {
        StrategyConfig config;
        std::string stored;
    };
    // Text is stored verbatim even when it is not JSON, and so is a JSON string value. An array, a
    // number or no value is stored as {}.
    const std::vector<Case> cases = {
        {mapping,
         R"({"target_temperature_range": [24, 28], "room_load_threshold": 0.7, "description": "节能说明"})"},
        {std::string("not json {"), "not json {"},
        {nlohmann::ordered_json::array({1, 2}), "{}"},
        {std::monostate{}, "{}"},
        {nlohmann::ordered_json(3.5), "{}"},
        {nlohmann::ordered_json("原样文本"), "原样文本"},
    };
    for (const auto& c : cases) ASSERT_TRUE(engine.save_strategy("策略", "空调调节", c.config));
    // The fourth argument false stores the strategy disabled; the other saves use the default and
    // come out enabled.
    ASSERT_TRUE(engine.save_strategy("关闭的", "峰谷调度", "{\"a\": 1}", false));

    auto all = engine.get_all_strategies();
    ASSERT_EQ(all.size(), cases.size() + 1);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Ids run from 1 in insertion order, so the disabled strategy is id 7.
        EXPECT_EQ(all[i].id, static_cast<std::int64_t>(i + 1));
        EXPECT_EQ(all[i].config_json, cases[i].stored) << i;
    }
    EXPECT_EQ(all.back().strategy_name, "关闭的");
    EXPECT_EQ(all.back().strategy_type, "峰谷调度");
    EXPECT_EQ(all.back().is_enabled, 0);
    EXPECT_EQ(all.back().config_json, "{\"a\": 1}");
    // created_at is taken from the engine's clock, kNight.
    EXPECT_EQ(all.back().created_at, "2026-03-15 23:00:00");
    EXPECT_EQ(engine.get_enabled_strategies().size(), cases.size());

    // An unknown id gives false rather than throwing.
    EXPECT_FALSE(engine.update_strategy_status(99, true));
    EXPECT_TRUE(engine.update_strategy_status(7, true));
    EXPECT_TRUE(engine.update_strategy_status(1, false));
    auto enabled = engine.get_enabled_strategies();
    ASSERT_EQ(enabled.size(), cases.size());
    // Enabling 7 and disabling 1 leaves ids 2 to 7, listed in id order.
    EXPECT_EQ(enabled.front().id, 2);
    EXPECT_EQ(enabled.back().id, 7);

    EXPECT_FALSE(engine.delete_strategy(99));
    EXPECT_TRUE(engine.delete_strategy(2));
    // Deleting the same id a second time finds no row and gives false.
    EXPECT_FALSE(engine.delete_strategy(2));
    EXPECT_EQ(engine.get_all_strategies().size(), cases.size());
}

TEST(StrategyEngine, NullColumnsOfAStoredRowAreNoValue) {
    AnalyticsDb f;
    ASSERT_EQ(
        sql_execute(*f.db,
                    "INSERT INTO energy_strategy (strategy_name, strategy_type, is_enabled, config_json, "
                    "created_at) VALUES (NULL, '', NULL, NULL, NULL)"),
        1);
    const auto all = StrategyEngine(f.db, clock_at(kDay)).get_all_strategies();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].strategy_name, std::nullopt);
    // A NULL column becomes nullopt, but an empty text stays an engaged empty string.
    EXPECT_EQ(all[0].strategy_type, std::optional<std::string>(""));  // an empty text stays a text
    EXPECT_EQ(all[0].is_enabled, std::nullopt);
    EXPECT_EQ(all[0].config_json, std::nullopt);
    EXPECT_EQ(all[0].created_at, std::nullopt);
}

TEST(StrategyEngine, AirConditioningSetPointByLoad) {
    struct Case {
        Value load;
        int suggested;
        double saving_pct;
        double load_rate;
    };
    // Up to 0.5 suggests 26 and 8 %, up to 0.8 suggests 25 and 4 %, and above that 24 and 0 %. The
    // load is clamped to [0, 1], no value counts as 0, numeric text is trimmed and parsed, and the
    // rate is rounded to 4 decimals (0.123456 gives 0.1235).
    const std::vector<Case> cases = {
        {Value(0.49), 26, 8.0, 0.49}, {Value(0.5), 25, 4.0, 0.5},
        {Value(0.8), 25, 4.0, 0.8},   {Value(0.81), 24, 0.0, 0.81},
        {Value(1.5), 24, 0.0, 1.0},   {Value(-0.2), 26, 8.0, 0.0},
        {Value{}, 26, 8.0, 0.0},      {Value(" 0.7 "), 25, 4.0, 0.7},
        {Value(1), 24, 0.0, 1.0},     {Value(0.123456), 26, 8.0, 0.1235},
    };
    AnalyticsDb f;
    StrategyEngine engine(f.db, system_clock());
    for (const auto& c : cases) {
        SCOPED_TRACE(value_repr(c.load));
        auto r = engine.execute_ac_temperature_strategy(c.load);
        EXPECT_EQ(r.suggested_temperature, c.suggested);
        EXPECT_DOUBLE_EQ(r.energy_saving_pct, c.saving_pct);
        EXPECT_DOUBLE_EQ(r.load_rate, c.load_rate);
        // Without a temperature argument, current_temperature stays empty.
        EXPECT_FALSE(r.current_temperature);
        EXPECT_EQ(r.action, "建议空调设定温度设为 " + std::to_string(c.suggested) + "℃");
    }
}

TEST(StrategyEngine, AirConditioningActionAgainstCurrentTemperature) {
    struct Case {
        Value temperature;
        std::string action;
    };
    // The suggestion at a load of 0.3 is 26 ℃. A difference of up to 0.4 counts as close, while
    // 0.5 already asks for a change. The temperature is printed as given, so an integer 24 shows
    // as 24 and a double 25.0 as 25.0.
    const std::vector<Case> cases = {
        {Value(25.6), "当前温度 25.6℃ 已接近建议值 26℃，无需调整"},
        {Value(26.4), "当前温度 26.4℃ 已接近建议值 26℃，无需调整"},
        {Value(24), "建议将空调设定温度从 24℃ 提高到 26℃"},
        {Value(25.5), "建议将空调设定温度从 25.5℃ 提高到 26℃"},
        {Value(25.0), "建议将空调设定温度从 25.0℃ 提高到 26℃"},
        {Value(27), "建议将空调设定温度从 27℃ 降低到 26℃（降温散热）"},
    };
    AnalyticsDb f;
    StrategyEngine engine(f.db, system_clock());
    for (const auto& c : cases) {
        auto r = engine.execute_ac_temperature_strategy(0.3, c.temperature);
        EXPECT_EQ(r.action, c.action);
        EXPECT_EQ(r.current_temperature, value_as_double(c.temperature));
    }
}

TEST(StrategyEngine, AirConditioningRejectsValuesThatAreNotNumbers) {
    AnalyticsDb f;
    StrategyEngine engine(f.db, system_clock());
    EXPECT_THROW(engine.execute_ac_temperature_strategy(Value("高")), std::invalid_argument);
    EXPECT_THROW(engine.execute_ac_temperature_strategy(Value("")), std::invalid_argument);
    // Unlike the load, the temperature is refused as text, even though 25 is numeric.
    EXPECT_THROW(engine.execute_ac_temperature_strategy(0.5, Value("25")), std::invalid_argument);
    try {
        engine.execute_ac_temperature_strategy(Value("abc"));
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "current_load_rate 不是数字：'abc'");
    }
}

TEST(StrategyEngine, ServerSleepByHourAndServerCount) {
    struct Case {
        int hour;
        int servers;
        const char* period;
        int can_sleep;
        double saving;
    };
    // Hours 22 to 5 are night and 6 to 21 day. The saving is the sleep count × the average kW ×
    // 0.1; for example, 8 × 5.0 × 0.1 = 4.0. A single server may never sleep, and with no servers
    // the average falls back to 3.5 kW.
    const std::vector<Case> cases = {
        {5, 3, "夜间", 2, 1.0},  {6, 3, "白天", 0, 0.0},  {22, 5, "夜间", 2, 1.0},  {23, 1, "夜间", 0, 0.0},
        {0, 20, "夜间", 8, 4.0}, {0, 10, "夜间", 4, 2.0}, {21, 10, "白天", 0, 0.0}, {23, 0, "夜间", 0, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.hour << ":00 with " << c.servers);
        AnalyticsDb f;
        running_servers(f, c.servers);
        auto r = StrategyEngine(f.db, clock_at(at_hour(c.hour))).execute_server_sleep_strategy();
        EXPECT_EQ(r.period, c.period);
        EXPECT_EQ(r.running_servers, c.servers);
        EXPECT_EQ(r.can_sleep_count, c.can_sleep);
        EXPECT_DOUBLE_EQ(r.estimated_saving_kwh, c.saving);
        // The running count excludes the standby server and the air conditioner that
        // running_servers adds.
        EXPECT_DOUBLE_EQ(r.avg_server_power_kw, c.servers ? 5.0 : 3.5);
    }
}

TEST(StrategyEngine, ServerSleepTexts) {
    AnalyticsDb f;
    running_servers(f, 3);
    EXPECT_EQ(StrategyEngine(f.db, clock_at(at_hour(5))).execute_server_sleep_strategy().suggestion,
              "当前为夜间时段（5:00），运行服务器 3 台，可休眠 2 台，预计每小时节省约 1.0 kWh。"
              "建议优先休眠低优先级业务服务器，同时监控总负载率变化。");
    EXPECT_EQ(StrategyEngine(f.db, clock_at(at_hour(6))).execute_server_sleep_strategy().suggestion,
              "当前为白天业务时段（6:00），不建议执行服务器休眠。休眠可能导致业务响应延迟或中断风险。");

    // With a single running server at night, the suggestion gives the redundancy reason instead of
    // the night-time text.
    AnalyticsDb one;
    running_servers(one, 1);
    EXPECT_EQ(StrategyEngine(one.db, clock_at(at_hour(23))).execute_server_sleep_strategy().suggestion,
              "当前运行服务器 1 台，建议保留至少 60% 运行冗余，无可安全休眠的服务器。");
}

TEST(StrategyEngine, ServerPowerFallbacksAndRoundedAverage) {
    AnalyticsDb f;
    f.device(1, "服务器");
    f.reading(1, 4.0, kLatest);
    // A server without a reading counts as half its rated power, 5.0 kW here.
    f.device(2, "服务器", 10.0);  // no reading: half the rated power
    f.device(3, "服务器");        // zero reading, no rated power: 3.5 kW
    f.reading(3, 0.0, kLatest);
    f.device(4, "服务器");  // a reading of an older cycle only: 3.5 kW
    f.reading(4, 9.0, "2026-03-15 22:59:00");
    auto r = StrategyEngine(f.db, clock_at(kNight)).execute_server_sleep_strategy();
    EXPECT_EQ(r.running_servers, 4);
    // (4.0 + 5.0 + 3.5 + 3.5) / 4 = 4.0 kW. Two of the four may sleep, so 2 × 4.0 × 0.1 = 0.8.
    EXPECT_DOUBLE_EQ(r.avg_server_power_kw, 4.0);
    EXPECT_EQ(r.can_sleep_count, 2);
    EXPECT_DOUBLE_EQ(r.estimated_saving_kwh, 0.8);

    // The saving is taken from the average as rounded to 3 decimals: 2 x 1.333 x 0.1.
    AnalyticsDb g;
    for (int id = 1; id <= 3; ++id) g.device(id, "服务器");
    g.reading(1, 1.0, kLatest);
    g.reading(2, 1.0, kLatest);
    g.reading(3, 2.0, kLatest);
    auto thirds = StrategyEngine(g.db, clock_at(kNight)).execute_server_sleep_strategy();
    EXPECT_DOUBLE_EQ(thirds.avg_server_power_kw, 1.333);
    // (1 + 1 + 2) / 3 is rounded to 1.333 first, so the saving is 0.2666 and not two thirds of
    // 0.4.
    EXPECT_DOUBLE_EQ(thirds.estimated_saving_kwh, 0.2666);
}

TEST(StrategyEngine, PricePeriodWithTheConfiguredDefaults) {
    struct Case {
        int hour;
        const char* period;
        double price;
    };
    // With no stored plan, the defaults apply, and their hour ranges end before the end hour: peak
    // 21 but flat 22, and peak 9 but flat 12. The valley range wraps past midnight, covering 23 to
    // 6.
    const std::vector<Case> cases = {{23, "valley", 0.4}, {0, "valley", 0.4}, {6, "valley", 0.4},
                                     {9, "peak", 1.2},    {21, "peak", 1.2},  {8, "flat", 0.8},
                                     {12, "flat", 0.8},   {22, "flat", 0.8}};
    AnalyticsDb f;
    StrategyEngine engine(f.db, system_clock());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hour);
        auto r = engine.execute_valley_price_strategy(c.hour);
        EXPECT_EQ(r.period, c.period);
        EXPECT_EQ(r.price_rate, c.price);
    }
    // The suggestion text carries the hour and the price of the period it falls in.
    EXPECT_EQ(engine.execute_valley_price_strategy(9).suggestion,
              "当前 9:00 处于峰时段（电价 1.2 "
              "元/kWh），建议推迟数据备份、批量计算、日志归档等非紧急任务到谷时段执行，"
              "利用 3 倍左右的电价价差降低电费支出。");
    EXPECT_EQ(
        engine.execute_valley_price_strategy(3).suggestion,
        "当前 3:00 处于谷时段（电价 0.4 元/kWh），建议立即调度所有可延迟任务执行——包括数据备份、批量计算、"
        "日志归档、安全扫描等，最大化利用低价电力。");
    EXPECT_EQ(
        engine.execute_valley_price_strategy(13).suggestion,
        "当前 13:00 处于平时段（电价 0.8 元/kWh），可正常执行常规任务。长期运行的计算任务建议等待谷时段。");
}

TEST(StrategyEngine, PricePeriodWithTheStoredDefaultPlan) {
    AnalyticsDb f;
    // Not the default, so its prices of 9.0 must never appear.
    ASSERT_EQ(sql_execute(*f.db,
                          "INSERT INTO electricity_price (price_name, peak_price, valley_price, flat_price, "
                          "peak_hours, valley_hours, is_default) VALUES (?, ?, ?, ?, ?, ?, ?)",
                          {"旧方案", 9.0, 9.0, 9.0, "0-24", "", 0}),
              1);
    // The default plan: peak 8-10 covers hours 8 and 9. The empty valley text is replaced by 23-7,
    // and the zero valley price stays 0.
    ASSERT_EQ(sql_execute(*f.db,
                          "INSERT INTO electricity_price (price_name, peak_price, valley_price, flat_price, "
                          "peak_hours, valley_hours, is_default) VALUES (?, ?, ?, ?, ?, ?, ?)",
                          {"默认方案", 1.5, 0, 1, "8-10", "", 1}),
              1);
    struct Case {
        int hour;
        const char* period;
        double price;
        const char* shown;
    };
    // An empty valley text falls back to 23-7; the stored zero price is kept as it is.
    const std::vector<Case> cases = {{8, "peak", 1.5, "电价 1.5 元"},
                                     {9, "peak", 1.5, "电价 1.5 元"},
                                     {10, "flat", 1.0, "电价 1.0 元"},
                                     {23, "valley", 0.0, "电价 0.0 元"},
                                     {6, "valley", 0.0, "电价 0.0 元"}};
    StrategyEngine engine(f.db, system_clock());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hour);
        auto r = engine.execute_valley_price_strategy(c.hour);
        EXPECT_EQ(r.period, c.period);
        EXPECT_EQ(r.price_rate, c.price);
        // The price is printed with one decimal, so a stored 1 shows as 1.0.
        EXPECT_NE(r.suggestion.find(c.shown), std::string::npos) << r.suggestion;
    }
}

TEST(StrategyEngine, TodaysSavingByDayWithoutData) {
    AnalyticsDb f;
    auto t = StrategyEngine(f.db, clock_at(kDay)).get_strategy_energy_saving_today();
    // With no cooling readings, the noon saving is all air conditioning at 128.0 kWh, so its share
    // is 100.0.
    EXPECT_DOUBLE_EQ(t.ac_saving_kwh, 128.0);
    EXPECT_DOUBLE_EQ(t.server_saving_kwh, 0.0);
    EXPECT_DOUBLE_EQ(t.valley_saving_kwh, 0.0);
    EXPECT_DOUBLE_EQ(t.total_saving_kwh, 128.0);
    const std::vector<std::pair<std::string, Value>> shares = {
        {"空调调温", 100.0}, {"服务器休眠", 0.0}, {"峰谷调度", 0.0}};
    EXPECT_EQ(t.breakdown, shares);
}

TEST(StrategyEngine, TodaysSavingAtNightWithCoolingAndPueRecords) {
    AnalyticsDb f;
    running_servers(f, 3);  // 2 may sleep: 1.0 kWh per hour, plus a 30 kW air conditioner
    // The cooling tower and the fresh-air unit count as cooling along with the 30 kW air
    // conditioner, which makes 100 kW. The distribution cabinet does not count.
    f.device(102, "冷却塔");
    f.reading(102, 50.0, kLatest);
    f.device(103, "新风系统");
    f.reading(103, 20.0, kLatest);
    f.device(104, "配电柜");
    f.reading(104, 99.0, kLatest);  // not cooling
    f.pue_record("2026-03-14", 23, 1.5);
    StrategyEngine engine(f.db, clock_at(kNight));

    // Only a record from yesterday exists, so there is no valley saving yet.
    auto without_today = engine.get_strategy_energy_saving_today();
    EXPECT_DOUBLE_EQ(without_today.ac_saving_kwh, 64.0);  // 100 kW x 4 % x 16 h
    // Twelve times the hourly 1.0 kWh that the two sleeping servers save.
    EXPECT_DOUBLE_EQ(without_today.server_saving_kwh, 12.0);
    EXPECT_DOUBLE_EQ(without_today.valley_saving_kwh, 0.0);

    f.pue_record("2026-03-15", 0, 1.5, 0.0);  // today's rows, but no IT power
    EXPECT_DOUBLE_EQ(engine.get_strategy_energy_saving_today().valley_saving_kwh, 0.0);

    f.pue_record("2026-03-15", 1, 1.5, 120.0);
    auto t = engine.get_strategy_energy_saving_today();
    // A record for today with 120 kW of IT power gives 15.0, and the total is 64 + 12 + 15 = 91.
    EXPECT_DOUBLE_EQ(t.valley_saving_kwh, 15.0);
    EXPECT_DOUBLE_EQ(t.total_saving_kwh, 91.0);
    // Shares are percentages of 91 kWh with one decimal: 64/91 gives 70.3, 12/91 gives 13.2 and
    // 15/91 gives 16.5.
    const std::vector<std::pair<std::string, Value>> shares = {
        {"空调调温", 70.3}, {"服务器休眠", 13.2}, {"峰谷调度", 16.5}};
    EXPECT_EQ(t.breakdown, shares);
}

TEST(StrategyEngine, SavingsHistoryOneEntryPerDateOldestFirst) {
    AnalyticsDb f;
    f.pue_record("2026-03-08", 1, 1.5);  // before the 7-day window
    f.pue_record("2026-03-09", 1, 1.5);
    f.pue_record("2026-03-10", 1, 1.3);
    f.pue_record("2026-03-11", 1, 1.2);
    f.pue_record("2026-03-12", 1, 1.4);
    f.pue_record("2026-03-12", 2, 1.5);
    f.pue_record("2026-03-13", 1, 0.0);           // a zero mean takes the typical 1.5
    f.pue_record("2026-03-15", 1, std::nullopt);  // so does a date without values
    StrategyEngine engine(f.db, clock_at(kNight));

    // The window covers the seven days ending today, one entry each, oldest first. The two rows on
    // 03-12 are averaged to 1.45, which gives 155.17. A mean of 1.5 gives 200, 1.3 and 1.2 give 0,
    // and 03-14 has no rows, so it gives 0.
    const std::vector<std::pair<std::string, double>> expected = {
        {"2026-03-09", 200.0}, {"2026-03-10", 0.0}, {"2026-03-11", 0.0},  {"2026-03-12", 155.17},
        {"2026-03-13", 200.0}, {"2026-03-14", 0.0}, {"2026-03-15", 200.0}};
    auto history = engine.get_savings_history(7);
    ASSERT_EQ(history.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(history[i].date, expected[i].first);
        EXPECT_DOUBLE_EQ(history[i].saving_kwh, expected[i].second) << history[i].date;
    }
    // A count of zero or below gives an empty history, and a count of 1 gives only today.
    EXPECT_TRUE(engine.get_savings_history(0).empty());
    EXPECT_TRUE(engine.get_savings_history(-3).empty());
    ASSERT_EQ(engine.get_savings_history(1).size(), 1u);
    EXPECT_EQ(engine.get_savings_history(1)[0].date, "2026-03-15");
}

TEST(StrategyEngine, SavingsHistoryOnEmptyRecordsAcrossLeapDay) {
    AnalyticsDb f;
    // Three days ending 1 March 2024 include 29 February. With no records, every saving is 0.
    auto history = StrategyEngine(f.db, clock_at({2024, 3, 1, 5, 0, 0})).get_savings_history(3);
    ASSERT_EQ(history.size(), 3u);
    EXPECT_EQ(history[0].date, "2024-02-28");
    EXPECT_EQ(history[1].date, "2024-02-29");
    EXPECT_EQ(history[2].date, "2024-03-01");
    for (const auto& e : history) EXPECT_EQ(e.saving_kwh, 0.0);
}

TEST(StrategyEngine, FailedQueriesGiveTheFallbacks) {
    AnalyticsDb f;
    running_servers(f, 3);
    f.pue_record("2026-03-15", 1, 1.5);
    StrategyEngine engine(f.db, clock_at(kNight));
    ASSERT_TRUE(engine.save_strategy("策略", "空调调节", "{}"));
    // Drops every table the engine reads, after a strategy and a PUE record were stored.
    for (const char* table :
         {"energy_data", "devices", "energy_strategy", "electricity_price", "pue_records"})
        f.drop(table);

    // Run inside capture_report, where each call must give its fallback instead of throwing.
    capture_report([&] {
        EXPECT_TRUE(engine.get_all_strategies().empty());
        EXPECT_TRUE(engine.get_enabled_strategies().empty());
        EXPECT_FALSE(engine.save_strategy("策略", "空调调节", "{}"));
        EXPECT_FALSE(engine.update_strategy_status(1, false));
        EXPECT_FALSE(engine.delete_strategy(1));

        auto sleep = engine.execute_server_sleep_strategy();
        EXPECT_EQ(sleep.period, "夜间");
        EXPECT_EQ(sleep.running_servers, 0);
        EXPECT_EQ(sleep.can_sleep_count, 0);
        // The period still comes from the clock, while the count and the average use the no-server
        // fallback of 3.5 kW.
        EXPECT_DOUBLE_EQ(sleep.avg_server_power_kw, 3.5);

        auto price = engine.execute_valley_price_strategy(9);
        EXPECT_EQ(price.period, "peak");
        // Without the price table, the default plan applies, and hour 9 is peak at 1.2.
        EXPECT_EQ(price.price_rate, 1.2);

        auto today = engine.get_strategy_energy_saving_today();
        // The saving falls back to the same 128.0 kWh as an empty database, and the history to
        // seven zero days.
        EXPECT_DOUBLE_EQ(today.total_saving_kwh, 128.0);
        EXPECT_DOUBLE_EQ(today.valley_saving_kwh, 0.0);

        auto history = engine.get_savings_history(7);
        ASSERT_EQ(history.size(), 7u);
        for (const auto& e : history) EXPECT_EQ(e.saving_kwh, 0.0);
    });
}
