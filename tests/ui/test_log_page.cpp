/*
 * Checks the window's log page against two log files written in SetUp, a journal kept in the
 * database and scripted dialogs. Each test reaches the page through open_page, which points it at
 * the test log file and waits for its background load before any rows are read. Rows come back
 * newest first as string lists, and column picks one field from each: for log rows the level is at
 * 1, the logger at 2 and the message at 3; for journal rows the user is at 1, the type at 2 and
 * the detail at 3. Filtering, following and export are driven by calling the page's slots
 * directly.
 */
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTableView>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>

#include "base/config.h"
#include "core/operation_journal.h"
#include "ui/log_page.h"
#include "ui/theme.h"
#include "ui_test_support.h"

using namespace ergovant;
using namespace ergovant::testing;

namespace {

class LogPageTest : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        log_file = dir.file("system.log");
        // The rotated file holds the older day and ends with an ERROR whose traceback lines have
        // no timestamp, so they join that record.
        write(log_file + ".1",
              "2026-03-14 08:00:00 [INFO] root - 昨天启动\n"
              "2026-03-14 08:00:05 [ERROR] collector - 采集失败\n"
              "Traceback (most recent call last):\n"
              "  File x\n");
        // The line without a time joins the WARNING above it, so the two files give four records
        // in all.
        write(log_file,
              "2026-03-15 09:00:00 [WARNING] db - 数据库繁忙\n"
              "bad line without a time\n"
              "2026-03-15 09:30:00 [DEBUG] root - 细节\n");
    }
    void write(const std::string& path, const std::string& text) {
        std::ofstream out(path, std::ios::binary);
        out << text;
    }
    // Reuses a window the test has already opened with its own options, or opens one with the
    // defaults. EXPECT is used here, not ASSERT, because an ASSERT cannot return from a function
    // that returns a value.
    LogPage& open_page() {
        MainWindow& w = window ? *window : open_window();
        w.show_page("log");
        auto* p = dynamic_cast<LogPage*>(w.cached_page("log"));
        EXPECT_NE(p, nullptr);
        p->set_log_file(log_file);
        EXPECT_TRUE(p->wait_for_load(10000));
        return *p;
    }
    // Each row must have at least c + 1 fields.
    QStringList column(const std::vector<QStringList>& rows, int c) {
        QStringList out;
        for (const auto& r : rows) out << r[c];
        return out;
    }
    std::string log_file;
};

// Newest first across both files: 09:30 DEBUG, 09:00 WARNING, then yesterday's 08:00:05 ERROR and
// 08:00:00 INFO. Continuation lines stay in the message with their newlines.
TEST_F(LogPageTest, RotatedFilesNewestFirstWithMultiLineRecordsAndColours) {
    LogPage& p = open_page();
    EXPECT_TRUE(dialogs->requests.empty());
    const auto rows = p.log_rows();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(column(rows, 3),
              QStringList({"细节", "数据库繁忙\nbad line without a time",
                           "采集失败\nTraceback (most recent call last):\n  File x", "昨天启动"}));
    // Shown: the first line of a multi-line record, coloured by its level.
    const QModelIndex error_row = child<QTableView>(&p, "logView")->model()->index(2, 3);
    // Row 2 is the ERROR; the cell shows only its first line followed by a marker for the hidden
    // lines.
    EXPECT_EQ(error_row.data().toString(), "采集失败  …");
    EXPECT_EQ(error_row.data(Qt::ForegroundRole).value<QColor>(), QColor(to_qstring(config::COLOR_ALARM)));
    // Row 1, column 1 is the level cell of the WARNING record.
    EXPECT_EQ(child<QTableView>(&p, "logView")->model()->index(1, 1).data(Qt::ForegroundRole).value<QColor>(),
              QColor(to_qstring(config::COLOR_WARNING)));
}

