/*
 * Builds the PUE page and fills it from one snapshot of the main window's PUE calculator: a top
 * band with the large PUE value, its level and the IT and total power cards, a middle band with
 * the daily-average PUE trend (7- or 30-day span buttons) beside the power breakdown pie, and a
 * list of advice lines below. refresh() reads the snapshot once for the chosen span and passes it
 * to four steps, each run through guarded_step with its own message prefix. A missing calculator
 * gives no snapshot, and every part then shows the not-initialised text. A calculator that throws
 * gives an empty snapshot carrying only the span, so the parts show waiting or no-data texts
 * instead. Switching the span restyles the buttons and redraws only the trend chart, from a fresh
 * read.
 */
#include "ui/pue_page.h"

#include <fmt/format.h>

#include <QChart>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPieSeries>
#include <QPieSlice>
#include <QPushButton>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include "base/common.h"
#include "base/config.h"
#include "base/console.h"
#include "core/pue_calculator.h"
#include "ui/main_window.h"
#include "ui/page_widgets.h"
#include "ui/theme.h"

namespace ergovant {

namespace {

using namespace config;

// Shown by every part of the page when the main window has no PUE calculator.
constexpr const char* kNoCalculator = "PUE 计算器未初始化";
// The level label's text before the first refresh, and whenever the snapshot holds no PUE value.
constexpr const char* kWaiting = "等待采集数据...";

// This overload also recolours the label, with the given foreground on COLOR_BG_SECONDARY; the
// two-argument one below changes only the text, so the power cards keep the accent colour they
// were built with.
void set_text(QLabel* label, const std::string& text, std::string_view color) {
    label->setText(QString::fromStdString(text));
    set_label_colors(label, color, COLOR_BG_SECONDARY);
}

void set_text(QLabel* label, const std::string& text) { label->setText(QString::fromStdString(text)); }

// A PUE is never below 1: the axis starts there and rises in round steps to just above the highest
// value, so that its labels read 1.0, 1.2, 1.4, ... rather than arbitrary fractions.
void start_axis_at_one(QValueAxis* axis, double highest) {
    // Worked example for a highest value of 1.83: span 0.8715, raw_step 0.2179, magnitude 0.1, and
    // the first factor covering it is 2.5, so the step is 0.25. That gives 4 intervals, a range of
    // 1.0 to 2.0 with 5 ticks, and labels 1.00, 1.25, 1.50, 1.75, 2.00. With nothing above 1 the
    // span is 0.5, the step 0.2, and the range 1.0 to 1.6.
    const double span = highest > 1.0 ? (highest - 1.0) * 1.05 : 0.5;
    const double raw_step = span / 4;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw_step)));
    // Fallback for a raw_step above 5 × magnitude, e.g. 0.6 with magnitude 0.1 becomes a step of
    // 1.0.
    double step = 10 * magnitude;
    for (double factor : {1.0, 2.0, 2.5, 5.0}) {
        if (raw_step <= factor * magnitude) {
            step = factor * magnitude;
            break;
        }
    }
    // The 1e-9 stops a span that is an exact multiple of the step from rounding up to one extra
    // interval; at least one interval is always kept.
    const int intervals = std::max(1, static_cast<int>(std::ceil(span / step - 1e-9)));
    axis->setRange(1.0, 1.0 + intervals * step);
    axis->setTickCount(intervals + 1);
    int decimals = 1;
    // Raises the decimals until step × 10^decimals is whole, capped at 4: a step of 0.2 keeps 1
    // decimal, a step of 0.25 needs 2.
    while (decimals < 4 &&
           std::abs(step * std::pow(10.0, decimals) - std::round(step * std::pow(10.0, decimals))) > 1e-6)
        ++decimals;
    // With decimals = 2, %1 turns the pattern into "%.2f".
    axis->setLabelFormat(QStringLiteral("%.%1f").arg(decimals));
}

// The highest of the values the line shows (it leaves out values that are not finite); 1.0 for none.
double highest_finite(const std::vector<double>& values) {
    // Starting at 1.0 means values below 1 never pull the axis top under the axis start; NaN and
    // infinities are skipped.
    double highest = 1.0;
    for (double v : values)
        if (std::isfinite(v)) highest = std::max(highest, v);
    return highest;
}

// A plain substring search on the UTF-8 bytes, so a keyword matches anywhere in the sentence.
bool contains_any(const std::string& text, std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(),
                       [&](std::string_view word) { return text.find(word) != std::string::npos; });
}

}  // namespace

