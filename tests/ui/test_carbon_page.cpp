/*
 * Drives the carbon page of the main window through its widgets, using a test database and a test
 * clock. The clock reads 2026-03-15 10:00:00, which the expected dates and file names rely on.
 * Devices, readings and daily records are inserted by SQL before the page is opened or refreshed,
 * and the page reads them back into its cards, target bar, charts and forms. Scripted dialogs
 * answer the page's questions and file choices in the order they were queued. Failure paths are
 * reached by dropping the journal table, putting a folder in place of the database file, or
 * opening the window without business modules.
 */
#include <QChart>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QValueAxis>
#include <algorithm>
#include <filesystem>

#include "base/config.h"
#include "core/operation_journal.h"
#include "ui/carbon_page.h"
#include "ui/theme.h"
#include "ui_test_support.h"

// Readable failure messages for Qt texts.
inline void PrintTo(const QString& text, std::ostream* os) { *os << text.toStdString(); }

using namespace ergovant;
using namespace ergovant::testing;
using Kind = ScriptedDialogs::Kind;

namespace {

// Colours from the configuration go through to_qstring, the same conversion the page's text uses,
// so the comparison is between like values.
QColor qcolor(std::string_view text) { return QColor(to_qstring(text)); }

// The names in the legend of a chart, in order.
QStringList legend_names(QChart* chart) {
    // A line broken by a gap is several series of one name; the legend names it once.
    QStringList names;
    // Unnamed series are skipped, and a name already in the list is not added again, so each name
    // keeps the place where it first appeared.
    for (QAbstractSeries* series : chart->series())
        if (!series->name().isEmpty() && !names.contains(series->name())) names << series->name();
    return names;
}

class CarbonPageTest : public WindowFixture {
protected:
    // Reuses a window the test has already opened with its own options; otherwise opens one with
    // the defaults. show_page comes first so that cached_page has a page to return.
    CarbonPage& open_page() {
        MainWindow& w = window ? *window : open_window();
        w.show_page("carbon");
        auto* p = dynamic_cast<CarbonPage*>(w.cached_page("carbon"));
        EXPECT_NE(p, nullptr);
        return *p;
    }
    // INSERT OR IGNORE with a fixed id of 1 lets a test call this more than once without a
    // duplicate-key failure. The energy is power / 120, so 120000 gives 1000 kWh, and at the
    // factor 0.5703 that is 570.3 kg.
    void add_device_and_reading(double power, const std::string& stamp) {
        sql_execute(*db,
                    "INSERT OR IGNORE INTO devices (id, name, device_type, rated_power, status) "
                    "VALUES (1, 'SRV-01', '服务器', 100, '运行中')");
        // A collected reading: the power and the energy of its 30 seconds.
        ASSERT_EQ(
            sql_execute(
                *db,
                "INSERT INTO energy_data (device_id, active_power, energy_kwh, timestamp) VALUES (1, ?, "
                "?, ?)",
                {power, power / 120.0, stamp}),
            1);
    }
    // Every stored record has 1 kWh, the factor 0.5703 and no green electricity. Its carbon and
    // net carbon are both `net`, so the page's sums read `net` directly.
    void store_record(const std::string& date, double net) {
        ASSERT_EQ(sql_execute(*db,
                              "INSERT INTO carbon_records (date, electricity_kwh, carbon_factor, carbon_kg, "
                              "green_electricity_kwh, net_carbon_kg) VALUES (?, 1, 0.5703, ?, 0, ?)",
                              {date, net, net}),
                  1);
    }
    // Empty when no record exists for the date. Compared with a number, an empty optional is never
    // equal, so a test that checks against 0.0 also requires the row to exist.
    std::optional<double> green_of(const std::string& date) {
        const auto row = sql_query_one(
            *db, "SELECT green_electricity_kwh AS g FROM carbon_records WHERE date = ?", {date});
        return row ? row->get_double("g") : std::nullopt;
    }
    // A fresh journal over the same database and clock is built for each call, so it always sees
    // the rows written so far.
    std::vector<JournalEntry> journal() { return OperationJournal(db, clock).entries(); }
};

}  // namespace

