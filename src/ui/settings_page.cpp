/*
 * Builds a scrolling page of five boxes (carbon factor and annual target, default price plan, data
 * overview, database maintenance, fixed thresholds) and keeps it current. refresh reads one
 * SettingsFigures snapshot through SystemSettings::page_figures and passes it to three display
 * steps, each guarded on its own. Carbon saves validate, ask for confirmation, write through the
 * carbon manager with an operation journal, then refresh. Maintenance buttons hand work to the
 * window's BackgroundTasks via start_task; the work uses its own connection, posts progress back,
 * and returns a closure that on_task_done runs on the window thread before refreshing.
 * task_running_ allows one task at a time.
 */
#include "ui/settings_page.h"

#include <fmt/format.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <filesystem>

#include "base/common.h"
#include "base/config.h"
#include "base/console.h"
#include "base/logger.h"
#include "base/validators.h"
#include "core/carbon_manager.h"
#include "core/cost_calculator.h"
#include "core/maintenance.h"
#include "core/operation_journal.h"
#include "core/reading_import.h"
#include "store/backup.h"
#include "store/db_manager.h"
#include "store/energy_rollup.h"
#include "ui/background_tasks.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"
#include "ui/page_widgets.h"
#include "ui/remembered_folder.h"
#include "ui/theme.h"

