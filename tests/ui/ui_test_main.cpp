// Runs the window tests inside one application object, the way the program runs.

#include <gtest/gtest.h>

#include <QApplication>

#include "ui/app.h"
#include "ui/theme.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Window tests never need a screen (test discovery runs them without ctest's environment too).
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ergovant::ErgovantApplication app(argc, argv);
    ergovant::apply_theme(app);
    return RUN_ALL_TESTS();
}
