/*
 * The device register page: a toolbar with search, two filters and three buttons sits above a
 * vertical splitter that holds the device table and a scrollable details box. refresh() rebuilds
 * the table from the DeviceManager's search and the collector's power snapshot, keeping selection,
 * current row and scroll position. Selecting a row calls show_device, which reads device_figures
 * and fills the basic info, the readings and the day's chart. Resize events caught in eventFilter
 * rearrange the toolbar, the column widths and the details layout. Add and edit open a
 * DeviceDialog without blocking; delete works on the selected rows and export writes the listed
 * rows to CSV.
 */
#include "ui/device_page.h"

#include <fmt/format.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSaveFile>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <exception>

#include "base/common.h"
#include "base/config.h"
#include "base/console.h"
#include "base/validators.h"
#include "core/device_manager.h"
#include "core/device_meter.h"
#include "core/energy_collector.h"
#include "core/operation_journal.h"
#include "ui/device_dialog.h"
#include "ui/device_item.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"
#include "ui/page_widgets.h"
#include "ui/remembered_folder.h"
#include "ui/theme.h"

namespace ergovant {

namespace {

using namespace config;

// The first entry of each filter box. refresh leaves a filter unset while its box shows this text.
constexpr const char* kAll = "全部";
constexpr const char* kSelectPrompt = "请选择设备查看今日功率";

// The settings of this program for the current user (on Linux ~/.config/Ergovant/ergovant.conf).
// Python-style floor division: a dialog wider than the page starts left of the page.
int floor_div(int a, int b) {
    int q = a / b;
    // C++ integer division truncates toward zero, so a nonzero remainder with mixed signs steps
    // down by one: -7/2 gives -3 and becomes -4, while 7/2 stays 3.
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

QString fixed(double value, int decimals) {
    // The precision is passed at run time: fixed(3.14159, 2) gives "3.14" and fixed(0.5, 3) gives
    // "0.500".
    return QString::fromStdString(fmt::format("{:.{}f}", value, decimals));
}

// A CSV field: enclosed in double quotes (inner ones doubled) when it holds a comma, a double quote
// or a line break.
QString csv_field(const QString& field) {
    if (!field.contains(',') && !field.contains('"') && !field.contains('\n') && !field.contains('\r'))
        return field;
    QString quoted = field;
    // Inner quotes are doubled before the whole field is wrapped, so the field a"b becomes "a""b",
    // and a,b becomes "a,b".
    quoted.replace('"', QStringLiteral("\"\""));
    return '"' + quoted + '"';
}

}  // namespace

// ---- the page ----------------------------------------------------------------------------------------

const std::vector<DevicePage::Column>& DevicePage::columns() {
    // Built once on first call. The order here sets each column's index in the table and in the
    // CSV heading, and the widths are the base widths that fit_columns scales.
    static const std::vector<Column> cols = {
        {"id", "ID", 50},
        {"name", "名称", 130},
        {"type", "类型", 90},
        {"location", "区域", 80},
        {"cabinet", "机柜", 80},
        {"rated_power", "额定功率(kW)", 105},
        {"current_power", "当前功率(kW)", 105},
        {"today_energy", "今日能耗(kWh)", 110},
        {"status", "状态", 70},
        // Room for "Modbus TCP" and an IPv4 address with port and unit.
        {"source", "数据来源", 215},
    };
    return cols;
}

int DevicePage::column_index(std::string_view id) {
    const auto& cols = columns();
    for (std::size_t i = 0; i < cols.size(); ++i)
        if (id == cols[i].id) return static_cast<int>(i);
    // -1 for an id that is not in the list; every caller in this file passes an id that is listed.
    return -1;
}

const QStringList& DevicePage::basic_fields() {
    static const QStringList fields = {"设备ID",       "名称",     "类型",     "区域",    "机柜编号",
                                       "额定功率(kW)", "运行状态", "数据来源", "创建时间"};
    return fields;
}

const QStringList& DevicePage::realtime_fields() {
    static const QStringList fields = {"实时功率(kW)", "电压(V)", "电流(A)", "功率因数"};
    return fields;
}

// Builds the toolbar, then the table, then the details. clear_details has to run last because it
// draws into device_chart, which build_details creates.
DevicePage::DevicePage(QWidget* parent, MainWindow* window) : Page(parent, window) {
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    page->addWidget(build_toolbar(this));

    // The table takes what height there is; the details keep their own height below it while the
    // window allows, and scroll once it does not. The user may move the border between them.
    splitter = new QSplitter(Qt::Vertical, this);
    splitter->setObjectName(QStringLiteral("splitter"));
    // Neither pane can be dragged down to nothing; the table's minimum height set in build_table
    // still applies.
    splitter->setChildrenCollapsible(false);
    splitter->setHandleWidth(5);
    splitter->setStyleSheet(QStringLiteral("QSplitter::handle { background-color: %1; }"
                                           "QSplitter::handle:hover { background-color: %2; }")
                                .arg(to_qstring(COLOR_BG), to_qstring(COLOR_BORDER)));
    splitter->addWidget(build_table(splitter));
    details_scroll = new QScrollArea(splitter);
    details_scroll->setObjectName(QStringLiteral("detailsScroll"));
    details_scroll->setFrameShape(QFrame::NoFrame);
    details_scroll->setWidgetResizable(true);
    details_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* details = build_details(details_scroll);
    details->setObjectName("deviceDetailsContent");
    details->setStyleSheet(
        QStringLiteral("QWidget#deviceDetailsContent { background-color: %1; }").arg(to_qstring(COLOR_BG)));
    details_scroll->setWidget(details);
    splitter->addWidget(details_scroll);
    // Only the table grows or shrinks when the splitter changes height. The details' share is set
    // by balance_split.
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 0);
    // After any drag by the user, balance_split stops resizing the panes, so window resizes keep
    // the user's border.
    connect(splitter, &QSplitter::splitterMoved, this, [this] { split_by_user_ = true; });
    page->addWidget(splitter, 1);
    clear_details();
}

DevicePage::~DevicePage() = default;

QString DevicePage::source_text(const std::optional<DeviceMeter>& meter) {
    // No settings and disabled settings both show as 模拟. A meter at host fe80::1, port 502, unit 1
    // reads "Modbus TCP [fe80::1]:502/1".
    if (!meter || !meter->enabled) return QStringLiteral("模拟");
    const QString host = QString::fromStdString(meter->host);
    // An IPv6 address in brackets, so that its colons are not read as the port's.
    return QStringLiteral("Modbus TCP %1:%2/%3")
        .arg(host.contains(':') ? QStringLiteral("[%1]").arg(host) : host)
        .arg(meter->port)
        .arg(meter->unit_id);
}

QWidget* DevicePage::build_toolbar(QWidget* parent) {
    auto* bar = new QWidget(parent);
    // The bar and both rows are kept so that arrange_toolbar can later move the buttons widget
    // from one row to the other.
    toolbar_ = bar;
    auto* rows = new QVBoxLayout(bar);
    rows->setContentsMargins(10, 10, 10, 5);
    rows->setSpacing(0);
    toolbar_first_row_ = new QHBoxLayout;
    toolbar_first_row_->setSpacing(0);
    toolbar_second_row_ = new QHBoxLayout;
    toolbar_second_row_->setSpacing(0);
    // This stretch comes before the buttons, so the buttons sit at the right edge once they move
    // to the second row.
    toolbar_second_row_->addStretch(1);
    rows->addLayout(toolbar_first_row_);
    rows->addLayout(toolbar_second_row_);
    const QFont font = page_font(10);

    toolbar_filters_ = new QWidget(bar);
    auto* row = new QHBoxLayout(toolbar_filters_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(form_label(toolbar_filters_, QStringLiteral("搜索："), COLOR_TEXT_PRIMARY, 10, false));
    row->addSpacing(5);
    search_entry = new QLineEdit(toolbar_filters_);
    search_entry->setObjectName(QStringLiteral("searchEntry"));
    search_entry->setFont(font);
    // Twenty characters where there is room; in a narrow window it gives way first.
    search_entry->setMinimumWidth(char_width(font, 8) + 12);
    search_entry->setMaximumWidth(char_width(font, 20) + 12);
    search_entry->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    search_entry->setStyleSheet(QStringLiteral("QLineEdit { background-color: %1; color: %2; border: 0px; }")
                                    .arg(to_qstring(COLOR_BG_SECONDARY), to_qstring(COLOR_TEXT_PRIMARY)));
    row->addWidget(search_entry, 2);
    row->addSpacing(10);

    // Each box starts with kAll and then lists the given choices, always with kAll selected. The
    // width fits ten characters plus room for the arrow.
    auto add_filter = [&](const QString& label, const auto& choices) {
        row->addWidget(form_label(toolbar_filters_, label, COLOR_TEXT_PRIMARY, 10, false));
        row->addSpacing(5);
        auto* box = new QComboBox(toolbar_filters_);
        box->setFont(font);
        box->addItem(QString::fromUtf8(kAll));
        for (std::string_view choice : choices) box->addItem(to_qstring(choice));
        box->setCurrentIndex(0);
        box->setFixedWidth(char_width(font, 10) + 30);
        row->addWidget(box);
        return box;
    };
    type_filter = add_filter(QStringLiteral("类型："), DEVICE_TYPES);
    type_filter->setObjectName(QStringLiteral("typeFilter"));
    row->addSpacing(10);
    location_filter = add_filter(QStringLiteral("区域："), DEVICE_LOCATIONS);
    location_filter->setObjectName(QStringLiteral("locationFilter"));
    // Width beyond the entry's twenty characters stays to the right, not between label and input.
    row->addStretch(1);
    toolbar_first_row_->addWidget(toolbar_filters_, 1);
    toolbar_first_row_->addSpacing(15);

    toolbar_buttons_ = new QWidget(bar);
    auto* buttons = new QHBoxLayout(toolbar_buttons_);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(0);
    delete_button = action_button(toolbar_buttons_, QStringLiteral("删除选中"), COLOR_ALARM);
    delete_button->setObjectName(QStringLiteral("deleteButton"));
    export_button = action_button(toolbar_buttons_, QStringLiteral("导出"), COLOR_ACCENT);
    export_button->setObjectName(QStringLiteral("exportButton"));
    add_button = action_button(toolbar_buttons_, QStringLiteral("新增设备"), COLOR_NORMAL);
    add_button->setObjectName(QStringLiteral("addButton"));
    for (QPushButton* button : {delete_button, export_button, add_button}) {
        buttons->addSpacing(3);
        buttons->addWidget(button);
        buttons->addSpacing(3);
    }
    toolbar_first_row_->addWidget(toolbar_buttons_);
    // The bar's own resize events go to eventFilter, which calls arrange_toolbar.
    bar->installEventFilter(this);

    // A new search or filter is a new list: it starts at its top (refresh() alone keeps the place).
    auto search_again = [this] {
        refresh();
        tree->scrollToTop();
    };
    connect(search_entry, &QLineEdit::returnPressed, this, search_again);
    // activated fires only on a choice made by the user, so a filter set from code does not run
    // the search again.
    connect(type_filter, &QComboBox::activated, this, search_again);
    connect(location_filter, &QComboBox::activated, this, search_again);
    connect(delete_button, &QPushButton::clicked, this, [this] { _on_delete_selected(); });
    connect(export_button, &QPushButton::clicked, this, [this] { _on_export(); });
    connect(add_button, &QPushButton::clicked, this, [this] { _on_add_device(); });
    return bar;
}

// One line while the filters (at their narrowest) and the buttons fit side by side; otherwise the
// buttons move to a second line at the right, so that none of them ever leaves the window.
void DevicePage::arrange_toolbar() {
    const QMargins margins = toolbar_->layout()->contentsMargins();
    // The width needed for one line: bar margins, the filters at their minimum, the 15-pixel gap
    // and the buttons at their preferred width.
    const int needed = margins.left() + toolbar_filters_->minimumSizeHint().width() + 15 +
                       toolbar_buttons_->sizeHint().width() + margins.right();
    const bool wrap = toolbar_->width() < needed;
    // The widget moves only when wrapping changes, so an ordinary resize does not remove and
    // re-add it.
    if (wrap == toolbar_wrapped_) return;
    toolbar_wrapped_ = wrap;
    if (wrap) {
        toolbar_first_row_->removeWidget(toolbar_buttons_);
        toolbar_second_row_->addWidget(toolbar_buttons_);
        // The 6-pixel top margin separates the wrapped buttons from the filters. It is cleared
        // again when they return to the first line.
        toolbar_second_row_->setContentsMargins(0, 6, 0, 0);
    } else {
        toolbar_second_row_->removeWidget(toolbar_buttons_);
        toolbar_second_row_->setContentsMargins(0, 0, 0, 0);
        toolbar_first_row_->addWidget(toolbar_buttons_);
    }
}

QWidget* DevicePage::build_table(QWidget* parent) {
    auto* holder = new QWidget(parent);
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(10, 5, 10, 0);
    layout->setSpacing(2);

    tree = new QTreeWidget(holder);
    tree->setObjectName(QStringLiteral("tree"));
    tree->setFont(page_font(10));
    tree->header()->setFont(page_font(10, true));
    tree->setRootIsDecorated(false);
    tree->setItemsExpandable(false);
    tree->setUniformRowHeights(true);
    tree->setAllColumnsShowFocus(true);
    tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    tree->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    tree->setContextMenuPolicy(Qt::CustomContextMenu);
    tree->setFocusPolicy(Qt::StrongFocus);

    QStringList headings;
    for (const Column& column : columns()) headings << QString::fromUtf8(column.heading);
    tree->setColumnCount(static_cast<int>(headings.size()));
    tree->setHeaderLabels(headings);
    QHeaderView* header = tree->header();
    header->setDefaultAlignment(Qt::AlignCenter);
    header->setStretchLastSection(false);
    header->setSectionsMovable(false);
    // The user cannot resize columns; fit_columns alone sets their widths.
    header->setSectionResizeMode(QHeaderView::Fixed);
    for (std::size_t i = 0; i < columns().size(); ++i)
        tree->setColumnWidth(static_cast<int>(i), columns()[i].width);
    // A click on a heading sorts by that column, a second click the other way round.
    tree->setSortingEnabled(true);
    // The table starts sorted by ID ascending. Rows added later take their places through
    // DeviceItem::operator<.
    tree->sortByColumn(0, Qt::AscendingOrder);

    // At least a few rows stay in sight however far the details are pulled up.
    tree->ensurePolished();
    header->ensurePolished();
    // The row height is at least TABLE_ROW_HEIGHT, or the font height plus 4. The minimum height
    // is header, three rows, the frame on both sides and the horizontal scroll bar, so three rows
    // stay visible even with that bar shown.
    const int row_height = std::max(TABLE_ROW_HEIGHT, QFontMetrics(tree->font()).height() + 4);
    tree->setMinimumHeight(header->sizeHint().height() + 3 * row_height + 2 * tree->frameWidth() +
                           tree->horizontalScrollBar()->sizeHint().height());
    // Resizes of the viewport drive fit_columns and place_empty_label. Key presses on the tree
    // itself are watched for Delete.
    tree->viewport()->installEventFilter(this);
    tree->installEventFilter(this);
    layout->addWidget(tree, 1);

    // The empty-list message is a child of the viewport, so it lies over the blank rows. It passes
    // mouse events through, so clicks and context menus still reach the tree.
    empty_label = new QLabel(tree->viewport());
    empty_label->setObjectName(QStringLiteral("emptyLabel"));
    empty_label->setFont(page_font(10));
    empty_label->setAlignment(Qt::AlignCenter);
    empty_label->setWordWrap(true);
    empty_label->setStyleSheet(QStringLiteral("QLabel { color: %1; background: transparent; }")
                                   .arg(to_qstring(COLOR_TEXT_SECONDARY)));
    empty_label->setAttribute(Qt::WA_TransparentForMouseEvents);
    empty_label->hide();

    count_label = form_label(holder, QStringLiteral("共 0 台"), COLOR_TEXT_SECONDARY, 9, false);
    count_label->setObjectName(QStringLiteral("countLabel"));
    layout->addWidget(count_label);

    connect(tree, &QTreeWidget::itemSelectionChanged, this, [this] { _on_row_select(); });
    connect(tree, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item) { _open_edit_dialog(item); });
    connect(tree, &QTreeWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { show_context_menu(pos); });
    return holder;
}

QWidget* DevicePage::build_details(QWidget* parent) {
    auto* holder = new QWidget(parent);
    auto* outer = new QVBoxLayout(holder);
    outer->setContentsMargins(10, 5, 10, 10);
    outer->setSpacing(0);

    auto* box = new QGroupBox(QStringLiteral("设备详情"), holder);
    box->setObjectName("deviceDetails");
    box->setFont(page_font(10, true));
    box->setStyleSheet(
        QStringLiteral("QGroupBox#deviceDetails { background-color: %1; border: 1px solid %2; "
                       "margin-top: 10px; padding-top: 4px; }"
                       "QGroupBox#deviceDetails::title { subcontrol-origin: margin; left: 8px; "
                       "padding: 0px 4px; color: %3; background-color: %1; }")
            .arg(to_qstring(COLOR_BG), to_qstring(COLOR_BORDER), to_qstring(COLOR_TEXT_PRIMARY)));
    outer->addWidget(box);
    details_box_ = box;
    box->installEventFilter(this);
    details_grid_ = new QGridLayout(box);
    details_grid_->setContentsMargins(10, 10, 10, 10);
    details_grid_->setHorizontalSpacing(20);
    details_grid_->setVerticalSpacing(10);

    const QFont font = page_font(10);

    // Left: register data, as wide as its content.
    auto* left = new QWidget(box);
    details_left_ = left;
    auto* left_layout = new QVBoxLayout(left);
    left_layout->setContentsMargins(0, 0, 0, 0);
    left_layout->setSpacing(0);
    left_layout->addWidget(form_label(left, QStringLiteral("基本信息"), COLOR_ACCENT, 10, true));
    auto* left_grid = new QGridLayout;
    left_grid->setContentsMargins(0, 0, 0, 0);
    left_grid->setVerticalSpacing(2);
    left_grid->setHorizontalSpacing(0);
    int r = 0;
    // basic_labels is keyed by these field texts; update_basic_info looks them up again by the
    // same strings.
    for (const QString& field : basic_fields()) {
        QLabel* name = form_label(left, field + QStringLiteral("："), COLOR_TEXT_SECONDARY, 10, false,
                                  Qt::AlignRight | Qt::AlignVCenter);
        name->setMinimumWidth(char_width(font, 14));
        QLabel* value = form_label(left, QStringLiteral("--"), COLOR_TEXT_PRIMARY, 10, true);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        left_grid->addWidget(name, r, 0);
        left_grid->addWidget(value, r, 1);
        basic_labels[field] = value;
        ++r;
    }
    left_layout->addLayout(left_grid);
    left_layout->addStretch(1);
    // Maximum policy: the column never takes more width than its content asks for, and any extra
    // goes to the chart.
    left->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    // Room for a creation time without the column jumping when one is shown.
    left->setMinimumWidth(
        char_width(font, 14) +
        QFontMetrics(page_font(10, true)).horizontalAdvance(QStringLiteral("2026-09-05 14:30:00")) + 4);

    // Then the electrical readings and the day's power. Below the readings the chart would get
    // under 100 pixels at the window's default size, too little for readable axes; beside them it
    // takes the box's whole height. Only where beside them it would be too narrow to read does it
    // go below both columns (arrange_details).
    auto* readings = new QWidget(box);
    details_readings_ = readings;
    auto* readings_layout = new QVBoxLayout(readings);
    readings_layout->setContentsMargins(0, 0, 0, 0);
    readings_layout->setSpacing(0);
    readings_layout->addWidget(form_label(readings, QStringLiteral("实时电气参数"), COLOR_ACCENT, 10, true));
    auto* readings_grid = new QGridLayout;
    readings_grid->setContentsMargins(0, 0, 0, 0);
    readings_grid->setVerticalSpacing(2);
    readings_grid->setHorizontalSpacing(0);
    r = 0;
    for (const QString& field : realtime_fields()) {
        QLabel* name = form_label(readings, field + QStringLiteral("："), COLOR_TEXT_SECONDARY, 10, false,
                                  Qt::AlignRight | Qt::AlignVCenter);
        name->setMinimumWidth(char_width(font, 16));
        QLabel* value = form_label(readings, QStringLiteral("--"), COLOR_NORMAL, 11, true);
        // Room for nine characters in the larger bold font, so that changing readings do not shift
        // the chart beside them.
        value->setMinimumWidth(char_width(page_font(11, true), 9));
        readings_grid->addWidget(name, r, 0);
        readings_grid->addWidget(value, r, 1);
        realtime_labels[field] = value;
        ++r;
    }
    readings_layout->addLayout(readings_grid);
    readings_layout->addStretch(1);
    readings->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);

