#pragma once
// Start-up and shutdown of the desktop program.

#include <QApplication>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "base/logger.h"

namespace ergovant {

class Clock;
class DatabaseManager;
class Dialogs;
class MainWindow;

// The application object of the program: an exception that escapes an event handler is reported on
// standard error and the event loop goes on.
class ErgovantApplication final : public QApplication {
public:
    ErgovantApplication(int& argc, char** argv) : QApplication(argc, argv) {}
    bool notify(QObject* receiver, QEvent* event) override;
};

// What a test (or a benchmark) hands start-up instead of the program's own defaults.
struct StartupOptions {
    // The program's logger; default: setup_logger() (the log file beside the program).
    Logger logger;
    // The database; default: the process instance on DB_PATH.
    std::shared_ptr<DatabaseManager> db;
    std::shared_ptr<Clock> clock;
    std::shared_ptr<Dialogs> dialogs;
    // The collector's wait between cycles; default COLLECT_INTERVAL_SECONDS.
    std::optional<std::chrono::milliseconds> collector_interval;
    // The register maps file for metered devices; default config::METER_MAPS_FILE().
    std::optional<std::string> meter_maps_file;
    // How long start-up waits for another program's lock on the database before it gives up.
    int lock_wait_ms = 10'000;
    // Called with the shown window right before the event loop runs (a test schedules its quit).
    std::function<void(MainWindow&)> before_event_loop;
};

// The whole start sequence: log header, tables, application object and window, collector thread,
// event loop; then the clean-up. Returns 0 after the window was closed, 1 after a start-up failure
// (with its texts on standard output). Uses the existing application object when there is one.
int run_startup(int& argc, char** argv, StartupOptions options = {});

// Installs Qt's own Chinese translations (Debian's qt6-translations-l10n) into the application; the
// number of catalogs installed (0 when the package is missing). The translators belong to app.
int install_qt_translations(QCoreApplication& app);

// True when Qt has somewhere to show a window: DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM is set.
bool display_available();

}  // namespace ergovant
