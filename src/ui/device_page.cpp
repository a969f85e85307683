#include "ui/device_page.h"

#include <fmt/format.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollArea>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <exception>

#include "base/config.h"
#include "core/device_manager.h"
#include "core/energy_collector.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"
#include "ui/theme.h"
#include "base/common.h"
#include "base/console.h"

namespace ergovant {

namespace {

using namespace config;

constexpr const char* kAll = "全部";

// Python-style floor division: a dialog wider than the page starts left of the page.
int floor_div(int a, int b) {
    int q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// The width of `chars` average characters of the font (the digit zero, as character widths go).
int char_width(const QFont& font, int chars) {
    return QFontMetrics(font).horizontalAdvance(QChar('0')) * chars;
}

QString text_of(const Value& value) { return QString::fromStdString(value_as_text(value).value_or("")); }

// The text trimmed of surrounding white space, Unicode spaces included.
std::string trimmed(const QString& text) {
    const std::string utf8 = text.toStdString();
    return std::string(trim_blanks(utf8));
}

std::optional<std::string> none_if_empty(const std::string& text) {
    if (text.empty()) return std::nullopt;
    return text;
}

QLabel* make_label(QWidget* parent, const QString& text, std::string_view color, double points, bool bold,
                   Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter) {
    auto* label = new QLabel(text, parent);
    label->setFont(page_font(points, bold));
    label->setAlignment(alignment);
    set_label_colors(label, color, COLOR_BG);
    return label;
}

QString fixed(double value, int decimals) {
    return QString::fromStdString(fmt::format("{:.{}f}", value, decimals));
}

// A CSV field: enclosed in double quotes (inner ones doubled) when it holds a comma, a double quote
// or a line break.
QString csv_field(const QString& field) {
    if (!field.contains(',') && !field.contains('"') && !field.contains('\n') && !field.contains('\r'))
        return field;
    QString quoted = field;
    quoted.replace('"', QStringLiteral("\"\""));
    return '"' + quoted + '"';
}

}  // namespace

// ---- the device form -----------------------------------------------------------------------------

const std::vector<std::string>& DeviceDialog::field_names() {
    static const std::vector<std::string> names = {"name",       "device_type", "location",
                                                   "cabinet_id", "rated_power", "status"};
    return names;
}

DeviceDialog::DeviceDialog(DevicePage* page, std::optional<Row> device) : QDialog(page), page_(page) {
    if (device) device_id_ = device->get_int("id");
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::ApplicationModal);
    setWindowTitle(device ? QStringLiteral("编辑设备") : QStringLiteral("新增设备"));
    resize(450, 400);
    setObjectName("deviceDialog");
    setStyleSheet(QStringLiteral("QDialog#deviceDialog { background-color: %1; }").arg(to_qstring(COLOR_BG)));

    const QFont font = page_font(10);
    auto* form = new QVBoxLayout(this);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(0);

