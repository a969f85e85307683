/*
 * Drives the prediction page of the main window through its widgets and checks the texts, colours
 * and chart contents it shows. The fixture reuses or opens the window, shows the "predict" page
 * and looks it up among the cached pages. Helpers write daily carbon records and device readings
 * straight into the database, and apply types both capacity fields before pressing the apply
 * button, the same order a user follows. Each test reads labels by object name, chart categories,
 * legend names and overlay texts, and compares colours against the config palette. Failure paths
 * come from closing the database and putting a folder where its file was, or from building the
 * window without business modules.
 */
#include <QChart>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QXYSeries>
#include <filesystem>

#include "base/config.h"
#include "core/predictor.h"
#include "ui/predict_page.h"
#include "ui/theme.h"
#include "ui_test_support.h"

// Readable failure messages for Qt texts.
inline void PrintTo(const QString& text, std::ostream* os) { *os << text.toStdString(); }

using namespace ergovant;
using namespace ergovant::testing;
using Kind = ScriptedDialogs::Kind;

namespace {

// Palette entries are colour strings; turning them into QColor lets label colours be compared by
// value rather than by spelling.
QColor qcolor(std::string_view text) { return QColor(to_qstring(text)); }

// Names are kept in first-seen order and unnamed series are skipped, so the result follows the
// order in which the lines were added.
QStringList legend_names(QChart* chart) {
    // A line broken by a gap is several series of one name; the legend names it once.
    QStringList names;
    for (QAbstractSeries* series : chart->series())
        if (!series->name().isEmpty() && !names.contains(series->name())) names << series->name();
    return names;
}

class PredictPageTest : public WindowFixture {
protected:
    // Reuses the window already open, so a test that rebuilt the window with other options gets
    // that window's page; the page is looked up after show_page has made it current.
    PredictPage& open_page() {
        MainWindow& w = window ? *window : open_window();
        w.show_page("predict");
        auto* p = dynamic_cast<PredictPage*>(w.cached_page("predict"));
        EXPECT_NE(p, nullptr);
        return *p;
    }
    // A stored day; its net emissions are set, so that today's record stays as stored.
    void day_energy(const std::string& date, double kwh) {
        // ASSERT_EQ on the affected-row count stops the test if the insert did not store exactly
        // one row.
        ASSERT_EQ(
            sql_execute(*db,
                        "INSERT INTO carbon_records (date, electricity_kwh, net_carbon_kg) VALUES (?, ?, 0)",
                        {date, kwh}),
            1);
    }
    // Daily values 100, 110, 120 up to today: a growth rate of 9.524 % a day.
    void growing_days() {
        day_energy("2026-03-13", 100.0);
        day_energy("2026-03-14", 110.0);
        day_energy("2026-03-15", 120.0);
    }
    // Both entries are filled before the click, so the page validates the pair together.
    void apply(PredictPage& p, const char* current, const char* limit) {
        child<QLineEdit>(&p, "capacityEntry")->setText(QString::fromUtf8(current));
        child<QLineEdit>(&p, "limitEntry")->setText(QString::fromUtf8(limit));
        child<QPushButton>(&p, "applyButton")->click();
    }
};

}  // namespace

