/*
 * Builds and refreshes the energy overview page: a scrolling body holding a row of four stat
 * cards, a power curve strip of fixed height, and a bottom row with the per-location bar chart
 * beside a column of four indicators. refresh() takes the collector's power snapshot and, when the
 * window holds a database, one DashboardFigures from EnergyOverview, then passes both to four
 * refresh helpers that only format and draw. Each read and each label write sits in its own try,
 * so a failure leaves "--" or a placeholder in that one spot while the rest still updates. The two
 * create helpers return the value label, and layouts place its parent frame.
 */
#include "ui/dashboard_page.h"

#include <fmt/format.h>

#include <QChart>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <exception>

#include "base/common.h"
#include "base/config.h"
#include "base/console.h"
#include "base/rounding.h"
#include "core/energy_collector.h"
#include "core/energy_overview.h"
#include "ui/main_window.h"
#include "ui/page_widgets.h"
#include "ui/theme.h"

namespace ergovant {

namespace {

using namespace config;

// Placeholder text the power chart shows when there is no history to draw, either because the
// window holds no collector or because the collector returned no points.
constexpr const char* kWaitingForData = "暂无采集数据，请等待...";

// The first overload only changes the text and keeps the label's colours. The second also sets the
// foreground colour over the secondary background that the cards and indicators are drawn on.
void set_value(QLabel* label, const std::string& text) { label->setText(QString::fromStdString(text)); }

void set_value(QLabel* label, const std::string& text, std::string_view color) {
    label->setText(QString::fromStdString(text));
    set_label_colors(label, color, COLOR_BG_SECONDARY);
}

}  // namespace

DashboardPage::DashboardPage(QWidget* parent, MainWindow* window) : Page(parent, window) {
    // Below its natural height (a small screen) the page scrolls instead of stacking its charts
    // over each other.
    QWidget* body = scrolling_body(this);
    auto* page = new QVBoxLayout(body);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);

    // Stat cards: four equal columns, 5 pixels each side of a card inside 10 pixels of padding.
    auto* cards = plain_frame(body, "statCards", COLOR_BG);
    // Left and right margins of 15, plus 5 pixels on each side of every card, give the 10 pixels
    // of padding at the outer edges.
    auto* grid = new QGridLayout(cards);
    grid->setContentsMargins(15, 10, 15, 5);
    grid->setHorizontalSpacing(10);
    total_power_label = _create_stat_card(cards, QStringLiteral("当前总功率 (kW)"));
    total_power_label->setObjectName(QStringLiteral("totalPowerLabel"));
    today_energy_label = _create_stat_card(cards, QStringLiteral("今日累计用电 (kWh)"));
    today_energy_label->setObjectName(QStringLiteral("todayEnergyLabel"));
    month_energy_label = _create_stat_card(cards, QStringLiteral("本月累计用电 (kWh)"));
    month_energy_label->setObjectName(QStringLiteral("monthEnergyLabel"));
    load_rate_label = _create_stat_card(cards, QStringLiteral("电力负载率 (%)"));
    load_rate_label->setObjectName(QStringLiteral("loadRateLabel"));
    int column = 0;
    // Each create helper returns the value label, so parentWidget() is the card frame, and the
    // frame is what goes into the grid. An equal stretch on every column keeps the four cards the
    // same width whatever text they hold.
    for (QLabel* value : {total_power_label, today_energy_label, month_energy_label, load_rate_label}) {
        grid->addWidget(value->parentWidget(), 0, column);
        grid->setColumnStretch(column, 1);
        ++column;
    }
    page->addWidget(cards);

    // Power curve strip of fixed height.
    auto* strip = plain_frame(body, "powerStrip", COLOR_BG);
    // A fixed height keeps the curve from taking the bottom row's spare space. It also counts
    // toward the natural height below which the body scrolls.
    strip->setFixedHeight(250);
    auto* strip_layout = new QVBoxLayout(strip);
    strip_layout->setContentsMargins(10, 5, 10, 5);
    power_chart = std::make_unique<ChartHelper>(strip, QStringLiteral("实时功率曲线（过去 1 小时）"),
                                                std::pair{10.0, 2.5});
    page->addWidget(strip);

