/*
 * Drives the device page and its DeviceDialog inside a test main window. It covers the table's
 * layout, rows, sorting, search and filters, the details panel and chart, the add and edit form's
 * validation, deleting, CSV export and the Modbus TCP meter settings with their connection test.
 * The fixture writes devices and readings straight into the database, opens the page with
 * show_page, and works its widgets through object-name lookups and the page's test hooks. Message
 * boxes and file choosers are scripted: each request is recorded in dialogs->requests, and answers
 * are taken from yes_no_answers and save_file_answers queued beforehand. A fresh EnergyCollector
 * supplies present powers only after attach_collector.
 */
#include <QAction>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSplitter>
#include <QStandardPaths>
#include <QTest>
#include <QTreeWidget>
#include <cmath>

#include "base/common.h"
#include "base/config.h"
#include "core/device_manager.h"
#include "core/energy_collector.h"
#include "meter/meter_simulator.h"
#include "store/energy_rollup.h"
#include "ui/device_page.h"
#include "ui/theme.h"
#include "ui_test_support.h"

using namespace ergovant;
using namespace ergovant::testing;
using Kind = ScriptedDialogs::Kind;

namespace {

// An input typed into the form and the reason it is refused with.
struct RefusedInput {
    // The form key used by set_field_text, field_text and error_text.
    std::string field;
    QString typed;
    // The exact text expected beside that field. Every other field must show none.
    QString reason;
};

class DevicePageTest : public WindowFixture {
protected:
    // The base set-up runs first; QSettings is then pointed at the fixture's folder for the whole
    // test, including windows reopened later in it.
    void SetUp() override {
        WindowFixture::SetUp();
        // The remembered export folder goes to this test's own folder, never to the user's settings.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QString::fromStdString(dir.path().string()));
    }
    // The window opens only if a test has not opened one with its own modules already. The page is
    // shown before it is looked up, so layout checks see it laid out in the window.
    DevicePage& open_page() {
        if (!window) open_window();
        window->show_page("device");
        auto* p = dynamic_cast<DevicePage*>(window->cached_page("device"));
        EXPECT_NE(p, nullptr);
        return *p;
    }
    // created_at is fixed so the details panel has a known creation time. Status defaults to 运行中
    // and the cabinet to NULL.
    void add_device(int id, const std::string& name, const char* type, Value location, Value rated,
                    Value status = "运行中", Value cabinet = Value()) {
        ASSERT_EQ(
            sql_execute(*db,
                        "INSERT INTO devices (id, name, device_type, location, cabinet_id, rated_power, "
                        "status, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, '2026-03-01 08:00:00')",
                        {id, name, type, location, cabinet, rated, status}),
            1);
    }
    // The electrical values default to fixed numbers; tests that check their formatting pass their
    // own, and Value() stores NULL.
    void add_reading(int device_id, const std::string& stamp, double power, double energy,
                     Value voltage = 221.04, Value current = 12.345, Value pf = 0.9125) {
        ASSERT_EQ(
            sql_execute(*db,
                        "INSERT INTO energy_data (device_id, active_power, voltage, current, power_factor, "
                        "energy_kwh, timestamp) VALUES (?, ?, ?, ?, ?, ?, ?)",
                        {device_id, power, voltage, current, pf, energy, stamp}),
            1);
    }
    // Eight devices over the three rooms.
    void add_register() {
        // Names containing 空调 are ids 3, 5 and 6. Device 5 has the type 配电柜, so it is found by
        // name only. Device 8 has no location, rating or status.
        add_device(1, "SRV-001", "服务器", "机房A", 5.0);
        add_device(2, "SRV-002", "服务器", "机房B", 5.0);
        add_device(3, "AC-001", "精密空调", "机房A", 30.0);
        add_device(4, "SRV-003", "服务器", "机房B", 5.0);
        add_device(5, "备用空调控制器", "配电柜", "机房C", 2.0);
        add_device(6, "AC-002", "精密空调", "机房B", 30.0);
        add_device(7, "UPS-01", "UPS主机", "机房C", 200.0);
        add_device(8, "srv-lab", "服务器", Value(), Value(), Value());
    }
    // Reads the ID column of table_rows in display order, so it reflects search, filters and
    // sorting.
    static QStringList ids_of(const DevicePage& p) {
        QStringList ids;
        for (const QStringList& row : p.table_rows()) ids << row[0];
        return ids;
    }
    // Refreshes explicitly after setting the text, so the result does not depend on when typing
    // triggers a refresh.
    void search(DevicePage& p, const QString& text) {
        child<QLineEdit>(&p, "searchEntry")->setText(text);
        p.refresh();
    }
    // QComboBox::setCurrentIndex does not emit activated, which Qt sends only for user choices.
    // The signal is emitted by hand so the page reacts as it would to a pick.
    void choose(QComboBox* box, const QString& text) {
        const int index = box->findText(text);
        ASSERT_GE(index, 0) << text.toStdString();
        box->setCurrentIndex(index);
        emit box->activated(index);
    }
    // Matches by the text of column 0. The order of the ids passed does not matter; the tree's own
    // order decides which selected row is topmost.
    void select_ids(DevicePage& p, const QStringList& ids) {
        child<QTreeWidget>(&p, "tree")->clearSelection();
        for (int i = 0; i < child<QTreeWidget>(&p, "tree")->topLevelItemCount(); ++i)
            if (ids.contains(child<QTreeWidget>(&p, "tree")->topLevelItem(i)->text(0)))
                child<QTreeWidget>(&p, "tree")->topLevelItem(i)->setSelected(true);
    }
    // The collector reads the devices registered when it is built; a device added afterwards has
    // no power in it.
    void attach_collector() {
        window->set_energy_collector(std::make_shared<EnergyCollector>(db, log.logger, clock));
    }
    // A filled-in form for a new server read over Modbus TCP.
    DeviceDialog* metered_form(DevicePage& p, const QString& host, const QString& port,
                               const QString& unit = "1") {
        // The Modbus choice is clicked before the meter inputs are filled, because choosing it
        // puts the defaults (port 502, unit 1) in and would overwrite values typed earlier.
        DeviceDialog* d = p._open_device_dialog();
        d->set_field_text("name", "SRV-M");
        d->set_field_text("device_type", "服务器");
        child<QRadioButton>(d, "modbusChoice")->click();
        d->set_field_text("host", host);
        d->set_field_text("port", port);
        d->set_field_text("unit_id", unit);
        return d;
    }
    // Pumps events in 20 ms slices while meter tests run, so results posted back to the window
    // thread arrive. The last processEvents delivers a result queued as the final task ended.
    // Returns false on timeout.
    static bool wait_for_meter_tests(DevicePage& p, int timeout_ms = 5000) {
        QDeadlineTimer deadline(timeout_ms);
        while (p.main_window->background_tasks().running() > 0 && !deadline.hasExpired())
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        QApplication::processEvents();
        return p.main_window->background_tasks().running() == 0;
    }
};

}  // namespace

