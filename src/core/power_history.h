#pragma once
// The stored readings of the last minutes, as the window's power curves draw them: one device's
// readings, or the sum of every cycle.
//
// Threads: keeps only the database manager, the clock and the logger, so any thread may call it;
// each read is one read unit on the manager it was given (the window's connection).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/datetime.h"
#include "base/logger.h"
#include "store/db_manager.h"

namespace ergovant {

// One stored reading of one device, as the power curve of a device shows it.
struct DevicePowerPoint {
    std::string timestamp;
    double active_power = 0.0;  // kW, as stored
};

// One collection cycle of all devices: the sum of the stored powers under one timestamp text.
struct SystemPowerPoint {
    std::string timestamp;
    double total_power = 0.0;  // kW, not rounded
};

class PowerHistory {
public:
    // Without a logger it logs under "core.energy_collector", as the collector it reads for.
    PowerHistory(std::shared_ptr<DatabaseManager> db, std::shared_ptr<Clock> clock, Logger logger = nullptr);

    // Stored readings of one device in [now - minutes, now], oldest first; empty when the store
    // cannot answer.
    std::vector<DevicePowerPoint> get_1h_power_history(std::int64_t device_id, int minutes = 60) const;
    // One record per stored cycle in [now - minutes, now], oldest first; empty when the store
    // cannot answer.
    std::vector<SystemPowerPoint> get_system_1h_history(int minutes = 60) const;

private:
    std::shared_ptr<DatabaseManager> db_;
    std::shared_ptr<Clock> clock_;
    Logger logger_;
};

}  // namespace ergovant
