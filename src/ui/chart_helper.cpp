/*
 * Draws the program's charts on Qt Charts QChart objects and hosts one chart in a view through
 * ChartHelper. Each draw_ function styles the chart, reuses or rebuilds its axes, adds its series,
 * fits both axes with update_ranges and then applies the dark axis style. Text x values and bar
 * labels map to integer positions kept in a dynamic property on the chart, so later drawings on
 * the same chart land on the same positions. Texts and shapes that the series cannot draw
 * (placeholder, bar values, gauge) are OverlayItem children painted over the plot at paint time
 * and read back by placeholder_text and overlay_texts. ChartHelper builds a chart with empty
 * default axes inside a frame, and clear() returns it to that state.
 */
#include "ui/chart_helper.h"

#include <fmt/format.h>

#include <QAreaSeries>
#include <QBarSeries>
#include <QBarSet>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QCursor>
#include <QDateTime>
#include <QGraphicsLayout>
#include <QGraphicsObject>
#include <QHBoxLayout>
#include <QHash>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPainter>
#include <QPainterPath>
#include <QPieSeries>
#include <QPieSlice>
#include <QStackedBarSeries>
#include <QTimeZone>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "base/row.h"

namespace ergovant {

using namespace chart_style;

namespace {

// Dynamic property holding the category texts in position order: the text at index i stands at x =
// i. category_positions extends it, update_ranges labels the axis from it, and bar drawings and
// clear replace it.
constexpr const char* kCategoriesProperty = "ergovant_categories";
// Dynamic property naming the axes present: "category", "value", "default", or empty after
// remove_axes. ensure_xy_axes compares against it to decide whether the current axes can be
// reused.
constexpr const char* kAxesKindProperty = "ergovant_axes_kind";
// Keeps overlays above series, axes and grid, so their texts are painted last.
constexpr double kOverlayZ = 1000.0;
// At most this many category texts are written under the horizontal axis; the others keep their
// positions but stay unlabelled, so that labels never run into each other.
constexpr int kMaxCategoryLabels = 12;
// Pie wedges under this share of the total, in percent, carry their percentage outside the pie
// instead of inside.
constexpr double kSmallSlicePercent = 5.0;
// Matplotlib-like sizes: points at 100 dots per inch are about 1.39 pixels.
constexpr double kPointToPixel = 100.0 / 72.0;

// Function-local static: one process-wide list, empty until set_dark_style fills it;
// chart_font_families fills it on first use.
QStringList& style_families() {
    static QStringList families;
    return families;
}

// Parses a colour text and overrides its opacity; alpha 0.4 gives the 40% opaque fill of area
// charts.
QColor colour(const QString& text, double alpha = 1.0) {
    QColor c(text);
    c.setAlphaF(static_cast<float>(alpha));
    return c;
}

// ---- overlays: texts and shapes painted over the plot, positioned at paint time -------------------

class OverlayItem : public QGraphicsObject {
public:
    // Parented to the chart, so it is deleted with it and found by overlays(). Both connections
    // repaint when the plot area or chart geometry changes, because paint() computes every
    // position from the current geometry.
    explicit OverlayItem(QChart* chart) : QGraphicsObject(chart), chart_(chart) {
        setZValue(kOverlayZ);
        QObject::connect(chart, &QChart::plotAreaChanged, this, [this] { sync(); });
        QObject::connect(chart, &QGraphicsWidget::geometryChanged, this, [this] { sync(); });
    }
    // The whole chart rectangle, so anything painted over the chart, such as the gauge's wide text
    // boxes, stays inside the item's bounds.
    QRectF boundingRect() const override { return chart_->rect(); }
    // What the overlay shows, collected by overlay_texts so callers can inspect a chart without
    // painting it.
    virtual QStringList texts() const = 0;

protected:
    // prepareGeometryChange comes before update because boundingRect follows the chart rectangle,
    // which may just have changed.
    void sync() {
        prepareGeometryChange();
        update();
    }
    // Not owned: the chart is this item's parent and outlives it.
    QChart* chart_;
};

// A centred message over the chart. Its presence makes update_stacked_bar_chart refuse an in-place
// update.
class PlaceholderItem final : public OverlayItem {
public:
    PlaceholderItem(QChart* chart, QString text, double point_size, QColor color)
        : OverlayItem(chart), text_(std::move(text)), font_(chart_font(point_size)), color_(color) {}
    QStringList texts() const override { return {text_}; }
    const QString& text() const { return text_; }
    void paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) override {
        QRectF area = chart_->plotArea();
        // An empty plot area falls back to the whole chart, so the message is still shown.
        if (area.isEmpty()) area = chart_->rect();
        painter->setFont(font_);
        painter->setPen(color_);
        painter->drawText(area, Qt::AlignCenter, text_);
    }

private:
    QString text_;
    QFont font_;
    QColor color_;
};

class BarLabelsItem final : public OverlayItem {
public:
    // Value texts are formatted once here with python_float_repr, so paint() only measures and
    // draws them.
    BarLabelsItem(QChart* chart, QBarSeries* series, std::vector<double> values)
        : OverlayItem(chart), series_(series), values_(std::move(values)), font_(chart_font(9)) {
        for (double v : values_) texts_.append(QString::fromStdString(python_float_repr(v)));
    }
    QStringList texts() const override { return texts_; }
    void paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) override {
        // The QPointer becomes null once the series is deleted, for example by removeAllSeries in
        // clear, so no position is mapped through a dead series.
        if (!series_) return;
        painter->setFont(font_);
        painter->setPen(QColor(DARK_TEXT_COLOR));
        const QFontMetricsF metrics(font_);
        for (std::size_t i = 0; i < values_.size(); ++i) {
            // Bar i stands at x = i, as draw_bar_chart places it; the point is the top of that bar
            // mapped into chart coordinates.
            const QPointF top = chart_->mapToPosition(QPointF(static_cast<double>(i), values_[i]), series_);
            const double width = metrics.horizontalAdvance(texts_[static_cast<qsizetype>(i)]) + 4;
            // A box as wide as the text plus 4 pixels, centred on the bar and ending 2 pixels
            // above its top; bottom alignment keeps the text resting just above the bar.
            const QRectF box(top.x() - width / 2, top.y() - metrics.height() - 2, width, metrics.height());
            painter->drawText(box, Qt::AlignHCenter | Qt::AlignBottom, texts_[static_cast<qsizetype>(i)]);
        }
    }

private:
    QPointer<QBarSeries> series_;
    std::vector<double> values_;
    QStringList texts_;
    QFont font_;
};

