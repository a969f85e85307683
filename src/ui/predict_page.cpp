/*
 * Builds the forecast page and fills it from the predictor's figures. The constructor lays out
 * three total cards, three chart sections, the capacity-warning box and the export row. refresh
 * reads one ForecastFigures through read_figures and hands it to five display steps, each guarded
 * so that one failing part neither stops the others nor is left showing old data. The capacity
 * entries feed _capacity and _limit, which read_figures passes to the predictor, so a new warning
 * needs a fresh read. _capacity_shown and _limit_shown hold the texts the page itself wrote, so
 * user edits are not overwritten by refreshes. Export reads the figures again and writes them as
 * rows of one sheet.
 */
#include "ui/predict_page.h"

#include <fmt/format.h>

#include <QChart>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLegend>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/common.h"
#include "base/config.h"
#include "base/rounding.h"
#include "base/validators.h"
#include "core/energy_collector.h"
#include "export/excel_helper.h"
#include "ui/chart_hover.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"
#include "ui/page_entry.h"
#include "ui/page_widgets.h"
#include "ui/theme.h"

namespace ergovant {

namespace {

using namespace config;

// Placeholder text wherever the main window has no predictor.
constexpr const char* kNoPredictor = "能耗预测模块未初始化";
// Thrown by read_figures when a predictor returns no figures, and also the placeholder text
// whenever a predictor exists.
constexpr const char* kReadFailed = "数据读取失败";
// The gauge turns from green to yellow this many points below the limit.
constexpr double kGaugeWarningBand = 10.0;

QString text_of(const std::string& text) { return QString::fromStdString(text); }
void set_text(QLabel* label, const std::string& text) { label->setText(text_of(text)); }

// The accumulator starts at 0.0 so the sum is a double; an empty vector gives 0.
double sum(const std::vector<double>& values) { return std::accumulate(values.begin(), values.end(), 0.0); }

// The forecast for the hour `ahead` hours after the one holding as_of: the moving average belongs to
// the hour of the day.
double forecast_for(const ForecastFigures& f, int ahead) {
    // Example: as_of.hour 22 and ahead 3 give hour (22 + 3) % 24 = 1, the value at index 1. If
    // forecast_24h is shorter than the hour needs, the result is 0 instead of a read past its end.
    const std::size_t hour = static_cast<std::size_t>((f.as_of.hour + ahead) % 24);
    return hour < f.forecast_24h.size() ? f.forecast_24h[hour] : 0.0;
}

QString month_label(const std::string& month) { return text_of(month); }

}  // namespace

PredictPage::PredictPage(QWidget* parent, MainWindow* window)
    : Page(parent, window), _limit(CAPACITY_WARNING_PERCENT) {
    // Everything is built on the scrolling body, not on the page itself, so the page scrolls when
    // the window is too small.
    QWidget* body = scrolling_body(this);
    auto* page = new QVBoxLayout(body);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);

    // ---- cards ------------------------------------------------------------------------------------------
    auto* cards = plain_frame(body, "forecastCards", COLOR_BG);
    auto* grid = new QGridLayout(cards);
    grid->setContentsMargins(10, 10, 10, 5);
    grid->setHorizontalSpacing(10);
    // _create_card returns only the value label. Its card frame is reached through parentWidget
    // when the cards are placed in the grid below.
    actual_total_label = _create_card(cards, QStringLiteral("过去 24 小时用电 (kWh)"), COLOR_ACCENT);
    actual_total_label->setObjectName(QStringLiteral("actualTotalLabel"));
    forecast_total_label = _create_card(cards, QStringLiteral("未来 24 小时预测 (kWh)"), COLOR_WARNING);
    forecast_total_label->setObjectName(QStringLiteral("forecastTotalLabel"));
    growth_label = _create_card(cards, QStringLiteral("日均增长率（近 30 天）"), COLOR_TEXT_PRIMARY);
    growth_label->setObjectName(QStringLiteral("growthLabel"));
    int column = 0;
    // Each card gets column stretch 1, so the three cards share the width equally.
    for (QLabel* value : {actual_total_label, forecast_total_label, growth_label}) {
        grid->addWidget(value->parentWidget(), 0, column);
        grid->setColumnStretch(column++, 1);
    }
    page->addWidget(cards);

