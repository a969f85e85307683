/*
 * Maps each hour of a day to a tariff period and paints the result. set_hours checks the two
 * hour-range texts, classifies hours 0-23 once into periods_, and asks for a repaint; paintEvent
 * and period() only read that cached array. While either text is refused, periods_ is empty, so
 * period() gives no value and the paint falls back to border-coloured cells under a centred
 * message.
 */
#include "ui/hour_strip.h"

#include <QPainter>

#include "base/common.h"
#include "base/config.h"
#include "base/validators.h"
#include "ui/theme.h"

namespace ergovant {

using namespace config;

// Any period other than exactly "peak" or "valley", including an empty text, takes the warning
// colour.
std::string_view tariff_period_color(std::string_view period) {
    if (period == "peak") return COLOR_ALARM;
    if (period == "valley") return COLOR_NORMAL;
    return COLOR_WARNING;
}

HourStrip::HourStrip(QWidget* parent) : QWidget(parent) {
    setMinimumHeight(44);
    // At least 16 pixels for each of the 24 hour cells.
    setMinimumWidth(24 * 16);
}

void HourStrip::set_hours(const std::string& peak_hours, const std::string& valley_hours) {
    if (!validate_hours_str(peak_hours) || !validate_hours_str(valley_hours)) {
        periods_.reset();
    } else {
        const auto peak = hours_to_ranges(peak_hours);
        const auto valley = hours_to_ranges(valley_hours);
        std::array<std::string, 24> periods;
        // Each hour is classified once here, so painting never parses the range texts again.
        for (int h = 0; h < 24; ++h) periods[static_cast<std::size_t>(h)] = get_time_period(h, peak, valley);
        periods_ = periods;
    }
    update();
}

std::optional<std::string> HourStrip::period(int hour) const {
    if (!periods_ || hour < 0 || hour > 23) return std::nullopt;
    return (*periods_)[static_cast<std::size_t>(hour)];
}

void HourStrip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(to_qstring(COLOR_BG)));
    // The cell width is fractional. For example, at 480 pixels each cell is 20 wide, and the
    // bottom 18 pixels hold the hour numbers.
    const double cell = width() / 24.0;
    const int bar_height = height() - 18;
    painter.setFont(page_font(8));
    for (int h = 0; h < 24; ++h) {
        const QRectF box(h * cell, 0, cell, bar_height);
        const QColor fill =
            periods_ ? QColor(to_qstring(tariff_period_color((*periods_)[static_cast<std::size_t>(h)])))
                     : QColor(to_qstring(COLOR_BORDER));
        // Half a pixel off each side leaves a thin gap between neighbouring cells.
        painter.fillRect(box.adjusted(0.5, 0, -0.5, 0), fill);
        painter.setPen(QColor(to_qstring(COLOR_TEXT_SECONDARY)));
        painter.drawText(QRectF(h * cell, bar_height, cell, 18), Qt::AlignCenter, QString::number(h));
    }
    if (!periods_) {
        const QString message = QStringLiteral("时段有误，无法预览");
        const QRectF area(0, 0, width(), bar_height);
        const QRectF text_box = painter.boundingRect(area, Qt::AlignCenter, message).adjusted(-8, -2, 8, 2);
        painter.fillRect(text_box, QColor(to_qstring(COLOR_BG_SECONDARY)));
        painter.setPen(QColor(to_qstring(COLOR_ALARM)));
        painter.drawText(area, Qt::AlignCenter, message);
    }
}
}  // namespace ergovant