    auto* trend = new QWidget(box);
    details_trend_ = trend;
    auto* trend_layout = new QVBoxLayout(trend);
    trend_layout->setContentsMargins(0, 0, 0, 0);
    trend_layout->setSpacing(0);
    trend_layout->addWidget(form_label(trend, QStringLiteral("今日功率变化趋势"), COLOR_ACCENT, 10, true));
    trend_layout->addSpacing(5);
    auto* chart_area = new QFrame(trend);
    chart_area->setObjectName("deviceChartArea");
    chart_area->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    chart_area->setMinimumHeight(150);
    device_chart = std::make_unique<ChartHelper>(chart_area, QString(), std::pair{5.0, 1.5});
    trend_layout->addWidget(chart_area, 1);

    // The two text columns keep to the top of row 0. The chart column takes all extra width and
    // row 0 takes all extra height.
    details_grid_->addWidget(left, 0, 0, Qt::AlignTop);
    details_grid_->addWidget(readings, 0, 1, Qt::AlignTop);
    details_grid_->addWidget(trend, 0, 2);
    details_grid_->setColumnStretch(2, 1);
    details_grid_->setRowStretch(0, 1);
    return holder;
}

void DevicePage::arrange_details() {
    const QMargins margins = details_grid_->contentsMargins();
    const int fixed = margins.left() + details_left_->minimumSizeHint().width() +
                      details_readings_->sizeHint().width() + 2 * details_grid_->horizontalSpacing() +
                      margins.right();
    // For example, if fixed is 650 and the box is 900 wide, 250 pixels remain, which is under 280,
    // so the chart goes below both columns spanning three cells.
    const bool below = details_box_->width() - fixed < 280;
    if (below == chart_below_) return;
    chart_below_ = below;
    // The chart is taken out of its cell before being placed in the other one, and the row stretch
    // moves with it so the chart's row takes the extra height.
    details_grid_->removeWidget(details_trend_);
    if (below) {
        details_grid_->addWidget(details_trend_, 1, 0, 1, 3);
        details_grid_->setRowStretch(0, 0);
        details_grid_->setRowStretch(1, 1);
    } else {
        details_grid_->addWidget(details_trend_, 0, 2);
        details_grid_->setRowStretch(1, 0);
        details_grid_->setRowStretch(0, 1);
    }
    // Moving the chart changes the details' preferred height, so the split between table and
    // details is worked out again.
    balance_split();
}

