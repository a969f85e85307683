#pragma once
// Entry fields of the forms on the analysis pages: a caption, the entry, and below it the place where
// a refused value's reason is shown in the danger colour (hidden while there is none), so that the
// reason stands beside what the user typed and the typed text stays as it was.
//
// Main thread only.

#include <QString>
#include <string>
#include <string_view>

#include "base/validators.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace ergovant {

struct EntryField {
    QWidget* holder = nullptr;  // goes into the form's layout
    QLineEdit* entry = nullptr;
    QLabel* error = nullptr;
};

// width_chars: the entry's minimum width in digits of the page font.
EntryField entry_field(QWidget* parent, const QString& caption, int width_chars);
// The bold name of a row of fields.
QLabel* row_caption(QWidget* parent, const QString& text);
// A flat button in `color` with dark text, as the pages' other action buttons.
QPushButton* entry_button(QWidget* parent, const QString& text, std::string_view color);
// Shows the check's message under its entry, or hides the place when it passed.
void show_entry_error(QLabel* error, const CheckResult& check);

// The entry's text without white space at either end (Unicode spaces included).
std::string trimmed(const QString& text);

}  // namespace ergovant
