/*
 * Tests the strategy page's three cards (price period, server sleep and air conditioning), its
 * summary labels and its seven-day saving history. Each test sets the fixture's clock and seeds
 * devices, readings and PUE records through SQL. A card's values are looked up by name in its
 * labels map, and its status text, label colour and dot colour must all agree. Buttons open
 * scripted dialogs, so tests check the recorded requests and queue yes/no answers in advance.
 * Whether a collector is attached to the window decides what the air-conditioning card can show.
 * The last test compares the page with the executable's strategy report for the same database.
 */
#include <fmt/format.h>

#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <nlohmann/json.hpp>

#include "base/config.h"
#include "core/energy_collector.h"
#include "core/strategy_engine.h"
#include "exe_runner.h"
#include "ui/strategy_page.h"
#include "ui/theme.h"
#include "ui_test_support.h"

using namespace ergovant;
using namespace ergovant::testing;

namespace {

using Kind = ScriptedDialogs::Kind;

// Builds a colour from a theme colour string, so it can be compared with label_color and the
// status dot.
QColor qcolor(std::string_view text) { return QColor(to_qstring(text)); }

// Fixes the day on which the seeded readings at 09:59:30 fall; only the hour varies.
DateTime at_hour(int hour) { return DateTime{2026, 3, 15, hour, 0, 0, 0}; }

class StrategyPageTest : public WindowFixture {
protected:
    // Reuses the open window if there is one, otherwise opens one, then shows the page and returns
    // the cached instance.
    StrategyPage& open_page() {
        MainWindow& w = window ? *window : open_window();
        w.show_page("strategy");
        auto* p = dynamic_cast<StrategyPage*>(w.cached_page("strategy"));
        EXPECT_NE(p, nullptr);
        return *p;
    }
    // Running servers with a reading of 4 kW each in the latest cycle.
    void add_running_servers(int count) {
        // Ids start at 1 so names run SRV-1, SRV-2, and so on. Each insert must affect exactly one
        // row. A fatal assertion here ends only this helper.
        for (int id = 1; id <= count; ++id) {
            ASSERT_EQ(sql_execute(*db,
                                  "INSERT INTO devices (id, name, device_type, rated_power, status) "
                                  "VALUES (?, ?, '服务器', 10.0, '运行中')",
                                  {id, "SRV-" + std::to_string(id)}),
                      1);
            ASSERT_EQ(sql_execute(*db,
                                  "INSERT INTO energy_data (device_id, active_power, timestamp) "
                                  "VALUES (?, 4.0, '2026-03-15 09:59:30')",
                                  {id}),
                      1);
        }
    }
    // it_power is fixed at 100 and total_power is pue × 100, so each record's ratio of total to IT
    // power equals the given PUE.
    void add_pue_record(const std::string& date, double pue) {
        ASSERT_EQ(sql_execute(
                      *db,
                      "INSERT INTO pue_records (pue_value, it_power, total_power, record_date, record_hour) "
                      "VALUES (?, 100.0, ?, ?, 12)",
                      {pue, pue * 100.0, date}),
                  1);
    }
    static QString value(const ParameterLabels& labels, const std::string& name) {
        return labels.at(name)->text();
    }
    // Status text, label colour and dot colour are checked together, so a card that updates only
    // one of them fails.
    static void expect_status(const StrategyCard& card, const QString& text, std::string_view color) {
        EXPECT_EQ(card.status_label->text(), text);
        EXPECT_EQ(label_color(card.status_label), qcolor(color));
        EXPECT_EQ(card.status_dot->color(), qcolor(color));
    }
};

}  // namespace

