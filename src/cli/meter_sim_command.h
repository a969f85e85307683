#pragma once
// `ergovant meter-sim --port P --devices N [--fail-rate X]`: simulated meters over Modbus TCP on
// 127.0.0.1 only, with the built-in register map and the collector's device model, for trying the
// metered path without hardware. A Modbus unit id is one byte, so at most 247 meters share a port:
// meters 1…247 answer on port P as unit ids 1…247, meters 248…494 on port P+1, and so on. Runs until
// SIGINT or SIGTERM; exit status 0 then, 1 when a port cannot be bound, 2 for a bad command line.

#include <memory>
#include <string>
#include <vector>

#include "base/datetime.h"

namespace ergovant::cli {

inline constexpr int kMetersPerPort = 247;

// The meters' figures follow clock.
int run_meter_sim(const std::vector<std::string>& args, std::shared_ptr<Clock> clock);

}  // namespace ergovant::cli
