/*
 * Turns one collection cycle into a CollectionBatch without storing anything. Devices that are not
 * offline and have meter settings are read together through the MeterCollection first. Then every
 * device is walked in the given order and gets one outcome: skipped, failed, a copied meter
 * reading or a simulated one. Each outcome's power goes at once into the cycle's own copy of the
 * power cache, and later simulations ask that copy for the load ratio.
 */
#include "core/collection_cycle.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <string_view>

#include "base/config.h"
#include "core/device_model.h"

namespace ergovant {
namespace {

// Compared by value with device.status in both passes over the devices.
constexpr std::string_view kOffline = "已离线";

std::string name_of(const Device& device) { return device.name.empty() ? "未知设备" : device.name; }

}  // namespace

// A null random source is replaced by make_random_source(); the meters start with only the
// built-in register map.
CollectionCycle::CollectionCycle(Logger logger, std::shared_ptr<Clock> clock,
                                 std::unique_ptr<RandomSource> random)
    : logger_(std::move(logger)),
      clock_(std::move(clock)),
      random_(random ? std::move(random) : make_random_source()),
      meters_(std::make_unique<MeterCollection>(logger_, std::vector<RegisterMap>{builtin_register_map()})) {}

void CollectionCycle::set_register_maps(std::vector<RegisterMap> maps) {
    // The whole MeterCollection is replaced, so any state the previous one held goes with it.
    meters_ = std::make_unique<MeterCollection>(logger_, std::move(maps));
}

void CollectionCycle::alarms_stored(const std::vector<MeterAlarm>& alarms) { meters_->alarms_stored(alarms); }

double CollectionCycle::simulate_power(const Device& device, const std::function<double()>& server_load) {
    // A missing rated power counts as 0.0, and the hour comes from the clock's current time, not
    // from started.
    return simulate_device_power(device.device_type, device.rated_power.value_or(0.0), clock_->now().hour,
                                 server_load, *random_);
}

CollectionBatch CollectionCycle::read(const std::vector<Device>& devices,
                                      const std::map<std::int64_t, DeviceMeter>& meters,
                                      const DateTime& started, PowerLevels powers) {
    CollectionBatch batch;
    batch.started = started;
    batch.timestamp = started.timestamp_text();
    batch.readings.reserve(devices.size());
    // With a 60-second interval this is 1/60 h, so a simulated 3 kW yields 0.05 kWh.
    constexpr double interval_hours = config::COLLECT_INTERVAL_SECONDS / 3600.0;

    // The first pass only gathers the metered devices, so their meters are all read before any
    // device is simulated.
    std::vector<MeteredDevice> metered;
    for (const Device& device : devices) {
        if (device.status == kOffline) continue;
        if (const auto it = meters.find(device.id); it != meters.end())
            metered.push_back({device.id, name_of(device), device.rated_power.value_or(0.0), it->second});
    }
    MeterCycle measured;
    std::map<std::int64_t, const MeterReading*> measured_by_id;
    // Without metered devices, measured stays empty, so there are no offline alarms and no silent
    // ids; the pointers into measured.readings stay valid because measured is not changed
    // afterwards.
    if (!metered.empty()) {
        measured = meters_->read_cycle(metered, started, config::COLLECT_INTERVAL_SECONDS);
        for (const MeterReading& r : measured.readings) measured_by_id[r.device_id] = &r;
    }
    batch.offline = measured.offline;

    // Captures powers by reference, so a simulated device sees the powers set by the devices
    // handled before it in this loop.
    const auto load_ratio = [&powers] { return powers.load_ratio(); };
    for (const Device& device : devices) {
        try {
            if (device.status == kOffline) {
                powers.set(device.id, 0.0);
                ++batch.skipped;
                continue;
            }
            // A device with meter settings is never simulated; without a reading it counts as
            // failed.
            if (meters.count(device.id)) {
                const auto it = measured_by_id.find(device.id);
                if (it == measured_by_id.end()) {
                    // No reading; the cache keeps the last measured power until the meter counts as
                    // offline, then shows none.
                    ++batch.failed;
                    batch.failed_device_ids.push_back(device.id);
                    // Assumes measured.silent is sorted ascending.
                    if (std::binary_search(measured.silent.begin(), measured.silent.end(), device.id))
                        powers.set(device.id, 0.0);
                    continue;
                }
                const MeterReading& r = *it->second;
                batch.readings.push_back({device.id, r.active_power, r.reactive_power, r.voltage, r.current,
                                          r.power_factor, r.energy_kwh});
                powers.set(device.id, r.active_power);
                continue;
            }
            // Simulated energy is the power times the interval, for example 3 kW × 1/60 h = 0.05
            // kWh.
            const double p = simulate_power(device, load_ratio);
            const ElectricalFigures e = simulate_electrical_figures(p, *random_);
            batch.readings.push_back(
                {device.id, p, e.reactive_power, e.voltage, e.current, e.power_factor, p * interval_hours});
            // The cache takes the simulated power whether or not the row is stored.
            powers.set(device.id, p);
        } catch (const std::exception& dev_err) {
            // The throwing device is logged and counted as failed, and the loop goes on with the
            // next device.
            logger_->warn("{}", fmt::format("设备 {} 采集失败：{}", name_of(device), dev_err.what()));
            ++batch.failed;
            batch.failed_device_ids.push_back(device.id);
        }
    }
    // The updated cache travels with the batch, whether or not its readings are stored later.
    batch.powers = std::move(powers);
    return batch;
}

}  // namespace ergovant