    // Bottom: region chart taking the spare width, indicator panel as wide as its content.
    auto* bottom = plain_frame(body, "bottomArea", COLOR_BG);
    // This minimum is the other part of that natural height. Below it, the scrolling body scrolls
    // instead of squeezing the bar chart.
    bottom->setMinimumHeight(310);
    auto* bottom_row = new QHBoxLayout(bottom);
    bottom_row->setContentsMargins(10, 5, 10, 10);
    bottom_row->setSpacing(0);
    auto* region_frame = plain_frame(bottom, "regionFrame", COLOR_BG);
    auto* region_layout = new QVBoxLayout(region_frame);
    region_layout->setContentsMargins(0, 0, 5, 0);
    region_chart = std::make_unique<ChartHelper>(region_frame, QStringLiteral("各区域当前功率概览"),
                                                 std::pair{5.0, 3.0});
    // Stretch 1 here, against stretch 0 and a Fixed horizontal policy on the indicator holder,
    // gives every spare pixel of width to the region chart.
    bottom_row->addWidget(region_frame, 1);

    auto* holder = plain_frame(bottom, "indicatorHolder", COLOR_BG);
    auto* holder_layout = new QVBoxLayout(holder);
    holder_layout->setContentsMargins(5, 0, 0, 0);
    auto* panel = plain_frame(holder, "indicatorPanel", COLOR_BG_SECONDARY);
    auto* panel_layout = new QVBoxLayout(panel);
    panel_layout->setContentsMargins(10, 0, 10, 0);
    panel_layout->setSpacing(0);
    // These initial texts and colours stand only until the first refresh, which overwrites each of
    // them.
    pue_label =
        _create_indicator(panel, QStringLiteral("PUE 值"), QStringLiteral("优秀"), COLOR_EXCELLENT.data());
    pue_label->setObjectName(QStringLiteral("pueLabel"));
    carbon_label = _create_indicator(panel, QStringLiteral("今日碳排放 (kg)"), QStringLiteral("0.00"),
                                     COLOR_TEXT_PRIMARY.data());
    carbon_label->setObjectName(QStringLiteral("carbonLabel"));
    cost_label = _create_indicator(panel, QStringLiteral("预计本月电费 (元)"), QStringLiteral("¥0.00"),
                                   COLOR_TEXT_PRIMARY.data());
    cost_label->setObjectName(QStringLiteral("costLabel"));
    save_rate_label =
        _create_indicator(panel, QStringLiteral("节能率 (%)"), QStringLiteral("0.0%"), COLOR_NORMAL.data());
    save_rate_label->setObjectName(QStringLiteral("saveRateLabel"));
    // As with the cards, each indicator's frame is added to the layout, not its value label. The
    // stretch after them pushes the four indicators to the top of the panel.
    for (QLabel* value : {pue_label, carbon_label, cost_label, save_rate_label})
        panel_layout->addWidget(value->parentWidget());
    panel_layout->addStretch(1);
    holder_layout->addWidget(panel);
    holder->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    bottom_row->addWidget(holder, 0);
    // Stretch 1 gives the bottom area whatever height the page has left over after the cards and
    // the fixed strip.
    page->addWidget(bottom, 1);
}

DashboardPage::~DashboardPage() = default;