TEST_F(PredictPageTest, AnEmptyDatabaseShowsTheFallbacksAndWhichLineIsWhich) {
    PredictPage& p = open_page();
    // With no records, today's actual is zero, while the forecast falls back to 200 kWh for every
    // hour: 24 × 200 = 4,800.
    EXPECT_EQ(child<QLabel>(&p, "actualTotalLabel")->text(), "0.00");
    EXPECT_EQ(child<QLabel>(&p, "forecastTotalLabel")->text(),
              "4,800.00");  // 24 hours of 200 kWh without history
    // A zero growth rate takes the primary text colour, neither the warning nor the normal colour.
    EXPECT_EQ(child<QLabel>(&p, "growthLabel")->text(), "0.000%/天");
    EXPECT_EQ(label_color(child<QLabel>(&p, "growthLabel")), qcolor(config::COLOR_TEXT_PRIMARY));

    // The next 24 hours follow the last 24 on one time axis.
    QChart* next = p.next_chart->get_axes();
    QStringList hours = chart_categories(next);
    // Indices 0 to 23 are the past 24 hours ending at the clock's current hour, and 24 to 47 are
    // the next 24. A date prefix appears at index 0 and wherever the day changes: index 13 is
    // midnight, 13 hours after the first label's 11:00.
    ASSERT_EQ(hours.size(), 48);
    EXPECT_EQ(hours.first(), "03-14 11:00");
    EXPECT_EQ(hours[13], "03-15 00:00");
    EXPECT_EQ(hours[23], "10:00");
    EXPECT_EQ(hours[24], "11:00");
    EXPECT_EQ(hours[37], "03-16 00:00");
    // The last label falls on the same clock hour as index 23 one day later, so a zero-width space
    // is appended to keep the category distinct; removeDuplicates returning 0 shows that no two
    // labels collide.
    EXPECT_EQ(hours.last(), QStringLiteral("10:00") + QChar(0x200B)) << "not the position of today's 10:00";
    EXPECT_EQ(hours.removeDuplicates(), 0);
    EXPECT_EQ(legend_names(next), QStringList({"实际（过去 24 小时）", "预测（未来 24 小时）"}));

    EXPECT_EQ(legend_names(p.compare_chart->get_axes()), QStringList({"实际", "预测"}));
    // With no history, each of the 24 compared hours pairs an actual of zero with the 200 kWh
    // fallback, so the mean absolute error is 200.
    EXPECT_EQ(child<QLabel>(&p, "maeLabel")->text(), "200.000 kWh");
    EXPECT_EQ(child<QLabel>(&p, "mapeLabel")->text(), "0.00%");
    EXPECT_TRUE(child<QLabel>(&p, "samplesLabel")->text().startsWith("样本 24 对"));
    // Only today's record, of no energy yet: one month, too few to extrapolate.
    EXPECT_EQ(chart_categories(p.monthly_chart->get_axes()), QStringList({"2026-03"}));
    EXPECT_TRUE(legend_names(p.monthly_chart->get_axes()).isEmpty());

    // No collector: no load rate, so the warning waits for a utilisation.
    EXPECT_EQ(child<QLineEdit>(&p, "capacityEntry")->text(), "");
    EXPECT_EQ(child<QLineEdit>(&p, "limitEntry")->text(), "80.0");
    EXPECT_EQ(p.capacity_gauge->placeholder_text(), "请输入当前容量使用率");
    EXPECT_EQ(child<QLabel>(&p, "capacitySourceLabel")->text(),
              "暂无实时负载率（采集尚未开始），请输入当前容量使用率");
}