TEST_F(DevicePageTest, TableLayoutAndToolbar) {
    // Twenty rows give enough content for the header, width and alignment checks below.
    for (int id = 1; id <= 20; ++id) add_device(id, fmt::format("SRV-{:03d}", id), "服务器", "机房A", 1.5);
    DevicePage& p = open_page();
    QApplication::processEvents();

    QStringList headings;
    for (int c = 0; c < child<QTreeWidget>(&p, "tree")->columnCount(); ++c)
        headings << child<QTreeWidget>(&p, "tree")->headerItem()->text(c);
    // Ten columns in this order; later tests find columns through column_index rather than these
    // positions.
    EXPECT_EQ(headings, QStringList({"ID", "名称", "类型", "区域", "机柜", "额定功率(kW)", "当前功率(kW)",
                                     "今日能耗(kWh)", "状态", "数据来源"}));
    EXPECT_EQ(child<QTreeWidget>(&p, "tree")->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_EQ(child<QTreeWidget>(&p, "tree")->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(child<QTreeWidget>(&p, "tree")->topLevelItem(0)->textAlignment(1), Qt::AlignCenter);
    EXPECT_EQ(child<QLabel>(&p, "countLabel")->text(), "共 20 台");
    EXPECT_TRUE(child<QLabel>(&p, "emptyLabel")->isHidden());

    // The columns fill the table's width, each at least as wide as its set width and in proportion.
    int total = 0;
    for (int c = 0; c < child<QTreeWidget>(&p, "tree")->columnCount(); ++c) {
        // Each column must be at least its declared width, and together they must fill the
        // viewport exactly. The name-to-ID width ratio may differ from the declared ratio by at
        // most 0.06.
        EXPECT_GE(child<QTreeWidget>(&p, "tree")->columnWidth(c), DevicePage::columns()[c].width) << c;
        total += child<QTreeWidget>(&p, "tree")->columnWidth(c);
    }
    EXPECT_EQ(total, child<QTreeWidget>(&p, "tree")->viewport()->width());
    const auto& cols = DevicePage::columns();
    EXPECT_NEAR(double(child<QTreeWidget>(&p, "tree")->columnWidth(1)) /
                    child<QTreeWidget>(&p, "tree")->columnWidth(0),
                double(cols[1].width) / cols[0].width, 0.06);

    // Buttons read 删除选中, 导出, 新增设备 from left to right; filters start at 全部.
    EXPECT_LT(child<QPushButton>(&p, "deleteButton")->x(), child<QPushButton>(&p, "exportButton")->x());
    EXPECT_LT(child<QPushButton>(&p, "exportButton")->x(), child<QPushButton>(&p, "addButton")->x());
    EXPECT_EQ(p.type_filter_var(), "全部");
    EXPECT_EQ(p.location_filter_var(), "全部");
    // The type filter lists 全部 followed by every configured device type. It is not editable, so
    // only listed choices are possible.
    EXPECT_EQ(child<QComboBox>(&p, "typeFilter")->count(), 1 + static_cast<int>(config::DEVICE_TYPES.size()));
    EXPECT_EQ(child<QComboBox>(&p, "locationFilter")->itemText(3), "机房C");
    EXPECT_FALSE(child<QComboBox>(&p, "typeFilter")->isEditable());
    // Before any selection: dashes, and the chart says what to do instead of drawing empty axes.
    for (const QString& field : DevicePage::basic_fields()) EXPECT_EQ(p.basic_labels.at(field)->text(), "--");
    EXPECT_EQ(p.device_chart->placeholder_text(), "请选择设备查看今日功率");
}

// From the smallest window to full HD: every toolbar button, the table and the details stay inside
// the page, the table takes the height there is, and its last row clears the horizontal scroll bar.
TEST_F(DevicePageTest, LaysOutFromTheSmallestWindowToFullHd) {
    // Forty rows are more than any of the window sizes shows, so the table always scrolls and its
    // last row is row 39.
    for (int id = 1; id <= 40; ++id) add_device(id, fmt::format("SRV-{:03d}", id), "服务器", "机房A", 1.5);
    DevicePage& p = open_page();
    struct Case {
        QSize window;
        bool toolbar_wrapped;
        bool chart_below;
    };
    // Only the smallest size wraps the toolbar and moves the chart below the details; the sizes
    // ascend, which the growing-height check relies on.
    const Case cases[] = {
        {{800, 470}, true, true},
        {{1024, 700}, false, false},
        {{1280, 800}, false, false},
        {{1920, 1080}, false, false},
    };
    int previous_rows_height = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.window.width());
        root->resize(c.window);
        // A second pass lets layout work posted during the first settle before anything is
        // measured.
        QApplication::processEvents();
        QApplication::processEvents();
        // The cases assume the window takes exactly the requested size; a clamped size would make
        // the layout checks meaningless.
        ASSERT_EQ(root->size(), c.window);
        const QRect page_rect = p.rect();
        auto inside_page = [&](QWidget* w) {
            // Maps the widget's origin into page coordinates and requires its whole rectangle
            // inside the page, not just an overlap.
            return page_rect.contains(QRect(w->mapTo(&p, QPoint(0, 0)), w->size()));
        };
        for (QWidget* w : {static_cast<QWidget*>(child<QLineEdit>(&p, "searchEntry")),
                           static_cast<QWidget*>(child<QComboBox>(&p, "locationFilter")),
                           static_cast<QWidget*>(child<QPushButton>(&p, "deleteButton")),
                           static_cast<QWidget*>(child<QPushButton>(&p, "exportButton")),
                           static_cast<QWidget*>(child<QPushButton>(&p, "addButton")),
                           static_cast<QWidget*>(child<QTreeWidget>(&p, "tree")),
                           static_cast<QWidget*>(child<QLabel>(&p, "countLabel")),
                           static_cast<QWidget*>(child<QScrollArea>(&p, "detailsScroll"))})
            EXPECT_TRUE(inside_page(w)) << w->metaObject()->className();
        EXPECT_TRUE(child<QPushButton>(&p, "addButton")->isVisible());
        EXPECT_EQ(p.toolbar_wrapped(), c.toolbar_wrapped);
        EXPECT_EQ(p.chart_below(), c.chart_below);
        EXPECT_LT(child<QPushButton>(&p, "deleteButton")->x(), child<QPushButton>(&p, "exportButton")->x());
        EXPECT_LT(child<QPushButton>(&p, "exportButton")->x(), child<QPushButton>(&p, "addButton")->x());

        // The table grows with the window and shows at least three rows.
        const int rows_height = child<QTreeWidget>(&p, "tree")->viewport()->height();
        // The table's visible height must grow strictly from each size to the next, and hold at
        // least three row heights.
        EXPECT_GT(rows_height, previous_rows_height);
        EXPECT_GE(rows_height, 3 * child<QTreeWidget>(&p, "tree")
                                       ->visualItemRect(child<QTreeWidget>(&p, "tree")->topLevelItem(0))
                                       .height());
        previous_rows_height = rows_height;

        child<QTreeWidget>(&p, "tree")->scrollToBottom();
        QApplication::processEvents();
        const QRect last =
            child<QTreeWidget>(&p, "tree")->visualItemRect(child<QTreeWidget>(&p, "tree")->topLevelItem(39));
        // The viewport excludes the scroll bars, so a last row inside it is not hidden under the
        // horizontal bar.
        EXPECT_LE(last.bottom(), child<QTreeWidget>(&p, "tree")->viewport()->height());
        EXPECT_GE(last.top(), 0);
        // Scrolling back leaves the next window size starting from the top.
        child<QTreeWidget>(&p, "tree")->scrollToTop();
    }
    // Full HD: far more than the twelve rows of a fixed-height table.
    EXPECT_GE(previous_rows_height, 16 * child<QTreeWidget>(&p, "tree")
                                             ->visualItemRect(child<QTreeWidget>(&p, "tree")->topLevelItem(0))
                                             .height());
    // Between 1024 and 800 pixels of page width the ten columns no longer fit: the horizontal bar
    // shows, and the last row still clears it (checked above).
    root->resize(1024, 700);
    QApplication::processEvents();
    EXPECT_TRUE(child<QTreeWidget>(&p, "tree")->horizontalScrollBar()->isVisible());
}

TEST_F(DevicePageTest, SearchAndFiltersCombine) {
    add_register();
    DevicePage& p = open_page();
    // With no filter and no search all eight devices are listed in ID order.
    EXPECT_EQ(ids_of(p), QStringList({"1", "2", "3", "4", "5", "6", "7", "8"}));

    struct Case {
        QString search;
        QString type;
        QString location;
        QStringList ids;
    };
    // Traced: "srv-00" matches SRV-001, SRV-002 and SRV-003 (ids 1, 2, 4) regardless of case, but
    // not srv-lab. "AC%2" reaches only AC-002, since AC-001 has no 2 after "AC". The full-width
    // blank after 空调 is trimmed as well. A blank-only search lists everything.
    const Case cases[] = {
        // Inside names, types and locations; blanks around the text do not count.
        {"空调", "全部", "全部", {"3", "5", "6"}},
        {"  空调\u3000", "全部", "全部", {"3", "5", "6"}},
        {"机房C", "全部", "全部", {"5", "7"}},
        {"   ", "全部", "全部", {"1", "2", "3", "4", "5", "6", "7", "8"}},
        // Basic Latin letters ignore case.
        {"SRV-LAB", "全部", "全部", {"8"}},
        {"srv-00", "全部", "全部", {"1", "2", "4"}},
        // A typed percent sign or underscore acts as a wildcard.
        {"SRV_00", "全部", "全部", {"1", "2", "4"}},
        {"AC%2", "全部", "全部", {"6"}},
        // Nothing typed changes the statement.
        {"' OR '1'='1", "全部", "全部", {}},
        {"\"); DROP TABLE devices; --", "全部", "全部", {}},
        // Filters alone and combined with each other and with the search.
        {"", "服务器", "全部", {"1", "2", "4", "8"}},
        {"", "服务器", "机房B", {"2", "4"}},
        {"003", "服务器", "机房B", {"4"}},
        {"", "全部", "机房A", {"1", "3"}},
        {"", "安防系统", "全部", {}},
    };
    // Every case sets the search and both filters, so nothing carries over from the case before.
    // choose emits activated, which makes the page refresh with the new search text.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.search.toStdString() + " / " + c.type.toStdString() + " / " +
                     c.location.toStdString());
        child<QLineEdit>(&p, "searchEntry")->setText(c.search);
        choose(child<QComboBox>(&p, "typeFilter"), c.type);
        choose(child<QComboBox>(&p, "locationFilter"), c.location);
        EXPECT_EQ(ids_of(p), c.ids);
    }
    EXPECT_EQ(db->get_table_count("devices"), 8);

    // The filters stay for later refreshes (the periodic one included).
    window->_periodic_refresh();
    EXPECT_EQ(ids_of(p), QStringList());
    choose(child<QComboBox>(&p, "typeFilter"), "全部");
    EXPECT_EQ(ids_of(p), QStringList({"1", "2", "3", "4", "5", "6", "7", "8"}));
}

TEST_F(DevicePageTest, RowTextsAndTodaysEnergy) {
    add_device(1, "SRV-001", "服务器", "机房A", 1234.5, "运行中", "A-01");
    add_device(2, "SRV-002", "服务器", Value(), Value(), Value());
    // A rated power stored as the text "abc" is shown as 0.00, as a missing one is.
    add_device(3, "SRV-003", "服务器", "机房B", "abc");
    // Today is 2026-03-15: the day's first second counts, the last second of yesterday does not.
    add_reading(1, "2026-03-14 23:59:59", 10.0, 500.0);
    add_reading(1, "2026-03-15 00:00:00", 10.0, 1000.0);
    add_reading(1, "2026-03-15 09:30:00", 10.0, 0.25);
    add_reading(1, "2026-03-15 09:59:30", 10.0, 0.01);
    add_reading(3, "2026-03-16 00:00:00", 10.0, 7.0);
    DevicePage& p = open_page();
    const auto rows = p.table_rows();
    ASSERT_EQ(rows.size(), 3u);
    // Without a collector there is no present power.
    EXPECT_EQ(rows[0], QStringList({"1", "SRV-001", "服务器", "机房A", "A-01", "1,234.50", "--", "1,000.26",
                                    "运行中", "模拟"}));
    // A NULL location, cabinet or status shows as an empty cell, not a dash, and the rated power
    // as 0.00.
    EXPECT_EQ(rows[1], QStringList({"2", "SRV-002", "服务器", "", "", "0.00", "--", "0.00", "", "模拟"}));
    EXPECT_EQ(rows[2][5], "0.00");
    EXPECT_EQ(rows[2][7], "0.00");
    DeviceManager manager(db, clock);
    // The day's energy column must agree with DeviceManager::calculate_device_energy_today
    // formatted to two decimals.
    EXPECT_EQ(rows[0][7], QString::fromStdString(format_number(manager.calculate_device_energy_today(1), 2)));
}

