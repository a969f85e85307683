/*
 * Builds the widgets the pages share. Each helper creates a Qt widget under the given parent,
 * gives it the page font and colours from the config constants, and returns it for the caller to
 * place in a layout. Frames and boxes scope their style sheets to an object name, so a rule set on
 * one widget does not spread to its children. titled_strip and scrolling_body assemble several of
 * these pieces and return only the parts the caller fills. The text helpers convert between
 * QString and the std::string and Value types used elsewhere.
 */
#include "ui/page_widgets.h"

#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "base/common.h"
#include "base/config.h"
#include "ui/theme.h"

namespace ergovant {

using namespace config;

// The selector QFrame#name limits the rules to this one frame. A bare QFrame rule would also reach
// every child frame, labels included, since QLabel derives from QFrame. An empty border leaves the
// border rule out entirely.
QFrame* plain_frame(QWidget* parent, const char* name, std::string_view background, std::string_view border) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(name);
    // arg with two QString arguments fills %1 and %2 in a single pass, so a percent sign inside
    // the name or colour is never taken for a later placeholder.
    QString sheet = QStringLiteral("QFrame#%1 { background-color: %2; ").arg(name, to_qstring(background));
    if (!border.empty()) sheet += QStringLiteral("border: 1px solid %1; ").arg(to_qstring(border));
    // The closing brace is appended last so that the optional border rule falls inside the same
    // selector block.
    frame->setStyleSheet(sheet + "}");
    return frame;
}

QLabel* colored_label(QWidget* parent, const QString& text, const QFont& font, std::string_view color,
                      std::string_view background, Qt::Alignment alignment) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    label->setAlignment(alignment);
    // The colours go on through the label's own style sheet, so they are not inherited from the
    // parent's palette.
    set_label_colors(label, color, background);
    return label;
}

QGroupBox* titled_box(QWidget* parent, const char* name, const QString& title) {
    auto* box = new QGroupBox(title, parent);
    box->setObjectName(name);
    box->setFont(page_font(10, true));
    // The box and its ::title subcontrol both use the page background, so the title is painted
    // over the frame line. margin-top reserves the 10 pixels above the border where the title
    // sits, since subcontrol-origin is the margin.
    box->setStyleSheet(
        QStringLiteral("QGroupBox#%1 { background-color: %2; border: 1px solid %3; "
                       "margin-top: 10px; padding-top: 4px; }"
                       "QGroupBox#%1::title { subcontrol-origin: margin; left: 8px; "
                       "padding: 0px 4px; color: %4; background-color: %2; }")
            .arg(name, to_qstring(COLOR_BG), to_qstring(COLOR_BORDER), to_qstring(COLOR_TEXT_PRIMARY)));
    return box;
}

// Nesting is holder frame (margins 10/5/10/10), then titled box, then an inner layout with
// 10-pixel margins, then the strip. The box itself is not returned. Each call uses the same names
// "stripHolder" and "stripFrame", so only the box name tells strips apart.
TitledStrip titled_strip(QWidget* parent, const char* name, const QString& title, int strip_height) {
    TitledStrip parts;
    parts.holder = plain_frame(parent, "stripHolder", COLOR_BG);
    auto* outer = new QVBoxLayout(parts.holder);
    outer->setContentsMargins(10, 5, 10, 10);
    auto* box = titled_box(parts.holder, name, title);
    outer->addWidget(box);
    auto* inner = new QVBoxLayout(box);
    inner->setContentsMargins(10, 10, 10, 10);
    parts.strip = plain_frame(box, "stripFrame", COLOR_BG);
    // Because the height is fixed, the box's height is strip_height plus its inner margins and
    // title, whatever the page's size.
    parts.strip->setFixedHeight(strip_height);
    inner->addWidget(parts.strip);
    return parts;
}