namespace ergovant {

namespace {

using namespace config;

// Prefix of every console line this page prints for a failed step.
constexpr const char* kFailure = "[SettingsPage] ";
// How long the import's connection waits for the collector's write lock (held for a moment each
// cycle) before a chunk gives up.
constexpr int kImportLockWaitMs = 5'000;

QString qs(const std::string& text) { return QString::fromStdString(text); }

// Values start as "--" until the first refresh. They can be selected with the mouse so a path or
// count can be copied, and they wrap instead of widening the page.
QLabel* value_label(QWidget* parent, const QString& text = QStringLiteral("--")) {
    auto* label = colored_label(parent, text, page_font(10), COLOR_TEXT_PRIMARY, COLOR_BG,
                                Qt::AlignLeft | Qt::AlignVCenter);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setWordWrap(true);
    return label;
}

QLabel* caption_label(QWidget* parent, const QString& text) {
    return colored_label(parent, text, page_font(10), COLOR_TEXT_SECONDARY, COLOR_BG,
                         Qt::AlignLeft | Qt::AlignVCenter);
}

// Starts empty. checked_number fills it with the validator's message and clears it once the entry
// is accepted.
QLabel* error_label(QWidget* parent) {
    auto* label = colored_label(parent, QString(), page_font(9), COLOR_ALARM, COLOR_BG,
                                Qt::AlignLeft | Qt::AlignVCenter);
    label->setWordWrap(true);
    return label;
}

// The appended rule keeps action_button's own style and greys the text of a disabled button, so
// the task buttons locked during a task look unavailable.
QPushButton* make_button(QWidget* parent, const QString& text, std::string_view color) {
    QPushButton* button = action_button(parent, text, color);
    button->setAutoDefault(false);
    button->setStyleSheet(
        button->styleSheet() +
        QStringLiteral("QPushButton:disabled { color: %1; }").arg(to_qstring(COLOR_BORDER)));
    return button;
}

QLineEdit* make_entry(QWidget* parent) {
    auto* entry = new QLineEdit(parent);
    entry->setFont(page_font(10));
    entry->setFixedWidth(160);
    return entry;
}

// A box of the page: titled, across the page, 10 pixels from its sides.
QVBoxLayout* section(QWidget* body, QVBoxLayout* page, const char* name, const QString& title) {
    // The holder gives the 10-pixel side margins; the group box inside it carries the title.
    auto* holder = plain_frame(body, "sectionHolder", COLOR_BG);
    auto* outer = new QVBoxLayout(holder);
    outer->setContentsMargins(10, 5, 10, 5);
    QGroupBox* box = titled_box(holder, name, title);
    outer->addWidget(box);
    auto* inner = new QVBoxLayout(box);
    inner->setContentsMargins(12, 14, 12, 10);
    inner->setSpacing(6);
    // The holder is appended to the page layout, so sections appear in the order they are built.
    page->addWidget(holder);
    // Callers add widgets to this inner layout, and its parentWidget() is the group box, which
    // they use as the parent of their widgets.
    return inner;
}

// The byte formatting itself is left to Maintenance::size_text.
QString size_text(std::int64_t bytes) { return qs(Maintenance::size_text(bytes)); }

// Table names as an operator knows them.
QString table_caption(const std::string& table) {
    // A known table shows its Chinese name with the raw name in full-width brackets: energy_data
    // becomes 能耗读数（energy_data）. An unknown table name is shown as it is.
    static const std::map<std::string, const char*> names = {{"devices", "设备"},
                                                             {"energy_data", "能耗读数"},
                                                             {"pue_records", "PUE 记录"},
                                                             {"carbon_records", "碳排放记录"},
                                                             {"electricity_price", "电价方案"},
                                                             {"energy_strategy", "节能策略"},
                                                             {"alarm_records", "告警记录"},
                                                             {"system_config", "系统配置"},
                                                             {"operation_logs", "操作日志"}};
    const auto it = names.find(table);
    return it == names.end() ? qs(table)
                             : QStringLiteral("%1（%2）").arg(QString::fromUtf8(it->second), qs(table));
}

// The number typed in the entry once the validator accepts it; otherwise none, with the reason
// beside the entry (the text typed stays as it is).
std::optional<double> checked_number(QLineEdit* entry, QLabel* error, CheckResult (*validate)(NumberArg)) {
    // Surrounding spaces are dropped before checking: " 0.58 " is checked as "0.58", while the
    // entry itself keeps the spaces.
    const std::string typed = entry->text().trimmed().toStdString();
    const CheckResult check = validate(typed);
    if (!check) {
        error->setText(qs(check.message));
        return std::nullopt;
    }
    error->clear();
    // The value comes from NumberArg's parse of the same trimmed text that the validator accepted.
    return NumberArg(typed).number();
}

}  // namespace

SettingsPage::SettingsPage(QWidget* parent, MainWindow* window) : Page(parent, window) {
    // Each build_* step finds the page layout through body->layout(), so the layout must be set on
    // body before the first of them runs.
    QWidget* body = scrolling_body(this);
    auto* page = new QVBoxLayout(body);
    page->setContentsMargins(0, 5, 0, 10);
    page->setSpacing(0);
    build_carbon_box(body);
    build_tariff_box(body);
    build_data_box(body);
    build_maintenance_box(body);
    build_constants_box(body);
    // The stretch below the last box keeps the boxes packed at the top when the page is taller
    // than its content.
    page->addStretch(1);
}

// A task still running is cancelled by the page going (see BackgroundTasks); the window joins it.
SettingsPage::~SettingsPage() = default;

void SettingsPage::build_carbon_box(QWidget* body) {
    auto* page = static_cast<QVBoxLayout*>(body->layout());
    QVBoxLayout* box = section(body, page, "carbonBox", QStringLiteral("碳排放设置"));
    QWidget* holder = box->parentWidget();

    // Shows the year's net emission against the target; show_carbon writes it and colours it by
    // progress.
    progress_label = value_label(holder);
    progress_label->setObjectName(QStringLiteral("progressLabel"));
    box->addWidget(progress_label);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(4);
    // Each row holds the caption, entry, unit, save button and error text in columns 0 to 4. The
    // error column takes the spare width, so a long message does not push the entry aside.
    auto add_row = [&](int row, const QString& caption, QLineEdit*& entry, QPushButton*& button,
                       QLabel*& error, const QString& unit) {
        grid->addWidget(caption_label(holder, caption), row, 0);
        entry = make_entry(holder);
        grid->addWidget(entry, row, 1);
        grid->addWidget(caption_label(holder, unit), row, 2);
        button = make_button(holder, QStringLiteral("保存"), COLOR_NORMAL);
        grid->addWidget(button, row, 3);
        error = error_label(holder);
        grid->addWidget(error, row, 4);
    };
    add_row(0, QStringLiteral("电网碳排放因子"), factor_entry, save_factor_button, factor_error,
            QStringLiteral("kg CO₂/kWh"));
    add_row(1, QStringLiteral("年度减排目标"), target_entry, save_target_button, target_error,
            QStringLiteral("kg CO₂"));
    factor_entry->setObjectName(QStringLiteral("factorEntry"));
    save_factor_button->setObjectName(QStringLiteral("saveFactorButton"));
    factor_error->setObjectName(QStringLiteral("factorError"));
    target_entry->setObjectName(QStringLiteral("targetEntry"));
    save_target_button->setObjectName(QStringLiteral("saveTargetButton"));
    target_error->setObjectName(QStringLiteral("targetError"));
    grid->setColumnStretch(4, 1);
    box->addLayout(grid);

    // textEdited fires only on the user's typing, not on setText, so refresh filling the entries
    // leaves these flags unset. They are cleared only after a successful save.
    connect(factor_entry, &QLineEdit::textEdited, this, [this] { factor_edited_ = true; });
    connect(target_entry, &QLineEdit::textEdited, this, [this] { target_edited_ = true; });
    connect(save_factor_button, &QPushButton::clicked, this, [this] { _on_save_factor(); });
    connect(save_target_button, &QPushButton::clicked, this, [this] { _on_save_target(); });
    // Pressing Return in an entry saves it the same way as its button does.
    connect(factor_entry, &QLineEdit::returnPressed, this, [this] { _on_save_factor(); });
    connect(target_entry, &QLineEdit::returnPressed, this, [this] { _on_save_target(); });
}

void SettingsPage::build_tariff_box(QWidget* body) {
    auto* page = static_cast<QVBoxLayout*>(body->layout());
    QVBoxLayout* box = section(body, page, "tariffBox", QStringLiteral("电价方案"));
    QWidget* holder = box->parentWidget();
    auto* row = new QHBoxLayout;
    // Holds the default plan over several lines; it stays read-only here because changes are made
    // on the cost page.
    plan_label = value_label(holder);
    plan_label->setObjectName(QStringLiteral("planLabel"));
    row->addWidget(plan_label, 1);
    cost_page_button = make_button(holder, QStringLiteral("前往电费成本页修改"), COLOR_ACCENT);
    cost_page_button->setObjectName(QStringLiteral("costPageButton"));
    // Top-aligned so the button sits beside the first line of the multi-line plan text.
    row->addWidget(cost_page_button, 0, Qt::AlignTop);
    box->addLayout(row);
    connect(cost_page_button, &QPushButton::clicked, this, [this] { _on_open_cost_page(); });
}

void SettingsPage::build_data_box(QWidget* body) {
    auto* page = static_cast<QVBoxLayout*>(body->layout());
    QVBoxLayout* box = section(body, page, "dataBox", QStringLiteral("数据"));
    QWidget* holder = box->parentWidget();
    auto* row = new QHBoxLayout;
    row->setSpacing(16);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(4);
    const QStringList captions = {QStringLiteral("数据库文件"), QStringLiteral("文件大小"),
                                  QStringLiteral("最早读数"),   QStringLiteral("最新读数"),
                                  QStringLiteral("小时汇总"),   QStringLiteral("日志目录")};
    for (int i = 0; i < captions.size(); ++i) {
        // Both top-aligned: a long path wraps and the caption stays beside its first line.
        grid->addWidget(caption_label(holder, captions[i]), i, 0, Qt::AlignTop);
        QLabel* value = value_label(holder);
        // Labels are keyed by their caption text. show_data looks them up with the same literal
        // strings through at(), so a renamed caption must be renamed there too, or its lookup
        // throws.
        data_labels[captions[i]] = value;
        grid->addWidget(value, i, 1, Qt::AlignTop);
    }
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(static_cast<int>(captions.size()), 1);  // rows close together, space below
    // The facts grid and the table list share the row's width 3 to 2.
    row->addLayout(grid, 3);

    table_tree = new QTreeWidget(holder);
    table_tree->setObjectName(QStringLiteral("tableTree"));
    table_tree->setColumnCount(2);
    table_tree->setHeaderLabels({QStringLiteral("数据表"), QStringLiteral("行数")});
    table_tree->setRootIsDecorated(false);
    table_tree->setFont(page_font(9));
    table_tree->setSelectionMode(QAbstractItemView::NoSelection);
    table_tree->setFocusPolicy(Qt::NoFocus);
    table_tree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    table_tree->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    table_tree->header()->setStretchLastSection(false);
    table_tree->setMinimumWidth(260);
    // Every table in view without a scroll bar: the heading and nine rows of 28 pixels.
    table_tree->setFixedHeight(40 + 28 * static_cast<int>(SystemSettings::overview_tables().size()));
    table_tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    row->addWidget(table_tree, 2);
    box->addLayout(row);
}

void SettingsPage::build_maintenance_box(QWidget* body) {
    auto* page = static_cast<QVBoxLayout*>(body->layout());
    QVBoxLayout* box = section(body, page, "maintenanceBox", QStringLiteral("数据库维护"));
    QWidget* holder = box->parentWidget();
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    backup_button = make_button(holder, QStringLiteral("数据库备份"), COLOR_ACCENT);
    backup_button->setObjectName(QStringLiteral("backupButton"));
    check_button = make_button(holder, QStringLiteral("完整性检查"), COLOR_ACCENT);
    check_button->setObjectName(QStringLiteral("checkButton"));
    rebuild_button = make_button(holder, QStringLiteral("重建汇总"), COLOR_WARNING);
    rebuild_button->setObjectName(QStringLiteral("rebuildButton"));
    optimize_button = make_button(holder, QStringLiteral("优化数据库"), COLOR_ACCENT);
    optimize_button->setObjectName(QStringLiteral("optimizeButton"));
    import_button = make_button(holder, QStringLiteral("导入历史数据"), COLOR_NORMAL);
    import_button->setObjectName(QStringLiteral("importButton"));
    cancel_button = make_button(holder, QStringLiteral("取消"), COLOR_ALARM);
    cancel_button->setObjectName(QStringLiteral("cancelButton"));
    // Stays disabled until a cancellable task starts, and again once a task ends.
    cancel_button->setEnabled(false);
    for (QPushButton* b :
         {backup_button, check_button, rebuild_button, optimize_button, import_button, cancel_button})
        buttons->addWidget(b);
    buttons->addStretch(1);
    box->addLayout(buttons);

    task_progress = new QProgressBar(holder);
    task_progress->setObjectName(QStringLiteral("taskProgress"));
    // A 0–100 range shows percentages; start_task switches it to a busy bar for a task that
    // reports none.
    task_progress->setRange(0, 100);
    task_progress->setValue(0);
    task_progress->setTextVisible(true);
    task_progress->setFixedHeight(18);
    task_progress->setStyleSheet(
        QStringLiteral(
            "QProgressBar { background-color: %1; color: %2; border: 1px solid %3; text-align: center; }"
            "QProgressBar::chunk { background-color: %4; }")
            .arg(to_qstring(COLOR_BG_SECONDARY), to_qstring(COLOR_TEXT_PRIMARY), to_qstring(COLOR_BORDER),
                 to_qstring(COLOR_ACCENT)));
    box->addWidget(task_progress);
    task_label = value_label(holder, QStringLiteral("备份、检查、重建与导入在后台进行，采集不受影响。"));
    task_label->setObjectName(QStringLiteral("taskLabel"));
    box->addWidget(task_label);

    connect(backup_button, &QPushButton::clicked, this, [this] { _on_backup(); });
    connect(check_button, &QPushButton::clicked, this, [this] { _on_quick_check(); });
    connect(rebuild_button, &QPushButton::clicked, this, [this] { _on_rebuild_rollups(); });
    connect(optimize_button, &QPushButton::clicked, this, [this] { _on_optimize(); });
    connect(import_button, &QPushButton::clicked, this, [this] { _on_import_readings(); });
    connect(cancel_button, &QPushButton::clicked, this, [this] { cancel_task(); });
}

void SettingsPage::build_constants_box(QWidget* body) {
    auto* page = static_cast<QVBoxLayout*>(body->layout());
    QVBoxLayout* box = section(body, page, "constantsBox", QStringLiteral("阈值与常量（编译时固定）"));
    QWidget* holder = box->parentWidget();
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(14);
    grid->setVerticalSpacing(4);
    // Every value is formatted once, here, from compile-time constants, so no refresh step ever
    // touches these labels.
    const std::vector<std::pair<QString, std::string>> items = {
        {QStringLiteral("PUE 优秀"), fmt::format("< {:.1f}", PUE_LEVEL_EXCELLENT)},
        {QStringLiteral("PUE 良好"), fmt::format("< {:.1f}", PUE_LEVEL_GOOD)},
        {QStringLiteral("PUE 一般"), fmt::format("< {:.1f}", PUE_LEVEL_AVERAGE)},
        {QStringLiteral("PUE 较差"), fmt::format("≥ {:.1f}", PUE_LEVEL_POOR)},
        {QStringLiteral("PUE 告警阈值"), fmt::format("{:.1f}", PUE_ALARM_THRESHOLD)},
        {QStringLiteral("负载预警"), fmt::format("{:.0f}%", LOAD_WARNING_THRESHOLD)},
        {QStringLiteral("负载严重"), fmt::format("{:.0f}%", LOAD_CRITICAL_THRESHOLD)},
        {QStringLiteral("能耗突增阈值"), fmt::format("{:.0f}%", ENERGY_SPIKE_THRESHOLD_PERCENT)},
        {QStringLiteral("采集间隔"), fmt::format("{} 秒", COLLECT_INTERVAL_SECONDS)},
        {QStringLiteral("容量预警"),
         fmt::format("{:.0f}%（{} 天内）", CAPACITY_WARNING_PERCENT, CAPACITY_WARNING_DAYS)},
        {QStringLiteral("默认碳排放因子"), fmt::format("{:.4f} kg CO₂/kWh", CARBON_FACTOR_DEFAULT)},
        {QStringLiteral("默认年度减排目标"),
         format_number(DEFAULT_ANNUAL_CARBON_REDUCTION_KG, 0) + " kg CO₂"},
    };
    // Items run row by row across three caption/value column pairs. Item 4 (counting from 0) lands
    // in row 1 at columns 2 and 3; item 11 lands in row 3 at columns 4 and 5.
    constexpr int kColumns = 3;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const int row = static_cast<int>(i) / kColumns;
        const int col = static_cast<int>(i) % kColumns * 2;
        grid->addWidget(caption_label(holder, items[i].first), row, col);
        grid->addWidget(value_label(holder, qs(items[i].second)), row, col + 1);
    }
    // Only the value columns 1, 3 and 5 take the spare width, so the captions stay tight against
    // their values.
    for (int c = 1; c < kColumns * 2; c += 2) grid->setColumnStretch(c, 1);
    box->addLayout(grid);
}

