/*
 * Exercises the PUE page through its widgets: the big PUE figure and its level, the IT and total
 * power labels, the advice list, the trend chart with its 7- and 30-day span buttons, and the
 * breakdown pie. Helpers insert one device per category, readings with chosen timestamps and daily
 * PUE records directly into the database, and the page reads them on open or refresh. Only the
 * latest cycle of readings counts as current, so each case writes its readings under a newer
 * stamp. Colours are compared as QColor values from the config palette. The last test reads the
 * report output to see that one failing section leaves the others drawn.
 */
#include <QChart>
#include <QLabel>
#include <QListWidget>
#include <QPieSeries>
#include <QPieSlice>
#include <QPushButton>
#include <QValueAxis>
#include <limits>

#include "base/config.h"
#include "ui/pue_page.h"
#include "ui/theme.h"
#include "ui_test_support.h"

using namespace ergovant;
using namespace ergovant::testing;

namespace {

QColor qcolor(std::string_view text) { return QColor(to_qstring(text)); }

// A pie wedge reduced to its label and fill colour; the defaulted == lets whole vectors be
// compared in one EXPECT_EQ.
struct Wedge {
    QString label;
    QColor color;
    bool operator==(const Wedge&) const = default;
};

// Lets gtest print a wedge as its label and colour name when a comparison fails.
std::ostream& operator<<(std::ostream& os, const Wedge& w) {
    return os << w.label.toStdString() << " " << w.color.name().toStdString();
}

// The wedges of the named pie (the first pie series of the chart), in drawing order.
std::vector<Wedge> wedges(QChart* chart) {
    std::vector<Wedge> out;
    for (QAbstractSeries* series : chart->series()) {
        if (auto* pie = qobject_cast<QPieSeries*>(series)) {
            for (QPieSlice* slice : pie->slices()) out.push_back({slice->label(), slice->brush().color()});
            // Stopping after the first pie series keeps any further pie series of the chart out of
            // the result.
            break;
        }
    }
    return out;
}

// One advice row: its text and foreground colour.
struct Line {
    QString text;
    QColor color;
};

// The foreground colour of each item is what tells urgent, warning and normal advice apart.
std::vector<Line> lines(QListWidget* list) {
    std::vector<Line> out;
    for (int i = 0; i < list->count(); ++i)
        out.push_back({list->item(i)->text(), list->item(i)->foreground().color()});
    return out;
}

class PuePageTest : public WindowFixture {
protected:
    // Reuses the open window if there is one, then shows and looks up the "pue" page.
    PuePage& open_page() {
        MainWindow& w = window ? *window : open_window();
        w.show_page("pue");
        auto* p = dynamic_cast<PuePage*>(w.cached_page("pue"));
        EXPECT_NE(p, nullptr);
        return *p;
    }
    void add_device(int id, const char* type) {
        ASSERT_EQ(sql_execute(*db,
                              "INSERT INTO devices (id, name, device_type, rated_power, status) "
                              "VALUES (?, ?, ?, 10.0, '运行中')",
                              {id, "DEV-" + std::to_string(id), type}),
                  1);
    }
    // Callers that omit the stamp all share one default, so their readings fall in the same cycle.
    void add_reading(int device_id, double power, const std::string& stamp = "2026-03-15 09:59:30") {
        ASSERT_EQ(
            sql_execute(*db, "INSERT INTO energy_data (device_id, active_power, timestamp) VALUES (?, ?, ?)",
                        {device_id, power, stamp}),
            1);
    }
    // it_power is fixed at 100, so total_power = pue × 100 keeps total divided by IT equal to the
    // given PUE; every record is at hour 12.
    void add_pue_record(const std::string& date, double pue) {
        ASSERT_EQ(sql_execute(
                      *db,
                      "INSERT INTO pue_records (pue_value, it_power, total_power, record_date, record_hour) "
                      "VALUES (?, 100.0, ?, ?, 12)",
                      {pue, pue * 100.0, date}),
                  1);
    }
    // One device of each kind: 1 server, 2 air conditioner, 3 UPS, 4 distribution cabinet, 5 lighting.
    void add_one_device_per_category() {
        add_device(1, "服务器");
        add_device(2, "精密空调");
        add_device(3, "UPS主机");
        add_device(4, "配电柜");
        add_device(5, "照明系统");
    }
    // The trend's categories are the dates on its axis, as month-day.
    QStringList trend_dates(PuePage& p) { return chart_categories(p.trend_chart->get_axes()); }
};

}  // namespace