QWidget* scrolling_body(QWidget* page) {
    // A widget takes only one layout, so this must be the first layout set on page.
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* scroll = new QScrollArea(page);
    scroll->setObjectName("pageScroll");
    scroll->setFrameShape(QFrame::NoFrame);
    // With widgetResizable the body stretches to the viewport while there is room; scroll bars
    // appear only once the body's minimum size is larger.
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet(QStringLiteral("QScrollArea#pageScroll { background-color: %1; border: 0px; }")
                              .arg(to_qstring(COLOR_BG)));
    // The body is created without a parent; setWidget hands it to the scroll area, which then owns
    // it.
    auto* body = new QWidget;
    body->setObjectName("pageBody");
    body->setStyleSheet(
        QStringLiteral("QWidget#pageBody { background-color: %1; }").arg(to_qstring(COLOR_BG)));
    scroll->setWidget(body);
    outer->addWidget(scroll);
    return body;
}

std::string trim_text(const QString& text) {
    const std::string utf8 = text.toStdString();
    // The trimmed result is copied into its own std::string, so it does not depend on the local
    // utf8 copy.
    return std::string(trim_blanks(utf8));
}

// A value with no text form gives the empty string through value_or.
QString value_text(const Value& value) { return QString::fromStdString(value_as_text(value).value_or("")); }

int char_width(const QFont& font, int chars) {
    // The advance of '0' times the count: at 8 pixels per '0', chars = 6 gives 48 pixels.
    return QFontMetrics(font).horizontalAdvance(QChar('0')) * chars;
}

QLabel* form_label(QWidget* parent, const QString& text, std::string_view color, double points, bool bold,
                   Qt::Alignment alignment) {
    auto* label = new QLabel(text, parent);
    label->setFont(page_font(points, bold));
    label->setAlignment(alignment);
    set_label_colors(label, color, COLOR_BG);
    return label;
}

QLabel* text_label(QWidget* parent, const QString& text, std::string_view color, double points, bool bold) {
    return colored_label(parent, text, page_font(points, bold), color, COLOR_BG,
                         Qt::AlignLeft | Qt::AlignVCenter);
}

QLabel* error_text_label(QWidget* parent) {
    auto* label = text_label(parent, QString(), COLOR_ALARM, 9);
    label->setWordWrap(true);
    return label;
}

QLineEdit* boxed_entry(QWidget* parent, int chars) {
    auto* entry = new QLineEdit(parent);
    entry->setFont(page_font(10));
    // Same measure as char_width plus 16 pixels for frame and padding. For 18 characters at 8
    // pixels per '0', the entry is 160 pixels wide. It cannot stretch in a grid column.
    entry->setFixedWidth(QFontMetrics(entry->font()).horizontalAdvance(QChar('0')) * chars + 16);
    entry->setStyleSheet(
        QStringLiteral("QLineEdit { background-color: %1; color: %2; border: 1px solid %3; }")
            .arg(to_qstring(COLOR_BG_SECONDARY), to_qstring(COLOR_TEXT_PRIMARY), to_qstring(COLOR_BORDER)));
    return entry;
}

QPushButton* action_button(QWidget* parent, const QString& text, std::string_view color) {
    auto* button = new QPushButton(text, parent);
    button->setFont(page_font(10));
    button->setCursor(Qt::PointingHandCursor);
    // StrongFocus lets Tab reach the button. The :focus rule keeps the normal border and drops the
    // outline, so focus does not change its look.
    button->setFocusPolicy(Qt::StrongFocus);
    button->setStyleSheet(
        QStringLiteral(
            "QPushButton { color: %1; background-color: %2; border: 1px solid %3; padding: 4px 12px; }"
            "QPushButton:hover, QPushButton:pressed { color: %1; background-color: %3; }"
            "QPushButton:focus { outline: none; border: 1px solid %3; }")
            .arg(to_qstring(color), to_qstring(COLOR_BG_SECONDARY), to_qstring(COLOR_BORDER)));
    return button;
}

// The indicator rules replace the style's own drawing of the box, which is why every indicator
// state named here has its own border and fill.
QString checkbox_style() {
    return QStringLiteral(
               "QCheckBox { color: %1; }"
               "QCheckBox::indicator { width: 13px; height: 13px; border: 1px solid %2; background-color: "
               "%3; }"
               "QCheckBox::indicator:checked { background-color: %4; border: 1px solid %4; }")
        .arg(to_qstring(COLOR_TEXT_PRIMARY), to_qstring(COLOR_TEXT_SECONDARY), to_qstring(COLOR_BG_SECONDARY),
             to_qstring(COLOR_ACCENT));
}

}  // namespace ergovant