// ---- refresh -------------------------------------------------------------------------------------

void SettingsPage::refresh() {
    // Stays empty when there is no database or the read fails, and each display step then shows
    // its own placeholder.
    std::optional<SettingsFigures> figures;
    guarded_step(std::string(kFailure) + "读取设置数据失败: ", [&] {
        const auto db = main_window->db();
        // No database: nothing is printed here, and show_data names the missing database on the
        // page instead.
        if (!db) return;
        const auto carbon = main_window->carbon_manager();
        const auto cost = main_window->cost_calculator();
        // A missing manager is passed as a null pointer. show_carbon and show_tariff then find the
        // matching fields empty and show "not initialised".
        figures = SystemSettings(db).page_figures(carbon.get(), cost.get());
        // With a database present, an empty result means the read itself failed.
        if (!figures) print_line(std::string(kFailure) + "读取设置数据失败: 数据库不可用");
    });
    // Each display step is guarded on its own, so one that throws prints its line and the later
    // steps still run.
    guarded_step(std::string(kFailure) + "刷新碳排放设置失败: ", [&] { show_carbon(figures); });
    guarded_step(std::string(kFailure) + "刷新电价方案失败: ", [&] { show_tariff(figures); });
    guarded_step(std::string(kFailure) + "刷新数据概况失败: ", [&] { show_data(figures); });
}

