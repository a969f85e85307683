/*
 * Tests the statistics page against sums computed directly in SQL. The fixture seeds three devices
 * and six readings around a month boundary. Each test opens the page through the main window and
 * checks its table, summary label, charts, date checks, exports and failure texts. The page's
 * default range is 2026-03-01 to 2026-03-15, and every expected figure depends on it. Dialogs are
 * scripted, so save-file answers are queued in advance and every message shown is recorded in
 * dialogs->requests.
 */
#include <QChart>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <filesystem>

#include "base/common.h"
#include "ui/stats_page.h"
#include "ui_test_support.h"

using namespace ergovant;
using namespace ergovant::testing;

namespace {

// Adds the seeded devices and readings and shared helpers to the window fixture; each test gets a
// fresh database.
class StatsPageTest : public WindowFixture {
protected:
    // The 02-28 23:59:59 reading is one second before the month, so it must be left out of the
    // default range. The readings at 03-14 23:59:30 and 03-15 09:59:30 check that the last day of
    // a range counts in full.
    void SetUp() override {
        WindowFixture::SetUp();
        sql_execute(*db,
                    "INSERT INTO devices (id, name, device_type, location, rated_power) VALUES "
                    "(1, 'SRV-1', '服务器', '机房A', 10), (2, 'AC-1', '空调', '机房B', 20), "
                    "(3, 'UPS-1', 'UPS', '机房A', 5)");
        // The ids in these tuples must match the three devices inserted above.
        for (const auto& [id, stamp, kwh] : std::vector<std::tuple<int, std::string, double>>{
                 {1, "2026-02-28 23:59:59", 50.0},  // last month
                 {1, "2026-03-01 00:00:00", 1.25},
                 {1, "2026-03-10 13:30:00", 2.5},
                 {2, "2026-03-05 08:00:00", 4.0},
                 {2, "2026-03-14 23:59:30", 3.125},
                 {3, "2026-03-15 09:59:30", 0.5}})
            sql_execute(
                *db,
                "INSERT INTO energy_data (device_id, active_power, energy_kwh, timestamp) VALUES (?, 1, ?, "
                "?)",
                {id, kwh, stamp});
    }
    // Reuses the open window if there is one, otherwise opens one, then shows the page and returns
    // the instance the window has cached.
    StatsPage& open_page() {
        MainWindow& w = window ? *window : open_window();
        w.show_page("stats");
        auto* p = dynamic_cast<StatsPage*>(w.cached_page("stats"));
        EXPECT_NE(p, nullptr);
        return *p;
    }
    // The range is half-open, [from, to_exclusive). COALESCE turns "no rows" into 0. Timestamps
    // are compared as text, which orders correctly because every stored stamp has the same
    // fixed-width form.
    double direct_sum(int device, const std::string& from, const std::string& to_exclusive) {
        return sql_query_one(*db,
                             "SELECT COALESCE(SUM(energy_kwh), 0) AS v FROM energy_data WHERE device_id = ? "
                             "AND timestamp >= ? AND timestamp < ?",
                             {device, from, to_exclusive})
            ->get_double("v")
            .value();
    }
    // Lists one folder level only. Directory order is unspecified, so callers check counts and
    // per-file properties, not order.
    std::vector<std::filesystem::path> files_in(const std::filesystem::path& folder) {
        std::vector<std::filesystem::path> out;
        for (const auto& e : std::filesystem::directory_iterator(folder)) out.push_back(e.path());
        return out;
    }
};

// Navigates by clicking the nav button, as a user would, and expects no dialog to open on the way.
TEST_F(StatsPageTest, ThisMonthSoFarMatchesTheDirectSums) {
    open_window();
    window->nav_button("stats")->click();
    EXPECT_TRUE(dialogs->requests.empty());
    StatsPage& p = *dynamic_cast<StatsPage*>(window->cached_page("stats"));
    EXPECT_EQ(child<QLineEdit>(&p, "fromEntry")->text(), "2026-03-01");
    EXPECT_EQ(child<QLineEdit>(&p, "toEntry")->text(), "2026-03-15");

    const auto rows = p.table_rows();
    ASSERT_EQ(rows.size(), 3u);
    double total = 0;
    for (const auto& row : rows) {
        // Maps the row's name back to its seeded id.
        const int id = row[0] == "SRV-1" ? 1 : row[0] == "AC-1" ? 2 : 3;
        // Using the next midnight as the upper bound takes in all of 03-15. The sums are SRV-1
        // 1.25 + 2.5 = 3.75, AC-1 4.0 + 3.125 = 7.125 and UPS-1 0.5, for a total of 11.375.
        const double expected = direct_sum(id, "2026-03-01 00:00:00", "2026-03-16 00:00:00");
        EXPECT_EQ(row[StatsPage::ENERGY_COLUMN].toStdString(), format_number(expected, 2))
            << row[0].toStdString();
        total += expected;
    }
    // Most energy first, shares of the total.
    EXPECT_EQ(rows[0][0], "AC-1");
    // 7.125 / 11.375 = 0.62637..., shown as a percentage with two decimals.
    EXPECT_EQ(rows[0][StatsPage::SHARE_COLUMN], "62.64");  // 7.125 of 11.375
    EXPECT_TRUE(
        child<QLabel>(&p, "summaryLabel")->text().contains(QString::fromStdString(format_energy_kwh(total))))
        << child<QLabel>(&p, "summaryLabel")->text().toStdString();
    // The top chart uses the same descending-energy order as the table: 7.125, then 3.75, then
    // 0.5.
    EXPECT_EQ(chart_categories(p.top_chart->get_axes()), QStringList({"AC-1", "SRV-1", "UPS-1"}));

    // One bar per day, each the day's direct sum.
    const auto& daily = p.figures()->daily;
    // 03-01 to 03-15 inclusive gives 15 entries. Days with no readings still get one.
    ASSERT_EQ(daily.size(), 15u);
    EXPECT_EQ(daily[0], (std::pair<std::string, double>{"2026-03-01", 1.25}));
    // Index 13 is 03-14, which holds only AC-1's 3.125.
    EXPECT_EQ(daily[13], (std::pair<std::string, double>{"2026-03-14", 3.125}));
    EXPECT_EQ(chart_categories(p.daily_chart->get_axes()).size(), 15);
    // The axis labels drop the year.
    EXPECT_EQ(chart_categories(p.daily_chart->get_axes()).front(), "03-01");

    // The pies: by type and by machine room.
    EXPECT_TRUE(p.type_chart->placeholder_text().isEmpty());
    // 机房B holds only AC-1 (7.125), against 机房A's 3.75 + 0.5 = 4.25, so it comes first.
    EXPECT_EQ(p.figures()->by_location.front(), (std::pair<std::string, double>{"机房B", 7.125}));
}

// The slash form is accepted and written back into the entry in dash form. This range takes in
// last month's 50.0 reading.
TEST_F(StatsPageTest, AnotherRangeAndSortingByName) {
    StatsPage& p = open_page();
    child<QLineEdit>(&p, "fromEntry")->setText("2026/02/28");
    child<QLineEdit>(&p, "toEntry")->setText("2026-03-01");
    ASSERT_TRUE(p._on_query());
    EXPECT_EQ(p.range_from(), "2026-02-28");
    EXPECT_EQ(child<QLineEdit>(&p, "fromEntry")->text(), "2026-02-28");
    auto rows = p.table_rows();
    EXPECT_EQ(rows[0][0], "SRV-1");
    // SRV-1 is 50.0 + 1.25. Devices with no reading in the range still get a row, showing 0.00.
    EXPECT_EQ(rows[0][StatsPage::ENERGY_COLUMN], "51.25");
    EXPECT_EQ(rows[1][StatsPage::ENERGY_COLUMN], "0.00");

    child<QTreeWidget>(&p, "tree")->sortByColumn(0, Qt::AscendingOrder);
    rows = p.table_rows();
    EXPECT_EQ(rows[0][0], "AC-1");
    EXPECT_EQ(rows[2][0], "UPS-1");
    // Numbers sort as numbers, not as texts ("51.25" < "9" as text).
    child<QTreeWidget>(&p, "tree")->sortByColumn(StatsPage::ENERGY_COLUMN, Qt::AscendingOrder);
    // AC-1 and UPS-1 both have 0.00 in this range, so an ascending numeric sort puts SRV-1's 51.25
    // last.
    EXPECT_EQ(p.table_rows().back()[0], "SRV-1");
}

TEST_F(StatsPageTest, RefusedDatesKeepTheRangeShown) {
    StatsPage& p = open_page();
    struct Case {
        QString from, to;
        QString from_reason, to_reason;
    };
    // Each case is refused for one field only, and its reason must appear under that field alone.
    // The cases are an impossible day, an empty field, a non-date, an end date before the start,
    // and a span of 425 days.
    const std::vector<Case> cases = {
        {"2026-02-30", "2026-03-01", "日期格式不正确，应为 YYYY-MM-DD 或 YYYY/MM/DD", ""},
        {"", "2026-03-01", "日期字符串不能为空", ""},
        {"2026-03-01", "明天", "", "日期格式不正确，应为 YYYY-MM-DD 或 YYYY/MM/DD"},
        {"2026-03-10", "2026-03-09", "", "结束日期不能早于开始日期"},
        {"2025-01-01", "2026-03-01", "", "统计区间不能超过 367 天"},
    };
    for (const Case& c : cases) {
        child<QLineEdit>(&p, "fromEntry")->setText(c.from);
        child<QLineEdit>(&p, "toEntry")->setText(c.to);
        // After each refusal, the typed text stays in the entry and the range in effect stays at
        // the default.
        EXPECT_FALSE(p._on_query()) << c.from.toStdString();
        EXPECT_EQ(child<QLabel>(&p, "fromError")->text(), c.from_reason) << c.from.toStdString();
        EXPECT_EQ(child<QLabel>(&p, "toError")->text(), c.to_reason) << c.to.toStdString();
        EXPECT_EQ(child<QLineEdit>(&p, "fromEntry")->text(), c.from);
        EXPECT_EQ(p.range_from(), "2026-03-01");
        EXPECT_EQ(p.range_to(), "2026-03-15");
    }
    // A valid query must clear both error labels left by the last refused case.
    child<QLineEdit>(&p, "fromEntry")->setText("2026-03-02");
    child<QLineEdit>(&p, "toEntry")->setText("2026-03-15");
    EXPECT_TRUE(p._on_query());
    EXPECT_TRUE(child<QLabel>(&p, "fromError")->text().isEmpty());
    EXPECT_TRUE(child<QLabel>(&p, "toError")->text().isEmpty());
}

TEST_F(StatsPageTest, ExportsTheReportAndTheTableAndShowsTheirResult) {
    StatsPage& p = open_page();
    const std::filesystem::path out = dir.path() / "out";
    // The two answers are taken in order: the first by the report export, the second by the table
    // export.
    dialogs->save_file_answers = {QString::fromStdString((out / "report.xlsx").string()),
                                  QString::fromStdString((out / "table.xlsx").string())};
    p._on_export_report();
    p._on_export_table();
    ASSERT_EQ(dialogs->count(ScriptedDialogs::Kind::Info), 2u);
    // The first request's text ends with a file name built from the range in effect.
    EXPECT_TRUE(dialogs->requests[0].text.endsWith("能耗报告_2026-03-01_2026-03-15.xlsx"));
    const auto files = files_in(out);
    ASSERT_EQ(files.size(), 2u);
    for (const auto& f : files) {
        EXPECT_EQ(f.extension(), ".xlsx");
        EXPECT_GT(std::filesystem::file_size(f), 0u);
    }
    // The table export does not keep the chosen name as given: the saved path begins with
    // "table_".
    EXPECT_TRUE(dialogs->last()->text.contains(QString::fromStdString((out / "table_").string())));

    // A folder where the file should go: the export's own failure text is shown.
    std::filesystem::create_directories(dir.path() / "blocked_20260315_100000.xlsx");
    dialogs->save_file_answers = {QString::fromStdString((dir.path() / "blocked").string())};
    p._on_export_table();
    ASSERT_EQ(dialogs->last()->kind, ScriptedDialogs::Kind::Error);
    EXPECT_EQ(dialogs->last()->title, "导出失败");
    EXPECT_FALSE(dialogs->last()->text.isEmpty());
}

// Opening the database on the temporary folder itself makes every statement fail. The first
// capture swallows the output of opening the window, so the second holds only the page's own
// output.
TEST_F(StatsPageTest, AFailingDatabaseLeavesAMessageInEveryPart) {
    auto o = options();
    o.modules = BusinessModules{};
    // A folder where the file should be: every statement fails.
    o.modules->db = DatabaseManager::open_independent(dir.path().string(), true);
    capture_report([&] { open_window(o); });
    StatsPage* page = nullptr;
    const std::string out = capture_report([&] { page = &open_page(); });
    StatsPage& p = *page;
    EXPECT_NE(out.find("[StatsPage] 读取统计数据失败: "), std::string::npos) << out;
    EXPECT_EQ(child<QTreeWidget>(&p, "tree")->topLevelItemCount(), 0);
    // The summary still names the range even though nothing could be read.
    EXPECT_TRUE(child<QLabel>(&p, "summaryLabel")->text().startsWith("2026-03-01 至 2026-03-15："));
    EXPECT_FALSE(p.daily_chart->placeholder_text().isEmpty());
    EXPECT_FALSE(p.type_chart->placeholder_text().isEmpty());
    // Exporting nothing says so instead of writing an empty report.
    p._on_export_report();
    EXPECT_EQ(dialogs->last()->text, "当前区间没有可导出的数据");
}

// With empty modules there is no database, and the summary and top chart say so.
TEST_F(StatsPageTest, WithoutADatabase) {
    auto o = options();
    o.modules = BusinessModules{};
    open_window(o);
    StatsPage& p = open_page();
    EXPECT_TRUE(child<QLabel>(&p, "summaryLabel")->text().contains("数据库未初始化"));
    EXPECT_EQ(p.top_chart->placeholder_text(), "数据库未初始化");
}

}  // namespace
