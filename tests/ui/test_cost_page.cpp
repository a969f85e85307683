/*
 * Drives the cost page: today's and this month's cards with month-on-month and year-on-year
 * changes, an hourly chart stacked by tariff period, the daily history, the price-plan table and
 * dialog, and the report export. Devices and readings are inserted by SQL, and in one test plans
 * are saved through a CostCalculator before the page opens. The day, month and month-range entries
 * are applied by calling the page's handlers directly, and refused text shows an error beside its
 * field. Journal rows are read raw from operation_logs.
 */
#include <QBarSet>
#include <QChart>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedBarSeries>
#include <QTreeWidget>
#include <filesystem>
#include <limits>

#include "base/config.h"
#include "core/cost_calculator.h"
#include "ui/cost_page.h"
#include "ui/hour_strip.h"
#include "ui/plan_dialog.h"
#include "ui/theme.h"
#include "ui_test_support.h"

using namespace ergovant;
using namespace ergovant::testing;
using Kind = ScriptedDialogs::Kind;

namespace {

class CostPageTest : public WindowFixture {
protected:
    // Reuses a window the test already opened, otherwise opens one with the default options.
    CostPage& open_page() {
        MainWindow& w = window ? *window : open_window();
        w.show_page("cost");
        auto* p = dynamic_cast<CostPage*>(w.cached_page("cost"));
        EXPECT_NE(p, nullptr);
        return *p;
    }
    // Returns the newest device id (MAX(id)), which is the row just inserted.
    std::int64_t add_device(const char* type = "服务器") {
        sql_execute(*db,
                    "INSERT INTO devices (name, device_type, rated_power, status) VALUES ('SRV-1', ?, 10.0, "
                    "'运行中')",
                    {type});
        return sql_query_one(*db, "SELECT MAX(id) AS id FROM devices")->get_int("id").value();
    }
    // The energy is power / 120: 120 gives 1 kWh and 240 gives 2 kWh.
    void add_reading(std::int64_t device, double power, const std::string& stamp) {
        // A collected reading: the power and the energy of its 30 seconds.
        ASSERT_EQ(
            sql_execute(*db,
                        "INSERT INTO energy_data (device_id, active_power, energy_kwh, timestamp) VALUES "
                        "(?, ?, ?, ?)",
                        {device, power, power / 120.0, stamp}),
            1);
    }
    // Raw journal rows, oldest first by id.
    Rows journal() {
        return sql_query(*db, "SELECT operation_type, operation_content FROM operation_logs ORDER BY id");
    }
    void fill(PlanDialog* d, const std::map<std::string, QString>& values) {
        for (const auto& [field, text] : values) d->entry(field)->setText(text);
    }
    // The named layer of the stacked bars: its colour and values.
    static QBarSet* layer(QChart* chart, const QString& name) {
        for (QAbstractSeries* s : chart->series())
            if (auto* stacked = qobject_cast<QStackedBarSeries*>(s))
                for (QBarSet* set : stacked->barSets())
                    if (set->label() == name) return set;
        return nullptr;
    }
};

// A plan that passes every check. Each failure case starts from it and breaks one field.
const std::map<std::string, QString> kGoodPlan = {
    {"price_name", "夏季"}, {"peak_price", "2.0"},  {"valley_price", "0.4"},
    {"flat_price", "0.8"},  {"peak_hours", "9-12"}, {"valley_hours", "23-7"},
};

}  // namespace