void SettingsPage::show_carbon(const std::optional<SettingsFigures>& figures) {
    // Both save buttons follow whether a factor was read, so nothing can be saved while the carbon
    // manager is absent.
    const bool have = figures && figures->carbon_factor;
    save_factor_button->setEnabled(have);
    save_target_button->setEnabled(have);
    if (!have) {
        progress_label->setText(QStringLiteral("碳排放管理器未初始化"));
        return;
    }
    const CarbonProgress& p = *figures->carbon_progress;
    progress_label->setText(
        qs(fmt::format("本年累计净排放 {} kg CO₂ / 年度目标 {} kg CO₂，已用 {}%，剩余额度 {} kg CO₂",
                       format_number(p.current_carbon, 2), format_number(p.target, 2),
                       format_number(p.progress_percent, 2), format_number(p.remaining_quota, 2))));
    // Progress picks the colour: 79% stays the primary text colour, 85% turns the warning colour,
    // and 100% or more turns the alarm colour.
    set_label_colors(progress_label,
                     p.progress_percent >= 100  ? COLOR_ALARM
                     : p.progress_percent >= 80 ? COLOR_WARNING
                                                : COLOR_TEXT_PRIMARY,
                     COLOR_BG);
    // What the user is typing stays until it is saved.
    if (!factor_edited_) factor_entry->setText(qs(fmt::format("{:.4f}", *figures->carbon_factor)));
    if (!target_edited_) target_entry->setText(qs(python_float_repr(*figures->annual_target_kg)));
}