    // Each section is a holder with a wrapping heading and a row whose first item is the chart
    // frame at stretch 1. The row is returned so the compare section can add its error panel
    // beside the chart. Holders are added with stretch 1, so extra height is shared among the
    // three chart sections.
    auto section = [&](const char* name, const QString& title, int chart_height) {
        auto* holder = plain_frame(body, name, COLOR_BG);
        auto* layout = new QVBoxLayout(holder);
        layout->setContentsMargins(10, 8, 10, 4);
        layout->setSpacing(4);
        auto* heading = colored_label(holder, title, page_font(11, true), COLOR_TEXT_PRIMARY, COLOR_BG,
                                      Qt::AlignLeft | Qt::AlignVCenter);
        heading->setWordWrap(true);
        layout->addWidget(heading);
        auto* row = new QHBoxLayout;
        row->setSpacing(10);
        auto* frame = plain_frame(holder, "chartFrame", COLOR_BG);
        frame->setMinimumHeight(chart_height);
        row->addWidget(frame, 1);
        layout->addLayout(row, 1);
        page->addWidget(holder, 1);
        return std::pair{frame, row};
    };

    // ---- the next 24 hours after the last 24 ---------------------------------------------------------
    auto [next_frame, next_row] = section(
        "nextSection",
        QStringLiteral("未来 24 小时用电预测（近 7 日同一小时的滑动平均，接在过去 24 小时实际用电之后）"),
        250);
    next_chart = std::make_unique<ChartHelper>(next_frame, QString(), std::pair{8.0, 2.5});

    // ---- forecast against actual ----------------------------------------------------------------------
    auto [compare_frame, compare_row] =
        section("compareSection", QStringLiteral("预测与实际对比（过去 24 小时）"), 230);
    compare_chart = std::make_unique<ChartHelper>(compare_frame, QString(), std::pair{6.0, 2.3});
    // The error panel has a fixed width of 210 pixels, so only the compare chart widens with the
    // window.
    auto* errors = plain_frame(body, "errorPanel", COLOR_BG_SECONDARY, COLOR_BORDER);
    errors->setFixedWidth(210);
    auto* errors_layout = new QVBoxLayout(errors);
    errors_layout->setContentsMargins(10, 12, 10, 12);
    errors_layout->setSpacing(4);
    auto error_caption = [&](const QString& text) {
        auto* label = colored_label(errors, text, page_font(9), COLOR_TEXT_SECONDARY, COLOR_BG_SECONDARY,
                                    Qt::AlignLeft | Qt::AlignVCenter);
        label->setWordWrap(true);
        errors_layout->addWidget(label);
    };
    error_caption(QStringLiteral("平均绝对误差 MAE"));
    mae_label = colored_label(errors, QStringLiteral("--"), page_font(16, true), COLOR_ACCENT,
                              COLOR_BG_SECONDARY, Qt::AlignLeft | Qt::AlignVCenter);
    mae_label->setObjectName(QStringLiteral("maeLabel"));
    errors_layout->addWidget(mae_label);
    errors_layout->addSpacing(6);
    error_caption(QStringLiteral("平均绝对百分比误差 MAPE"));
    mape_label = colored_label(errors, QStringLiteral("--"), page_font(16, true), COLOR_WARNING,
                               COLOR_BG_SECONDARY, Qt::AlignLeft | Qt::AlignVCenter);
    mape_label->setObjectName(QStringLiteral("mapeLabel"));
    errors_layout->addWidget(mape_label);
    errors_layout->addSpacing(6);
    samples_label = colored_label(errors, QStringLiteral("--"), page_font(9), COLOR_TEXT_SECONDARY,
                                  COLOR_BG_SECONDARY, Qt::AlignLeft | Qt::AlignTop);
    samples_label->setObjectName(QStringLiteral("samplesLabel"));
    samples_label->setWordWrap(true);
    errors_layout->addWidget(samples_label);
    errors_layout->addStretch(1);
    compare_row->addWidget(errors);

    // ---- monthly trend with the extrapolation ---------------------------------------------------------
    auto [monthly_frame, monthly_row] =
        section("monthlySection",
                QStringLiteral("月度用电趋势（柱：近 12 个月实际；折线：未来 3 个月线性外推预测）"), 250);
    monthly_chart = std::make_unique<ChartHelper>(monthly_frame, QString(), std::pair{8.0, 2.5});