    struct FormRow {
        const char* label;
        const char* field;
        const std::string_view* choices;
        std::size_t choice_count;
    };
    const FormRow rows[] = {
        {"设备名称", "name", nullptr, 0},
        {"设备类型", "device_type", DEVICE_TYPES.data(), DEVICE_TYPES.size()},
        {"所在区域", "location", DEVICE_LOCATIONS.data(), DEVICE_LOCATIONS.size()},
        {"机柜编号", "cabinet_id", nullptr, 0},
        {"额定功率(kW)", "rated_power", nullptr, 0},
        {"运行状态", "status", DEVICE_STATUS.data(), DEVICE_STATUS.size()},
    };
    for (const FormRow& row : rows) {
        auto* line = new QHBoxLayout;
        line->setContentsMargins(20, 6, 20, 6);
        line->setSpacing(0);
        QLabel* label = make_label(this, QString::fromUtf8(row.label) + QStringLiteral("："),
                                   COLOR_TEXT_PRIMARY, 10, false, Qt::AlignRight | Qt::AlignVCenter);
        label->setMinimumWidth(char_width(font, 14));
        line->addWidget(label);
        QWidget* input = nullptr;
        if (row.choices) {
            auto* box = new QComboBox(this);
            box->setEditable(true);  // a value outside the list may be typed
            for (std::size_t i = 0; i < row.choice_count; ++i) box->addItem(to_qstring(row.choices[i]));
            box->setCurrentIndex(-1);
            box->setEditText(QString());
            box->setMinimumWidth(char_width(font, 23) + 30);
            combos_[row.field] = box;
            input = box;
        } else {
            auto* entry = new QLineEdit(this);
            entry->setMinimumWidth(char_width(font, 25));
            entries_[row.field] = entry;
            input = entry;
        }
        input->setFont(font);
        input->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        line->addWidget(input, 1);
        form->addLayout(line);

        if (device) {
            const Value& value = (*device)[row.field];
            set_field_text(row.field, text_of(value));
        }
    }

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(20, 20, 20, 20);
    buttons->setSpacing(10);  // 5 pixels on each side of each button
    buttons->addStretch(1);
    save_button = DevicePage::_make_btn(this, QStringLiteral("保存"), COLOR_NORMAL);
    cancel_button = DevicePage::_make_btn(this, QStringLiteral("取消"), COLOR_TEXT_SECONDARY);
    buttons->addWidget(save_button);
    buttons->addWidget(cancel_button);
    buttons->addSpacing(5);
    form->addLayout(buttons);
    form->addStretch(1);
    // Neither button is a default button: Enter in an entry saves nothing by itself.
    save_button->setAutoDefault(false);
    cancel_button->setAutoDefault(false);
    connect(save_button, &QPushButton::clicked, this, [this] { on_save(); });
    connect(cancel_button, &QPushButton::clicked, this, [this] { close(); });
}

QLineEdit* DeviceDialog::entry(const std::string& field) const {
    auto it = entries_.find(field);
    return it == entries_.end() ? nullptr : it->second;
}

QComboBox* DeviceDialog::combo(const std::string& field) const {
    auto it = combos_.find(field);
    return it == combos_.end() ? nullptr : it->second;
}

QString DeviceDialog::field_text(const std::string& field) const {
    if (QLineEdit* e = entry(field)) return e->text();
    if (QComboBox* c = combo(field)) return c->currentText();
    return {};
}

void DeviceDialog::set_field_text(const std::string& field, const QString& text) {
    if (QLineEdit* e = entry(field)) e->setText(text);
    if (QComboBox* c = combo(field)) c->setEditText(text);
}

void DeviceDialog::on_save() {
    Dialogs& dialogs = page_->main_window->dialogs();
    const std::string name = trimmed(field_text("name"));
    const std::string device_type = trimmed(field_text("device_type"));
    const std::string location = trimmed(field_text("location"));
    const std::string cabinet_id = trimmed(field_text("cabinet_id"));
    const std::string rated_text = trimmed(field_text("rated_power"));
    const std::string status = trimmed(field_text("status"));

    if (name.empty()) {
        dialogs.show_warning(this, QStringLiteral("校验失败"), QStringLiteral("请填写设备名称"));
        return;
    }
    if (device_type.empty()) {
        dialogs.show_warning(this, QStringLiteral("校验失败"), QStringLiteral("请选择设备类型"));
        return;
    }
    // An empty or unreadable power is stored as no power. Infinities and NaN count as unreadable:
    // the collector would turn them into powers and energies that poison every sum.
    std::optional<double> rated_power = parse_number_text(rated_text);
    if (rated_power && !std::isfinite(*rated_power)) rated_power.reset();

    const auto manager = page_->main_window->device_manager();
    if (!manager) {
        dialogs.show_error(page_->main_window->root(), QStringLiteral("错误"),
                           QStringLiteral("设备管理器未初始化"));
        return;
    }

    if (!device_id_) {
        std::int64_t new_id = -1;
        try {
            new_id = manager->add_device(name, device_type, none_if_empty(location),
                                         none_if_empty(cabinet_id), rated_power, none_if_empty(status));
        } catch (const std::exception&) {
            new_id = -1;
        }
        if (new_id > 0) {
            dialogs.show_info(this, QStringLiteral("成功"), QStringLiteral("设备已新增，ID=%1").arg(new_id));
            DevicePage* page = page_;
            close();
            page->refresh();
        } else {
            dialogs.show_error(this, QStringLiteral("失败"), QStringLiteral("新增设备时出错"));
        }
        return;
    }

    std::int64_t changed = -1;
    try {
        changed = manager->update_device(*device_id_, {{"name", Value(name)},
                                                       {"device_type", Value(device_type)},
                                                       {"location", Value(none_if_empty(location))},
                                                       {"cabinet_id", Value(none_if_empty(cabinet_id))},
                                                       {"rated_power", Value(rated_power)},
                                                       {"status", Value(status)}});
    } catch (const std::exception&) {
        changed = -1;
    }
    if (changed >= 0) {
        dialogs.show_info(this, QStringLiteral("成功"), QStringLiteral("设备信息已更新"));
        DevicePage* page = page_;
        close();
        page->refresh();
    } else {
        dialogs.show_error(this, QStringLiteral("失败"), QStringLiteral("更新设备信息时出错"));
    }
}

// ---- the page ----------------------------------------------------------------------------------------

const std::vector<DevicePage::Column>& DevicePage::columns() {
    static const std::vector<Column> cols = {
        {"id", "ID", 60},
        {"name", "名称", 140},
        {"type", "类型", 100},
        {"location", "区域", 80},
        {"cabinet", "机柜", 100},
        {"rated_power", "额定功率(kW)", 120},
        {"today_energy", "今日能耗(kWh)", 130},
        {"status", "状态", 80},
    };
    return cols;
}

const QStringList& DevicePage::basic_fields() {
    static const QStringList fields = {"设备ID",   "名称",         "类型",     "区域",
                                       "机柜编号", "额定功率(kW)", "运行状态", "创建时间"};
    return fields;
}

const QStringList& DevicePage::realtime_fields() {
    static const QStringList fields = {"实时功率(kW)", "电压(V)", "电流(A)", "功率因数"};
    return fields;
}

QPushButton* DevicePage::_make_btn(QWidget* parent, const QString& text, std::string_view color) {
    auto* button = new QPushButton(text, parent);
    button->setFont(page_font(10));
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setStyleSheet(
        QStringLiteral(
            "QPushButton { color: %1; background-color: %2; border: 1px solid %3; padding: 4px 12px; }"
            "QPushButton:hover, QPushButton:pressed { color: %1; background-color: %3; }"
            "QPushButton:focus { outline: none; border: 1px solid %3; }")
            .arg(to_qstring(color), to_qstring(COLOR_BG_SECONDARY), to_qstring(COLOR_BORDER)));
    return button;
}

DevicePage::DevicePage(QWidget* parent, MainWindow* window) : Page(parent, window) {
    // Twelve table rows and the details need more room than the smallest window offers; below the
    // page's own minimum size it scrolls instead of squeezing its texts into each other.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* content = new QWidget(scroll);
    content->setObjectName("devicePageContent");
    content->setStyleSheet(
        QStringLiteral("QWidget#devicePageContent { background-color: %1; }").arg(to_qstring(COLOR_BG)));
    auto* page = new QVBoxLayout(content);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    page->addWidget(build_toolbar(content));
    page->addWidget(build_table(content));
    page->addWidget(build_details(content), 1);
    scroll->setWidget(content);
    outer->addWidget(scroll);
}

DevicePage::~DevicePage() = default;

QWidget* DevicePage::build_toolbar(QWidget* parent) {
    auto* bar = new QWidget(parent);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(10, 10, 10, 5);
    row->setSpacing(0);
    const QFont font = page_font(10);

    row->addWidget(make_label(bar, QStringLiteral("搜索："), COLOR_TEXT_PRIMARY, 10, false));
    row->addSpacing(5);
    search_entry = new QLineEdit(bar);
    search_entry->setFont(font);
    search_entry->setFixedWidth(char_width(font, 20) + 12);
    search_entry->setStyleSheet(QStringLiteral("QLineEdit { background-color: %1; color: %2; border: 0px; }")
                                    .arg(to_qstring(COLOR_BG_SECONDARY), to_qstring(COLOR_TEXT_PRIMARY)));
    row->addWidget(search_entry);
    row->addSpacing(10);

    auto add_filter = [&](const QString& label, const auto& choices) {
        row->addWidget(make_label(bar, label, COLOR_TEXT_PRIMARY, 10, false));
        row->addSpacing(5);
        auto* box = new QComboBox(bar);
        box->setFont(font);
        box->addItem(QString::fromUtf8(kAll));
        for (std::string_view choice : choices) box->addItem(to_qstring(choice));
        box->setCurrentIndex(0);
        box->setFixedWidth(char_width(font, 10) + 30);
        row->addWidget(box);
        return box;
    };
    type_filter = add_filter(QStringLiteral("类型："), DEVICE_TYPES);
    row->addSpacing(10);
    location_filter = add_filter(QStringLiteral("区域："), DEVICE_LOCATIONS);
    row->addSpacing(15);
    row->addStretch(1);

    delete_button = _make_btn(bar, QStringLiteral("删除选中"), COLOR_ALARM);
    export_button = _make_btn(bar, QStringLiteral("导出"), COLOR_ACCENT);
    add_button = _make_btn(bar, QStringLiteral("新增设备"), COLOR_NORMAL);
    for (QPushButton* button : {delete_button, export_button, add_button}) {
        row->addSpacing(3);
        row->addWidget(button);
        row->addSpacing(3);
    }

    connect(search_entry, &QLineEdit::returnPressed, this, [this] { refresh(); });
    connect(type_filter, &QComboBox::activated, this, [this] { refresh(); });
    connect(location_filter, &QComboBox::activated, this, [this] { refresh(); });
    connect(delete_button, &QPushButton::clicked, this, [this] { _on_delete_selected(); });
    connect(export_button, &QPushButton::clicked, this, [this] { _on_export(); });
    connect(add_button, &QPushButton::clicked, this, [this] { _on_add_device(); });
    return bar;
}

QWidget* DevicePage::build_table(QWidget* parent) {
    auto* holder = new QWidget(parent);
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(10, 5, 10, 5);
    layout->setSpacing(0);

    tree = new QTreeWidget(holder);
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
    header->setSectionResizeMode(QHeaderView::Fixed);
    for (std::size_t i = 0; i < columns().size(); ++i)
        tree->setColumnWidth(static_cast<int>(i), columns()[i].width);

    // Exactly twelve rows under the headings; the table does not take spare height.
    tree->ensurePolished();
    header->ensurePolished();
    const int row_height = std::max(TABLE_ROW_HEIGHT, QFontMetrics(tree->font()).height() + 4);
    tree->setFixedHeight(header->sizeHint().height() + VISIBLE_ROWS * row_height + 2 * tree->frameWidth());
    tree->viewport()->installEventFilter(this);
    layout->addWidget(tree);

    connect(tree, &QTreeWidget::itemSelectionChanged, this, [this] { _on_row_select(); });
    connect(tree, &QTreeWidget::itemDoubleClicked, this, [this] { _on_row_select(); });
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
    auto* columns_row = new QHBoxLayout(box);
    columns_row->setContentsMargins(10, 10, 10, 10);
    columns_row->setSpacing(20);

    const QFont font = page_font(10);

    // Left: register data, as wide as its content.
    auto* left = new QWidget(box);
    auto* left_layout = new QVBoxLayout(left);
    left_layout->setContentsMargins(0, 0, 0, 0);
    left_layout->setSpacing(0);
    left_layout->addWidget(make_label(left, QStringLiteral("基本信息"), COLOR_ACCENT, 10, true));
    auto* left_grid = new QGridLayout;
    left_grid->setContentsMargins(0, 0, 0, 0);
    left_grid->setVerticalSpacing(2);
    left_grid->setHorizontalSpacing(0);
    int r = 0;
    for (const QString& field : basic_fields()) {
        QLabel* name = make_label(left, field + QStringLiteral("："), COLOR_TEXT_SECONDARY, 10, false,
                                  Qt::AlignRight | Qt::AlignVCenter);
        name->setMinimumWidth(char_width(font, 14));
        QLabel* value = make_label(left, QStringLiteral("--"), COLOR_TEXT_PRIMARY, 10, true);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        left_grid->addWidget(name, r, 0);
        left_grid->addWidget(value, r, 1);
        basic_labels[field] = value;
        ++r;
    }
    left_layout->addLayout(left_grid);
    left_layout->addStretch(1);
    left->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    // Room for a creation time without the column jumping when one is shown.
    left->setMinimumWidth(
        char_width(font, 14) +
        QFontMetrics(page_font(10, true)).horizontalAdvance(QStringLiteral("2026-09-05 14:30:00")) + 4);
    columns_row->addWidget(left, 0, Qt::AlignTop);

    // Right: the electrical readings and, beside them, the day's power. Below the readings the chart
    // would get under 100 pixels at the window's default size, too little for readable axes; beside
    // them it takes the box's whole height.
    auto* right = new QWidget(box);
    auto* right_row = new QHBoxLayout(right);
    right_row->setContentsMargins(0, 0, 0, 0);
    right_row->setSpacing(20);

    auto* readings = new QWidget(right);
    auto* readings_layout = new QVBoxLayout(readings);
    readings_layout->setContentsMargins(0, 0, 0, 0);
    readings_layout->setSpacing(0);
    readings_layout->addWidget(make_label(readings, QStringLiteral("实时电气参数"), COLOR_ACCENT, 10, true));
    auto* readings_grid = new QGridLayout;
    readings_grid->setContentsMargins(0, 0, 0, 0);
    readings_grid->setVerticalSpacing(2);
    readings_grid->setHorizontalSpacing(0);
    r = 0;
    for (const QString& field : realtime_fields()) {
        QLabel* name = make_label(readings, field + QStringLiteral("："), COLOR_TEXT_SECONDARY, 10, false,
                                  Qt::AlignRight | Qt::AlignVCenter);
        name->setMinimumWidth(char_width(font, 16));
        QLabel* value = make_label(readings, QStringLiteral("--"), COLOR_NORMAL, 11, true);
        value->setMinimumWidth(char_width(page_font(11, true), 9));
        readings_grid->addWidget(name, r, 0);
        readings_grid->addWidget(value, r, 1);
        realtime_labels[field] = value;
        ++r;
    }
    readings_layout->addLayout(readings_grid);
    readings_layout->addStretch(1);
    readings->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    right_row->addWidget(readings, 0);

    auto* trend = new QWidget(right);
    auto* trend_layout = new QVBoxLayout(trend);
    trend_layout->setContentsMargins(0, 0, 0, 0);
    trend_layout->setSpacing(0);
    trend_layout->addWidget(make_label(trend, QStringLiteral("今日功率变化趋势"), COLOR_ACCENT, 10, true));
    trend_layout->addSpacing(5);
    auto* chart_area = new QFrame(trend);
    chart_area->setObjectName("deviceChartArea");
    chart_area->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    device_chart = std::make_unique<ChartHelper>(chart_area, QString(), std::pair{5.0, 1.5});
    trend_layout->addWidget(chart_area, 1);
    right_row->addWidget(trend, 1);
    columns_row->addWidget(right, 1);
    return holder;
}

bool DevicePage::eventFilter(QObject* watched, QEvent* event) {
    if (tree && watched == tree->viewport() && event->type() == QEvent::Resize) fit_columns();
    return Page::eventFilter(watched, event);
}

// The columns keep their widths when the table is narrower than their sum and share any extra width
// in proportion to them, so that the table always fills its width.
void DevicePage::fit_columns() {
    const auto& cols = columns();
    int base = 0;
    for (const Column& c : cols) base += c.width;
    const int available = tree->viewport()->width();
    if (available <= base) {
        for (std::size_t i = 0; i < cols.size(); ++i)
            tree->setColumnWidth(static_cast<int>(i), cols[i].width);
        return;
    }
    int used = 0;
    for (std::size_t i = 0; i + 1 < cols.size(); ++i) {
        const int width = cols[i].width * available / base;
        tree->setColumnWidth(static_cast<int>(i), width);
        used += width;
    }
    tree->setColumnWidth(static_cast<int>(cols.size() - 1), available - used);
}

QString DevicePage::search_var() const { return search_entry->text(); }
QString DevicePage::type_filter_var() const { return type_filter->currentText(); }
QString DevicePage::location_filter_var() const { return location_filter->currentText(); }

void DevicePage::refresh() {
    tree->clear();
    const auto manager = main_window->device_manager();
    const auto db = main_window->db_manager();
    if (!manager || !db) return;

    std::optional<std::vector<DeviceListEntry>> devices;
    try {
        DeviceSearch search;
        search.text = trimmed(search_var());
        if (type_filter_var() != QString::fromUtf8(kAll)) search.device_type = type_filter_var().toStdString();
        if (location_filter_var() != QString::fromUtf8(kAll))
            search.location = location_filter_var().toStdString();
        devices = manager->search_devices(search);
    } catch (const std::exception& e) {
        print_line(std::string("[DevicePage] 查询设备列表失败: ") + e.what());
        return;
    }
    if (!devices) return;

    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<qsizetype>(devices->size()));
    for (const DeviceListEntry& entry : *devices) {
        const Row& device = entry.device;
        const QStringList texts = {
            text_of(device["id"]),
            text_of(device["name"]),
            text_of(device["device_type"]),
            text_of(device["location"]),
            text_of(device["cabinet_id"]),
            QString::fromStdString(format_number(value_as_double(device["rated_power"]).value_or(0.0), 2)),
            QString::fromStdString(format_number(entry.today_energy_kwh, 2)),
            text_of(device["status"]),
        };
        auto* item = new QTreeWidgetItem(texts);
        for (int c = 0; c < texts.size(); ++c) item->setTextAlignment(c, Qt::AlignCenter);
        items.append(item);
    }
    tree->addTopLevelItems(items);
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

void DevicePage::_on_row_select() {
    QTreeWidgetItem* top = nullptr;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        if (tree->topLevelItem(i)->isSelected()) {
            top = tree->topLevelItem(i);
            break;
        }
    }
    if (!top || top->text(0).isEmpty()) return;
    bool ok = false;
    const std::int64_t device_id = top->text(0).toLongLong(&ok);
    if (!ok) return;
    const auto manager = main_window->device_manager();
    if (!manager) return;