TEST_F(DevicePageTest, CurrentPowerColumnComesFromTheCollector) {
    add_device(1, "SRV-001", "服务器", "机房A", 8.0);
    add_device(2, "UPS-01", "UPS主机", "机房C", 2500.0);
    add_device(3, "PDU-1", "配电柜", "机房B", Value());
    DevicePage& p = open_page();
    // The column is found by key, so the check survives a change in column order.
    const int column = DevicePage::column_index("current_power");
    ASSERT_GE(column, 0);
    auto powers = [&] {
        QStringList texts;
        for (const QStringList& row : p.table_rows()) texts << row[column];
        return texts;
    };
    EXPECT_EQ(powers(), QStringList({"--", "--", "--"}));

    // Before its first cycle the collector puts each device at half its rated power.
    attach_collector();
    p.refresh();
    // Traced: rated 8.0 gives 4.00, rated 2500.0 gives 1,250.00, and no rating gives 0.00 rather
    // than "--".
    EXPECT_EQ(powers(), QStringList({"4.00", "1,250.00", "0.00"}));
    // A device registered after the collector started has no reading yet.
    add_device(4, "NEW-1", "服务器", "机房A", 4.0);
    p.refresh();
    // The table shows "--" for device 4 while still counting it in the total.
    EXPECT_EQ(powers(), QStringList({"4.00", "1,250.00", "0.00", "--"}));
    EXPECT_EQ(child<QLabel>(&p, "countLabel")->text(), "共 4 台");
}

TEST_F(DevicePageTest, DetailsOfTheTopmostSelectedRow) {
    add_device(1, "SRV-001", "服务器", "机房A", 8.0, "运行中", "A-01");
    add_device(2, "UPS-01", "UPS主机", Value(), Value(), "待机");
    add_reading(1, "2026-03-14 22:00:00", 3.0, 0.1);
    add_reading(1, "2026-03-15 09:00:00", 3.5, 0.1);
    // This reading and the next differ in every value, so the checks show the details come from
    // the 09:31 reading, the latest.
    add_reading(1, "2026-03-15 09:00:30", 3.25, 0.1, 219.96, 17.125, 0.8875);
    add_reading(1, "2026-03-15 09:31:00", 3.75, 0.1, 220.25, 18.5, 0.9);
    add_reading(2, "2026-03-15 09:31:00", 1.5, 0.1, Value(), Value(), Value());
    DevicePage& p = open_page();
    attach_collector();  // powers before the first cycle: half the rated power

    // Rows 1 and 2 are both selected; the tree lists device 1 first, so its details are shown.
    select_ids(p, {"2", "1"});
    EXPECT_EQ(p.basic_labels.at("设备ID")->text(), "1");
    EXPECT_EQ(p.basic_labels.at("名称")->text(), "SRV-001");
    EXPECT_EQ(p.basic_labels.at("机柜编号")->text(), "A-01");
    EXPECT_EQ(p.basic_labels.at("额定功率(kW)")->text(), "8.00");
    EXPECT_EQ(p.basic_labels.at("创建时间")->text(), "2026-03-01 08:00:00");
    // Present power comes from the collector (4.00 from a rating of 8); voltage, current and power
    // factor come from the latest reading.
    EXPECT_EQ(p.realtime_labels.at("实时功率(kW)")->text(), "4.00");
    EXPECT_EQ(p.realtime_labels.at("电压(V)")->text(), "220.2");  // 220.25 rounds to even
    EXPECT_EQ(p.realtime_labels.at("电流(A)")->text(), "18.50");
    EXPECT_EQ(p.realtime_labels.at("功率因数")->text(), "0.900");
    // Today's readings only; two in one minute share its position.
    EXPECT_EQ(chart_categories(p.device_chart->get_axes()), QStringList({"09:00", "09:31"}));
    EXPECT_EQ(p.device_chart->placeholder_text(), "");

    // No rated power: the collector's power is zero, so the latest reading's power is shown, and its
    // missing values count as 0.
    select_ids(p, {"2"});
    EXPECT_EQ(p.basic_labels.at("区域")->text(), "--");
    EXPECT_EQ(p.basic_labels.at("额定功率(kW)")->text(), "0.00");
    EXPECT_EQ(p.basic_labels.at("运行状态")->text(), "待机");
    // Traced: a NULL rating gives the collector a power of 0, so the page shows the 1.5 of device
    // 2's reading, and its NULL voltage and power factor read 0.0 and 0.000.
    EXPECT_EQ(p.realtime_labels.at("实时功率(kW)")->text(), "1.50");
    EXPECT_EQ(p.realtime_labels.at("电压(V)")->text(), "0.0");
    EXPECT_EQ(p.realtime_labels.at("功率因数")->text(), "0.000");

    // A device the collector never read: present power 0.00, dashes and the placeholder.
    add_device(3, "NEW-1", "服务器", "机房C", 4.0);
    p.refresh();
    select_ids(p, {"3"});
    EXPECT_EQ(p.basic_labels.at("名称")->text(), "NEW-1");
    // The details show 0.00 for a device the collector never read, while its table cell shows
    // "--".
    EXPECT_EQ(p.realtime_labels.at("实时功率(kW)")->text(), "0.00");
    for (const char* field : {"电压(V)", "电流(A)", "功率因数"})
        EXPECT_EQ(p.realtime_labels.at(QString::fromUtf8(field))->text(), "--");
    EXPECT_EQ(p.device_chart->placeholder_text(), "今日暂无采集数据");

    // A refresh keeps the selection and the details.
    window->_periodic_refresh();
    ASSERT_EQ(child<QTreeWidget>(&p, "tree")->selectedItems().size(), 1);
    EXPECT_EQ(child<QTreeWidget>(&p, "tree")->selectedItems()[0]->text(0), "3");
    EXPECT_EQ(p.basic_labels.at("名称")->text(), "NEW-1");
    ASSERT_TRUE(p.current_device.has_value());
    EXPECT_EQ(p.current_device->id, 3);
}

TEST_F(DevicePageTest, AddDialog) {
    add_device(1, "SRV-001", "服务器", "机房A", 5.0);
    DevicePage& p = open_page();
    // The add button opens the form through the page, which keeps it reachable through
    // device_dialog.
    child<QPushButton>(&p, "addButton")->click();
    DeviceDialog* dialog = p.device_dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "新增设备");
    EXPECT_EQ(dialog->windowModality(), Qt::ApplicationModal);
    EXPECT_TRUE(dialog->isVisible());
    // Whole on the screen, and as tall as the inputs of a simulated device want: nothing to scroll.
    QApplication::processEvents();
    const QRect screen = dialog->screen()->availableGeometry();
    EXPECT_TRUE(screen.contains(dialog->frameGeometry())) << screen.height() << " " << dialog->height();
    // A vertical scroll range of zero means every simulated-device input is visible without
    // scrolling.
    EXPECT_EQ(child<QScrollArea>(dialog, "formScroll")->verticalScrollBar()->maximum(), 0);
    const int simulated_height = dialog->height();
    // Modbus TCP adds its inputs: the form grows, as far as the screen allows, and scrolls beyond.
    child<QRadioButton>(dialog, "modbusChoice")->click();
    QApplication::processEvents();
    EXPECT_GT(dialog->height(), simulated_height);
    EXPECT_TRUE(screen.contains(dialog->frameGeometry()));
    // The form scrolls exactly when the dialog has reached the screen height less its frame, that
    // is when it could not grow any further.
    EXPECT_EQ(child<QScrollArea>(dialog, "formScroll")->verticalScrollBar()->maximum() > 0,
              dialog->height() >= screen.height() - (dialog->frameGeometry().height() - dialog->height()));
    child<QRadioButton>(dialog, "simulatedChoice")->click();
    QApplication::processEvents();
    // Switching back hides the meter inputs and restores the simulated height exactly.
    EXPECT_EQ(dialog->height(), simulated_height);
    for (const std::string& field : DeviceDialog::field_names())
        EXPECT_EQ(dialog->field_text(field), "") << field;
    ASSERT_NE(dialog->combo("device_type"), nullptr);
    EXPECT_TRUE(dialog->combo("device_type")->isEditable());
    EXPECT_EQ(dialog->combo("status")->count(), 4);
    EXPECT_EQ(dialog->combo("location")->itemText(1), "机房B");

    for (const std::string& field : DeviceDialog::field_names())
        EXPECT_TRUE(dialog->error_label(field)->isHidden()) << field;

    // An empty power stores none and shows 0.00; an empty state gets the register's default.
    dialog->set_field_text("name", " AC-NEW ");
    dialog->set_field_text("device_type", "精密空调");
    dialog->set_field_text("location", "机房B");
    child<QPushButton>(dialog, "saveButton")->click();
    ASSERT_EQ(dialogs->requests.size(), 1u);
    EXPECT_EQ(dialogs->last()->kind, Kind::Info);
    EXPECT_EQ(dialogs->last()->title, "成功");
    EXPECT_EQ(dialogs->last()->text, "设备已新增，ID=2");
    // The form closes after a successful save; the events are processed before device_dialog is
    // checked.
    QApplication::processEvents();
    EXPECT_EQ(p.device_dialog(), nullptr);
    const auto stored = sql_query_one(*db, "SELECT * FROM devices WHERE id = 2");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->get_text("name"), "AC-NEW");
    EXPECT_TRUE(is_null((*stored)["rated_power"]));
    EXPECT_TRUE(is_null((*stored)["cabinet_id"]));
    EXPECT_EQ(stored->get_text("status"), "运行中");
    EXPECT_EQ(p.table_rows().back(),
              QStringList({"2", "AC-NEW", "精密空调", "机房B", "", "0.00", "--", "0.00", "运行中", "模拟"}));

    // Zero is a rated power; a number may carry blanks and an exponent.
    int n = 0;
    // Traced: "0" and "-0" both store 0.0, the latter without a negative sign bit, and " 1e3 "
    // stores 1000.0. Each row is read back as the highest id.
    for (const auto& [text, stored_power] : {std::pair{"0", 0.0}, {"-0", 0.0}, {" 1e3 ", 1000.0}}) {
        SCOPED_TRACE(text);
        DeviceDialog* d = p._open_device_dialog();
        d->set_field_text("name", QStringLiteral("P%1").arg(++n));
        d->set_field_text("device_type", "服务器");
        d->set_field_text("rated_power", text);
        d->on_save();
        EXPECT_EQ(d->error_text("rated_power"), "");
        const auto row = sql_query_one(*db, "SELECT rated_power FROM devices ORDER BY id DESC LIMIT 1");
        EXPECT_EQ(row->get_double("rated_power"), stored_power);
        EXPECT_FALSE(std::signbit(*row->get_double("rated_power")));
    }
}