// Until the user moves the border, the details get the height they ask for, or a third of the
// height in a tall window so that the day's chart grows too, but never what the table needs for
// its minimum; the table gets the rest.
void DevicePage::balance_split() {
    if (split_by_user_ || !splitter) return;
    const int total = splitter->height() - splitter->handleWidth();
    // Before the splitter is laid out it has no height, and there is nothing to share.
    if (total <= 0) return;
    const int table_min = splitter->widget(0)->minimumSizeHint().height();
    const int wanted = std::max(details_scroll->widget()->sizeHint().height(), total / 3);
    // With total 600, a table minimum of 200 and a details hint of 250, wanted is max(250, 200) =
    // 250 and the sizes become {350, 250}. A hint of 500 would be capped at 400.
    const int details = std::max(0, std::min(wanted, total - table_min));
    splitter->setSizes({total - details, details});
}

void DevicePage::resizeEvent(QResizeEvent* event) {
    Page::resizeEvent(event);
    balance_split();
}

void DevicePage::place_empty_label() {
    // The message fills the viewport's height and stays 10 pixels in from each side, so wrapped
    // lines keep a margin.
    empty_label->setGeometry(tree->viewport()->rect().adjusted(10, 0, -10, 0));
}

bool DevicePage::eventFilter(QObject* watched, QEvent* event) {
    if (tree && watched == tree->viewport() && event->type() == QEvent::Resize) {
        fit_columns();
        place_empty_label();
    }
    if (watched == toolbar_ && event->type() == QEvent::Resize) arrange_toolbar();
    if (watched == details_box_ && event->type() == QEvent::Resize) arrange_details();
    if (tree && watched == tree && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Only Delete, alone or from the keypad, deletes. Returning true keeps the key from the
        // tree's own handling.
        if (key->key() == Qt::Key_Delete && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            _on_delete_selected();
            return true;
        }
    }
    // Every other event, and the resize events handled above, still go on to Page.
    return Page::eventFilter(watched, event);
}