// With the configured tariff, 1 kWh at 09:15 costs 1.20, so the peak price is 1.2. Last month's 2
// kWh in the valley cost 0.80.
TEST_F(CostPageTest, CardsChartsAndPlansFromTheFigures) {
    const auto dev = add_device();
    add_reading(dev, 240.0, "2026-02-10 02:00:00");  // valley 2 kWh last month
    add_reading(dev, 120.0, "2026-03-15 09:15:00");  // peak 1 kWh today, the server's newest reading
    CostPage& p = open_page();

    EXPECT_EQ(child<QLabel>(&p, "todayLabel")->text(), "1.20");
    EXPECT_EQ(child<QLabel>(&p, "monthLabel")->text(), "1.20");
    // 1.20 against 0.80 is +50 %, and a rise is shown in the alarm colour.
    EXPECT_EQ(child<QLabel>(&p, "momLabel")->text(), "↑ +50.00%");
    EXPECT_EQ(label_color(child<QLabel>(&p, "momLabel")), QColor(to_qstring(config::COLOR_ALARM)));
    EXPECT_EQ(child<QLabel>(&p, "yoyLabel")->text(), "--");      // nothing a year earlier to compare with
    // 1.20 divided by the server's newest reading of 120 gives 0.01.
    EXPECT_EQ(child<QLabel>(&p, "perKwLabel")->text(), "0.01");  // 1.20 yuan over the server's 120 kW
    EXPECT_EQ(child<QLineEdit>(&p, "dayEntry")->text(), "2026-03-15");

    // Hours coloured by period: 9 o'clock lies in the peak layer only.
    QChart* hourly = p.hourly_chart->get_axes();
    EXPECT_EQ(chart_categories(hourly).size(), 24);
    QBarSet* peak = layer(hourly, "峰时");
    QBarSet* valley = layer(hourly, "谷时");
    ASSERT_TRUE(peak && valley && layer(hourly, "平时"));
    EXPECT_EQ(peak->color(), QColor(to_qstring(config::COLOR_ALARM)));
    EXPECT_EQ(valley->color(), QColor(to_qstring(config::COLOR_NORMAL)));
    EXPECT_DOUBLE_EQ(peak->at(9), 1.2);
    EXPECT_DOUBLE_EQ(valley->at(9), 0.0);

    QChart* history = p.history_chart->get_axes();
    EXPECT_EQ(chart_categories(history).size(), 30);
    EXPECT_EQ(chart_categories(history).last(), "03-15");
    EXPECT_EQ(child<QLineEdit>(&p, "monthEntry")->text(), "2026-03");
    // The month range defaults to the twelve months ending with the current one, from 2025-04 to
    // 2026-03.
    EXPECT_EQ(child<QLineEdit>(&p, "monthsFromEntry")->text(), "2025-04");
    EXPECT_EQ(child<QLineEdit>(&p, "monthsToEntry")->text(), "2026-03");
    // Without a stored plan the configuration's tariff is listed as the one in force.
    ASSERT_EQ(child<QTreeWidget>(&p, "planTable")->topLevelItemCount(), 1);
    EXPECT_EQ(child<QTreeWidget>(&p, "planTable")->topLevelItem(0)->text(1), "系统默认（配置）");

    // Another day through its entry; a slash date is taken and written back the usual way.
    child<QLineEdit>(&p, "dayEntry")->setText("2026/2/10");
    p._on_choose_day();
    EXPECT_EQ(child<QLineEdit>(&p, "dayEntry")->text(), "2026-02-10");
    EXPECT_TRUE(child<QLabel>(&p, "dayError")->text().isEmpty());
    // 10 February at 02:00 had 2 kWh in the valley, at 0.4 that is 0.8.
    EXPECT_DOUBLE_EQ(layer(p.hourly_chart->get_axes(), "谷时")->at(2), 0.8);
    child<QLineEdit>(&p, "monthEntry")->setText("2026-02");
    p._on_choose_month();
    EXPECT_EQ(child<QLabel>(&p, "monthSummaryLabel")->text(), "2026-02 合计 0.80 元 · 2.00 kWh");
}

// Each case types bad text into one entry and calls that entry's handler through a member-function
// pointer.
TEST_F(CostPageTest, EntriesRefuseBadTextBesideTheFieldAndKeepIt) {
    CostPage& p = open_page();
    const struct {
        QLineEdit* entry;
        QLabel* error;
        void (CostPage::*action)();
        QString typed;
        QString message;
    } cases[] = {
        {child<QLineEdit>(&p, "dayEntry"), child<QLabel>(&p, "dayError"), &CostPage::_on_choose_day,
         "2026-02-30", "日期格式不正确，应为 YYYY-MM-DD 或 YYYY/MM/DD"},
        {child<QLineEdit>(&p, "dayEntry"), child<QLabel>(&p, "dayError"), &CostPage::_on_choose_day,
         "1969-12-31", "日期年份 1969 超出合理范围"},
        {child<QLineEdit>(&p, "dayEntry"), child<QLabel>(&p, "dayError"), &CostPage::_on_choose_day, " ",
         "日期字符串不能为空"},
        {child<QLineEdit>(&p, "monthEntry"), child<QLabel>(&p, "monthError"), &CostPage::_on_choose_month,
         "2026-13", "月份超出范围（1-12）"},
        {child<QLineEdit>(&p, "monthEntry"), child<QLabel>(&p, "monthError"), &CostPage::_on_choose_month,
         "三月", "月份格式不正确，应为 YYYY-MM"},
        {child<QLineEdit>(&p, "monthsFromEntry"), child<QLabel>(&p, "monthsError"),
         &CostPage::_on_choose_months, "2026-05", "起始月份不能晚于结束月份"},
        {child<QLineEdit>(&p, "monthsFromEntry"), child<QLabel>(&p, "monthsError"),
         &CostPage::_on_choose_months, "2026", "起始月份格式不正确，应为 YYYY-MM"},
    };
    // The page's request is captured first, so the test can show that no refused entry changed the
    // day, the month or the range.
    const CostPageRequest before = p.request();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        c.entry->setText(c.typed);
        (p.*c.action)();
        EXPECT_EQ(c.error->text(), c.message);
        EXPECT_EQ(c.entry->text(), c.typed);
    }
    EXPECT_EQ(p.request().day, before.day);
    EXPECT_EQ(p.request().month, before.month);
    EXPECT_EQ(p.request().months, before.months);
}

