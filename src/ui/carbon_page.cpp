/*
 * Shows the carbon figures (emission and green-electricity cards, the annual target bar, a 30-day
 * line chart and a bar chart of this year's months) and offers three entry rows: green electricity
 * for a day, the grid carbon factor, and an Excel report over a chosen span. refresh() reads one
 * CarbonFigures from the main window's carbon manager and hands it to the four _refresh_* methods,
 * each run as its own guarded step, so a failure in one part does not stop the others. A missing
 * reading is passed on as null, and each part then shows dashes or a placeholder. The two entry
 * handlers validate the typed text, ask for confirmation through the window's Dialogs, run the
 * manager's command with an OperationJournal, then call refresh(). factor_shown_ remembers what
 * the page last wrote into the factor entry, so a refresh never overwrites a value the user is
 * still typing.
 */
#include "ui/carbon_page.h"

#include <fmt/format.h>

#include <QChart>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/common.h"
#include "base/config.h"
#include "base/rounding.h"
#include "base/validators.h"
#include "core/device_manager.h"
#include "core/operation_journal.h"
#include "export/excel_helper.h"
#include "export/report_records.h"
#include "ui/chart_hover.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"
#include "ui/page_entry.h"
#include "ui/page_widgets.h"
#include "ui/theme.h"

namespace ergovant {

namespace {

using namespace config;

// Shown when the window has no carbon manager; kReadFailed is the text thrown when the manager
// exists but returns no figures, so the two cases read differently on the page.
constexpr const char* kNoManager = "碳排放管理器未初始化";
constexpr const char* kReadFailed = "数据读取失败";
// Span that refresh() asks for; the export uses the span chosen in export_days_box instead.
constexpr int kHistoryDays = 30;
// Below this width the charts stand one above the other: side by side, thirty dates and twelve
// months would not fit their labels.
constexpr int kChartsSideBySideWidth = 1000;

QString text_of(const std::string& text) { return QString::fromStdString(text); }

void set_text(QLabel* label, const std::string& text) { label->setText(text_of(text)); }

// Every kilogram figure on the page uses two decimals, so cards, target text and export questions
// agree.
std::string kg_text(double kg) { return format_number(kg, 2); }

}  // namespace

// ---- layout -------------------------------------------------------------------------------------------

CarbonPage::CarbonPage(QWidget* parent, MainWindow* window) : Page(parent, window) {
    QWidget* body = scrolling_body(this);
    auto* page = new QVBoxLayout(body);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);

    // ---- cards: emissions in the first row, factor and green electricity in the second ------------
    auto* cards = plain_frame(body, "carbonCards", COLOR_BG);
    auto* grid = new QGridLayout(cards);
    grid->setContentsMargins(10, 10, 10, 5);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(10);
    // Each call returns the value label, not the card; the card is that label's parent, and the
    // grid below places it.
    today_label = _create_card(cards, QStringLiteral("今日净排放 (kg CO₂)"), COLOR_WARNING);
    today_label->setObjectName(QStringLiteral("todayLabel"));
    month_label = _create_card(cards, QStringLiteral("本月净排放 (kg CO₂)"), COLOR_WARNING);
    month_label->setObjectName(QStringLiteral("monthLabel"));
    year_label = _create_card(cards, QStringLiteral("本年净排放 (kg CO₂)"), COLOR_WARNING);
    year_label->setObjectName(QStringLiteral("yearLabel"));
    factor_label = _create_card(cards, QStringLiteral("碳排放因子 (kg CO₂/kWh)"), COLOR_ACCENT);
    factor_label->setObjectName(QStringLiteral("factorLabel"));
    green_today_label = _create_card(cards, QStringLiteral("今日绿电 (kWh)"), COLOR_NORMAL);
    green_today_label->setObjectName(QStringLiteral("greenTodayLabel"));
    green_month_label = _create_card(cards, QStringLiteral("本月绿电 (kWh)"), COLOR_NORMAL);
    green_month_label->setObjectName(QStringLiteral("greenMonthLabel"));
    // Reading order of the cards: slot i goes to row i / 3, column i % 3. For example, i = 4 gives
    // row 1, column 1, which is green_today_label.
    const QLabel* order[] = {today_label,  month_label,       year_label,
                             factor_label, green_today_label, green_month_label};
    for (int i = 0; i < 6; ++i) grid->addWidget(order[i]->parentWidget(), i / 3, i % 3);
    // Equal stretch keeps the three cards of a row the same width.
    for (int c = 0; c < 3; ++c) grid->setColumnStretch(c, 1);
    page->addWidget(cards);

