/*
 * Builds the program's dark look from the config colour constants: a palette, and an
 * application-wide style sheet whose @NAME placeholders are filled with those same colours.
 * apply_theme installs, in this order, the Fusion style, the palette, the 10-point window font and
 * the sheet on the application. The font helpers give each font an ordered list of families.
 * set_label_colors and label_color then act on single labels: the first writes a label-level
 * sheet, and the second reads back the colour that sheet produced.
 */
#include "ui/theme.h"

#include <QApplication>
#include <QLabel>
#include <QPalette>
#include <QStyleFactory>

#include "base/config.h"

namespace ergovant {

namespace {

// Short alias used by the sheet substitutions and the palette below.
QString c(std::string_view colour) { return to_qstring(colour); }

// setFamilies hands Qt an ordered list, and Qt tries the families in that order when it matches
// the font.
QFont make_font(QStringList families, double point_size, bool bold) {
    QFont font;
    font.setFamilies(families);
    font.setPointSizeF(point_size);
    font.setBold(bold);
    return font;
}

}  // namespace

QStringList window_font_families() {
    return {"Microsoft YaHei UI", "Microsoft YaHei", "Noto Sans CJK SC", "WenQuanYi Zen Hei"};
}

QStringList page_font_families() { return {"Microsoft YaHei", "Noto Sans CJK SC", "WenQuanYi Zen Hei"}; }

QFont window_font(double point_size, bool bold) {
    return make_font(window_font_families(), point_size, bold);
}

QFont page_font(double point_size, bool bold) { return make_font(page_font_families(), point_size, bold); }

// The raw string keeps each rule on one line with @NAME placeholders. QString::replace then swaps
// every occurrence of each placeholder for the text of its colour constant.
QString build_style_sheet() {
    using namespace config;
    // Fonts are deliberately absent: a font rule in a style sheet would override the fonts that the
    // window and the pages set on their own widgets.
    QString sheet = QStringLiteral(R"(
QWidget { background-color: @BG; color: @TEXT; selection-background-color: @SELECTED; selection-color: @BG; }
QFrame { background-color: @BG; }
QLabel { background-color: @BG; color: @TEXT; }
QPushButton { background-color: @ACCENT; color: @BG; padding: 5px; border: 0px; }
QPushButton:pressed { background-color: @EXCELLENT; color: @BG; }
QPushButton:hover { background-color: @SELECTED; color: @BG; }
QPushButton:focus { outline: none; }
QTableView, QTreeView, QListView { background-color: @BG2; alternate-background-color: @BG2; color: @TEXT; border: 0px; gridline-color: @BORDER; selection-background-color: @SELECTED; selection-color: @BG; }
QTreeView::item { min-height: 28px; }
QTableView::item:selected, QTreeView::item:selected, QListView::item:selected { background-color: @SELECTED; color: @BG; }
QHeaderView { background-color: @BG2; }
QHeaderView::section { background-color: @BG2; color: @TEXT; font-weight: bold; padding: 5px; border: 0px; border-right: 1px solid @BORDER; border-bottom: 1px solid @BORDER; }
QHeaderView::section:hover { background-color: @BG; color: @ACCENT; }
QTableCornerButton::section { background-color: @BG2; border: 0px; }
QTabWidget::pane { background-color: @BG; border: 0px; }
QTabBar::tab { background-color: @BG2; color: @TEXT; padding: 6px 12px; border: 0px; }
QTabBar::tab:hover { background-color: @SELECTED; color: @BG; }
QTabBar::tab:selected { background-color: @ACCENT; color: @BG; }
QComboBox { background-color: @BG2; color: @TEXT; border: 1px solid @BORDER; padding: 3px 5px; }
QComboBox:focus { border: 1px solid @ACCENT; }
QComboBox::drop-down { border: 0px; width: 18px; }
QComboBox::down-arrow { image: url(:/ergovant/arrow-down.png); width: 10px; height: 6px; }
QComboBox QAbstractItemView { background-color: @BG2; color: @TEXT; selection-background-color: @SELECTED; selection-color: @BG; border: 1px solid @BORDER; }
QLineEdit, QTextEdit, QPlainTextEdit, QSpinBox, QDoubleSpinBox { background-color: @BG2; color: @TEXT; padding: 5px; border: 1px solid @BORDER; }
QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus, QSpinBox:focus, QDoubleSpinBox:focus { border: 1px solid @ACCENT; }
QFrame[frameShape="4"], QFrame[frameShape="5"] { background-color: @BORDER; color: @BORDER; }
QGroupBox { border: 1px solid @BORDER; margin-top: 12px; padding-top: 6px; }
QGroupBox::title { subcontrol-origin: margin; left: 8px; padding: 0px 4px; color: @ACCENT; }
QScrollBar:vertical { background-color: @BG; width: 12px; margin: 0px; }
QScrollBar::handle:vertical { background-color: @BORDER; min-height: 24px; border-radius: 4px; }
QScrollBar:horizontal { background-color: @BG; height: 12px; margin: 0px; }
QScrollBar::handle:horizontal { background-color: @BORDER; min-width: 24px; border-radius: 4px; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; }
QScrollBar::add-page, QScrollBar::sub-page { background: none; }
QToolTip { background-color: @BG2; color: @TEXT; border: 1px solid @BORDER; }
QMessageBox QLabel { background-color: transparent; }
QMessageBox QPushButton, QDialogButtonBox QPushButton { min-width: 72px; }

QFrame#navPanel { background-color: @BG; border: 1px solid @BORDER; }
QLabel#navHeading { background-color: @BG; color: @ACCENT; padding: 20px 0px; }
QPushButton[navButton="true"] { background-color: @BG; color: @TEXT2; text-align: left; padding: 8px 15px; border: 0px; }
QPushButton[navButton="true"]:hover { background-color: @BG2; color: @TEXT; }
QPushButton[navButton="true"][active="true"] { background-color: @ACCENT; color: @BG; }
QPushButton[navButton="true"][active="true"]:hover { background-color: @ACCENT; color: @BG; }
QWidget#rightSide, QStackedWidget#contentArea { background-color: @BG; }
QFrame#titleBar { background-color: @BG2; border: 1px solid @BORDER; }
QLabel#titleLabel { background-color: @BG2; color: @TEXT; padding: 0px 20px; }
QFrame#statusBar { background-color: @BG2; border: 1px solid @BORDER; }
QLabel#statusLabel { background-color: @BG2; color: @TEXT2; padding: 0px 15px; }
)");
    // Longer names first, so that "@BG2" is not read as "@BG" followed by "2".
    sheet.replace("@BG2", c(COLOR_BG_SECONDARY));
    // @TEXT2 and @TEXT below keep the same longer-first order. Any new placeholder whose name
    // begins with an existing one must be replaced before that shorter one.
    sheet.replace("@BG", c(COLOR_BG));
    sheet.replace("@TEXT2", c(COLOR_TEXT_SECONDARY));
    sheet.replace("@TEXT", c(COLOR_TEXT_PRIMARY));
    sheet.replace("@ACCENT", c(COLOR_ACCENT));
    sheet.replace("@SELECTED", c(COLOR_SELECTED));
    // @EXCELLENT appears only in the pressed-button rule.
    sheet.replace("@EXCELLENT", c(COLOR_EXCELLENT));
    sheet.replace("@BORDER", c(COLOR_BORDER));
    return sheet;
}

void apply_theme(QApplication& app) {
    using namespace config;
    // If Fusion cannot be created, create returns null and the current style stays, with the
    // palette and sheet still applied.
    if (QStyle* fusion = QStyleFactory::create("Fusion")) app.setStyle(fusion);

    // Widgets or parts that the sheet does not cover fall back to these roles, which use the same
    // colours as the sheet.
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(c(COLOR_BG)));
    palette.setColor(QPalette::WindowText, QColor(c(COLOR_TEXT_PRIMARY)));
    // Base is the background of inputs and views, the colour that @BG2 gives them in the sheet.
    palette.setColor(QPalette::Base, QColor(c(COLOR_BG_SECONDARY)));
    palette.setColor(QPalette::AlternateBase, QColor(c(COLOR_BG_SECONDARY)));
    palette.setColor(QPalette::Text, QColor(c(COLOR_TEXT_PRIMARY)));
    palette.setColor(QPalette::Button, QColor(c(COLOR_BG_SECONDARY)));
    palette.setColor(QPalette::ButtonText, QColor(c(COLOR_TEXT_PRIMARY)));
    palette.setColor(QPalette::Highlight, QColor(c(COLOR_SELECTED)));
    // Selected text is drawn in the background colour on the selection colour, as selection-color:
    // @BG does in the sheet.
    palette.setColor(QPalette::HighlightedText, QColor(c(COLOR_BG)));
    palette.setColor(QPalette::ToolTipBase, QColor(c(COLOR_BG_SECONDARY)));
    palette.setColor(QPalette::ToolTipText, QColor(c(COLOR_TEXT_PRIMARY)));
    palette.setColor(QPalette::PlaceholderText, QColor(c(COLOR_TEXT_SECONDARY)));
    palette.setColor(QPalette::Link, QColor(c(COLOR_ACCENT)));
    palette.setColor(QPalette::Mid, QColor(c(COLOR_BORDER)));
    palette.setColor(QPalette::Dark, QColor(c(COLOR_BORDER)));
    app.setPalette(palette);

    // Fonts that the window and the pages set on their own widgets still take precedence over this
    // default.
    app.setFont(window_font(10));
    // Setting the application sheet last repolishes the existing widgets with it.
    app.setStyleSheet(build_style_sheet());
}

// Replaces any sheet the label already had with this single rule; both arguments are colour
// strings such as the config constants.
void set_label_colors(QLabel* label, std::string_view text_color, std::string_view background) {
    label->setStyleSheet(QStringLiteral("QLabel { color: %1; background-color: %2; }")
                             .arg(to_qstring(text_color), to_qstring(background)));
}

// ensurePolished applies pending style sheets first, so the palette reflects the label's own
// sheet. The foreground role's colour is the one its text is drawn in.
QColor label_color(QLabel* label) {
    label->ensurePolished();
    return label->palette().color(label->foregroundRole());
}

}  // namespace ergovant