TEST_F(PredictPageTest, TheForecastSitsOnTheClockHoursItIsFor) {
    sql_execute(
        *db,
        "INSERT INTO devices (id, name, device_type, rated_power, status) VALUES (1, 'S', '服务器', 10, "
        "'运行中')");
    // 14 March 09:00 and 11:00: 10 and 30 kWh, the only history of those hours of the day.
    // Half-hour readings, as the demo data's: each stores P x 0.5 h.
    sql_execute(*db,
                "INSERT INTO energy_data (device_id, active_power, energy_kwh, timestamp) VALUES (1, 20, 10, "
                "'2026-03-14 09:00:00')");
    sql_execute(*db,
                "INSERT INTO energy_data (device_id, active_power, energy_kwh, timestamp) VALUES (1, 60, 30, "
                "'2026-03-14 11:00:00')");
    PredictPage& p = open_page();
    // The 11:00 reading lies inside the past-24-hour window that starts at yesterday's 11:00. The
    // 09:00 reading is older and only feeds the per-hour average.
    QChart* next = p.next_chart->get_axes();
    // The actual line holds 14 March 11:00 (30 kWh) as its first point; the forecast's first point is
    // today 11:00, the average of that hour: 30 kWh as well, and 10 kWh at 09:00 tomorrow.
    std::vector<QPointF> forecast_points;
    // Points are gathered from every series whose name starts with the forecast prefix, since a
    // gap can split one line into several series.
    for (QAbstractSeries* series : next->series())
        if (auto* line = qobject_cast<QXYSeries*>(series); line && line->name().startsWith("预测"))
            for (const QPointF& point : line->points()) forecast_points.push_back(point);
    ASSERT_EQ(forecast_points.size(), 24u);
    // X values are category indices: today's 11:00 is index 24, and tomorrow's 09:00 is 24 + 22 =
    // 46.
    EXPECT_EQ(forecast_points[0], QPointF(24, 30.0));
    EXPECT_EQ(forecast_points[22], QPointF(46, 10.0));
    // An hour of the day with no history falls back to 200 kWh, as in the empty database.
    EXPECT_EQ(forecast_points[1], QPointF(25, 200.0));
    // Only the 30 kWh reading lies within the past 24 hours, so the actual total is 30.
    EXPECT_EQ(child<QLabel>(&p, "actualTotalLabel")->text(), "30.00");
}

TEST_F(PredictPageTest, MonthlyTrendGrowthAndTheCapacityWarning) {
    growing_days();
    day_energy("2026-01-20", 90000.0);
    day_energy("2026-02-10", 100000.0);  // before the 30 days of the growth rate
    PredictPage& p = open_page();

    // A positive rate gets a leading plus sign and the warning colour.
    EXPECT_EQ(child<QLabel>(&p, "growthLabel")->text(), "+9.524%/天");
    EXPECT_EQ(label_color(child<QLabel>(&p, "growthLabel")), qcolor(config::COLOR_WARNING));

    // Three months of history as bars (MWh), the extrapolation after them as its own line.
    QChart* monthly = p.monthly_chart->get_axes();
    EXPECT_EQ(chart_categories(monthly),
              QStringList({"2026-01", "2026-02", "2026-03", "2026-04", "2026-05", "2026-06"}));
    EXPECT_EQ(legend_names(monthly), QStringList({"预测（线性外推）"}));
    // Bar overlays are in MWh with one decimal: 90000 kWh shows as 90.0, and the current month's
    // 100 + 110 + 120 = 330 kWh is 0.33, shown as 0.3. The categories run three months past the
    // history for the extrapolated line.
    EXPECT_EQ(overlay_texts(monthly).mid(0, 3), QStringList({"90.0", "100.0", "0.3"}));

    // 50 % against 80 % growing 9.524 % a day: 4.762 points a day, 6 days: a warning.
    apply(p, "50", "80");
    // The gap to the limit is 80 − 50 = 30 points; at 4.762 points a day that takes 6.3 days,
    // shown as 6.
    EXPECT_EQ(p.chosen_capacity(), 50.0);
    EXPECT_EQ(child<QLabel>(&p, "daysLabel")->text(), "预计 6 天后达到上限 80.0%");
    EXPECT_EQ(label_color(child<QLabel>(&p, "daysLabel")), qcolor(config::COLOR_WARNING));
    // The expected suggestion comes from a fresh predictor over the same database and clock, so
    // the test follows whatever wording the predictor produces.
    const std::string expected = EnergyPredictor(db, clock).predict_capacity_warning(50.0, 80.0).suggestion;
    EXPECT_EQ(child<QLabel>(&p, "suggestionLabel")->text(), QString::fromStdString(expected));
    EXPECT_EQ(label_color(child<QLabel>(&p, "suggestionLabel")), qcolor(config::COLOR_WARNING));
    // The gauge marks the chosen 50 % with a "50.0" overlay.
    EXPECT_TRUE(overlay_texts(p.capacity_gauge->get_axes()).contains("50.0"));
    EXPECT_EQ(child<QLabel>(&p, "capacitySourceLabel")->text(), "按输入的容量使用率计算");

    // The chosen values stay through the periodic refresh.
    window->_periodic_refresh();
    EXPECT_EQ(child<QLineEdit>(&p, "capacityEntry")->text(), "50.0");
    EXPECT_EQ(child<QLabel>(&p, "daysLabel")->text(), "预计 6 天后达到上限 80.0%");

    // Falling consumption: no date can be given and nothing to warn of.
    sql_execute(*db, "UPDATE carbon_records SET electricity_kwh = 130 WHERE date = '2026-03-13'");
    p.refresh();
    EXPECT_EQ(child<QLabel>(&p, "growthLabel")->text(), "-4.082%/天");
    EXPECT_EQ(label_color(child<QLabel>(&p, "growthLabel")), qcolor(config::COLOR_NORMAL));
    EXPECT_EQ(child<QLabel>(&p, "daysLabel")->text(), "无法预计到达上限的日期");
    EXPECT_EQ(label_color(child<QLabel>(&p, "suggestionLabel")), qcolor(config::COLOR_NORMAL));

    // Back to the live load rate: there is none here.
    child<QPushButton>(&p, "liveButton")->click();
    EXPECT_FALSE(p.chosen_capacity());
    EXPECT_EQ(child<QLineEdit>(&p, "capacityEntry")->text(), "");
    EXPECT_EQ(p.capacity_gauge->placeholder_text(), "请输入当前容量使用率");
}

