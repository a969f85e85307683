/*
 * Builds the strategy page and fills it from one engine reading per refresh. The constructor lays
 * out three summary cards, three strategy cards made by _create_strategy_card and a history bar
 * chart. It records each card's value labels in a map keyed by attribute name, and the refresh
 * steps look them up with at(). refresh() fetches the engine and the collector and asks the engine
 * once for StrategyFigures. It hands that result, or null when a module is absent, to each card
 * step and to the chart. The three buttons read the figures again when pressed, through
 * figures_now, and show them in dialogs.
 */
#include "ui/strategy_page.h"

#include <fmt/format.h>

#include <QChart>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string>

#include "base/common.h"
#include "base/config.h"
#include "core/energy_collector.h"
#include "core/strategy_engine.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"
#include "ui/page_widgets.h"
#include "ui/theme.h"

namespace ergovant {

namespace {

using namespace config;

// Shown on a card's status line when the step has no figures because the engine (or, for the
// air-conditioning card, the collector) is missing.
constexpr const char* kNotReady = "后台未就绪";
// Used both as the history chart's placeholder and as the error text of every button when the
// engine is missing.
constexpr const char* kNoEngine = "策略引擎未初始化";

// A label on a card's background.
QLabel* card_label(QWidget* parent, const QString& text, const QFont& font, std::string_view color,
                   Qt::Alignment alignment = Qt::AlignCenter) {
    // The background is the card colour, so labels blend into the summary and strategy card
    // frames.
    return colored_label(parent, text, font, color, COLOR_BG_SECONDARY, alignment);
}

void set_text(QLabel* label, const std::string& text) { label->setText(QString::fromStdString(text)); }

// Writes the same text into every value label of a card, such as "--" when a card has nothing to
// show.
void show_all(const ParameterLabels& labels, const std::string& text) {
    for (const auto& [name, label] : labels) set_text(label, text);
}

// A summary figure: its own failure shows "--", silently.
template <class Compute>
void summary_value(QLabel* label, bool available, Compute&& compute) {
    // When available is false, compute is never called, because the lambdas dereference the
    // optional figures. Any exception, including one from formatting, also shows "--".
    try {
        set_text(label, available ? compute() : std::string("--"));
    } catch (...) {
        set_text(label, "--");
    }
}

// Maps the engine's period codes to display names, for example "peak" to "峰时". Any other code
// shows as "未知".
std::string period_name(const std::string& period) {
    if (period == "peak") return "峰时";
    if (period == "valley") return "谷时";
    if (period == "flat") return "平时";
    return "未知";
}

// The card status colour for a period, for example "peak" in the alarm colour. An unknown code
// gets the neutral secondary colour.
std::string_view period_color(const std::string& period) {
    if (period == "peak") return COLOR_ALARM;
    if (period == "valley") return COLOR_NORMAL;
    if (period == "flat") return COLOR_WARNING;
    return COLOR_TEXT_SECONDARY;
}

// percent_text takes a ratio and scales it, so 0.4567 gives "45.7%". signed_percent_text takes a
// value already in percent and always shows a sign, so 12.0 gives "+12.0%" and -2.46 gives
// "-2.5%".
std::string percent_text(double ratio) { return fmt::format("{:.1f}%", ratio * 100.0); }
std::string signed_percent_text(double percent) { return fmt::format("{:+.1f}%", percent); }

QString text_of(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// ---- layout -------------------------------------------------------------------------------------------

StrategyPage::StrategyPage(QWidget* parent, MainWindow* window) : Page(parent, window) {
    QWidget* body = scrolling_body(this);
    auto* page = new QVBoxLayout(body);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);

    // Summary row: three cards of equal width.
    auto* summary = plain_frame(body, "summaryRow", COLOR_BG);
    auto* grid = new QGridLayout(summary);
    grid->setContentsMargins(15, 10, 15, 5);
    grid->setHorizontalSpacing(10);
    enabled_count_label = _create_summary_card(summary, QStringLiteral("启用策略数"), COLOR_ACCENT);
    enabled_count_label->setObjectName(QStringLiteral("enabledCountLabel"));
    today_saving_label = _create_summary_card(summary, QStringLiteral("今日预估节电量 (kWh)"), COLOR_NORMAL);
    today_saving_label->setObjectName(QStringLiteral("todaySavingLabel"));
    total_saving_label = _create_summary_card(summary, QStringLiteral("累计节电量 (kWh)"), COLOR_EXCELLENT);
    total_saving_label->setObjectName(QStringLiteral("totalSavingLabel"));
    // The value label is created on its card, so its parent widget is the card frame to place.
    // Stretch 1 on each column keeps the three cards the same width.
    int column = 0;
    for (QLabel* value : {enabled_count_label, today_saving_label, total_saving_label}) {
        grid->addWidget(value->parentWidget(), 0, column);
        grid->setColumnStretch(column, 1);
        ++column;
    }
    page->addWidget(summary);

    // Strategy row: three cards sharing the width, each filling the height.
    auto* strategies = plain_frame(body, "strategyRow", COLOR_BG);
    auto* row = new QHBoxLayout(strategies);
    row->setContentsMargins(15, 10, 15, 10);
    row->setSpacing(10);
    // Each parameter pairs its display name with an attribute key. The refresh steps fetch labels
    // with at() under these exact keys, so a renamed key makes that lookup throw and fails the
    // card's step.
    ac_card =
        _create_strategy_card(strategies, QStringLiteral("空调温度动态调节"),
                              QStringLiteral("根据机房实时负载率动态调整精密空调设定温度"), COLOR_WARNING,
                              {{QStringLiteral("当前负载率"), "ac_load_label"},
                               {QStringLiteral("当前设定温度 (℃)"), "ac_curr_temp_label"},
                               {QStringLiteral("建议设定温度 (℃)"), "ac_suggest_temp_label"},
                               {QStringLiteral("预计节能率 (%)"), "ac_saving_label"}});
    sleep_card =
        _create_strategy_card(strategies, QStringLiteral("服务器休眠调度"),
                              QStringLiteral("夜间低负载时段识别可休眠服务器以节省待机能耗"), COLOR_ACCENT,
                              {{QStringLiteral("当前时段"), "sleep_period_label"},
                               {QStringLiteral("运行中服务器数"), "sleep_running_label"},
                               {QStringLiteral("建议休眠数量"), "sleep_can_sleep_label"},
                               {QStringLiteral("预计节省 (kWh/小时)"), "sleep_saving_label"}});
    valley_card =
        _create_strategy_card(strategies, QStringLiteral("峰谷电价调度"),
                              QStringLiteral("利用分时电价价差，将非紧急任务调度到谷时段执行"), COLOR_NORMAL,
                              {{QStringLiteral("当前时段"), "valley_period_label"},
                               {QStringLiteral("当前电价 (元/kWh)"), "valley_price_label"},
                               {QStringLiteral("电价倍率"), "valley_rate_label"},
                               {QStringLiteral("调度建议"), "valley_suggest_label"}});
    // Equal stretch shares the row width evenly among the three cards.
    for (StrategyCard* card : {&ac_card, &sleep_card, &valley_card}) row->addWidget(card->frame, 1);
    // The button aliases refer to the cards' execute_btn fields, which hold real buttons only
    // after the cards above are assigned. Connecting earlier would connect null pointers.
    connect(_ac_execute_btn, &QPushButton::clicked, this, [this] { _execute_ac_strategy(); });
    connect(_sleep_execute_btn, &QPushButton::clicked, this, [this] { _execute_sleep_strategy(); });
    connect(_valley_execute_btn, &QPushButton::clicked, this, [this] { _execute_valley_strategy(); });
    page->addWidget(strategies);

    // History box: the bar chart, 200 pixels high at least; a tall window gives its spare height to
    // the chart rather than to empty card bottoms.
    const TitledStrip history = titled_strip(body, "historyBox", QStringLiteral("近 7 天每日节省电量"), 200);
    // Lifting the maximum while keeping the 200-pixel minimum lets the strip grow. With the
    // holder's stretch of 1, spare window height goes to the chart.
    history.strip->setMinimumHeight(200);
    history.strip->setMaximumHeight(QWIDGETSIZE_MAX);
    history_chart = std::make_unique<ChartHelper>(history.strip, QString(), std::pair{10.0, 2.0});
    page->addWidget(history.holder, 1);
}

StrategyPage::~StrategyPage() = default;

// Returns the value label rather than the card. The constructor reaches the card again through the
// label's parent widget.
QLabel* StrategyPage::_create_summary_card(QWidget* parent, const QString& title, std::string_view accent) {
    auto* card = plain_frame(parent, "summaryCard", COLOR_BG_SECONDARY, COLOR_BORDER);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(1, 13, 1, 13);
    layout->setSpacing(4);
    layout->addWidget(card_label(card, title, page_font(10), COLOR_TEXT_SECONDARY));
    auto* value = card_label(card, QStringLiteral("--"), page_font(24, true), accent);
    layout->addWidget(value);
    return value;
}

StrategyCard StrategyPage::_create_strategy_card(
    QWidget* parent, const QString& title, const QString& description, std::string_view card_color,
    const std::vector<std::pair<QString, std::string>>& parameters) {
    StrategyCard card;
    card.frame = plain_frame(parent, "strategyCard", COLOR_BG_SECONDARY, COLOR_BORDER);
    auto* layout = new QVBoxLayout(card.frame);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
    // Computed once because the colour feeds both the header bar's and the button's style sheets.
    const QString colour = to_qstring(card_color);

    // Header: a bar in the card colour, then the title.
    auto* header = new QHBoxLayout;
    header->setContentsMargins(10, 12, 10, 5);
    header->setSpacing(8);
    auto* bar = new QFrame(card.frame);
    bar->setObjectName("cardBar");
    bar->setFixedWidth(3);
    // The selector names the bar's object name, so the colour does not cascade to other frames.
    bar->setStyleSheet(QStringLiteral("QFrame#cardBar { background-color: %1; }").arg(colour));
    header->addWidget(bar);
    header->addWidget(card_label(card.frame, title, page_font(13, true), COLOR_TEXT_PRIMARY,
                                 Qt::AlignLeft | Qt::AlignVCenter),
                      1);
    layout->addLayout(header);

    auto* description_row = new QHBoxLayout;
    description_row->setContentsMargins(12, 0, 10, 0);
    auto* description_label =
        card_label(card.frame, description, page_font(9), COLOR_TEXT_SECONDARY, Qt::AlignLeft | Qt::AlignTop);
    description_label->setWordWrap(true);
    description_label->setMaximumWidth(280);
    // The text takes up to its wrapping width from the left; any wider card leaves the rest empty.
    description_row->addWidget(description_label, 100);
    description_row->addStretch(1);
    layout->addLayout(description_row);

    // Status line.
    auto* status = new QHBoxLayout;
    status->setContentsMargins(12, 5, 10, 5);
    status->setSpacing(5);
    // The dot keeps its initial neutral colour and the label reads "检查中..." until the first
    // refresh sets the status.
    card.status_dot = new StatusDot(card.frame);
    card.status_label = card_label(card.frame, QStringLiteral("状态：检查中..."), page_font(10, true),
                                   COLOR_TEXT_SECONDARY, Qt::AlignLeft | Qt::AlignVCenter);
    status->addWidget(card.status_dot, 0, Qt::AlignVCenter);
    status->addWidget(card.status_label, 1);
    layout->addLayout(status);

    // Parameter rows: name labels of one width, right-aligned; value labels in the card colour.
    auto* params = new QGridLayout;
    params->setContentsMargins(12, 5, 12, 5);
    params->setVerticalSpacing(2);
    params->setHorizontalSpacing(0);
    const QFont name_font = page_font(10);
    const QFontMetrics metrics(name_font);
    // The name column is at least fourteen digit widths, widened to the longest name plus its
    // colon and 2 pixels. Every name label in the card then gets this one width, so the values
    // line up.
    int name_width = metrics.horizontalAdvance(QLatin1Char('0')) * 14;
    for (const auto& [display_name, attribute] : parameters)
        name_width = std::max(name_width, metrics.horizontalAdvance(display_name + QStringLiteral("：")) + 2);
    int row = 0;
    for (const auto& [display_name, attribute] : parameters) {
        // Advice and period values can be long sentences, so they wrap at 250 pixels in a smaller
        // font. For example, "调度建议" and "当前时段" wrap, while "当前负载率" stays on one line at size 11.
        const bool wrapping =
            display_name.contains(QStringLiteral("建议")) || display_name.contains(QStringLiteral("时段"));
        auto* name_label = card_label(card.frame, display_name + QStringLiteral("："), name_font,
                                      COLOR_TEXT_SECONDARY, Qt::AlignRight | Qt::AlignTop);
        name_label->setFixedWidth(name_width);
        auto* value_label = card_label(card.frame, QStringLiteral("--"), page_font(wrapping ? 10 : 11, true),
                                       card_color, Qt::AlignLeft | Qt::AlignTop);
        if (wrapping) {
            value_label->setWordWrap(true);
            value_label->setMaximumWidth(250);
        }
        params->addWidget(name_label, row, 0, Qt::AlignTop);
        // A layout gives a wrapping label the height for its width only when the cell has no
        // alignment of its own; with one, a long advice was cut after three lines on wide windows.
        if (wrapping)
            params->addWidget(value_label, row, 1);
        else
            params->addWidget(value_label, row, 1, Qt::AlignLeft | Qt::AlignTop);
        // Keyed by attribute, so two parameters with the same attribute would leave only the later
        // label reachable by refreshes.
        card.labels[attribute] = value_label;
        ++row;
    }
    params->setColumnStretch(1, 1);
    layout->addLayout(params);

    // Button row.
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(12, 12, 12, 12);
    buttons->addStretch(1);
    card.execute_btn = new QPushButton(QStringLiteral("立即执行"), card.frame);
    card.execute_btn->setFont(page_font(10, true));
    card.execute_btn->setFlat(true);
    card.execute_btn->setCursor(Qt::PointingHandCursor);
    // The button is filled with the card colour and has page-background text. Hover and press
    // switch it to the border colour with primary text.
    card.execute_btn->setStyleSheet(
        QStringLiteral("QPushButton { background-color: %1; color: %2; border: 0px; padding: 4px 20px; }"
                       "QPushButton:hover, QPushButton:pressed { background-color: %3; color: %4; }")
            .arg(colour, to_qstring(COLOR_BG), to_qstring(COLOR_BORDER), to_qstring(COLOR_TEXT_PRIMARY)));
    buttons->addWidget(card.execute_btn);
    layout->addLayout(buttons);
    // The trailing stretch keeps the content at the top, so extra card height stays empty below
    // the button row.
    layout->addStretch(1);
    return card;
}

// ---- refresh ------------------------------------------------------------------------------------------

void StrategyPage::refresh() {
    // Both are fetched afresh each time. The shared pointers keep them alive for the whole
    // refresh, even if the window replaces them meanwhile.
    const auto engine = main_window->strategy_engine();
    const auto collector = main_window->energy_collector();
    // One reading for the whole page; a failure of it fails each step that needs it.
    std::optional<StrategyFigures> figures;
    // The message stays at this default when the engine returns no figures. It is replaced by the
    // exception text when the call throws.
    std::string failure = "数据库读取失败";
    try {
        // Without an engine nothing is read, and the steps below get null instead of calling need.
        if (engine) figures = engine->page_figures(load_ratio_of(collector));
    } catch (const std::exception& e) {
        failure = e.what();
    }
    // Called only by steps that have an engine. Without figures it throws the stored failure, so
    // each of those steps fails separately inside its own guard with the same reason.
    auto need = [&]() -> const StrategyFigures& {
        if (!figures) throw std::runtime_error(failure);
        return *figures;
    };
    // Left unguarded because summary_value already turns every failure into "--".
    _refresh_summary(engine != nullptr, figures);
    guarded_step("[StrategyPage] 刷新空调策略失败: ", [&] {
        // The air-conditioning card also needs the collector for its load ratio, so either module
        // missing shows it as not ready.
        if (!engine || !collector) return _refresh_ac_strategy(nullptr);
        _refresh_ac_strategy(&need());
    });
    guarded_step("[StrategyPage] 刷新服务器休眠策略失败: ",
                 [&] { _refresh_sleep_strategy(engine ? &need() : nullptr); });
    guarded_step("[StrategyPage] 刷新峰谷电价策略失败: ",
                 [&] { _refresh_valley_strategy(engine ? &need() : nullptr); });
    guarded_step("[StrategyPage] 刷新历史图表失败: ",
                 [&] { _refresh_history_chart(engine ? &need() : nullptr); });
}

void StrategyPage::_update_card_status(StrategyCard& card, const QString& status_text,
                                       std::string_view status_color) {
    try {
        const QColor colour(to_qstring(status_color));
        card.status_dot->set_color(colour);
        card.status_label->setText(QStringLiteral("状态：") + status_text);
        set_label_colors(card.status_label, status_color, COLOR_BG_SECONDARY);
    } catch (...) {
        // The status line is decoration: a failure here must not spoil the card's figures.
    }
}

// A snapshot that throws counts the same as a missing collector: no ratio.
std::optional<double> StrategyPage::load_ratio_of(const std::shared_ptr<EnergyCollector>& collector) {
    if (!collector) return std::nullopt;
    try {
        return collector->power_snapshot().server_load_ratio;
    } catch (...) {
        return std::nullopt;
    }
}

// Reads new figures at the moment of the press instead of reusing the last refresh. Precondition:
// the window has an engine, which every caller checks before calling.
StrategyFigures StrategyPage::figures_now() const {
    const auto engine = main_window->strategy_engine();
    std::optional<StrategyFigures> figures =
        engine->page_figures(load_ratio_of(main_window->energy_collector()));
    if (!figures) throw std::runtime_error("数据库读取失败");
    return *figures;
}

void StrategyPage::_refresh_summary(bool has_engine, const std::optional<StrategyFigures>& figures) {
    // Without an engine, or after a failed reading, all three figures show "--".
    const bool available = has_engine && figures.has_value();
    summary_value(enabled_count_label, available,
                  [&] { return std::to_string(figures->enabled_strategies.size()); });
    // Without readings the estimate would be the defaults' alone (128 kWh on an empty file).
    summary_value(today_saving_label, available && figures->presence.has_readings,
                  [&] { return format_number(figures->today_saving.total_saving_kwh, 2); });
    summary_value(total_saving_label, available,
                  [&] { return format_number(figures->history_saving_kwh, 2); });
}

void StrategyPage::_refresh_ac_strategy(const StrategyFigures* figures) {
    // Null means a module is missing: dashes and the not-ready text in the alarm colour.
    if (!figures) {
        show_all(_ac_labels, "--");
        _update_card_status(ac_card, QString::fromUtf8(kNotReady), COLOR_ALARM);
        return;
    }
    // Engine present but no collected readings: dashes with a neutral "暂无采集数据", kept apart from
    // the not-ready state.
    if (!figures->presence.has_readings) {
        show_all(_ac_labels, "--");
        _update_card_status(ac_card, QStringLiteral("暂无采集数据"), COLOR_TEXT_SECONDARY);
        return;
    }
    const AcStrategyResult& result = figures->ac;
    set_text(_ac_labels.at("ac_load_label"), percent_text(figures->load_ratio));
    // The current setpoint is not read from any source; the card always shows this fixed default
    // text.
    set_text(_ac_labels.at("ac_curr_temp_label"), "25.0（默认）");
    set_text(_ac_labels.at("ac_suggest_temp_label"), fmt::format("{} ℃", result.suggested_temperature));
    set_text(_ac_labels.at("ac_saving_label"), signed_percent_text(result.energy_saving_pct));
    _update_card_status(ac_card, QStringLiteral("运行中"), COLOR_NORMAL);
}

void StrategyPage::_refresh_sleep_strategy(const StrategyFigures* figures) {
    if (!figures) {
        show_all(_sleep_labels, "--");
        _update_card_status(sleep_card, QString::fromUtf8(kNotReady), COLOR_ALARM);
        return;
    }
    const SleepStrategyResult& result = figures->sleep;
    // The period is the engine's own display text, shown as given, unlike the valley card, which
    // maps period codes.
    set_text(_sleep_labels.at("sleep_period_label"), result.period);
    set_text(_sleep_labels.at("sleep_running_label"), std::to_string(result.running_servers));
    set_text(_sleep_labels.at("sleep_can_sleep_label"), std::to_string(result.can_sleep_count));
    // Four decimals, because the hourly saving from sleeping servers is a small number.
    set_text(_sleep_labels.at("sleep_saving_label"), fmt::format("{:.4f}", result.estimated_saving_kwh));
    // "可执行" only at night with at least one server to sleep. Daytime, or a night with nothing to
    // sleep, shows "待机中".
    if (result.period == "夜间" && result.can_sleep_count > 0)
        _update_card_status(sleep_card, QStringLiteral("可执行"), COLOR_NORMAL);
    else
        _update_card_status(sleep_card, QStringLiteral("待机中"), COLOR_WARNING);
}

void StrategyPage::_refresh_valley_strategy(const StrategyFigures* figures) {
    if (!figures) {
        show_all(_valley_labels, "--");
        _update_card_status(valley_card, QString::fromUtf8(kNotReady), COLOR_ALARM);
        return;
    }
    const ValleyPriceResult& result = figures->valley;
    const std::string name = period_name(result.period);
    set_text(_valley_labels.at("valley_period_label"), name);
    // Both the price and its multiplier must be present before either is shown.
    if (result.price_rate && figures->price_multiplier) {
        set_text(_valley_labels.at("valley_price_label"), fmt::format("{:.2f}", *result.price_rate));
        set_text(_valley_labels.at("valley_rate_label"), fmt::format("{:.2f}x", *figures->price_multiplier));
    } else {
        // A price plan stored without this period's price: nothing to show or compare.
        set_text(_valley_labels.at("valley_price_label"), "--");
        set_text(_valley_labels.at("valley_rate_label"), "--");
    }
    set_text(_valley_labels.at("valley_suggest_label"), result.suggestion);
    // For example, period "peak" gives "峰时调度中" with an alarm-coloured dot and text.
    _update_card_status(valley_card, text_of(name + "调度中"), period_color(result.period));
}

void StrategyPage::_refresh_history_chart(const StrategyFigures* figures) {
    // Clearing first stops bars or a placeholder from an earlier refresh from staying under the
    // new drawing. Each branch ends with draw().
    history_chart->clear();
    QChart* axes = history_chart->get_axes();
    if (!figures) {
        draw_placeholder(axes, QString::fromUtf8(kNoEngine), 12);
        history_chart->draw();
        return;
    }
    const std::vector<SavingHistoryEntry>& history = figures->savings_history;
    if (!history.empty()) {
        std::vector<QString> labels;
        std::vector<double> values;
        for (const SavingHistoryEntry& entry : history) {
            // Dates in the "YYYY-MM-DD" form lose their first five characters and show as "MM-DD".
            // A date of five characters or fewer gets an empty label.
            labels.push_back(text_of(entry.date.size() > 5 ? entry.date.substr(5) : std::string()));
            values.push_back(entry.saving_kwh);
        }
        draw_bar_chart(axes, labels, values,
                       BarChartOptions()
                           .with_x_label(QStringLiteral("日期"))
                           .with_y_label(QStringLiteral("节省电量 (kWh)"))
                           .with_color(to_qstring(COLOR_EXCELLENT)));
    } else {
        draw_placeholder(axes, QStringLiteral("暂无历史节能数据"), 12);
    }
    history_chart->draw();
}

// ---- buttons ------------------------------------------------------------------------------------------

void StrategyPage::_execute_ac_strategy() {
    // Fetched before the try so the catch can still show the error box.
    Dialogs& dialogs = main_window->dialogs();
    try {
        const auto engine = main_window->strategy_engine();
        if (!engine) {
            dialogs.show_error(this, QStringLiteral("错误"), QString::fromUtf8(kNoEngine));
            return;
        }
        // Throws when the database read fails. The catch then shows "执行失败" with the reason.
        const StrategyFigures figures = figures_now();
        const AcStrategyResult& result = figures.ac;
        const std::string text = "当前负载率：" + percent_text(figures.load_ratio) + "\n" +
                                 fmt::format("建议设定温度：{} ℃\n", result.suggested_temperature) +
                                 "预计节能率：" + signed_percent_text(result.energy_saving_pct) + "\n\n" +
                                 "操作建议：\n" + result.action;
        dialogs.show_info(this, QStringLiteral("空调调节策略"), text_of(text));
    } catch (const std::exception& e) {
        dialogs.show_error(this, QStringLiteral("执行失败"), text_of(e.what()));
    }
}

void StrategyPage::_execute_sleep_strategy() {
    Dialogs& dialogs = main_window->dialogs();
    try {
        const auto engine = main_window->strategy_engine();
        if (!engine) {
            dialogs.show_error(this, QStringLiteral("错误"), QString::fromUtf8(kNoEngine));
            return;
        }
        const StrategyFigures figures = figures_now();
        const SleepStrategyResult& result = figures.sleep;
        // During the day the suggestion is shown as information only, without asking for
        // confirmation.
        if (result.period == "白天") {
            dialogs.show_info(
                this, QStringLiteral("服务器休眠"),
                text_of("当前为" + result.period + "时段，不建议执行休眠策略。\n\n" + result.suggestion));
            return;
        }
        // A confirmation is asked only when there is something to sleep. Answering no closes
        // without another message.
        if (result.can_sleep_count > 0) {
            const std::string question =
                result.suggestion + "\n\n是否立即执行休眠调度？\n（建议仅在业务低峰期操作）";
            if (dialogs.ask_yes_no(this, QStringLiteral("确认执行"), text_of(question))) {
                // Advisory only: no command goes to any server and nothing is stored.
                const std::string done =
                    fmt::format("已向 {} 台服务器发送休眠指令。\n预计每小时节省 {:.4f} kWh。",
                                result.can_sleep_count, result.estimated_saving_kwh);
                dialogs.show_info(this, QStringLiteral("执行结果"), text_of(done));
            }
            return;
        }
        // Any other period with nothing to sleep simply shows the engine's suggestion.
        dialogs.show_info(this, QStringLiteral("服务器休眠"), text_of(result.suggestion));
    } catch (const std::exception& e) {
        dialogs.show_error(this, QStringLiteral("执行失败"), text_of(e.what()));
    }
}

void StrategyPage::_execute_valley_strategy() {
    Dialogs& dialogs = main_window->dialogs();
    try {
        const auto engine = main_window->strategy_engine();
        if (!engine) {
            dialogs.show_error(this, QStringLiteral("错误"), QString::fromUtf8(kNoEngine));
            return;
        }
        const StrategyFigures figures = figures_now();
        // The hour is printed without padding, so hour 9 shows as "9:00".
        const int hour = figures.hour;
        const ValleyPriceResult& result = figures.valley;
        // The dialog formats the price with python_float_repr, not the card's fixed two decimals.
        // A missing price shows "--".
        const std::string price = result.price_rate ? python_float_repr(*result.price_rate) : "--";
        const std::string text = fmt::format("当前时段：{}（{}:00）\n当前电价：{} 元/kWh\n\n调度建议：\n{}",
                                             period_name(result.period), hour, price, result.suggestion);
        dialogs.show_info(this, QStringLiteral("峰谷电价调度"), text_of(text));
    } catch (const std::exception& e) {
        dialogs.show_error(this, QStringLiteral("执行失败"), text_of(e.what()));
    }
}

}  // namespace ergovant