QLabel* DashboardPage::_create_stat_card(QWidget* parent, const QString& title) {
    auto* card = new QFrame(parent);
    card->setObjectName("statCard");
    card->setStyleSheet(QStringLiteral("QFrame#statCard { background-color: %1; border: 1px solid %2; }")
                            .arg(to_qstring(COLOR_BG_SECONDARY), to_qstring(COLOR_BORDER)));
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(1, 12, 1, 12);
    layout->setSpacing(4);
    auto* title_label = new QLabel(title, card);
    title_label->setFont(page_font(10));
    title_label->setAlignment(Qt::AlignCenter);
    set_label_colors(title_label, COLOR_TEXT_SECONDARY, COLOR_BG_SECONDARY);
    auto* value_label = new QLabel(QStringLiteral("--"), card);
    value_label->setFont(page_font(22, true));
    value_label->setAlignment(Qt::AlignCenter);
    set_label_colors(value_label, COLOR_TEXT_PRIMARY, COLOR_BG_SECONDARY);
    layout->addWidget(title_label);
    layout->addWidget(value_label);
    return value_label;
}

QLabel* DashboardPage::_create_indicator(QWidget* parent, const QString& title, const QString& initial_text,
                                         const char* initial_color) {
    auto* indicator = new QFrame(parent);
    indicator->setObjectName("indicator");
    indicator->setStyleSheet(
        QStringLiteral("QFrame#indicator { background-color: %1; }").arg(to_qstring(COLOR_BG_SECONDARY)));
    auto* layout = new QVBoxLayout(indicator);
    layout->setContentsMargins(0, 8, 0, 8);
    layout->setSpacing(2);
    auto* title_label = new QLabel(title, indicator);
    title_label->setFont(page_font(10));
    title_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    set_label_colors(title_label, COLOR_TEXT_SECONDARY, COLOR_BG_SECONDARY);
    auto* value_label = new QLabel(initial_text, indicator);
    value_label->setFont(page_font(18, true));
    value_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    set_label_colors(value_label, initial_color, COLOR_BG_SECONDARY);
    layout->addWidget(title_label);
    layout->addWidget(value_label);
    return value_label;
}

void DashboardPage::refresh() {
    // main_window is dereferenced without a check: the page expects to have been built with a
    // window.
    MainWindow& window = *main_window;
    const auto collector = window.energy_collector();
    const auto db = window.db_manager();
    std::optional<PowerSnapshot> power;
    // A snapshot that throws is treated like a missing collector. The power card then shows "--"
    // and the load rate falls back to 0.
    try {
        if (collector) power = collector->power_snapshot();
    } catch (const std::exception&) {
        power.reset();
    }
    // The figures from the database are the ones `ergovant report dashboard` prints.
    std::optional<DashboardFigures> figures;
    try {
        // The figures are computed from the snapshot just taken, so the cards and the indicators
        // on the page come from one moment.
        if (db) figures = EnergyOverview(db, window.clock()).dashboard_figures(power);
    } catch (const std::exception&) {
        figures.reset();
    }
    // has_db is passed apart from figures because the two cases differ. With no database the cards
    // show "--"; with a database whose read failed they show 0.0.
    _refresh_top_cards(power, db != nullptr, figures);
    _refresh_power_chart(collector);
    _refresh_region_chart(db != nullptr, figures);
    // Only the presence of each module is passed. The values themselves all come from figures.
    _refresh_indicators(figures, window.pue_calculator() != nullptr, window.carbon_manager() != nullptr,
                        window.cost_calculator() != nullptr);
}