class GaugeItem final : public OverlayItem {
public:
    // value and max_val share a unit, while warning and critical are fractions of max_val that
    // mark where the coloured bands change.
    GaugeItem(QChart* chart, double value, double max_val, double warning, double critical)
        : OverlayItem(chart), value_(value), max_val_(max_val), warning_(warning), critical_(critical) {
        // Fixed once: the value with one decimal and the maximum with none, e.g. 37.26 and 100
        // give "37.3" and "/ 100".
        value_text_ = QString::fromStdString(fmt_fixed(value_, 1));
        max_text_ = QStringLiteral("/ ") + QString::fromStdString(fmt_fixed(max_val_, 0));
    }
    QStringList texts() const override { return {value_text_, max_text_}; }

    void paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) override {
        QRectF area = chart_->plotArea();
        // Nothing is drawn until the chart has laid out a plot area.
        if (area.isEmpty()) return;
        // Visible region: x from -1.2 to 1.2, y from -0.6 to 1.2, at equal scale on both axes.
        const double scale = std::min(area.width() / 2.4, area.height() / 1.8);
        // The area's centre stands for y = 0.3, the middle of the visible -0.6 to 1.2, so the
        // pivot at y = 0 lies 0.3 units lower on screen.
        const QPointF centre(area.center().x(), area.center().y() + 0.3 * scale);
        // Maps gauge units to pixels; y is negated because screen y grows downward.
        auto at = [&](double x, double y) { return QPointF(centre.x() + x * scale, centre.y() - y * scale); };
        painter->setRenderHint(QPainter::Antialiasing);

        // Fills the ring between radius 0.65 and 1 from fraction p0 to p1 of the half circle,
        // fraction 0 at the left end and 1 at the right; an empty or reversed band draws nothing.
        auto segment = [&](double p0, double p1, const char* color) {
            if (p1 <= p0) return;
            // Fraction p sits at 180 - 180p degrees, so p1 = 0.75 starts the arc at 45 degrees and
            // it sweeps counter-clockwise back toward p0.
            const double start = 180.0 - 180.0 * p1;  // degrees, counter-clockwise from the right
            const double sweep = 180.0 * (p1 - p0);
            const QRectF outer(at(-1.0, 1.0), at(1.0, -1.0));
            const QRectF inner(at(-0.65, 0.65), at(0.65, -0.65));
            QPainterPath path;
            path.arcMoveTo(outer, start);
            // The outer arc runs forward over the sweep and the inner arc returns over the
            // negative sweep, so closing the path outlines one ring band.
            path.arcTo(outer, start, sweep);
            path.arcTo(inner, start + sweep, -sweep);
            path.closeSubpath();
            painter->fillPath(path, colour(color, 0.8));
        };
        // Clamping keeps bands inside the half circle and critical never before warning: warning
        // 0.7 with critical 0.5 becomes 0.7 and 0.7, leaving the warning band empty and the alarm
        // band from 0.7.
        const double warning = std::clamp(warning_, 0.0, 1.0);
        const double critical = std::clamp(critical_, warning, 1.0);
        segment(0.0, warning, COLOR_NORMAL);
        segment(warning, critical, COLOR_WARNING);
        segment(critical, 1.0, COLOR_ALARM);

        // A value beyond the maximum pins the needle at the right end, a negative one at the left;
        // draw_gauge_chart has already required max_val above zero.
        const double p = std::clamp(value_ / max_val_, 0.0, 1.0);
        // In radians for cos and sin: 25 of 100 gives p = 0.25 and 135 degrees, toward the upper
        // left.
        const double angle = (180.0 - 180.0 * p) * M_PI / 180.0;
        // The tip stops at 0.825, midway across the ring between 0.65 and 1.
        const double reach = 1.0 - 0.35 / 2;
        QPen needle(QColor(DARK_TEXT_COLOR), 3 * kPointToPixel, Qt::SolidLine, Qt::RoundCap);
        painter->setPen(needle);
        painter->drawLine(at(0, 0), at(reach * std::cos(angle), reach * std::sin(angle)));
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(DARK_TEXT_COLOR));
        // Half of 8 points in pixels, about 5.6 pixels of radius for the pivot dot.
        const double dot = 8 * kPointToPixel / 2;
        painter->drawEllipse(at(0, 0), dot, dot);

        auto text_at = [&](double x, double y, const QString& text, const QFont& font, const char* color) {
            painter->setFont(font);
            painter->setPen(QColor(color));
            const QPointF p = at(x, y);
            // A box as wide as the plot area and 80 pixels tall, centred on the point, so the
            // large value text is not clipped.
            QRectF box(p.x() - area.width() / 2, p.y() - 40, area.width(), 80);
            painter->drawText(box, Qt::AlignCenter, text);
        };
        // Both texts sit below the pivot, at -0.25 and -0.5, inside the visible range that reaches
        // -0.6.
        text_at(0, -0.25, value_text_, chart_font(22, true), DARK_TEXT_COLOR);
        text_at(0, -0.5, max_text_, chart_font(12), DARK_TEXT_SECONDARY);
    }

private:
    // Locale-free, like every number the program shows.
    static std::string fmt_fixed(double v, int decimals) { return fmt::format("{:.{}f}", v, decimals); }
    double value_, max_val_, warning_, critical_;
    QString value_text_, max_text_;
};

// Only direct graphics children are scanned; every overlay is constructed with the chart as its
// parent.
std::vector<OverlayItem*> overlays(const QChart* chart) {
    std::vector<OverlayItem*> found;
    for (QGraphicsItem* item : chart->childItems())
        if (auto* overlay = dynamic_cast<OverlayItem*>(item)) found.push_back(overlay);
    return found;
}

// ---- chart and axes ------------------------------------------------------------------------------

void style_chart_base(QChart* chart) {
    // Run at the start of every drawing and in clear, so the chart looks the same whatever was
    // drawn on it before; the legend part matches style_legend.
    chart->setBackgroundBrush(QColor(DARK_FIGURE_BG));
    chart->setBackgroundPen(Qt::NoPen);
    chart->setBackgroundRoundness(0);
    chart->setTitleBrush(QColor(DARK_TEXT_COLOR));
    chart->setTitleFont(chart_font(12));
    chart->setAnimationOptions(QChart::NoAnimation);
    chart->setMargins(QMargins(6, 4, 10, 4));
    // The chart's layout may be null, hence the check.
    if (chart->layout()) chart->layout()->setContentsMargins(0, 0, 0, 0);
    QLegend* legend = chart->legend();
    legend->setFont(chart_font(9));
    legend->setLabelColor(QColor(DARK_TEXT_COLOR));
    legend->setBrush(QColor(DARK_AXES_BG));
    legend->setPen(QPen(QColor(DARK_GRID_COLOR)));
    legend->setBackgroundVisible(true);
}