    // ---- capacity warning -------------------------------------------------------------------------------
    auto* capacity_holder = plain_frame(body, "capacityHolder", COLOR_BG);
    auto* capacity_outer = new QVBoxLayout(capacity_holder);
    capacity_outer->setContentsMargins(10, 5, 10, 5);
    auto* capacity_box = titled_box(capacity_holder, "capacityBox", QStringLiteral("容量预警"));
    capacity_outer->addWidget(capacity_box);
    auto* capacity_row = new QHBoxLayout(capacity_box);
    capacity_row->setContentsMargins(10, 12, 10, 10);
    capacity_row->setSpacing(12);
    auto* gauge_frame = plain_frame(capacity_box, "gaugeFrame", COLOR_BG);
    // The gauge frame has a fixed size and is top-aligned, so the side column beside it takes all
    // remaining width.
    gauge_frame->setFixedSize(260, 170);
    capacity_gauge = std::make_unique<ChartHelper>(gauge_frame, QString(), std::pair{2.6, 1.7});
    capacity_row->addWidget(gauge_frame, 0, Qt::AlignTop);

    auto* capacity_side = new QVBoxLayout;
    capacity_side->setSpacing(6);
    capacity_source_label = colored_label(capacity_box, QStringLiteral("--"), page_font(9),
                                          COLOR_TEXT_SECONDARY, COLOR_BG, Qt::AlignLeft | Qt::AlignVCenter);
    capacity_source_label->setObjectName(QStringLiteral("capacitySourceLabel"));
    capacity_source_label->setWordWrap(true);
    capacity_side->addWidget(capacity_source_label);
    auto* fields = new QHBoxLayout;
    fields->setSpacing(10);
    // entry_field returns a holder with the entry and its error label. The page keeps the entry
    // and error pointers for checking and places the holder in the row.
    EntryField current_field = entry_field(capacity_box, QStringLiteral("当前使用率 (%)"), 6);
    capacity_entry = current_field.entry;
    capacity_entry->setObjectName(QStringLiteral("capacityEntry"));
    capacity_error = current_field.error;
    capacity_error->setObjectName(QStringLiteral("capacityError"));
    EntryField limit_field = entry_field(capacity_box, QStringLiteral("上限 (%)"), 6);
    limit_entry = limit_field.entry;
    limit_entry->setObjectName(QStringLiteral("limitEntry"));
    limit_error = limit_field.error;
    limit_error->setObjectName(QStringLiteral("limitError"));
    fields->addWidget(current_field.holder, 1, Qt::AlignTop);
    fields->addWidget(limit_field.holder, 1, Qt::AlignTop);
    capacity_side->addLayout(fields);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    apply_button = entry_button(capacity_box, QStringLiteral("计算预警"), COLOR_ACCENT);
    apply_button->setObjectName(QStringLiteral("applyButton"));
    live_button = entry_button(capacity_box, QStringLiteral("使用实时负载率"), COLOR_TEXT_SECONDARY);
    live_button->setObjectName(QStringLiteral("liveButton"));
    buttons->addWidget(apply_button);
    buttons->addWidget(live_button);
    buttons->addStretch(1);
    capacity_side->addLayout(buttons);
    days_label = colored_label(capacity_box, QStringLiteral("--"), page_font(14, true), COLOR_TEXT_PRIMARY,
                               COLOR_BG, Qt::AlignLeft | Qt::AlignVCenter);
    days_label->setObjectName(QStringLiteral("daysLabel"));
    capacity_side->addWidget(days_label);
    suggestion_label = colored_label(capacity_box, QStringLiteral("--"), page_font(10), COLOR_TEXT_PRIMARY,
                                     COLOR_BG, Qt::AlignLeft | Qt::AlignTop);
    suggestion_label->setObjectName(QStringLiteral("suggestionLabel"));
    suggestion_label->setWordWrap(true);
    capacity_side->addWidget(suggestion_label);
    capacity_side->addStretch(1);
    capacity_row->addLayout(capacity_side, 1);
    page->addWidget(capacity_holder);

