#pragma once
// Typed rows of the tables the business objects share, and the one place that maps stored rows onto
// them: outside these functions no code reads a device's fields by column name.
//
// The readers run inside the caller's unit of work (any thread that holds a Unit). A column holding a
// value of another type reads as the loose readers of base/row.h give it (a text that is a whole
// number reads as that number; anything else as no value).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/row.h"

namespace ergovant {

class Unit;

// One row of `devices`.
struct Device {
    std::int64_t id = 0;
    std::string name;
    std::string device_type;
    std::optional<std::string> location;
    std::optional<std::string> cabinet_id;
    std::optional<double> rated_power;  // kW
    std::optional<std::string> status;
    std::optional<std::string> created_at;

    bool operator==(const Device&) const = default;
};

// The devices row of a query that selected `devices.*` (or the same eight column names).
Device device_from_row(const Row& row);
// Every device, ascending id.
std::vector<Device> load_devices(Unit& u);
// One device; none when the id is not registered.
std::optional<Device> load_device(Unit& u, std::int64_t id);

}  // namespace ergovant