PuePage::PuePage(QWidget* parent, MainWindow* window) : Page(parent, window) {
    QWidget* body = scrolling_body(this);
    auto* page = new QVBoxLayout(body);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);

    // ---- top band: the PUE panel taking the spare width, the two power cards at the right ----------
    auto* top = plain_frame(body, "pueTop", COLOR_BG);
    auto* top_row = new QHBoxLayout(top);
    top_row->setContentsMargins(10, 10, 10, 5);
    top_row->setSpacing(10);

    auto* panel = plain_frame(top, "puePanel", COLOR_BG_SECONDARY, COLOR_BORDER);
    auto* panel_layout = new QVBoxLayout(panel);
    panel_layout->setContentsMargins(1, 15, 1, 15);
    panel_layout->setSpacing(0);
    panel_layout->addSpacing(10);
    panel_layout->addWidget(colored_label(panel, QStringLiteral("当前 PUE（能效比）"), page_font(12),
                                          COLOR_TEXT_SECONDARY, COLOR_BG_SECONDARY));
    panel_layout->addSpacing(4);
    pue_big_label =
        colored_label(panel, QStringLiteral("--"), page_font(48, true), COLOR_ACCENT, COLOR_BG_SECONDARY);
    pue_big_label->setObjectName(QStringLiteral("pueBigLabel"));
    panel_layout->addWidget(pue_big_label);
    panel_layout->addSpacing(4);
    pue_level_label = colored_label(panel, QString::fromUtf8(kWaiting), page_font(14, true),
                                    COLOR_TEXT_SECONDARY, COLOR_BG_SECONDARY);
    pue_level_label->setObjectName(QStringLiteral("pueLevelLabel"));
    panel_layout->addWidget(pue_level_label);
    panel_layout->addSpacing(10);
    // Stretch factor 1 gives the PUE panel all spare width, while the cards column is added with 0
    // and keeps the cards' fixed 280 width.
    top_row->addWidget(panel, 1);

    auto* cards = plain_frame(top, "powerCards", COLOR_BG);
    auto* cards_column = new QVBoxLayout(cards);
    cards_column->setContentsMargins(0, 0, 0, 0);
    cards_column->setSpacing(10);
    it_power_label = _create_power_card(cards, QStringLiteral("IT 设备总功率 (kW)"), COLOR_ACCENT);
    it_power_label->setObjectName(QStringLiteral("itPowerLabel"));
    total_power_label = _create_power_card(cards, QStringLiteral("数据中心总功率 (kW)"), COLOR_WARNING);
    total_power_label->setObjectName(QStringLiteral("totalPowerLabel"));
    // _create_power_card returns the value label, whose parent is the card frame, so the whole
    // card is placed through parentWidget().
    cards_column->addWidget(it_power_label->parentWidget());
    cards_column->addWidget(total_power_label->parentWidget());
    cards_column->addStretch(1);
    top_row->addWidget(cards, 0);
    page->addWidget(top);

    // ---- middle band: the trend with its span buttons, the breakdown pie at the right --------------
    auto* middle = plain_frame(body, "pueMiddle", COLOR_BG);
    auto* middle_row = new QHBoxLayout(middle);
    middle_row->setContentsMargins(10, 5, 10, 5);
    middle_row->setSpacing(10);

    auto* trend_side = plain_frame(middle, "trendSide", COLOR_BG);
    auto* trend_column = new QVBoxLayout(trend_side);
    trend_column->setContentsMargins(0, 0, 0, 0);
    trend_column->setSpacing(0);
    auto* header = plain_frame(trend_side, "trendHeader", COLOR_BG);
    auto* header_row = new QHBoxLayout(header);
    header_row->setContentsMargins(0, 2, 2, 2);
    header_row->setSpacing(4);
    header_row->addWidget(colored_label(header, QStringLiteral("PUE 历史趋势"), page_font(11, true),
                                        COLOR_TEXT_PRIMARY, COLOR_BG, Qt::AlignLeft | Qt::AlignVCenter));
    header_row->addStretch(1);
    days_30_btn = new QPushButton(QStringLiteral("30 天"), header);
    days_7_btn = new QPushButton(QStringLiteral("7 天"), header);
    for (QPushButton* button : {days_30_btn, days_7_btn}) {
        button->setFlat(true);
        button->setCursor(Qt::PointingHandCursor);
        header_row->addWidget(button);
    }
    // The 7-day button starts styled as the chosen one; on a click, _switch_trend_days restyles
    // both buttons together.
    _style_days_button(days_7_btn, true);
    _style_days_button(days_30_btn, false);
    connect(days_7_btn, &QPushButton::clicked, this, [this] { _switch_trend_days(7); });
    connect(days_30_btn, &QPushButton::clicked, this, [this] { _switch_trend_days(30); });
    trend_column->addWidget(header);
    auto* trend_frame = plain_frame(trend_side, "trendFrame", COLOR_BG);
    trend_chart = std::make_unique<ChartHelper>(trend_frame, QString(), std::pair{6.0, 3.0});
    trend_column->addWidget(trend_frame, 1);
    middle_row->addWidget(trend_side, 1);

    auto* pie_side = plain_frame(middle, "pieSide", COLOR_BG);
    auto* pie_column = new QVBoxLayout(pie_side);
    pie_column->setContentsMargins(0, 0, 0, 0);
    pie_column->setSpacing(0);
    pie_column->addSpacing(2);
    pie_column->addWidget(colored_label(pie_side, QStringLiteral("PUE 能耗分解"), page_font(11, true),
                                        COLOR_TEXT_PRIMARY, COLOR_BG, Qt::AlignLeft | Qt::AlignVCenter));
    pie_column->addSpacing(7);
    auto* pie_frame = plain_frame(pie_side, "pieFrame", COLOR_BG);
    // The fixed size, with stretch 0 in the middle row, leaves the trend chart all the remaining
    // width.
    pie_frame->setFixedSize(300, 280);
    pie_chart = std::make_unique<ChartHelper>(pie_frame, QString(), std::pair{3.0, 2.8});
    pie_column->addWidget(pie_frame);
    pie_column->addSpacing(5);
    pie_column->addStretch(1);
    middle_row->addWidget(pie_side, 0);
    page->addWidget(middle, 1);

    // ---- advice box ------------------------------------------------------------------------------------
    const TitledStrip advice = titled_strip(body, "adviceBox", QStringLiteral("PUE 优化建议"), 100);
    QFrame* strip = advice.strip;
    auto* strip_layout = new QHBoxLayout(strip);
    strip_layout->setContentsMargins(0, 0, 0, 0);
    strip_layout->setSpacing(0);
    suggest_listbox = new QListWidget(strip);
    suggest_listbox->setObjectName(QStringLiteral("suggestListbox"));
    suggest_listbox->setFont(page_font(10));
    suggest_listbox->setFrameShape(QFrame::NoFrame);
    suggest_listbox->setSelectionMode(QAbstractItemView::SingleSelection);
    // A scroll bar that is always shown keeps the width used for wrapping the same whether or not
    // the list overflows.
    suggest_listbox->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    suggest_listbox->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Advice texts are whole sentences: they wrap at the box's width rather than run out of sight.
    suggest_listbox->setWordWrap(true);
    suggest_listbox->setTextElideMode(Qt::ElideNone);
    // Adjust re-lays the items out on every resize, so wrapped advice follows the box's current
    // width.
    suggest_listbox->setResizeMode(QListView::Adjust);
    suggest_listbox->setStyleSheet(
        QStringLiteral("QListWidget { background-color: %1; color: %2; border: 0px; outline: 0; }"
                       "QListWidget::item { border: 0px; padding: 1px 2px; }"
                       "QListWidget::item:selected { background-color: %3; color: %4; }")
            .arg(to_qstring(COLOR_BG_SECONDARY), to_qstring(COLOR_TEXT_PRIMARY), to_qstring(COLOR_ACCENT),
                 to_qstring(COLOR_BG)));
    strip_layout->addWidget(suggest_listbox);
    page->addWidget(advice.holder);
}