TEST_F(PuePageTest, LatestReadingsWithoutItPower) {
    // The servers sent nothing in the latest cycle: the air conditioner's power alone gives no PUE.
    add_one_device_per_category();
    // The server reading is 30 seconds older than the air conditioner's, so it is outside the
    // latest cycle and IT power is absent.
    add_reading(1, 80.0, "2026-03-15 09:59:00");
    add_reading(2, 30.0, "2026-03-15 09:59:30");
    PuePage& p = open_page();

    // The big figure falls back to "--" in the primary colour, and the level label waits for data
    // in the secondary colour.
    EXPECT_EQ(child<QLabel>(&p, "pueBigLabel")->text(), "--");
    EXPECT_EQ(label_color(child<QLabel>(&p, "pueBigLabel")), qcolor(config::COLOR_TEXT_PRIMARY));
    EXPECT_EQ(child<QLabel>(&p, "pueLevelLabel")->text(), "等待采集数据...");
    EXPECT_EQ(label_color(child<QLabel>(&p, "pueLevelLabel")), qcolor(config::COLOR_TEXT_SECONDARY));
    // The calculator does hand back the 30 kW total with the missing PUE; the page shows neither.
    EXPECT_EQ(child<QLabel>(&p, "itPowerLabel")->text(), "--");
    EXPECT_EQ(child<QLabel>(&p, "totalPowerLabel")->text(), "--");

    const auto advice = lines(child<QListWidget>(&p, "suggestListbox"));
    ASSERT_EQ(advice.size(), 1u);
    EXPECT_EQ(advice[0].text, "无法计算 PUE，请检查能耗采集是否正常运行");
    EXPECT_EQ(advice[0].color, qcolor(config::COLOR_WARNING));

    // No pue_records exist, so the 7-day trend shows its placeholder.
    EXPECT_EQ(p.trend_chart->placeholder_text(), "近 7 天暂无历史数据");
    // The pie still draws the one nonzero category, in the first palette colour.
    EXPECT_EQ(wedges(p.pie_chart->get_axes()),
              (std::vector<Wedge>{{"空调能耗", qcolor(config::COLOR_ACCENT)}}));
}

TEST_F(PuePageTest, CurrentPueLevelPowersAndBreakdownColours) {
    add_one_device_per_category();
    // 1456 / 1000 = 1.456: shown as 1.46, level 良好. No UPS power: its colour passes to the next wedge.
    add_reading(1, 1000.0);
    add_reading(2, 406.0);
    add_reading(3, 0.0);
    add_reading(4, 30.0);
    add_reading(5, 20.0);
    PuePage& p = open_page();

    // 1.456 rounds to two decimals as 1.46; this level colours both the figure and the level label
    // with the accent colour.
    EXPECT_EQ(child<QLabel>(&p, "pueBigLabel")->text(), "1.46");
    EXPECT_EQ(label_color(child<QLabel>(&p, "pueBigLabel")), qcolor(config::COLOR_ACCENT));
    EXPECT_EQ(child<QLabel>(&p, "pueLevelLabel")->text(), "能效等级：良好");
    EXPECT_EQ(label_color(child<QLabel>(&p, "pueLevelLabel")), qcolor(config::COLOR_ACCENT));
    // Powers show one decimal with thousands separators.
    EXPECT_EQ(child<QLabel>(&p, "itPowerLabel")->text(), "1,000.0");
    EXPECT_EQ(child<QLabel>(&p, "totalPowerLabel")->text(), "1,456.0");

    EXPECT_EQ(wedges(p.pie_chart->get_axes()), (std::vector<Wedge>{
                                                   {"IT设备", qcolor(config::COLOR_ACCENT)},
                                                   {"空调能耗", qcolor(config::COLOR_WARNING)},
                                                   {"配电损耗", qcolor(config::COLOR_ALARM)},
                                                   {"其他", qcolor(config::COLOR_EXCELLENT)},
                                               }));
    // No share over its bound and a PUE between 1.3 and 1.8: the calculator has no advice.
    const auto advice = lines(child<QListWidget>(&p, "suggestListbox"));
    ASSERT_EQ(advice.size(), 1u);
    EXPECT_EQ(advice[0].text, "暂无优化建议，当前能效状态良好");
    EXPECT_EQ(advice[0].color, qcolor(config::COLOR_TEXT_PRIMARY));

    // A newer cycle of zero readings: no PUE, and a breakdown of five zero categories draws nothing.
    for (int id = 1; id <= 5; ++id) add_reading(id, 0.0, "2026-03-15 10:00:00");
    p.refresh();
    EXPECT_EQ(child<QLabel>(&p, "pueBigLabel")->text(), "--");
    EXPECT_EQ(p.pie_chart->placeholder_text(), "暂无实时能耗数据");
    EXPECT_TRUE(wedges(p.pie_chart->get_axes()).empty());
}