// The columns keep their widths when the table is narrower than their sum and share any extra width
// in proportion to them, so that the table always fills its width.
void DevicePage::fit_columns() {
    const auto& cols = columns();
    int base = 0;
    for (const Column& c : cols) base += c.width;
    const int available = tree->viewport()->width();
    // When the viewport is no wider than the sum of the base widths (1035 pixels), the base widths
    // are restored and the horizontal scroll bar takes over.
    if (available <= base) {
        for (std::size_t i = 0; i < cols.size(); ++i)
            tree->setColumnWidth(static_cast<int>(i), cols[i].width);
        return;
    }
    int used = 0;
    for (std::size_t i = 0; i + 1 < cols.size(); ++i) {
        // Each column gets its share rounded down: at 1242 pixels the ID column gets 50*1242/1035
        // = 60.
        const int width = cols[i].width * available / base;
        tree->setColumnWidth(static_cast<int>(i), width);
        used += width;
    }
    // The last column takes the remainder, so the rounding losses end up there and the widths
    // always add up to the viewport width exactly.
    tree->setColumnWidth(static_cast<int>(cols.size() - 1), available - used);
}

QString DevicePage::search_var() const { return search_entry->text(); }
QString DevicePage::type_filter_var() const { return type_filter->currentText(); }
QString DevicePage::location_filter_var() const { return location_filter->currentText(); }