// The hours 23, 10 and 8 fall in the valley, peak and flat periods. The rate is the price relative
// to the flat 0.80: 0.40 / 0.80 = 0.50x and 1.20 / 0.80 = 1.50x.
TEST_F(StrategyPageTest, PriceCardFollowsTheHour) {
    struct Case {
        int hour;
        const char *period, *price, *rate, *status;
        std::string_view color;
        const char* suggestion_start;
    };
    const Case cases[] = {
        {23, "谷时", "0.40", "0.50x", "状态：谷时调度中", config::COLOR_NORMAL,
         "当前 23:00 处于谷时段（电价 0.4 元/kWh）"},
        {10, "峰时", "1.20", "1.50x", "状态：峰时调度中", config::COLOR_ALARM,
         "当前 10:00 处于峰时段（电价 1.2 元/kWh）"},
        {8, "平时", "0.80", "1.00x", "状态：平时调度中", config::COLOR_WARNING,
         "当前 8:00 处于平时段（电价 0.8 元/kWh）"},
    };
    StrategyPage& p = open_page();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hour);
        // The page reads the clock only on refresh, so each hour needs an explicit refresh.
        clock->set(at_hour(c.hour));
        p.refresh();
        EXPECT_EQ(value(p._valley_labels, "valley_period_label"), c.period);
        EXPECT_EQ(value(p._valley_labels, "valley_price_label"), c.price);
        EXPECT_EQ(value(p._valley_labels, "valley_rate_label"), c.rate);
        EXPECT_TRUE(value(p._valley_labels, "valley_suggest_label")
                        .startsWith(QString::fromUtf8(c.suggestion_start)));
        expect_status(p.valley_card, c.status, c.color);
    }

    // The button at 23:00 shows the hour without a leading zero and the price in its plain form.
    clock->set(at_hour(23));
    // The button reads the clock when clicked, without a refresh.
    p._valley_execute_btn->click();
    ASSERT_EQ(dialogs->requests.size(), 1u);
    EXPECT_EQ(dialogs->last()->kind, Kind::Info);
    EXPECT_EQ(dialogs->last()->title, "峰谷电价调度");
    EXPECT_TRUE(dialogs->last()->text.startsWith(
        "当前时段：谷时（23:00）\n当前电价：0.4 元/kWh\n\n调度建议：\n当前 23:00 "
        "处于谷时段"))
        << dialogs->last()->text.toStdString();
    clock->set(at_hour(9));
    p._valley_execute_btn->click();
    // 9:00 also falls in the peak period and is shown without a leading zero.
    EXPECT_TRUE(dialogs->last()->text.startsWith("当前时段：峰时（9:00）\n当前电价：1.2 元/kWh\n\n"));
}

// Three running servers, each with a 4 kW reading in the latest cycle, at 23:00.
TEST_F(StrategyPageTest, SleepCardAtNightWithThreeRunningServers) {
    add_running_servers(3);
    clock->set(at_hour(23));
    StrategyPage& p = open_page();
    EXPECT_EQ(value(p._sleep_labels, "sleep_period_label"), "夜间");
    EXPECT_EQ(value(p._sleep_labels, "sleep_running_label"), "3");
    EXPECT_EQ(value(p._sleep_labels, "sleep_can_sleep_label"), "2");
    EXPECT_EQ(value(p._sleep_labels, "sleep_saving_label"), "0.8000");
    expect_status(p.sleep_card, "状态：可执行", config::COLOR_NORMAL);

    const QString suggestion =
        "当前为夜间时段（23:00），运行服务器 3 台，可休眠 2 台，预计每小时节省约 0.8 kWh。"
        "建议优先休眠低优先级业务服务器，同时监控总负载率变化。";
    // No: the question is the whole effect.
    dialogs->yes_no_answers = {false, true};
    p._sleep_execute_btn->click();
    ASSERT_EQ(dialogs->requests.size(), 1u);
    EXPECT_EQ(dialogs->last()->kind, Kind::Question);
    EXPECT_EQ(dialogs->last()->title, "确认执行");
    EXPECT_EQ(dialogs->last()->text, suggestion + "\n\n是否立即执行休眠调度？\n（建议仅在业务低峰期操作）");
    // Yes: the result message.
    p._sleep_execute_btn->click();
    // The Yes click adds a second question and a result message, for three requests in all.
    ASSERT_EQ(dialogs->requests.size(), 3u);
    EXPECT_EQ(dialogs->last()->kind, Kind::Info);
    EXPECT_EQ(dialogs->last()->title, "执行结果");
    EXPECT_EQ(dialogs->last()->text, "已向 2 台服务器发送休眠指令。\n预计每小时节省 0.8000 kWh。");
    // Nothing was changed by it.
    EXPECT_EQ(sql_query_one(*db, "SELECT COUNT(*) FROM devices WHERE status = '运行中'")->get_int("COUNT(*)"),
              3);

    // By day the same servers give the standby status, and the button advises against sleeping.
    clock->set(at_hour(10));
    // At 10:00 the daytime branch applies, so the button shows an advisory message and asks
    // nothing. The question count stays at the two from before.
    p.refresh();
    EXPECT_EQ(value(p._sleep_labels, "sleep_period_label"), "白天");
    EXPECT_EQ(value(p._sleep_labels, "sleep_can_sleep_label"), "0");
    expect_status(p.sleep_card, "状态：待机中", config::COLOR_WARNING);
    p._sleep_execute_btn->click();
    EXPECT_EQ(dialogs->last()->kind, Kind::Info);
    EXPECT_EQ(dialogs->last()->title, "服务器休眠");
    EXPECT_EQ(dialogs->last()->text,
              "当前为白天时段，不建议执行休眠策略。\n\n当前为白天业务时段（10:00），不建议执行服务器"
              "休眠。休眠可能导致业务响应延迟或中断风险。");
    EXPECT_EQ(dialogs->count(Kind::Question), 2u);
}

