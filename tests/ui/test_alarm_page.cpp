/*
 * Drives the alarm page inside the window fixture: each test seeds devices and alarm records
 * straight into the fixture database with plain statements, opens the page through the main
 * window, and checks what the widgets, scripted dialogs, operation journal and exported report
 * then show. The AlarmPageTest helpers insert rows, read a record's status back, list a tree
 * column and select rows. The fixture's clock sets the handling times the tests expect: 2026-03-15
 * 10:00:00 at first, moved forward with advance_seconds.
 */
#include <fmt/format.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include "base/config.h"
#include "core/operation_journal.h"
#include "exe_runner.h"
#include "store/unit.h"
#include "ui/alarm_page.h"
#include "ui/theme.h"
#include "ui_test_support.h"

using namespace ergovant;
using namespace ergovant::testing;
using Kind = ScriptedDialogs::Kind;

namespace {

// Helpers shared by the tests; db, dialogs, clock, dir and window come from WindowFixture.
class AlarmPageTest : public WindowFixture {
protected:
    // Reuses a window that a test already opened with its own options, so that a window built
    // without an engine is not replaced. show_page builds and caches the page, and cached_page
    // then hands it back.
    AlarmPage& open_page() {
        MainWindow& w = window ? *window : open_window();
        w.show_page("alarm");
        auto* p = dynamic_cast<AlarmPage*>(w.cached_page("alarm"));
        EXPECT_NE(p, nullptr);
        return *p;
    }
    // Every device is a 10.0 server; only the name and status vary. The new id is read back as
    // MAX(id), which relies on nothing else writing between the two statements.
    std::int64_t add_device(const std::string& name, const std::string& status = "运行中") {
        sql_execute(
            *db, "INSERT INTO devices (name, device_type, rated_power, status) VALUES (?, '服务器', 10.0, ?)",
            {name, status});
        return sql_query_one(*db, "SELECT MAX(id) AS id FROM devices")->get_int("id").value();
    }
    // A null device gives an alarm for the whole site. The content joins type and time, so two
    // alarms differ in content whenever they differ in type or time.
    std::int64_t add_alarm(std::optional<std::int64_t> device, const std::string& type,
                           const std::string& level, const std::string& created,
                           const std::string& status = "未处理") {
        sql_execute(*db,
                    "INSERT INTO alarm_records (alarm_type, alarm_level, device_id, alarm_content, status, "
                    "created_at) "
                    "VALUES (?, ?, ?, ?, ?, ?)",
                    {type, level, device, type + " " + created, status, created});
        return sql_query_one(*db, "SELECT MAX(id) AS id FROM alarm_records")->get_int("id").value();
    }
    std::string status_of(std::int64_t id) {
        return sql_query_one(*db, "SELECT status FROM alarm_records WHERE id = ?", {id})
            ->get_text("status")
            .value();
    }
    // Reads top-level items only, so the alarms under a folded group are not listed.
    static QStringList column(QTreeWidget* tree, int c) {
        QStringList out;
        for (int i = 0; i < tree->topLevelItemCount(); ++i) out << tree->topLevelItem(i)->text(c);
        return out;
    }
    // Clears the selection first so that rows picked earlier do not add their ids; the indexes
    // count top-level rows only.
    static void select_rows(QTreeWidget* tree, std::initializer_list<int> rows) {
        tree->clearSelection();
        for (int r : rows) tree->topLevelItem(r)->setSelected(true);
    }
    // The alarm report's state, handling time and handler columns (H, I, J) of its data rows.
    std::string report_handling(const std::string& path) {
        // Opens the sheet 告警记录 with openpyxl, skips the header row and prints zero-based cells 7
        // to 9 of each row joined by "|", with empty cells printed as nothing, so each data row
        // gives one line ending in a newline.
        return run_command(
                   "/usr/bin/python3 -c 'import openpyxl, sys; ws = "
                   "openpyxl.load_workbook(sys.argv[1])[\"告警记录\"]; "
                   "[print(\"|\".join(str(c.value or \"\") for c in row[7:10])) for row in "
                   "ws.iter_rows(min_row=2)]' '" +
                   path + "'")
            .out;
    }
};

}  // namespace