PuePage::~PuePage() = default;

// Builds a fixed-width card holding a small title and a large value label, and returns only the
// value label; callers name it and reach the card through parentWidget().
QLabel* PuePage::_create_power_card(QWidget* parent, const QString& title, std::string_view accent) {
    auto* card = plain_frame(parent, "powerCard", COLOR_BG_SECONDARY, COLOR_BORDER);
    card->setFixedWidth(280);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(1, 11, 1, 11);
    layout->setSpacing(4);
    layout->addWidget(colored_label(card, title, page_font(9), COLOR_TEXT_SECONDARY, COLOR_BG_SECONDARY));
    auto* value = colored_label(card, QStringLiteral("--"), page_font(20, true), accent, COLOR_BG_SECONDARY);
    layout->addWidget(value);
    return value;
}

// The chosen button gets a bold font, the secondary background and COLOR_NORMAL text; the other is
// drawn flat on the page background. Both share the same hover and pressed colours.
void PuePage::_style_days_button(QPushButton* button, bool chosen) {
    button->setFont(page_font(10, chosen));
    const QString background = to_qstring(chosen ? COLOR_BG_SECONDARY : COLOR_BG);
    const QString text = to_qstring(chosen ? COLOR_NORMAL : COLOR_TEXT_SECONDARY);
    button->setStyleSheet(
        QStringLiteral("QPushButton { background-color: %1; color: %2; border: 0px; "
                       "padding: 2px 10px; }"
                       "QPushButton:hover, QPushButton:pressed { background-color: %3; color: %4; }")
            .arg(background, text, to_qstring(COLOR_BG_SECONDARY), to_qstring(COLOR_TEXT_PRIMARY)));
}