// With a single running server at 02:00, nothing can sleep, so the button explains why and asks no
// question.
TEST_F(StrategyPageTest, SleepCardAtNightWithOneRunningServer) {
    add_running_servers(1);
    clock->set(at_hour(2));
    StrategyPage& p = open_page();
    EXPECT_EQ(value(p._sleep_labels, "sleep_period_label"), "夜间");
    EXPECT_EQ(value(p._sleep_labels, "sleep_running_label"), "1");
    EXPECT_EQ(value(p._sleep_labels, "sleep_can_sleep_label"), "0");
    EXPECT_EQ(value(p._sleep_labels, "sleep_saving_label"), "0.0000");
    expect_status(p.sleep_card, "状态：待机中", config::COLOR_WARNING);

    p._sleep_execute_btn->click();
    ASSERT_EQ(dialogs->requests.size(), 1u);
    EXPECT_EQ(dialogs->last()->kind, Kind::Info);
    EXPECT_EQ(dialogs->last()->title, "服务器休眠");
    EXPECT_EQ(dialogs->last()->text,
              "当前运行服务器 1 台，建议保留至少 60% 运行冗余，无可安全休眠的服务器。");
}

// Without a collector, the card has no load to show and marks the backend as not ready. The button
// still works from the engine's default load ratio, shown as 60.0%.
TEST_F(StrategyPageTest, AirConditioningCardNeedsTheCollectorItsButtonDoesNot) {
    add_running_servers(2);
    StrategyPage& p = open_page();
    for (const char* name :
         {"ac_load_label", "ac_curr_temp_label", "ac_suggest_temp_label", "ac_saving_label"})
        EXPECT_EQ(value(p._ac_labels, name), "--");
    expect_status(p.ac_card, "状态：后台未就绪", config::COLOR_ALARM);

    p._ac_execute_btn->click();
    ASSERT_EQ(dialogs->requests.size(), 1u);
    EXPECT_EQ(dialogs->last()->title, "空调调节策略");
    EXPECT_EQ(
        dialogs->last()->text,
        "当前负载率：60.0%\n建议设定温度：25 ℃\n预计节能率：+4.0%\n\n操作建议：\n建议空调设定温度设为 25℃");

    // A collector that has not collected yet holds half the rated power: a load of 0.5.
    window->set_energy_collector(std::make_shared<EnergyCollector>(db, log.logger, clock));
    p.refresh();
    EXPECT_EQ(value(p._ac_labels, "ac_load_label"), "50.0%");
    EXPECT_EQ(value(p._ac_labels, "ac_curr_temp_label"), "25.0（默认）");
    EXPECT_EQ(value(p._ac_labels, "ac_suggest_temp_label"), "25 ℃");
    EXPECT_EQ(value(p._ac_labels, "ac_saving_label"), "+4.0%");
    expect_status(p.ac_card, "状态：运行中", config::COLOR_NORMAL);
    p._ac_execute_btn->click();
    EXPECT_TRUE(dialogs->last()->text.startsWith("当前负载率：50.0%\n"));
}