    // ---- export -------------------------------------------------------------------------------------------
    auto* export_holder = plain_frame(body, "exportHolder", COLOR_BG);
    auto* export_row = new QHBoxLayout(export_holder);
    export_row->setContentsMargins(10, 5, 10, 10);
    export_button = entry_button(export_holder, QStringLiteral("导出预测数据 (XLSX)"), COLOR_ACCENT);
    export_button->setObjectName(QStringLiteral("exportButton"));
    export_row->addWidget(export_button);
    export_row->addWidget(
        colored_label(export_holder, QStringLiteral("未来 24 小时预测与月度趋势（含外推预测）"), page_font(9),
                      COLOR_TEXT_SECONDARY, COLOR_BG, Qt::AlignLeft | Qt::AlignVCenter),
        1);
    page->addWidget(export_holder);

    // The three buttons are the only connections. A refresh does not read the entries; only
    // _on_apply_capacity moves their values into _capacity and _limit.
    connect(apply_button, &QPushButton::clicked, this, [this] { _on_apply_capacity(); });
    connect(live_button, &QPushButton::clicked, this, [this] { _on_live_capacity(); });
    connect(export_button, &QPushButton::clicked, this, [this] { _on_export(); });
}

PredictPage::~PredictPage() = default;

QLabel* PredictPage::_create_card(QWidget* parent, const QString& title, std::string_view accent) {
    auto* card = plain_frame(parent, "forecastCard", COLOR_BG_SECONDARY, COLOR_BORDER);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(1, 9, 1, 9);
    layout->setSpacing(4);
    auto* caption = colored_label(card, title, page_font(9), COLOR_TEXT_SECONDARY, COLOR_BG_SECONDARY);
    caption->setWordWrap(true);
    layout->addWidget(caption);
    layout->addWidget(
        colored_label(card, QStringLiteral("--"), page_font(18, true), accent, COLOR_BG_SECONDARY));
    // The value label is the second widget added to the card's layout, at index 1 after the
    // caption, so itemAt(1) fetches it.
    return qobject_cast<QLabel*>(layout->itemAt(1)->widget());
}

// Gives 48 labels for offsets -23 to 24 hours from the hour holding as_of. The first 24 end at the
// current hour and label the history; the last 24 label the forecast. Example: as_of 14:37 gives
// 15:00 of the day before (with its date) at index 0, 14:00 at index 23 and 15:00 at index 24.
std::vector<QString> PredictPage::hour_labels(const DateTime& as_of) {
    DateTime hour = as_of;
    // Minutes and smaller parts are zeroed, so every label falls on the hour.
    hour.minute = hour.second = hour.microsecond = 0;
    std::vector<QString> labels;
    labels.reserve(48);
    for (int k = -23; k <= 24; ++k) {
        const DateTime at = hour.add_seconds(std::int64_t{k} * 3600);
        // The date only where a day begins (and at the start), so that the labels stay short.
        QString label = text_of(at.format(k == -23 || at.hour == 0 ? "%m-%d %H:00" : "%H:00"));
        // The same hour of two days must stay two positions: an invisible mark tells them apart.
        while (std::find(labels.begin(), labels.end(), label) != labels.end()) label += QChar(0x200B);
        labels.push_back(label);
    }
    return labels;
}

// ---- refresh ------------------------------------------------------------------------------------------

std::optional<ForecastFigures> PredictPage::read_figures() const {
    // No predictor gives nullopt, which callers show as kNoPredictor. A predictor that returns no
    // figures throws kReadFailed instead, so the two cases reach refresh by different paths.
    const auto predictor = main_window->predictor();
    if (!predictor) return std::nullopt;
    std::optional<PowerSnapshot> power;
    // Without a collector, power stays empty and the figures carry no live load rate.
    if (const auto collector = main_window->energy_collector()) {
        // Without the live power the page still shows every forecast; only the load rate is missing.
        try {
            power = collector->power_snapshot();
        } catch (const std::exception& e) {
            print_line(std::string("[PredictPage] 读取实时功率失败: ") + e.what());
        }
    }
    // The entered capacity and limit go to the predictor along with the power, so the capacity
    // warning in the result already reflects them.
    auto figures = predictor->page_figures(power, _capacity, _limit);
    if (!figures) throw std::runtime_error(kReadFailed);
    return figures;
}