    // ---- annual target ----------------------------------------------------------------------------------
    auto* target_holder = plain_frame(body, "targetHolder", COLOR_BG);
    auto* target_outer = new QVBoxLayout(target_holder);
    target_outer->setContentsMargins(10, 5, 10, 5);
    auto* target_box = titled_box(target_holder, "targetBox", QStringLiteral("年度排放目标进度"));
    target_outer->addWidget(target_box);
    auto* target_layout = new QVBoxLayout(target_box);
    target_layout->setContentsMargins(10, 12, 10, 8);
    target_layout->setSpacing(4);
    auto* bar_row = new QHBoxLayout;
    bar_row->setSpacing(10);
    target_bar = new TargetBar(target_box);
    target_bar->setObjectName(QStringLiteral("targetBar"));
    bar_row->addWidget(target_bar, 1);
    target_percent_label = colored_label(target_box, QStringLiteral("--"), page_font(16, true),
                                         COLOR_TEXT_PRIMARY, COLOR_BG, Qt::AlignRight | Qt::AlignVCenter);
    target_percent_label->setObjectName(QStringLiteral("targetPercentLabel"));
    target_percent_label->setMinimumWidth(100);
    bar_row->addWidget(target_percent_label);
    target_layout->addLayout(bar_row);
    target_text_label = colored_label(target_box, QStringLiteral("--"), page_font(10), COLOR_TEXT_PRIMARY,
                                      COLOR_BG, Qt::AlignLeft | Qt::AlignVCenter);
    target_text_label->setObjectName(QStringLiteral("targetTextLabel"));
    target_text_label->setWordWrap(true);
    target_layout->addWidget(target_text_label);
    target_status_label = colored_label(target_box, QStringLiteral("--"), page_font(10, true),
                                        COLOR_TEXT_SECONDARY, COLOR_BG, Qt::AlignLeft | Qt::AlignVCenter);
    target_status_label->setObjectName(QStringLiteral("targetStatusLabel"));
    target_status_label->setWordWrap(true);
    target_layout->addWidget(target_status_label);
    page->addWidget(target_holder);

    // ---- charts: the last 30 days beside the months of this year ---------------------------------------
    auto* charts = plain_frame(body, "carbonCharts", COLOR_BG);
    // A plain QBoxLayout is used so that resizeEvent can switch its direction; charts_row_ keeps
    // the pointer for that.
    auto* charts_row = new QBoxLayout(QBoxLayout::LeftToRight, charts);
    charts_row_ = charts_row;
    charts_row->setContentsMargins(10, 5, 10, 5);
    charts_row->setSpacing(10);
    // Builds one titled chart column, adds it to the row with the given stretch, and returns the
    // inner frame that a ChartHelper draws into.
    auto chart_column = [&](const char* name, const QString& title, int stretch) {
        auto* column = plain_frame(charts, name, COLOR_BG);
        auto* layout = new QVBoxLayout(column);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(4);
        layout->addWidget(colored_label(column, title, page_font(11, true), COLOR_TEXT_PRIMARY, COLOR_BG,
                                        Qt::AlignLeft | Qt::AlignVCenter));
        auto* frame = plain_frame(column, "chartFrame", COLOR_BG);
        frame->setMinimumHeight(260);
        layout->addWidget(frame, 1);
        charts_row->addWidget(column, stretch);
        return frame;
    };
    // With stretches 3 and 2, the 30-day chart takes three fifths of the row when the charts stand
    // side by side.
    QFrame* history_frame = chart_column("historySide", QStringLiteral("近 30 天碳排放（kg CO₂）"), 3);
    history_chart = std::make_unique<ChartHelper>(history_frame, QString(), std::pair{6.0, 2.6});
    QFrame* monthly_frame = chart_column("monthlySide", QStringLiteral("本年各月净排放（t CO₂）"), 2);
    monthly_chart = std::make_unique<ChartHelper>(monthly_frame, QString(), std::pair{4.0, 2.6});
    page->addWidget(charts, 1);