// All four steps see the same snapshot, so the numbers, the chart and the advice never mix two
// reads.
void PuePage::refresh() {
    const std::optional<PueFigures> figures = read_figures();
    guarded_step("[PuePage] 刷新顶部 PUE 失败: ", [&] { _refresh_pue_top(figures); });
    guarded_step("[PuePage] 刷新趋势图失败: ", [&] { _refresh_trend_chart(figures); });
    guarded_step("[PuePage] 刷新分解饼图失败: ", [&] { _refresh_pie_chart(figures); });
    guarded_step("[PuePage] 刷新建议列表失败: ", [&] { _refresh_suggestions(figures); });
}

// Returns none only when there is no calculator. When page_figures throws, the error is printed
// under the top-PUE prefix and a default snapshot with only trend_days set is returned, so the
// page shows empty data rather than the not-initialised text.
std::optional<PueFigures> PuePage::read_figures() const {
    const auto calculator = main_window->pue_calculator();
    if (!calculator) return std::nullopt;
    std::optional<PueFigures> figures;
    try {
        // The span requested is the page's current _trend_days, the one _switch_trend_days
        // changes.
        figures = calculator->page_figures(_trend_days);
    } catch (const std::exception& e) {
        print_line(std::string("[PuePage] 刷新顶部 PUE 失败: ") + e.what());
    }
    if (!figures) {
        figures.emplace();
        figures->trend_days = _trend_days;
    }
    return figures;
}

// Clicking the span already chosen does nothing. Otherwise only the trend chart is re-read and
// redrawn; the top band, pie and advice keep the last refresh's snapshot until the next refresh().
void PuePage::_switch_trend_days(int days) {
    if (days == _trend_days) return;
    _trend_days = days;
    _style_days_button(days_7_btn, days == 7);
    _style_days_button(days_30_btn, days == 30);
    guarded_step("[PuePage] 刷新趋势图失败: ", [&] { _refresh_trend_chart(read_figures()); });
}

void PuePage::_refresh_pue_top(const std::optional<PueFigures>& figures) {
    // Resets all four labels, putting the big value back to the plain text colour it would
    // otherwise keep from the last level.
    auto show_waiting = [&](const char* level_text) {
        set_text(pue_big_label, "--", COLOR_TEXT_PRIMARY);
        set_text(pue_level_label, level_text, COLOR_TEXT_SECONDARY);
        set_text(it_power_label, "--");
        set_text(total_power_label, "--");
    };
    if (!figures) {
        show_waiting(kNoCalculator);
        return;
    }
    const CurrentPue& current = figures->current;
    if (!current.pue_value) {
        // Power figures that come with no PUE are partial (no IT power): they are not shown.
        show_waiting(kWaiting);
        return;
    }
    const PueLevel& level = figures->level;
    // The big value and the level text both take the level's colour, rounded here to two decimals.
    set_text(pue_big_label, fmt::format("{:.2f}", *current.pue_value), level.level_color);
    set_text(pue_level_label, "能效等级：" + level.level_name, level.level_color);
    set_text(it_power_label, format_number(current.it_power, 1));
    set_text(total_power_label, format_number(current.total_power, 1));
}

