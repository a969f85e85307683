#pragma once
// The figures of a fleet of simulated meters, for the meter simulator: unit n is a device of a type
// and rated power taken from a repeating pattern in the demo centre's proportions (half servers,
// then air conditioning, UPS, distribution and the rest), drawing power by the collector's device
// model at the clock's hour, with an import energy counter that runs on with the power drawn.
//
// Threads: values() is called by one thread at a time (the simulator's server thread).

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "base/datetime.h"
#include "base/random_source.h"
#include "meter/register_map.h"

namespace ergovant {

struct SimulatedMeterDevice {
    std::string device_type;
    double rated_power = 0.0;  // kW
};

class SimulatedMeterFleet {
public:
    explicit SimulatedMeterFleet(std::shared_ptr<Clock> clock,
                                 std::unique_ptr<RandomSource> random = make_random_source());

    // The device behind meter n (n >= 1).
    static SimulatedMeterDevice device(int n);
    // One reading of meter n now.
    MeterValues values(int n);

private:
    struct Counter {
        double kwh = 0.0;
        std::chrono::steady_clock::time_point at;
    };
    std::shared_ptr<Clock> clock_;
    std::unique_ptr<RandomSource> random_;
    std::map<int, Counter> counters_;
};

}  // namespace ergovant
