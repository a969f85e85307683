#pragma once
// The newest active power of every registered device, as the window reads it while the collector
// works: device id -> kW, the totals and the servers' load ratio.
//
// Threads: any thread may read at any time; every read takes the lock only for a copy or a sum and
// hands that out. Writes (start, follow_register, assign) come from one thread, the collector's: a
// cycle copies the levels out, works on the copy and assigns it back, so a write from another
// thread in between would be lost.

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "core/power_levels.h"
#include "core/power_snapshot.h"

namespace ergovant {

class PowerCache {
public:
    // Every device at half its rated power.
    void start(const std::vector<Device>& devices);
    // After the register changed: known devices keep their power, new ones start at half their
    // rated power, deleted ones leave.
    void follow_register(const std::vector<Device>& devices);
    // A copy to work on, and the worked copy put back.
    PowerLevels levels() const;
    void assign(PowerLevels levels);

    // A copy: device id -> newest active power in kW (not rounded).
    std::map<std::int64_t, double> powers() const;
    double total() const;     // kW, rounded to 4 decimals
    double it_total() const;  // kW over the IT devices, rounded to 4 decimals
    double load_ratio() const;
    // Total, load ratio and powers in one hold of the lock.
    PowerSnapshot snapshot() const;

private:
    mutable std::mutex mutex_;
    PowerLevels levels_;
};

}  // namespace ergovant
