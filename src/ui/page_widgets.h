#pragma once
// Small building blocks that the pages and their forms share, so that no page borrows them from
// another page: plain coloured frames, labels with their own colours, the titled box, a scrolling
// body for a page, the action button, the check-box style, labels and entries of the forms and the
// texts and measures they are filled with, and the guard of one refresh step.
//
// Main thread only (they create widgets); guarded_step, trim_text, value_text and char_width may
// run anywhere.

#include <QtCore/qnamespace.h>

#include <QString>
#include <exception>
#include <string>
#include <string_view>

#include "base/console.h"
#include "base/row.h"

class QFont;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace ergovant {

// A frame named `name` with its own background and, when given, a one-pixel border.
QFrame* plain_frame(QWidget* parent, const char* name, std::string_view background,
                    std::string_view border = {});

// A label with its font, alignment and colours (set through its own style sheet).
QLabel* colored_label(QWidget* parent, const QString& text, const QFont& font, std::string_view color,
                      std::string_view background, Qt::Alignment alignment = Qt::AlignCenter);

// A titled frame on the page background: border in COLOR_BORDER, title bold 10 points in
// COLOR_TEXT_PRIMARY.
QGroupBox* titled_box(QWidget* parent, const char* name, const QString& title);

// A titled box across the page holding a strip of fixed height: `holder` goes into the page's
// layout (10 pixels from the sides, 5 above, 10 below), `strip` receives the content.
struct TitledStrip {
    QFrame* holder = nullptr;
    QFrame* strip = nullptr;
};
TitledStrip titled_strip(QWidget* parent, const char* name, const QString& title, int strip_height);

// Gives `page` a vertical layout holding a scroll area and returns the widget to build the page on.
// The body fills the page; when the window is smaller than the page's content needs, scroll bars
// appear instead of widgets being squeezed over each other.
QWidget* scrolling_body(QWidget* page);

// The text trimmed of surrounding white space, Unicode spaces included.
std::string trim_text(const QString& text);

// The text of a stored value; the empty text for none.
QString value_text(const Value& value);

// The width of `chars` average characters of the font (the digit zero, as character widths go).
int char_width(const QFont& font, int chars);

// A label in the page font of `points`, in `color` on the page background.
QLabel* form_label(QWidget* parent, const QString& text, std::string_view color, double points, bool bold,
                   Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter);

// A left-aligned label in `color` on the page background (its colours through its own style sheet).
QLabel* text_label(QWidget* parent, const QString& text, std::string_view color, double points = 10,
                   bool bold = false);

// The place of a refused entry's reason: empty, in the danger colour, wrapping.
QLabel* error_text_label(QWidget* parent);

// An entry `chars` digits wide, framed in the border colour on the secondary background.
QLineEdit* boxed_entry(QWidget* parent, int chars);

// The pages' action button: its text in `color` on the secondary background, the border colour
// when hovered or pressed; hand cursor.
QPushButton* action_button(QWidget* parent, const QString& text, std::string_view color);

// The style of the pages' check boxes: a box that shows on the dark background (Fusion draws it
// nearly invisible there), filled with the accent colour when checked.
QString checkbox_style();

// Runs one step of a refresh: a failure becomes one line on standard output, the failure text
// followed by the error's text, and goes no further.
template <class Step>
void guarded_step(std::string_view failure_text, Step&& step) {
    try {
        step();
    } catch (const std::exception& e) {
        print_line(std::string(failure_text) + e.what());
    } catch (...) {
        print_line(std::string(failure_text) + "未知错误");
    }
}

}  // namespace ergovant