void SettingsPage::show_tariff(const std::optional<SettingsFigures>& figures) {
    // The same text covers both a failed read and an absent cost calculator.
    if (!figures || !figures->default_plan) {
        plan_label->setText(QStringLiteral("电费计算器未初始化"));
        return;
    }
    const PricePlan& plan = *figures->default_plan;
    // Prices are shown with four decimals. Peak and valley list their hours; the flat price covers
    // whatever hours are left.
    plan_label->setText(qs(fmt::format(
        "默认方案：{}\n峰时 {} 元/kWh（{}）\n谷时 {} 元/kWh（{}）\n平时 {} 元/kWh（其余时段）",
        plan.price_name, format_number(plan.peak_price, 4), plan.peak_hours,
        format_number(plan.valley_price, 4), plan.valley_hours, format_number(plan.flat_price, 4))));
}

void SettingsPage::show_data(const std::optional<SettingsFigures>& figures) {
    // at() throws on a caption missing from data_labels. Inside the guarded step that becomes one
    // printed line, and the labels after it are left as they were.
    auto set = [&](const char* caption, const QString& text) {
        data_labels.at(QString::fromUtf8(caption))->setText(text);
    };
    set("日志目录", qs(std::filesystem::path(LOG_FILE()).parent_path().string()));
    // Cleared first, so a failed read leaves the list empty rather than showing stale counts.
    table_tree->clear();
    if (!figures) {
        for (const char* c : {"数据库文件", "文件大小", "最早读数", "最新读数", "小时汇总"})
            set(c, QStringLiteral("--"));
        // A failed read and a missing database both show "--". Only the missing database is also
        // named in the file row.
        if (!main_window->db()) set("数据库文件", QStringLiteral("数据库未初始化"));
        return;
    }
    set("数据库文件", qs(figures->db_path));
    set("文件大小", size_text(figures->db_bytes));
    set("最早读数", figures->oldest_reading ? qs(*figures->oldest_reading) : QStringLiteral("暂无读数"));
    set("最新读数", figures->newest_reading ? qs(*figures->newest_reading) : QStringLiteral("暂无读数"));
    // Stale roll-ups read "已过期，请重建汇总" followed by the hour count, and the label turns the warning
    // colour until a rebuild succeeds.
    QString rollup = figures->rollups_usable ? QStringLiteral("正常") : QStringLiteral("已过期，请重建汇总");
    rollup +=
        QStringLiteral("，%1 小时").arg(qs(format_number(static_cast<double>(figures->rollup_hours), 0)));
    if (figures->rollup_last) rollup += QStringLiteral("，最新 %1 时").arg(qs(*figures->rollup_last));
    set("小时汇总", rollup);
    set_label_colors(data_labels.at(QStringLiteral("小时汇总")),
                     figures->rollups_usable ? COLOR_TEXT_PRIMARY : COLOR_WARNING, COLOR_BG);
    for (const TableRowCount& t : figures->tables) {
        const QString rows = qs(format_number(static_cast<double>(t.rows), 0));
        auto* item = new QTreeWidgetItem(
            table_tree, {table_caption(t.table), t.estimated ? QStringLiteral("约 ") + rows : rows});
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    }
}

