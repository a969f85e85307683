#pragma once
// The newest active power of every registered device, as a plain value: the power cache holds one
// behind its lock, and a collection cycle works on a copy of it, so that the air conditioners of a
// cycle follow the servers already handled in that same cycle.
//
// The load ratio is read once per air conditioner in every cycle: the IT devices' positions and the
// sum of their rated powers are worked out once per register, not found again for each reading.
// Powers are kept in ascending device id, which is the register's order, so every sum adds in the
// order the register gives.
//
// Threads: a plain value with no lock; whoever holds one uses it on one thread at a time.

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "store/records.h"

namespace ergovant {

class PowerLevels {
public:
    PowerLevels() = default;
    // Every device at half its rated power (none: 0).
    explicit PowerLevels(const std::vector<Device>& devices);
    // The levels of a new register: a device held here keeps its power, a new one starts at half
    // its rated power, and a device no longer registered leaves.
    PowerLevels for_register(const std::vector<Device>& devices) const;

    // Sets the power of a device held here; false (and nothing changed) for any other id.
    bool set(std::int64_t device_id, double power);
    std::optional<double> get(std::int64_t device_id) const;

    // Device id -> power in kW (not rounded).
    std::map<std::int64_t, double> as_map() const;
    double total() const;     // kW, not rounded
    double it_total() const;  // kW over the IT devices, not rounded
    // The IT devices' power as a fraction of their rated power in [0.0, 1.2]; 0.5 without IT
    // devices of any rated power.
    double load_ratio() const;
    std::size_t size() const { return ids_.size(); }

private:
    PowerLevels(const std::vector<Device>& devices, const PowerLevels* previous);

    std::vector<std::int64_t> ids_;  // ascending
    std::vector<double> powers_;     // beside ids_
    std::vector<std::size_t> it_slots_;
    double it_rated_sum_ = 0.0;
};

}  // namespace ergovant