void DevicePage::refresh() {
    // The rebuild must not cost the user their selection, their place in the list nor the row the
    // keyboard stands on; the 30-second refresh would otherwise undo a multi-selection being made.
    QSet<QString> selected_ids;
    // Items are recreated below, so selection and current row are remembered by the id text in
    // column 0, not by item pointers.
    for (const QTreeWidgetItem* item : tree->selectedItems()) selected_ids.insert(item->text(0));
    const QString current_id = tree->currentItem() ? tree->currentItem()->text(0) : QString();
    const int vertical = tree->verticalScrollBar()->value();
    const int horizontal = tree->horizontalScrollBar()->value();

    QString empty_text;
    int listed_count = 0;
    {
        // Signals stay blocked while the table is cleared and refilled, so _on_row_select does not
        // fire for each change. The details are updated once at the end instead.
        const QSignalBlocker quiet(tree);
        tree->clear();
        const auto manager = main_window->device_manager();
        const auto db = main_window->db_manager();
        std::optional<std::vector<DeviceListEntry>> devices;
        // Without a device manager or database the table stays empty and the overlay says so.
        if (!manager || !db) {
            empty_text = QStringLiteral("数据库未连接");
        } else {
            try {
                DeviceSearch search;
                // An unset search text or filter stays empty in DeviceSearch; only a box showing
                // something other than kAll narrows the search.
                search.text = trim_text(search_var());
                if (type_filter_var() != QString::fromUtf8(kAll))
                    search.device_type = type_filter_var().toStdString();
                if (location_filter_var() != QString::fromUtf8(kAll))
                    search.location = location_filter_var().toStdString();
                devices = manager->search_devices(search);
            } catch (const std::exception& e) {
                print_line(std::string("[DevicePage] 查询设备列表失败: ") + e.what());
            }
            // An exception leaves devices empty, so the list read failure shows in the overlay
            // instead of an empty result.
            if (!devices) empty_text = QStringLiteral("读取设备列表失败");
        }

        if (devices) {
            // The collector's present powers, one copy for the whole table.
            std::optional<std::map<std::int64_t, double>> powers;
            try {
                if (const auto collector = main_window->energy_collector())
                    powers = collector->power_snapshot().device_powers;
            } catch (const std::exception& e) {
                print_line(std::string("[DevicePage] 更新实时参数失败: ") + e.what());
            }
            const int id_column = column_index("id");
            const int rated_column = column_index("rated_power");
            const int power_column = column_index("current_power");
            const int energy_column = column_index("today_energy");
            const int source_column = column_index("source");
            QList<QTreeWidgetItem*> items;
            items.reserve(static_cast<qsizetype>(devices->size()));
            for (const DeviceListEntry& entry : *devices) {
                const Device& device = entry.device;
                const std::int64_t id = device.id;
                // A device without rated power shows 0.00 and sorts as 0.
                const double rated = device.rated_power.value_or(0.0);
                std::optional<double> present;
                if (powers) {
                    const auto found = powers->find(id);
                    if (found != powers->end()) present = found->second;
                }
                const QStringList texts = {
                    QString::number(device.id),
                    QString::fromStdString(device.name),
                    QString::fromStdString(device.device_type),
                    QString::fromStdString(device.location.value_or("")),
                    QString::fromStdString(device.cabinet_id.value_or("")),
                    QString::fromStdString(format_number(rated, 2)),
                    present ? QString::fromStdString(format_number(*present, 2)) : QStringLiteral("--"),
                    QString::fromStdString(format_number(entry.today_energy_kwh, 2)),
                    QString::fromStdString(device.status.value_or("")),
                    source_text(entry.meter),
                };
                auto* item = new DeviceItem(texts);
                for (int c = 0; c < texts.size(); ++c) item->setTextAlignment(c, Qt::AlignCenter);
                // The numeric columns get their values under SortRole, so DeviceItem compares 10
                // after 9, not as text. The ID column is numeric too.
                item->setData(id_column, DeviceItem::SortRole, static_cast<double>(id));
                item->setData(rated_column, DeviceItem::SortRole, rated);
                // Without a present power the cell has no sort value, and DeviceItem sorts such
                // rows before all numbered ones.
                if (present) item->setData(power_column, DeviceItem::SortRole, *present);
                item->setData(energy_column, DeviceItem::SortRole, entry.today_energy_kwh);
                item->setToolTip(source_column, texts[source_column]);  // the whole address, when cut short
                items.append(item);
            }
            // All rows are added at once, and the active sort places them.
            tree->addTopLevelItems(items);
            listed_count = static_cast<int>(items.size());
            if (items.isEmpty()) {
                std::int64_t registered = -1;
                try {
                    // A failed count leaves registered at -1. The overlay then says that nothing
                    // matches, rather than that no devices exist.
                    registered = manager->count_devices();
                } catch (const std::exception&) {
                }
                empty_text =
                    registered == 0
                        ? QStringLiteral("暂无设备\n运行 ergovant seed 生成演示数据，或在设备管理中新增设备")
                        : QStringLiteral("没有符合条件的设备");
            }
            for (QTreeWidgetItem* item : items) {
                if (selected_ids.contains(item->text(0))) item->setSelected(true);
                // NoUpdate makes the remembered row current again without changing the selection
                // restored just above it.
                if (item->text(0) == current_id) tree->setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
            }
        }
    }
    // The count is of the rows listed under the current search, not of all registered devices.
    count_label->setText(QStringLiteral("共 %1 台").arg(listed_count));
    empty_label->setText(empty_text);
    empty_label->setVisible(!empty_text.isEmpty());
    place_empty_label();
    tree->doItemsLayout();  // the scroll ranges of the new rows, before the old positions go back
    // The old scroll positions are restored; a shorter list clamps them to its new range.
    tree->verticalScrollBar()->setValue(vertical);
    tree->horizontalScrollBar()->setValue(horizontal);

    // The details follow the register: the topmost selected row, or else the device shown last,
    // read again so that an edit shows at once and a deleted device leaves.
    if (const QTreeWidgetItem* top = topmost_selected()) {
        bool ok = false;
        const std::int64_t id = top->text(0).toLongLong(&ok);
        if (ok) show_device(id);
    } else if (current_device) {
        show_device(current_device->id);
    }
}