TEST_F(CostPageTest, PlanWithBadEntriesIsRefusedAndNothingIsStored) {
    CostPage& p = open_page();
    // Opening the dialog returns it, and the page keeps it as its open plan dialog.
    PlanDialog* d = p._on_add_plan();
    ASSERT_NE(d, nullptr);
    // The form starts with the configured tariff, and previews it.
    EXPECT_EQ(d->entry("peak_hours")->text(), "9-12,14-17,19-22");
    // The strip takes "9-12" as hours 9 to 11: hour 12 is flat, and the valley wraps past midnight
    // to include 23.
    EXPECT_EQ(child<HourStrip>(d, "strip")->period(9), "peak");
    EXPECT_EQ(child<HourStrip>(d, "strip")->period(23), "valley");
    EXPECT_EQ(child<HourStrip>(d, "strip")->period(12), "flat");

    const struct {
        std::string field;
        QString typed;
        QString message;
    } cases[] = {
        {"price_name", "  ", "方案名称不能为空"},
        {"peak_price", "-0.1", "电价不能为负数"},
        {"valley_price", "abc", "电价必须是数字"},
        {"flat_price", "nan", "电价必须是数字"},
        {"flat_price", "inf", "电价过高（超过 10 元/kWh），请检查输入"},
        {"flat_price", "11", "电价过高（超过 10 元/kWh），请检查输入"},
        {"peak_hours", "9-12,", "第 2 个时段为空"},
        {"valley_hours", "24-3", "第 1 个时段起始小时 24 超出范围（0-23）"},
        {"valley_hours", "9-12-15", "第 1 个时段 '9-12-15' 格式不正确，应为 'start-end'"},
    };
    // Every field is refilled with good values first, so each message comes only from the one
    // field broken in that case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field + " " + c.typed.toStdString());
        fill(d, kGoodPlan);
        d->entry(c.field)->setText(c.typed);
        d->on_save();
        EXPECT_EQ(d->error_text(c.field), c.message);
        EXPECT_EQ(d->entry(c.field)->text(), c.typed);
        // Bad hours leave the strip's preview empty.
        if (c.field.ends_with("hours")) {
            EXPECT_EQ(child<HourStrip>(d, "strip")->period(9), std::nullopt);
        }
    }
    // A refused save keeps the dialog open, asks no question and writes neither a plan nor a
    // journal row.
    EXPECT_EQ(p.plan_dialog(), d);
    EXPECT_TRUE(dialogs->requests.empty());
    EXPECT_EQ(db->get_table_count("electricity_price"), 0);
    EXPECT_EQ(db->get_table_count("operation_logs"), 0);
}

