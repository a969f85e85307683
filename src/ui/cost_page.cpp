/*
 * Builds the electricity cost page: five summary cards, an hourly stacked-bar chart for a chosen
 * day, a stacked daily history, a month pie next to a multi-month bar comparison, and a table of
 * price plans with add, edit, set-default and delete actions. Each refresh reads one CostFigures
 * snapshot from the main window's cost calculator into figures_, using request_. It then runs the
 * six _refresh_* steps in page order, each through guarded_step with its own log prefix, all
 * drawing from that same snapshot. Entry handlers validate what was typed, store it in request_
 * and call refresh. Plan actions work on the selected row's ID, write through an OperationJournal,
 * and refresh before reporting the result.
 */
#include "ui/cost_page.h"

#include <fmt/format.h>

#include <QAbstractItemView>
#include <QChart>
#include <QCheckBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPieSeries>
#include <QPieSlice>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cmath>
#include <regex>

#include "base/common.h"
#include "base/config.h"
#include "base/console.h"
#include "base/validators.h"
#include "core/operation_journal.h"
#include "export/excel_helper.h"
#include "export/report_records.h"
#include "store/unit.h"
#include "ui/dialogs.h"
#include "ui/hour_strip.h"
#include "ui/main_window.h"
#include "ui/page_widgets.h"
#include "ui/plan_dialog.h"
#include "ui/theme.h"