// ---- carbon settings -----------------------------------------------------------------------------

void SettingsPage::_on_save_factor() {
    const auto carbon = main_window->carbon_manager();
    Dialogs& dialogs = main_window->dialogs();
    // Validation runs before the manager check, so a bad entry gets its message beside it even
    // when no manager exists.
    const std::optional<double> checked = checked_number(factor_entry, factor_error, validate_carbon_factor);
    if (!checked) return;
    if (!carbon) {
        dialogs.show_error(this, QStringLiteral("保存失败"), QStringLiteral("碳排放管理器未初始化"));
        return;
    }
    const double factor = *checked;
    // The current factor is read before the dialog so the question can show the old and new values
    // side by side.
    const double before = carbon->get_carbon_factor();
    if (!dialogs.ask_yes_no(this, QStringLiteral("确认修改"),
                            qs(fmt::format("确定将电网碳排放因子由 {:.4f} 改为 {} kg CO₂/kWh 吗？\n\n"
                                           "今日的碳排放记录将按新因子重新计算。",
                                           before, python_float_repr(factor)))))
        return;
    // The journal goes to the window's database, and set_carbon_factor records its row through it.
    OperationJournal journal(main_window->db(), main_window->clock());
    // A refused save keeps the typed text and the edited flag, so the user can correct the value
    // and try again.
    if (const CommandResult r = carbon->set_carbon_factor(factor, journal); !r) {
        dialogs.show_error(this, QStringLiteral("保存失败"), qs(r.message()));
        return;
    }
    // The flag is cleared before refresh, so refresh replaces the entry with the value as saved
    // and formatted.
    factor_edited_ = false;
    refresh();
    dialogs.show_info(this, QStringLiteral("保存成功"),
                      qs(fmt::format("碳排放因子已更新为 {} kg CO₂/kWh", python_float_repr(factor))));
}

void SettingsPage::_on_save_target() {
    const auto carbon = main_window->carbon_manager();
    Dialogs& dialogs = main_window->dialogs();
    // The target takes the same path as the factor: validate, check the manager, confirm, save
    // through the journal, then refresh.
    const std::optional<double> checked = checked_number(target_entry, target_error, validate_carbon_target);
    if (!checked) return;
    if (!carbon) {
        dialogs.show_error(this, QStringLiteral("保存失败"), QStringLiteral("碳排放管理器未初始化"));
        return;
    }
    const double target = *checked;
    if (!dialogs.ask_yes_no(
            this, QStringLiteral("确认修改"),
            qs(fmt::format("确定将年度碳减排目标改为 {} kg CO₂ 吗？", format_number(target, 2)))))
        return;
    OperationJournal journal(main_window->db(), main_window->clock());
    if (const CommandResult r = carbon->set_annual_reduction_target(target, journal); !r) {
        dialogs.show_error(this, QStringLiteral("保存失败"), qs(r.message()));
        return;
    }
    // Cleared before refresh for the same reason as the factor: the entry then shows the stored
    // target.
    target_edited_ = false;
    refresh();
    dialogs.show_info(this, QStringLiteral("保存成功"),
                      qs(fmt::format("年度碳减排目标已更新为 {} kg CO₂", format_number(target, 2))));
}

// Switches the window to the page registered as "cost", where the plans are edited.
void SettingsPage::_on_open_cost_page() { main_window->show_page("cost"); }

// ---- maintenance ---------------------------------------------------------------------------------

std::string SettingsPage::task_database(const QString& title) {
    // While a task runs this returns empty without a dialog, so a click does nothing. With no
    // database, or no path, it returns empty after an error dialog.
    if (task_running_) return {};
    const auto db = main_window->db();
    const std::string path = db ? db->get_db_path() : std::string();
    if (path.empty()) main_window->dialogs().show_error(this, title, QStringLiteral("数据库未初始化"));
    return path;
}

QString SettingsPage::proposed_backup_name() const {
    // Timestamped by the window's clock to the second, in the pattern 数据库备份_YYYYMMDD_HHMMSS.db, so
    // repeated backups get different names.
    return QStringLiteral("数据库备份_%1.db").arg(qs(main_window->clock()->now().format("%Y%m%d_%H%M%S")));
}

QString SettingsPage::backup_folder() const {
    // The folder picked this session comes first, then the one stored under BACKUP_FOLDER_KEY,
    // then Documents, then home.
    return remembered_folder(BACKUP_FOLDER_KEY, last_backup_folder_);
}