// Reads once, then runs every display step even after a failed read. Each step first shows the
// figures, or its placeholder when there are none, and then rethrows the read failure, so
// guarded_step logs it under that step's own prefix. A failed read therefore prints five lines
// while every part still blanks itself. A missing predictor blanks the parts without logging.
void PredictPage::refresh() {
    std::optional<ForecastFigures> figures;
    std::string failure;
    bool failed = false;
    try {
        figures = read_figures();
    } catch (const std::exception& e) {
        failed = true;
        failure = e.what();
    }
    // With a predictor present, missing figures can only come from a failed read, so that case
    // gets kReadFailed.
    const QString why_empty = QString::fromUtf8(main_window->predictor() ? kReadFailed : kNoPredictor);
    auto step = [&](const char* failure_text, auto&& show) {
        guarded_step(failure_text, [&] {
            show(figures ? &*figures : nullptr);
            if (failed) throw std::runtime_error(failure);
        });
    };
    step("[PredictPage] 刷新指标卡片失败: ", [&](const ForecastFigures* f) { _refresh_cards(f, why_empty); });
    step("[PredictPage] 刷新 24 小时预测图失败: ",
         [&](const ForecastFigures* f) { _refresh_next_chart(f, why_empty); });
    step("[PredictPage] 刷新预测对比失败: ",
         [&](const ForecastFigures* f) { _refresh_compare(f, why_empty); });
    step("[PredictPage] 刷新月度趋势图失败: ",
         [&](const ForecastFigures* f) { _refresh_monthly_chart(f, why_empty); });
    step("[PredictPage] 刷新容量预警失败: ",
         [&](const ForecastFigures* f) { _refresh_capacity(f, why_empty); });
}

void PredictPage::_refresh_cards(const ForecastFigures* f, const QString&) {
    if (!f) {
        // The growth colour is reset as well, since an earlier refresh may have turned it to
        // warning or normal.
        for (QLabel* label : {actual_total_label, forecast_total_label, growth_label}) set_text(label, "--");
        set_label_colors(growth_label, COLOR_TEXT_PRIMARY, COLOR_BG_SECONDARY);
        return;
    }
    set_text(actual_total_label, format_number(sum(f->history_24h), 2));
    double next = 0.0;
    // Hours ahead 1 to 24 visit each hour of the day once. With 24 forecast values, this total
    // therefore equals the sum of forecast_24h; hours missing from a shorter vector count as 0.
    for (int ahead = 1; ahead <= 24; ++ahead) next += forecast_for(*f, ahead);
    set_text(forecast_total_label, format_number(next, 2));
    const double g = f->daily_growth_rate;
    std::string_view color = COLOR_TEXT_PRIMARY;
    // Example: g = 0.5 is shown with a leading plus in the warning colour. A negative g keeps its
    // own minus sign and takes the normal colour, and exactly 0 stays in the primary colour.
    if (g > 0) color = COLOR_WARNING;  // consumption rising: capacity is used up faster
    if (g < 0) color = COLOR_NORMAL;
    set_text(growth_label, fmt::format("{}{}%/天", g > 0 ? "+" : "", format_number(g, 3)));
    set_label_colors(growth_label, color, COLOR_BG_SECONDARY);
}

void PredictPage::_refresh_next_chart(const ForecastFigures* f, const QString& why_empty) {
    // Every chart here follows clear, draw into get_axes, then draw; each branch ends at the draw
    // call below.
    next_chart->clear();
    QChart* axes = next_chart->get_axes();
    if (!f) {
        draw_placeholder(axes, why_empty, 12);
    } else {
        const std::vector<QString> labels = hour_labels(f->as_of);
        // past takes labels 0 to 23, up to and including the current hour, for history_24h. coming
        // takes labels 24 to 47, which match the forecasts for 1 to 24 hours ahead built next.
        const std::vector<QString> past(labels.begin(), labels.begin() + 24);
        const std::vector<QString> coming(labels.begin() + 24, labels.end());
        std::vector<double> forecast;
        for (int ahead = 1; ahead <= 24; ++ahead) forecast.push_back(forecast_for(*f, ahead));
        draw_line_chart(axes, past, f->history_24h,
                        LineChartOptions()
                            .with_label(QStringLiteral("实际（过去 24 小时）"))
                            .with_color(to_qstring(COLOR_ACCENT)));
        draw_line_chart(axes, coming, forecast,
                        LineChartOptions()
                            .with_label(QStringLiteral("预测（未来 24 小时）"))
                            .with_color(to_qstring(COLOR_WARNING))
                            .with_x_label(QStringLiteral("时间"))
                            .with_y_label(QStringLiteral("用电量 (kWh)")));
        axes->legend()->setAlignment(Qt::AlignTop);
        // Axis ranges are settled after both series are drawn, so they cover the history and the
        // forecast together.
        start_at_zero_unless_negative(axes);
        show_values_on_hover(axes, QStringLiteral("kWh"));
    }
    next_chart->draw();
}