TEST_F(PredictPageTest, BadCapacityValuesAreRefusedBesideTheirFields) {
    PredictPage& p = open_page();
    // One accepted pair comes first, so every refused case below can be checked against it.
    apply(p, "60", "90");
    ASSERT_EQ(p.chosen_capacity(), 60.0);
    const QString days = child<QLabel>(&p, "daysLabel")->text();
    // Each case pairs the two typed texts with the error expected beside each field. An empty
    // error means that label must be hidden, and the last case refuses both fields at once.
    const struct {
        const char* current;
        const char* limit;
        const char* current_error;
        const char* limit_error;
    } cases[] = {
        {"", "80", "当前容量使用率不能为空", ""},
        {"abc", "80", "当前容量使用率必须是数字", ""},
        {"0", "80", "当前容量使用率必须大于 0", ""},
        {"101", "80", "当前容量使用率不能超过 100%", ""},
        {"85", "80", "", "容量上限必须大于当前容量使用率（85.0%）"},
        {"80", "80", "", "容量上限必须大于当前容量使用率（80.0%）"},
        {"50", "100.5", "", "容量上限不能超过 100%"},
        {"-1", "0", "当前容量使用率必须大于 0", "容量上限必须大于 0"},
    };
    for (const auto& c : cases) {
        // SCOPED_TRACE tags each failure with the typed pair, since all cases share the same
        // assertions.
        SCOPED_TRACE(std::string(c.current) + " / " + c.limit);
        apply(p, c.current, c.limit);
        EXPECT_EQ(child<QLabel>(&p, "capacityError")->text(), QString::fromUtf8(c.current_error));
        // isVisibleTo(&p) judges visibility relative to the page, so it holds whether or not the
        // window itself is on screen.
        EXPECT_EQ(child<QLabel>(&p, "capacityError")->isVisibleTo(&p), *c.current_error != '\0');
        EXPECT_EQ(child<QLabel>(&p, "limitError")->text(), QString::fromUtf8(c.limit_error));
        EXPECT_EQ(child<QLabel>(&p, "limitError")->isVisibleTo(&p), *c.limit_error != '\0');
        EXPECT_EQ(child<QLineEdit>(&p, "capacityEntry")->text(), QString::fromUtf8(c.current))
            << "what was typed stays";
        // A refused pair leaves the last accepted 60 / 90 and the days label untouched.
        EXPECT_EQ(p.chosen_capacity(), 60.0) << "the last accepted values stay in force";
        EXPECT_EQ(p.chosen_limit(), 90.0);
        EXPECT_EQ(child<QLabel>(&p, "daysLabel")->text(), days);
    }
    // A refresh keeps the refused text in its entry.
    p.refresh();
    // After the loop, the entry still holds the last case's "-1".
    EXPECT_EQ(child<QLineEdit>(&p, "capacityEntry")->text(), "-1");
    // A limit of 86, just above 85, is accepted, and that hides both error labels.
    apply(p, "85", "86");
    EXPECT_FALSE(child<QLabel>(&p, "capacityError")->isVisibleTo(&p));
    EXPECT_FALSE(child<QLabel>(&p, "limitError")->isVisibleTo(&p));
    EXPECT_EQ(p.chosen_limit(), 86.0);
}