namespace ergovant {

namespace {

using namespace config;

// Placeholder texts for the charts. The first is shown when the main window has no calculator, the
// second when a calculator exists but figures_ is empty. The first also serves as the error text
// in the plan and delete actions.
constexpr const char* kNoCalculator = "电费计算器未初始化";
constexpr const char* kReadFailed = "读取电费数据失败";

QString fixed(double value, int decimals) {
    // Uses fmt's nested precision, so fixed(3.14159, 2) gives "3.14".
    return QString::fromStdString(fmt::format("{:.{}f}", value, decimals));
}

// A typed date as "YYYY-MM-DD", or the validator's message.
std::optional<std::string> typed_date(const QString& text, QString& error) {
    // Surrounding spaces are trimmed before validation, so " 2024-05-01 " is accepted.
    const std::string typed = trim_text(text);
    const CheckResult check = validate_date_str(typed);
    if (!check) {
        error = QString::fromStdString(check.message);
        return std::nullopt;
    }
    // Validation comes first. The two patterns then only decide the separator, and the result is
    // always returned in the date_text form.
    for (const char* pattern : {"%Y-%m-%d", "%Y/%m/%d"})
        if (const auto day = match_datetime_pattern(typed, pattern)) return day->date_text();
    // Reached when the validator accepts the text but neither pattern matches it.
    error = QStringLiteral("日期格式不正确，应为 YYYY-MM-DD 或 YYYY/MM/DD");
    return std::nullopt;
}

// A typed month "YYYY-MM" (or "YYYY/MM"), or a message. The year range is the date validator's.
std::optional<std::pair<int, int>> typed_month(const QString& text, QString& error) {
    const std::string typed = trim_text(text);
    // regex_match needs the whole text to match: four year digits, a "-" or "/", then one or two
    // month digits. The static regex is compiled once.
    static const std::regex pattern(R"((\d{4})[-/](\d{1,2}))");
    std::smatch m;
    if (!std::regex_match(typed, m, pattern)) {
        error =
            typed.empty() ? QStringLiteral("月份不能为空") : QStringLiteral("月份格式不正确，应为 YYYY-MM");
        return std::nullopt;
    }
    // Both groups are known to be short digit runs, so stoi cannot overflow or throw here.
    const int year = std::stoi(m[1]);
    const int month = std::stoi(m[2]);
    // Checking the first day of the month borrows the date validator's year range. "2024-13"
    // becomes "2024-13-01", fails, and gets the 1-12 range message. A month in range that still
    // fails gets the validator's own message.
    const CheckResult check = validate_date_str(fmt::format("{:04d}-{:02d}-01", year, month));
    if (!check) {
        error = month < 1 || month > 12 ? QStringLiteral("月份超出范围（1-12）")
                                        : QString::fromStdString(check.message);
        return std::nullopt;
    }
    return std::pair{year, month};
}

// Puts the figures' value into an entry that still shows what the page put there itself (so that a
// day left to follow "today" moves on at midnight), but leaves alone what the user has typed.
void follow(QLineEdit* entry, QString& last_shown, const QString& value) {
    // If the entry still shows last_shown "2024-05-01" and the figures move to "2024-05-02", the
    // entry follows. If the user typed "2024-04-30", it stays. last_shown is updated either way,
    // so a later figure change compares against the newest value.
    if (entry->text().isEmpty() || entry->text() == last_shown) entry->setText(value);
    last_shown = value;
}

QString month_text(int year, int month) {
    return QString::fromStdString(fmt::format("{:04d}-{:02d}", year, month));
}

// The value label and note label of one card. build_cards keeps only the value labels.
struct Card {
    QLabel* value;
    QLabel* note;
};

// Each card is added with stretch 1, so the five cards share the row width equally. The value
// starts as "--" until the first refresh.
Card make_card(QWidget* parent, QHBoxLayout* row, const QString& title, std::string_view accent) {
    auto* card = plain_frame(parent, "costCard", COLOR_BG_SECONDARY, COLOR_BORDER);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(6, 8, 6, 8);
    layout->setSpacing(3);
    // Titles wrap rather than widen the row past the smallest window.
    QLabel* caption = colored_label(card, title, page_font(9), COLOR_TEXT_SECONDARY, COLOR_BG_SECONDARY);
    caption->setWordWrap(true);
    layout->addWidget(caption);
    auto* value = colored_label(card, QStringLiteral("--"), page_font(16, true), accent, COLOR_BG_SECONDARY);
    layout->addWidget(value);
    auto* note = colored_label(card, QString(), page_font(8), COLOR_TEXT_SECONDARY, COLOR_BG_SECONDARY);
    layout->addWidget(note);
    row->addWidget(card, 1);
    return {value, note};
}

// Change against an earlier total: rising cost in the danger colour, falling in the normal one. An
// earlier total of nothing gives no change to show (the calculator's 0 % would read as "no change").
void show_change(QLabel* label, double percent, double earlier_total) {
    // A zero or negative earlier total shows "--" in the secondary colour, whatever the percent
    // is.
    if (earlier_total <= 0) {
        label->setText(QStringLiteral("--"));
        set_label_colors(label, COLOR_TEXT_SECONDARY, COLOR_BG_SECONDARY);
        return;
    }
    // A percent of 12.345 shows "↑ +12.35%" in the alarm colour, and -3 shows "↓ -3.00%" in the
    // normal colour. Exactly 0 shows "+0.00%" with no arrow, in the primary colour.
    const QString arrow = percent > 0 ? QStringLiteral("↑ ") : percent < 0 ? QStringLiteral("↓ ") : QString();
    label->setText(arrow + QString::fromStdString(fmt::format("{:+.2f}%", percent)));
    set_label_colors(label,
                     percent > 0   ? COLOR_ALARM
                     : percent < 0 ? COLOR_NORMAL
                                   : COLOR_TEXT_PRIMARY,
                     COLOR_BG_SECONDARY);
}

// Wraps a titled group box in a padded frame and appends the frame to the page layout. Callers lay
// out their controls inside the returned box.
QGroupBox* section(QWidget* parent, QVBoxLayout* page, const char* name, const QString& title) {
    auto* holder = plain_frame(parent, "costSection", COLOR_BG);
    auto* outer = new QVBoxLayout(holder);
    outer->setContentsMargins(10, 5, 10, 5);
    auto* box = titled_box(holder, name, title);
    outer->addWidget(box);
    page->addWidget(holder);
    return box;
}

// The legend beside the pie names the periods with their costs; the same names at the wedges would
// only crowd a chart this small. The shares stay inside the wedges that have room for them.
void names_in_legend_only(QChart* chart) {
    // The first pie series found shows no slice labels at all. Every later pie series shows labels
    // only on slices with a share of at least 5 %, since percentage() is a fraction between 0 and
    // 1. Each pie series is sized to 0.8.
    bool names = true;
    for (QAbstractSeries* item : chart->series()) {
        auto* pie = qobject_cast<QPieSeries*>(item);
        if (!pie) continue;
        pie->setPieSize(0.8);
        for (QPieSlice* slice : pie->slices()) slice->setLabelVisible(!names && slice->percentage() >= 0.05);
        names = false;
    }
}

}  // namespace

namespace {

// The minimum height keeps the chart readable when the page is squeezed. The page scrolls instead
// of shrinking the chart.
QFrame* chart_frame(QWidget* parent, int height) {
    auto* frame = plain_frame(parent, "costChart", COLOR_BG);
    frame->setMinimumHeight(height);
    return frame;
}

}  // namespace

// ---- the page ----------------------------------------------------------------------------------------

CostPage::CostPage(QWidget* parent, MainWindow* window) : Page(parent, window) {
    // The build calls run in the page's top-to-bottom order. The final stretch keeps the sections
    // packed at the top.
    QWidget* body = scrolling_body(this);
    auto* page = new QVBoxLayout(body);
    page->setContentsMargins(0, 0, 0, 5);
    page->setSpacing(0);
    page->addWidget(build_cards(body));
    page->addWidget(build_day(body));
    page->addWidget(build_history(body));
    page->addWidget(build_months(body));
    page->addWidget(build_plans(body));
    page->addStretch(1);
}

CostPage::~CostPage() = default;

QWidget* CostPage::build_cards(QWidget* parent) {
    auto* band = plain_frame(parent, "costCards", COLOR_BG);
    auto* row = new QHBoxLayout(band);
    row->setContentsMargins(10, 10, 10, 5);
    row->setSpacing(8);
    // Only each card's value label is kept. The object names make each label findable by name.
    today_label = make_card(band, row, QStringLiteral("今日电费 (元)"), COLOR_ACCENT).value;
    today_label->setObjectName(QStringLiteral("todayLabel"));
    month_label = make_card(band, row, QStringLiteral("本月电费 (元)"), COLOR_WARNING).value;
    month_label->setObjectName(QStringLiteral("monthLabel"));
    mom_label = make_card(band, row, QStringLiteral("环比上月"), COLOR_TEXT_PRIMARY).value;
    mom_label->setObjectName(QStringLiteral("momLabel"));
    yoy_label = make_card(band, row, QStringLiteral("同比去年"), COLOR_TEXT_PRIMARY).value;
    yoy_label->setObjectName(QStringLiteral("yoyLabel"));
    per_kw_label = make_card(band, row, QStringLiteral("每 kW IT 负载 (元/kW)"), COLOR_EXCELLENT).value;
    per_kw_label->setObjectName(QStringLiteral("perKwLabel"));
    return band;
}

QWidget* CostPage::build_day(QWidget* parent) {
    auto* holder = new QWidget(parent);
    auto* page = new QVBoxLayout(holder);
    page->setContentsMargins(0, 0, 0, 0);
    QGroupBox* box = section(holder, page, "costDayBox", QStringLiteral("逐小时电费"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(10, 10, 10, 6);
    auto* controls = new QHBoxLayout;
    controls->setSpacing(6);
    controls->addWidget(text_label(box, QStringLiteral("日期："), COLOR_TEXT_PRIMARY));
    // Pressing Enter in the entry and clicking the button both call _on_choose_day.
    day_entry = boxed_entry(box, 11);
    day_entry->setObjectName(QStringLiteral("dayEntry"));
    controls->addWidget(day_entry);
    auto* show_button = action_button(box, QStringLiteral("查看"), COLOR_ACCENT);
    controls->addWidget(show_button);
    day_error = error_text_label(box);
    day_error->setObjectName(QStringLiteral("dayError"));
    controls->addWidget(day_error, 1);
    column->addLayout(controls);
    day_total_label = text_label(box, QStringLiteral("--"), COLOR_TEXT_SECONDARY, 9);
    day_total_label->setObjectName(QStringLiteral("dayTotalLabel"));
    day_total_label->setWordWrap(true);
    column->addWidget(day_total_label);
    auto* frame = chart_frame(box, 230);
    hourly_chart = std::make_unique<ChartHelper>(frame, QString(), std::pair{8.0, 2.3});
    // Bars are upright rectangles: painting them without antialiasing looks the same and costs
    // much less on a chart of 72 of them (the texts keep theirs).
    hourly_chart->get_canvas()->setRenderHint(QPainter::Antialiasing, false);
    column->addWidget(frame, 1);
    connect(day_entry, &QLineEdit::returnPressed, this, [this] { _on_choose_day(); });
    connect(show_button, &QPushButton::clicked, this, [this] { _on_choose_day(); });
    return holder;
}

QWidget* CostPage::build_history(QWidget* parent) {
    auto* holder = new QWidget(parent);
    auto* page = new QVBoxLayout(holder);
    page->setContentsMargins(0, 0, 0, 0);
    QGroupBox* box = section(holder, page, "costHistoryBox", QStringLiteral("近 30 天电费（按时段）"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(10, 10, 10, 6);
    auto* frame = chart_frame(box, 230);
    history_chart = std::make_unique<ChartHelper>(frame, QString(), std::pair{8.0, 2.3});
    history_chart->get_canvas()->setRenderHint(QPainter::Antialiasing, false);
    column->addWidget(frame, 1);
    return holder;
}

QWidget* CostPage::build_months(QWidget* parent) {
    auto* holder = new QWidget(parent);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // Kept so resizeEvent can switch this row between side by side and stacked.
    months_row_ = row;

    auto* left_holder = new QWidget(holder);
    auto* left_page = new QVBoxLayout(left_holder);
    left_page->setContentsMargins(0, 0, 0, 0);
    QGroupBox* month_box = section(left_holder, left_page, "costMonthBox", QStringLiteral("月度电费构成"));
    auto* left = new QVBoxLayout(month_box);
    left->setContentsMargins(10, 10, 10, 6);
    auto* controls = new QHBoxLayout;
    controls->setSpacing(6);
    controls->addWidget(text_label(month_box, QStringLiteral("月份："), COLOR_TEXT_PRIMARY));
    month_entry = boxed_entry(month_box, 8);
    month_entry->setObjectName(QStringLiteral("monthEntry"));
    controls->addWidget(month_entry);
    auto* month_button = action_button(month_box, QStringLiteral("查看"), COLOR_ACCENT);
    controls->addWidget(month_button);
    // The export writes the month currently shown, taken from figures_, not whatever is typed in
    // the entry.
    export_button = action_button(month_box, QStringLiteral("导出报告"), COLOR_NORMAL);
    export_button->setObjectName(QStringLiteral("exportButton"));
    controls->addWidget(export_button);
    controls->addStretch(1);
    left->addLayout(controls);
    month_error = error_text_label(month_box);
    month_error->setObjectName(QStringLiteral("monthError"));
    left->addWidget(month_error);
    month_summary_label = text_label(month_box, QStringLiteral("--"), COLOR_TEXT_SECONDARY, 9);
    month_summary_label->setObjectName(QStringLiteral("monthSummaryLabel"));
    month_summary_label->setWordWrap(true);
    left->addWidget(month_summary_label);
    auto* pie_frame = chart_frame(month_box, 220);
    month_chart = std::make_unique<ChartHelper>(pie_frame, QString(), std::pair{4.0, 2.2});
    left->addWidget(pie_frame, 1);
    row->addWidget(left_holder, 1);

    auto* right_holder = new QWidget(holder);
    auto* right_page = new QVBoxLayout(right_holder);
    right_page->setContentsMargins(0, 0, 0, 0);
    QGroupBox* months_box =
        section(right_holder, right_page, "costMonthsBox", QStringLiteral("多月电费对比"));
    auto* right = new QVBoxLayout(months_box);
    right->setContentsMargins(10, 10, 10, 6);
    auto* range = new QHBoxLayout;
    range->setSpacing(6);
    range->addWidget(text_label(months_box, QStringLiteral("从："), COLOR_TEXT_PRIMARY));
    months_from_entry = boxed_entry(months_box, 8);
    months_from_entry->setObjectName(QStringLiteral("monthsFromEntry"));
    range->addWidget(months_from_entry);
    range->addWidget(text_label(months_box, QStringLiteral("至："), COLOR_TEXT_PRIMARY));
    months_to_entry = boxed_entry(months_box, 8);
    months_to_entry->setObjectName(QStringLiteral("monthsToEntry"));
    range->addWidget(months_to_entry);
    auto* months_button = action_button(months_box, QStringLiteral("查看"), COLOR_ACCENT);
    range->addWidget(months_button);
    range->addStretch(1);
    right->addLayout(range);
    months_error = error_text_label(months_box);
    months_error->setObjectName(QStringLiteral("monthsError"));
    right->addWidget(months_error);
    auto* bars_frame = chart_frame(months_box, 240);
    months_chart = std::make_unique<ChartHelper>(bars_frame, QString(), std::pair{4.0, 2.4});
    right->addWidget(bars_frame, 1);
    row->addWidget(right_holder, 1);

    connect(month_entry, &QLineEdit::returnPressed, this, [this] { _on_choose_month(); });
    connect(month_button, &QPushButton::clicked, this, [this] { _on_choose_month(); });
    connect(export_button, &QPushButton::clicked, this, [this] { _on_export(); });
    connect(months_from_entry, &QLineEdit::returnPressed, this, [this] { _on_choose_months(); });
    connect(months_to_entry, &QLineEdit::returnPressed, this, [this] { _on_choose_months(); });
    connect(months_button, &QPushButton::clicked, this, [this] { _on_choose_months(); });
    return holder;
}

QWidget* CostPage::build_plans(QWidget* parent) {
    auto* holder = new QWidget(parent);
    auto* page = new QVBoxLayout(holder);
    page->setContentsMargins(0, 0, 0, 0);
    QGroupBox* box = section(holder, page, "costPlansBox", QStringLiteral("电价方案"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(10, 10, 10, 8);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(6);
    add_plan_button = action_button(box, QStringLiteral("新增方案"), COLOR_NORMAL);
    add_plan_button->setObjectName(QStringLiteral("addPlanButton"));
    edit_plan_button = action_button(box, QStringLiteral("编辑方案"), COLOR_ACCENT);
    edit_plan_button->setObjectName(QStringLiteral("editPlanButton"));
    default_plan_button = action_button(box, QStringLiteral("设为默认"), COLOR_WARNING);
    default_plan_button->setObjectName(QStringLiteral("defaultPlanButton"));
    delete_plan_button = action_button(box, QStringLiteral("删除方案"), COLOR_ALARM);
    delete_plan_button->setObjectName(QStringLiteral("deletePlanButton"));
    // The buttons are added in this order, and the stretch after them keeps them at the left.
    for (QPushButton* button : {add_plan_button, edit_plan_button, default_plan_button, delete_plan_button})
        buttons->addWidget(button);
    buttons->addStretch(1);
    column->addLayout(buttons);

    // One row can be selected at a time and nothing can be edited in place. Column 0 holds the
    // plan ID, which selected_plan_id parses.
    plan_table = new QTreeWidget(box);
    plan_table->setObjectName(QStringLiteral("planTable"));
    plan_table->setFont(page_font(10));
    plan_table->header()->setFont(page_font(10, true));
    plan_table->setRootIsDecorated(false);
    plan_table->setUniformRowHeights(true);
    plan_table->setAllColumnsShowFocus(true);
    plan_table->setSelectionMode(QAbstractItemView::SingleSelection);
    plan_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    plan_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    plan_table->setHeaderLabels({QStringLiteral("ID"), QStringLiteral("方案名称"), QStringLiteral("峰时电价"),
                                 QStringLiteral("谷时电价"), QStringLiteral("平时电价"),
                                 QStringLiteral("峰时段"), QStringLiteral("谷时段"), QStringLiteral("默认")});
    // There are eight widths for the eight header labels, and the loop bound of 8 has to stay in
    // step with both.
    const int widths[] = {50, 140, 80, 80, 80, 150, 100, 70};
    for (int c = 0; c < 8; ++c) plan_table->setColumnWidth(c, widths[c]);
    plan_table->header()->setDefaultAlignment(Qt::AlignCenter);
    plan_table->setMinimumHeight(160);
    column->addWidget(plan_table);

    connect(add_plan_button, &QPushButton::clicked, this, [this] { _on_add_plan(); });
    connect(edit_plan_button, &QPushButton::clicked, this, [this] { _on_edit_plan(); });
    // Double-clicking a row does the same as the edit button.
    connect(plan_table, &QTreeWidget::itemDoubleClicked, this, [this] { _on_edit_plan(); });
    connect(delete_plan_button, &QPushButton::clicked, this, [this] { _on_delete_plan(); });
    connect(default_plan_button, &QPushButton::clicked, this, [this] { _on_set_default(); });
    return holder;
}

void CostPage::resizeEvent(QResizeEvent* event) {
    // A width of 900 stacks the two month boxes. A width of 1000 puts them side by side again.
    Page::resizeEvent(event);
    // Side by side the two month boxes need about 960 pixels; below that they stand one above the
    // other rather than be cut off at the right.
    if (months_row_)
        months_row_->setDirection(width() < 960 ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
}

// ---- refresh ---------------------------------------------------------------------------------------

void CostPage::read_figures() {
    // figures_ is cleared first, so a failed read leaves every section in its missing state
    // instead of showing old figures.
    figures_.reset();
    const auto calculator = main_window->cost_calculator();
    // With no calculator, figures_ stays empty and the sections show the no-calculator text.
    if (!calculator) return;
    try {
        // An empty result and a thrown exception are both logged, and both leave figures_ empty.
        figures_ = calculator->page_figures(request_);
        if (!figures_) print_line(std::string("[CostPage] 读取电费数据失败: ") + "数据库未能读取");
    } catch (const std::exception& e) {
        print_line(std::string("[CostPage] 读取电费数据失败: ") + e.what());
    }
}

void CostPage::refresh() {
    // The figures are read once, and then all six sections draw from that one snapshot in page
    // order.
    read_figures();
    guarded_step("[CostPage] 刷新电费卡片失败: ", [&] { _refresh_cards(); });
    guarded_step("[CostPage] 刷新逐小时电费失败: ", [&] { _refresh_hourly(); });
    guarded_step("[CostPage] 刷新电费历史失败: ", [&] { _refresh_history(); });
    guarded_step("[CostPage] 刷新月度构成失败: ", [&] { _refresh_month(); });
    guarded_step("[CostPage] 刷新多月对比失败: ", [&] { _refresh_months(); });
    guarded_step("[CostPage] 刷新电价方案失败: ", [&] { _refresh_plans(); });
}

namespace {

// The text of a chart that has nothing to draw, by why.
QString missing_text(bool has_calculator) {
    // Chooses between the read-failed text and the no-calculator text.
    return QString::fromUtf8(has_calculator ? kReadFailed : kNoCalculator);
}

}  // namespace

void CostPage::_refresh_cards() {
    // Every card returns to "--" and loses its tooltip, so no earlier month's details remain.
    if (!figures_) {
        for (QLabel* label : {today_label, month_label, mom_label, yoy_label, per_kw_label}) {
            label->setText(QStringLiteral("--"));
            label->setToolTip(QString());
        }
        return;
    }
    const CostComparison& c = figures_->comparison;
    today_label->setText(fixed(figures_->today_cost.total_cost, 2));
    month_label->setText(fixed(c.current_month.total_cost, 2));
    // Month-over-month change is measured against the previous month's total. A zero previous
    // total shows "--".
    show_change(mom_label, c.mom_percent, c.prev_month.total_cost);
    mom_label->setToolTip(
        QStringLiteral("上月（%1）电费 %2 元")
            .arg(month_text(c.prev_month.year, c.prev_month.month), fixed(c.prev_month.total_cost, 2)));
    // Year-over-year change is measured against the same month of the previous year.
    show_change(yoy_label, c.yoy_percent, c.last_year_same.total_cost);
    yoy_label->setToolTip(QStringLiteral("去年同月（%1）电费 %2 元")
                              .arg(month_text(c.last_year_same.year, c.last_year_same.month),
                                   fixed(c.last_year_same.total_cost, 2)));
    per_kw_label->setText(fixed(c.cost_per_it_kw, 2));
    per_kw_label->setToolTip(QStringLiteral("当前 IT 负载 %1 kW").arg(fixed(c.it_load_kw, 1)));
}

void CostPage::_refresh_hourly() {
    // The day entry follows the figures' day only while the user has not typed over it.
    if (figures_) follow(day_entry, shown_day_, QString::fromStdString(figures_->day));
    // The bars are redrawn only when their labels change; new figures go into the bars in place.
    QChart* axes = hourly_chart->get_axes();
    if (!figures_) {
        day_total_label->setText(QStringLiteral("--"));
        hourly_chart->clear();
        // The placeholder text says whether the calculator is missing or the read failed.
        draw_placeholder(axes, missing_text(main_window->cost_calculator() != nullptr), 12);
        hourly_chart->draw();
        return;
    }
    const DailyCost& day = figures_->day_cost;
    day_total_label->setText(
        QStringLiteral("%1 合计 %2 元（方案：%3） · 峰时 %4 kWh · 谷时 %5 kWh · 平时 %6 kWh")
            .arg(QString::fromStdString(figures_->day), fixed(day.total_cost, 2),
                 QString::fromStdString(day.plan_name), fixed(day.peak_kwh, 2), fixed(day.valley_kwh, 2),
                 fixed(day.flat_kwh, 2)));
    std::vector<QString> hours;
    // The three stacks are peak, valley and flat, in that order and in alarm, normal and warning
    // colours. Each hour puts its cost into the stack of its period and zero into the others. Hour
    // 8 marked "peak" with cost 3.2 gives {3.2, 0, 0}. A period that is none of the three gives
    // zeros everywhere.
    std::vector<BarStack> stacks = {{QStringLiteral("峰时"), to_qstring(COLOR_ALARM), {}},
                                    {QStringLiteral("谷时"), to_qstring(COLOR_NORMAL), {}},
                                    {QStringLiteral("平时"), to_qstring(COLOR_WARNING), {}}};
    for (const HourlyCost& hour : figures_->hourly) {
        hours.push_back(QString::number(hour.hour));
        stacks[0].values.push_back(hour.period == "peak" ? hour.cost : 0.0);
        stacks[1].values.push_back(hour.period == "valley" ? hour.cost : 0.0);
        stacks[2].values.push_back(hour.period == "flat" ? hour.cost : 0.0);
    }
    // When the bars cannot be updated in place, the chart is cleared and drawn again with axis
    // titles and a " 元" unit for the tooltips.
    if (!update_stacked_bar_chart(axes, hours, stacks)) {
        hourly_chart->clear();
        draw_stacked_bar_chart(
            axes, hours, stacks,
            BarChartOptions().with_x_label(QStringLiteral("小时")).with_y_label(QStringLiteral("电费(元)")),
            QStringLiteral(" 元"));
    }
    hourly_chart->draw();
}

void CostPage::_refresh_history() {
    QChart* axes = history_chart->get_axes();
    if (!figures_) {
        history_chart->clear();
        draw_placeholder(axes, missing_text(main_window->cost_calculator() != nullptr), 12);
        history_chart->draw();
        return;
    }
    std::vector<QString> dates;
    std::vector<BarStack> stacks = {{QStringLiteral("峰时"), to_qstring(COLOR_ALARM), {}},
                                    {QStringLiteral("谷时"), to_qstring(COLOR_NORMAL), {}},
                                    {QStringLiteral("平时"), to_qstring(COLOR_WARNING), {}}};
    for (const DailyCost& day : figures_->history) {
        // Drops the leading "YYYY-" so the labels stay short: "2024-05-01" becomes "05-01". Dates
        // of five characters or fewer are kept as they are.
        dates.push_back(QString::fromStdString(day.date.size() > 5 ? day.date.substr(5) : day.date));
        // Each day adds its three period costs, one to each stack, so a day's bar shows its split
        // across the periods.
        stacks[0].values.push_back(day.peak_cost);
        stacks[1].values.push_back(day.valley_cost);
        stacks[2].values.push_back(day.flat_cost);
    }
    if (!update_stacked_bar_chart(axes, dates, stacks)) {
        history_chart->clear();
        draw_stacked_bar_chart(
            axes, dates, stacks,
            BarChartOptions().with_x_label(QStringLiteral("日期")).with_y_label(QStringLiteral("电费(元)")),
            QStringLiteral(" 元"));
    }
    history_chart->draw();
}

void CostPage::_refresh_month() {
    // Unlike the hourly and history charts, the pie is cleared and drawn again on every refresh.
    month_chart->clear();
    QChart* axes = month_chart->get_axes();
    if (!figures_) {
        month_summary_label->setText(QStringLiteral("--"));
        draw_placeholder(axes, missing_text(main_window->cost_calculator() != nullptr), 10);
        month_chart->draw();
        return;
    }
    const MonthlyCost& m = figures_->month;
    const QString key = month_text(m.year, m.month);
    // The month entry follows the figures' month, as "YYYY-MM", until the user types in it.
    follow(month_entry, shown_month_, key);
    month_summary_label->setText(
        QStringLiteral("%1 合计 %2 元 · %3 kWh")
            .arg(key, fixed(m.total_cost, 2), fixed(m.peak_kwh + m.valley_kwh + m.flat_kwh, 2)));
    // The pie is drawn only when the three period costs add up to more than zero. A month with no
    // use gets a placeholder naming the month instead of an empty pie.
    if (m.peak_cost + m.valley_cost + m.flat_cost > 0) {
        draw_pie_chart(axes,
                       {QStringLiteral("峰时 %1 元").arg(fixed(m.peak_cost, 2)),
                        QStringLiteral("谷时 %1 元").arg(fixed(m.valley_cost, 2)),
                        QStringLiteral("平时 %1 元").arg(fixed(m.flat_cost, 2))},
                       {m.peak_cost, m.valley_cost, m.flat_cost},
                       PieChartOptions().with_colors(std::vector<QString>{
                           to_qstring(COLOR_ALARM), to_qstring(COLOR_NORMAL), to_qstring(COLOR_WARNING)}));
        // This has to run after draw_pie_chart, because it adjusts the pie series that call
        // created.
        names_in_legend_only(axes);
    } else {
        draw_placeholder(axes, QStringLiteral("%1 暂无用电数据").arg(key), 10);
    }
    month_chart->draw();
}

void CostPage::_refresh_months() {
    months_chart->clear();
    QChart* axes = months_chart->get_axes();
    if (!figures_) {
        draw_placeholder(axes, missing_text(main_window->cost_calculator() != nullptr), 10);
        months_chart->draw();
        return;
    }
    const MonthsCost& months = figures_->months;
    // The range entries follow the first and last month keys only when there are months to show.
    if (!months.empty()) {
        follow(months_from_entry, shown_from_, QString::fromStdString(months.front().first));
        follow(months_to_entry, shown_to_, QString::fromStdString(months.back().first));
    }
    std::vector<QString> labels;
    std::vector<double> totals;
    for (const auto& [key, cost] : months) {
        // "3月": twelve labels fit under the bars at the smallest window; the span names the years.
        labels.push_back(QStringLiteral("%1月").arg(cost.month));
        totals.push_back(cost.total_cost);
    }
    // With no months the x-axis title is empty, and the bar chart is still drawn with no bars.
    const QString span = months.empty()
                             ? QString()
                             : QString::fromStdString(months.front().first + " ~ " + months.back().first);
    draw_bar_chart(axes, labels, totals,
                   BarChartOptions()
                       .with_x_label(span)
                       .with_y_label(QStringLiteral("电费(元)"))
                       .with_color(to_qstring(COLOR_ACCENT)));
    months_chart->draw();
}

void CostPage::_refresh_plans() {
    // The selected row's ID text is kept before clearing, so the same plan can be selected again
    // after the rebuild. Matching is by column-0 text.
    const QString selected = plan_table->currentItem() ? plan_table->currentItem()->text(0) : QString();
    plan_table->clear();
    if (!figures_) return;
    for (const PricePlan& plan : figures_->plans) {
        const bool is_default = plan.is_default == 1;
        auto* item = new QTreeWidgetItem(
            {plan.id ? QString::number(*plan.id) : QString(), QString::fromStdString(plan.price_name),
             fixed(plan.peak_price, 4), fixed(plan.valley_price, 4), fixed(plan.flat_price, 4),
             QString::fromStdString(plan.peak_hours), QString::fromStdString(plan.valley_hours),
             is_default ? QStringLiteral("✔ 默认") : QString()});
        for (int c = 0; c < 8; ++c) {
            item->setTextAlignment(c, Qt::AlignCenter);
            // The default plan's row is coloured in every one of its eight columns.
            if (is_default) item->setForeground(c, QColor(to_qstring(COLOR_NORMAL)));
        }
        plan_table->addTopLevelItem(item);
        if (item->text(0) == selected) plan_table->setCurrentItem(item);
    }
    // A greyed row for the configured default prices is added when there are no plans, or when the
    // default plan has no ID.
    if (figures_->plans.empty() || !figures_->default_plan.id) {
        auto* item = new QTreeWidgetItem(
            {QString(), QStringLiteral("系统默认（配置）"), fixed(figures_->default_plan.peak_price, 4),
             fixed(figures_->default_plan.valley_price, 4), fixed(figures_->default_plan.flat_price, 4),
             QString::fromStdString(figures_->default_plan.peak_hours),
             QString::fromStdString(figures_->default_plan.valley_hours), QStringLiteral("✔ 生效中")});
        for (int c = 0; c < 8; ++c) {
            item->setTextAlignment(c, Qt::AlignCenter);
            item->setForeground(c, QColor(to_qstring(COLOR_TEXT_SECONDARY)));
        }
        // This row is enabled but not selectable, so the plan actions can never act on it. Its ID
        // column is empty as well.
        item->setFlags(Qt::ItemIsEnabled);
        plan_table->addTopLevelItem(item);
    }
}

// ---- entries ---------------------------------------------------------------------------------------

void CostPage::_on_choose_day() {
    // The error label is always set, so a valid entry clears an earlier message.
    QString error;
    const auto day = typed_date(day_entry->text(), error);
    day_error->setText(error);
    if (!day) return;
    // The normalised date is written back, so "2024/05/01" shows as the date_text form.
    day_entry->setText(QString::fromStdString(*day));
    request_.day = *day;
    refresh();
}

void CostPage::_on_choose_month() {
    QString error;
    const auto month = typed_month(month_entry->text(), error);
    month_error->setText(error);
    if (!month) return;
    // The month is written back normalised: "2024/3" becomes "2024-03".
    month_entry->setText(month_text(month->first, month->second));
    request_.month = *month;
    refresh();
}

void CostPage::_on_choose_months() {
    QString from_error, to_error;
    const auto from = typed_month(months_from_entry->text(), from_error);
    const auto to = typed_month(months_to_entry->text(), to_error);
    if (!from || !to) {
        // Only one message is shown. A bad start month is reported before a bad end month, each
        // with its own prefix.
        months_error->setText(!from ? QStringLiteral("起始") + from_error
                                    : QStringLiteral("结束") + to_error);
        return;
    }
    // Months become one running index, year * 12 + month - 1. So 2023-11 is 24286 and 2024-02 is
    // 24289: a span of four months.
    const int first = from->first * 12 + from->second - 1;
    const int last = to->first * 12 + to->second - 1;
    if (first > last) {
        months_error->setText(QStringLiteral("起始月份不能晚于结束月份"));
        return;
    }
    // last - first counts the months after the first, so a span of 36 months in total still
    // passes.
    if (last - first >= 36) {
        months_error->setText(QStringLiteral("最多对比 36 个月"));
        return;
    }
    months_error->clear();
    request_.months.clear();
    // Each index turns back into a (year, month) pair: 24286 / 12 is 2023, and 24286 % 12 + 1 is
    // 11.
    for (int index = first; index <= last; ++index) request_.months.emplace_back(index / 12, index % 12 + 1);
    months_from_entry->setText(month_text(from->first, from->second));
    months_to_entry->setText(month_text(to->first, to->second));
    refresh();
}

// ---- plans -------------------------------------------------------------------------------------------
std::optional<std::int64_t> CostPage::selected_plan_id() const {
    // The current item must also be selected. A row that was current but then deselected counts as
    // no choice.
    const QTreeWidgetItem* item = plan_table->currentItem();
    if (!item || !item->isSelected()) return std::nullopt;
    bool ok = false;
    // A column 0 that does not parse, such as the empty one in the system default row, gives no
    // ID.
    const std::int64_t id = item->text(0).toLongLong(&ok);
    return ok ? std::optional(id) : std::nullopt;
}

namespace {

// Searches the current snapshot's plans. The pointer it returns points into figures_ and is only
// valid until the next read_figures.
const PricePlan* find_plan(const std::optional<CostFigures>& figures, std::int64_t id) {
    if (!figures) return nullptr;
    for (const PricePlan& plan : figures->plans)
        if (plan.id == id) return &plan;
    return nullptr;
}

}  // namespace

PlanDialog* CostPage::_on_add_plan() {
    // dialog_ keeps the most recently opened plan dialog. Passing no plan opens the dialog for a
    // new one.
    auto* dialog = new PlanDialog(this, std::nullopt);
    dialog_ = dialog;
    dialog->show();
    return dialog;
}

PlanDialog* CostPage::_on_edit_plan() {
    const auto id = selected_plan_id();
    // A plan can only be edited if its ID is found in the current figures.
    const PricePlan* plan = id ? find_plan(figures_, *id) : nullptr;
    if (!plan) {
        main_window->dialogs().show_info(this, QStringLiteral("提示"),
                                         QStringLiteral("请先在表中选择一个电价方案"));
        return nullptr;
    }
    auto* dialog = new PlanDialog(this, *plan);
    dialog_ = dialog;
    dialog->show();
    return dialog;
}

void CostPage::_on_delete_plan() {
    Dialogs& dialogs = main_window->dialogs();
    const auto id = selected_plan_id();
    const PricePlan* plan = id ? find_plan(figures_, *id) : nullptr;
    if (!plan) {
        dialogs.show_info(this, QStringLiteral("提示"), QStringLiteral("请先在表中选择一个电价方案"));
        return;
    }
    // The name and default flag are copied before refresh. refresh resets figures_, which leaves
    // plan dangling.
    const QString name = QString::fromStdString(plan->price_name);
    const bool was_default = plan->is_default == 1;
    QString question = QStringLiteral("确定要删除电价方案“%1”吗？").arg(name);
    // When the default plan is deleted, the question also shows the configured fallback prices
    // that will apply afterwards.
    if (was_default)
        question += QStringLiteral(
                        "\n\n该方案是当前默认方案。删除后将按配置方案“系统默认”计费"
                        "（峰 %1 / 谷 %2 / 平 %3 元/kWh），直到另设默认方案。")
                        .arg(QString::fromStdString(python_float_repr(DEFAULT_PEAK_PRICE)),
                             QString::fromStdString(python_float_repr(DEFAULT_VALLEY_PRICE)),
                             QString::fromStdString(python_float_repr(DEFAULT_FLAT_PRICE)));
    // If the user declines, nothing is deleted and nothing is refreshed.
    if (!dialogs.ask_yes_no_warning(this, QStringLiteral("确认删除"), question)) return;
    const auto calculator = main_window->cost_calculator();
    if (!calculator) {
        dialogs.show_error(this, QStringLiteral("错误"), QString::fromUtf8(kNoCalculator));
        return;
    }
    // The ID is taken from the selection, not from plan, which does not outlive the refresh below.
    const std::int64_t plan_id = *id;
    // A journal is built for this one operation from the window's database and clock.
    OperationJournal journal(main_window->db(), main_window->clock());
    const CommandResult deleted = calculator->delete_price_plan(plan_id, journal);
    // The page is refreshed before the result is checked, so the table shows the stored plans
    // whether or not the delete succeeded.
    refresh();
    if (!deleted) {
        dialogs.show_error(this, QStringLiteral("删除失败"), QString::fromStdString(deleted.message()));
        return;
    }
    dialogs.show_info(this, QStringLiteral("删除完成"),
                      QStringLiteral("已删除电价方案“%1”").arg(name) +
                          (was_default ? QStringLiteral("\n当前按配置方案“系统默认”计费") : QString()));
}

void CostPage::_on_set_default() {
    Dialogs& dialogs = main_window->dialogs();
    const auto id = selected_plan_id();
    const PricePlan* plan = id ? find_plan(figures_, *id) : nullptr;
    if (!plan) {
        dialogs.show_info(this, QStringLiteral("提示"), QStringLiteral("请先在表中选择一个电价方案"));
        return;
    }
    const QString name = QString::fromStdString(plan->price_name);
    // A plan that is already the default only gets a notice, and the calculator is never called.
    if (plan->is_default == 1) {
        dialogs.show_info(this, QStringLiteral("提示"), QStringLiteral("“%1”已是默认方案").arg(name));
        return;
    }
    const auto calculator = main_window->cost_calculator();
    if (!calculator) {
        dialogs.show_error(this, QStringLiteral("错误"), QString::fromUtf8(kNoCalculator));
        return;
    }
    const std::int64_t plan_id = *id;
    OperationJournal journal(main_window->db(), main_window->clock());
    const CommandResult changed = calculator->set_default_price(plan_id, journal);
    // The page is refreshed before the result is checked, as with delete, so the table shows the
    // stored state either way.
    refresh();
    if (!changed) {
        dialogs.show_error(this, QStringLiteral("设置失败"), QString::fromStdString(changed.message()));
        return;
    }
    dialogs.show_info(this, QStringLiteral("设置成功"),
                      QStringLiteral("已将“%1”设为默认方案，电费按该方案重新计算").arg(name));
}

// ---- export ------------------------------------------------------------------------------------------

void CostPage::_on_export() {
    Dialogs& dialogs = main_window->dialogs();
    // Without figures there is no month to report, so the export stops before the file dialog
    // opens.
    if (!figures_) {
        dialogs.show_info(this, QStringLiteral("提示"), QStringLiteral("暂无可导出的电费数据"));
        return;
    }
    const MonthlyCost& month = figures_->month;
    // The suggested file name carries the shown month, for example 电费报告_2024-05.xlsx.
    const QString path = dialogs.get_save_file_name(
        this, QStringLiteral("导出电费报告"),
        QStringLiteral("电费报告_%1.xlsx").arg(month_text(month.year, month.month)), QStringLiteral(".xlsx"),
        {QStringLiteral("Excel 文件 (*.xlsx)"), QStringLiteral("所有文件 (*.*)")});
    // An empty path means the dialog was cancelled.
    if (path.isEmpty()) return;
    // The report records are built from the shown month and the current default plan.
    const CostReportRecords records = cost_report_records(month, figures_->default_plan);
    const ExportResult result =
        ExcelHelper(main_window->clock())
            .export_cost_report(records.peak, records.valley, records.flat, path.toStdString());
    // result.text is shown in the success message or the error message, depending on the outcome.
    if (result.success)
        dialogs.show_info(this, QStringLiteral("导出成功"),
                          QStringLiteral("已导出到：\n") + QString::fromStdString(result.text));
    else
        dialogs.show_error(this, QStringLiteral("导出失败"), QString::fromStdString(result.text));
}

}  // namespace ergovant
