#pragma once
// The dashboard's figures that come straight from the database: today's and this month's summed
// energy_kwh, the rated capacity of the devices in service, and the power per machine room in the
// latest collection cycle. Shared by the dashboard page and the headless report so that both show
// the same numbers.
//
// Holds only the database manager and its clock; every call reads afresh. A failed query reads as
// an empty table (zero, or no rooms). Any thread may call it.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/datetime.h"

namespace ergovant {

class DatabaseManager;

struct LocationPower {
    std::optional<std::string> location;  // no value for devices without a room
    double total_power = 0.0;             // kW, unrounded sum of the latest cycle
};

class EnergyOverview {
public:
    explicit EnergyOverview(std::shared_ptr<DatabaseManager> db, std::shared_ptr<Clock> clock = system_clock());

    // Sum of energy_kwh of today's readings, 0.0 without any.
    double get_today_energy() const;
    // Sum of energy_kwh of the readings stamped on or after the first day of this month.
    double get_month_energy() const;
    // Sum of rated_power of the devices whose status is set and is not "已离线".
    double get_rated_capacity() const;
    // Latest cycle's active_power summed per device location, in ascending order of the location
    // text (devices without a location first).
    std::vector<LocationPower> get_power_by_location() const;

private:
    std::shared_ptr<DatabaseManager> db_;
    std::shared_ptr<Clock> clock_;
};

}  // namespace ergovant