std::vector<QStringList> DevicePage::table_rows() const {
    std::vector<QStringList> rows;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = tree->topLevelItem(i);
        QStringList texts;
        for (int c = 0; c < tree->columnCount(); ++c) texts << item->text(c);
        rows.push_back(texts);
    }
    return rows;
}

QTreeWidgetItem* DevicePage::topmost_selected() const {
    // The top in the order shown, whatever the order of selecting.
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        if (tree->topLevelItem(i)->isSelected()) return tree->topLevelItem(i);
    return nullptr;
}

void DevicePage::_on_row_select() {
    const QTreeWidgetItem* top = topmost_selected();
    // Nothing happens when no row is selected, so clearing the selection leaves the last device's
    // details in place.
    if (!top || top->text(0).isEmpty()) return;
    bool ok = false;
    const std::int64_t device_id = top->text(0).toLongLong(&ok);
    if (!ok) return;
    show_device(device_id);
}

void DevicePage::show_device(std::int64_t device_id) {
    const auto manager = main_window->device_manager();
    if (!manager) return;

    // The collector's present power of the device (0.0 when it does not know the device).
    const auto collector = main_window->energy_collector();
    // present stays none without a collector or when its snapshot throws. When the collector does
    // not list the device it is 0.0.
    std::optional<double> present;
    try {
        if (collector) {
            const auto powers = collector->power_snapshot().device_powers;
            const auto found = powers.find(device_id);
            present = found == powers.end() ? 0.0 : found->second;
        }
    } catch (const std::exception& e) {
        print_line(std::string("[DevicePage] 更新实时参数失败: ") + e.what());
    }
    std::optional<DeviceFigures> figures;
    try {
        figures = manager->device_figures(device_id, present);
    } catch (const std::exception& e) {
        print_line(std::string("[DevicePage] 更新设备信息失败: ") + e.what());
    }
    // A read that failed carries on with empty figures: the basic info keeps its last values and
    // the chart falls back to a placeholder.
    if (figures && !figures->device) {
        // Read without failure and not registered: the device has been deleted.
        clear_details();
        return;
    }
    const DeviceFigures empty;
    const DeviceFigures& shown = figures ? *figures : empty;
    update_basic_info(device_id, shown);
    // The readings change only when both the collector and the database are there; otherwise they
    // keep their last text.
    if (collector && main_window->db_manager()) update_realtime(shown);
    update_chart(shown);
}

void DevicePage::clear_details() {
    // With current_device cleared, refresh has no device to re-read while nothing is selected.
    current_device.reset();
    for (auto& [field, label] : basic_labels) label->setText(QStringLiteral("--"));
    for (auto& [field, label] : realtime_labels) label->setText(QStringLiteral("--"));
    try {
        device_chart->clear();
        draw_placeholder(device_chart->get_axes(), QString::fromUtf8(kSelectPrompt), 10,
                         to_qstring(COLOR_TEXT_SECONDARY));
        device_chart->draw();
    } catch (const std::exception& e) {
        print_line(std::string("[DevicePage] 刷新设备图表失败: ") + e.what());
    }
}

