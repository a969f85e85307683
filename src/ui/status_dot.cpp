/*
 * Draws a small round status indicator whose fill colour callers change through set_color.
 */
#include "ui/status_dot.h"

#include <QPainter>

#include "base/config.h"
#include "ui/theme.h"

namespace ergovant {

using namespace config;

// Starts in the secondary text colour, so a dot never set by a refresh looks neutral.
StatusDot::StatusDot(QWidget* parent) : QWidget(parent), color_(to_qstring(COLOR_TEXT_SECONDARY)) {
    setFixedSize(12, 12);
    setAttribute(Qt::WA_TranslucentBackground);
}

void StatusDot::set_color(const QColor& color) {
    color_ = color;
    update();
}

void StatusDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color_);
    // The 1-pixel inset keeps the antialiased edge of the 10-pixel circle inside the 12 x 12
    // widget.
    painter.drawEllipse(QRectF(1, 1, 10, 10));
}

}  // namespace ergovant
