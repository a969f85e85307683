#pragma once
// The dark look of the whole program: one style sheet built from the eleven colour constants, laid
// over the Fusion style, and the font families of the window, the pages and the charts.
//
// Main thread only (it touches the application object).

#include <QColor>
#include <QFont>
#include <QString>
#include <QStringList>
#include <string>
#include <string_view>

class QApplication;
class QLabel;

namespace ergovant {

// UTF-8 text of the core into a Qt string.
inline QString to_qstring(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
inline std::string to_std_string(const QString& text) { return text.toStdString(); }

// "Microsoft YaHei UI" where it exists, then the CJK families Debian installs, so that Simplified
// Chinese shapes are picked (with Noto CJK installed, Qt would otherwise choose the Japanese cut).
QStringList window_font_families();
// "Microsoft YaHei" first: the pages' family.
QStringList page_font_families();

QFont window_font(double point_size, bool bold = false);
QFont page_font(double point_size, bool bold = false);

// Row height of table views on the dark theme.
inline constexpr int TABLE_ROW_HEIGHT = 28;

// The application-wide style sheet (classic defaults and the themed widget kinds, plus the window's
// own parts, which are found by object name and by the "navButton"/"active" properties).
QString build_style_sheet();

// Fusion style, dark palette, window font at 10 points and the style sheet.
void apply_theme(QApplication& app);

// Gives a label its text colour and background through its own style sheet, which outranks the
// application sheet. label_color() reads the colour back as the widget shows it.
void set_label_colors(QLabel* label, std::string_view text_color, std::string_view background);
QColor label_color(QLabel* label);

}  // namespace ergovant