void PredictPage::_refresh_compare(const ForecastFigures* f, const QString& why_empty) {
    compare_chart->clear();
    QChart* axes = compare_chart->get_axes();
    // Without figures the error metrics are reset to "--" too, and the placeholder is drawn before
    // returning.
    if (!f) {
        draw_placeholder(axes, why_empty, 12);
        set_text(mae_label, "--");
        set_text(mape_label, "--");
        set_text(samples_label, "--");
        compare_chart->draw();
        return;
    }
    const PredictionComparison& c = f->comparison;
    std::vector<QString> index;
    std::vector<double> actual, predicted;
    for (const PredictionDetail& d : c.details) {
        // Samples are numbered from 1 on the axis, from hour_index + 1.
        index.push_back(QString::number(d.hour_index + 1));
        actual.push_back(d.actual);
        predicted.push_back(d.predicted);
    }
    draw_line_chart(
        axes, index, actual,
        LineChartOptions().with_label(QStringLiteral("实际")).with_color(to_qstring(COLOR_ACCENT)));
    draw_line_chart(axes, index, predicted,
                    LineChartOptions()
                        .with_label(QStringLiteral("预测"))
                        .with_color(to_qstring(COLOR_WARNING))
                        .with_x_label(QStringLiteral("样本序号"))
                        .with_y_label(QStringLiteral("用电量 (kWh)")));
    axes->legend()->setAlignment(Qt::AlignTop);
    start_at_zero_unless_negative(axes);
    show_values_on_hover(axes, QStringLiteral("kWh"));
    compare_chart->draw();

    // The metrics are written after the chart is drawn. A throw while drawing leaves them showing
    // earlier values, and guarded_step logs the error.
    set_text(mae_label, format_number(c.mae, 3) + " kWh");
    set_text(mape_label, format_number(c.mape, 2) + "%");
    set_text(samples_label,
             fmt::format("样本 {} 对。第 i 个样本把过去 24 小时中的第 i 个小时（从最早的算起）"
                         "与预测中第 i-1 时的值配对；实际不足 0.001 kWh 的小时不计百分比误差。",
                         c.sample_count));
}

void PredictPage::_refresh_monthly_chart(const ForecastFigures* f, const QString& why_empty) {
    monthly_chart->clear();
    QChart* axes = monthly_chart->get_axes();
    // Two empty cases get separate placeholders: no figures at all, and figures with no month
    // recorded.
    if (!f) {
        draw_placeholder(axes, why_empty, 12);
    } else if (f->monthly_trend.empty()) {
        draw_placeholder(axes, QStringLiteral("暂无月度用电记录"), 12);
    } else {
        // In MWh with one decimal: thirteen labels in kWh would run into each other.
        std::vector<QString> months;
        std::vector<double> mwh;
        for (const auto& [month, kwh] : f->monthly_trend) {
            months.push_back(month_label(month));
            // Example: 12345 kWh becomes 12.3 MWh, rounded to one decimal.
            mwh.push_back(round_to(kwh / 1000.0, 1));
        }
        draw_bar_chart(axes, months, mwh,
                       BarChartOptions()
                           .with_y_label(QStringLiteral("用电量 (MWh)"))
                           .with_color(to_qstring(COLOR_ACCENT)));
        // The forecast line, and the move of the legend to the top, happen only when there are
        // future months; with none, the bars stand alone.
        if (!f->future_3months.empty()) {
            std::vector<QString> future;
            std::vector<double> predicted;
            for (const MonthForecast& m : f->future_3months) {
                future.push_back(month_label(m.month));
                predicted.push_back(round_to(m.predicted_kwh / 1000.0, 1));
            }
            draw_line_chart(axes, future, predicted,
                            LineChartOptions()
                                .with_label(QStringLiteral("预测（线性外推）"))
                                .with_color(to_qstring(COLOR_WARNING)));
            axes->legend()->setAlignment(Qt::AlignTop);
        }
        // Hover values use the MWh unit with one decimal, matching the rounding above.
        show_values_on_hover(axes, QStringLiteral("MWh"), 1);
    }
    monthly_chart->draw();
}

