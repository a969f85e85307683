/*
 * Builds the pieces of the analysis pages' forms: an entry stacked over its hidden error label,
 * bold row captions and flat coloured action buttons, plus helpers that show a check's outcome and
 * trim typed text. entry_field's widgets all belong to its holder, so the caller places only the
 * holder and keeps the entry and error pointers for reading text and calling show_entry_error.
 */
#include "ui/page_entry.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/common.h"
#include "base/config.h"
#include "ui/page_widgets.h"
#include "ui/theme.h"

namespace ergovant {

using namespace config;

EntryField entry_field(QWidget* parent, const QString& caption, int width_chars) {
    EntryField field;
    field.holder = new QWidget(parent);
    // A number or a date needs no more; on a wide window the entries would otherwise stretch far
    // from their captions and buttons.
    field.holder->setMaximumWidth(420);
    auto* column = new QVBoxLayout(field.holder);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* line = new QHBoxLayout;
    line->setSpacing(6);
    line->addWidget(colored_label(field.holder, caption, page_font(10), COLOR_TEXT_SECONDARY, COLOR_BG,
                                  Qt::AlignRight | Qt::AlignVCenter));
    field.entry = new QLineEdit(field.holder);
    field.entry->setFont(page_font(10));
    // The minimum width is width_chars digit widths plus 12 pixels; with a 7-pixel digit and
    // width_chars 10 that gives 82 pixels.
    field.entry->setMinimumWidth(
        QFontMetrics(page_font(10)).horizontalAdvance(QLatin1Char('0')) * width_chars + 12);
    // Stretch factor 1 lets the entry, not the caption, take any extra width up to the holder's
    // 420-pixel cap.
    line->addWidget(field.entry, 1);
    column->addLayout(line);
    field.error = colored_label(field.holder, QString(), page_font(9), COLOR_ALARM, COLOR_BG,
                                Qt::AlignLeft | Qt::AlignTop);
    field.error->setWordWrap(true);
    field.error->setVisible(false);
    column->addWidget(field.error);
    return field;
}

QLabel* row_caption(QWidget* parent, const QString& text) {
    auto* label = colored_label(parent, text, page_font(10, true), COLOR_TEXT_PRIMARY, COLOR_BG,
                                Qt::AlignLeft | Qt::AlignVCenter);
    // Sized to one fixed caption text plus 4 pixels, so stacked rows whose captions are no wider
    // start their fields at the same place.
    label->setMinimumWidth(QFontMetrics(page_font(10, true)).horizontalAdvance(QStringLiteral("碳排放因子")) +
                           4);
    return label;
}

QPushButton* entry_button(QWidget* parent, const QString& text, std::string_view color) {
    auto* button = new QPushButton(text, parent);
    button->setFont(page_font(10, true));
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    // Without this, a button inside a dialog could become the default and fire when Enter is
    // pressed in an entry.
    button->setAutoDefault(false);
    button->setStyleSheet(
        QStringLiteral("QPushButton { background-color: %1; color: %2; border: 0px; padding: 4px 14px; }"
                       "QPushButton:hover, QPushButton:pressed { background-color: %3; color: %4; }")
            .arg(to_qstring(color), to_qstring(COLOR_BG), to_qstring(COLOR_BORDER),
                 to_qstring(COLOR_TEXT_PRIMARY)));
    return button;
}

void show_entry_error(QLabel* error, const CheckResult& check) {
    error->setText(QString::fromStdString(check.message));
    // The text is set even on a pass, but the label is shown only when the check failed.
    error->setVisible(!check.passed);
}

std::string trimmed(const QString& text) {
    const QByteArray utf8 = text.trimmed().toUtf8();
    return std::string(
        trim_blanks(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size()))));
}

}  // namespace ergovant