TEST_F(PuePageTest, AdviceColouredByItsWords) {
    add_one_device_per_category();
    PuePage& p = open_page();
    // Before any reading, the pie placeholder differs from the one shown for a cycle of zeros.
    EXPECT_EQ(p.pie_chart->placeholder_text(), "暂无分解数据");

    struct Case {
        const char* stamp;
        double server, ac, ups, dist, other;
        std::vector<std::pair<const char*, std::string_view>> expected;  // text start, colour
    };
    // First case: total 100 + 123 + 48 + 18 + 11 = 300, so PUE = 300 / 100 = 3.00, with shares 123
    // / 300 = 41 %, 48 / 300 = 16 % and 18 / 300 = 6 %. Second case: 190 / 100 = 1.9, with 90 /
    // 190 = 47.4 %.
    const Case cases[] = {
        // PUE 3.0 with shares 41 / 16 / 6: the urgent text first, then the three share texts.
        {"2026-03-15 09:00:00",
         100.0,
         123.0,
         48.0,
         18.0,
         11.0,
         {{"紧急预警：当前 PUE = 3.00", config::COLOR_ALARM},
          {"空调能耗占比 41.0%", config::COLOR_WARNING},
          {"UPS 自身损耗占比 16.0%", config::COLOR_WARNING},
          {"配电损耗占比 6.0%", config::COLOR_WARNING}}},
        // PUE 1.9 with an air-conditioning share of 47.4 %.
        {"2026-03-15 09:10:00",
         100.0,
         90.0,
         0.0,
         0.0,
         0.0,
         {{"能效偏高：当前 PUE = 1.90", config::COLOR_WARNING},
          {"空调能耗占比 47.4%", config::COLOR_WARNING}}},
        // PUE 1.2: the praise of an excellent level is green.
        {"2026-03-15 09:20:00",
         100.0,
         20.0,
         0.0,
         0.0,
         0.0,
         {{"当前 PUE = 1.20，处于优秀水平", config::COLOR_NORMAL}}},
    };
    // Each case writes all five readings under its own later stamp, so the refresh sees only that
    // case's cycle.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stamp);
        add_reading(1, c.server, c.stamp);
        add_reading(2, c.ac, c.stamp);
        add_reading(3, c.ups, c.stamp);
        add_reading(4, c.dist, c.stamp);
        add_reading(5, c.other, c.stamp);
        p.refresh();
        const auto advice = lines(child<QListWidget>(&p, "suggestListbox"));
        ASSERT_EQ(advice.size(), c.expected.size());
        for (std::size_t i = 0; i < advice.size(); ++i) {
            // Only the start of each line is compared; the rest of the advice text may vary.
            EXPECT_TRUE(advice[i].text.startsWith(QString::fromUtf8(c.expected[i].first)))
                << advice[i].text.toStdString();
            EXPECT_EQ(advice[i].color, qcolor(c.expected[i].second)) << i;
        }
    }
}