TEST_F(CostPageTest, ANewDefaultPlanChangesTodaysCost) {
    add_reading(add_device(), 120.0, "2026-03-15 09:15:00");
    CostPage& p = open_page();
    EXPECT_EQ(child<QLabel>(&p, "todayLabel")->text(), "1.20");

    PlanDialog* d = p._on_add_plan();
    fill(d, kGoodPlan);
    // Ticking the default box makes the new plan's peak price of 2.0 apply to today's 1 kWh at
    // 09:15.
    child<QCheckBox>(d, "defaultCheck")->setChecked(true);
    child<QPushButton>(d, "saveButton")->click();
    ASSERT_EQ(dialogs->requests.size(), 1u);
    EXPECT_EQ(dialogs->last()->kind, Kind::Info);
    EXPECT_EQ(dialogs->last()->text, "电价方案“夏季”已保存，并已设为默认方案");
    // The dialog is only gone from the page once pending events have run.
    QApplication::processEvents();
    EXPECT_EQ(p.plan_dialog(), nullptr);
    EXPECT_EQ(child<QLabel>(&p, "todayLabel")->text(), "2.00");
    ASSERT_EQ(child<QTreeWidget>(&p, "planTable")->topLevelItemCount(), 1);
    EXPECT_EQ(child<QTreeWidget>(&p, "planTable")->topLevelItem(0)->text(1), "夏季");
    EXPECT_EQ(child<QTreeWidget>(&p, "planTable")->topLevelItem(0)->text(7), "✔ 默认");
    const Rows rows = journal();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].get_text("operation_type"), "新增电价方案");
    EXPECT_EQ(rows[0].get_text("operation_content"),
              "新增电价方案“夏季”：峰 2.0 / 谷 0.4 / 平 0.8 元/kWh，峰时段 9-12，谷时段 23-7，设为默认");

    // Editing keeps it the default and prices today afresh.
    child<QTreeWidget>(&p, "planTable")->setCurrentItem(child<QTreeWidget>(&p, "planTable")->topLevelItem(0));
    PlanDialog* edit = p._on_edit_plan();
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->entry("price_name")->text(), "夏季");
    EXPECT_EQ(edit->findChild<QCheckBox*>("defaultCheck"), nullptr);
    edit->entry("peak_price")->setText("3");
    edit->on_save();
    EXPECT_EQ(child<QLabel>(&p, "todayLabel")->text(), "3.00");
    EXPECT_EQ(journal().back().get_text("operation_type"), "修改电价方案");
}

TEST_F(CostPageTest, DeletingTheDefaultPlanWarnsThatTheConfigurationPlanApplies) {
    add_reading(add_device(), 120.0, "2026-03-15 09:15:00");
    // Plans saved through the calculator are not journalled: the journal later has only the page's
    // two rows.
    auto calc = std::make_shared<CostCalculator>(db, clock);
    const auto summer = calc->save_price_plan("夏季", 2.0, 0.4, 0.8, "9-12", "23-7", true);
    const auto winter = calc->save_price_plan("冬季", 3.0, 0.4, 0.8, "9-12", "23-7", false);
    CostPage& p = open_page();
    EXPECT_EQ(child<QLabel>(&p, "todayLabel")->text(), "2.00");

    // Making the other plan the default.
    child<QTreeWidget>(&p, "planTable")->setCurrentItem(child<QTreeWidget>(&p, "planTable")->topLevelItem(1));
    EXPECT_EQ(p.selected_plan_id(), winter);
    child<QPushButton>(&p, "defaultPlanButton")->click();
    EXPECT_EQ(dialogs->last()->text, "已将“冬季”设为默认方案，电费按该方案重新计算");
    EXPECT_EQ(child<QLabel>(&p, "todayLabel")->text(), "3.00");

    // The default (now listed first) deleted: a warning first; "no" changes nothing.
    child<QTreeWidget>(&p, "planTable")->setCurrentItem(child<QTreeWidget>(&p, "planTable")->topLevelItem(0));
    EXPECT_EQ(p.selected_plan_id(), winter);
    dialogs->yes_no_answers = {false};
    child<QPushButton>(&p, "deletePlanButton")->click();
    EXPECT_EQ(dialogs->last()->kind, Kind::Question);
    EXPECT_NE(dialogs->last()->text.indexOf("系统默认"), -1);
    EXPECT_EQ(db->get_table_count("electricity_price"), 2);

    dialogs->yes_no_answers = {true};
    // The row is selected again before the second delete.
    child<QTreeWidget>(&p, "planTable")->setCurrentItem(child<QTreeWidget>(&p, "planTable")->topLevelItem(0));
    child<QPushButton>(&p, "deletePlanButton")->click();
    EXPECT_EQ(dialogs->last()->text, "已删除电价方案“冬季”\n当前按配置方案“系统默认”计费");
    // 夏季 remains stored but is not the default, so the configured tariff applies again and today
    // costs 1.20.
    EXPECT_EQ(child<QLabel>(&p, "todayLabel")->text(), "1.20");
    const Rows rows = journal();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].get_text("operation_type"), "设置默认电价方案");
    EXPECT_EQ(rows[1].get_text("operation_type"), "删除电价方案");
    (void)summer;
}