// Removed axes are deleted, so pointers to them held elsewhere become dangling; clearing the kind
// makes the next ensure_xy_axes build fresh axes.
void remove_axes(QChart* chart) {
    for (QAbstractAxis* axis : chart->axes()) {
        chart->removeAxis(axis);
        delete axis;
    }
    chart->setProperty(kAxesKindProperty, QString());
}

// First axis of that orientation, or null when the chart has none, as after a pie chart.
QAbstractAxis* axis_of(QChart* chart, Qt::Orientation orientation) {
    const auto list = chart->axes(orientation);
    return list.isEmpty() ? nullptr : list.first();
}

// The x and y axes for a chart kind ("category" or "value" along x), reusing the present ones when
// an earlier drawing on this chart made them of the same kind.
std::pair<QValueAxis*, QValueAxis*> ensure_xy_axes(QChart* chart, bool categorical) {
    // Reuse when the kind matches, or when value x is wanted over category axes, since
    // QCategoryAxis is a QValueAxis and numbers fit on it; "default" axes from a cleared chart
    // always get rebuilt.
    const QString kind = categorical ? "category" : "value";
    const QString present = chart->property(kAxesKindProperty).toString();
    if (present == kind || (present == "category" && !categorical)) {
        auto* x = qobject_cast<QValueAxis*>(axis_of(chart, Qt::Horizontal));
        auto* y = qobject_cast<QValueAxis*>(axis_of(chart, Qt::Vertical));
        // Both axes must still be value axes; otherwise the code falls through and rebuilds them.
        if (x && y) return {x, y};
    }
    remove_axes(chart);
    // QCategoryAxis derives from QValueAxis, so one pointer type serves both kinds.
    QValueAxis* x = categorical ? new QCategoryAxis : new QValueAxis;
    if (auto* category = qobject_cast<QCategoryAxis*>(x))
        category->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    auto* y = new QValueAxis;
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    chart->setProperty(kAxesKindProperty, kind);
    return {x, y};
}

// The empty, styled plot area of a cleared chart: both axes over the unit range.
void add_default_axes(QChart* chart) {
    // Unit range with six ticks, labelled 0.0, 0.2 up to 1.0 with one decimal.
    remove_axes(chart);
    auto* x = new QValueAxis;
    auto* y = new QValueAxis;
    x->setRange(0, 1);
    y->setRange(0, 1);
    x->setLabelFormat("%.1f");
    y->setLabelFormat("%.1f");
    x->setTickCount(6);
    y->setTickCount(6);
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    chart->setProperty(kAxesKindProperty, QString("default"));
}

// Positions of text values: known texts keep their position, new ones take the next free one.
std::vector<double> category_positions(QChart* chart, const std::vector<QString>& texts) {
    // With stored ["Mon", "Tue"], texts ["Tue", "Wed", "Tue"] give positions 1, 2, 1 and the
    // stored list becomes ["Mon", "Tue", "Wed"].
    QStringList categories = chart->property(kCategoriesProperty).toStringList();
    QHash<QString, int> index;
    for (int i = 0; i < categories.size(); ++i) index.insert(categories[i], i);
    std::vector<double> positions;
    positions.reserve(texts.size());
    for (const QString& text : texts) {
        auto it = index.find(text);
        if (it == index.end()) {
            // A new text takes the next free index; a repeat within the same call finds it in the
            // index and reuses it.
            it = index.insert(text, static_cast<int>(categories.size()));
            categories.append(text);
        }
        positions.push_back(it.value());
    }
    chart->setProperty(kCategoriesProperty, categories);
    return positions;
}

std::vector<double> x_positions(QChart* chart, const XData& x) {
    // Numbers pass through as they are; texts become category positions, which also extends the
    // chart's category list.
    return x.is_text() ? category_positions(chart, x.texts()) : x.numbers();
}

void set_category_labels(QCategoryAxis* axis, const QStringList& categories) {
    // All old labels go first, so the appended ones start from an empty axis.
    for (const QString& label : axis->categoriesLabels()) axis->remove(label);
    axis->setStartValue(-0.5);
    const int n = static_cast<int>(categories.size());
    // ceil(n / 12): 30 categories give step 3, labels at 0, 3 up to 27, ten in all.
    const int step = std::max(1, (n + kMaxCategoryLabels - 1) / kMaxCategoryLabels);
    for (int i = 0; i < n; i += step) {
        // Equal labels would be merged by the axis: make repeats distinct with invisible spaces.
        QString label = categories[i];
        while (axis->categoriesLabels().contains(label)) label += QChar(0x200B);
        axis->append(label, i);
    }
}

// Decimals to show for a tick interval: 0.25 gives 1, 0.05 gives 2, 20 gives 0 after clamping; the
// small epsilon keeps exact powers of ten from gaining a decimal, so 0.1 gives 1.
int decimals_for_interval(double interval) {
    // Zero, negative, NaN or infinite intervals fall back to one decimal.
    if (!(interval > 0) || !std::isfinite(interval)) return 1;
    const int d = static_cast<int>(std::ceil(-std::log10(interval) - 1e-9));
    return std::clamp(d, 0, 4);
}