// Device 99 was never inserted, and one alarm has no device; both must still get a device text.
TEST_F(AlarmPageTest, CountsAndTableNewestFirstWithLevelColours) {
    const auto srv = add_device("SRV-1");
    add_alarm(srv, "能耗突增", "严重", "2026-03-15 08:00:00");
    add_alarm(std::nullopt, "PUE超标", "紧急", "2026-03-15 09:00:00");
    add_alarm(srv, "设备离线", "一般", "2026-03-14 09:00:00", "已处理");
    add_alarm(99, "负载率", "严重", "2026-03-15 07:00:00", "处理中");
    AlarmPage& p = open_page();

    // The counters cover open alarms only (未处理 and 处理中): the resolved 一般 alarm leaves general at
    // 0, and the total is 4 minus that one, giving 3.
    EXPECT_EQ(child<QLabel>(&p, "urgentLabel")->text(), "1");
    EXPECT_EQ(child<QLabel>(&p, "seriousLabel")->text(), "2");
    EXPECT_EQ(child<QLabel>(&p, "generalLabel")->text(), "0");
    EXPECT_EQ(child<QLabel>(&p, "totalLabel")->text(), "3");
    // Newest first by created time, resolved rows included, since the default filters show every
    // state.
    EXPECT_EQ(column(child<QTreeWidget>(&p, "tree"), AlarmPage::TimeColumn),
              QStringList({"2026-03-15 09:00:00", "2026-03-15 08:00:00", "2026-03-15 07:00:00",
                           "2026-03-14 09:00:00"}));
    // A null device shows as 全站, and an id with no device row shows as "设备 99".
    EXPECT_EQ(column(child<QTreeWidget>(&p, "tree"), AlarmPage::DeviceColumn),
              QStringList({"全站", "SRV-1", "设备 99", "SRV-1"}));
    QTreeWidgetItem* urgent = child<QTreeWidget>(&p, "tree")->topLevelItem(0);
    // Row 0 is the 紧急 alarm (09:00), row 1 the 严重 one (08:00) and row 3 the resolved 一般 one, so
    // the three level colours are checked.
    EXPECT_EQ(urgent->background(AlarmPage::LevelColumn).color(), QColor(to_qstring(config::COLOR_ALARM)));
    EXPECT_EQ(child<QTreeWidget>(&p, "tree")->topLevelItem(1)->background(AlarmPage::LevelColumn).color(),
              QColor(to_qstring(config::COLOR_WARNING)));
    EXPECT_EQ(child<QTreeWidget>(&p, "tree")->topLevelItem(3)->background(AlarmPage::LevelColumn).color(),
              QColor(to_qstring(config::COLOR_ACCENT)));

    // Sorting by level puts the most severe first, whatever the words' own order.
    child<QTreeWidget>(&p, "tree")->sortByColumn(AlarmPage::LevelColumn, Qt::DescendingOrder);
    EXPECT_EQ(column(child<QTreeWidget>(&p, "tree"), AlarmPage::LevelColumn),
              QStringList({"紧急", "严重", "严重", "一般"}));
}

// Every case sets all four filters, so only rows passing each of them are counted.
TEST_F(AlarmPageTest, FiltersCombine) {
    const auto a = add_device("SRV-A");
    const auto b = add_device("AC-B");
    add_alarm(a, "能耗突增", "严重", "2026-03-15 08:00:00");
    add_alarm(b, "设备离线", "严重", "2026-03-15 08:01:00", "已处理");
    add_alarm(b, "能耗突增", "紧急", "2026-03-15 08:02:00", "处理中");
    add_alarm(std::nullopt, "PUE超标", "严重", "2026-03-15 08:03:00");
    AlarmPage& p = open_page();
    // For example ("全部", "严重", "全部", "AC") keeps only AC-B's resolved 设备离线 alarm, because its 紧急
    // alarm fails the level filter. "ac-b" matches AC-B regardless of case, and "全站" matches the
    // alarm without a device through its shown text.
    const struct {
        const char* state;
        const char* level;
        const char* type;
        const char* device;
        int rows;
    } cases[] = {
        {"全部", "全部", "全部", "", 4},     {"未处理", "全部", "全部", "", 2},
        {"处理中", "全部", "全部", "", 1},   {"已处理", "全部", "全部", "", 1},
        {"全部", "紧急", "全部", "", 1},     {"全部", "全部", "能耗突增", "", 2},
        {"全部", "全部", "全部", "ac-b", 2}, {"全部", "严重", "全部", "AC", 1},
        {"全部", "全部", "全部", "全站", 1},
    };
    // All filters are set again in each round, so no value is carried over from the case before.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.state) + c.level + c.type + c.device);
        child<QComboBox>(&p, "stateFilter")->setCurrentText(c.state);
        child<QComboBox>(&p, "levelFilter")->setCurrentText(c.level);
        child<QComboBox>(&p, "typeFilter")->setCurrentText(c.type);
        child<QLineEdit>(&p, "deviceFilter")->setText(c.device);
        EXPECT_EQ(child<QTreeWidget>(&p, "tree")->topLevelItemCount(), c.rows);
    }
}

