#pragma once
// The status dot of a strategy card.
//
// Main thread only.

#include <QColor>
#include <QWidget>

namespace ergovant {

// The round status dot of a strategy card: a filled circle 10 pixels across on a 12 x 12 area.
class StatusDot final : public QWidget {
public:
    explicit StatusDot(QWidget* parent);
    QColor color() const { return color_; }
    void set_color(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor color_;
};

}  // namespace ergovant
