#pragma once
// The collector's own energy-spike check: the power cache as it stood after the first collection
// pass is the reference, and every later check raises one "能耗突增" alarm for each device whose
// power has grown by more than 30 % over it. Its limit is fixed here, apart from the alarm engine's
// configured threshold, so that the two checks can be tuned apart.
//
// Threads: one thread at a time (the collector's); the reference is its own.

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "base/datetime.h"
#include "base/logger.h"
#include "store/db_manager.h"
#include "store/records.h"

namespace ergovant {

class SpikeWatch {
public:
    static constexpr double THRESHOLD_PERCENT = 30.0;

    SpikeWatch(Logger logger, std::shared_ptr<Clock> clock);

    // Takes the reference at its first call; later, stores the spikes against it in one write unit
    // on db and logs each one stored. devices (ascending id) name the devices in the alarm texts.
    // Throws when a spike is found and there is no database.
    void check(const std::shared_ptr<DatabaseManager>& db,
               const std::map<std::int64_t, double>& current_powers, const std::vector<Device>& devices);

private:
    Logger logger_;
    std::shared_ptr<Clock> clock_;
    std::map<std::int64_t, double> reference_;
};

}  // namespace ergovant
