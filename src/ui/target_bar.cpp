/*
 * Paints a fixed-height progress track. set_progress stores the two percentages and the colour,
 * then schedules a repaint, and clear_progress hides the fill and the tick. paintEvent always
 * draws the empty track, and adds the clamped fill and the elapsed tick only while a progress is
 * shown.
 */
#include "ui/target_bar.h"

#include <QPainter>
#include <algorithm>

#include "base/config.h"
#include "ui/theme.h"

namespace ergovant {

using namespace config;

TargetBar::TargetBar(QWidget* parent) : QWidget(parent) {
    // Equal minimum and maximum pin the height at 26 pixels, while the width follows the layout.
    setMinimumHeight(26);
    setMaximumHeight(26);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void TargetBar::set_progress(double progress_percent, double elapsed_percent, const QColor& color) {
    progress_ = progress_percent;
    elapsed_ = elapsed_percent;
    color_ = color;
    shown_ = true;
    update();
}

void TargetBar::clear_progress() {
    shown_ = false;
    update();
}

void TargetBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The track is inset 1 pixel at the sides and 5 at top and bottom, which leaves a
    // 16-pixel-high bar.
    const QRectF track = QRectF(rect()).adjusted(1, 5, -1, -5);
    painter.setPen(QPen(QColor(to_qstring(COLOR_BORDER)), 1));
    painter.setBrush(QColor(to_qstring(COLOR_BG_SECONDARY)));
    painter.drawRoundedRect(track, 4, 4);
    if (!shown_) return;
    // Progress outside 0..100 is clamped, so 150 fills the whole track and a negative value draws
    // no fill.
    const double share = std::clamp(progress_ / 100.0, 0.0, 1.0);
    if (share > 0) {
        QRectF filled = track;
        filled.setWidth(track.width() * share);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color_);
        painter.drawRoundedRect(filled, 4, 4);
    }
    // Where a year on track stands today.
    const double x = track.left() + track.width() * std::clamp(elapsed_ / 100.0, 0.0, 1.0);
    painter.setPen(QPen(QColor(to_qstring(COLOR_TEXT_PRIMARY)), 2));
    // The 2-pixel tick spans almost the full widget height, past the track's 5-pixel insets.
    painter.drawLine(QPointF(x, 1), QPointF(x, height() - 1));
}

}  // namespace ergovant
