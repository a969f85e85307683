/*
 * Adds hover tooltips to a chart's line and bar series, and pulls the vertical axis of a chart
 * with no negative line values down to zero. show_values_on_hover walks the chart's series once.
 * It connects each line series' hovered signal, and each bar set's hovered signal, to a lambda
 * that finds the category for the hovered index and builds the text through hover_text. The
 * lambdas capture the chart and call chart_categories on every hover, so they read the categories
 * as they are at that moment. start_at_zero_unless_negative reads only line-series points and
 * changes only a first vertical axis that is a QValueAxis.
 */
#include "ui/chart_hover.h"

#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QCursor>
#include <QToolTip>
#include <QValueAxis>
#include <QXYSeries>
#include <algorithm>
#include <cmath>

#include "base/common.h"
#include "ui/chart_helper.h"

namespace ergovant {

QString hover_text(const QString& category, const QString& series_name, double value, const QString& unit,
                   int decimals) {
    // The value is formatted first, then the series name joins it with a full-width colon, the
    // unit follows after a space, and the category goes on a line of its own above. With category
    // "3", name "峰时" and unit "元", the text is "3\n峰时：<number> 元". Empty parts drop out along with
    // their separators.
    const QString number = QString::fromStdString(format_number(value, decimals));
    QString line = series_name.isEmpty() ? number : series_name + QStringLiteral("：") + number;
    if (!unit.isEmpty()) line += QLatin1Char(' ') + unit;
    return category.isEmpty() ? line : category + QLatin1Char('\n') + line;
}

void show_values_on_hover(QChart* chart, const QString& unit, int decimals) {
    if (!chart) return;
    for (QAbstractSeries* series : chart->series()) {
        if (auto* xy = qobject_cast<QXYSeries*>(series)) {
            QObject::connect(
                xy, &QXYSeries::hovered, xy, [chart, xy, unit, decimals](const QPointF& at, bool on) {
                    // Leaving the series hides whatever tooltip is showing; this fires for every
                    // hovered series.
                    if (!on) {
                        QToolTip::hideText();
                        return;
                    }
                    // The pointer is somewhere on the line: name the nearest point.
                    const QList<QPointF> points = xy->points();
                    if (points.isEmpty()) return;
                    QPointF nearest = points.first();
                    // Only the x distance counts. The strict comparison keeps the earlier point
                    // when two points are equally near.
                    for (const QPointF& p : points)
                        if (std::abs(p.x() - at.x()) < std::abs(nearest.x() - at.x())) nearest = p;
                    const QStringList categories = chart_categories(chart);
                    // The x value is rounded to a category index, so x 2.6 gives index 3. An index
                    // outside the categories leaves the category empty, and the tooltip then has
                    // no category line.
                    const int index = static_cast<int>(std::lround(nearest.x()));
                    const QString category =
                        index >= 0 && index < categories.size() ? categories[index] : QString();
                    QToolTip::showText(QCursor::pos(),
                                       hover_text(category, xy->name(), nearest.y(), unit, decimals));
                });
        } else if (auto* bars = qobject_cast<QBarSeries*>(series)) {
            for (QBarSet* set : bars->barSets()) {
                // One connection is made per bar set, with the set as context, so each connection
                // goes away when its set is destroyed.
                QObject::connect(
                    set, &QBarSet::hovered, set, [chart, set, unit, decimals](bool on, int index) {
                        if (!on) {
                            QToolTip::hideText();
                            return;
                        }
                        const QStringList categories = chart_categories(chart);
                        const QString category =
                            index >= 0 && index < categories.size() ? categories[index] : QString();
                        // The hovered index comes from the signal and picks both the category and
                        // the bar value set->at(index).
                        QToolTip::showText(QCursor::pos(), hover_text(category, set->label(), set->at(index),
                                                                      unit, decimals));
                    });
            }
        }
    }
}

void start_at_zero_unless_negative(QChart* chart) {
    if (!chart) return;
    double lowest = 0.0;
    bool any = false;
    for (QAbstractSeries* series : chart->series()) {
        if (auto* xy = qobject_cast<QXYSeries*>(series)) {
            for (const QPointF& p : xy->points()) {
                // The any flag lets the first point seed lowest, so the starting 0.0 never wins on
                // its own.
                lowest = any ? std::min(lowest, p.y()) : p.y();
                any = true;
            }
        }
    }
    // A chart with no line points, or with any negative value, keeps its axis as it is. Bar values
    // are not looked at here.
    if (!any || lowest < 0) return;
    const auto vertical = chart->axes(Qt::Vertical);
    auto* axis = vertical.isEmpty() ? nullptr : qobject_cast<QValueAxis*>(vertical.first());
    // An axis that already starts at zero or above needs nothing.
    if (!axis || axis->min() >= 0) return;
    // The upper end is at least 1, so an all-zero chart still gets an open range: an axis of
    // -0.05..0.05 becomes 0..1.
    axis->setRange(0, std::max(axis->max(), 1.0));
    axis->applyNiceNumbers();
}

}  // namespace ergovant