TEST_F(CostPageTest, ExportWritesTheChosenMonthsReport) {
    add_reading(add_device(), 120.0, "2026-03-15 09:15:00");
    CostPage& p = open_page();
    dialogs->save_file_answers = {QString::fromStdString(dir.file("cost.xlsx"))};
    child<QPushButton>(&p, "exportButton")->click();
    // Two requests: the save dialog, whose suggested name carries the chosen month, then the
    // success message.
    ASSERT_EQ(dialogs->requests.size(), 2u);
    EXPECT_EQ(dialogs->requests[0].kind, Kind::SaveFile);
    EXPECT_EQ(dialogs->requests[0].text, "电费报告_2026-03.xlsx");
    const std::string saved = dir.file("cost_20260315_100000.xlsx");
    EXPECT_EQ(dialogs->last()->kind, Kind::Info);
    EXPECT_EQ(dialogs->last()->text, QString::fromStdString("已导出到：\n" + saved));
    EXPECT_TRUE(std::filesystem::exists(saved));

    // A folder in place of the file: the export's own failure text.
    std::filesystem::create_directory(dir.file("taken_20260315_100000.xlsx"));
    dialogs->save_file_answers = {QString::fromStdString(dir.file("taken.xlsx"))};
    child<QPushButton>(&p, "exportButton")->click();
    EXPECT_EQ(dialogs->last()->kind, Kind::Error);
    EXPECT_EQ(dialogs->last()->title, "导出失败");
}

TEST_F(CostPageTest, AFailingPieLeavesTheOtherPartsFilled) {
    const auto dev = add_device();
    add_reading(dev, 120.0, "2026-03-15 09:15:00");
    // A negative reading (a damaged row) earlier this month makes its split impossible to draw.
    add_reading(dev, -240.0, "2026-03-02 02:00:00");
    // The window opens first, so capture_report wraps only the page's first refresh.
    open_window();
    const std::string out = capture_report([&] { open_page(); });
    // The pie drawing's refusal of a negative value is reported as the monthly-composition
    // failure, while the cards, the hourly chart and the plan table are still filled.
    EXPECT_NE(out.find("[CostPage] 刷新月度构成失败: 饼图的数值必须是非负数\n"), std::string::npos) << out;
    CostPage& p = *dynamic_cast<CostPage*>(window->cached_page("cost"));
    EXPECT_EQ(child<QLabel>(&p, "todayLabel")->text(), "1.20");
    EXPECT_EQ(chart_categories(p.hourly_chart->get_axes()).size(), 24);
    EXPECT_EQ(child<QTreeWidget>(&p, "planTable")->topLevelItemCount(), 1);
}

// Without a calculator, the cards show "--", the charts show placeholders and the plan table is
// empty. Saving a plan reports the missing calculator, and the export reports that there is no
// data.
TEST_F(CostPageTest, WithoutACalculator) {
    auto o = options();
    o.modules = BusinessModules{};
    open_window(o);
    CostPage& p = open_page();
    EXPECT_EQ(child<QLabel>(&p, "todayLabel")->text(), "--");
    EXPECT_EQ(child<QLabel>(&p, "momLabel")->text(), "--");
    EXPECT_EQ(p.hourly_chart->placeholder_text(), "电费计算器未初始化");
    EXPECT_EQ(p.history_chart->placeholder_text(), "电费计算器未初始化");
    EXPECT_EQ(child<QTreeWidget>(&p, "planTable")->topLevelItemCount(), 0);
    PlanDialog* d = p._on_add_plan();
    fill(d, kGoodPlan);
    d->on_save();
    EXPECT_EQ(dialogs->last()->kind, Kind::Error);
    EXPECT_EQ(dialogs->last()->text, "电费计算器未初始化");
    child<QPushButton>(&p, "exportButton")->click();
    EXPECT_EQ(dialogs->last()->text, "暂无可导出的电费数据");
}

TEST_F(CostPageTest, EntriesFollowTodayUntilTheUserTypes) {
    CostPage& p = open_page();
    EXPECT_EQ(child<QLineEdit>(&p, "dayEntry")->text(), "2026-03-15");
    // 17 days after 03-15 is 04-01, so a refresh moves the untouched entries to the new day and
    // month.
    clock->advance_seconds(17 * 24 * 3600);
    p.refresh();
    EXPECT_EQ(child<QLineEdit>(&p, "dayEntry")->text(), "2026-04-01");
    EXPECT_EQ(child<QLineEdit>(&p, "monthEntry")->text(), "2026-04");
    EXPECT_EQ(child<QLineEdit>(&p, "monthsToEntry")->text(), "2026-04");
    // Half typed, not yet applied: a refresh leaves it.
    child<QLineEdit>(&p, "dayEntry")->setText("2026-03-0");
    clock->advance_seconds(24 * 3600);
    p.refresh();
    EXPECT_EQ(child<QLineEdit>(&p, "dayEntry")->text(), "2026-03-0");
}