TEST_F(LogPageTest, FiltersAndRefusedDates) {
    LogPage& p = open_page();
    child<QComboBox>(&p, "levelCombo")->setCurrentIndex(3);  // WARNING and above
    ASSERT_TRUE(p._on_filter());
    // Index 3 keeps WARNING and ERROR; DEBUG and INFO drop out.
    EXPECT_EQ(column(p.log_rows(), 1), QStringList({"WARNING", "ERROR"}));

    child<QComboBox>(&p, "levelCombo")->setCurrentIndex(0);
    child<QLineEdit>(&p, "fromEntry")->setText("2026-03-15");
    ASSERT_TRUE(p._on_filter());
    // A start date alone keeps both records of that day.
    EXPECT_EQ(p.log_rows().size(), 2u);
    child<QLineEdit>(&p, "fromEntry")->clear();
    child<QLineEdit>(&p, "toEntry")->setText("2026-03-14");
    // The logger match ignores case, so COLLECTOR finds the single collector record on or before
    // the end date.
    child<QLineEdit>(&p, "loggerEntry")->setText("COLLECTOR");
    ASSERT_TRUE(p._on_filter());
    EXPECT_EQ(column(p.log_rows(), 3).size(), 1);
    child<QLineEdit>(&p, "loggerEntry")->clear();
    child<QLineEdit>(&p, "toEntry")->clear();
    // The text match also searches continuation lines and ignores case: only the ERROR with the
    // traceback is left.
    child<QLineEdit>(&p, "textEntry")->setText("traceback");
    ASSERT_TRUE(p._on_filter());
    EXPECT_EQ(column(p.log_rows(), 2), QStringList({"collector"}));

    // A refused date keeps what was typed and the rows shown.
    child<QLineEdit>(&p, "fromEntry")->setText("2026-13-01");
    // Month 13 is refused: the slot returns false, the error label explains, and the one row from
    // the last accepted filter stays.
    EXPECT_FALSE(p._on_filter());
    EXPECT_FALSE(child<QLabel>(&p, "fromError")->text().isEmpty());
    EXPECT_EQ(child<QLineEdit>(&p, "fromEntry")->text(), "2026-13-01");
    EXPECT_EQ(p.log_rows().size(), 1u);
    child<QLineEdit>(&p, "fromEntry")->setText("2026-03-15");
    child<QLineEdit>(&p, "toEntry")->setText("2026-03-14");
    // An end date before the start date is refused too, with its message under the end field.
    EXPECT_FALSE(p._on_filter());
    EXPECT_EQ(child<QLabel>(&p, "toError")->text(), "结束日期不能早于开始日期");
}

TEST_F(LogPageTest, FollowModeShowsNewRecordsAndARotation) {
    LogPage& p = open_page();
    {
        std::ofstream out(log_file, std::ios::binary | std::ios::app);
        out << "2026-03-15 10:00:00 [CRITICAL] root - 新记录\n";
    }
    // A tick reads the appended CRITICAL line into the shown rows without a reload.
    p._follow_tick();
    ASSERT_EQ(p.log_rows().size(), 5u);
    EXPECT_EQ(p.log_rows().front()[3], "新记录");

    // Rotated: system.log becomes .1 and a new file starts.
    std::filesystem::rename(log_file + ".1", log_file + ".2");
    std::filesystem::rename(log_file, log_file + ".1");
    write(log_file, "2026-03-15 10:05:00 [INFO] root - 轮转后\n");
    // After the renames this tick sees a new file and reloads in the background: 2 records now in
    // .2, 3 in .1 and 1 new make six.
    p._follow_tick();
    ASSERT_TRUE(p.wait_for_load(10000));
    EXPECT_EQ(p.log_rows().size(), 6u);
    EXPECT_EQ(p.log_rows().front()[3], "轮转后");
}

TEST_F(LogPageTest, JournalTabAndExportOfWhatIsShown) {
    OperationJournal journal(db, clock, std::string("tester"));
    // Two journal entries for the tester user; the newer must come first on the page.
    ASSERT_TRUE(journal.record("数据库备份", "备份完成"));
    ASSERT_TRUE(journal.record("修改碳排放因子", "0.5703 -> 0.6"));
    LogPage& p = open_page();
    p.refresh();
    EXPECT_EQ(column(p.journal_rows(), 2), QStringList({"修改碳排放因子", "数据库备份"}));
    EXPECT_EQ(p.journal_rows()[0][1], "tester");
    child<QComboBox>(&p, "typeCombo")->setCurrentText("数据库备份");
    ASSERT_TRUE(p._on_filter());
    EXPECT_EQ(p.journal_rows().size(), 1u);

    const auto out = dir.path() / "out";
    // The two answers are used in order: the first by the journal export, the second by the log
    // export.
    dialogs->save_file_answers = {QString::fromStdString((out / "journal.xlsx").string()),
                                  QString::fromStdString((out / "log.xlsx").string())};
    child<QTabWidget>(&p, "tabs")->setCurrentIndex(1);
    p._on_export();
    child<QTabWidget>(&p, "tabs")->setCurrentIndex(0);
    p._on_export();
    ASSERT_EQ(dialogs->count(ScriptedDialogs::Kind::Info), 2u);
    int files = 0;
    // The out directory is never created by the test, so both exports must make it and write one
    // .xlsx file each.
    for (const auto& e : std::filesystem::directory_iterator(out)) files += e.path().extension() == ".xlsx";
    EXPECT_EQ(files, 2);
}

TEST_F(LogPageTest, MissingLogAndMissingDatabase) {
    auto o = options();
    // Empty modules mean no database manager. The window is opened first so open_page reuses it.
    o.modules = BusinessModules{};
    open_window(o);
    log_file = dir.file("none/system.log");
    LogPage& p = open_page();
    EXPECT_TRUE(p.log_rows().empty());
    // Without a database the journal shows one placeholder row, and the export still finds nothing
    // to write.
    ASSERT_EQ(p.journal_rows().size(), 1u);
    EXPECT_EQ(p.journal_rows()[0][3], "数据库未初始化");
    p._on_export();
    EXPECT_EQ(dialogs->last()->text, "当前没有可导出的记录");
}

}  // namespace