void DashboardPage::_refresh_top_cards(const std::optional<PowerSnapshot>& power, bool has_db,
                                       const std::optional<DashboardFigures>& figures) {
    try {
        // One decimal, for example a total power of 123.456 kW is shown as 123.5.
        set_value(total_power_label, power ? format_number(power->total_power, 1) : "--");
    } catch (const std::exception&) {
        set_value(total_power_label, "--");
    }

    try {
        // "--" appears only when there is no database. With a database but no figures (the read
        // threw), the card shows 0.0.
        set_value(today_energy_label,
                  has_db ? format_number(figures ? figures->today_energy : 0.0, 1) : "--");
    } catch (const std::exception&) {
        set_value(today_energy_label, "--");
    }

    try {
        set_value(month_energy_label,
                  has_db ? format_number(figures ? figures->month_energy : 0.0, 1) : "--");
    } catch (const std::exception&) {
        set_value(month_energy_label, "--");
    }

    try {
        // The rate is 0 unless both the snapshot and the figures exist. The critical threshold is
        // tested first, so a rate at or above both thresholds takes the alarm colour, not the
        // warning colour.
        const double rate = power && figures ? figures->load_rate : 0.0;
        std::string_view color = COLOR_NORMAL;
        if (rate >= LOAD_CRITICAL_THRESHOLD)
            color = COLOR_ALARM;
        else if (rate >= LOAD_WARNING_THRESHOLD)
            color = COLOR_WARNING;
        set_value(load_rate_label, fmt::format("{:.1f}", rate), color);
    } catch (const std::exception&) {
        set_value(load_rate_label, "--", COLOR_TEXT_PRIMARY);
    }
}

void DashboardPage::_refresh_power_chart(const std::shared_ptr<EnergyCollector>& collector) {
    try {
        // Clearing first means the old curve or placeholder never stays under the new one.
        power_chart->clear();
        std::vector<SystemPowerPoint> history;
        if (collector) history = collector->get_system_1h_history(60);
        QChart* axes = power_chart->get_axes();
        if (!history.empty()) {
            // One point per collection cycle at its own time; a cycle missed leaves a gap.
            const auto& clock = main_window->clock();
            // A window without its own clock falls back to the system clock for the end of the
            // time axis.
            const DateTime now = clock ? clock->now() : system_clock()->now();
            std::vector<std::int64_t> seconds;
            std::vector<double> powers;
            seconds.reserve(history.size());
            powers.reserve(history.size());
            for (const auto& point : history) {
                const auto at = DateTime::parse_timestamp(point.timestamp);
                // A point whose timestamp does not parse is dropped from both vectors together, so
                // seconds[i] and powers[i] always belong to the same point.
                if (!at) continue;
                seconds.push_back(at->to_epoch_seconds());
                powers.push_back(point.total_power);
            }
            const std::int64_t to = now.to_epoch_seconds();
            // The axis runs from 3600 seconds before now up to now. The next argument, two and a
            // half collection intervals, is computed in integers with the multiply done first: a
            // 5-second interval gives 25/2 = 12, where 5/2 first would give 10.
            draw_time_line_chart(axes, seconds, powers, to - 3600, to,
                                 std::int64_t{config::COLLECT_INTERVAL_SECONDS} * 5 / 2,
                                 LineChartOptions()
                                     .with_title(QStringLiteral("实时功率曲线（过去 1 小时）"))
                                     .with_x_label(QStringLiteral("时间"))
                                     .with_y_label(QStringLiteral("功率 (kW)"))
                                     .with_color(to_qstring(COLOR_ACCENT))
                                     .with_marker(QString()));
        } else {
            draw_placeholder(axes, QString::fromUtf8(kWaitingForData), 12, to_qstring(COLOR_TEXT_SECONDARY));
        }
        // Reached by both branches, so a placeholder is drawn just like a curve.
        power_chart->draw();
    } catch (const std::exception& e) {
        // On failure the message goes to standard output, and the chart stays as far as it got;
        // the other steps of refresh() still run.
        print_line(std::string("[DashboardPage] 刷新功率曲线失败: ") + e.what());
    }
}