// Each bad input is refused beside its own field; what was typed stays, nothing is stored, and no
// message box interrupts. Correcting the input then saves.
TEST_F(DevicePageTest, FormRefusesBadInputsBesideTheirFields) {
    add_device(1, "SRV-001", "服务器", "机房A", 5.0);
    DevicePage& p = open_page();
    // The power limit is 10000 kW: 12000 and inf are too large, while -inf counts as negative and
    // nan as not a number. A type, location or status that is not in its list is refused even
    // though the type box is editable.
    const RefusedInput cases[] = {
        {"rated_power", "-5", "额定功率不能为负数"},
        {"rated_power", "abc", "功率值必须是数字"},
        {"rated_power", "inf", "功率值过大（超过 10000 kW），请检查输入"},
        {"rated_power", "-inf", "额定功率不能为负数"},
        {"rated_power", "nan", "功率值必须是数字"},
        {"rated_power", "12000", "功率值过大（超过 10000 kW），请检查输入"},
        {"device_type", "液冷单元", "请从列表中选择设备类型"},
        {"device_type", "", "请选择设备类型"},
        {"location", "机房D", "请从列表中选择所在区域"},
        {"status", "报废", "请从列表中选择运行状态"},
        {"name", "SRV-001", "已有同名设备，请使用其他名称"},
        {"name", "  ", "请填写设备名称"},
        {"name", "x; drop table devices", "设备名称包含非法字符，禁止使用 SQL 关键字或特殊符号"},
    };
    // Each case starts from a form valid in every field and spoils only one, so the refusal can be
    // traced to that field.
    for (const RefusedInput& c : cases) {
        SCOPED_TRACE(c.field + " = " + c.typed.toStdString());
        DeviceDialog* d = p._open_device_dialog();
        d->set_field_text("name", "SRV-002");
        d->set_field_text("device_type", "服务器");
        d->set_field_text("location", "机房B");
        d->set_field_text("rated_power", "7.5");
        d->set_field_text("status", "待机");
        d->set_field_text(c.field, c.typed);
        child<QPushButton>(d, "saveButton")->click();
        QApplication::processEvents();
        // The same dialog is still open after events are processed, so a refused save neither
        // closes nor replaces it.
        ASSERT_EQ(p.device_dialog(), d);
        for (const std::string& field : DeviceDialog::field_names())
            EXPECT_EQ(d->error_text(field), field == c.field ? c.reason : QString()) << field;
        EXPECT_EQ(d->field_text(c.field), c.typed);
        EXPECT_EQ(db->get_table_count("devices"), 1);
        EXPECT_TRUE(dialogs->requests.empty());

        // Corrected, the reason goes and the device is stored.
        d->set_field_text(c.field, c.field == "name" ? QStringLiteral("SRV-002") : QString());
        if (c.field == "device_type") d->set_field_text("device_type", "服务器");
        d->on_save();
        EXPECT_EQ(d->error_text(c.field), "");
        EXPECT_EQ(db->get_table_count("devices"), 2);
        ASSERT_TRUE(dialogs->last());
        EXPECT_EQ(dialogs->last()->title, "成功");
        // The stored device is removed and the recorded requests cleared, so the next case can
        // reuse the name and expect no requests.
        ASSERT_EQ(sql_execute(*db, "DELETE FROM devices WHERE name = 'SRV-002'"), 1);
        dialogs->requests.clear();
    }

    // Several bad inputs at once: each gets its reason.
    DeviceDialog* d = p._open_device_dialog();
    d->set_field_text("name", "SRV-001");
    d->set_field_text("device_type", "服务器");
    d->set_field_text("rated_power", "-1");
    d->on_save();
    // Every refusal is reported in one save: the taken name and the negative power together, and
    // nothing for the valid type.
    EXPECT_EQ(d->error_text("name"), "已有同名设备，请使用其他名称");
    EXPECT_EQ(d->error_text("rated_power"), "额定功率不能为负数");
    EXPECT_EQ(d->error_text("device_type"), "");
}

// The edit form may keep the device's own name, but not take another device's.
TEST_F(DevicePageTest, EditChecksTheNameAgainstOtherDevicesOnly) {
    add_device(1, "SRV-001", "服务器", "机房A", 5.0);
    add_device(2, "SRV-002", "服务器", "机房B", 5.0);
    DevicePage& p = open_page();
    // Row 0 is device 1; trying device 2's name must be refused and leave the stored name
    // untouched.
    DeviceDialog* d = p._open_edit_dialog(child<QTreeWidget>(&p, "tree")->topLevelItem(0));
    ASSERT_NE(d, nullptr);
    d->set_field_text("name", "SRV-002");
    d->on_save();
    EXPECT_EQ(d->error_text("name"), "已有同名设备，请使用其他名称");
    EXPECT_EQ(sql_query_one(*db, "SELECT name FROM devices WHERE id = 1")->get_text("name"), "SRV-001");
    // Keeping the device's own name passes the check, so the changed power is saved.
    d->set_field_text("name", "SRV-001");
    d->set_field_text("rated_power", "6");
    d->on_save();
    EXPECT_EQ(dialogs->last()->text, "设备信息已更新");
    EXPECT_EQ(sql_query_one(*db, "SELECT rated_power FROM devices WHERE id = 1")->get_double("rated_power"),
              6.0);
}

TEST_F(DevicePageTest, AddFailuresKeepTheDialogOpen) {
    DevicePage& p = open_page();
    // The trigger aborts every insert into devices; sql_execute returns 0 because creating it
    // writes no rows.
    ASSERT_EQ(sql_execute(*db,
                          "CREATE TRIGGER refuse_devices BEFORE INSERT ON devices BEGIN SELECT RAISE(ABORT, "
                          "'refused'); END"),
              0);
    DeviceDialog* dialog = p._open_device_dialog();
    dialog->set_field_text("name", "SRV-9");
    dialog->set_field_text("device_type", "服务器");
    capture_report([&] { dialog->on_save(); });
    EXPECT_EQ(dialogs->last()->kind, Kind::Error);
    EXPECT_EQ(dialogs->last()->title, "失败");
    // The cause comes with it, in the words of the store's failure.
    EXPECT_TRUE(dialogs->last()->text.startsWith("新增设备时出错：数据库拒绝了这次写入"))
        << dialogs->last()->text.toStdString();
    // The message ends with the trigger's own text in full-width brackets.
    EXPECT_TRUE(dialogs->last()->text.endsWith("（refused）")) << dialogs->last()->text.toStdString();
    QApplication::processEvents();
    // After a failed write the same dialog stays open with the typed name, so the user can try
    // again.
    ASSERT_EQ(p.device_dialog(), dialog);
    EXPECT_EQ(dialog->field_text("name"), "SRV-9");

    // Without the device manager the user is told so, and the dialog stays.
    auto o = options();
    BusinessModules only_db;
    only_db.db = db;
    o.modules = only_db;
    window.reset();
    open_window(o);
    DevicePage& bare = open_page();
    // Without a DeviceManager the table lists nothing even though the database holds rows.
    EXPECT_TRUE(bare.table_rows().empty());
    DeviceDialog* d = bare._open_device_dialog();
    d->set_field_text("name", "SRV-9");
    d->set_field_text("device_type", "服务器");
    d->on_save();
    EXPECT_EQ(dialogs->last()->kind, Kind::Error);
    EXPECT_EQ(dialogs->last()->title, "错误");
    EXPECT_EQ(dialogs->last()->text, "设备管理器未初始化");
    QApplication::processEvents();
    EXPECT_EQ(bare.device_dialog(), d);
}