void PredictPage::_refresh_capacity(const ForecastFigures* f, const QString& why_empty) {
    capacity_gauge->clear();
    QChart* axes = capacity_gauge->get_axes();
    // blank puts a placeholder in the gauge, resets the days text to "--" and shows the reason as
    // the suggestion, in the secondary colour. It is used both without figures and without a
    // warning.
    auto blank = [&](const QString& why) {
        draw_placeholder(axes, why, 10);
        capacity_gauge->draw();
        set_text(days_label, "--");
        set_label_colors(days_label, COLOR_TEXT_PRIMARY, COLOR_BG);
        suggestion_label->setText(why);
        set_label_colors(suggestion_label, COLOR_TEXT_SECONDARY, COLOR_BG);
    };
    if (!f) {
        capacity_source_label->setText(why_empty);
        blank(why_empty);
        return;
    }
    // The entry is rewritten only while it still holds the text the page last wrote. Example: the
    // page wrote the live rate, then the user types 60 without pressing the apply button. The
    // texts now differ, so later refreshes leave 60 in place.
    if (capacity_entry->text() == _capacity_shown) {
        // An entered capacity wins over the live load rate. With neither, the entry is emptied and
        // _capacity_shown becomes the empty text.
        const std::optional<double> shown = _capacity ? _capacity : f->load_rate;
        _capacity_shown = shown ? text_of(format_number(*shown, 1)) : QString();
        capacity_entry->setText(_capacity_shown);
    }
    if (limit_entry->text() == _limit_shown) {
        _limit_shown = text_of(format_number(_limit, 1));
        limit_entry->setText(_limit_shown);
    }
    if (_capacity)
        capacity_source_label->setText(QStringLiteral("按输入的容量使用率计算"));
    else if (f->load_rate)
        capacity_source_label->setText(text_of("按仪表盘实时负载率 " + format_number(*f->load_rate, 1) +
                                               "%（采集功率 ÷ 在用设备额定容量）计算"));
    else
        capacity_source_label->setText(
            QStringLiteral("暂无实时负载率（采集尚未开始），请输入当前容量使用率"));
    // No warning in the figures means neither an entered capacity nor a live load rate was
    // available to the predictor.
    if (!f->capacity) {
        blank(QStringLiteral("请输入当前容量使用率"));
        return;
    }
    const CapacityWarning& w = *f->capacity;
    // Example: a limit of 90% gives a critical threshold of 0.9 and a warning threshold of 0.8,
    // kGaugeWarningBand points lower. A 5% limit gives a warning threshold clamped to 0, and
    // limits outside 0 to 100 are clamped to the gauge's range.
    const double critical = std::clamp(w.limit_percent / 100.0, 0.0, 1.0);
    draw_gauge_chart(axes, w.current_percent, 100.0,
                     GaugeChartOptions()
                         .with_warning_threshold(std::max(0.0, critical - kGaugeWarningBand / 100.0))
                         .with_critical_threshold(critical));
    capacity_gauge->draw();

    std::string_view color = COLOR_NORMAL;
    std::string days;
    // days_until_limit of 0 means the limit is already reached (alarm colour). A negative value
    // means no date can be estimated, and a positive value is a count of days. In the last two
    // cases the colour turns to warning only when w.warning is set.
    if (w.days_until_limit == 0) {
        color = COLOR_ALARM;
        days = "已达到容量上限 " + format_number(w.limit_percent, 1) + "%";
    } else if (w.days_until_limit < 0) {
        days = "无法预计到达上限的日期";
        if (w.warning) color = COLOR_WARNING;
    } else {
        if (w.warning) color = COLOR_WARNING;
        days = fmt::format("预计 {} 天后达到上限 {}%", w.days_until_limit, format_number(w.limit_percent, 1));
    }
    set_text(days_label, days);
    set_label_colors(days_label, color, COLOR_BG);
    set_text(suggestion_label, w.suggestion);
    set_label_colors(suggestion_label, color, COLOR_BG);
}