    // ---- entries and export -----------------------------------------------------------------------------
    auto* entries_holder = plain_frame(body, "entriesHolder", COLOR_BG);
    auto* entries_outer = new QVBoxLayout(entries_holder);
    entries_outer->setContentsMargins(10, 5, 10, 10);
    auto* entries_box = titled_box(entries_holder, "entriesBox", QStringLiteral("录入与导出"));
    entries_outer->addWidget(entries_box);
    auto* rows = new QVBoxLayout(entries_box);
    rows->setContentsMargins(10, 12, 10, 10);
    rows->setSpacing(8);

    auto* green_row = new QHBoxLayout;
    green_row->setSpacing(10);
    green_row->addWidget(row_caption(entries_box, QStringLiteral("绿电录入")), 0, Qt::AlignTop);
    EntryField date_field = entry_field(entries_box, QStringLiteral("日期"), 11);
    green_date_entry = date_field.entry;
    green_date_entry->setObjectName(QStringLiteral("greenDateEntry"));
    green_date_error = date_field.error;
    green_date_error->setObjectName(QStringLiteral("greenDateError"));
    // Preset once, at construction, to today by the window's clock; later refreshes do not reset
    // it.
    green_date_entry->setText(text_of(window->clock()->now().date_text()));
    green_date_entry->setPlaceholderText(QStringLiteral("YYYY-MM-DD"));
    EntryField kwh_field = entry_field(entries_box, QStringLiteral("绿电量 (kWh)"), 11);
    green_kwh_entry = kwh_field.entry;
    green_kwh_entry->setObjectName(QStringLiteral("greenKwhEntry"));
    green_kwh_error = kwh_field.error;
    green_kwh_error->setObjectName(QStringLiteral("greenKwhError"));
    green_button = entry_button(entries_box, QStringLiteral("录入绿电"), COLOR_NORMAL);
    green_button->setObjectName(QStringLiteral("greenButton"));
    // Fields keep their line when the one beside them shows a message under its entry.
    green_row->addWidget(date_field.holder, 1, Qt::AlignTop);
    green_row->addWidget(kwh_field.holder, 1, Qt::AlignTop);
    green_row->addWidget(green_button, 0, Qt::AlignTop);
    green_row->addStretch(1);
    rows->addLayout(green_row);

    auto* factor_row = new QHBoxLayout;
    factor_row->setSpacing(10);
    factor_row->addWidget(row_caption(entries_box, QStringLiteral("碳排放因子")), 0, Qt::AlignTop);
    EntryField factor_field = entry_field(entries_box, QStringLiteral("kg CO₂/kWh"), 11);
    factor_entry = factor_field.entry;
    factor_entry->setObjectName(QStringLiteral("factorEntry"));
    factor_error = factor_field.error;
    factor_error->setObjectName(QStringLiteral("factorError"));
    factor_button = entry_button(entries_box, QStringLiteral("修改因子"), COLOR_WARNING);
    factor_button->setObjectName(QStringLiteral("factorButton"));
    factor_row->addWidget(factor_field.holder, 1, Qt::AlignTop);
    factor_row->addWidget(factor_button, 0, Qt::AlignTop);
    auto* factor_note =
        colored_label(entries_box, QStringLiteral("年度排放目标在系统设置中修改"), page_font(9),
                      COLOR_TEXT_SECONDARY, COLOR_BG, Qt::AlignLeft | Qt::AlignTop);
    factor_note->setWordWrap(true);
    factor_row->addWidget(factor_note, 1, Qt::AlignTop);
    rows->addLayout(factor_row);

    auto* export_row = new QHBoxLayout;
    export_row->setSpacing(10);
    export_row->addWidget(row_caption(entries_box, QStringLiteral("报告导出")), 0, Qt::AlignVCenter);
    export_days_box = new QComboBox(entries_box);
    export_days_box->setObjectName(QStringLiteral("exportDaysBox"));
    export_days_box->setFont(page_font(10));
    // Each item carries its day count as data, which export_days() reads back.
    for (int days : {7, 30, 90, 365}) export_days_box->addItem(QStringLiteral("近 %1 天").arg(days), days);
    // Index 1 is the 30-day item.
    export_days_box->setCurrentIndex(1);
    export_row->addWidget(export_days_box);
    export_button = entry_button(entries_box, QStringLiteral("导出碳排放报告"), COLOR_ACCENT);
    export_button->setObjectName(QStringLiteral("exportButton"));
    export_row->addWidget(export_button);
    export_row->addStretch(1);
    rows->addLayout(export_row);
    page->addWidget(entries_holder);