TEST_F(AlarmPageTest, TakenInHandThenResolvedFillsTheJournalAndTheReport) {
    const auto srv = add_device("SRV-1");
    const auto id = add_alarm(srv, "能耗突增", "严重", "2026-03-15 08:00:00");
    AlarmPage& p = open_page();

    // Nothing selected: a hint, no form.
    EXPECT_EQ(p._on_take_in_hand(), nullptr);
    // Confirms the page gave a hint through the scripted dialogs and did not open a form.
    EXPECT_EQ(dialogs->last()->text, "请先选择要处理的告警（可多选）");

    select_rows(child<QTreeWidget>(&p, "tree"), {0});
    // The handler field starts with the login name; the test then types its own handler and note.
    HandleDialog* d = p._on_take_in_hand();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(child<QLineEdit>(d, "handlerEntry")->text(),
              QString::fromStdString(OperationJournal::login_name()));
    child<QLineEdit>(d, "handlerEntry")->setText("张三");
    child<QLineEdit>(d, "noteEntry")->setText("现场检查风扇");
    // Confirming sets 处理中 and writes the handler and the handling time, which comes from the
    // fixture clock (10:00:00).
    child<QPushButton>(d, "confirmButton")->click();
    EXPECT_EQ(status_of(id), "处理中");
    EXPECT_EQ(dialogs->last()->kind, Kind::Info);
    EXPECT_EQ(dialogs->last()->text, "已将 1 条告警设为“处理中”，处理人：张三");
    EXPECT_EQ(child<QTreeWidget>(&p, "tree")->topLevelItem(0)->text(AlarmPage::StateColumn), "处理中");
    EXPECT_EQ(child<QTreeWidget>(&p, "tree")->topLevelItem(0)->text(AlarmPage::HandlerColumn), "张三");
    EXPECT_EQ(child<QTreeWidget>(&p, "tree")->topLevelItem(0)->text(AlarmPage::HandledColumn),
              "2026-03-15 10:00:00");

    // 1800 seconds past 10:00:00 gives the 10:30:00 that is expected as the resolved time and as
    // the journal time.
    clock->advance_seconds(1800);
    select_rows(child<QTreeWidget>(&p, "tree"), {0});
    HandleDialog* r = p._on_resolve();
    ASSERT_NE(r, nullptr);
    child<QLineEdit>(r, "handlerEntry")->setText("李四");
    child<QPushButton>(r, "confirmButton")->click();
    EXPECT_EQ(status_of(id), "已处理");
    EXPECT_EQ(child<QTreeWidget>(&p, "tree")->topLevelItem(0)->text(AlarmPage::HandlerColumn), "李四");
    EXPECT_EQ(child<QTreeWidget>(&p, "tree")->topLevelItem(0)->text(AlarmPage::ResolvedColumn),
              "2026-03-15 10:30:00");
    // The resolved alarm is no longer open, so the total drops to 0.
    EXPECT_EQ(child<QLabel>(&p, "totalLabel")->text(), "0");

    // One journal row for each step. The operator is always the login name, while the typed
    // handler appears only in the content, after "；处理人：".
    const Rows journal = sql_query(
        *db,
        "SELECT operation_type, operation_content, operator, created_at FROM operation_logs ORDER BY id");
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[0].get_text("operation_type"), "告警处理中");
    EXPECT_EQ(journal[0].get_text("operation_content"),
              "告警 ID=" + std::to_string(id) + "（能耗突增）；处理人：张三；备注：现场检查风扇");
    EXPECT_EQ(journal[0].get_text("operator"), OperationJournal::login_name());
    EXPECT_EQ(journal[1].get_text("operation_type"), "告警已处理");
    EXPECT_EQ(journal[1].get_text("created_at"), "2026-03-15 10:30:00");

    // The report of the shown rows carries state, handling time and handler.
    dialogs->save_file_answers = {QString::fromStdString(dir.file("alarms.xlsx"))};
    // The report is saved as alarms_20260315_103000.xlsx, the chosen name with the clock time
    // added, and not under the name the dialog returned.
    child<QPushButton>(&p, "exportButton")->click();
    EXPECT_EQ(dialogs->last()->kind, Kind::Info) << dialogs->last()->text.toStdString();
    EXPECT_EQ(report_handling(dir.file("alarms_20260315_103000.xlsx")), "已处理|2026-03-15 10:30:00|李四\n");
}