bool SettingsPage::_on_backup() {
    Dialogs& dialogs = main_window->dialogs();
    const std::string source = task_database(QStringLiteral("数据库备份"));
    if (source.empty()) return false;
    const QString target = dialogs.get_save_file_name(
        this, QStringLiteral("数据库备份"), QDir(backup_folder()).filePath(proposed_backup_name()),
        QStringLiteral(".db"), {QStringLiteral("SQLite 数据库 (*.db)"), QStringLiteral("所有文件 (*.*)")});
    // A cancelled dialog returns false and remembers no folder.
    if (target.isEmpty()) return false;
    // Remembered before the task starts, so the folder is kept even if the backup later fails.
    last_backup_folder_ = remember_folder(BACKUP_FOLDER_KEY, target);
    const std::string target_path = target.toStdString();
    const auto clock = main_window->clock();
    return start_task(QStringLiteral("数据库备份"), true,
                      [this, source, target_path, clock](const auto& progress, const auto& cancel) -> Finish {
                          // The journal row is written through the worker's own connection, never
                          // through the window's shared one.
                          OperationJournal journal(worker_connection(source), clock);
                          const MaintenanceOutcome r =
                              Maintenance::backup(source, target_path, journal, progress, &cancel);
                          // The outcome is copied into the closure so it outlives the worker.
                          return [this, r] { set_task_result(qs(r.text), r.ok); };
                      });
}

std::shared_ptr<DatabaseManager> SettingsPage::worker_connection(const std::string& path) {
    // Each task opens a fresh connection of its own to the same file, so the window's connection
    // is never used from the worker thread.
    auto db = DatabaseManager::open_independent(path);
    db->set_busy_timeout(kImportLockWaitMs);
    return db;
}

bool SettingsPage::_on_quick_check() {
    const std::string path = task_database(QStringLiteral("完整性检查"));
    if (path.empty()) return false;
    const auto clock = main_window->clock();
    return start_task(QStringLiteral("完整性检查"), false,
                      [this, path, clock](const auto&, const auto&) -> Finish {
                          const auto db = worker_connection(path);
                          OperationJournal journal(db, clock);
                          const MaintenanceOutcome r = Maintenance::quick_check(*db, journal);
                          return [this, r] { set_task_result(qs(r.text), r.ok); };
                      });
}

bool SettingsPage::_on_rebuild_rollups() {
    const std::string path = task_database(QStringLiteral("重建汇总"));
    if (path.empty()) return false;
    if (!main_window->dialogs().ask_yes_no(
            this, QStringLiteral("确认重建"),
            QStringLiteral("将从全部能耗读数重新计算小时汇总。\n\n数据量大时需要几分钟，期间采集照常进行，可"
                           "随时取消。是否继续？")))
        return false;
    const auto clock = main_window->clock();
    return start_task(QStringLiteral("重建汇总"), true,
                      [this, path, clock](const auto& progress, const auto& cancel) -> Finish {
                          const auto db = worker_connection(path);
                          OperationJournal journal(db, clock);
                          const MaintenanceOutcome r =
                              Maintenance::rebuild_rollups(*db, journal, progress, &cancel);
                          // This runs on the window thread, after the worker is done.
                          return [this, r] {
                              // Only a successful rebuild marks the window's shared connection's
                              // roll-ups as usable again, and only if that connection still
                              // exists. The overview then stops showing them as stale.
                              if (r.ok)
                                  if (const auto shared = main_window->db()) shared->set_rollups_usable(true);
                              set_task_result(qs(r.text), r.ok);
                          };
                      });
}

bool SettingsPage::_on_optimize() {
    const std::string path = task_database(QStringLiteral("优化数据库"));
    if (path.empty()) return false;
    if (!main_window->dialogs().ask_yes_no(
            this, QStringLiteral("确认优化"),
            QStringLiteral("将更新查询统计信息并把预写日志（WAL）写回数据库文件。是否继续？")))
        return false;
    const auto clock = main_window->clock();
    // Optimising is neither cancellable nor measured, so it runs with a busy bar.
    return start_task(QStringLiteral("优化数据库"), false,
                      [this, path, clock](const auto&, const auto&) -> Finish {
                          const auto db = worker_connection(path);
                          OperationJournal journal(db, clock);
                          const MaintenanceOutcome r = Maintenance::optimize(*db, journal);
                          return [this, r] { set_task_result(qs(r.text), r.ok); };
                      });
}