// Month: 570.3 from today's reading plus 429.7 stored on 03-01 gives 1000. Year: that plus 11000
// from January gives 12000.
TEST_F(CarbonPageTest, ShowsTheFiguresOfTheDatabase) {
    add_device_and_reading(120000.0, "2026-03-15 09:00:00");  // 1000 kWh today: 570.3 kg
    store_record("2026-03-01", 429.7);
    store_record("2026-01-10", 11000.0);
    CarbonPage& p = open_page();

    EXPECT_EQ(child<QLabel>(&p, "todayLabel")->text(), "570.30");
    EXPECT_EQ(child<QLabel>(&p, "monthLabel")->text(), "1,000.00");
    EXPECT_EQ(child<QLabel>(&p, "yearLabel")->text(), "12,000.00");
    EXPECT_EQ(child<QLabel>(&p, "factorLabel")->text(), "0.5703");
    EXPECT_EQ(child<QLabel>(&p, "greenTodayLabel")->text(), "0.00");
    EXPECT_EQ(child<QLabel>(&p, "greenMonthLabel")->text(), "0.00");
    EXPECT_EQ(child<QLineEdit>(&p, "factorEntry")->text(), "0.5703");
    EXPECT_EQ(child<QLineEdit>(&p, "greenDateEntry")->text(), "2026-03-15");

    // 12000 of 50000 kg (24 %) while 20.27 % of the year has gone: ahead of the time, in yellow.
    EXPECT_EQ(child<QLabel>(&p, "targetPercentLabel")->text(), "24.00%");
    EXPECT_EQ(label_color(child<QLabel>(&p, "targetPercentLabel")), qcolor(config::COLOR_WARNING));
    EXPECT_DOUBLE_EQ(child<TargetBar>(&p, "targetBar")->progress_percent(), 24.0);
    // 15 March is day 74 of the year (31 + 28 + 15), so the bar's time mark stands at 74 / 365 =
    // 20.27 %.
    EXPECT_NEAR(child<TargetBar>(&p, "targetBar")->elapsed_percent(), 74.0 / 365.0 * 100.0, 1e-9);
    EXPECT_EQ(child<TargetBar>(&p, "targetBar")->color(), qcolor(config::COLOR_WARNING));
    EXPECT_TRUE(
        child<QLabel>(&p, "targetStatusLabel")->text().startsWith("排放快于时间进度（全年已过 20.3%）"));
    EXPECT_EQ(child<QLabel>(&p, "targetTextLabel")->text(),
              "本年净排放 12,000.00 kg / 年度目标 50,000.00 kg，剩余额度 38,000.00 kg（竖线为时间进度）");

    // The history has only the days that have data: the stored 03-01 and today, which comes from
    // the live reading.
    QChart* history = p.history_chart->get_axes();
    EXPECT_EQ(chart_categories(history), QStringList({"03-01", "03-15"}));
    EXPECT_EQ(legend_names(history), QStringList({"总排放", "绿电抵消", "净排放"}));
    // No negative value: the axis starts at zero rather than below it.
    auto* y_axis = qobject_cast<QValueAxis*>(history->axes(Qt::Vertical).first());
    ASSERT_NE(y_axis, nullptr);
    EXPECT_EQ(y_axis->min(), 0.0);
    // One category per month. The overlay values are indexed by month, so index 0 is January and
    // index 3 is April.
    QChart* monthly = p.monthly_chart->get_axes();
    EXPECT_EQ(chart_categories(monthly).size(), 12);
    EXPECT_EQ(chart_categories(monthly).first(), "1");
    EXPECT_EQ(chart_categories(monthly).last(), "12");
    // Tonnes with one decimal: 11 t in January, 1 t in March, nothing yet in April.
    const QStringList values = overlay_texts(monthly);
    ASSERT_GE(values.size(), 4);
    EXPECT_EQ(values[0], "11.0");
    EXPECT_EQ(values[2], "1.0");
    EXPECT_EQ(values[3], "0.0");

    // Over the whole target: red, and the text says by how much.
    store_record("2026-02-01", 40000.0);
    // The record goes straight into the table and the page does not notice it until it refreshes.
    // 12000 + 40000 = 52000 kg is 104 % of 50000, which is 2000 kg over.
    p.refresh();
    EXPECT_EQ(child<QLabel>(&p, "targetPercentLabel")->text(), "104.00%");
    EXPECT_EQ(child<TargetBar>(&p, "targetBar")->color(), qcolor(config::COLOR_ALARM));
    EXPECT_EQ(child<QLabel>(&p, "targetStatusLabel")->text(),
              "已超出年度目标 2,000.00 kg，需立即采取减排措施");
}

