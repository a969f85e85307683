#pragma once
// Whether the database holds anything to show yet: on a fresh file every figure is a zero or a
// default, and the window says so instead of letting those pass for measurements.

#include <optional>

namespace ergovant {

class DatabaseManager;
class Unit;

struct DataPresence {
    bool has_devices = false;
    bool has_readings = false;
};

// Two look-ups that stop at the first row: cheap on any size of file.
DataPresence data_presence(Unit& u);
// The same in a read unit of its own; none when the database cannot answer.
std::optional<DataPresence> data_presence(DatabaseManager& db);

}  // namespace ergovant
