/*
 * Builds the base page frame, named so the QFrame#page selector paints only this frame, not inner
 * frames.
 */
#include "ui/page.h"

#include "base/config.h"
#include "ui/theme.h"

namespace ergovant {

Page::Page(QWidget* parent, MainWindow* window) : QFrame(parent), main_window(window) {
    setObjectName("page");
    setStyleSheet(QStringLiteral("QFrame#page { background-color: %1; }").arg(to_qstring(config::COLOR_BG)));
}

}  // namespace ergovant