// A failed check leaves the form open with the typed text, writes nothing and shows no message.
TEST_F(AlarmPageTest, HandlerAndNoteAreCheckedBesideTheirFields) {
    const auto id = add_alarm(std::nullopt, "PUE超标", "严重", "2026-03-15 08:00:00");
    AlarmPage& p = open_page();
    select_rows(child<QTreeWidget>(&p, "tree"), {0});
    HandleDialog* d = p._on_resolve();
    ASSERT_NE(d, nullptr);
    const struct {
        QString handler;
        QString note;
        QString handler_error;
        QString note_error;
    } cases[] = {
        {"  ", "", "处理人不能为空", ""},
        {QString(51, QChar(0x5F20)), "", "处理人长度不能超过50个字符", ""},
        {"张；三", "", "处理人不能包含“；”", ""},
        {"张三", QString(201, 'x'), "", "备注长度不能超过200个字符"},
    };
    // The cases cover a handler of spaces only (counts as empty), 51 characters (limit 50), one
    // containing "；" (the journal uses it as a separator) and a note of 201 characters (limit
    // 200).
    for (const auto& c : cases) {
        SCOPED_TRACE(c.handler.toStdString());
        child<QLineEdit>(d, "handlerEntry")->setText(c.handler);
        child<QLineEdit>(d, "noteEntry")->setText(c.note);
        // Calls the confirm handler directly; it returns with only the labels beside the fields
        // set.
        d->on_confirm();
        EXPECT_EQ(child<QLabel>(d, "handlerError")->text(), c.handler_error);
        EXPECT_EQ(child<QLabel>(d, "noteError")->text(), c.note_error);
        EXPECT_EQ(child<QLineEdit>(d, "handlerEntry")->text(), c.handler);
    }
    // The page still holds this dialog, so no case closed it.
    EXPECT_EQ(p.handle_dialog(), d);
    EXPECT_EQ(status_of(id), "未处理");
    EXPECT_EQ(db->get_table_count("operation_logs"), 0);
    EXPECT_TRUE(dialogs->requests.empty());
}

// Five open 能耗突增 alarms of one device fold into one row. The same type on another device, or an
// already resolved alarm, stays a row of its own.
TEST_F(AlarmPageTest, AFloodOfSpikeAlarmsIsOneRowAndIsResolvedAtOnce) {
    const auto hot = add_device("SRV-HOT");
    const auto other = add_device("SRV-2");
    std::vector<std::int64_t> flood;
    for (int minute = 0; minute < 5; ++minute)
        flood.push_back(add_alarm(hot, "能耗突增", "严重", fmt::format("2026-03-15 09:{:02d}:00", minute)));
    add_alarm(other, "能耗突增", "严重", "2026-03-15 08:00:00");
    add_alarm(hot, "能耗突增", "严重", "2026-03-14 08:00:00", "已处理");  // resolved: stays on its own
    AlarmPage& p = open_page();

    // Three rows: the group, SRV-2's alarm, and the resolved alarm of 03-14.
    ASSERT_EQ(child<QTreeWidget>(&p, "tree")->topLevelItemCount(), 3);
    QTreeWidgetItem* group = child<QTreeWidget>(&p, "tree")->topLevelItem(0);
    // The group shows its size, its newest time as the row time (09:04) and its oldest as the
    // first time (09:00).
    EXPECT_EQ(group->text(AlarmPage::CountColumn), "5");
    EXPECT_EQ(group->text(AlarmPage::TimeColumn), "2026-03-15 09:04:00");
    EXPECT_EQ(group->text(AlarmPage::FirstTimeColumn), "2026-03-15 09:00:00");
    // Its alarms get their rows when it is opened.
    EXPECT_EQ(group->childCount(), 0);
    // Expanding creates the child rows; before that the group has none.
    group->setExpanded(true);
    ASSERT_EQ(group->childCount(), 5);
    EXPECT_EQ(group->child(0)->text(AlarmPage::CountColumn), "1");
    // Row 1 is SRV-2's single alarm, which is a group of one.
    EXPECT_EQ(child<QTreeWidget>(&p, "tree")->topLevelItem(1)->text(AlarmPage::CountColumn), "1");

    // Unfolded, each alarm has its row.
    child<QCheckBox>(&p, "foldCheck")->setChecked(false);
    // 5 flood alarms, SRV-2's alarm and the resolved one give 7 rows.
    EXPECT_EQ(child<QTreeWidget>(&p, "tree")->topLevelItemCount(), 7);
    child<QCheckBox>(&p, "foldCheck")->setChecked(true);

    // Selecting the folded row selects all five of its alarms.
    select_rows(child<QTreeWidget>(&p, "tree"), {0});
    HandleDialog* d = p._on_resolve();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->ids().size(), 5u);
    child<QPushButton>(d, "confirmButton")->click();
    EXPECT_EQ(dialogs->last()->text,
              QString("已处理 5 条告警，处理人：") + QString::fromStdString(OperationJournal::login_name()));
    for (const auto id : flood) EXPECT_EQ(status_of(id), "已处理");
    // The journal gets one row per alarm, not one per group.
    EXPECT_EQ(
        sql_query_one(*db, "SELECT COUNT(*) AS n FROM operation_logs WHERE operation_type = '告警已处理'")
            ->get_int("n"),
        5);
    // Only SRV-2's alarm stays open.
    EXPECT_EQ(child<QLabel>(&p, "totalLabel")->text(), "1");
    EXPECT_EQ(child<QTreeWidget>(&p, "tree")->topLevelItemCount(), 7);  // resolved alarms do not fold
}

