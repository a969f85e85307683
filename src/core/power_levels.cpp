/*
 * Builds a table of device id to power, sorted by id, from a device register, and can take over
 * the powers already known in earlier levels. Lookups use binary search and sums use linear
 * passes. The IT devices' slots and their rated sum are fixed when the levels are built, so
 * it_total and load_ratio visit only those slots.
 */
#include "core/power_levels.h"

#include <algorithm>

#include "base/config.h"

namespace ergovant {

PowerLevels::PowerLevels(const std::vector<Device>& devices) : PowerLevels(devices, nullptr) {}

PowerLevels PowerLevels::for_register(const std::vector<Device>& devices) const {
    return PowerLevels(devices, this);
}

PowerLevels::PowerLevels(const std::vector<Device>& devices, const PowerLevels* previous) {
    // Pointers are sorted rather than the devices themselves, so the register is not copied.
    std::vector<const Device*> sorted;
    sorted.reserve(devices.size());
    for (const Device& d : devices) sorted.push_back(&d);
    // The register comes in ascending id already; a stable sort keeps it as it is.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Device* a, const Device* b) { return a->id < b->id; });
    ids_.reserve(sorted.size());
    powers_.reserve(sorted.size());
    for (const Device* d : sorted) {
        // Equal ids sit next to each other after the sort. The first one in register order is
        // kept, and later duplicates are skipped without adding to the IT sums.
        if (!ids_.empty() && ids_.back() == d->id) continue;
        const double rated = d->rated_power.value_or(0.0);
        const auto known = previous ? previous->get(d->id) : std::nullopt;
        ids_.push_back(d->id);
        // A device rated 10 kW with no earlier level starts at 5.0; a missing rated power counts
        // as 0.
        powers_.push_back(known ? *known : rated * 0.5);
        if (config::is_it_device_type(d->device_type)) {
            it_rated_sum_ += rated;
            it_slots_.push_back(powers_.size() - 1);
        }
    }
}

bool PowerLevels::set(std::int64_t device_id, double power) {
    // The binary search depends on ids_ being ascending, which the constructor's sort gives.
    const auto it = std::lower_bound(ids_.begin(), ids_.end(), device_id);
    if (it == ids_.end() || *it != device_id) return false;
    powers_[static_cast<std::size_t>(it - ids_.begin())] = power;
    return true;
}

std::optional<double> PowerLevels::get(std::int64_t device_id) const {
    const auto it = std::lower_bound(ids_.begin(), ids_.end(), device_id);
    if (it == ids_.end() || *it != device_id) return std::nullopt;
    return powers_[static_cast<std::size_t>(it - ids_.begin())];
}

std::map<std::int64_t, double> PowerLevels::as_map() const {
    std::map<std::int64_t, double> map;
    for (std::size_t k = 0; k < ids_.size(); ++k) map.emplace_hint(map.end(), ids_[k], powers_[k]);
    return map;
}

double PowerLevels::total() const {
    double total = 0.0;
    for (const double p : powers_) total += p;
    return total;
}

double PowerLevels::it_total() const {
    double total = 0.0;
    for (const std::size_t slot : it_slots_) total += powers_[slot];
    return total;
}

double PowerLevels::load_ratio() const {
    // The test is written as !(> 0) so that a NaN sum also falls back to 0.5. IT power of 60
    // against a rated 100 gives 0.6; 150 against 100 is clamped to 1.2.
    if (!(it_rated_sum_ > 0)) return 0.5;
    return std::clamp(it_total() / it_rated_sum_, 0.0, 1.2);
}

}  // namespace ergovant
