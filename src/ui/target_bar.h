#pragma once
// The target bar of the carbon page.
//
// Main thread only.

#include <QColor>
#include <QWidget>

namespace ergovant {

// This year's net emissions as a share of the annual target: a bar filled up to the share (at most
// the whole width) in the colour of the verdict, with a tick where a year on track would stand now.
class TargetBar final : public QWidget {
public:
    explicit TargetBar(QWidget* parent);
    void set_progress(double progress_percent, double elapsed_percent, const QColor& color);
    void clear_progress();

    double progress_percent() const { return progress_; }
    double elapsed_percent() const { return elapsed_; }
    QColor color() const { return color_; }
    bool has_progress() const { return shown_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double progress_ = 0.0;
    double elapsed_ = 0.0;
    QColor color_;
    bool shown_ = false;
};

}  // namespace ergovant
