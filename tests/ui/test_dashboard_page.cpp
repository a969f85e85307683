/*
 * Checks the dashboard page of a test main window: its labels, their colours and two charts,
 * against devices and readings written straight into the fixture's database. Each test seeds rows,
 * opens the window, may attach an EnergyCollector that is never started and call refresh, then
 * reads labels by object name and charts through placeholder_text and get_axes. Total power and
 * load rate need the collector, since without one total power reads "--". PUE, saving rate and the
 * regional powers come from stored readings and show with no collector attached.
 */
#include <QLabel>
#include <QLineSeries>

#include "base/config.h"
#include "core/carbon_manager.h"
#include "core/energy_collector.h"
#include "core/pue_calculator.h"
#include "ui/dashboard_page.h"
#include "ui/theme.h"
#include "ui_test_support.h"

using namespace ergovant;
using namespace ergovant::testing;

namespace {

// Builds a QColor from a config colour string so it can be compared with what label_color reads
// off a label.
QColor qcolor(std::string_view text) { return QColor(to_qstring(text)); }

// The fixture's database, window, clock and logger come from WindowFixture; the helpers below add
// the rows the dashboard reads.
class DashboardTest : public WindowFixture {
protected:
    // The dashboard is fetched from the window's page cache without show_page, so it must already
    // exist once open_window returns.
    DashboardPage& page() {
        auto* p = dynamic_cast<DashboardPage*>(window->cached_page("dashboard"));
        EXPECT_NE(p, nullptr);
        return *p;
    }
    // Each device is named "DEV-<id>"; location, rating and status are Values so a test can store
    // NULL. The assertion expects exactly one row written.
    void add_device(int id, const char* type, Value location, Value rated, Value status) {
        ASSERT_EQ(sql_execute(*db,
                              "INSERT INTO devices (id, name, device_type, location, rated_power, status) "
                              "VALUES (?, ?, ?, ?, ?, ?)",
                              {id, "DEV-" + std::to_string(id), type, location, rated, status}),
                  1);
    }
    // One reading of one device; rows that share a timestamp form one collection cycle for the PUE
    // and region checks below.
    void add_reading(int device_id, double power, double energy, const std::string& stamp) {
        ASSERT_EQ(sql_execute(*db,
                              "INSERT INTO energy_data (device_id, active_power, energy_kwh, timestamp) "
                              "VALUES (?, ?, ?, ?)",
                              {device_id, power, energy, stamp}),
                  1);
    }
    // A collector on the test database that is never started: its powers are half the rated ones.
    void attach_collector() {
        window->set_energy_collector(std::make_shared<EnergyCollector>(db, log.logger, clock));
    }
};

}  // namespace

// An empty database is checked twice: once with no collector, then with one attached.
TEST_F(DashboardTest, BeforeTheCollectorOnAnEmptyDatabase) {
    open_window();
    DashboardPage& p = page();
    EXPECT_EQ(child<QLabel>(&p, "totalPowerLabel")->text(), "--");
    EXPECT_EQ(child<QLabel>(&p, "todayEnergyLabel")->text(), "0.0");
    EXPECT_EQ(child<QLabel>(&p, "monthEnergyLabel")->text(), "0.0");
    EXPECT_EQ(child<QLabel>(&p, "loadRateLabel")->text(), "0.0");
    EXPECT_EQ(label_color(child<QLabel>(&p, "loadRateLabel")), qcolor(config::COLOR_NORMAL));
    EXPECT_EQ(p.power_chart->placeholder_text(), "暂无采集数据，请等待...");
    EXPECT_EQ(p.region_chart->placeholder_text(), "暂无区域能耗数据");
    EXPECT_EQ(child<QLabel>(&p, "pueLabel")->text(), "-- [待采集]");
    EXPECT_EQ(label_color(child<QLabel>(&p, "pueLabel")), qcolor(config::COLOR_TEXT_SECONDARY));
    EXPECT_EQ(child<QLabel>(&p, "saveRateLabel")->text(), "0.0");
    EXPECT_EQ(label_color(child<QLabel>(&p, "saveRateLabel")), qcolor(config::COLOR_TEXT_PRIMARY));
    EXPECT_EQ(child<QLabel>(&p, "costLabel")->text(), "¥0.00");
    EXPECT_EQ(child<QLabel>(&p, "carbonLabel")->text(), "0.00");

    // Attaching a collector does not redraw by itself, so refresh is called. Total power turns
    // from "--" to "0.0", but with no readings the curve keeps its placeholder.
    attach_collector();
    p.refresh();
    EXPECT_EQ(child<QLabel>(&p, "totalPowerLabel")->text(), "0.0");
    EXPECT_EQ(p.power_chart->placeholder_text(), "暂无采集数据，请等待...");
}