TEST_F(PredictPageTest, AnUnreadableDatabaseAndAMissingPredictor) {
    PredictPage& p = open_page();
    // Closing the database and putting a folder where its file was makes every read in the next
    // refresh fail.
    db->close();
    const std::string path = dir.file("test.db");
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    // Each failing section reports its own line with the page prefix, so both the 24-hour chart
    // line and the capacity warning line are searched for.
    const std::string out = capture_report([&] { p.refresh(); });
    EXPECT_NE(out.find("[PredictPage] 刷新 24 小时预测图失败: 数据读取失败\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[PredictPage] 刷新容量预警失败: 数据读取失败\n"), std::string::npos) << out;
    EXPECT_EQ(child<QLabel>(&p, "forecastTotalLabel")->text(), "--");
    EXPECT_EQ(child<QLabel>(&p, "maeLabel")->text(), "--");
    EXPECT_EQ(p.next_chart->placeholder_text(), "数据读取失败");
    EXPECT_EQ(p.capacity_gauge->placeholder_text(), "数据读取失败");

    // Destroying the window first lets open_window build a new one from options whose business
    // modules are all empty.
    window.reset();
    auto o = options();
    o.modules = BusinessModules{};
    open_window(o);
    PredictPage& bare = open_page();
    EXPECT_EQ(child<QLabel>(&bare, "growthLabel")->text(), "--");
    for (ChartHelper* chart : {bare.next_chart.get(), bare.compare_chart.get(), bare.monthly_chart.get(),
                               bare.capacity_gauge.get()})
        EXPECT_EQ(chart->placeholder_text(), "能耗预测模块未初始化");
    // Exporting without a predictor ends in an error dialog carrying the same not-initialised
    // text.
    child<QPushButton>(&bare, "exportButton")->click();
    EXPECT_EQ(dialogs->last()->kind, Kind::Error);
    EXPECT_EQ(dialogs->last()->text, "能耗预测模块未初始化");
}

TEST_F(PredictPageTest, ExportsTheForecastTables) {
    growing_days();
    PredictPage& p = open_page();
    // The scripted save dialog answers with a base name that has no extension.
    dialogs->save_file_answers = {QString::fromStdString(dir.file("forecast"))};
    child<QPushButton>(&p, "exportButton")->click();
    // The last request is the info box, so the save request is the one before it; its suggested
    // file name is checked there.
    ASSERT_EQ(dialogs->requests[dialogs->requests.size() - 2].kind, Kind::SaveFile);
    EXPECT_EQ(dialogs->requests[dialogs->requests.size() - 2].text, "能耗预测.xlsx");
    ASSERT_EQ(dialogs->last()->kind, Kind::Info) << dialogs->last()->text.toStdString();
    // The stored name is the answered base with the clock's date and time and the .xlsx extension
    // added.
    const std::string saved = dir.file("forecast_20260315_100000.xlsx");
    EXPECT_EQ(dialogs->last()->text, QString::fromStdString("已导出到：\n" + saved));
    EXPECT_TRUE(std::filesystem::exists(saved));
}
