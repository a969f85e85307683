#pragma once
// The metered half of a collection cycle: reads every metered device's meter once, in parallel on a
// bounded number of threads, each read ending by its own timeout, and turns what came back into
// readings, or into outages.
//
// What it keeps between cycles, per device: the last energy counter (interval energy is the
// counter's difference, also across a wrap-around; after a reset, or a jump no meter of that
// rating could make, it is power × interval), and the outage: a failed read stores nothing, is
// logged once when the outage starts (and again only when its cause changes), raises one offline
// alarm after three failed cycles in a row, and ends with one info line when the meter answers.
// Values that are not finite or that no device of its rated power could show are refused: logged,
// never stored.
//
// Threads: read_cycle is called by one thread at a time (the collector's); it starts and joins its
// own worker threads inside the call.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/datetime.h"
#include "base/logger.h"
#include "core/device_meter.h"
#include "meter/register_map.h"

namespace ergovant {

struct MeteredDevice {
    std::int64_t id = 0;
    std::string name;
    double rated_power = 0.0;  // kW
    DeviceMeter meter;
};

// One reading of one meter, ready to be stored (in the program's units).
struct MeterReading {
    std::int64_t device_id = 0;
    double active_power = 0.0;
    std::optional<double> reactive_power;
    std::optional<double> voltage;
    std::optional<double> current;
    std::optional<double> power_factor;
    double energy_kwh = 0.0;
};

struct MeterAlarm {
    std::int64_t device_id = 0;
    std::string content;
};

struct MeterCycle {
    std::vector<MeterReading> readings;  // ascending device id
    std::vector<std::int64_t> failed;    // no reading this cycle (no answer, or a refused value)
    std::vector<MeterAlarm> offline;   // devices that have failed three cycles in a row and have no alarm yet
    std::vector<std::int64_t> silent;  // devices whose meter does not answer for three cycles or more
};

class MeterCollection {
public:
    static constexpr int OFFLINE_AFTER_FAILED_CYCLES = 3;
    static constexpr int DEFAULT_PARALLEL_READS = 32;

    MeterCollection(Logger logger, std::vector<RegisterMap> maps,
                    int parallel_reads = DEFAULT_PARALLEL_READS);

    // Reads every device's meter once. interval_seconds is the collection interval: the energy of a
    // reading without a usable counter difference.
    MeterCycle read_cycle(const std::vector<MeteredDevice>& devices, const DateTime& now,
                          double interval_seconds);

    // The offline alarms of a cycle that were stored: each is raised once per outage. An alarm that
    // could not be stored (the database was busy) is offered again at the next failed cycle.
    void alarms_stored(const std::vector<MeterAlarm>& alarms);

    const std::vector<RegisterMap>& maps() const { return maps_; }

private:
    struct State {
        std::optional<double> counter;  // kWh, the last value read
        std::optional<DateTime> counter_at;
        int failed_cycles = 0;              // communication failures in a row
        bool alarm_stored = false;          // the offline alarm of the current outage
        std::optional<std::string> outage;  // the cause logged for the current outage
    };

    Logger logger_;
    std::vector<RegisterMap> maps_;
    int parallel_reads_;
    std::map<std::int64_t, State> states_;
};

// The reason a set of values cannot be stored for a device of this rated power, or none.
std::optional<std::string> implausible_meter_values(const MeterValues& values, double rated_power);

}  // namespace ergovant
