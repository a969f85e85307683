#pragma once
// Whether the database holds anything to show yet: on a fresh file every figure is a zero or a
// default, and the window says so instead of letting those pass for measurements.

namespace ergovant {

class Unit;

struct DataPresence {
    bool has_devices = false;
    bool has_readings = false;
};

// Two look-ups that stop at the first row: cheap on any size of file.
DataPresence data_presence(Unit& u);

}  // namespace ergovant