// Today's record must already exist: the later check against 0.0 would fail on an empty optional.
TEST_F(CarbonPageTest, GreenElectricityAndANewFactorChangeTheCardsAndAreJournalled) {
    add_device_and_reading(120000.0, "2026-03-15 09:00:00");
    CarbonPage& p = open_page();
    ASSERT_EQ(child<QLabel>(&p, "todayLabel")->text(), "570.30");

    // Declined: nothing stored.
    child<QLineEdit>(&p, "greenKwhEntry")->setText("100");
    // Each click takes the next queued yes/no answer. Declining keeps the typed text in the entry.
    dialogs->yes_no_answers = {false};
    child<QPushButton>(&p, "greenButton")->click();
    EXPECT_EQ(green_of("2026-03-15"), 0.0);
    EXPECT_EQ(child<QLineEdit>(&p, "greenKwhEntry")->text(), "100");

    dialogs->yes_no_answers = {true};
    child<QPushButton>(&p, "greenButton")->click();
    // Two questions, one declined and one accepted. The last request is the success message, so
    // the accepted question is the one before it.
    ASSERT_EQ(dialogs->count(Kind::Question), 2u);
    EXPECT_EQ(dialogs->requests[dialogs->requests.size() - 2].text,
              "确认为 2026-03-15 录入绿电 100.00 kWh？\n\n当日的净碳排放将按当前碳排放因子 0.5703 kg CO₂/kWh "
              "重新计算。");
    EXPECT_EQ(dialogs->last()->title, "录入成功");
    EXPECT_EQ(child<QLabel>(&p, "greenTodayLabel")->text(), "100.00");
    EXPECT_EQ(child<QLabel>(&p, "greenMonthLabel")->text(), "100.00");
    // 570.3 − 100 × 0.5703 = 570.3 − 57.03 = 513.27. A successful entry also empties the amount
    // field.
    EXPECT_EQ(child<QLabel>(&p, "todayLabel")->text(), "513.27");
    EXPECT_EQ(child<QLineEdit>(&p, "greenKwhEntry")->text(), "");

    // An earlier day counts in the month, not in today.
    child<QLineEdit>(&p, "greenDateEntry")->setText("2026/3/2");
    child<QLineEdit>(&p, "greenKwhEntry")->setText("50");
    dialogs->yes_no_answers = {true};
    child<QPushButton>(&p, "greenButton")->click();
    EXPECT_EQ(green_of("2026-03-02"), 50.0);
    EXPECT_EQ(child<QLabel>(&p, "greenTodayLabel")->text(), "100.00");
    EXPECT_EQ(child<QLabel>(&p, "greenMonthLabel")->text(), "150.00");

    // The factor: the confirmation says that today is recomputed.
    child<QLineEdit>(&p, "factorEntry")->clear();
    // The factor is typed key by key into the emptied entry, as a user would type it, rather than
    // set with setText.
    QTest::keyClicks(child<QLineEdit>(&p, "factorEntry"), "0.6");
    dialogs->yes_no_answers = {true};
    child<QPushButton>(&p, "factorButton")->click();
    const auto question = std::find_if(dialogs->requests.rbegin(), dialogs->requests.rend(),
                                       [](const auto& r) { return r.kind == Kind::Question; });
    ASSERT_NE(question, dialogs->requests.rend());
    EXPECT_EQ(question->title, "确认修改碳排放因子");
    EXPECT_TRUE(question->text.contains("今日（2026-03-15）的碳排放记录将按新因子重新计算"))
        << question->text.toStdString();
    EXPECT_EQ(dialogs->last()->title, "修改成功");
    EXPECT_EQ(child<QLabel>(&p, "factorLabel")->text(), "0.6000");
    EXPECT_EQ(child<QLabel>(&p, "todayLabel")->text(), "540.00");  // 600 - 100 x 0.6
    // The entry keeps the text as typed, while the label shows the stored factor with four
    // decimals.
    EXPECT_EQ(child<QLineEdit>(&p, "factorEntry")->text(), "0.6");

    // Entries come newest first: the factor change, then the 03-02 entry, then the 03-15 entry.
    // Each one reports the amount entered and the day's total.
    const auto entries = journal();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].operation_type, "修改碳排放因子");
    EXPECT_EQ(entries[1].content, "2026-03-02 录入绿电 50.0 kWh，当日累计 50.0 kWh");
    EXPECT_EQ(entries[2].content, "2026-03-15 录入绿电 100.0 kWh，当日累计 100.0 kWh");
    EXPECT_EQ(entries[2].operator_name, OperationJournal::login_name());
}