// Fits both axes to everything drawn on the chart.
void update_ranges(QChart* chart) {
    auto* x_axis = qobject_cast<QValueAxis*>(axis_of(chart, Qt::Horizontal));
    auto* y_axis = qobject_cast<QValueAxis*>(axis_of(chart, Qt::Vertical));
    // Pie and gauge charts lack value axes in one orientation and are left as they are.
    if (!x_axis || !y_axis) return;
    // Starting at the infinities lets the first point set both bounds; bounds still infinite
    // afterwards mean nothing was drawn.
    double x_min = std::numeric_limits<double>::infinity(), x_max = -x_min;
    double y_min = x_min, y_max = -x_min;
    bool from_zero = false, has_bars = false;
    auto take = [&](const QList<QPointF>& points) {
        for (const QPointF& p : points) {
            x_min = std::min(x_min, p.x());
            x_max = std::max(x_max, p.x());
            y_min = std::min(y_min, p.y());
            y_max = std::max(y_max, p.y());
        }
    };
    // QAreaSeries and the bar series are not QXYSeries and need their own branches;
    // QStackedBarSeries is not a QBarSeries, so the two bar branches never overlap.
    for (QAbstractSeries* series : chart->series()) {
        if (auto* xy = qobject_cast<QXYSeries*>(series)) {
            take(xy->points());
        } else if (auto* area = qobject_cast<QAreaSeries*>(series)) {
            take(area->upperSeries()->points());
            from_zero = true;
        } else if (auto* bars = qobject_cast<QBarSeries*>(series)) {
            has_bars = from_zero = true;
            for (QBarSet* set : bars->barSets()) {
                // Bars of a plain series stand at x equal to their index, matching their category
                // position.
                for (int i = 0; i < set->count(); ++i) take({QPointF(i, set->at(i))});
            }
        } else if (auto* stacked = qobject_cast<QStackedBarSeries*>(series)) {
            // A stacked bar is as tall as its layers together.
            from_zero = true;
            std::vector<double> heights;
            for (QBarSet* set : stacked->barSets()) {
                // Heights grow to the longest set: sets [1, 2] and [3] give heights 4 and 2.
                heights.resize(std::max<std::size_t>(heights.size(), static_cast<std::size_t>(set->count())));
                for (int i = 0; i < set->count(); ++i) heights[static_cast<std::size_t>(i)] += set->at(i);
            }
            for (std::size_t i = 0; i < heights.size(); ++i)
                take({QPointF(static_cast<double>(i), heights[i])});
        }
    }
    const QStringList categories = chart->property(kCategoriesProperty).toStringList();
    auto* category_axis = qobject_cast<QCategoryAxis*>(x_axis);
    if (category_axis) {
        // The category range covers every category and every drawn x: 5 categories give -0.5 to
        // 4.5, and with no categories and nothing drawn the range is -0.5 to 0.5.
        const double last =
            std::max<double>(static_cast<double>(categories.size()) - 1, std::isfinite(x_max) ? x_max : 0);
        category_axis->setRange(-0.5, std::max(last, 0.0) + 0.5);
        set_category_labels(category_axis, categories);
    } else if (std::isfinite(x_min)) {
        // 5% padding on each side; equal x values get 0.5 instead. For x from 0 to 10 the range is
        // -0.5 to 10.5 and the tick interval 2.2 gives no decimals.
        double pad = (x_max - x_min) * 0.05;
        if (pad == 0) pad = 0.5;
        x_axis->setRange(x_min - pad, x_max + pad);
        x_axis->setTickCount(6);
        x_axis->setLabelFormat(QString("%.%1f").arg(decimals_for_interval((x_max - x_min + 2 * pad) / 5)));
    } else {
        x_axis->setRange(0, 1);
    }

    // Nothing drawn: y spans 0 to 1.
    if (!std::isfinite(y_min)) {
        y_min = 0;
        y_max = 1;
    }
    // Bars and areas rise from zero, so zero must be in the range.
    if (from_zero) {
        y_min = std::min(y_min, 0.0);
        y_max = std::max(y_max, 0.0);
    }
    double span = y_max - y_min;
    // Flat data gets a span of 1 at zero or 10% of its size otherwise: a constant 50 becomes 47.5
    // to 52.5 before margins; a from-zero chart keeps its bottom and only grows upward.
    if (span == 0) {
        span = y_max == 0 ? 1.0 : std::abs(y_max) * 0.1;
        if (!from_zero) y_min -= span / 2;
        y_max += span / 2;
        span = y_max - y_min;
    }
    // Headroom: bars carry their value above them.
    const double top = y_max + span * (has_bars ? 0.15 : 0.05);
    // Charts drawn from zero with no negative value are pinned at zero; others get 5% below their
    // lowest value.
    const double bottom = from_zero && y_min >= 0 ? 0.0 : y_min - span * 0.05;
    y_axis->setRange(bottom, top);
    y_axis->setTickCount(6);
    y_axis->applyNiceNumbers();
    // applyNiceNumbers can widen the range below zero; the minimum is reset so bars still start on
    // the bottom edge.
    if (from_zero && bottom >= 0 && y_axis->min() < 0) y_axis->setMin(0);
    // Decimals follow the tick interval left after nice numbers, so labels neither repeat nor show
    // needless digits.
    const double interval = (y_axis->max() - y_axis->min()) / std::max(1, y_axis->tickCount() - 1);
    y_axis->setLabelFormat(QString("%.%1f").arg(decimals_for_interval(interval)));
}

// An empty title leaves the current title in place rather than clearing it.
void apply_title(QChart* chart, const QString& title, double point_size = 12) {
    if (title.isEmpty()) return;
    chart->setTitle(title);
    chart->setTitleFont(chart_font(point_size));
    chart->setTitleBrush(QColor(DARK_TEXT_COLOR));
}

// Empty labels are skipped, and a missing axis silently takes none.
void apply_axis_labels(QChart* chart, const QString& x_label, const QString& y_label) {
    if (!x_label.isEmpty())
        if (QAbstractAxis* x = axis_of(chart, Qt::Horizontal)) x->setTitleText(x_label);
    if (!y_label.isEmpty())
        if (QAbstractAxis* y = axis_of(chart, Qt::Vertical)) y->setTitleText(y_label);
}

void style_legend(QChart* chart) {
    QLegend* legend = chart->legend();
    legend->setFont(chart_font(9));
    legend->setLabelColor(QColor(DARK_TEXT_COLOR));
    legend->setBrush(QColor(DARK_AXES_BG));
    legend->setPen(QPen(QColor(DARK_GRID_COLOR)));
    legend->setBackgroundVisible(true);
}

// Used for series that are parts of one drawing, such as later runs of a broken line, so the
// legend shows each drawing at most once.
void hide_legend_markers(QChart* chart, QAbstractSeries* series) {
    for (QLegendMarker* marker : chart->legend()->markers(series)) marker->setVisible(false);
}

// Axes are hidden but kept, so the chart keeps its axis kind for later drawings;
// _apply_axes_dark_style shows them again.
void hide_plot_frame(QChart* chart) {
    for (QAbstractAxis* axis : chart->axes()) axis->setVisible(false);
    chart->setPlotAreaBackgroundVisible(false);
}

// Throws std::invalid_argument naming the chart and both lengths; each drawing calls it before
// touching the chart.
void require_equal(std::size_t a, std::size_t b, const char* what) {
    if (a != b)
        throw std::invalid_argument(std::string(what) + " 的两组数据长度不一致：" + std::to_string(a) +
                                    " 与 " + std::to_string(b));
}

}  // namespace

