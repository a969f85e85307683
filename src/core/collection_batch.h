#pragma once
// What one collection cycle read, before anything of it is stored: one reading per device that gave
// one, all under the cycle's timestamp, with the devices that gave none and the meters' offline
// alarms. Plain data, handed from the reading to the writing of a cycle on the collector thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/datetime.h"
#include "core/meter_collection.h"
#include "core/power_levels.h"

namespace ergovant {

// One device's figures of a cycle, not rounded (the writer rounds them as they are stored). A
// metered reading may lack the figures its meter's register map does not name.
struct Reading {
    std::int64_t device_id = 0;
    double active_power = 0.0;             // kW
    std::optional<double> reactive_power;  // kvar
    std::optional<double> voltage;         // V
    std::optional<double> current;         // A
    std::optional<double> power_factor;
    double energy_kwh = 0.0;  // over the cycle's interval
};

struct CollectionBatch {
    DateTime started;
    std::string timestamp;          // started as timestamp text: the stamp of every reading
    std::vector<Reading> readings;  // register order
    int skipped = 0;                // offline devices
    // Devices that gave no reading (a failed meter, a simulation that failed); failed may be larger
    // when a failing device's id could not be told.
    int failed = 0;
    std::vector<std::int64_t> failed_device_ids;
    std::vector<MeterAlarm> offline;  // offline alarms to store with the cycle
    PowerLevels powers;               // the power cache as the cycle leaves it, stored or not
};

}  // namespace ergovant
