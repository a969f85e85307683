#pragma once
// The tariff periods of a day's hours, drawn as a strip.
//
// Main thread only.

#include <QWidget>
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace ergovant {

// The colour of a tariff period ("peak", "valley", anything else flat): the same as the fills of
// the cost report.
std::string_view tariff_period_color(std::string_view period);

// The 24 hours of a day in a row, each cell in the colour of its tariff period (peak, valley,
// flat), or all grey with a message when the hour texts cannot be read.
class HourStrip final : public QWidget {
public:
    explicit HourStrip(QWidget* parent);
    // Classifies the hours by the two hour-range texts; a text that the validator refuses leaves
    // the strip grey (period() then gives no value).
    void set_hours(const std::string& peak_hours, const std::string& valley_hours);
    // "peak", "valley" or "flat" of an hour 0-23, or no value while the texts are refused.
    std::optional<std::string> period(int hour) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<std::array<std::string, 24>> periods_;
};

}  // namespace ergovant