    // The collector's present power of the device (0.0 when it does not know the device).
    const auto collector = main_window->energy_collector();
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
    const DeviceFigures empty;
    const DeviceFigures& shown = figures ? *figures : empty;
    update_basic_info(device_id, shown);
    if (collector && main_window->db_manager()) update_realtime(shown);
    update_chart(shown);
}

void DevicePage::update_basic_info(std::int64_t device_id, const DeviceFigures& figures) {
    try {
        const std::optional<Row>& device = figures.device;
        if (!device) return;
        current_device = device;
        auto or_dashes = [](const Value& value) {
            const QString text = text_of(value);
            return text.isEmpty() ? QStringLiteral("--") : text;
        };
        basic_labels.at("设备ID")->setText(QString::number(device_id));
        basic_labels.at("名称")->setText(text_of((*device)["name"]));
        basic_labels.at("类型")->setText(text_of((*device)["device_type"]));
        basic_labels.at("区域")->setText(or_dashes((*device)["location"]));
        basic_labels.at("机柜编号")->setText(or_dashes((*device)["cabinet_id"]));
        basic_labels.at("额定功率(kW)")
            ->setText(fixed(value_as_double((*device)["rated_power"]).value_or(0.0), 2));
        basic_labels.at("运行状态")->setText(text_of((*device)["status"]));
        basic_labels.at("创建时间")->setText(or_dashes((*device)["created_at"]));
    } catch (const std::exception& e) {
        print_line(std::string("[DevicePage] 更新设备信息失败: ") + e.what());
    }
}

