#pragma once
// Dark-styled charts for the pages, drawn with Qt Charts.
//
// A ChartHelper embeds one QChart (figure and plot area in one object) in a QChartView placed in a
// frame of a page. The drawing functions draw onto any QChart they are handed, adding to what it
// already holds; pages run clear(), one drawing function (or draw_placeholder), then draw().
//
// Horizontal values that are texts form categories: each distinct text takes the next position
// 0, 1, 2, ... in order of first appearance on that chart and is written under its position; equal
// texts share one position. clear() forgets the categories.
//
// Main thread only. Nothing here catches: unequal list lengths, negative pie values or a gauge
// maximum not above zero throw std::invalid_argument to the caller (the pages guard each chart).

#include <QChartView>
#include <QColor>
#include <QFont>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QWidget;

namespace ergovant {

// The module's own copies of the palette (same values as the configuration colours).
namespace chart_style {
inline constexpr const char* DARK_FIGURE_BG = "#1e1e2e";
inline constexpr const char* DARK_AXES_BG = "#313244";
inline constexpr const char* DARK_TEXT_COLOR = "#cdd6f4";
inline constexpr const char* DARK_TEXT_SECONDARY = "#a6adc8";
inline constexpr const char* DARK_GRID_COLOR = "#45475a";
inline constexpr const char* COLOR_ACCENT = "#89b4fa";
inline constexpr const char* COLOR_NORMAL = "#a6e3a1";
inline constexpr const char* COLOR_WARNING = "#f9e2af";
inline constexpr const char* COLOR_ALARM = "#f38ba8";
inline constexpr const char* DEFAULT_PALETTE[8] = {"#89b4fa", "#a6e3a1", "#f9e2af", "#f38ba8",
                                                   "#94e2d5", "#cba6f7", "#fab387", "#89dceb"};
}  // namespace chart_style

// Horizontal values: numbers, or texts that become categories.
class XData {
public:
    XData() = default;
    XData(std::vector<double> numbers) : numbers_(std::move(numbers)) {}
    XData(std::vector<QString> texts) : texts_(std::move(texts)), is_text_(true) {}
    XData(const QStringList& texts) : texts_(texts.begin(), texts.end()), is_text_(true) {}
    XData(const std::vector<std::string>& texts);

    bool is_text() const { return is_text_; }
    std::size_t size() const { return is_text_ ? texts_.size() : numbers_.size(); }
    const std::vector<double>& numbers() const { return numbers_; }
    const std::vector<QString>& texts() const { return texts_; }

private:
    std::vector<double> numbers_;
    std::vector<QString> texts_;
    bool is_text_ = false;
};

// Vertical values; a missing one is a gap in a line chart and zero in an area chart.
class YData {
public:
    YData() = default;
    YData(std::vector<std::optional<double>> values) : values_(std::move(values)) {}
    YData(const std::vector<double>& values) : values_(values.begin(), values.end()) {}

    std::size_t size() const { return values_.size(); }
    const std::vector<std::optional<double>>& values() const { return values_; }

private:
    std::vector<std::optional<double>> values_;
};

// Options of the drawing functions, set by name:
//   draw_line_chart(axes, x, y, LineChartOptions().with_title("功率").with_marker(""));
#define ERGOVANT_OPTION(Type, name) \
    auto& with_##name(Type value) { \
        name = std::move(value);    \
        return *this;               \
    }

struct LineChartOptions {
    QString title;
    QString x_label;
    QString y_label;
    QString color = chart_style::COLOR_ACCENT;
    QString marker = "o";  // empty: no point markers
    QString label;         // legend entry; no legend when empty
    ERGOVANT_OPTION(QString, title)
    ERGOVANT_OPTION(QString, x_label)
    ERGOVANT_OPTION(QString, y_label)
    ERGOVANT_OPTION(QString, color)
    ERGOVANT_OPTION(QString, marker)
    ERGOVANT_OPTION(QString, label)
};

struct BarChartOptions {
    QString title;
    QString x_label;
    QString y_label;
    QString color = chart_style::COLOR_ACCENT;
    // Each bar's value above it; off for many narrow bars, whose texts would run into each other.
    bool value_labels = true;
    ERGOVANT_OPTION(QString, title)
    ERGOVANT_OPTION(QString, x_label)
    ERGOVANT_OPTION(QString, y_label)
    ERGOVANT_OPTION(QString, color)
    ERGOVANT_OPTION(bool, value_labels)
};

struct PieChartOptions {
    QString title;
    std::optional<std::vector<QString>> colors;  // default: DEFAULT_PALETTE
    double size = 0.62;                          // the pie's diameter over the plot area's smaller side
    ERGOVANT_OPTION(QString, title)
    ERGOVANT_OPTION(std::optional<std::vector<QString>>, colors)
    ERGOVANT_OPTION(double, size)
};

struct AreaChartOptions {
    QString title;
    QString color = chart_style::COLOR_ACCENT;
    QString x_label;
    QString y_label;
    ERGOVANT_OPTION(QString, title)
    ERGOVANT_OPTION(QString, color)
    ERGOVANT_OPTION(QString, x_label)
    ERGOVANT_OPTION(QString, y_label)
};

struct GaugeChartOptions {
    QString title;
    double warning_threshold = 0.85;   // fraction of max_val
    double critical_threshold = 0.95;  // fraction of max_val
    ERGOVANT_OPTION(QString, title)
    ERGOVANT_OPTION(double, warning_threshold)
    ERGOVANT_OPTION(double, critical_threshold)
};

#undef ERGOVANT_OPTION