TEST_F(DevicePageTest, EditFromTheRowMenu) {
    add_device(1, "SRV-001", "服务器", "机房A", 12.5, "维护中", "A-01");
    add_device(2, "SRV-002", "服务器", "机房B", Value());
    DevicePage& p = open_page();

    // The menu for a row holds the single edit action; the test deletes the returned menu itself
    // once done.
    QMenu* menu = p._row_menu(child<QTreeWidget>(&p, "tree")->topLevelItem(0));
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), "编辑设备");
    menu->actions()[0]->trigger();
    DeviceDialog* dialog = p.device_dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "编辑设备");
    EXPECT_EQ(dialog->device_id(), 1);
    EXPECT_EQ(dialog->field_text("name"), "SRV-001");
    EXPECT_EQ(dialog->field_text("location"), "机房A");
    EXPECT_EQ(dialog->field_text("cabinet_id"), "A-01");
    // The stored 12.5 is shown as typed, not in the table's two-decimal form.
    EXPECT_EQ(dialog->field_text("rated_power"), "12.5");
    EXPECT_EQ(dialog->field_text("status"), "维护中");
    delete menu;

    dialog->set_field_text("name", "SRV-001A");
    dialog->set_field_text("location", "");
    dialog->set_field_text("rated_power", "15");
    dialog->on_save();
    EXPECT_EQ(dialogs->last()->kind, Kind::Info);
    EXPECT_EQ(dialogs->last()->title, "成功");
    EXPECT_EQ(dialogs->last()->text, "设备信息已更新");
    QApplication::processEvents();
    EXPECT_EQ(p.device_dialog(), nullptr);
    const auto row = sql_query_one(*db, "SELECT * FROM devices WHERE id = 1");
    EXPECT_EQ(row->get_text("name"), "SRV-001A");
    // An emptied location is stored as NULL.
    EXPECT_TRUE(is_null((*row)["location"]));
    EXPECT_EQ(row->get_double("rated_power"), 15.0);
    // The update leaves created_at, the cabinet and the status untouched.
    EXPECT_EQ(row->get_text("created_at"), "2026-03-01 08:00:00");
    EXPECT_EQ(p.table_rows()[0],
              QStringList({"1", "SRV-001A", "服务器", "", "A-01", "15.00", "--", "0.00", "维护中", "模拟"}));

    // Missing values give empty inputs; a device deleted meanwhile opens no form.
    DeviceDialog* second = p._open_edit_dialog(child<QTreeWidget>(&p, "tree")->topLevelItem(1));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->field_text("rated_power"), "");
    EXPECT_EQ(second->field_text("cabinet_id"), "");
    second->close();
    sql_execute(*db, "DELETE FROM devices WHERE id = 2");
    // The row still shows device 2 after it is deleted in the database. Opening its form instead
    // warns and refreshes the list, which then holds only device 1.
    EXPECT_EQ(p._open_edit_dialog(child<QTreeWidget>(&p, "tree")->topLevelItem(1)), nullptr);
    EXPECT_EQ(dialogs->last()->kind, Kind::Warning);
    EXPECT_EQ(ids_of(p), QStringList({"1"}));
}

TEST_F(DevicePageTest, DeleteSeveralRowsWithOneFailure) {
    for (int id = 1; id <= 4; ++id) add_device(id, fmt::format("SRV-{:03d}", id), "服务器", "机房A", 5.0);
    add_reading(1, "2026-03-15 09:00:00", 2.0, 0.1);
    // The trigger refuses deleting device 3 only, so one of the three selected deletions fails.
    ASSERT_EQ(sql_execute(*db,
                          "CREATE TRIGGER keep_three BEFORE DELETE ON devices WHEN old.id = 3 BEGIN SELECT "
                          "RAISE(ABORT, 'kept'); END"),
              0);
    DevicePage& p = open_page();

    // With nothing selected the button only explains how to select; no question is asked.
    child<QPushButton>(&p, "deleteButton")->click();
    EXPECT_EQ(dialogs->last()->kind, Kind::Info);
    EXPECT_EQ(dialogs->last()->title, "提示");
    EXPECT_EQ(dialogs->last()->text, "请先选择要删除的设备（可多选）");

    // Answered no: nothing happens.
    select_ids(p, {"1", "3", "4"});
    // Each yes/no question takes the next queued answer; here the answer is no, and all four
    // devices remain.
    dialogs->yes_no_answers = {false};
    child<QPushButton>(&p, "deleteButton")->click();
    EXPECT_EQ(dialogs->last()->kind, Kind::Question);
    EXPECT_EQ(dialogs->last()->title, "确认删除");
    EXPECT_EQ(dialogs->last()->text,
              "确定要删除选中的 3 台设备吗？\n此操作不可恢复，相关能耗数据也会一并删除。");
    EXPECT_EQ(db->get_table_count("devices"), 4);

    dialogs->yes_no_answers = {true};
    capture_report([&] { child<QPushButton>(&p, "deleteButton")->click(); });
    EXPECT_EQ(dialogs->last()->kind, Kind::Warning);
    EXPECT_EQ(dialogs->last()->title, "删除完成");
    // Each failure says why.
    EXPECT_TRUE(dialogs->last()->text.startsWith("成功删除 2 台，失败 1 台。\n"))
        << dialogs->last()->text.toStdString();
    // Devices 1 and 4 are gone; device 3 is kept by the trigger and device 2 was never selected.
    EXPECT_EQ(ids_of(p), QStringList({"2", "3"}));
    // Device 1's readings remain until purge_detached_devices runs, which the test calls itself.
    ASSERT_TRUE(purge_detached_devices(*db));  // the window's background thread does this
    EXPECT_EQ(db->get_table_count("energy_data"), 0);

    select_ids(p, {"2"});
    dialogs->yes_no_answers = {true};
    child<QPushButton>(&p, "deleteButton")->click();
    EXPECT_EQ(dialogs->last()->kind, Kind::Info);
    // A deletion with no failure is confirmed as Info with the plain count.
    EXPECT_EQ(dialogs->last()->text, "成功删除 1 台设备");
    EXPECT_EQ(ids_of(p), QStringList({"3"}));
}

TEST_F(DevicePageTest, ExportWritesTheListedRowsAsCsv) {
    add_device(1, "SRV,\"A\"", "服务器", "机房A", 1234.5, "运行中", "A-01");
    add_device(2, "Line\nbreak", "精密空调", "机房A", 2.0);
    add_device(3, "Other", "照明系统", "机房C", 1.0);
    add_reading(1, "2026-03-15 08:00:00", 1.0, 0.25);
    DevicePage& p = open_page();
    // What the filters show, selected or not.
    choose(child<QComboBox>(&p, "locationFilter"), "机房A");
    select_ids(p, {"2"});

    const QString path = QString::fromStdString(dir.file("devices.csv"));
    // The answer names a file with no extension; the export adds ".csv", which path expects.
    dialogs->save_file_answers = {QString::fromStdString(dir.file("devices"))};
    child<QPushButton>(&p, "exportButton")->click();
    ASSERT_EQ(dialogs->requests.size(), 2u);
    EXPECT_EQ(dialogs->requests[0].kind, Kind::SaveFile);
    EXPECT_EQ(dialogs->requests[0].title, "导出设备列表");
    // The proposed file name carries the clock's date and time.
    EXPECT_EQ(QFileInfo(dialogs->requests[0].text).fileName(), "设备列表_20260315_100000.csv");
    EXPECT_EQ(dialogs->last()->kind, Kind::Info);
    EXPECT_EQ(dialogs->last()->title, "导出成功");
    EXPECT_EQ(dialogs->last()->text, "已导出到：\n" + path);

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Rows end with CRLF. Fields containing a comma, a quote or a line break are quoted, with
    // inner quotes doubled, so "1,234.50" is quoted while 2.00 is not.
    const QByteArray expected =
        "\xEF\xBB\xBF"
        "ID,名称,类型,区域,机柜,额定功率(kW),当前功率(kW),今日能耗(kWh),状态,数据来源\r\n"
        "1,\"SRV,\"\"A\"\"\",服务器,机房A,A-01,\"1,234.50\",--,0.25,运行中,模拟\r\n"
        "2,\"Line\nbreak\",精密空调,机房A,,2.00,--,0.00,运行中,模拟\r\n";
    EXPECT_EQ(file.readAll(), expected);
}

TEST_F(DevicePageTest, ExportRefusalsAndFailures) {
    DevicePage& p = open_page();
    // An empty list is refused before any file chooser opens.
    child<QPushButton>(&p, "exportButton")->click();
    EXPECT_EQ(dialogs->last()->kind, Kind::Info);
    EXPECT_EQ(dialogs->last()->title, "提示");
    EXPECT_EQ(dialogs->last()->text, "列表中没有数据可导出");
    EXPECT_EQ(dialogs->count(Kind::SaveFile), 0u);

    add_device(1, "SRV-001", "服务器", "机房A", 5.0);
    p.refresh();
    // Cancelled: nothing written, nothing said.
    child<QPushButton>(&p, "exportButton")->click();
    EXPECT_EQ(dialogs->last()->kind, Kind::SaveFile);

    // The folder does not exist, so writing fails and an Error request is recorded.
    dialogs->save_file_answers = {QString::fromStdString(dir.file("missing/devices.csv"))};
    child<QPushButton>(&p, "exportButton")->click();
    EXPECT_EQ(dialogs->last()->kind, Kind::Error);
    EXPECT_EQ(dialogs->last()->title, "导出失败");
    EXPECT_TRUE(dialogs->last()->text.startsWith("写入文件时出错：\n"))
        << dialogs->last()->text.toStdString();
    // The message must carry a cause after its fixed first line.
    EXPECT_GT(dialogs->last()->text.size(), QString("写入文件时出错：\n").size());
}

