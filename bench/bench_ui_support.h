#pragma once
// What the window benchmarks share: a main window on a given database and clock whose dialogs
// answer by script, so no message box ever waits for a click.

#include <memory>

#include "database/db_manager.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"
#include "utils/datetime.h"

namespace ergovant::bench {

inline MainWindowOptions window_options(std::shared_ptr<DatabaseManager> db, std::shared_ptr<Clock> clock) {
    MainWindowOptions options;
    options.db = std::move(db);
    options.clock = std::move(clock);
    options.dialogs = std::make_shared<ScriptedDialogs>();
    return options;
}

}  // namespace ergovant::bench
