#pragma once
// Start-up and shutdown of the desktop program.

#include <QApplication>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/logger.h"
#include "meter/register_map.h"
#include "ui/main_window.h"

namespace ergovant {

class BackgroundServices;
class Clock;
class DatabaseManager;
class Dialogs;

// The application object of the program: an exception that escapes an event handler is reported on
// standard error and the event loop goes on.
class ErgovantApplication final : public QApplication {
public:
    ErgovantApplication(int& argc, char** argv) : QApplication(argc, argv) {}
    bool notify(QObject* receiver, QEvent* event) override;
};

// What the program's root (or a test, or a benchmark) hands start-up. Start-up opens nothing of its
// own: the database, the log, the clock and the business objects come from here.
struct StartupOptions {
    Logger logger;
    // The database (a manager made by the root; start-up checks and prepares it). Required.
    std::shared_ptr<DatabaseManager> db;
    std::shared_ptr<Clock> clock;
    std::shared_ptr<Dialogs> dialogs;
    // The business objects on db; default: made by the window on db.
    std::optional<BusinessModules> modules;
    // The meter register maps the root loaded (the built-in one is added when missing).
    std::vector<RegisterMap> register_maps;
    // How long start-up waits for another program's lock on the database before it gives up.
    int lock_wait_ms = 10'000;
    // The background threads: started once the window is built, stopped and joined as soon as its
    // event loop ends (and on a failure), before the window closes the database. Owned by the
    // caller; none when null.
    BackgroundServices* services = nullptr;
    // Called with the shown window right before the event loop runs (a test schedules its quit).
    std::function<void(MainWindow&)> before_event_loop;
};

// The whole start sequence: log header, tables, application object and window, the background
// threads handed in, event loop; then the clean-up. Returns 0 after the window was closed, 1 after
// a start-up failure (with its texts on standard output). Uses the existing application object when
// there is one.
int run_startup(int& argc, char** argv, StartupOptions options);

// Installs Qt's own Chinese translations (Debian's qt6-translations-l10n) into the application; the
// number of catalogs installed (0 when the package is missing). The translators belong to app.
int install_qt_translations(QCoreApplication& app);

// True when Qt has somewhere to show a window: DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM is set.
bool display_available();

}  // namespace ergovant
