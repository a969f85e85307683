// Runs the window tests inside one application object, the way the program runs.

#include <gtest/gtest.h>

#include <QApplication>
#include <filesystem>
#include <string>

#include "base/logger.h"
#include "ui/app.h"
#include "ui/theme.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Window tests never need a screen (test discovery runs them without ctest's environment too).
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Logs go to a temporary folder, never to a data folder beside the test program.
    const auto log_dir = std::filesystem::temp_directory_path() /
                         ("ergovant-ui-tests-" + std::to_string(QCoreApplication::applicationPid()));
    std::filesystem::create_directories(log_dir);
    ergovant::detail::set_default_log_file_for_tests((log_dir / "system.log").string());
    ergovant::ErgovantApplication app(argc, argv);
    ergovant::apply_theme(app);
    const int result = RUN_ALL_TESTS();
    std::error_code ec;
    std::filesystem::remove_all(log_dir, ec);
    return result;
}