bool SettingsPage::_on_import_readings() {
    const QString title = QStringLiteral("导入历史数据");
    const std::string path = task_database(title);
    if (path.empty()) return false;
    // The open dialog starts in the import folder remembered under IMPORT_FOLDER_KEY; backup
    // folders are kept apart under their own key.
    const QString file = main_window->dialogs().get_open_file_name(
        this, title, remembered_folder(IMPORT_FOLDER_KEY, last_import_folder_),
        {QStringLiteral("CSV 文件 (*.csv)"), QStringLiteral("所有文件 (*.*)")});
    if (file.isEmpty()) return false;
    last_import_folder_ = remember_folder(IMPORT_FOLDER_KEY, file);
    const std::string file_path = file.toStdString();
    const auto clock = main_window->clock();
    return start_task(
        title, true,
        [this, path, file_path, title, clock](const auto& progress, const auto& cancel) -> Finish {
            // A connection of its own, as the collector and the purger have: the collector writes
            // between the import's chunks, and the window thread never waits for them.
            const auto db = worker_connection(path);
            OperationJournal journal(db, clock);
            ImportOptions options;
            options.progress = progress;
            options.cancel = &cancel;
            const Maintenance::ImportOutcome r =
                Maintenance::import_readings(*db, file_path, journal, options);
            // Besides the result line, the full report appears in a dialog: information on
            // success, a warning otherwise.
            return [this, r, title] {
                set_task_result(qs(r.text), r.ok);
                Dialogs& dialogs = main_window->dialogs();
                if (r.ok)
                    dialogs.show_info(this, title, qs(r.report));
                else
                    dialogs.show_warning(this, title, qs(r.report));
            };
        });
}

bool SettingsPage::start_task(const QString& title, bool cancellable, Work work) {
    // A second start while a task runs returns false and changes no widget.
    if (task_running_) return false;
    task_running_ = true;
    // All five task buttons are locked; the cancel button is enabled only when the task can be
    // cancelled.
    for (QPushButton* b : {backup_button, check_button, rebuild_button, optimize_button, import_button})
        b->setEnabled(false);
    cancel_button->setEnabled(cancellable);
    task_progress->setRange(0, cancellable ? 100 : 0);  // a busy bar where no percentage is known
    task_progress->setValue(0);
    task_label->setText(title + QStringLiteral("进行中…"));
    set_label_colors(task_label, COLOR_TEXT_PRIMARY, COLOR_BG);
    // task_ keeps the handle that cancel_task passes back to BackgroundTasks.
    task_ = main_window->background_tasks().run(
        this,
        [this, work = std::move(work)](const BackgroundTasks::Task& task) -> Finish {
            // Runs on the worker: the page is reached only through what runs on the window thread
            // (progress posts and the finish), which is dropped when the page is gone.
            int last = -1;
            auto progress = [this, &task, &last](int percent) {
                // A repeated percentage is dropped, so reporting 40 twice posts only one update to
                // the window thread.
                if (percent == last) return;
                last = percent;
                task.post([this, percent] { on_task_progress(percent); });
            };
            try {
                // The work gets the progress callback and the task's cancel flag, and it returns
                // the closure that on_task_done will run.
                return work(progress, task.cancel_flag());
            } catch (const std::exception& e) {
                const std::string what = e.what();
                return [this, what] { set_task_result(qs("任务失败：" + what), false); };
            }
        },
        [this](const Finish& finish) { on_task_done(finish); });
    return true;
}

void SettingsPage::on_task_progress(int percent) {
    // Ignored while the bar is busy (maximum 0), where a value would have no meaning.
    if (task_progress->maximum() > 0) task_progress->setValue(percent);
}

void SettingsPage::on_task_done(const Finish& finish) {
    // The flag is cleared first, so the refresh below, and any task the finish starts, are not
    // blocked.
    task_running_ = false;
    for (QPushButton* b : {backup_button, check_button, rebuild_button, optimize_button, import_button})
        b->setEnabled(true);
    cancel_button->setEnabled(false);
    // The percentage range comes back before the finish runs, so set_task_result's 100 or 0 shows
    // as a full or empty bar rather than a busy one.
    task_progress->setRange(0, 100);
    // Guarded so that a finish which throws still leaves the buttons unlocked and the page
    // refreshed.
    guarded_step(std::string(kFailure) + "维护任务收尾失败: ", [&] {
        if (finish) finish();
    });
    // The overview shows what the task changed (file size, roll-ups, the journal's rows).
    refresh();
}

void SettingsPage::set_task_result(const QString& text, bool ok) {
    // A full bar for success and an empty one for failure, whatever the last reported percentage
    // was.
    task_progress->setValue(ok ? 100 : 0);
    task_label->setText(text);
    set_label_colors(task_label, ok ? COLOR_NORMAL : COLOR_ALARM, COLOR_BG);
}

void SettingsPage::cancel_task() {
    if (!task_running_) return;
    // This only asks for cancellation. The buttons come back when the task ends and on_task_done
    // runs, which may replace this text with the task's own result.
    main_window->background_tasks().cancel(task_);
    task_label->setText(QStringLiteral("正在取消…"));
}

bool SettingsPage::wait_for_task(int timeout_ms) {
    QDeadlineTimer deadline(timeout_ms);
    while (task_running_ && !deadline.hasExpired()) QApplication::processEvents(QEventLoop::AllEvents, 20);
    // True once no task is running; false if the deadline passed first.
    return !task_running_;
}

// Returns whatever the task label shows, including the in-progress or cancelling text.
QString SettingsPage::task_result_text() const { return task_label->text(); }

}  // namespace ergovant
