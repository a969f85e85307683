#pragma once
// The reading half of a collection cycle: every registered device gets a reading under the cycle's
// timestamp, measured by its meter when it has enabled meter settings, simulated otherwise; offline
// devices are skipped. Nothing is stored here.
//
// The metered devices' meters are read all at once, before anything is simulated; then the devices
// are taken in register order, and each one's power goes into the cycle's copy of the power levels
// at once, so an air conditioner follows the servers handled before it.
//
// Threads: one thread at a time (the collector's); read() starts and joins the meter reads' own
// worker threads inside the call.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "base/datetime.h"
#include "base/logger.h"
#include "base/random_source.h"
#include "core/collection_batch.h"
#include "core/device_meter.h"
#include "core/meter_collection.h"
#include "store/records.h"

namespace ergovant {

class CollectionCycle {
public:
    CollectionCycle(Logger logger, std::shared_ptr<Clock> clock, std::unique_ptr<RandomSource> random);

    // The register maps the meter settings name; the built-in one is always there.
    void set_register_maps(std::vector<RegisterMap> maps);

    // One cycle of these devices (ascending id), started now. meters: the enabled meter settings by
    // device id. powers: the power cache as the cycle finds it.
    CollectionBatch read(const std::vector<Device>& devices,
                         const std::map<std::int64_t, DeviceMeter>& meters, const DateTime& started,
                         PowerLevels powers);

    // Active power in kW (>= 0) of a device at the clock's current hour; server_load is asked only
    // for precision air conditioning.
    double simulate_power(const Device& device, const std::function<double()>& server_load);

    // The offline alarms that were stored: each is raised once per outage.
    void alarms_stored(const std::vector<MeterAlarm>& alarms);

private:
    Logger logger_;
    std::shared_ptr<Clock> clock_;
    std::unique_ptr<RandomSource> random_;
    std::unique_ptr<MeterCollection> meters_;
};

}  // namespace ergovant
