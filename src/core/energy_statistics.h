#pragma once
// Energy over a range of days for the statistics page and `ergovant report`: each device's energy
// with its share of the total, the totals by device type and by machine room, and one total per day.
//
// Everything is read in one read unit from the hourly roll-ups (energy_by_device and
// for_each_hour_total), so a year's range costs a few thousand roll-up rows, not millions of
// readings. A device's energy is the very figure DeviceManager::calculate_device_energy_range gives
// for the same days.
//
// Called from any one thread at a time; the manager serialises the statements.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/row.h"
#include "store/db_manager.h"

namespace ergovant {

struct DeviceEnergyShare {
    Row device;  // the register row
    std::int64_t id = 0;
    std::string name;
    std::string device_type;
    std::string location;
    std::string cabinet_id;
    double energy_kwh = 0.0;     // unrounded
    double share_percent = 0.0;  // of total_kwh, to 2 decimals; 0 when the total is 0
};

struct StatsFigures {
    std::string from;  // "YYYY-MM-DD", both days included
    std::string to;
    // Every registered device, most energy first (equal energies by id).
    std::vector<DeviceEnergyShare> devices;
    double total_kwh = 0.0;  // sum over the devices
    // Type or room -> energy, most first; devices without a type or room under "未分类".
    std::vector<std::pair<std::string, double>> by_type;
    std::vector<std::pair<std::string, double>> by_location;
    // Every day of the range in order -> the energy of all readings of that day.
    std::vector<std::pair<std::string, double>> daily;
};

class EnergyStatistics {
public:
    // Longest range accepted, in days (a leap year and a day to spare).
    static constexpr int MAX_RANGE_DAYS = 367;

    // Throws std::invalid_argument when db is empty.
    explicit EnergyStatistics(std::shared_ptr<DatabaseManager> db);

    // from and to are "YYYY-MM-DD" (or "YYYY/MM/DD"); throws std::invalid_argument for a text that
    // is no date, from after to, or a range longer than MAX_RANGE_DAYS. None when the database fails.
    std::optional<StatsFigures> page_figures(const std::string& from, const std::string& to) const;

private:
    std::shared_ptr<DatabaseManager> db_;
};

}  // namespace ergovant
