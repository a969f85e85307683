#pragma once
// How a device of each type draws power over the day: the model behind the simulated readings of
// the collector and the figures of the meter simulator, so both behave alike.

#include <functional>
#include <string_view>

#include "base/random_source.h"

namespace ergovant {

// Active power in kW (>= 0) of a device of this type and rated power at this hour of the day.
// server_load is asked (only for precision air conditioning) for the IT load as a fraction.
double simulate_device_power(std::string_view device_type, double rated_power, int hour,
                             const std::function<double()>& server_load, RandomSource& random);

// The rest of a reading around an active power: mains voltage near 220 V, a power factor in
// [0.85, 0.95], and the reactive power and current they give. Draws voltage, then power factor.
struct ElectricalFigures {
    double voltage = 0.0;  // V
    double power_factor = 0.0;
    double reactive_power = 0.0;  // kvar
    double current = 0.0;         // A
};
ElectricalFigures simulate_electrical_figures(double active_power, RandomSource& random);

}  // namespace ergovant
