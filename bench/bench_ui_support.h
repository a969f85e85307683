#pragma once
// What the window benchmarks share: an offscreen application with the program's theme and a
// temporary folder for the run, and a main window whose dialogs answer by script, so no message box
// ever waits for a click.

#include <fmt/format.h>

#include <QApplication>
#include <filesystem>
#include <memory>
#include <random>
#include <string_view>

#include "base/datetime.h"
#include "base/logger.h"
#include "store/db_manager.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"
#include "ui/theme.h"

namespace ergovant::bench {

// The application (offscreen unless QT_QPA_PLATFORM says otherwise), themed as the program is, and a
// fresh temporary folder holding the run's database and log, removed at the end.
class UiBenchRun {
public:
    UiBenchRun(int& argc, char** argv, std::string_view name) : app_(offscreen_by_default(argc), argv) {
        apply_theme(app_);
        dir_ = std::filesystem::temp_directory_path() /
               fmt::format("ergovant-{}-{}", name, std::random_device{}());
        std::filesystem::create_directories(dir_);
        setup_logger((dir_ / "system.log").string(), "INFO");
    }
    ~UiBenchRun() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    UiBenchRun(const UiBenchRun&) = delete;
    UiBenchRun& operator=(const UiBenchRun&) = delete;

    const std::filesystem::path& dir() const { return dir_; }

private:
    static int& offscreen_by_default(int& argc) {
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        return argc;
    }

    QApplication app_;
    std::filesystem::path dir_;
};

inline MainWindowOptions window_options(std::shared_ptr<DatabaseManager> db, std::shared_ptr<Clock> clock) {
    MainWindowOptions options;
    options.db = std::move(db);
    options.clock = std::move(clock);
    options.dialogs = std::make_shared<ScriptedDialogs>();
    return options;
}

}  // namespace ergovant::bench