    connect(green_button, &QPushButton::clicked, this, [this] { _on_add_green(); });
    connect(factor_button, &QPushButton::clicked, this, [this] { _on_set_factor(); });
    connect(export_button, &QPushButton::clicked, this, [this] { _on_export(); });
}

CarbonPage::~CarbonPage() = default;

void CarbonPage::resizeEvent(QResizeEvent* event) {
    // The base class handles the event first; only then is the chart direction changed for the new
    // width.
    Page::resizeEvent(event);
    // For example, at width 999 the charts are stacked; at 1000 or wider they stand side by side.
    charts_row_->setDirection(width() < kChartsSideBySideWidth ? QBoxLayout::TopToBottom
                                                               : QBoxLayout::LeftToRight);
}

QLabel* CarbonPage::_create_card(QWidget* parent, const QString& title, std::string_view accent) {
    auto* card = plain_frame(parent, "carbonCard", COLOR_BG_SECONDARY, COLOR_BORDER);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(1, 9, 1, 9);
    layout->setSpacing(4);
    auto* caption = colored_label(card, title, page_font(9), COLOR_TEXT_SECONDARY, COLOR_BG_SECONDARY);
    caption->setWordWrap(true);
    layout->addWidget(caption);
    auto* value = colored_label(card, QStringLiteral("--"), page_font(18, true), accent, COLOR_BG_SECONDARY);
    layout->addWidget(value);
    return value;
}

// Returns the day count stored with the selected item, not the visible text.
int CarbonPage::export_days() const { return export_days_box->currentData().toInt(); }

// ---- refresh ------------------------------------------------------------------------------------------

std::optional<CarbonFigures> CarbonPage::read_figures(int history_days) const {
    // No manager yields nullopt rather than an exception. The callers use carbon_manager() again
    // to choose between the two failure texts.
    const auto manager = main_window->carbon_manager();
    if (!manager) return std::nullopt;
    auto figures = manager->page_figures(history_days);
    // An empty result from page_figures is turned into an exception so that refresh() reports it
    // through each step.
    if (!figures) throw std::runtime_error(kReadFailed);
    return figures;
}

void CarbonPage::refresh() {
    // Any read failure is caught here, once, and then replayed in every step below, so each part
    // logs its own line.
    std::optional<CarbonFigures> figures;
    std::string failure;
    bool failed = false;
    try {
        figures = read_figures(kHistoryDays);
    } catch (const std::exception& e) {
        failed = true;
        failure = e.what();
    }
    // A failed reading blanks each part and fails each step with its own line.
    auto step = [&](const char* failure_text, auto&& show) {
        guarded_step(failure_text, [&] {
            // The part is drawn first, from the figures or from null, and only then is the read
            // failure rethrown. A failed read therefore still blanks every part.
            show(figures ? &*figures : nullptr);
            if (failed) throw std::runtime_error(failure);
        });
    };
    step("[CarbonPage] 刷新指标卡片失败: ", [&](const CarbonFigures* f) { _refresh_cards(f); });
    step("[CarbonPage] 刷新年度目标进度失败: ", [&](const CarbonFigures* f) { _refresh_target(f); });
    step("[CarbonPage] 刷新碳排放历史图失败: ", [&](const CarbonFigures* f) { _refresh_history_chart(f); });
    step("[CarbonPage] 刷新月度汇总图失败: ", [&](const CarbonFigures* f) { _refresh_monthly_chart(f); });
    // The entry is rewritten only while it still holds what the page last wrote; a value the user
    // has typed but not submitted survives the refresh.
    if (figures && factor_entry->text() == factor_shown_) {
        // The stored factor is shown in python_float_repr form, the same form used in the
        // confirmation questions.
        factor_shown_ = text_of(python_float_repr(figures->carbon_factor));
        factor_entry->setText(factor_shown_);
    }
}

void CarbonPage::_refresh_cards(const CarbonFigures* f) {
    // With no figures, all six cards show dashes.
    if (!f) {
        for (QLabel* label :
             {today_label, month_label, year_label, factor_label, green_today_label, green_month_label})
            set_text(label, "--");
        return;
    }
    set_text(today_label, kg_text(f->today_carbon));
    set_text(month_label, kg_text(f->month_carbon));
    set_text(year_label, kg_text(f->year_carbon));
    // The factor gets four decimals, because its values are small per-kWh figures.
    set_text(factor_label, format_number(f->carbon_factor, 4));
    set_text(green_today_label, format_number(f->green_today, 2));
    set_text(green_month_label, format_number(f->green_month, 2));
}