void PuePage::_refresh_trend_chart(const std::optional<PueFigures>& figures) {
    // Every branch draws into the cleared chart, and draw() below runs once for all of them.
    trend_chart->clear();
    QChart* axes = trend_chart->get_axes();
    if (!figures) {
        draw_placeholder(axes, QString::fromUtf8(kNoCalculator), 12);
    } else if (!figures->daily_avg_pue.empty()) {
        std::vector<QString> dates;
        std::vector<double> values;
        for (const auto& [date, pue] : figures->daily_avg_pue) {
            // Drops the first five characters, so a "YYYY-MM-DD" key shows as "MM-DD"; a key of
            // five characters or fewer gets an empty label.
            dates.push_back(QString::fromStdString(date.size() > 5 ? date.substr(5) : std::string()));
            values.push_back(pue);
        }
        draw_line_chart(axes, dates, values,
                        LineChartOptions()
                            .with_x_label(QStringLiteral("日期"))
                            .with_y_label(QStringLiteral("PUE"))
                            .with_color(to_qstring(COLOR_ACCENT))
                            .with_marker(QStringLiteral("o")));
        // The y axis exists only after draw_line_chart has built it; when there is no vertical
        // axis or it is not a value axis, it keeps whatever range the helper chose.
        const auto vertical = axes->axes(Qt::Vertical);
        if (auto* y_axis = vertical.isEmpty() ? nullptr : qobject_cast<QValueAxis*>(vertical.first()))
            start_axis_at_one(y_axis, highest_finite(values));
    } else {
        // For a failed read this still names the requested span, since read_figures copies
        // _trend_days into the empty snapshot.
        draw_placeholder(axes, QStringLiteral("近 %1 天暂无历史数据").arg(figures->trend_days), 12);
    }
    trend_chart->draw();
}

void PuePage::_refresh_pie_chart(const std::optional<PueFigures>& figures) {
    pie_chart->clear();
    QChart* axes = pie_chart->get_axes();
    if (!figures) {
        draw_placeholder(axes, QString::fromUtf8(kNoCalculator), 10);
        pie_chart->draw();
        return;
    }
    const PueBreakdown& breakdown = figures->breakdown;
    // An empty breakdown reads as no breakdown at all. A breakdown whose powers are all zero or
    // negative passes this check but leaves nothing to draw, and falls to the no-real-time-data
    // text below.
    if (!breakdown.breakdown.empty()) {
        std::vector<QString> labels;
        std::vector<double> values;
        for (const auto& [category, power] : breakdown.breakdown) {
            if (power > 0) {
                labels.push_back(QString::fromStdString(category));
                values.push_back(power);
            }
        }
        if (!values.empty()) {
            // Colours go to the wedges drawn, in order: a category left out passes its colour on.
            draw_pie_chart(
                axes, labels, values,
                PieChartOptions()
                    .with_colors(std::vector<QString>{to_qstring(COLOR_ACCENT), to_qstring(COLOR_WARNING),
                                                      to_qstring(COLOR_ALARM), to_qstring(COLOR_EXCELLENT),
                                                      to_qstring(COLOR_TEXT_SECONDARY)})
                    // A small chart beside its legend: a smaller pie leaves the names
                    // room outside it.
                    .with_size(0.5));
        } else {
            draw_placeholder(axes, QStringLiteral("暂无实时能耗数据"), 10);
        }
    } else {
        draw_placeholder(axes, QStringLiteral("暂无分解数据"), 10);
    }
    pie_chart->draw();
}

// Each advice line gets its colour from keywords in its text: the alarm colour for urgent words,
// the normal colour for words praising the current state, and the warning colour otherwise. An
// empty list shows one line saying the state is good.
void PuePage::_refresh_suggestions(const std::optional<PueFigures>& figures) {
    suggest_listbox->clear();
    auto add_line = [&](const std::string& text, std::string_view color) {
        auto* item = new QListWidgetItem(QString::fromStdString(text), suggest_listbox);
        item->setForeground(QColor(to_qstring(color)));
    };
    if (!figures) {
        add_line(kNoCalculator, COLOR_TEXT_PRIMARY);
        return;
    }
    const std::vector<std::string>& advice = figures->suggestions;
    if (advice.empty()) {
        add_line("暂无优化建议，当前能效状态良好", COLOR_TEXT_PRIMARY);
        return;
    }
    for (const std::string& text : advice) {
        std::string_view color = COLOR_WARNING;
        // Urgent words are checked first, so a line holding both kinds of keyword takes the alarm
        // colour.
        if (contains_any(text, {"紧急", "严重", "立即"}))
            color = COLOR_ALARM;
        else if (contains_any(text, {"优秀", "良好", "保持", "继续"}))
            color = COLOR_NORMAL;
        add_line(text, color);
    }
}

}  // namespace ergovant