// Each case sets both fields and clicks once. An empty error text means that field passes; the
// last case shows two messages at once.
TEST_F(CarbonPageTest, BadValuesAreRefusedBesideTheirFieldsAndNothingIsStored) {
    CarbonPage& p = open_page();
    const std::size_t requests_before = dialogs->requests.size();
    const struct {
        const char* date;
        const char* kwh;
        const char* date_error;  // empty: passes
        const char* kwh_error;
    } green_cases[] = {
        {"2026-03-15", "", "", "绿电量不能为空"},
        {"2026-03-15", "abc", "", "绿电量必须是数字"},
        {"2026-03-15", "-5", "", "绿电量必须为正数"},
        {"2026-03-15", "1e999", "", "绿电量必须是有限的数值"},
        {"2026-02-30", "10", "日期格式不正确，应为 YYYY-MM-DD 或 YYYY/MM/DD", ""},
        {"2026-03-16", "10", "日期不能晚于今天", ""},
        {"", "0", "日期字符串不能为空", "绿电量必须为正数"},
    };
    // A case's messages replace those of the case before it, so every label is checked, including
    // the ones expected to be empty.
    for (const auto& c : green_cases) {
        SCOPED_TRACE(std::string(c.date) + " / " + c.kwh);
        child<QLineEdit>(&p, "greenDateEntry")->setText(QString::fromUtf8(c.date));
        child<QLineEdit>(&p, "greenKwhEntry")->setText(QString::fromUtf8(c.kwh));
        child<QPushButton>(&p, "greenButton")->click();
        EXPECT_EQ(child<QLabel>(&p, "greenDateError")->text(), QString::fromUtf8(c.date_error));
        // isVisibleTo(&p) asks whether the label would be visible within the page, which does not
        // depend on the window being on screen.
        EXPECT_EQ(child<QLabel>(&p, "greenDateError")->isVisibleTo(&p), *c.date_error != '\0');
        EXPECT_EQ(child<QLabel>(&p, "greenKwhError")->text(), QString::fromUtf8(c.kwh_error));
        EXPECT_EQ(child<QLabel>(&p, "greenKwhError")->isVisibleTo(&p), *c.kwh_error != '\0');
        EXPECT_EQ(child<QLineEdit>(&p, "greenKwhEntry")->text(), QString::fromUtf8(c.kwh))
            << "what was typed stays";
    }
    // The factor must be a positive number from 0.01 to 2.0. Values outside that range are refused
    // with their own messages.
    for (const auto& [factor, error] : {std::pair{"0", "碳排放因子必须为正数"},
                                        {"abc", "碳排放因子必须是数字"},
                                        {"2.5", "碳排放因子过大（超过 2.0），请检查输入"},
                                        {"0.005", "碳排放因子过小（低于 0.01），请检查输入"}}) {
        child<QLineEdit>(&p, "factorEntry")->setText(QString::fromUtf8(factor));
        child<QPushButton>(&p, "factorButton")->click();
        EXPECT_EQ(child<QLabel>(&p, "factorError")->text(), QString::fromUtf8(error));
        EXPECT_TRUE(child<QLabel>(&p, "factorError")->isVisibleTo(&p));
        EXPECT_EQ(child<QLineEdit>(&p, "factorEntry")->text(), QString::fromUtf8(factor));
    }
    // Refused input never gets as far as a confirmation question, and it leaves the database and
    // the journal unchanged.
    EXPECT_EQ(dialogs->requests.size(), requests_before) << "no question is asked for a refused value";
    EXPECT_EQ(sql_query_one(*db, "SELECT SUM(green_electricity_kwh) AS g FROM carbon_records")
                  ->get_double("g")
                  .value_or(0),
              0.0);
    EXPECT_FALSE(sql_query_one(
        *db, "SELECT 1 FROM system_config WHERE config_key = 'carbon_factor' AND config_value != '0.5703'"));
    EXPECT_TRUE(journal().empty());
    // The refused factor stays in its entry through a refresh.
    p.refresh();
    EXPECT_EQ(child<QLineEdit>(&p, "factorEntry")->text(), "0.005");

    // A good value clears the message.
    child<QLineEdit>(&p, "factorEntry")->setText("0.5");
    dialogs->yes_no_answers = {true};
    child<QPushButton>(&p, "factorButton")->click();
    EXPECT_FALSE(child<QLabel>(&p, "factorError")->isVisibleTo(&p));
    EXPECT_EQ(child<QLabel>(&p, "factorLabel")->text(), "0.5000");
}