void DevicePage::update_realtime(const DeviceFigures& figures) {
    try {
        realtime_labels.at("实时功率(kW)")->setText(fixed(figures.realtime_power, 2));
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

DeviceDialog* DevicePage::_open_device_dialog(std::optional<Row> device) {
    auto* dialog = new DeviceDialog(this, std::move(device));
    dialog_ = dialog;
    dialog->show();
    // Centred over the page, once the window has its size.
    const QPoint origin = mapToGlobal(QPoint(0, 0));
    dialog->move(origin.x() + floor_div(width() - dialog->width(), 2),
                 origin.y() + floor_div(height() - dialog->height(), 2));
    dialog->activateWindow();
    return dialog;
}

void DevicePage::_on_add_device() { _open_device_dialog(); }

DeviceDialog* DevicePage::_open_edit_dialog(QTreeWidgetItem* item) {
    if (!item) return nullptr;
    bool ok = false;
    const std::int64_t device_id = item->text(0).toLongLong(&ok);
    if (!ok) return nullptr;
    const auto manager = main_window->device_manager();
    if (!manager) {
        main_window->dialogs().show_error(main_window->root(), QStringLiteral("错误"),
                                          QStringLiteral("设备管理器未初始化"));
        return nullptr;
    }
    std::optional<Row> device = manager->get_device(device_id);
    if (!device) {
        main_window->dialogs().show_warning(this, QStringLiteral("提示"),
                                            QStringLiteral("未找到 ID=%1 的设备，列表将刷新").arg(device_id));
        refresh();
        return nullptr;
    }
    return _open_device_dialog(std::move(device));
}

QMenu* DevicePage::_row_menu(QTreeWidgetItem* item) {
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setFont(page_font(10));
    const QString device_id = item->text(0);
    QAction* edit = menu->addAction(QStringLiteral("编辑设备"));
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
    if (!item) return;
    _row_menu(item)->popup(tree->viewport()->mapToGlobal(pos));
}

void DevicePage::_on_delete_selected() {
    Dialogs& dialogs = main_window->dialogs();
    QStringList ids;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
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

    int successes = 0;
    int failures = 0;
    for (const QString& text : ids) {
        bool ok = false;
        const std::int64_t device_id = text.toLongLong(&ok);
        bool deleted = false;
        if (ok) {
            try {
                deleted = manager->delete_device(device_id);
            } catch (const std::exception&) {
                deleted = false;
            }
        }
        if (deleted)
            ++successes;
        else
            ++failures;
    }
    refresh();
    if (failures > 0) {
        dialogs.show_warning(this, QStringLiteral("删除完成"),
                             QStringLiteral("成功删除 %1 台，失败 %2 台。").arg(successes).arg(failures));
    } else {
        dialogs.show_info(this, QStringLiteral("删除完成"),
                          QStringLiteral("成功删除 %1 台设备").arg(successes));
    }
}

QString DevicePage::proposed_export_name() const {
    return QStringLiteral("设备列表_%1.csv")
        .arg(QString::fromStdString(main_window->clock()->now().format("%Y%m%d_%H%M%S")));
}

QByteArray DevicePage::csv_bytes(const std::vector<QStringList>& rows) {
    QString text;
    auto append = [&](const QStringList& fields) {
        QStringList out;
        for (const QString& field : fields) out << csv_field(field);
        text += out.join(',') + QStringLiteral("\r\n");
    };
    QStringList heading;
    for (const char* h : {"ID", "名称", "类型", "区域", "机柜", "额定功率(kW)", "今日能耗(kWh)", "状态"})
        heading << QString::fromUtf8(h);
    append(heading);
    for (const QStringList& row : rows) append(row);
    return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
}

void DevicePage::_on_export() {
    Dialogs& dialogs = main_window->dialogs();
    const std::vector<QStringList> rows = table_rows();
    if (rows.empty()) {
        dialogs.show_info(this, QStringLiteral("提示"), QStringLiteral("列表中没有数据可导出"));
        return;
    }
    const QString path = dialogs.get_save_file_name(
        this, QStringLiteral("导出设备列表"), proposed_export_name(), QStringLiteral(".csv"),
        {QStringLiteral("CSV 文件 (*.csv)"), QStringLiteral("所有文件 (*.*)")});
    if (path.isEmpty()) return;

    QSaveFile file(path);
    QString failure;
    if (!file.open(QIODevice::WriteOnly)) {
        failure = file.errorString();
    } else {
        const QByteArray bytes = csv_bytes(rows);
        if (file.write(bytes) != bytes.size() || !file.commit()) failure = file.errorString();
    }
    if (!failure.isEmpty()) {
        dialogs.show_error(this, QStringLiteral("导出失败"), QStringLiteral("写入文件时出错：\n") + failure);
        return;
    }
    dialogs.show_info(this, QStringLiteral("导出成功"), QStringLiteral("已导出到：\n") + path);
}

}  // namespace ergovant