// Each text is converted from UTF-8 and the data is marked as text, so x_positions maps it to
// categories.
XData::XData(const std::vector<std::string>& texts) : is_text_(true) {
    texts_.reserve(texts.size());
    for (const auto& t : texts) texts_.push_back(QString::fromStdString(t));
}

// Fills the list on demand, so a font is never built with an empty family list before any
// ChartHelper exists.
QStringList chart_font_families() {
    if (style_families().isEmpty()) ChartHelper::set_dark_style();
    return style_families();
}

QFont chart_font(double point_size, bool bold) {
    QFont font;
    font.setFamilies(chart_font_families());
    font.setPointSizeF(point_size);
    font.setBold(bold);
    return font;
}

// Styles only the axes present at the time, so every drawing calls it after its axes are final; it
// also re-shows axes and plot background hidden by hide_plot_frame.
void _apply_axes_dark_style(QChart* chart) {
    chart->setPlotAreaBackgroundVisible(true);
    chart->setPlotAreaBackgroundBrush(QColor(DARK_AXES_BG));
    chart->setPlotAreaBackgroundPen(QPen(QColor(DARK_GRID_COLOR), 1));
    QPen grid(colour(DARK_GRID_COLOR, 0.6), 1, Qt::DashLine);
    for (QAbstractAxis* axis : chart->axes()) {
        axis->setVisible(true);
        axis->setLineVisible(true);
        axis->setLinePen(QPen(QColor(DARK_GRID_COLOR), 1));
        axis->setLabelsBrush(QColor(DARK_TEXT_SECONDARY));
        axis->setLabelsColor(QColor(DARK_TEXT_SECONDARY));
        axis->setLabelsFont(chart_font(9));
        axis->setGridLineVisible(true);
        axis->setGridLinePen(grid);
        axis->setMinorGridLineVisible(false);
        axis->setShadesVisible(false);
        axis->setTitleBrush(QColor(DARK_TEXT_COLOR));
        axis->setTitleFont(chart_font(10));
    }
}

// Lines are added to whatever the chart already holds; call ChartHelper::clear first for a fresh
// plot.
void draw_line_chart(QChart* chart, const XData& x_data, const YData& y_data,
                     const LineChartOptions& options) {
    require_equal(x_data.size(), y_data.size(), "折线图");
    style_chart_base(chart);
    const std::vector<double> xs = x_positions(chart, x_data);
    auto [x_axis, y_axis] = ensure_xy_axes(chart, x_data.is_text());

    QPen pen{QColor(options.color)};
    pen.setWidthF(1.8 * kPointToPixel);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    // A missing value breaks the line: each unbroken run is its own series with the same pen.
    std::vector<QLineSeries*> runs;
    QLineSeries* current = nullptr;
    const auto& ys = y_data.values();
    for (std::size_t i = 0; i < ys.size(); ++i) {
        if (!ys[i] || !std::isfinite(*ys[i])) {
            current = nullptr;
            continue;
        }
        if (!current) {
            current = new QLineSeries;
            runs.push_back(current);
        }
        current->append(xs[i], *ys[i]);
    }
    for (std::size_t r = 0; r < runs.size(); ++r) {
        QLineSeries* series = runs[r];
        series->setName(options.label);
        chart->addSeries(series);
        series->attachAxis(x_axis);
        series->attachAxis(y_axis);
        series->setPen(pen);
        if (!options.marker.isEmpty()) {
            series->setPointsVisible(true);
            series->setMarkerSize(4 * kPointToPixel);
        }
        // Only the first run of a labelled line keeps a legend entry.
        if (r > 0 || options.label.isEmpty()) hide_legend_markers(chart, series);
    }
    apply_title(chart, options.title);
    apply_axis_labels(chart, options.x_label, options.y_label);
    if (!options.label.isEmpty()) {
        style_legend(chart);
        chart->legend()->setVisible(true);
    }
    // Ranges are fitted after every series is in, then styled, so rebuilt axes also get the dark
    // style.
    update_ranges(chart);
    _apply_axes_dark_style(chart);
}

// seconds are epoch seconds; only points inside from..to with finite values are drawn, and a gap
// above max_gap_seconds between kept points breaks the line.
void draw_time_line_chart(QChart* chart, const std::vector<std::int64_t>& seconds,
                          const std::vector<double>& values, std::int64_t from, std::int64_t to,
                          std::int64_t max_gap_seconds, const LineChartOptions& options) {
    require_equal(seconds.size(), values.size(), "折线图");
    // An empty or reversed window widens to one minute, keeping the tick arithmetic and range
    // positive.
    if (to <= from) to = from + 60;
    style_chart_base(chart);
    // Clearing the categories makes update_ranges leave the axis unlabelled; the clock ticks below
    // replace them.
    chart->setProperty(kCategoriesProperty, QStringList());
    // A category axis lets labels stand at arbitrary minute positions.
    auto [x_axis, y_axis] = ensure_xy_axes(chart, true);

    QPen pen{QColor(options.color)};
    pen.setWidthF(1.8 * kPointToPixel);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    // Minutes from `from`: the axis keeps small numbers whatever the date.
    std::vector<QLineSeries*> runs;
    QLineSeries* current = nullptr;
    std::int64_t previous = 0;
    for (std::size_t i = 0; i < seconds.size(); ++i) {
        if (seconds[i] < from || seconds[i] > to || !std::isfinite(values[i])) continue;
        // With max_gap_seconds 120, samples at 0, 60 and 300 give runs [0, 60] and [300].
        if (!current || seconds[i] - previous > max_gap_seconds) {
            current = new QLineSeries;
            runs.push_back(current);
        }
        // A sample 90 seconds after from lands at x = 1.5.
        current->append(static_cast<double>(seconds[i] - from) / 60.0, values[i]);
        previous = seconds[i];
    }
    for (std::size_t r = 0; r < runs.size(); ++r) {
        QLineSeries* series = runs[r];
        series->setName(options.label);
        chart->addSeries(series);
        series->attachAxis(x_axis);
        series->attachAxis(y_axis);
        series->setPen(pen);
        // A run of one point shows its marker, so a lone sample stays visible.
        if (!options.marker.isEmpty() || series->count() == 1) {
            series->setPointsVisible(true);
            series->setMarkerSize(4 * kPointToPixel);
        }
        if (r > 0 || options.label.isEmpty()) hide_legend_markers(chart, series);
    }
    apply_title(chart, options.title);
    apply_axis_labels(chart, options.x_label, options.y_label);
    // This fits y; the x range and labels it sets are replaced below.
    update_ranges(chart);

    // Round clock times, at most seven of them.
    auto* axis = qobject_cast<QCategoryAxis*>(x_axis);
    for (const QString& label : axis->categoriesLabels()) axis->remove(label);
    // The smallest candidate with at most six whole steps in the span: a 2-hour span gives 1800,
    // ticks every half hour.
    const std::int64_t span = to - from;
    std::int64_t step = 86'400;
    for (const std::int64_t candidate :
         {60, 120, 300, 600, 900, 1800, 3600, 7200, 10'800, 21'600, 43'200, 86'400})
        if (span / candidate <= 6) {
            step = candidate;
            break;
        }
    // Day steps show month and day, shorter ones hour and minute; all times are read in UTC.
    const QString format = step >= 86'400 ? QStringLiteral("MM-dd") : QStringLiteral("HH:mm");
    axis->setStartValue(0);
    QStringList ticks;
    // The first tick is from rounded up to a multiple of step, so ticks fall on round UTC times:
    // from 10:07 with step 900 starts at 10:15.
    for (std::int64_t t = ((from + step - 1) / step) * step; t <= to; t += step) {
        ticks.push_back(QDateTime::fromSecsSinceEpoch(t, QTimeZone::utc()).toString(format));
        QString label = ticks.back();
        while (axis->categoriesLabels().contains(label)) label += QChar(0x200B);
        axis->append(label, static_cast<double>(t - from) / 60.0);
    }
    // The range is exactly the window in minutes, dropping the padding update_ranges added.
    axis->setRange(0, static_cast<double>(span) / 60.0);
    // The tick texts become the chart's categories, which chart_categories returns.
    chart->setProperty(kCategoriesProperty, ticks);
    _apply_axes_dark_style(chart);
}