// The status bar counts open alarms by level and is refreshed here by calling the periodic refresh
// directly.
TEST_F(AlarmPageTest, StatusBarFollowsTheOpenAlarmsAndOpensThePage) {
    MainWindow& w = open_window();
    QLabel* label = w.alarm_count_label();
    EXPECT_NE(label->text().indexOf("紧急 0"), -1);
    EXPECT_NE(label->text().indexOf("严重 0"), -1);

    // Expected afterwards: 紧急 1, and 严重 2 from the 未处理 and 处理中 alarms; the resolved one is left
    // out.
    const auto a = add_alarm(std::nullopt, "PUE超标", "紧急", "2026-03-15 09:00:00");
    add_alarm(std::nullopt, "PUE超标", "严重", "2026-03-15 09:01:00");
    add_alarm(std::nullopt, "负载率", "严重", "2026-03-15 09:02:00", "处理中");
    add_alarm(std::nullopt, "负载率", "严重", "2026-03-15 09:03:00", "已处理");
    w._periodic_refresh();
    const QString text = label->text();
    // A non-zero count is drawn in the level's colour; a zero count is drawn in
    // COLOR_TEXT_SECONDARY, as the last check shows.
    EXPECT_NE(text.indexOf(QString("color:%1;\">紧急 1").arg(to_qstring(config::COLOR_ALARM))), -1)
        << text.toStdString();
    EXPECT_NE(text.indexOf(QString("color:%1;\">严重 2").arg(to_qstring(config::COLOR_WARNING))), -1)
        << text.toStdString();

    // A click opens the alarm page; resolving there updates the count at once.
    emit label->linkActivated("alarm");
    EXPECT_EQ(w.current_page_id(), "alarm");
    AlarmPage& p = *dynamic_cast<AlarmPage*>(w.cached_page("alarm"));
    // With these filters row 0 is alarm a, the only 紧急 one.
    child<QComboBox>(&p, "stateFilter")->setCurrentText("全部");
    child<QComboBox>(&p, "levelFilter")->setCurrentText("紧急");
    select_rows(child<QTreeWidget>(&p, "tree"), {0});
    p._on_resolve()->on_confirm();
    EXPECT_EQ(status_of(a), "已处理");
    // The label changes right after resolving, with no further periodic refresh.
    EXPECT_NE(
        label->text().indexOf(QString("color:%1;\">紧急 0").arg(to_qstring(config::COLOR_TEXT_SECONDARY))),
        -1);
}