TEST_F(DevicePageTest, WithoutTheDatabaseTheTableStaysEmpty) {
    add_device(1, "SRV-001", "服务器", "机房A", 5.0);
    auto o = options();
    BusinessModules only_manager;
    // Only a DeviceManager is given, without the database module, so the page lists nothing even
    // though a device is stored.
    only_manager.device_mgr = std::make_shared<DeviceManager>(db, clock);
    o.modules = only_manager;
    open_window(o);
    DevicePage& p = open_page();
    EXPECT_TRUE(p.table_rows().empty());
    child<QPushButton>(&p, "deleteButton")->click();
    EXPECT_EQ(dialogs->last()->text, "请先选择要删除的设备（可多选）");
}

TEST_F(DevicePageTest, ExportStartsInDocumentsThenWhereTheLastExportWent) {
    add_device(1, "SRV-001", "服务器", "机房A", 5.0);
    DevicePage& p = open_page();
    // Clicks export with no answer queued, so the chooser is cancelled, and returns the folder of
    // the path it proposed.
    auto proposed_folder = [&] {
        child<QPushButton>(&p, "exportButton")->click();
        return QFileInfo(dialogs->last()->text).absolutePath();
    };
    QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // Falls back to the home folder when the platform's documents folder does not exist, as the
    // page is expected to.
    if (!QFileInfo(documents).isDir()) documents = QDir::homePath();
    EXPECT_EQ(proposed_folder(), QFileInfo(documents).absoluteFilePath());

    const QString exports = QString::fromStdString(dir.file("exports"));
    ASSERT_TRUE(QDir().mkpath(exports));
    // A successful export into a new folder makes it the next proposal.
    dialogs->save_file_answers = {exports + "/list.csv"};
    child<QPushButton>(&p, "exportButton")->click();
    EXPECT_EQ(dialogs->last()->title, "导出成功");
    EXPECT_EQ(proposed_folder(), exports);

    // A later session starts there too, until the folder is gone.
    window.reset();
    open_window();
    DevicePage& again = open_page();
    child<QPushButton>(&again, "exportButton")->click();
    EXPECT_EQ(QFileInfo(dialogs->last()->text).absolutePath(), exports);
    ASSERT_TRUE(QDir(exports).removeRecursively());
    child<QPushButton>(&again, "exportButton")->click();
    // Once that folder is deleted the proposal falls back to documents.
    EXPECT_EQ(QFileInfo(dialogs->last()->text).absolutePath(), QFileInfo(documents).absoluteFilePath());
}

TEST_F(DevicePageTest, SortsNumericColumnsByTheirNumbers) {
    add_device(2, "b-ups", "UPS主机", "机房C", 1200.0);
    add_device(9, "c-srv", "服务器", "机房A", 5.0);
    add_device(10, "a-ac", "精密空调", "机房B", 30.0);
    add_device(11, "d-pdu", "配电柜", "机房B", Value());
    add_reading(10, "2026-03-15 09:00:00", 3.0, 12.5);
    add_reading(9, "2026-03-15 09:00:00", 3.0, 2.25);
    DevicePage& p = open_page();
    // The collector is built before device 12 exists, so device 12 has no present power.
    attach_collector();
    add_device(12, "e-new", "服务器", "机房A", 50.0);  // unknown to the collector: "--"
    p.refresh();
    EXPECT_EQ(ids_of(p), QStringList({"2", "9", "10", "11", "12"}));

    struct Case {
        const char* column;
        Qt::SortOrder order;
        QStringList ids;
    };
    // Traced: IDs sort as numbers, so 12 comes before 2 in descending order. Names sort as text:
    // a-ac, b-ups, c-srv, d-pdu, e-new. By rating 0.00 (no rating) is lowest and 1,200.00 highest.
    // The present powers are "--", 0.00, 2.50, 15.00 and 600.00. Ties at 0.00 in the day's energy
    // come out in ID order.
    const Case cases[] = {
        {"id", Qt::DescendingOrder, {"12", "11", "10", "9", "2"}},
        {"name", Qt::AscendingOrder, {"10", "2", "9", "11", "12"}},
        // 1,200.00 is the largest, not the smallest text; a missing power counts as 0.00.
        {"rated_power", Qt::AscendingOrder, {"11", "9", "10", "12", "2"}},
        {"rated_power", Qt::DescendingOrder, {"2", "12", "10", "9", "11"}},
        // No present power sorts below every power.
        {"current_power", Qt::AscendingOrder, {"12", "11", "9", "10", "2"}},
        {"today_energy", Qt::DescendingOrder, {"10", "9", "2", "11", "12"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.column) + (c.order == Qt::AscendingOrder ? " up" : " down"));
        // Sorting is set on the tree directly; ids_of then reads the rows in their shown order.
        child<QTreeWidget>(&p, "tree")->sortByColumn(DevicePage::column_index(c.column), c.order);
        EXPECT_EQ(ids_of(p), c.ids);
    }
    // The order chosen stays over the periodic refresh.
    window->_periodic_refresh();
    EXPECT_EQ(ids_of(p), QStringList({"10", "9", "2", "11", "12"}));
}

// The periodic refresh keeps a multi-selection, the current row and the scroll position, and
// re-reads the device in the details.
TEST_F(DevicePageTest, RefreshKeepsSelectionAndScrollAndRereadsTheDetails) {
    for (int id = 1; id <= 60; ++id) add_device(id, fmt::format("SRV-{:03d}", id), "服务器", "机房A", 1.5);
    DevicePage& p = open_page();
    QApplication::processEvents();
    // Three rows far apart are selected; id 17 is topmost, so its details are shown.
    select_ids(p, {"40", "17", "52"});
    child<QTreeWidget>(&p, "tree")
        ->setCurrentItem(child<QTreeWidget>(&p, "tree")->topLevelItem(51), 0, QItemSelectionModel::NoUpdate);
    EXPECT_EQ(p.basic_labels.at("名称")->text(), "SRV-017");
    child<QTreeWidget>(&p, "tree")
        ->verticalScrollBar()
        ->setValue(child<QTreeWidget>(&p, "tree")->verticalScrollBar()->maximum() / 2);
    const int scrolled = child<QTreeWidget>(&p, "tree")->verticalScrollBar()->value();
    ASSERT_GT(scrolled, 0);

    // Another window (or the command line) renames the device shown.
    ASSERT_EQ(sql_execute(*db, "UPDATE devices SET name = 'SRV-017-B', rated_power = 2.5 WHERE id = 17"), 1);
    window->_periodic_refresh();
    QStringList selected;
    for (const QTreeWidgetItem* item : child<QTreeWidget>(&p, "tree")->selectedItems())
        selected << item->text(0);
    selected.sort();
    EXPECT_EQ(selected, QStringList({"17", "40", "52"}));
    ASSERT_NE(child<QTreeWidget>(&p, "tree")->currentItem(), nullptr);
    EXPECT_EQ(child<QTreeWidget>(&p, "tree")->currentItem()->text(0), "52");
    // The scroll position must be restored exactly, along with the selection and the current row.
    EXPECT_EQ(child<QTreeWidget>(&p, "tree")->verticalScrollBar()->value(), scrolled);
    EXPECT_EQ(p.basic_labels.at("名称")->text(), "SRV-017-B");
    // The details re-read device 17 from the database instead of keeping the old row's values.
    EXPECT_EQ(p.basic_labels.at("额定功率(kW)")->text(), "2.50");
    // A filter chosen anew starts its list at the top, even when it lists the same rows.
    choose(child<QComboBox>(&p, "locationFilter"), "机房A");
    EXPECT_EQ(child<QTreeWidget>(&p, "tree")->verticalScrollBar()->value(), 0);
    EXPECT_EQ(child<QTreeWidget>(&p, "tree")->selectedItems().size(), 3);

    // Without a selection the device shown last is read again too, also when filtered out.
    child<QTreeWidget>(&p, "tree")->clearSelection();
    // The search hides device 17, whose details are still shown.
    search(p, "SRV-00");
    ASSERT_EQ(sql_execute(*db, "UPDATE devices SET status = '维护中' WHERE id = 17"), 1);
    p.refresh();
    EXPECT_EQ(p.basic_labels.at("运行状态")->text(), "维护中");
    // Deleted elsewhere: the details empty at the next refresh.
    ASSERT_EQ(sql_execute(*db, "DELETE FROM devices WHERE id = 17"), 1);
    window->_periodic_refresh();
    // A device deleted elsewhere clears the details on the next refresh instead of keeping stale
    // values.
    EXPECT_EQ(p.basic_labels.at("名称")->text(), "--");
    EXPECT_FALSE(p.current_device.has_value());
    EXPECT_EQ(p.device_chart->placeholder_text(), "请选择设备查看今日功率");
}

TEST_F(DevicePageTest, DetailsFollowAnEditAndLeaveWithADelete) {
    add_device(1, "SRV-001", "服务器", "机房A", 8.0);
    add_device(2, "SRV-002", "服务器", "机房B", 4.0);
    DevicePage& p = open_page();
    select_ids(p, {"1"});
    DeviceDialog* d = p._open_edit_dialog(child<QTreeWidget>(&p, "tree")->topLevelItem(0));
    ASSERT_NE(d, nullptr);
    d->set_field_text("rated_power", "12");
    d->set_field_text("location", "机房C");
    d->on_save();
    EXPECT_EQ(p.basic_labels.at("额定功率(kW)")->text(), "12.00");
    EXPECT_EQ(p.basic_labels.at("区域")->text(), "机房C");
    // current_device itself holds the edited rating, not only the label.
    EXPECT_EQ(p.current_device->rated_power, 12.0);

    dialogs->yes_no_answers = {true};
    // Device 1 is still selected, so the button deletes it.
    child<QPushButton>(&p, "deleteButton")->click();
    EXPECT_EQ(dialogs->last()->text, "成功删除 1 台设备");
    for (const QString& field : DevicePage::basic_fields()) EXPECT_EQ(p.basic_labels.at(field)->text(), "--");
    for (const QString& field : DevicePage::realtime_fields())
        EXPECT_EQ(p.realtime_labels.at(field)->text(), "--");
    EXPECT_FALSE(p.current_device.has_value());
    EXPECT_EQ(p.device_chart->placeholder_text(), "请选择设备查看今日功率");
}