void CarbonPage::_refresh_target(const CarbonFigures* f) {
    // Without figures the bar is cleared, and the text line says whether the manager is missing or
    // the read failed.
    if (!f) {
        target_bar->clear_progress();
        set_text(target_percent_label, "--");
        set_label_colors(target_percent_label, COLOR_TEXT_PRIMARY, COLOR_BG);
        set_text(target_text_label, main_window->carbon_manager() ? kReadFailed : kNoManager);
        set_text(target_status_label, "");
        return;
    }
    const CarbonProgress& p = f->progress;
    std::string_view color = COLOR_NORMAL;
    std::string verdict;
    const std::string elapsed = fmt::format("{:.1f}%", f->year_elapsed_percent);
    // Above 100 % the year's target is already exceeded. For example, a current_carbon of 12000 kg
    // against a target of 10000 kg gives an excess of 2000 kg in the alarm text.
    if (p.progress_percent > 100.0) {
        color = COLOR_ALARM;
        verdict =
            fmt::format("已超出年度目标 {} kg，需立即采取减排措施", kg_text(p.current_carbon - p.target));
    } else if (!f->on_track) {
        color = COLOR_WARNING;
        verdict = "排放快于时间进度（全年已过 " + elapsed + "），按当前速度全年将超出目标";
    } else {
        verdict = "排放未超过时间进度（全年已过 " + elapsed + "），进展正常";
    }
    // The bar gets both the emission percent and the elapsed-year percent; the text below calls
    // the second one the vertical line.
    target_bar->set_progress(p.progress_percent, f->year_elapsed_percent, QColor(to_qstring(color)));
    set_text(target_percent_label, fmt::format("{:.2f}%", p.progress_percent));
    set_label_colors(target_percent_label, color, COLOR_BG);
    set_text(target_text_label,
             fmt::format("本年净排放 {} kg / 年度目标 {} kg，剩余额度 {} kg（竖线为时间进度）",
                         kg_text(p.current_carbon), kg_text(p.target), kg_text(p.remaining_quota)));
    set_text(target_status_label, verdict);
    set_label_colors(target_status_label, color, COLOR_BG);
}

void CarbonPage::_refresh_history_chart(const CarbonFigures* f) {
    // Each refresh clears the chart and draws it again, placeholder included; draw() at the end
    // runs on every path.
    history_chart->clear();
    QChart* axes = history_chart->get_axes();
    if (!f) {
        // Same choice of failure text as in _refresh_target.
        draw_placeholder(axes, QString::fromUtf8(main_window->carbon_manager() ? kReadFailed : kNoManager),
                         12);
    } else if (f->history.empty()) {
        draw_placeholder(axes, QStringLiteral("近 30 天暂无碳排放记录"), 12);
    } else {
        std::vector<QString> dates;
        std::vector<double> gross, offset, net;
        for (const CarbonRecord& r : f->history) {
            // A "YYYY-MM-DD" date loses its first five characters and becomes "MM-DD", so thirty
            // labels fit. A date of five characters or fewer is kept whole.
            dates.push_back(text_of(r.date.size() > 5 ? r.date.substr(5) : r.date));
            gross.push_back(r.carbon_kg);
            // The green offset is derived as gross minus net; for example, 50 kg gross with 35 kg
            // net plots 15 kg of offset.
            offset.push_back(r.carbon_kg - r.net_carbon_kg);
            net.push_back(r.net_carbon_kg);
        }
        draw_line_chart(
            axes, dates, gross,
            LineChartOptions().with_label(QStringLiteral("总排放")).with_color(to_qstring(COLOR_WARNING)));
        draw_line_chart(
            axes, dates, offset,
            LineChartOptions().with_label(QStringLiteral("绿电抵消")).with_color(to_qstring(COLOR_NORMAL)));
        // Only the last series sets the axis titles.
        draw_line_chart(axes, dates, net,
                        LineChartOptions()
                            .with_label(QStringLiteral("净排放"))
                            .with_color(to_qstring(COLOR_ACCENT))
                            .with_x_label(QStringLiteral("日期"))
                            .with_y_label(QStringLiteral("kg CO₂")));
        axes->legend()->setAlignment(Qt::AlignTop);
        start_at_zero_unless_negative(axes);
        show_values_on_hover(axes, QStringLiteral("kg CO₂"));
    }
    history_chart->draw();
}

