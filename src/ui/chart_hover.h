#pragma once
// Reading aids for a drawn chart.
//
// Values under the pointer: a tooltip over the points of the line series and the bars of a chart,
// "<category>\n<series>：<value> <unit>", so that a reader gets the number without guessing it
// from the grid. Call it after drawing; the next clear() removes the series and their connections.
//
// Main thread only.

#include <QString>

class QChart;

namespace ergovant {

void show_values_on_hover(QChart* chart, const QString& unit, int decimals = 2);

// A chart whose values are none of them negative gets a vertical axis from zero: an axis reaching
// below zero would suggest a negative value (the helper pads the range by 5 % either side).
void start_at_zero_unless_negative(QChart* chart);

// The tooltip text for one value, as show_values_on_hover writes it.
QString hover_text(const QString& category, const QString& series_name, double value, const QString& unit,
                   int decimals);

}  // namespace ergovant