TEST_F(DashboardTest, LoadRateColoursAtTheThresholds) {
    open_window();
    DashboardPage& p = page();
    // Device 1 counts towards the capacity (100 kW); device 2 has no status, so only its cached
    // power (half its rating) counts: the rate is (50 + rated2 / 2) / 100 * 100.
    struct Case {
        Value rated2;
        const char* text;
        std::string_view color;
    };
    // Traced: a rating of 70 adds 35 kW, giving (50 + 35) / 100 * 100 = 85.0, which is a warning.
    // 90 gives 95.0, an alarm. 69.8 gives 84.9, still normal. 130 gives 115.0: a rate above 100 is
    // shown as it is and stays an alarm.
    const Case cases[] = {
        {70.0, "85.0", config::COLOR_WARNING},
        {90.0, "95.0", config::COLOR_ALARM},
        {69.8, "84.9", config::COLOR_NORMAL},
        {130.0, "115.0", config::COLOR_ALARM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Every case rebuilds the register and attaches a new collector, so the collector's powers
        // are those of the case's own devices.
        sql_execute(*db, "DELETE FROM devices");
        add_device(1, "服务器", "机房A", 100.0, "运行中");
        add_device(2, "精密空调", "机房A", c.rated2, Value());
        attach_collector();
        p.refresh();
        EXPECT_EQ(child<QLabel>(&p, "loadRateLabel")->text(), c.text);
        EXPECT_EQ(label_color(child<QLabel>(&p, "loadRateLabel")), qcolor(c.color));
    }

    // Only offline devices: no capacity, so the rate is 0.0 whatever the power.
    sql_execute(*db, "DELETE FROM devices");
    add_device(1, "服务器", "机房A", 100.0, "已离线");
    attach_collector();
    p.refresh();
    // The offline device's 50 kW still counts in total power while it adds nothing to the
    // capacity.
    EXPECT_EQ(child<QLabel>(&p, "totalPowerLabel")->text(), "50.0");
    EXPECT_EQ(child<QLabel>(&p, "loadRateLabel")->text(), "0.0");
    EXPECT_EQ(label_color(child<QLabel>(&p, "loadRateLabel")), qcolor(config::COLOR_NORMAL));
}

TEST_F(DashboardTest, TotalPowerWithThousandsSeparator) {
    // Rated 2469.12 gives a collector power of 1234.56, shown with one decimal and a thousands
    // separator as "1,234.6".
    add_device(1, "服务器", "机房A", 2469.12, "运行中");
    open_window();
    attach_collector();
    page().refresh();
    EXPECT_EQ(child<QLabel>(&page(), "totalPowerLabel")->text(), "1,234.6");
}

TEST_F(DashboardTest, PueSavingRateAndRegionsFromTheLatestCycle) {
    add_device(1, "服务器", "机房B", 150.0, "运行中");
    add_device(2, "精密空调", Value(), 40.0, "运行中");
    add_device(3, "照明系统", "", 5.0, "运行中");
    // Two cycles are stored before the window opens, so its first load already shows the later one
    // and no refresh is needed. No collector is attached in this test.
    add_reading(1, 90.0, 0.75, "2026-03-15 09:59:00");
    add_reading(2, 60.0, 0.5, "2026-03-15 09:59:00");
    add_reading(1, 100.0, 0.8, "2026-03-15 09:59:30");
    add_reading(2, 17.5, 0.1, "2026-03-15 09:59:30");
    add_reading(3, 2.5, 0.1, "2026-03-15 09:59:30");
    open_window();
    DashboardPage& p = page();

    // PUE 120 / 100 = 1.2: excellent, saving (1.3 - 1.2) / 1.3 = 7.7 %.
    EXPECT_EQ(child<QLabel>(&p, "pueLabel")->text(), "1.20  [优秀]");
    EXPECT_EQ(label_color(child<QLabel>(&p, "pueLabel")), qcolor(config::COLOR_EXCELLENT));
    EXPECT_EQ(child<QLabel>(&p, "saveRateLabel")->text(), "7.7");
    EXPECT_EQ(label_color(child<QLabel>(&p, "saveRateLabel")), qcolor(config::COLOR_NORMAL));

    // Devices without a location (missing or empty) form one group, 未知, listed first.
    EXPECT_EQ(chart_categories(p.region_chart->get_axes()), QStringList({"未知", "机房B"}));
    EXPECT_EQ(overlay_texts(p.region_chart->get_axes()), QStringList({"20.0", "100.0"}));

    // A newer cycle at PUE 1.3: no saving, shown in the warning colour.
    add_reading(1, 100.0, 0.8, "2026-03-15 10:00:00");
    add_reading(2, 30.0, 0.1, "2026-03-15 10:00:00");
    p.refresh();
    // The grade at 1.30 is still 优秀, while the saving rate changes colour.
    EXPECT_EQ(child<QLabel>(&p, "pueLabel")->text(), "1.30  [优秀]");
    EXPECT_EQ(child<QLabel>(&p, "saveRateLabel")->text(), "0.0");
    EXPECT_EQ(label_color(child<QLabel>(&p, "saveRateLabel")), qcolor(config::COLOR_WARNING));
    EXPECT_EQ(overlay_texts(p.region_chart->get_axes()), QStringList({"30.0", "100.0"}));
}

TEST_F(DashboardTest, TodayAndMonthEnergyAndThePowerCurveOfTheLastHour) {
    add_device(1, "服务器", "机房A", 200.0, "运行中");
    // Traced: today's readings sum to 1200.5 + 34 + 4 + 1 = 1239.5. The month total adds the
    // previous day's 100.0, giving 1339.5. The 8000.0 of the previous month is in neither.
    add_reading(1, 10.0, 1200.5, "2026-03-15 09:30:00");
    add_reading(1, 20.0, 34.0, "2026-03-15 09:30:30");
    add_reading(1, 30.0, 4.0, "2026-03-15 09:31:00");
    add_reading(1, 40.0, 100.0, "2026-03-14 23:59:59");
    add_reading(1, 50.0, 8000.0, "2026-02-28 12:00:00");
    add_reading(1, 60.0, 1.0, "2026-03-15 08:00:00");
    open_window();
    attach_collector();
    DashboardPage& p = page();
    p.refresh();

    EXPECT_EQ(child<QLabel>(&p, "todayEnergyLabel")->text(), "1,239.5");
    EXPECT_EQ(child<QLabel>(&p, "monthEnergyLabel")->text(), "1,339.5");
    // The last hour only, each cycle at its own time on a clock axis; the reading of 08:00 lies
    // outside.
    QChart* chart = p.power_chart->get_axes();
    EXPECT_EQ(p.power_chart->placeholder_text(), "");
    EXPECT_EQ(chart->title(), "实时功率曲线（过去 1 小时）");
    // The axis spans the hour up to the clock's 10:00 in ten-minute ticks.
    EXPECT_EQ(chart_categories(chart),
              QStringList({"09:00", "09:10", "09:20", "09:30", "09:40", "09:50", "10:00"}));
    std::vector<QPointF> points;
    for (QAbstractSeries* s : chart->series())
        if (auto* line = qobject_cast<QLineSeries*>(s))
            for (const QPointF& point : line->points()) points.push_back(point);
    // x counts minutes from the axis start at 09:00, so a reading at 09:30:30 lands at 30.5; y is
    // the active power.
    EXPECT_EQ(points, (std::vector<QPointF>{{30.0, 10.0}, {30.5, 20.0}, {31.0, 30.0}}));
}

// Only the database, PUECalculator and CarbonManager are given: cost shows "--" while carbon and
// today's energy still show numbers.
TEST_F(DashboardTest, AbsentModulesShowDashes) {
    auto o = options();
    BusinessModules some;
    some.db = db;
    some.pue_calc = std::make_shared<PUECalculator>(db, clock);
    some.carbon_mgr = std::make_shared<CarbonManager>(db, clock);
    o.modules = some;
    open_window(o);
    DashboardPage& p = page();
    EXPECT_EQ(child<QLabel>(&p, "costLabel")->text(), "--");
    EXPECT_EQ(child<QLabel>(&p, "carbonLabel")->text(), "0.00");
    EXPECT_EQ(child<QLabel>(&p, "pueLabel")->text(), "-- [待采集]");
    EXPECT_EQ(child<QLabel>(&p, "todayEnergyLabel")->text(), "0.0");

    // The first window is dropped before a second one opens with no modules at all.
    o.modules = BusinessModules{};
    window.reset();
    open_window(o);
    DashboardPage& bare = page();
    for (QLabel* label : {child<QLabel>(&bare, "totalPowerLabel"), child<QLabel>(&bare, "todayEnergyLabel"),
                          child<QLabel>(&bare, "monthEnergyLabel"), child<QLabel>(&bare, "pueLabel"),
                          child<QLabel>(&bare, "carbonLabel"), child<QLabel>(&bare, "costLabel"),
                          child<QLabel>(&bare, "saveRateLabel")})
        EXPECT_EQ(label->text(), "--");
    EXPECT_EQ(child<QLabel>(&bare, "loadRateLabel")->text(), "0.0");
    EXPECT_EQ(label_color(child<QLabel>(&bare, "pueLabel")), qcolor(config::COLOR_TEXT_PRIMARY));
    EXPECT_EQ(label_color(child<QLabel>(&bare, "saveRateLabel")), qcolor(config::COLOR_TEXT_PRIMARY));
    // Without a database the region chart's placeholder says so instead of saying there is no
    // data.
    EXPECT_EQ(bare.region_chart->placeholder_text(), "数据库未连接");
}