// The chart font families: Chinese-capable first.
QStringList chart_font_families();
QFont chart_font(double point_size, bool bold = false);

void draw_line_chart(QChart* axes, const XData& x_data, const YData& y_data,
                     const LineChartOptions& options = {});
// A line over real time: points at their own moments (wall-clock seconds, as
// DateTime::to_epoch_seconds counts them) on an axis from
// `from` to `to` labelled with round clock times; two points further apart than max_gap_seconds are
// not joined, so a pause shows as a gap, and a point alone is drawn as a dot.
void draw_time_line_chart(QChart* axes, const std::vector<std::int64_t>& seconds,
                          const std::vector<double>& values, std::int64_t from, std::int64_t to,
                          std::int64_t max_gap_seconds, const LineChartOptions& options = {});
void draw_bar_chart(QChart* axes, const std::vector<QString>& labels, const std::vector<double>& values,
                    const BarChartOptions& options = {});
void draw_pie_chart(QChart* axes, const std::vector<QString>& labels, const std::vector<double>& values,
                    const PieChartOptions& options = {});

// One layer of a stacked bar chart: its legend name, colour and one value per label.
struct BarStack {
    QString name;
    QString color;
    std::vector<double> values;
};
// Bars made of layers stacked in the order given, with a legend of the layer names. No values are
// written on the bars; hovering a layer shows its label, name and value (unit appended) as a
// tooltip. Every layer needs as many values as there are labels.
void draw_stacked_bar_chart(QChart* axes, const std::vector<QString>& labels,
                            const std::vector<BarStack>& stacks, const BarChartOptions& options = {},
                            const QString& unit = {});
// Puts new values into a stacked bar chart drawn with the same labels and layer names, and rescales
// its value axis; the chart keeps everything else, so a refresh with new figures rebuilds nothing.
// False (nothing changed) when the chart holds no such bars: the caller then clears and draws.
bool update_stacked_bar_chart(QChart* axes, const std::vector<QString>& labels,
                              const std::vector<BarStack>& stacks);
void draw_area_chart(QChart* axes, const XData& x_data, const YData& y_data,
                     const AreaChartOptions& options = {});
void draw_gauge_chart(QChart* axes, double value, double max_val, const GaugeChartOptions& options = {});
// Gives the plot area and its axes the dark look (background, frame, ticks, dashed grid).
void _apply_axes_dark_style(QChart* axes);

// A message in the middle of an otherwise empty plot area (axes, frame and background hidden until
// the next clear). The pages use it when a chart has nothing to show.
void draw_placeholder(QChart* axes, const QString& text, double point_size,
                      const QString& color = chart_style::DARK_TEXT_SECONDARY);

// What a chart shows, for tests and for pages that look at a chart they drew:
// the placeholder message (empty when none);
QString placeholder_text(const QChart* axes);
// every text painted over the plot (placeholder, bar values, gauge value and maximum), in order;
QStringList overlay_texts(const QChart* axes);
// the category texts by position.
QStringList chart_categories(const QChart* axes);

class ChartHelper {
public:
    // Places the chart view in parent_frame (filling it; a vertical layout is created when the frame
    // has none) and asks for figsize x 100 pixels. The toolbar, when asked for, goes below it.
    explicit ChartHelper(QWidget* parent_frame, const QString& title = {},
                         std::pair<double, double> figsize = {8.0, 4.0}, bool show_toolbar = false);

    QChart* get_axes() const { return chart_; }
    // Figure and plot area are the same object in Qt Charts.
    QChart* get_figure() const { return chart_; }
    QChartView* get_canvas() const { return canvas_; }
    QWidget* get_toolbar() const { return toolbar_; }

    // Asks for a repaint when the event loop is next idle; requests before that merge into one.
    void draw();
    // Removes every series, axis, title, legend and message, restores the empty styled plot area
    // (unit range, grid, frame) and asks for a repaint.
    void clear();
    void set_title(const QString& title);
    void set_xlabel(const QString& label);
    void set_ylabel(const QString& label);
    QString placeholder_text() const { return ergovant::placeholder_text(chart_); }

    // The process-wide chart style (font families); every constructor calls it.
    static void set_dark_style();
    static void _apply_axes_dark_style(QChart* axes) { ergovant::_apply_axes_dark_style(axes); }

    static void draw_line_chart(QChart* axes, const XData& x_data, const YData& y_data,
                                const LineChartOptions& options = {}) {
        ergovant::draw_line_chart(axes, x_data, y_data, options);
    }
    static void draw_bar_chart(QChart* axes, const std::vector<QString>& labels,
                               const std::vector<double>& values, const BarChartOptions& options = {}) {
        ergovant::draw_bar_chart(axes, labels, values, options);
    }
    static void draw_pie_chart(QChart* axes, const std::vector<QString>& labels,
                               const std::vector<double>& values, const PieChartOptions& options = {}) {
        ergovant::draw_pie_chart(axes, labels, values, options);
    }
    static void draw_area_chart(QChart* axes, const XData& x_data, const YData& y_data,
                                const AreaChartOptions& options = {}) {
        ergovant::draw_area_chart(axes, x_data, y_data, options);
    }
    static void draw_gauge_chart(QChart* axes, double value, double max_val,
                                 const GaugeChartOptions& options = {}) {
        ergovant::draw_gauge_chart(axes, value, max_val, options);
    }

private:
    QPointer<QChartView> canvas_;
    QChart* chart_ = nullptr;  // owned by canvas_
    QPointer<QWidget> toolbar_;
};

}  // namespace ergovant