// Deletion asks a yes/no question; the patrol reports what it raised.
TEST_F(AlarmPageTest, DeleteAsksFirstAndPatrolListsWhatItRaised) {
    const auto id = add_alarm(std::nullopt, "PUE超标", "严重", "2026-03-15 08:00:00");
    AlarmPage& p = open_page();
    select_rows(child<QTreeWidget>(&p, "tree"), {0});
    // The first question is answered no, and the second yes.
    dialogs->yes_no_answers = {false, true};
    child<QPushButton>(&p, "deleteButton")->click();
    EXPECT_EQ(dialogs->last()->kind, Kind::Question);
    EXPECT_EQ(db->get_table_count("alarm_records"), 1);
    child<QPushButton>(&p, "deleteButton")->click();
    EXPECT_EQ(dialogs->last()->text, "已删除 1 条告警");
    EXPECT_EQ(db->get_table_count("alarm_records"), 0);
    EXPECT_EQ(sql_query_one(*db, "SELECT operation_type FROM operation_logs")->get_text("operation_type"),
              "告警删除");
    (void)id;

    // No devices are offline yet, so the patrol raises nothing.
    child<QPushButton>(&p, "patrolButton")->click();
    EXPECT_EQ(dialogs->last()->text, "未发现新告警");
    const auto dev = add_device("SRV-OFF", "已离线");
    // The offline device gives one 严重 设备离线 alarm, shown as a warning that names the device id.
    child<QPushButton>(&p, "patrolButton")->click();
    EXPECT_EQ(dialogs->last()->kind, Kind::Warning);
    EXPECT_EQ(dialogs->last()->text,
              QString::fromStdString(
                  fmt::format("巡检发现 1 条新告警：\n[严重] 设备离线：设备 ID={} 已被标记为离线状态", dev)));
    // The deleted alarm is gone, and the tree lists only the alarm just raised.
    EXPECT_EQ(child<QTreeWidget>(&p, "tree")->topLevelItemCount(), 1);
}

// Empty business modules leave the page and the status bar without an engine.
TEST_F(AlarmPageTest, WithoutAnEngine) {
    auto o = options();
    o.modules = BusinessModules{};
    MainWindow& w = open_window(o);
    // Reuses the window built just above with the changed options.
    AlarmPage& p = open_page();
    EXPECT_EQ(child<QLabel>(&p, "totalLabel")->text(), "--");
    EXPECT_EQ(child<QLabel>(&p, "shownLabel")->text(), "告警引擎未初始化");
    EXPECT_EQ(child<QTreeWidget>(&p, "tree")->topLevelItemCount(), 0);
    // With no engine the status bar shows no count at all.
    EXPECT_TRUE(w.alarm_count_label()->text().isEmpty());
    child<QPushButton>(&p, "patrolButton")->click();
    EXPECT_EQ(dialogs->last()->text, "告警引擎未初始化");
}

TEST_F(AlarmPageTest, OnlyTheNewestRowsAreShownAndTheFiltersReachTheRest) {
    // Inserts MAX_ROWS + 1 resolved alarms in one write unit. Only i = 0, the oldest at 09:00:00,
    // is PUE超标. Minutes are i / 60 % 60 and seconds are i % 60, so i = 2000 gives 09:33:20 and
    // every time is distinct.
    db->write_unit([&](Unit& u) {
        for (std::size_t i = 0; i <= AlarmPage::MAX_ROWS; ++i)
            u.execute(
                "INSERT INTO alarm_records (alarm_type, alarm_level, alarm_content, status, created_at) "
                "VALUES (?, '一般', 'x', '已处理', ?)",
                {i == 0 ? "PUE超标" : "负载率",
                 fmt::format("2026-03-15 09:{:02d}:{:02d}", i / 60 % 60, i % 60)});
    });
    AlarmPage& p = open_page();
    // The row limit holds back the oldest record, which is the only PUE超标 alarm.
    EXPECT_EQ(child<QTreeWidget>(&p, "tree")->topLevelItemCount(), static_cast<int>(AlarmPage::MAX_ROWS));
    // The label gives rows shown against matching records, so this also fixes MAX_ROWS at 2000.
    EXPECT_EQ(child<QLabel>(&p, "shownLabel")->text(), QString("2000 行（仅最新）· 2001 条"));
    // The held-back alarm is found again, so the filter searches all records and not only the rows
    // on screen.
    child<QComboBox>(&p, "typeFilter")->setCurrentText("PUE超标");
    ASSERT_EQ(child<QTreeWidget>(&p, "tree")->topLevelItemCount(), 1);
    EXPECT_EQ(child<QLabel>(&p, "shownLabel")->text(), "1 行 · 1 条");
}