TEST_F(DevicePageTest, DeleteKeyAndDoubleClick) {
    for (int id = 1; id <= 3; ++id) add_device(id, fmt::format("SRV-{:03d}", id), "服务器", "机房A", 5.0);
    DevicePage& p = open_page();
    QApplication::processEvents();

    // Delete asks the very question of the button; no is no.
    select_ids(p, {"1", "3"});
    // Two answers are queued: no for the first Delete key press, yes for the second.
    dialogs->yes_no_answers = {false, true};
    QTest::keyClick(child<QTreeWidget>(&p, "tree"), Qt::Key_Delete);
    EXPECT_EQ(dialogs->last()->kind, Kind::Question);
    EXPECT_EQ(dialogs->last()->title, "确认删除");
    EXPECT_EQ(dialogs->last()->text,
              "确定要删除选中的 2 台设备吗？\n此操作不可恢复，相关能耗数据也会一并删除。");
    EXPECT_EQ(db->get_table_count("devices"), 3);
    QTest::keyClick(child<QTreeWidget>(&p, "tree"), Qt::Key_Delete);
    EXPECT_EQ(dialogs->last()->text, "成功删除 2 台设备");
    EXPECT_EQ(ids_of(p), QStringList({"2"}));
    // Other keys do not delete; Delete without a selection only says so.
    child<QTreeWidget>(&p, "tree")->clearSelection();
    // Backspace must not delete: the last message is still the earlier success.
    QTest::keyClick(child<QTreeWidget>(&p, "tree"), Qt::Key_Backspace);
    EXPECT_EQ(dialogs->last()->text, "成功删除 2 台设备");
    QTest::keyClick(child<QTreeWidget>(&p, "tree"), Qt::Key_Delete);
    EXPECT_EQ(dialogs->last()->text, "请先选择要删除的设备（可多选）");

    // A double click on a row opens its edit form.
    const QRect row =
        child<QTreeWidget>(&p, "tree")->visualItemRect(child<QTreeWidget>(&p, "tree")->topLevelItem(0));
    // The events of a real double click: press, release, press, double click, release.
    QWidget* viewport = child<QTreeWidget>(&p, "tree")->viewport();
    // A full single click first, then the second press, the double click and the release, as a
    // real double click sends them. Row 0 is device 2 after the deletions.
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, row.center());
    EXPECT_EQ(p.device_dialog(), nullptr);  // a single click only selects
    QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, row.center());
    QTest::mouseDClick(viewport, Qt::LeftButton, Qt::NoModifier, row.center());
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, row.center());
    DeviceDialog* d = p.device_dialog();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->windowTitle(), "编辑设备");
    EXPECT_EQ(d->device_id(), 2);
    // The clicks also selected the row, so the details show the device being edited.
    EXPECT_EQ(p.basic_labels.at("名称")->text(), "SRV-002");
}

TEST_F(DevicePageTest, CountAndTheLineOfAnEmptyList) {
    add_register();
    DevicePage& p = open_page();
    EXPECT_EQ(child<QLabel>(&p, "countLabel")->text(), "共 8 台");
    EXPECT_TRUE(child<QLabel>(&p, "emptyLabel")->isHidden());
    search(p, "空调");
    EXPECT_EQ(child<QLabel>(&p, "countLabel")->text(), "共 3 台");
    search(p, "no such device");
    EXPECT_EQ(child<QLabel>(&p, "countLabel")->text(), "共 0 台");
    // The empty label shows when a search matches nothing, and it lies inside the viewport.
    EXPECT_FALSE(child<QLabel>(&p, "emptyLabel")->isHidden());
    EXPECT_EQ(child<QLabel>(&p, "emptyLabel")->text(), "没有符合条件的设备");
    EXPECT_TRUE(child<QTreeWidget>(&p, "tree")
                    ->viewport()
                    ->rect()
                    .contains(child<QLabel>(&p, "emptyLabel")->geometry()));

    // An empty register says how to fill it, whatever the filters.
    ASSERT_EQ(sql_execute(*db, "DELETE FROM devices"), 8);
    p.refresh();
    EXPECT_FALSE(child<QLabel>(&p, "emptyLabel")->isHidden());
    EXPECT_TRUE(child<QLabel>(&p, "emptyLabel")
                    ->text()
                    .contains("运行 ergovant seed 生成演示数据，或在设备管理中新增设备"));
    // Clearing the search keeps the register's hint.
    search(p, "");
    EXPECT_TRUE(child<QLabel>(&p, "emptyLabel")->text().contains("运行 ergovant seed"));
    add_device(1, "SRV-001", "服务器", "机房A", 5.0);
    p.refresh();
    // The label hides again as soon as one device is listed.
    EXPECT_TRUE(child<QLabel>(&p, "emptyLabel")->isHidden());
    EXPECT_EQ(child<QLabel>(&p, "countLabel")->text(), "共 1 台");
}

// The data source travels with the device: Modbus TCP settings are stored with a new device, shown
// again by its edit form and in the table, and choosing 模拟 removes them.
TEST_F(DevicePageTest, ModbusSettingsAreStoredShownAndRemoved) {
    add_device(1, "SRV-001", "服务器", "机房A", 5.0);
    DevicePage& p = open_page();
    DeviceDialog* d = p._open_device_dialog();
    // A new device is simulated; the meter inputs show only once Modbus TCP is chosen, with defaults.
    EXPECT_TRUE(child<QRadioButton>(d, "simulatedChoice")->isChecked());
    EXPECT_TRUE(child<QWidget>(d, "meterBox")->isHidden());
    child<QRadioButton>(d, "modbusChoice")->click();
    EXPECT_TRUE(d->modbus_chosen());
    EXPECT_FALSE(child<QWidget>(d, "meterBox")->isHidden());
    EXPECT_EQ(d->field_text("port"), "502");
    EXPECT_EQ(d->field_text("unit_id"), "1");
    // The map defaults to 通用三相电表, and the box offers every register map the window has.
    EXPECT_EQ(d->field_text("register_map"), "通用三相电表");
    EXPECT_EQ(d->combo("register_map")->count(), static_cast<int>(window->register_maps().size()));
    d->close();

    // The host is typed with blanks around it and stored trimmed.
    d = metered_form(p, " 10.0.0.5 ", "1502", "3");
    child<QPushButton>(d, "saveButton")->click();
    ASSERT_TRUE(dialogs->last());
    EXPECT_EQ(dialogs->last()->text, "设备已新增，ID=2");
    auto stored = sql_query_one(*db, "SELECT * FROM device_meters");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->get_int("device_id"), 2);
    EXPECT_EQ(stored->get_text("host"), "10.0.0.5");
    EXPECT_EQ(stored->get_int("port"), 1502);
    EXPECT_EQ(stored->get_int("unit_id"), 3);
    EXPECT_EQ(stored->get_text("register_map"), "通用三相电表");
    // A new meter row is stored with enabled set to 1.
    EXPECT_EQ(stored->get_int("enabled"), 1);
    const int source = DevicePage::column_index("source");
    EXPECT_EQ(p.table_rows()[0][source], "模拟");
    // The source column reads "Modbus TCP host:port/unit"; simulated devices read 模拟.
    EXPECT_EQ(p.table_rows()[1][source], "Modbus TCP 10.0.0.5:1502/3");
    // The details say it too, for a window too narrow to show the column.
    select_ids(p, {"2"});
    EXPECT_EQ(p.basic_labels.at("数据来源")->text(), "Modbus TCP 10.0.0.5:1502/3");

    // The edit form shows the stored settings; a stored timeout the form does not show is kept.
    ASSERT_EQ(sql_execute(*db, "UPDATE device_meters SET timeout_ms = 750"), 1);
    d = p._open_edit_dialog(child<QTreeWidget>(&p, "tree")->topLevelItem(1));
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->modbus_chosen());
    EXPECT_FALSE(child<QWidget>(d, "meterBox")->isHidden());
    EXPECT_EQ(d->field_text("host"), "10.0.0.5");
    EXPECT_EQ(d->field_text("port"), "1502");
    EXPECT_EQ(d->field_text("unit_id"), "3");
    d->set_field_text("unit_id", "4");
    d->on_save();
    EXPECT_EQ(dialogs->last()->text, "设备信息已更新");
    stored = sql_query_one(*db, "SELECT * FROM device_meters");
    EXPECT_EQ(stored->get_int("unit_id"), 4);
    EXPECT_EQ(stored->get_int("timeout_ms"), 750);

    // Back to 模拟: the settings go, the device stays.
    d = p._open_edit_dialog(child<QTreeWidget>(&p, "tree")->topLevelItem(1));
    // Choosing 模拟 hides the meter inputs; saving then deletes the meter row but keeps the device.
    child<QRadioButton>(d, "simulatedChoice")->click();
    EXPECT_TRUE(child<QWidget>(d, "meterBox")->isHidden());
    d->on_save();
    EXPECT_EQ(dialogs->last()->text, "设备信息已更新");
    EXPECT_EQ(sql_query_one(*db, "SELECT COUNT(*) AS n FROM device_meters")->get_int("n"), 0);
    EXPECT_EQ(db->get_table_count("devices"), 2);
    EXPECT_EQ(p.table_rows()[1][source], "模拟");
    EXPECT_EQ(p.basic_labels.at("数据来源")->text(), "模拟");
    // The reopened form for the same device starts on the simulated choice.
    d = p._open_edit_dialog(child<QTreeWidget>(&p, "tree")->topLevelItem(1));
    EXPECT_FALSE(d->modbus_chosen());
    EXPECT_TRUE(child<QWidget>(d, "meterBox")->isHidden());
}

