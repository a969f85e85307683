/*
 * Shows energy statistics for a date range: two date entries with query and export buttons, a
 * summary line, a sortable per-device table, a top-ten bar chart, pies by device type and by room,
 * and a chart of daily totals. refresh() reads the figures once into figures_ and then draws every
 * view from them, each step wrapped in guarded_step with its own failure prefix. When no figures
 * could be read, each view shows failure_ instead. _on_query checks and normalises the entries,
 * stores from_ and to_, and refreshes. The report export works from figures_, while the table
 * export writes the tree as currently shown.
 */
#include "ui/stats_page.h"

#include <fmt/format.h>

#include <QChart>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "base/common.h"
#include "base/config.h"
#include "base/console.h"
#include "base/rounding.h"
#include "base/validators.h"
#include "export/excel_helper.h"
#include "export/report_records.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"
#include "ui/page_widgets.h"
#include "ui/remembered_folder.h"
#include "ui/theme.h"

namespace ergovant {

namespace {

using namespace config;

// Prefix for the failure lines printed from this page, so they can be told apart from other pages'
// lines.
constexpr const char* kFailure = "[StatsPage] ";
// Holds a cell's raw number for sorting. Only the energy and share columns set it, which is how
// StatsItem tells numeric columns from text ones.
constexpr int kSortRole = Qt::UserRole + 1;

QString qs(const std::string& text) { return QString::fromStdString(text); }

// Numeric columns sort by their value, the others by their text.
class StatsItem final : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    // When both cells in the sorted column carry a sort value, they compare as numbers; otherwise
    // their text is compared. As text, "10.00" would sort before "9.50" because '1' precedes '9';
    // numerically, 9.5 correctly comes before 10. Without a tree, column 0 is used.
    bool operator<(const QTreeWidgetItem& other) const override {
        const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
        const QVariant a = data(column, kSortRole);
        const QVariant b = other.data(column, kSortRole);
        if (a.isValid() && b.isValid()) return a.toDouble() < b.toDouble();
        return text(column).localeAwareCompare(other.text(column)) < 0;
    }
};

// Starts empty; _on_query fills it with a validator's reason and clears it again once the input is
// valid.
QLabel* error_label(QWidget* parent) {
    auto* label = colored_label(parent, QString(), page_font(9), COLOR_ALARM, COLOR_BG,
                                Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

QLineEdit* date_entry(QWidget* parent) {
    auto* entry = new QLineEdit(parent);
    entry->setFont(page_font(10));
    entry->setFixedWidth(110);
    entry->setPlaceholderText(QStringLiteral("YYYY-MM-DD"));
    return entry;
}

QFrame* chart_frame(QWidget* parent, const char* name, int height) {
    QFrame* frame = plain_frame(parent, name, COLOR_BG);
    frame->setMinimumHeight(height);
    return frame;
}

QLabel* heading(QWidget* parent, const QString& text) {
    return colored_label(parent, text, page_font(11, true), COLOR_TEXT_PRIMARY, COLOR_BG,
                         Qt::AlignLeft | Qt::AlignVCenter);
}

}  // namespace

// Built once. The column order here must agree with ENERGY_COLUMN and SHARE_COLUMN, and the same
// captions become the header row of the table export.
const QStringList& StatsPage::headings() {
    static const QStringList list = {QStringLiteral("设备名称"),  QStringLiteral("设备类型"),
                                     QStringLiteral("机房"),      QStringLiteral("机柜"),
                                     QStringLiteral("能耗(kWh)"), QStringLiteral("占比(%)")};
    return list;
}

// The initial range runs from the first of the current month to today on the window's clock; on
// the 15th, for example, it covers the 1st through the 15th.
StatsPage::StatsPage(QWidget* parent, MainWindow* window) : Page(parent, window) {
    const DateTime today = main_window->clock()->now().date_only();
    to_ = today.date_text();
    from_ = DateTime{today.year, today.month, 1, 0, 0, 0, 0}.date_text();

    QWidget* body = scrolling_body(this);
    auto* page = new QVBoxLayout(body);
    page->setContentsMargins(10, 8, 10, 10);
    page->setSpacing(8);

    // ---- range and exports ---------------------------------------------------------------------------
    auto* bar = plain_frame(body, "statsBar", COLOR_BG);
    // Row 0 holds the captions, entries and query button; row 1 holds each field's error reason
    // beneath it.
    auto* grid = new QGridLayout(bar);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(0);
    auto caption = [&](const QString& text) {
        return colored_label(bar, text, page_font(10), COLOR_TEXT_SECONDARY, COLOR_BG,
                             Qt::AlignLeft | Qt::AlignVCenter);
    };
    from_entry = date_entry(bar);
    from_entry->setObjectName(QStringLiteral("fromEntry"));
    to_entry = date_entry(bar);
    to_entry->setObjectName(QStringLiteral("toEntry"));
    from_entry->setText(qs(from_));
    to_entry->setText(qs(to_));
    from_error = error_label(bar);
    from_error->setObjectName(QStringLiteral("fromError"));
    to_error = error_label(bar);
    to_error->setObjectName(QStringLiteral("toError"));
    query_button = action_button(bar, QStringLiteral("查询"), COLOR_ACCENT);
    query_button->setObjectName(QStringLiteral("queryButton"));
    // The two export buttons are created with the bar but are laid out beside the summary further
    // down.
    report_button = action_button(bar, QStringLiteral("导出能耗报告"), COLOR_NORMAL);
    report_button->setObjectName(QStringLiteral("reportButton"));
    table_button = action_button(bar, QStringLiteral("导出表格"), COLOR_NORMAL);
    table_button->setObjectName(QStringLiteral("tableButton"));
    grid->addWidget(caption(QStringLiteral("开始日期")), 0, 0);
    grid->addWidget(from_entry, 0, 1);
    grid->addWidget(caption(QStringLiteral("结束日期")), 0, 2);
    grid->addWidget(to_entry, 0, 3);
    grid->addWidget(query_button, 0, 4);
    // The empty stretching column keeps the fields packed to the left.
    grid->setColumnStretch(5, 1);
    // Reasons under the fields they belong to.
    grid->addWidget(from_error, 1, 0, 1, 2);
    grid->addWidget(to_error, 1, 2, 1, 3);
    page->addWidget(bar);
    // Pressing Enter in either date field runs the same query as the button.
    for (QLineEdit* entry : {from_entry, to_entry})
        connect(entry, &QLineEdit::returnPressed, this, [this] { _on_query(); });
    connect(query_button, &QPushButton::clicked, this, [this] { _on_query(); });
    connect(report_button, &QPushButton::clicked, this, [this] { _on_export_report(); });
    connect(table_button, &QPushButton::clicked, this, [this] { _on_export_table(); });

    // The summary beside the exports: it wraps rather than widen the page in a narrow window.
    auto* summary_row = new QHBoxLayout;
    summary_row->setSpacing(6);
    summary_label = colored_label(body, QStringLiteral("--"), page_font(11, true), COLOR_ACCENT, COLOR_BG,
                                  Qt::AlignLeft | Qt::AlignVCenter);
    summary_label->setObjectName(QStringLiteral("summaryLabel"));
    summary_label->setWordWrap(true);
    summary_row->addWidget(summary_label, 1);
    // The export buttons end up here, at their natural size, while the summary label takes the
    // remaining width.
    summary_row->addWidget(report_button, 0, Qt::AlignVCenter);
    summary_row->addWidget(table_button, 0, Qt::AlignVCenter);
    page->addLayout(summary_row);

    // ---- table, then the top ten across the page (ten names side by side need the width) -------
    tree = new QTreeWidget(body);
    tree->setObjectName(QStringLiteral("tree"));
    tree->setColumnCount(static_cast<int>(headings().size()));
    tree->setHeaderLabels(headings());
    tree->setRootIsDecorated(false);
    tree->setSortingEnabled(true);
    // Largest consumers come first by default; the user's chosen column and order survive later
    // refreshes.
    tree->sortByColumn(ENERGY_COLUMN, Qt::DescendingOrder);
    tree->setFont(page_font(10));
    tree->setMinimumHeight(260);
    tree->header()->setSectionResizeMode(QHeaderView::Interactive);
    tree->header()->setStretchLastSection(false);
    tree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    // Column 0 (the name) stretches. The energy and share columns, and any after them, get 100
    // pixels; the others get 80.
    for (int c = 1; c < tree->columnCount(); ++c) tree->setColumnWidth(c, c >= ENERGY_COLUMN ? 100 : 80);
    page->addWidget(tree, 1);

    page->addWidget(heading(body, QStringLiteral("能耗前十设备 (kWh)")));
    QFrame* top_frame = chart_frame(body, "topFrame", 260);
    top_chart = std::make_unique<ChartHelper>(top_frame, QString(), std::pair{8.0, 2.6});
    page->addWidget(top_frame);

    // ---- breakdowns ----------------------------------------------------------------------------------
    auto* pies = plain_frame(body, "statsPies", COLOR_BG);
    auto* pies_row = new QHBoxLayout(pies);
    pies_row->setContentsMargins(0, 0, 0, 0);
    pies_row->setSpacing(10);
    // Each pie gets a heading above its own frame, and the chart is stored through the reference
    // so that refresh can find it.
    auto add_pie = [&](const char* name, const QString& title, std::unique_ptr<ChartHelper>& chart) {
        auto* side = plain_frame(pies, "pieSide", COLOR_BG);
        auto* column = new QVBoxLayout(side);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(heading(side, title));
        QFrame* frame = chart_frame(side, name, 250);
        chart = std::make_unique<ChartHelper>(frame, QString(), std::pair{3.0, 2.5});
        column->addWidget(frame, 1);
        pies_row->addWidget(side, 1);
    };
    add_pie("typeFrame", QStringLiteral("按设备类型"), type_chart);
    add_pie("locationFrame", QStringLiteral("按机房"), location_chart);
    page->addWidget(pies);

    // ---- daily totals --------------------------------------------------------------------------------
    page->addWidget(heading(body, QStringLiteral("每日总能耗 (kWh)")));
    QFrame* daily_frame = chart_frame(body, "dailyFrame", 260);
    daily_chart = std::make_unique<ChartHelper>(daily_frame, QString(), std::pair{8.0, 2.6});
    page->addWidget(daily_frame);
}

StatsPage::~StatsPage() = default;

// read_figures must come first so every later step sees this refresh's figures. With no figures,
// the pies receive an empty list and draw failure_ as a placeholder.
void StatsPage::refresh() {
    guarded_step(std::string(kFailure) + "读取统计数据失败: ", [&] { read_figures(); });
    guarded_step(std::string(kFailure) + "刷新汇总失败: ", [&] { show_summary(); });
    guarded_step(std::string(kFailure) + "刷新设备表格失败: ", [&] { show_table(); });
    guarded_step(std::string(kFailure) + "刷新类型饼图失败: ", [&] {
        show_pie(*type_chart, figures_ ? figures_->by_type : std::vector<std::pair<std::string, double>>{});
    });
    guarded_step(std::string(kFailure) + "刷新机房饼图失败: ", [&] {
        show_pie(*location_chart,
                 figures_ ? figures_->by_location : std::vector<std::pair<std::string, double>>{});
    });
    guarded_step(std::string(kFailure) + "刷新前十柱状图失败: ", [&] { show_top(); });
    guarded_step(std::string(kFailure) + "刷新每日柱状图失败: ", [&] { show_daily(); });
}

// Clears the old figures first, so a failed read never leaves stale data on screen. There are
// three failure texts: no database, a read that returned nothing (also printed), and an exception,
// which is rethrown for guarded_step to report after failure_ is set.
void StatsPage::read_figures() {
    figures_.reset();
    failure_.clear();
    const auto db = main_window->db();
    if (!db) {
        failure_ = "数据库未初始化";
        return;
    }
    try {
        figures_ = EnergyStatistics(db).page_figures(from_, to_);
        if (!figures_) {
            failure_ = "数据库暂时不可用";
            print_line(std::string(kFailure) + "读取统计数据失败: " + failure_);
        }
    } catch (...) {
        failure_ = "读取失败";
        throw;
    }
}

// Validates both entries so both reasons show at once. Accepts dashed or slashed dates and
// requires an ordered range of at most MAX_RANGE_DAYS days, counting both ends. Returns true only
// when the range was accepted and the page refreshed.
bool StatsPage::_on_query() {
    const std::string from = from_entry->text().trimmed().toStdString();
    const std::string to = to_entry->text().trimmed().toStdString();
    const CheckResult from_check = validate_date_str(from);
    const CheckResult to_check = validate_date_str(to);
    // A valid field has its earlier reason cleared.
    from_error->setText(from_check ? QString() : qs(from_check.message));
    to_error->setText(to_check ? QString() : qs(to_check.message));
    if (!from_check || !to_check) return false;
    auto day = [](const std::string& text) {
        auto d = match_datetime_pattern(text, "%Y-%m-%d");
        return d ? d : match_datetime_pattern(text, "%Y/%m/%d");
    };
    const auto first = day(from);
    const auto last = day(to);
    // Input the validator accepted but neither pattern parses is refused without a reason.
    if (!first || !last) return false;
    if (*last < *first) {
        to_error->setText(QStringLiteral("结束日期不能早于开始日期"));
        return false;
    }
    // With N = MAX_RANGE_DAYS and first day d, a last day of d+N−1 gives d+N, which is not past
    // d+N, so it passes (N days). A last day of d+N fails.
    if (last->date_only().add_days(1) > first->date_only().add_days(EnergyStatistics::MAX_RANGE_DAYS)) {
        to_error->setText(QStringLiteral("统计区间不能超过 %1 天").arg(EnergyStatistics::MAX_RANGE_DAYS));
        return false;
    }
    // Writes the parsed dates back into the entries, so a slashed date is shown in date_text's
    // form.
    from_ = first->date_text();
    to_ = last->date_text();
    from_entry->setText(qs(from_));
    to_entry->setText(qs(to_));
    refresh();
    return true;
}

// Without figures, shows the range and failure_ (or "--" if no reason was recorded) in the warning
// color.
void StatsPage::show_summary() {
    if (!figures_) {
        summary_label->setText(
            qs(fmt::format("{} 至 {}：{}", from_, to_, failure_.empty() ? "--" : failure_)));
        set_label_colors(summary_label, COLOR_WARNING, COLOR_BG);
        return;
    }
    std::size_t with_energy = 0;
    // A device counts as having readings when its energy is non-zero; the day count is the number
    // of daily entries.
    for (const auto& d : figures_->devices) with_energy += d.energy_kwh != 0.0 ? 1 : 0;
    summary_label->setText(qs(fmt::format("{} 至 {}（{} 天）  总能耗 {}  ·  {} 台设备，{} 台有读数",
                                          figures_->from, figures_->to, figures_->daily.size(),
                                          format_energy_kwh(round_to(figures_->total_kwh, 2)),
                                          figures_->devices.size(), with_energy)));
    set_label_colors(summary_label, COLOR_ACCENT, COLOR_BG);
}

void StatsPage::show_table() {
    // Rebuilding a sorted tree sorts on every insert: switch it off while filling.
    tree->setSortingEnabled(false);
    tree->clear();
    // Items are collected in a list and added in one call.
    if (figures_) {
        QList<QTreeWidgetItem*> items;
        for (const DeviceEnergyShare& d : figures_->devices) {
            auto* item = new StatsItem(QStringList{qs(d.name), qs(d.device_type), qs(d.location),
                                                   qs(d.cabinet_id), qs(format_number(d.energy_kwh, 2)),
                                                   qs(format_number(d.share_percent, 2))});
            // The sort values are the unrounded numbers, while the text shows two decimals.
            item->setData(ENERGY_COLUMN, kSortRole, d.energy_kwh);
            item->setData(SHARE_COLUMN, kSortRole, d.share_percent);
            item->setTextAlignment(ENERGY_COLUMN, Qt::AlignRight | Qt::AlignVCenter);
            item->setTextAlignment(SHARE_COLUMN, Qt::AlignRight | Qt::AlignVCenter);
            items.append(item);
        }
        tree->addTopLevelItems(items);
    }
    // Turning sorting back on re-sorts by the header's current column and order.
    tree->setSortingEnabled(true);
}

// Only positive totals take part. Any entry below 2 % of their sum joins a single "其他" wedge. For
// totals of 90, 8, 1.5 and 0.5, the threshold is 2, so 1.5 and 0.5 become a wedge of 2.0. With
// nothing left to draw, it shows either the no-data text or failure_.
void StatsPage::show_pie(ChartHelper& chart, const std::vector<std::pair<std::string, double>>& totals) {
    chart.clear();
    std::vector<QString> labels;
    std::vector<double> values;
    double total = 0.0;
    // Negative totals are counted as zero so they cannot shrink the 2 % threshold.
    for (const auto& entry : totals) total += std::max(0.0, entry.second);
    // Wedges under 2 % would only crowd their labels into each other: they are shown as one.
    double others = 0.0;
    for (const auto& [name, kwh] : totals) {
        if (kwh <= 0) continue;
        if (kwh < total * 0.02) {
            others += kwh;
            continue;
        }
        labels.push_back(qs(name));
        values.push_back(kwh);
    }
    if (others > 0) {
        labels.push_back(QStringLiteral("其他"));
        values.push_back(others);
    }
    if (values.empty())
        draw_placeholder(chart.get_axes(), figures_ ? QStringLiteral("该区间暂无能耗数据") : qs(failure_),
                         11);
    else
        draw_pie_chart(chart.get_axes(), labels, values, PieChartOptions().with_size(0.55));
    chart.draw();
}

// Takes devices in the order figures_->devices holds them and stops at the tenth bar or at the
// first device without positive energy. Values are rounded to one decimal for display.
void StatsPage::show_top() {
    top_chart->clear();
    std::vector<QString> labels;
    std::vector<double> values;
    if (figures_) {
        for (const DeviceEnergyShare& d : figures_->devices) {
            if (labels.size() == 10 || d.energy_kwh <= 0) break;
            labels.push_back(qs(d.name));
            values.push_back(round_to(d.energy_kwh, 1));
        }
    }
    if (values.empty())
        draw_placeholder(top_chart->get_axes(),
                         figures_ ? QStringLiteral("该区间暂无能耗数据") : qs(failure_), 11);
    else
        draw_bar_chart(
            top_chart->get_axes(), labels, values,
            BarChartOptions().with_y_label(QStringLiteral("kWh")).with_color(to_qstring(COLOR_ACCENT)));
    top_chart->draw();
}

// Draws one bar per day of figures_->daily. If no day has positive energy, the placeholder is
// shown even when days exist.
void StatsPage::show_daily() {
    daily_chart->clear();
    std::vector<QString> labels;
    std::vector<double> values;
    bool any = false;
    if (figures_) {
        for (const auto& [date, kwh] : figures_->daily) {
            // For a "YYYY-MM-DD" date this keeps "MM-DD", which shortens the axis labels.
            labels.push_back(qs(date.substr(5)));
            values.push_back(round_to(kwh, 1));
            any = any || kwh > 0;
        }
    }
    if (!any) {
        draw_placeholder(daily_chart->get_axes(),
                         figures_ ? QStringLiteral("该区间暂无能耗数据") : qs(failure_), 11);
    } else {
        // A month's values fit above their bars; a longer range shows the bars alone.
        draw_bar_chart(daily_chart->get_axes(), labels, values,
                       BarChartOptions()
                           .with_y_label(QStringLiteral("kWh"))
                           .with_color(to_qstring(COLOR_NORMAL))
                           .with_value_labels(values.size() <= 16));
    }
    daily_chart->draw();
}

// Returns the rows in the tree's current sorted order, as the displayed text.
std::vector<QStringList> StatsPage::table_rows() const {
    std::vector<QStringList> rows;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = tree->topLevelItem(i);
        QStringList row;
        for (int c = 0; c < tree->columnCount(); ++c) row << item->text(c);
        rows.push_back(row);
    }
    return rows;
}

// Uses the last folder chosen in this session or the one stored under EXPORT_FOLDER_KEY, as
// remembered_folder decides.
QString StatsPage::export_folder() const { return remembered_folder(EXPORT_FOLDER_KEY, last_export_folder_); }

// Opens in the export folder with the proposed file name. A cancelled dialog returns an empty path
// and changes nothing; a chosen path's folder is remembered for next time.
QString StatsPage::ask_export_path(const QString& title, const QString& name) {
    const QString path = main_window->dialogs().get_save_file_name(
        this, title, QDir(export_folder()).filePath(name), QStringLiteral(".xlsx"),
        {QStringLiteral("Excel 工作簿 (*.xlsx)"), QStringLiteral("所有文件 (*.*)")});
    if (!path.isEmpty()) last_export_folder_ = remember_folder(EXPORT_FOLDER_KEY, path);
    return path;
}

namespace {

// On success, result.text is shown as the written location; on failure, as the error message.
void show_export_result(QWidget* parent, Dialogs& dialogs, const ExportResult& result) {
    if (result.success)
        dialogs.show_info(parent, QStringLiteral("导出成功"),
                          QStringLiteral("已导出到：\n") + qs(result.text));
    else
        dialogs.show_error(parent, QStringLiteral("导出失败"), qs(result.text));
}

}  // namespace

// Exports from figures_ rather than the tree, so the table's sort and column widths have no
// effect. The file name uses the figures' own range.
void StatsPage::_on_export_report() {
    Dialogs& dialogs = main_window->dialogs();
    if (!figures_ || figures_->devices.empty()) {
        dialogs.show_info(this, QStringLiteral("提示"), QStringLiteral("当前区间没有可导出的数据"));
        return;
    }
    const QString path = ask_export_path(
        QStringLiteral("导出能耗报告"), qs(fmt::format("能耗报告_{}_{}.xlsx", figures_->from, figures_->to)));
    if (path.isEmpty()) return;
    std::vector<DeviceEnergy> energies;
    // The report lists the devices in register order, as `ergovant report devices` does.
    std::vector<const DeviceEnergyShare*> ordered;
    for (const auto& d : figures_->devices) ordered.push_back(&d);
    // Sorting by id gives the register order; stable_sort keeps devices with equal ids in the
    // order they arrived.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto* a, const auto* b) { return a->id < b->id; });
    for (const DeviceEnergyShare* d : ordered) energies.push_back({d->device, d->energy_kwh});
    // The helper is given the window's clock.
    const ExcelHelper excel(main_window->clock());
    show_export_result(
        this, dialogs,
        excel.export_energy_report(energy_report_records(energies, figures_->from, figures_->to),
                                   path.toStdString()));
}

// Exports exactly what the table shows, in its current sort order. table_rows is only used to
// detect an empty table; the cells are then read directly from the items.
void StatsPage::_on_export_table() {
    Dialogs& dialogs = main_window->dialogs();
    const std::vector<QStringList> rows = table_rows();
    if (rows.empty()) {
        dialogs.show_info(this, QStringLiteral("提示"), QStringLiteral("表格中没有数据可导出"));
        return;
    }
    const QString path =
        ask_export_path(QStringLiteral("导出设备能耗表"), qs(fmt::format("设备能耗_{}_{}.xlsx", from_, to_)));
    if (path.isEmpty()) return;
    // The header row reuses the column captions shown on the page.
    std::vector<std::string> header;
    for (const QString& h : headings()) header.push_back(h.toStdString());
    std::vector<std::vector<Value>> data;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = tree->topLevelItem(i);
        std::vector<Value> row;
        for (int c = 0; c < tree->columnCount(); ++c) {
            // Numbers go in as numbers at the rounding shown.
            if (c == ENERGY_COLUMN || c == SHARE_COLUMN)
                row.emplace_back(round_to(item->data(c, kSortRole).toDouble(), 2));
            else
                row.emplace_back(item->text(c).toStdString());
        }
        data.push_back(std::move(row));
    }
    const ExcelHelper excel(main_window->clock());
    show_export_result(this, dialogs, excel.export_to_excel(data, header, path.toStdString(), "设备能耗"));
}

}  // namespace ergovant