// With the journal table gone, the journal row cannot be written. The green-electricity amount is
// not stored either, so both are kept or lost together.
TEST_F(CarbonPageTest, AChangeWhoseJournalRowCannotBeWrittenIsNotStored) {
    CarbonPage& p = open_page();
    ASSERT_TRUE(sql_execute_ddl(*db, "DROP TABLE operation_logs"));
    child<QLineEdit>(&p, "greenKwhEntry")->setText("80");
    dialogs->yes_no_answers = {true};
    // capture_report takes the failure report the page prints, so it does not reach the test
    // output.
    capture_report([&] { child<QPushButton>(&p, "greenButton")->click(); });
    EXPECT_EQ(dialogs->last()->kind, Kind::Error);
    EXPECT_EQ(dialogs->last()->title, "录入失败");
    EXPECT_EQ(green_of("2026-03-15").value_or(0.0), 0.0);
    EXPECT_EQ(child<QLabel>(&p, "greenTodayLabel")->text(), "0.00");
    EXPECT_EQ(child<QLineEdit>(&p, "greenKwhEntry")->text(), "80");
}

// Closing the database and putting a folder where its file was makes every later read fail.
TEST_F(CarbonPageTest, AnUnreadableDatabaseBlanksThePartsWithALineEach) {
    store_record("2026-03-01", 10.0);
    CarbonPage& p = open_page();
    ASSERT_EQ(child<QLabel>(&p, "monthLabel")->text(), "10.00");
    // The file goes and a folder takes its place: every unit of work fails from now on.
    db->close();
    const std::string path = dir.file("test.db");
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    // Each of the four parts of a refresh reports its own failure line. All four lines appear, so
    // one failing part does not stop the others.
    const std::string out = capture_report([&] { p.refresh(); });
    for (const char* line : {"[CarbonPage] 刷新指标卡片失败: 数据读取失败\n",
                             "[CarbonPage] 刷新年度目标进度失败: 数据读取失败\n",
                             "[CarbonPage] 刷新碳排放历史图失败: 数据读取失败\n",
                             "[CarbonPage] 刷新月度汇总图失败: 数据读取失败\n"})
        EXPECT_NE(out.find(line), std::string::npos) << out;
    // Cards show "--", the target bar has no progress, and both charts show the read failure as
    // their placeholder.
    EXPECT_EQ(child<QLabel>(&p, "monthLabel")->text(), "--");
    EXPECT_EQ(child<QLabel>(&p, "targetPercentLabel")->text(), "--");
    EXPECT_FALSE(child<TargetBar>(&p, "targetBar")->has_progress());
    EXPECT_EQ(p.history_chart->placeholder_text(), "数据读取失败");
    EXPECT_EQ(p.monthly_chart->placeholder_text(), "数据读取失败");
}