// Bad meter settings are refused beside their inputs like the form's other inputs, for saving and
// for testing alike; nothing is stored and no test starts.
TEST_F(DevicePageTest, BadMeterSettingsAreRefusedBesideTheirInputs) {
    DevicePage& p = open_page();
    // Ports outside 1–65535 are named with their value; text that is not an integer, or nothing,
    // gets a separate message. Unit ids must be 0–255, and -1 is refused as out of range, not as
    // text.
    const RefusedInput cases[] = {
        {"host", "", "请填写电表的主机地址"},
        {"host", "meter 1", "主机地址无效：meter 1"},
        {"port", "0", "端口应在 1–65535 之间（当前 0）"},
        {"port", "65536", "端口应在 1–65535 之间（当前 65536）"},
        {"port", "50x", "端口应为 1–65535 之间的整数"},
        {"port", "", "端口应为 1–65535 之间的整数"},
        {"unit_id", "256", "单元 ID 应在 0–255 之间（当前 256）"},
        {"unit_id", "-1", "单元 ID 应在 0–255 之间（当前 -1）"},
    };
    for (const RefusedInput& c : cases) {
        SCOPED_TRACE(c.field + " = " + c.typed.toStdString());
        DeviceDialog* d = metered_form(p, "127.0.0.1", "502");
        d->set_field_text(c.field, c.typed);
        // A refused input stops the test before any background task starts.
        child<QPushButton>(d, "testButton")->click();
        EXPECT_EQ(p.main_window->background_tasks().running(), 0u);
        EXPECT_EQ(d->error_text(c.field), c.reason);
        // Saving shows the same reason beside the same meter input and none beside the others.
        child<QPushButton>(d, "saveButton")->click();
        for (const std::string& field : DeviceDialog::meter_field_names())
            EXPECT_EQ(d->error_text(field), field == c.field ? c.reason : QString()) << field;
        EXPECT_EQ(d->field_text(c.field), c.typed);
        EXPECT_EQ(db->get_table_count("devices"), 0);
        EXPECT_TRUE(dialogs->requests.empty());
        d->close();
    }

    // Several at once, each beside its input; choosing 模拟 instead saves the device without them.
    DeviceDialog* d = metered_form(p, "", "0", "300");
    d->on_save();
    EXPECT_EQ(d->error_text("host"), "请填写电表的主机地址");
    EXPECT_EQ(d->error_text("port"), "端口应在 1–65535 之间（当前 0）");
    EXPECT_EQ(d->error_text("unit_id"), "单元 ID 应在 0–255 之间（当前 300）");
    // Switching to 模拟 clears the meter reasons, and the save then succeeds without storing any
    // meter row.
    child<QRadioButton>(d, "simulatedChoice")->click();
    EXPECT_EQ(d->error_text("host"), "");
    d->on_save();
    EXPECT_EQ(dialogs->last()->text, "设备已新增，ID=1");
    EXPECT_EQ(sql_query_one(*db, "SELECT COUNT(*) AS n FROM device_meters")->get_int("n"), 0);
}

// "测试连接" reads the meter off the window thread and shows what it got, or the failure as the read
// gave it; a result arriving after the form closed goes nowhere.
TEST_F(DevicePageTest, TestConnectionShowsTheValuesOrTheFailure) {
    // Six values are served here; the result below shows them in this order with fixed decimals.
    MeterSimulator simulator(2, [](int) {
        MeterValues v;
        v[0] = 12.345;
        v[1] = 221.3;
        v[2] = 18.6;
        v[3] = 0.95;
        v[4] = 3.2;
        v[5] = 12345.67;
        return v;
    });
    // start(0) yields the port actually used, or none if the simulator failed to start.
    const auto port = simulator.start(0);
    ASSERT_TRUE(port);
    DevicePage& p = open_page();

    DeviceDialog* d = metered_form(p, "127.0.0.1", QString::number(*port));
    child<QPushButton>(d, "testButton")->click();
    // While the read runs the button is disabled and its text says it is connecting.
    EXPECT_FALSE(child<QPushButton>(d, "testButton")->isEnabled());
    EXPECT_EQ(child<QPushButton>(d, "testButton")->text(), "正在连接…");
    ASSERT_TRUE(wait_for_meter_tests(p));
    EXPECT_TRUE(child<QPushButton>(d, "testButton")->isEnabled());
    EXPECT_EQ(child<QPushButton>(d, "testButton")->text(), "测试连接");
    QStringList lines = child<QLabel>(d, "testResult")->text().split('\n');
    // The result holds seven lines: a status line, then one per value.
    ASSERT_EQ(lines.size(), 7) << child<QLabel>(d, "testResult")->text().toStdString();
    // The time taken is shown in whole milliseconds or in seconds with two decimals, so the
    // pattern accepts both.
    EXPECT_TRUE(
        QRegularExpression(
            QStringLiteral("^连接成功（127\\.0\\.0\\.1:%1，单元 1），用时 (\\d+ 毫秒|\\d+\\.\\d\\d 秒)$")
                .arg(*port))
            .match(lines[0])
            .hasMatch())
        << lines[0].toStdString();
    lines.removeFirst();
    EXPECT_EQ(lines, QStringList({"有功功率 12.345 kW", "电压 221.30 V", "电流 18.600 A", "功率因数 0.950",
                                  "无功功率 3.200 kvar", "正向有功电能 12,345.67 kWh"}));
    // A successful read is shown in the normal colour.
    EXPECT_EQ(label_color(child<QLabel>(d, "testResult")), QColor(to_qstring(config::COLOR_NORMAL)));
    EXPECT_FALSE(child<QLabel>(d, "testResult")->isHidden());
    // Testing stores nothing.
    EXPECT_EQ(db->get_table_count("devices"), 0);

    // A changed input takes the result of the old settings away.
    d->set_field_text("unit_id", "2");
    // set_field_text does not emit textEdited, which QLineEdit sends only for user edits, so it is
    // emitted by hand to clear the old result.
    emit d->entry("unit_id")->textEdited("2");
    EXPECT_TRUE(child<QLabel>(d, "testResult")->isHidden());

    // A meter answering with an exception, and a port nobody listens on: the read's own words in
    // the alarm colour.
    simulator.set_fault(2, {MeterSimulator::Fault::Kind::exception, 2});
    child<QPushButton>(d, "testButton")->click();
    ASSERT_TRUE(wait_for_meter_tests(p));
    EXPECT_TRUE(child<QLabel>(d, "testResult")->text().startsWith("Modbus 异常码 2：非法数据地址"))
        << child<QLabel>(d, "testResult")->text().toStdString();
    EXPECT_EQ(label_color(child<QLabel>(d, "testResult")), QColor(to_qstring(config::COLOR_ALARM)));

    // Starting then stopping a second simulator leaves a port with no listener, so the connection
    // is refused.
    MeterSimulator gone(1, [](int) { return MeterValues{}; });
    const auto closed_port = gone.start(0);
    ASSERT_TRUE(closed_port);
    gone.stop();
    d->set_field_text("port", QString::number(*closed_port));
    child<QPushButton>(d, "testButton")->click();
    ASSERT_TRUE(wait_for_meter_tests(p));
    EXPECT_EQ(child<QLabel>(d, "testResult")->text(),
              QStringLiteral("连接被拒绝（127.0.0.1:%1）").arg(*closed_port));
    EXPECT_EQ(label_color(child<QLabel>(d, "testResult")), QColor(to_qstring(config::COLOR_ALARM)));
    d->close();

    // A silent meter answers only by the stored timeout; the form is closed before that.
    add_device(1, "SRV-001", "服务器", "机房A", 5.0);
    ASSERT_EQ(
        sql_execute(*db,
                    "INSERT INTO device_meters (device_id, host, port, unit_id, register_map, timeout_ms) "
                    "VALUES (1, '127.0.0.1', ?, 1, '通用三相电表', 300)",
                    {*port}),
        1);
    // The stored 300 ms timeout means the read ends only by timing out.
    simulator.set_fault(1, {MeterSimulator::Fault::Kind::silent, 0});
    p.refresh();
    d = p._open_edit_dialog(child<QTreeWidget>(&p, "tree")->topLevelItem(0));
    ASSERT_NE(d, nullptr);
    child<QPushButton>(d, "testButton")->click();
    // One read is still running when the form closes; its late result must not reach any form.
    EXPECT_EQ(p.main_window->background_tasks().running(), 1u);
    d->close();
    QApplication::processEvents();
    EXPECT_EQ(p.device_dialog(), nullptr);
    ASSERT_TRUE(wait_for_meter_tests(p));
    // A new form starts without it.
    d = p._open_edit_dialog(child<QTreeWidget>(&p, "tree")->topLevelItem(0));
    // A new form for the same device starts with no result and an enabled button.
    EXPECT_TRUE(child<QLabel>(d, "testResult")->isHidden());
    EXPECT_TRUE(child<QPushButton>(d, "testButton")->isEnabled());
}
