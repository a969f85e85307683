#pragma once
// The dashboard's figures: today's and this month's summed energy_kwh, the rated capacity of the
// devices in service, the power per machine room in the latest collection cycle, and (through the
// PUE calculator, the carbon manager and the cost calculator) the indicators. dashboard_figures()
// reads all of them in one snapshot; the dashboard page and `ergovant report dashboard` both format
// its result, so that both show the same numbers.
//
// Holds only the database manager and its clock; every call reads afresh. A failed query reads as
// an empty table (zero, or no rooms). Any thread may call it.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/datetime.h"
#include "core/power_snapshot.h"
#include "core/pue_calculator.h"

namespace ergovant {

class DatabaseManager;

struct LocationPower {
    std::optional<std::string> location;  // no value for devices without a room
    double total_power = 0.0;             // kW, unrounded sum of the latest cycle
};

// Everything the dashboard shows that is not the collector's own history.
struct DashboardFigures {
    std::optional<double> total_power;  // kW, from the collector snapshot; none without one
    double today_energy = 0.0;          // kWh
    double month_energy = 0.0;          // kWh
    double rated_capacity = 0.0;        // kW
    // Total power / rated capacity in per cent; 0.0 without a snapshot or without capacity.
    double load_rate = 0.0;
    std::vector<LocationPower> power_by_location;
    CurrentPue current_pue;
    PueLevel pue_level;  // of current_pue.pue_value ("未知" when there is none)
    // (1.3 - PUE) / 1.3 in per cent, at least 0; none when there is no PUE above zero.
    std::optional<double> saving_rate;
    // Today's net emissions in kg and this month's cost so far in yuan; none when reading it failed.
    std::optional<double> today_carbon;
    std::optional<double> month_cost;
};

class EnergyOverview {
public:
    explicit EnergyOverview(std::shared_ptr<DatabaseManager> db, std::shared_ptr<Clock> clock);

    // Sum of energy_kwh of today's readings, 0.0 without any.
    double get_today_energy() const;
    // Sum of energy_kwh of the readings stamped on or after the first day of this month.
    double get_month_energy() const;
    // Sum of rated_power of the devices whose status is set and is not "已离线".
    double get_rated_capacity() const;
    // Latest cycle's active_power summed per device location, in ascending order of the location
    // text (devices without a location first).
    std::vector<LocationPower> get_power_by_location() const;

    // Every figure of the dashboard in one read unit (one snapshot). collector_power is what the
    // collector knows, none before it is attached. No value when the database failed (the manager keeps why).
    // Asking for today's carbon may store today's carbon record, as the carbon manager does.
    std::optional<DashboardFigures> dashboard_figures(
        const std::optional<PowerSnapshot>& collector_power) const;

private:
    std::shared_ptr<DatabaseManager> db_;
    std::shared_ptr<Clock> clock_;
};

}  // namespace ergovant