void CarbonPage::_refresh_monthly_chart(const CarbonFigures* f) {
    monthly_chart->clear();
    QChart* axes = monthly_chart->get_axes();
    if (!f) {
        draw_placeholder(axes, QString::fromUtf8(main_window->carbon_manager() ? kReadFailed : kNoManager),
                         12);
    } else {
        std::vector<QString> months;
        std::vector<double> tonnes;
        for (const MonthlyCarbon& m : f->monthly) {
            // The month number alone is the label.
            months.push_back(QString::number(m.month));
            // In tonnes with one decimal: twelve labels in kilograms would run into each other.
            tonnes.push_back(round_to(m.total_kg / 1000.0, 1));
        }
        draw_bar_chart(axes, months, tonnes,
                       BarChartOptions()
                           .with_x_label(QStringLiteral("月份"))
                           .with_y_label(QStringLiteral("t CO₂"))
                           .with_color(to_qstring(COLOR_WARNING)));
        show_values_on_hover(axes, QStringLiteral("t CO₂"), 1);
    }
    monthly_chart->draw();
}

// ---- entries ------------------------------------------------------------------------------------------

void CarbonPage::_on_add_green() {
    Dialogs& dialogs = main_window->dialogs();
    const std::string date_text = trimmed(green_date_entry->text());
    const std::string kwh_text = trimmed(green_kwh_entry->text());

    // The date is checked by validate_date_str first; only then is it parsed, as "%Y-%m-%d" or
    // else as "%Y/%m/%d".
    CheckResult date_check = validate_date_str(date_text);
    std::optional<DateTime> day;
    if (date_check) {
        day = match_datetime_pattern(date_text, "%Y-%m-%d");
        if (!day) day = match_datetime_pattern(date_text, "%Y/%m/%d");
        // A future day would not count in any figure until it came.
        if (day && day->date_only() > main_window->clock()->now().date_only())
            date_check = {false, "日期不能晚于今天"};
    }
    const CheckResult kwh_check = validate_green_electricity(kwh_text);
    // Both messages are shown or cleared before any return, so every field reflects its own check.
    show_entry_error(green_date_error, date_check);
    show_entry_error(green_kwh_error, kwh_check);
    // A text that passes validation but matches neither pattern also stops here, with no message
    // under the field.
    if (!date_check || !kwh_check || !day) return;

    const auto manager = main_window->carbon_manager();
    if (!manager) {
        dialogs.show_error(this, QStringLiteral("错误"), QString::fromUtf8(kNoManager));
        return;
    }
    // Dereferences the parse result, relying on validate_green_electricity having accepted the
    // same text.
    const double kwh = *parse_number_text(kwh_text);
    const std::string date = day->date_text();
    // The try block covers the factor read for the question as well as the command; any exception
    // ends in the failure dialog, and the page is not refreshed.
    try {
        const std::string question = fmt::format(
            "确认为 {} 录入绿电 {} kWh？\n\n当日的净碳排放将按当前碳排放因子 {} kg CO₂/kWh 重新计算。", date,
            format_number(kwh, 2), python_float_repr(manager->get_carbon_factor()));
        if (!dialogs.ask_yes_no(this, QStringLiteral("确认录入绿电"), text_of(question))) return;
        // The journal is built on the window's database and clock and handed to the command.
        OperationJournal journal(main_window->db(), main_window->clock());
        if (const CommandResult r = manager->add_green_electricity(date, kwh, journal); !r) {
            dialogs.show_error(this, QStringLiteral("录入失败"), text_of(r.message()));
            return;
        }
    } catch (const std::exception& e) {
        dialogs.show_error(this, QStringLiteral("录入失败"), text_of(e.what()));
        return;
    }
    // Only the kWh field is cleared; the date stays, for further entries on the same day.
    green_kwh_entry->clear();
    refresh();
    dialogs.show_info(this, QStringLiteral("录入成功"),
                      text_of(fmt::format("已为 {} 录入绿电 {} kWh。", date, format_number(kwh, 2))));
}