void DevicePage::update_basic_info(std::int64_t device_id, const DeviceFigures& figures) {
    try {
        const std::optional<Device>& device = figures.device;
        if (!device) return;
        // current_device is set only here, for a device that was found. refresh reads it again
        // when no row is selected.
        current_device = device;
        auto or_dashes = [](const std::optional<std::string>& value) {
            return value && !value->empty() ? QString::fromStdString(*value) : QStringLiteral("--");
        };
        // at() throws std::out_of_range for a field missing from basic_labels, which the catch
        // below logs.
        basic_labels.at("设备ID")->setText(QString::number(device_id));
        basic_labels.at("名称")->setText(QString::fromStdString(device->name));
        basic_labels.at("类型")->setText(QString::fromStdString(device->device_type));
        basic_labels.at("区域")->setText(or_dashes(device->location));
        basic_labels.at("机柜编号")->setText(or_dashes(device->cabinet_id));
        basic_labels.at("额定功率(kW)")->setText(fixed(device->rated_power.value_or(0.0), 2));
        basic_labels.at("运行状态")->setText(QString::fromStdString(device->status.value_or("")));
        basic_labels.at("数据来源")->setText(source_text(figures.meter));
        basic_labels.at("创建时间")->setText(or_dashes(device->created_at));
    } catch (const std::exception& e) {
        print_line(std::string("[DevicePage] 更新设备信息失败: ") + e.what());
    }
}

void DevicePage::update_realtime(const DeviceFigures& figures) {
    try {
        realtime_labels.at("实时功率(kW)")->setText(fixed(figures.realtime_power, 2));
        // Without a latest reading the power is still shown, but voltage, current and power factor
        // show dashes.
        if (figures.latest) {
            realtime_labels.at("电压(V)")->setText(fixed(figures.latest->voltage, 1));
            realtime_labels.at("电流(A)")->setText(fixed(figures.latest->current, 2));
            realtime_labels.at("功率因数")->setText(fixed(figures.latest->power_factor, 3));
        } else {
            for (const char* field : {"电压(V)", "电流(A)", "功率因数"})
                realtime_labels.at(QString::fromUtf8(field))->setText(QStringLiteral("--"));
        }
    } catch (const std::exception& e) {
        print_line(std::string("[DevicePage] 更新实时参数失败: ") + e.what());
    }
}

void DevicePage::update_chart(const DeviceFigures& figures) {
    try {
        device_chart->clear();
        QChart* axes = device_chart->get_axes();
        // Without a database the chart says so instead of showing an empty day.
        if (!main_window->db_manager()) {
            draw_placeholder(axes, QStringLiteral("数据库未连接"), 10, to_qstring(COLOR_TEXT_SECONDARY));
            device_chart->draw();
            return;
        }
        if (!figures.today_power.empty()) {
            std::vector<QString> times;
            std::vector<double> powers;
            times.reserve(figures.today_power.size());
            powers.reserve(figures.today_power.size());
            for (const DayPowerPoint& point : figures.today_power) {
                const std::string& stamp = point.timestamp;
                // A stamp of 16 or more characters is cut to characters 11 to 15, which is HH:MM
                // for the form YYYY-MM-DD HH:MM:SS. Shorter stamps are shown whole.
                times.push_back(QString::fromStdString(stamp.size() >= 16 ? stamp.substr(11, 5) : stamp));
                powers.push_back(point.active_power);
            }
            draw_area_chart(axes, times, powers,
                            {.title = QString(),
                             .color = to_qstring(COLOR_ACCENT),
                             .x_label = QStringLiteral("时间"),
                             .y_label = QStringLiteral("功率(kW)")});
        } else {
            draw_placeholder(axes, QStringLiteral("今日暂无采集数据"), 10, to_qstring(COLOR_TEXT_SECONDARY));
        }
        device_chart->draw();
    } catch (const std::exception& e) {
        print_line(std::string("[DevicePage] 刷新设备图表失败: ") + e.what());
    }
}

// ---- actions -------------------------------------------------------------------------------------------

DeviceDialog* DevicePage::device_dialog() const { return dialog_.data(); }

DeviceDialog* DevicePage::_open_device_dialog(std::optional<Device> device,
                                              std::optional<DeviceMeter> meter) {
    auto* dialog = new DeviceDialog(this, std::move(device), std::move(meter));
    // dialog_ is a QPointer, so device_dialog() returns null once the dialog has deleted itself on
    // close.
    dialog_ = dialog;
    // The dialog is shown before it is placed, so its width and height are its real size when the
    // position is computed.
    dialog->show();
    // Centred over the page, once the window has its size, but whole on the screen: on a low
    // screen the page is lower than the form.
    const QPoint origin = mapToGlobal(QPoint(0, 0));
    // A page 600 wide with a form 800 wide gives floor_div(-200, 2) = -100, so the form starts 100
    // pixels left of the page.
    QPoint at(origin.x() + floor_div(width() - dialog->width(), 2),
              origin.y() + floor_div(height() - dialog->height(), 2));
    if (const QScreen* s = dialog->screen()) {
        const QRect area = s->availableGeometry();
        const QSize frame = dialog->frameGeometry().size();
        // The frame size is used because the frame is what must fit on screen. QRect's right() and
        // bottom() are inclusive, hence the +1. The clamp to left and top comes last, so a form
        // larger than the screen keeps its top-left corner in view.
        at.setX(std::max(area.left(), std::min(at.x(), area.right() + 1 - frame.width())));
        at.setY(std::max(area.top(), std::min(at.y(), area.bottom() + 1 - frame.height())));
    }
    dialog->move(at);
    dialog->activateWindow();
    return dialog;
}

void DevicePage::_on_add_device() { _open_device_dialog(); }

DeviceDialog* DevicePage::_open_edit_dialog(QTreeWidgetItem* item) {
    if (!item) return nullptr;
    bool ok = false;
    // The device id comes from column 0 of the row; a non-numeric text opens nothing.
    const std::int64_t device_id = item->text(0).toLongLong(&ok);
    if (!ok) return nullptr;
    const auto manager = main_window->device_manager();
    if (!manager) {
        main_window->dialogs().show_error(main_window->root(), QStringLiteral("错误"),
                                          QStringLiteral("设备管理器未初始化"));
        return nullptr;
    }
    // The stored device and meter settings are read again instead of taking the row's texts, so
    // the form shows what is saved now.
    std::optional<DeviceSettings> settings = manager->device_settings(device_id);
    // The device was deleted after the table was built: the user is told, and the list is rebuilt
    // without it.
    if (!settings || !settings->device) {
        main_window->dialogs().show_warning(this, QStringLiteral("提示"),
                                            QStringLiteral("未找到 ID=%1 的设备，列表将刷新").arg(device_id));
        refresh();
        return nullptr;
    }
    return _open_device_dialog(std::move(settings->device), std::move(settings->meter));
}