void draw_bar_chart(QChart* chart, const std::vector<QString>& labels, const std::vector<double>& values,
                    const BarChartOptions& options) {
    require_equal(labels.size(), values.size(), "柱状图");
    style_chart_base(chart);
    // Bars stand at positions 0..n-1 whatever the chart held before.
    chart->setProperty(kCategoriesProperty, QStringList(labels.begin(), labels.end()));
    auto [x_axis, y_axis] = ensure_xy_axes(chart, true);

    // One unnamed set: the bars take no legend entry.
    auto* set = new QBarSet(QString());
    for (double v : values) set->append(v);
    set->setColor(QColor(options.color));
    set->setBorderColor(QColor(DARK_GRID_COLOR));
    set->setPen(QPen(QColor(DARK_GRID_COLOR), 0.5 * kPointToPixel));
    auto* series = new QBarSeries;
    series->append(set);
    // Bars fill 60% of each category's width.
    series->setBarWidth(0.6);
    chart->addSeries(series);
    series->attachAxis(x_axis);
    series->attachAxis(y_axis);
    set->setColor(QColor(options.color));
    hide_legend_markers(chart, series);
    // The overlay is parented to the chart, which owns it; clear deletes it.
    if (options.value_labels) new BarLabelsItem(chart, series, values);

    apply_title(chart, options.title);
    apply_axis_labels(chart, options.x_label, options.y_label);
    update_ranges(chart);
    _apply_axes_dark_style(chart);
}

void draw_stacked_bar_chart(QChart* chart, const std::vector<QString>& labels,
                            const std::vector<BarStack>& stacks, const BarChartOptions& options,
                            const QString& unit) {
    // Every layer must have one value per label; a mismatch throws before the chart is touched.
    for (const BarStack& stack : stacks) require_equal(labels.size(), stack.values.size(), "堆叠柱状图");
    style_chart_base(chart);
    chart->setProperty(kCategoriesProperty, QStringList(labels.begin(), labels.end()));
    auto [x_axis, y_axis] = ensure_xy_axes(chart, true);

    auto* series = new QStackedBarSeries;
    series->setBarWidth(0.7);
    for (const BarStack& stack : stacks) {
        auto* set = new QBarSet(stack.name);
        for (double v : stack.values) set->append(v);
        series->append(set);
    }
    chart->addSeries(series);
    series->attachAxis(x_axis);
    series->attachAxis(y_axis);
    const QList<QBarSet*> sets = series->barSets();
    for (int i = 0; i < sets.size(); ++i) {
        // Sets come back in the order they were appended, so set i takes the colour of stacks[i].
        sets[i]->setColor(QColor(stacks[static_cast<std::size_t>(i)].color));
        sets[i]->setBorderColor(QColor(DARK_GRID_COLOR));
        sets[i]->setPen(QPen(QColor(DARK_GRID_COLOR), 0.5 * kPointToPixel));
    }
    const QStringList names(labels.begin(), labels.end());
    // The series is the context object, so the connection ends with it; the tooltip shows the
    // category, the layer name, its value to two decimals and the unit.
    QObject::connect(series, &QStackedBarSeries::hovered, series,
                     [names, unit](bool status, int index, QBarSet* set) {
                         // Leaving a bar or an index outside the labels hides the tooltip.
                         if (!status || !set || index < 0 || index >= names.size()) {
                             QToolTip::hideText();
                             return;
                         }
                         QToolTip::showText(QCursor::pos(), QStringLiteral("%1  %2：%3%4")
                                                                .arg(names[index], set->label())
                                                                .arg(set->at(index), 0, 'f', 2)
                                                                .arg(unit));
                     });

    apply_title(chart, options.title);
    apply_axis_labels(chart, options.x_label, options.y_label);
    style_legend(chart);
    chart->legend()->setAlignment(Qt::AlignTop);
    chart->legend()->setVisible(true);
    update_ranges(chart);
    _apply_axes_dark_style(chart);
}