void CarbonPage::_on_set_factor() {
    Dialogs& dialogs = main_window->dialogs();
    const std::string text = trimmed(factor_entry->text());
    const CheckResult check = validate_carbon_factor(text);
    show_entry_error(factor_error, check);
    if (!check) return;

    const auto manager = main_window->carbon_manager();
    if (!manager) {
        dialogs.show_error(this, QStringLiteral("错误"), QString::fromUtf8(kNoManager));
        return;
    }
    // Relies on validate_carbon_factor having accepted the text, as in _on_add_green.
    const double factor = *parse_number_text(text);
    try {
        const double before = manager->get_carbon_factor();
        // An exact comparison with the stored factor: an unchanged value only gets a notice, and
        // no command or journal entry.
        if (factor == before) {
            dialogs.show_info(this, QStringLiteral("提示"), QStringLiteral("碳排放因子未改变。"));
            return;
        }
        const std::string question = fmt::format(
            "将电网碳排放因子由 {} 改为 {} kg CO₂/kWh？\n\n今日（{}）的碳排放记录将按新因子重新计算；"
            "之前各日的记录保留计算时的因子。",
            python_float_repr(before), python_float_repr(factor), main_window->clock()->now().date_text());
        // This question uses the warning variant of the dialog, unlike the green-electricity
        // entry.
        if (!dialogs.ask_yes_no_warning(this, QStringLiteral("确认修改碳排放因子"), text_of(question)))
            return;
        OperationJournal journal(main_window->db(), main_window->clock());
        if (const CommandResult r = manager->set_carbon_factor(factor, journal); !r) {
            dialogs.show_error(this, QStringLiteral("修改失败"), text_of(r.message()));
            return;
        }
    } catch (const std::exception& e) {
        dialogs.show_error(this, QStringLiteral("修改失败"), text_of(e.what()));
        return;
    }
    // Records the typed text as the page's own, so the refresh that follows finds the entry
    // unchanged and rewrites it in repr form.
    factor_shown_ = factor_entry->text();
    refresh();
    dialogs.show_info(this, QStringLiteral("修改成功"),
                      text_of(fmt::format("碳排放因子已改为 {} kg CO₂/kWh，今日碳排放记录已重新计算。",
                                          python_float_repr(factor))));
}

void CarbonPage::_on_export() {
    Dialogs& dialogs = main_window->dialogs();
    // Checked before reading the figures, so a missing manager gets the plain error dialog, not an
    // export failure.
    const auto manager = main_window->carbon_manager();
    if (!manager) {
        dialogs.show_error(this, QStringLiteral("错误"), QString::fromUtf8(kNoManager));
        return;
    }
    const int days = export_days();
    try {
        // Reads the figures again for the chosen span rather than the 30 days shown on the page.
        const std::optional<CarbonFigures> figures = read_figures(days);
        // An empty history ends with a notice before any file dialog is opened.
        if (figures->history.empty()) {
            dialogs.show_info(this, QStringLiteral("提示"),
                              QStringLiteral("近 %1 天没有碳排放记录可导出").arg(days));
            return;
        }
        const QString path = dialogs.get_save_file_name(
            this, QStringLiteral("导出碳排放报告"), QStringLiteral("碳排放报告_近%1天.xlsx").arg(days),
            QStringLiteral(".xlsx"),
            {QStringLiteral("Excel 文件 (*.xlsx)"), QStringLiteral("所有文件 (*.*)")});
        // An empty path means the save dialog was cancelled, and nothing is written.
        if (path.isEmpty()) return;
        const auto devices = main_window->device_manager();
        // Without a device manager the report counts zero devices.
        const std::int64_t device_count = devices ? devices->count_devices() : 0;
        const CarbonReportRecords built =
            carbon_report_records(figures->history, figures->carbon_factor, figures->progress, device_count);
        const ExportResult result =
            ExcelHelper(main_window->clock())
                .export_carbon_report(built.records, built.summary, to_std_string(path));
        // result.text is the written path on success and the error message otherwise.
        if (result.success)
            dialogs.show_info(this, QStringLiteral("导出成功"),
                              QStringLiteral("已导出到：\n") + text_of(result.text));
        else
            dialogs.show_error(this, QStringLiteral("导出失败"), text_of(result.text));
    } catch (const std::exception& e) {
        dialogs.show_error(this, QStringLiteral("导出失败"), text_of(e.what()));
    }
}

}  // namespace ergovant
