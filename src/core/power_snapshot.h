#pragma once
// What the collector knows at one moment, handed to the figures calls as plain data: the core
// objects that compute a page's figures never reach into the collector (or the window) themselves.

#include <cstdint>
#include <map>
#include <optional>

namespace ergovant {

struct PowerSnapshot {
    double total_power = 0.0;  // kW, the sum of the power cache (4 decimals)
    // The servers' present load as a fraction of their rated power; none when the collector could
    // not tell it.
    std::optional<double> server_load_ratio;
    // Device id -> newest active power in kW.
    std::map<std::int64_t, double> device_powers;
};

}  // namespace ergovant