// Changes values in place and returns true only when the chart holds exactly this stacked drawing;
// otherwise it returns false without changing anything, so the chart needs a full redraw.
bool update_stacked_bar_chart(QChart* chart, const std::vector<QString>& labels,
                              const std::vector<BarStack>& stacks) {
    // A chart showing a placeholder has no bars to update.
    if (!placeholder_text(chart).isEmpty()) return false;
    const QStringList categories = chart->property(kCategoriesProperty).toStringList();
    // Labels must match the stored categories exactly, in order.
    if (categories != QStringList(labels.begin(), labels.end())) return false;
    QStackedBarSeries* series = nullptr;
    for (QAbstractSeries* item : chart->series()) {
        if (auto* stacked = qobject_cast<QStackedBarSeries*>(item))
            series = stacked;
        else
            return false;
    }
    // Layer count, names and lengths must all match before any value is changed, so a refusal
    // leaves the chart as it was.
    if (!series || series->count() != static_cast<int>(stacks.size())) return false;
    const QList<QBarSet*> sets = series->barSets();
    for (std::size_t i = 0; i < stacks.size(); ++i) {
        if (sets[static_cast<int>(i)]->label() != stacks[i].name ||
            stacks[i].values.size() != labels.size() ||
            sets[static_cast<int>(i)]->count() != static_cast<int>(labels.size()))
            return false;
    }
    // Only values that differ are replaced.
    for (std::size_t i = 0; i < stacks.size(); ++i)
        for (std::size_t k = 0; k < labels.size(); ++k)
            if (sets[static_cast<int>(i)]->at(static_cast<int>(k)) != stacks[i].values[k])
                sets[static_cast<int>(i)]->replace(static_cast<int>(k), stacks[i].values[k]);
    // Heights may have changed; the axes stay, so no restyling is needed.
    update_ranges(chart);
    return true;
}

void draw_pie_chart(QChart* chart, const std::vector<QString>& labels, const std::vector<double>& values,
                    const PieChartOptions& options) {
    // Throws on mismatched lengths or on any negative, NaN or infinite value, before the chart is
    // touched.
    require_equal(labels.size(), values.size(), "饼图");
    for (double v : values)
        if (!(v >= 0) || !std::isfinite(v)) throw std::invalid_argument("饼图的数值必须是非负数");
    style_chart_base(chart);
    // A pie has no axes; update_ranges would return early on it.
    remove_axes(chart);
    chart->setPlotAreaBackgroundVisible(false);

    double total = 0;
    for (double v : values) total += v;
    auto* names = new QPieSeries;   // names outside, and the legend
    auto* shares = new QPieSeries;  // percentages inside, same wedges on top
    for (auto* series : {names, shares}) {
        // First wedge at 12 o'clock, the others following counter-clockwise.
        series->setPieStartAngle(360);
        series->setPieEndAngle(0);
        // Both series share angles and size, so their wedges coincide.
        series->setPieSize(options.size);
    }
    // The percentages ride on a ring over the outer half of the pie: Qt centres an inside label
    // between hole and rim, so they stand at three quarters of the radius, clear of the centre where
    // slim wedges meet.
    shares->setHoleSize(options.size / 2);
    int small_slices = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        QString colour_text;
        // A given colour list is cycled by index; otherwise the 8-colour default palette cycles,
        // so ten wedges take colours 0 to 7, then 0 and 1.
        if (options.colors && !options.colors->empty())
            colour_text = (*options.colors)[i % options.colors->size()];
        else
            colour_text = DEFAULT_PALETTE[i % 8];
        // With a zero total every wedge shows 0.0%.
        const double percent = total > 0 ? values[i] / total * 100.0 : 0.0;
        QPieSlice* outer = names->append(labels[i], values[i]);
        QPieSlice* inner = shares->append(QString::asprintf("%.1f%%", percent), values[i]);
        for (QPieSlice* slice : {outer, inner}) {
            slice->setBrush(QColor(colour_text));
            // Borders in the figure background colour separate the wedges.
            slice->setPen(QPen(QColor(DARK_FIGURE_BG), 1));
            slice->setLabelVisible(true);
        }
        outer->setLabelPosition(QPieSlice::LabelOutside);
        outer->setLabelColor(QColor(DARK_TEXT_COLOR));
        outer->setLabelFont(chart_font(9));
        outer->setLabelArmLengthFactor(0.12);
        inner->setLabelPosition(QPieSlice::LabelInsideHorizontal);
        inner->setLabelColor(QColor("#ffffff"));
        inner->setLabelFont(chart_font(10));
        // The top wedges draw no border, leaving the lower series' border visible.
        inner->setPen(Qt::NoPen);
        // A wedge too slim to hold its percentage carries it outside, after its name. Slim wedges
        // lie side by side (the small losses): their labels stand out at staggered distances, so
        // that neighbours do not write over each other.
        if (total > 0 && percent < kSmallSlicePercent) {
            outer->setLabelVisible(false);
            inner->setLabel(labels[i] + QStringLiteral(" ") + inner->label());
            inner->setLabelPosition(QPieSlice::LabelOutside);
            inner->setLabelColor(QColor(DARK_TEXT_COLOR));
            inner->setLabelFont(chart_font(9));
            // Arm lengths cycle 0.12, 0.42, 0.72 over successive slim wedges; the fourth returns
            // to 0.12.
            inner->setLabelArmLengthFactor(0.12 + 0.3 * (small_slices++ % 3));
        }
    }
    chart->addSeries(names);
    chart->addSeries(shares);
    // Only the names series keeps legend entries, so each wedge is listed once.
    hide_legend_markers(chart, shares);
    apply_title(chart, options.title);
    style_legend(chart);
    chart->legend()->setAlignment(Qt::AlignRight);
    chart->legend()->setVisible(true);
}

void draw_area_chart(QChart* chart, const XData& x_data, const YData& y_data,
                     const AreaChartOptions& options) {
    require_equal(x_data.size(), y_data.size(), "面积图");
    style_chart_base(chart);
    const std::vector<double> xs = x_positions(chart, x_data);
    auto [x_axis, y_axis] = ensure_xy_axes(chart, x_data.is_text());

    auto* upper = new QLineSeries;
    auto* lower = new QLineSeries;
    auto* line = new QLineSeries;
    const auto& ys = y_data.values();
    // Missing or non-finite values are drawn as zero, so unlike a line chart the area never
    // breaks.
    for (std::size_t i = 0; i < ys.size(); ++i) {
        const double y = ys[i] && std::isfinite(*ys[i]) ? *ys[i] : 0.0;
        upper->append(xs[i], y);
        lower->append(xs[i], 0.0);
        line->append(xs[i], y);
    }
    auto* area = new QAreaSeries(upper, lower);
    // Both boundary series belong to the area and are deleted with it.
    upper->setParent(area);
    lower->setParent(area);
    chart->addSeries(area);
    area->attachAxis(x_axis);
    area->attachAxis(y_axis);
    area->setBrush(colour(options.color, 0.4));
    area->setPen(Qt::NoPen);
    // The outline series is added after the area, so it is drawn over the fill with its point
    // markers.
    chart->addSeries(line);
    line->attachAxis(x_axis);
    line->attachAxis(y_axis);
    line->setPen(QPen(QColor(options.color), 1.5 * kPointToPixel));
    line->setPointsVisible(true);
    line->setMarkerSize(3 * kPointToPixel);
    // Neither the area nor its outline takes a legend entry.
    hide_legend_markers(chart, area);
    hide_legend_markers(chart, line);

    apply_title(chart, options.title);
    apply_axis_labels(chart, options.x_label, options.y_label);
    update_ranges(chart);
    _apply_axes_dark_style(chart);
}