// ---- entries ------------------------------------------------------------------------------------------

void PredictPage::_on_apply_capacity() {
    // Both texts are checked before either is stored, and both error labels are updated each time,
    // so a corrected field loses its old message.
    const std::string current_text = trimmed(capacity_entry->text());
    const std::string limit_text = trimmed(limit_entry->text());
    const CheckResult current_check = validate_capacity_percent(current_text);
    // Without a usable current value the limit is only checked against its own bounds.
    const double current = current_check ? *parse_number_text(current_text) : 0.0;
    const CheckResult limit_check = validate_capacity_limit(limit_text, current);
    show_entry_error(capacity_error, current_check);
    show_entry_error(limit_error, limit_check);
    if (!current_check || !limit_check) return;
    // On success the stored values change, and the entries' current texts become the shown texts,
    // so later refreshes keep what the user applied.
    _capacity = current;
    _limit = *parse_number_text(limit_text);
    _capacity_shown = capacity_entry->text();
    _limit_shown = limit_entry->text();
    // Only the capacity part is redrawn, from a fresh read, so the predictor recomputes the
    // warning from the new values. A read error is printed, not shown in a dialog.
    guarded_step("[PredictPage] 刷新容量预警失败: ", [&] {
        const std::optional<ForecastFigures> figures = read_figures();
        _refresh_capacity(figures ? &*figures : nullptr, QString::fromUtf8(kNoPredictor));
    });
}

void PredictPage::_on_live_capacity() {
    // Emptying _capacity makes the next read fall back to the live load rate.
    _capacity.reset();
    _limit = CAPACITY_WARNING_PERCENT;
    // Both entries follow the figures again.
    _capacity_shown = capacity_entry->text();
    _limit_shown = limit_entry->text();
    show_entry_error(capacity_error, {});
    show_entry_error(limit_error, {});
    guarded_step("[PredictPage] 刷新容量预警失败: ", [&] {
        const std::optional<ForecastFigures> figures = read_figures();
        _refresh_capacity(figures ? &*figures : nullptr, QString::fromUtf8(kNoPredictor));
    });
}

void PredictPage::_on_export() {
    Dialogs& dialogs = main_window->dialogs();
    // The predictor is checked first because read_figures gives nullopt only without one, and
    // figures is used below without a check. With a predictor, it either returns figures or
    // throws, and the catch turns the throw into an error dialog.
    if (!main_window->predictor()) {
        dialogs.show_error(this, QStringLiteral("错误"), QString::fromUtf8(kNoPredictor));
        return;
    }
    try {
        // The figures are read before the file dialog, so a read failure shows its error without
        // asking for a path. A cancelled dialog gives an empty path and nothing is written.
        const std::optional<ForecastFigures> figures = read_figures();
        const QString path = dialogs.get_save_file_name(
            this, QStringLiteral("导出预测数据"), QStringLiteral("能耗预测.xlsx"), QStringLiteral(".xlsx"),
            {QStringLiteral("Excel 文件 (*.xlsx)"), QStringLiteral("所有文件 (*.*)")});
        if (path.isEmpty()) return;
        std::vector<std::vector<Value>> rows;
        // Rows come in this order: the hourly forecasts labelled 00:00 onward by their index, then
        // the actual months, then the extrapolated months, under the four headers passed below.
        for (std::size_t h = 0; h < figures->forecast_24h.size(); ++h)
            rows.push_back({"未来 24 小时预测", fmt::format("{:02d}:00", h), figures->forecast_24h[h],
                            "近 7 日同小时滑动平均"});
        for (const auto& [month, kwh] : figures->monthly_trend)
            rows.push_back({"月度用电", month, kwh, "实际"});
        for (const MonthForecast& m : figures->future_3months)
            rows.push_back({"月度用电", m.month, m.predicted_kwh, "线性外推预测"});
        const ExportResult result = ExcelHelper(main_window->clock())
                                        .export_to_excel(rows, {"类别", "时间", "用电量 (kWh)", "数据类型"},
                                                         to_std_string(path), "能耗预测");
        // result.text follows the exported-to message on success and is shown as the error
        // otherwise.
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