// Empty business modules leave the page without a carbon manager. Cards, charts and both buttons
// then report that instead of figures.
TEST_F(CarbonPageTest, WithoutACarbonManager) {
    auto o = options();
    o.modules = BusinessModules{};
    open_window(o);
    CarbonPage& p = open_page();
    EXPECT_EQ(child<QLabel>(&p, "todayLabel")->text(), "--");
    EXPECT_EQ(child<QLabel>(&p, "factorLabel")->text(), "--");
    EXPECT_EQ(child<QLabel>(&p, "targetTextLabel")->text(), "碳排放管理器未初始化");
    EXPECT_EQ(p.history_chart->placeholder_text(), "碳排放管理器未初始化");
    EXPECT_EQ(p.monthly_chart->placeholder_text(), "碳排放管理器未初始化");
    child<QLineEdit>(&p, "greenKwhEntry")->setText("10");
    child<QPushButton>(&p, "greenButton")->click();
    EXPECT_EQ(dialogs->last()->kind, Kind::Error);
    EXPECT_EQ(dialogs->last()->text, "碳排放管理器未初始化");
    child<QPushButton>(&p, "exportButton")->click();
    EXPECT_EQ(dialogs->last()->text, "碳排放管理器未初始化");
}

// 03-14 falls within 30 days of today, while 02-01 only falls within 90.
TEST_F(CarbonPageTest, ExportsTheReportOfTheChosenDays) {
    store_record("2026-03-14", 10.0);
    store_record("2026-02-01", 20.0);  // 42 days back: only in the 90-day report
    CarbonPage& p = open_page();
    EXPECT_EQ(p.export_days(), 30);

    // Cancelled: nothing written, nothing said.
    const std::size_t before = dialogs->requests.size();
    child<QPushButton>(&p, "exportButton")->click();
    ASSERT_EQ(dialogs->requests.size(), before + 1);
    EXPECT_EQ(dialogs->last()->kind, Kind::SaveFile);
    EXPECT_EQ(dialogs->last()->text, "碳排放报告_近30天.xlsx");

    // Index 2 of the days box is the 90-day choice.
    child<QComboBox>(&p, "exportDaysBox")->setCurrentIndex(2);
    ASSERT_EQ(p.export_days(), 90);
    // The saved name gets the clock's date and time before the extension: carbon.xlsx becomes
    // carbon_20260315_100000.xlsx, inside a folder that did not exist before.
    dialogs->save_file_answers = {QString::fromStdString(dir.file("报告/carbon.xlsx"))};
    child<QPushButton>(&p, "exportButton")->click();
    ASSERT_EQ(dialogs->last()->kind, Kind::Info) << dialogs->last()->text.toStdString();
    const std::string saved = dir.file("报告/carbon_20260315_100000.xlsx");
    EXPECT_EQ(dialogs->last()->text, QString::fromStdString("已导出到：\n" + saved));
    EXPECT_TRUE(std::filesystem::exists(saved));

    // A folder in place of the file: the export's own failure text.
    std::filesystem::create_directories(dir.file("taken/carbon_20260315_100000.xlsx"));
    dialogs->save_file_answers = {QString::fromStdString(dir.file("taken/carbon.xlsx"))};
    child<QPushButton>(&p, "exportButton")->click();
    EXPECT_EQ(dialogs->last()->kind, Kind::Error);
    EXPECT_EQ(dialogs->last()->title, "导出失败");
    EXPECT_FALSE(dialogs->last()->text.isEmpty());
}