void draw_gauge_chart(QChart* chart, double value, double max_val, const GaugeChartOptions& options) {
    // Also refuses NaN, which fails the comparison.
    if (!(max_val > 0)) throw std::invalid_argument("仪表盘的最大值必须大于 0");
    style_chart_base(chart);
    hide_plot_frame(chart);
    // Owned by the chart as its parent; the value, maximum and thresholds are copied into the
    // item.
    new GaugeItem(chart, value, max_val, options.warning_threshold, options.critical_threshold);
    apply_title(chart, options.title, 11);
}

// Hides the axes and adds the message overlay; series already on the chart are not removed.
void draw_placeholder(QChart* chart, const QString& text, double point_size, const QString& color) {
    hide_plot_frame(chart);
    new PlaceholderItem(chart, text, point_size, QColor(color));
}

// Text of the first placeholder found, or an empty string when none is present.
QString placeholder_text(const QChart* chart) {
    for (OverlayItem* item : overlays(chart))
        if (auto* placeholder = dynamic_cast<PlaceholderItem*>(item)) return placeholder->text();
    return {};
}

// Texts of all overlays, each overlay's texts in order.
QStringList overlay_texts(const QChart* chart) {
    QStringList texts;
    for (OverlayItem* item : overlays(chart)) texts += item->texts();
    return texts;
}

QStringList chart_categories(const QChart* chart) {
    return chart->property(kCategoriesProperty).toStringList();
}

// ---- ChartHelper ---------------------------------------------------------------------------------

namespace {

// The view asks for the figure size; the frame it sits in decides the real size.
class ChartCanvas final : public QChartView {
public:
    ChartCanvas(QChart* chart, QWidget* parent, QSize hint) : QChartView(chart, parent), hint_(hint) {}
    // A fixed size hint: figsize times 100, so (6, 3) asks for 600 by 300 pixels.
    QSize sizeHint() const override { return hint_; }

private:
    QSize hint_;
};

}  // namespace

// Replaces the process-wide family list; every ChartHelper constructor calls it.
void ChartHelper::set_dark_style() {
    style_families() = {"Microsoft YaHei", "SimHei",           "Noto Sans CJK SC", "WenQuanYi Zen Hei",
                        "PingFang SC",     "Arial Unicode MS", "DejaVu Sans"};
}

ChartHelper::ChartHelper(QWidget* parent_frame, const QString& title, std::pair<double, double> figsize,
                         bool show_toolbar) {
    set_dark_style();
    chart_ = new QChart;
    style_chart_base(chart_);
    chart_->legend()->setVisible(false);
    add_default_axes(chart_);
    _apply_axes_dark_style(chart_);

    // figsize is in units of 100 pixels, as at 100 dots per inch.
    const QSize hint(static_cast<int>(figsize.first * 100), static_cast<int>(figsize.second * 100));
    auto* canvas = new ChartCanvas(chart_, parent_frame, hint);
    canvas->setRenderHint(QPainter::Antialiasing);
    canvas->setBackgroundBrush(QColor(DARK_FIGURE_BG));
    canvas->setFrameShape(QFrame::NoFrame);
    canvas->setStyleSheet(QStringLiteral("background: %1; border: 0px;").arg(DARK_FIGURE_BG));
    canvas->setMinimumSize(120, 80);
    canvas->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    canvas_ = canvas;

    // Reuses the frame's layout if it has one, else creates a margin-free vertical one; the canvas
    // is appended to it.
    QLayout* layout = parent_frame->layout();
    if (!layout) {
        layout = new QVBoxLayout(parent_frame);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }
    layout->addWidget(canvas);

    // The toolbar sits below the canvas; rubber-band selection on the canvas zooms as well.
    if (show_toolbar) {
        auto* bar = new QWidget(parent_frame);
        auto* row = new QHBoxLayout(bar);
        row->setContentsMargins(4, 2, 4, 2);
        auto add = [&](const QString& text, auto action) {
            auto* button = new QToolButton(bar);
            button->setText(text);
            button->setCursor(Qt::PointingHandCursor);
            // The bar is the context object, so the connections end when the bar is deleted.
            QObject::connect(button, &QToolButton::clicked, bar, action);
            row->addWidget(button);
        };
        // The lambdas capture the chart pointer, not this, so they do not depend on the
        // ChartHelper object.
        QChart* chart = chart_;
        add(QStringLiteral("放大"), [chart] { chart->zoomIn(); });
        add(QStringLiteral("缩小"), [chart] { chart->zoomOut(); });
        add(QStringLiteral("复位"), [chart] { chart->zoomReset(); });
        row->addStretch(1);
        canvas->setRubberBand(QChartView::RectangleRubberBand);
        layout->addWidget(bar);
        toolbar_ = bar;
    }
    // Set last, when the default axes and style are in place.
    if (!title.isEmpty()) set_title(title);
}

// Schedules a repaint of the view; without a canvas it does nothing.
void ChartHelper::draw() {
    if (canvas_) canvas_->viewport()->update();
}

// Back to the state the constructor leaves: no series, overlays, title or categories, legend
// hidden and at the bottom, where stacked and pie charts moved it, and default axes.
void ChartHelper::clear() {
    chart_->removeAllSeries();
    // The overlays are collected before any is deleted, so deleting does not disturb the walk over
    // the children.
    for (OverlayItem* item : overlays(chart_)) delete item;
    chart_->setTitle(QString());
    chart_->setProperty(kCategoriesProperty, QStringList());
    chart_->legend()->setVisible(false);
    chart_->legend()->setAlignment(Qt::AlignBottom);
    style_chart_base(chart_);
    add_default_axes(chart_);
    _apply_axes_dark_style(chart_);
    draw();
}

// Like apply_title, an empty text keeps the present title.
void ChartHelper::set_title(const QString& title) { apply_title(chart_, title); }

// An empty label keeps the present axis title; without an axis nothing changes.
void ChartHelper::set_xlabel(const QString& label) { apply_axis_labels(chart_, label, QString()); }

void ChartHelper::set_ylabel(const QString& label) { apply_axis_labels(chart_, QString(), label); }

}  // namespace ergovant