QMenu* DevicePage::_row_menu(QTreeWidgetItem* item) {
    auto* menu = new QMenu(this);
    // Each right-click builds a new menu, which deletes itself once closed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setFont(page_font(10));
    const QString device_id = item->text(0);
    QAction* edit = menu->addAction(QStringLiteral("编辑设备"));
    // The lambda captures the id text rather than the item, because a refresh while the menu is
    // open deletes the items.
    connect(edit, &QAction::triggered, this, [this, device_id] {
        // The table may have been rebuilt since the menu opened: find the row by its id again.
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            if (tree->topLevelItem(i)->text(0) == device_id) {
                _open_edit_dialog(tree->topLevelItem(i));
                return;
            }
        }
    });
    return menu;
}

void DevicePage::show_context_menu(const QPoint& pos) {
    QTreeWidgetItem* item = tree->itemAt(pos);
    // A right-click below the last row opens no menu.
    if (!item) return;
    _row_menu(item)->popup(tree->viewport()->mapToGlobal(pos));
}

void DevicePage::_on_delete_selected() {
    Dialogs& dialogs = main_window->dialogs();
    QStringList ids;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        // Ids are collected in display order, so deletion and the failure reasons follow the
        // table.
        if (tree->topLevelItem(i)->isSelected()) ids << tree->topLevelItem(i)->text(0);
    }
    if (ids.isEmpty()) {
        dialogs.show_info(this, QStringLiteral("提示"), QStringLiteral("请先选择要删除的设备（可多选）"));
        return;
    }
    if (!dialogs.ask_yes_no_warning(
            this, QStringLiteral("确认删除"),
            QStringLiteral("确定要删除选中的 %1 台设备吗？\n此操作不可恢复，相关能耗数据也会一并删除。")
                .arg(ids.size())))
        return;
    const auto manager = main_window->device_manager();
    if (!manager) return;

    // One journal is shared by all the deletes of this action.
    OperationJournal journal(main_window->db(), main_window->clock());
    int successes = 0;
    int failures = 0;
    QString reasons;
    for (const QString& text : ids) {
        bool ok = false;
        const std::int64_t device_id = text.toLongLong(&ok);
        // An id that does not parse becomes a refusal and is counted with the failures, without
        // reaching the manager.
        const CommandResult result = ok ? manager->delete_device(device_id, journal)
                                        : CommandResult::refuse("id", "无效的设备 ID：" + text.toStdString());
        if (result) {
            ++successes;
        } else {
            ++failures;
            // Every failure is counted, but only the first five reasons are listed, which keeps
            // the message box short.
            if (failures <= 5) reasons += QStringLiteral("\n") + QString::fromStdString(result.message());
        }
    }
    // The table is rebuilt before the summary, so the remaining rows are already visible behind
    // the message.
    refresh();
    if (failures > 0) {
        dialogs.show_warning(
            this, QStringLiteral("删除完成"),
            QStringLiteral("成功删除 %1 台，失败 %2 台。").arg(successes).arg(failures) + reasons);
    } else {
        dialogs.show_info(this, QStringLiteral("删除完成"),
                          QStringLiteral("成功删除 %1 台设备").arg(successes));
    }
}

QString DevicePage::proposed_export_name() const {
    // The clock's current time stamps the name, giving 设备列表_YYYYMMDD_HHMMSS.csv.
    return QStringLiteral("设备列表_%1.csv")
        .arg(QString::fromStdString(main_window->clock()->now().format("%Y%m%d_%H%M%S")));
}

QString DevicePage::export_folder() const {
    // The folder remembered under EXPORT_FOLDER_KEY, with last_export_folder_ passed along for
    // this session.
    return remembered_folder(EXPORT_FOLDER_KEY, last_export_folder_);
}

// A heading row from the column headings, then one line per row, each field passed through
// csv_field and each line ended by CR LF. The text goes out as UTF-8 after a fixed three-byte
// prefix.
QByteArray DevicePage::csv_bytes(const std::vector<QStringList>& rows) {
    QString text;
    auto append = [&](const QStringList& fields) {
        QStringList out;
        for (const QString& field : fields) out << csv_field(field);
        text += out.join(',') + QStringLiteral("\r\n");
    };
    QStringList heading;
    for (const Column& column : columns()) heading << QString::fromUtf8(column.heading);
    append(heading);
    for (const QStringList& row : rows) append(row);
    return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
}

void DevicePage::_on_export() {
    Dialogs& dialogs = main_window->dialogs();
    // The rows are taken from the table as shown, with its search, filters and sort order, not
    // read again from the database.
    const std::vector<QStringList> rows = table_rows();
    if (rows.empty()) {
        dialogs.show_info(this, QStringLiteral("提示"), QStringLiteral("列表中没有数据可导出"));
        return;
    }
    const QString path = dialogs.get_save_file_name(
        this, QStringLiteral("导出设备列表"), QDir(export_folder()).filePath(proposed_export_name()),
        QStringLiteral(".csv"), {QStringLiteral("CSV 文件 (*.csv)"), QStringLiteral("所有文件 (*.*)")});
    // An empty path means the save dialog was cancelled: nothing is written and no folder is
    // remembered.
    if (path.isEmpty()) return;
    // The folder chosen is where the next export starts, in this and in later sessions.
    last_export_folder_ = remember_folder(EXPORT_FOLDER_KEY, path);

    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // export leaves any existing file as it was.
    QSaveFile file(path);
    QString failure;
    if (!file.open(QIODevice::WriteOnly)) {
        failure = file.errorString();
    } else {
        const QByteArray bytes = csv_bytes(rows);
        // A short write or a failed commit is reported with the file's error text, and in that
        // case the target is not replaced.
        if (file.write(bytes) != bytes.size() || !file.commit()) failure = file.errorString();
    }
    if (!failure.isEmpty()) {
        dialogs.show_error(this, QStringLiteral("导出失败"), QStringLiteral("写入文件时出错：\n") + failure);
        return;
    }
    dialogs.show_info(this, QStringLiteral("导出成功"), QStringLiteral("已导出到：\n") + path);
}

}  // namespace ergovant