TEST_F(PuePageTest, SwitchingTheTrendSpanRedrawsOnlyTheTrendAndSurvivesRefreshes) {
    add_pue_record("2026-02-23", 1.6);  // 20 days ago: only in the 30-day span
    add_pue_record("2026-03-12", 1.4);
    add_pue_record("2026-03-12", 1.5);
    PuePage& p = open_page();
    // The record from 20 days back lies outside the 7-day span, and the two records of one day
    // make a single date.
    EXPECT_EQ(p.trend_days(), 7);
    EXPECT_EQ(trend_dates(p), QStringList({"03-12"}));
    // The cast yields null if the vertical axis is not a value axis, which the next assertion
    // catches.
    auto* y_axis = qobject_cast<QValueAxis*>(p.trend_chart->get_axes()->axes(Qt::Vertical).first());
    ASSERT_NE(y_axis, nullptr);
    // From 1.0 in round steps to just above the highest mean (1.45): 1.0, 1.2, 1.4, 1.6.
    EXPECT_DOUBLE_EQ(y_axis->min(), 1.0);
    // The maximum is compared with a tolerance, since a bound built from 0.2 steps need not equal
    // 1.6 exactly.
    EXPECT_NEAR(y_axis->max(), 1.6, 1e-9);
    EXPECT_EQ(y_axis->tickCount(), 4);

    // Pressing the span already shown changes nothing, not even with new records waiting.
    add_pue_record("2026-03-14", 1.3);
    add_device(1, "服务器");
    add_reading(1, 50.0);
    // Clicking the span already chosen does not redraw, so neither the new record nor the new
    // reading shows yet.
    p.days_7_btn->click();
    EXPECT_EQ(trend_dates(p), QStringList({"03-12"}));

    // 30 days: the trend is redrawn for the longer span; the top band is left as it was.
    p.days_30_btn->click();
    EXPECT_EQ(p.trend_days(), 30);
    EXPECT_EQ(trend_dates(p), QStringList({"02-23", "03-12", "03-14"}));
    EXPECT_EQ(child<QLabel>(&p, "pueBigLabel")->text(), "--");
    // The chosen span's button is bold and carries the normal colour in its style sheet, and the
    // other button has neither.
    EXPECT_TRUE(p.days_30_btn->font().bold());
    EXPECT_FALSE(p.days_7_btn->font().bold());
    EXPECT_TRUE(p.days_30_btn->styleSheet().contains(to_qstring(config::COLOR_NORMAL)));
    EXPECT_FALSE(p.days_7_btn->styleSheet().contains(to_qstring(config::COLOR_NORMAL)));

    // The periodic refresh keeps the chosen span.
    window->_periodic_refresh();
    EXPECT_EQ(p.trend_days(), 30);
    EXPECT_EQ(trend_dates(p), QStringList({"02-23", "03-12", "03-14"}));
    EXPECT_EQ(child<QLabel>(&p, "pueBigLabel")->text(), "1.00");

    // Back to 7 days; with no record at all the placeholder names the span.
    p.days_7_btn->click();
    EXPECT_EQ(trend_dates(p), QStringList({"03-12", "03-14"}));
    // With no records left, the placeholder names the current span, and switching span rewrites
    // it.
    sql_execute(*db, "DELETE FROM pue_records");
    p.refresh();
    EXPECT_EQ(p.trend_chart->placeholder_text(), "近 7 天暂无历史数据");
    p.days_30_btn->click();
    EXPECT_EQ(p.trend_chart->placeholder_text(), "近 30 天暂无历史数据");
}

TEST_F(PuePageTest, WithoutACalculator) {
    auto o = options();
    // An empty BusinessModules leaves the page without a PUE calculator, and every part shows the
    // same not-initialised text.
    o.modules = BusinessModules{};
    open_window(o);
    PuePage& p = open_page();
    EXPECT_EQ(child<QLabel>(&p, "pueBigLabel")->text(), "--");
    EXPECT_EQ(label_color(child<QLabel>(&p, "pueBigLabel")), qcolor(config::COLOR_TEXT_PRIMARY));
    EXPECT_EQ(child<QLabel>(&p, "pueLevelLabel")->text(), "PUE 计算器未初始化");
    EXPECT_EQ(child<QLabel>(&p, "itPowerLabel")->text(), "--");
    EXPECT_EQ(child<QLabel>(&p, "totalPowerLabel")->text(), "--");
    EXPECT_EQ(p.trend_chart->placeholder_text(), "PUE 计算器未初始化");
    EXPECT_EQ(p.pie_chart->placeholder_text(), "PUE 计算器未初始化");
    const auto advice = lines(child<QListWidget>(&p, "suggestListbox"));
    ASSERT_EQ(advice.size(), 1u);
    EXPECT_EQ(advice[0].text, "PUE 计算器未初始化");
    // Switching span without a calculator keeps the placeholder rather than drawing a trend.
    p.days_30_btn->click();
    EXPECT_EQ(p.trend_chart->placeholder_text(), "PUE 计算器未初始化");
}

TEST_F(PuePageTest, AFailingPieLeavesTheOtherPartsFilled) {
    add_one_device_per_category();
    add_pue_record("2026-03-14", 1.4);
    add_reading(1, 100.0);
    add_reading(2, 40.0);
    // An infinite reading (a damaged row) makes the breakdown impossible to draw.
    add_reading(5, std::numeric_limits<double>::infinity());
    open_window();
    // The whole report is exactly one line, so the pie was the only section that failed while the
    // page opened.
    const std::string out = capture_report([&] { open_page(); });
    EXPECT_EQ(out, "[PuePage] 刷新分解饼图失败: 饼图的数值必须是非负数\n");
    // open_page ran inside the lambda, so the page is fetched again from the window's cache.
    PuePage& p = *dynamic_cast<PuePage*>(window->cached_page("pue"));
    EXPECT_TRUE(wedges(p.pie_chart->get_axes()).empty());
    EXPECT_EQ(trend_dates(p), QStringList({"03-14"}));
    // The infinite reading still yields a level label, and the advice list still has its one line.
    EXPECT_EQ(child<QLabel>(&p, "pueLevelLabel")->text(), "能效等级：差");
    EXPECT_EQ(child<QListWidget>(&p, "suggestListbox")->count(), 1);
}