TEST_F(StrategyPageTest, SummaryAndSevenDayHistory) {
    // The second strategy is saved disabled, which leaves two enabled.
    StrategyEngine engine(db, clock);
    ASSERT_TRUE(engine.save_strategy("空调温度动态调节", "空调调节", "{}"));
    ASSERT_TRUE(engine.save_strategy("服务器休眠调度", "服务器休眠", "{}", false));
    ASSERT_TRUE(engine.save_strategy("峰谷任务调度", "峰谷调度", "{}"));
    add_pue_record("2026-03-15", 1.4);
    add_pue_record("2026-03-15", 1.6);  // today: mean 1.5, saving 200.0
    add_pue_record("2026-03-14", 1.3);  // no saving at the reference PUE
    add_pue_record("2026-03-10", 1.8);  // 3000 * (0.5 / 1.8) * 0.5 = 416.67
    add_pue_record("2026-03-08", 2.0);  // outside the seven days
    StrategyPage& p = open_page();
    // The collector is attached while there are still no devices and no readings.
    window->set_energy_collector(std::make_shared<EnergyCollector>(db, log.logger, clock));

    // Without a single reading the estimate would be the defaults' alone: the page says so instead.
    p.refresh();
    EXPECT_EQ(child<QLabel>(&p, "todaySavingLabel")->text(), "--");
    EXPECT_EQ(value(p._ac_labels, "ac_load_label"), "--");
    expect_status(p.ac_card, "状态：暂无采集数据", config::COLOR_TEXT_SECONDARY);
    // refresh_visible updates the first-run hint. It moves from "no devices", to "no readings yet"
    // once a device exists, to empty once a reading exists.
    window->refresh_visible("");
    EXPECT_EQ(window->first_run_hint(),
              "数据库中还没有设备：运行 ergovant seed 生成演示数据，或在设备管理中新增设备");

    ASSERT_EQ(
        sql_execute(*db,
                    "INSERT INTO devices (id, name, device_type, rated_power, status) VALUES (9, 'LT-1', "
                    "'照明系统', 2.0, '运行中')"),
        1);
    window->refresh_visible("");
    EXPECT_EQ(window->first_run_hint(), "还没有采集数据：首个采集周期完成后显示（每 30 秒一次）");
    // The reading is stamped on the clock's day, so it counts as the latest cycle.
    ASSERT_EQ(sql_execute(*db,
                          "INSERT INTO energy_data (device_id, active_power, timestamp) VALUES (9, 1.0, "
                          "'2026-03-15 09:59:30')"),
              1);
    window->refresh_visible("");
    EXPECT_EQ(window->first_run_hint(), "");
    p.refresh();

    EXPECT_EQ(child<QLabel>(&p, "enabledCountLabel")->text(), "2");
    EXPECT_EQ(value(p._ac_labels, "ac_load_label"), "50.0%");
    // By day, no cooling reading: 128.0 for air conditioning, 15.0 for valley scheduling.
    EXPECT_EQ(child<QLabel>(&p, "todaySavingLabel")->text(), "143.00");
    // The total is the sum of the seven history bars: 416.67 + 200.0 = 616.67. The 03-14 record
    // adds nothing, and 03-08 is outside the window.
    EXPECT_EQ(child<QLabel>(&p, "totalSavingLabel")->text(), "616.67");

    QChart* chart = p.history_chart->get_axes();
    // The window is the seven days ending on the clock's date, so 03-08 is dropped.
    EXPECT_EQ(chart_categories(chart),
              QStringList({"03-09", "03-10", "03-11", "03-12", "03-13", "03-14", "03-15"}));
    EXPECT_EQ(overlay_texts(chart), QStringList({"0.0", "416.67", "0.0", "0.0", "0.0", "0.0", "200.0"}));
    EXPECT_EQ(p.history_chart->placeholder_text(), "");

    // Seven more days on: every bar is 0.0, and the total follows.
    clock->set(DateTime{2026, 3, 22, 10, 0, 0, 0});
    p.refresh();
    EXPECT_EQ(overlay_texts(chart), QStringList({"0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0"}));
    EXPECT_EQ(child<QLabel>(&p, "totalSavingLabel")->text(), "0.00");
    EXPECT_EQ(child<QLabel>(&p, "todaySavingLabel")->text(), "128.00");
}

