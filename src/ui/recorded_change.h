#pragma once
// A change of the price plans together with its row in the operation journal.
//
// Main thread only.

#include <functional>
#include <string>

namespace ergovant {

class MainWindow;

// Runs change() and, when it reports success, records its journal row in the same write unit.
// False when the change failed or could not be written (no database: false, nothing run).
bool recorded_change(MainWindow& main_window, const std::function<bool()>& change,
                     const std::string& operation_type, const std::string& content);

}  // namespace ergovant