void DashboardPage::_refresh_region_chart(bool has_db, const std::optional<DashboardFigures>& figures) {
    try {
        region_chart->clear();
        QChart* axes = region_chart->get_axes();
        // Without a database the chart says so and returns early. It still draws, so the old bars
        // do not linger.
        if (!has_db) {
            draw_placeholder(axes, QStringLiteral("数据库未连接"), 12, to_qstring(COLOR_TEXT_SECONDARY));
            region_chart->draw();
            return;
        }
        // Figures with an empty location list, or no figures at all, fall through to the "no
        // regional data" placeholder.
        if (figures && !figures->power_by_location.empty()) {
            std::vector<QString> labels;
            std::vector<double> values;
            for (const auto& room : figures->power_by_location) {
                // A room without a location is grouped under an "unknown" label rather than left
                // blank.
                labels.push_back(room.location ? QString::fromStdString(*room.location)
                                               : QStringLiteral("未知"));
                // Rounded to two decimals for the bar value, for example 12.3456 kW becomes 12.35.
                values.push_back(round_to(room.total_power, 2));
            }
            draw_bar_chart(axes, labels, values,
                           BarChartOptions()
                               .with_title(QStringLiteral("各区域当前功率概览"))
                               .with_x_label(QStringLiteral("区域"))
                               .with_y_label(QStringLiteral("功率 (kW)"))
                               .with_color(to_qstring(COLOR_ACCENT)));
        } else {
            draw_placeholder(axes, QStringLiteral("暂无区域能耗数据"), 12, to_qstring(COLOR_TEXT_SECONDARY));
        }
        region_chart->draw();
    } catch (const std::exception& e) {
        print_line(std::string("[DashboardPage] 刷新区域柱状图失败: ") + e.what());
    }
}

void DashboardPage::_refresh_indicators(const std::optional<DashboardFigures>& figures, bool has_pue,
                                        bool has_carbon, bool has_cost) {
    try {
        // Three cases. With no PUE module the label shows "--". With a current value it shows the
        // number and its level in the level's colour. With the module present but no value yet, it
        // shows a grey "waiting for collection" text.
        if (!has_pue) {
            set_value(pue_label, "--", COLOR_TEXT_PRIMARY);
        } else if (figures && figures->current_pue.pue_value) {
            // Two decimals, two spaces, then the level name in brackets. For example, 1.456 is
            // shown as "1.46  [level]" and coloured with that level's colour.
            set_value(
                pue_label,
                fmt::format("{:.2f}  [{}]", *figures->current_pue.pue_value, figures->pue_level.level_name),
                figures->pue_level.level_color);
        } else {
            set_value(pue_label, "-- [待采集]", COLOR_TEXT_SECONDARY);
        }
    } catch (const std::exception&) {
        set_value(pue_label, "--", COLOR_TEXT_PRIMARY);
    }

    try {
        // All three are needed: the carbon module, the figures, and a value for today. If any is
        // missing the label shows "--".
        set_value(carbon_label, has_carbon && figures && figures->today_carbon
                                    ? format_number(*figures->today_carbon, 2)
                                    : "--");
    } catch (const std::exception&) {
        set_value(carbon_label, "--");
    }

    try {
        // The monthly cost likewise needs the cost module, the figures and a value.
        set_value(cost_label,
                  has_cost && figures && figures->month_cost ? format_currency(*figures->month_cost) : "--");
    } catch (const std::exception&) {
        set_value(cost_label, "--");
    }

    try {
        // The saving rate is tied to the PUE module, not to a module of its own.
        if (!has_pue) {
            set_value(save_rate_label, "--", COLOR_TEXT_PRIMARY);
        } else if (figures && figures->saving_rate) {
            const double rate = *figures->saving_rate;
            // A positive rate is shown in the normal colour; zero or a negative rate takes the
            // warning colour.
            set_value(save_rate_label, fmt::format("{:.1f}", rate), rate > 0 ? COLOR_NORMAL : COLOR_WARNING);
        } else {
            // With the PUE module present but no rate in the figures, the label reads 0.0 in the
            // primary colour rather than "--".
            set_value(save_rate_label, "0.0", COLOR_TEXT_PRIMARY);
        }
    } catch (const std::exception&) {
        set_value(save_rate_label, "--", COLOR_TEXT_PRIMARY);
    }
}

}  // namespace ergovant