// With empty modules the page has no engine, even though a collector is attached.
TEST_F(StrategyPageTest, WithoutTheEngine) {
    auto o = options();
    o.modules = BusinessModules{};
    open_window(o);
    window->set_energy_collector(std::make_shared<EnergyCollector>(db, log.logger, clock));
    StrategyPage& p = open_page();
    for (QLabel* label : {child<QLabel>(&p, "enabledCountLabel"), child<QLabel>(&p, "todaySavingLabel"),
                          child<QLabel>(&p, "totalSavingLabel")})
        EXPECT_EQ(label->text(), "--");
    // Every card shows "--" in every label and the not-ready status.
    for (const StrategyCard* card : {&p.ac_card, &p.sleep_card, &p.valley_card}) {
        for (const auto& [name, label] : card->labels) EXPECT_EQ(label->text(), "--") << name;
        expect_status(*card, "状态：后台未就绪", config::COLOR_ALARM);
    }
    EXPECT_EQ(p.history_chart->placeholder_text(), "策略引擎未初始化");

    // Each of the three buttons must give the same error dialog and nothing else.
    for (QPushButton* button : {p._ac_execute_btn, p._sleep_execute_btn, p._valley_execute_btn})
        button->click();
    ASSERT_EQ(dialogs->requests.size(), 3u);
    for (const auto& request : dialogs->requests) {
        EXPECT_EQ(request.kind, Kind::Error);
        EXPECT_EQ(request.title, "错误");
        EXPECT_EQ(request.text, "策略引擎未初始化");
    }
}

TEST_F(StrategyPageTest, CardsBeforeTheFirstRefresh) {
    open_window();
    // Built directly rather than through the window, so no refresh has run yet.
    StrategyPage fresh(window->content_area(), window.get());
    for (const StrategyCard* card : {&fresh.ac_card, &fresh.sleep_card, &fresh.valley_card}) {
        // Each card has exactly four labels, all still showing "--" and the checking status.
        EXPECT_EQ(card->labels.size(), 4u);
        for (const auto& [name, label] : card->labels) EXPECT_EQ(label->text(), "--") << name;
        expect_status(*card, "状态：检查中...", config::COLOR_TEXT_SECONDARY);
    }
    EXPECT_EQ(fresh._ac_execute_btn->text(), "立即执行");
}

// The page and `ergovant report strategies` give the same air-conditioning figure for the same
// database and load ratio: the collector's ratio against --load, and the shared default when
// neither has one.
TEST_F(StrategyPageTest, AirConditioningFigureAgreesWithTheReport) {
    add_running_servers(2);
    StrategyPage& p = open_page();
    ExeSandbox box;
    // Runs the report against the same database file, at the same instant as the page's clock, and
    // returns its air-conditioning object from the JSON output.
    auto report_ac = [&](const std::string& load) {
        const auto r = box.run("report strategies --db '" + db->get_db_path() +
                               "' --as-of '2026-03-15 10:00:00' --format json" + load);
        EXPECT_EQ(r.status, 0);
        return nlohmann::json::parse(r.out)["execute_ac_temperature_strategy"];
    };
    // The page's message must start with the load text and contain the report's integer
    // temperature and its saving rate to one decimal.
    auto page_matches = [&](const nlohmann::json& ac, const QString& shown_load, const QString& load_text) {
        EXPECT_TRUE(shown_load.startsWith("当前负载率：" + load_text)) << shown_load.toStdString();
        EXPECT_TRUE(shown_load.contains(
            QStringLiteral("建议设定温度：%1 ℃").arg(ac["suggested_temperature"].get<int>())));
        EXPECT_TRUE(shown_load.contains(QString::fromStdString(
            fmt::format("预计节能率：+{:.1f}%", ac["energy_saving_pct"].get<double>()))));
    };

    // No collector: the button and the report without --load both take the default ratio.
    p._ac_execute_btn->click();
    const auto by_default = report_ac("");
    // The report without --load uses the engine's default ratio, which the page shows as 60.0%.
    EXPECT_DOUBLE_EQ(by_default["load_rate"].get<double>(), StrategyEngine::DEFAULT_LOAD_RATIO);
    page_matches(by_default, dialogs->last()->text, "60.0%");

    // With a collector (a load of 0.5 before its first cycle) against --load 0.5.
    window->set_energy_collector(std::make_shared<EnergyCollector>(db, log.logger, clock));
    p.refresh();
    // The leading space is needed because the option is appended directly to the command.
    const auto at_half = report_ac(" --load 0.5");
    EXPECT_EQ(value(p._ac_labels, "ac_load_label"), "50.0%");
    EXPECT_EQ(value(p._ac_labels, "ac_suggest_temp_label"),
              QStringLiteral("%1 ℃").arg(at_half["suggested_temperature"].get<int>()));
    p._ac_execute_btn->click();
    page_matches(at_half, dialogs->last()->text, "50.0%");
}
