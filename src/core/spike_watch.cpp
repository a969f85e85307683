/*
 * Raises alarms for devices whose power has jumped against a fixed baseline. The first check only
 * stores the powers it is given. Each later check compares every device's current power with that
 * stored map and builds one alarm per device grown by more than THRESHOLD_PERCENT. It writes them
 * all in a single write unit and logs only those the committed unit stored.
 */
#include "core/spike_watch.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "core/alarm_engine.h"
#include "store/unit.h"

namespace ergovant {

SpikeWatch::SpikeWatch(Logger logger, std::shared_ptr<Clock> clock)
    : logger_(std::move(logger)), clock_(std::move(clock)) {}

void SpikeWatch::check(const std::shared_ptr<DatabaseManager>& db,
                       const std::map<std::int64_t, double>& current_powers,
                       const std::vector<Device>& devices) {
    // Any call made while the stored map is empty adopts the given powers and raises nothing.
    // After that the map is never refreshed, so every later check compares against that first map.
    if (reference_.empty()) {
        reference_ = current_powers;
        return;
    }
    std::vector<NewAlarm> spikes;
    for (const auto& [device_id, current_power] : current_powers) {
        const auto ref_it = reference_.find(device_id);
        const double last_power = ref_it == reference_.end() ? 0.0 : ref_it->second;
        // A device absent from the reference, or one with a zero, negative or NaN power on either
        // side, is skipped; this also keeps the division below off zero. Example: 10 kW then 14 kW
        // gives 40 %, which raises an alarm; 13 kW gives exactly 30 %, which does not.
        if (!(last_power > 0) || !(current_power > 0)) continue;
        const double growth_percent = (current_power - last_power) / last_power * 100;
        if (!(growth_percent > THRESHOLD_PERCENT)) continue;
        if (!db) throw std::runtime_error("未提供数据库管理器");

        std::string device_name = "未知设备";
        std::string device_type = "未知类型";
        // The binary search relies on devices being sorted by ascending id; a device it misses
        // keeps the placeholder name and type.
        const auto device = std::lower_bound(devices.begin(), devices.end(), device_id,
                                             [](const Device& d, std::int64_t id) { return d.id < id; });
        if (device != devices.end() && device->id == device_id) {
            if (!device->name.empty()) device_name = device->name;
            if (!device->device_type.empty()) device_type = device->device_type;
        }
        spikes.push_back(
            {"能耗突增", "严重", device_id,
             fmt::format("设备 {}（{}）能耗突增：当前功率 {:.2f} kW，上一小时 {:.2f} kW，增长 {:.1f}%",
                         device_name, device_type, current_power, last_power, growth_percent)});
    }
    if (spikes.empty()) return;
    // One unit for all of them: a large centre can raise hundreds in one check, and a commit each
    // cost more than the cycle itself.
    AlarmEngine alarms(db, clock_);
    std::vector<const NewAlarm*> stored;
    const bool committed = db->write_unit([&](Unit& u) {
                                 stored.clear();
                                 for (const NewAlarm& spike : spikes)
                                     if (alarms.insert_alarm(u, spike) >= 0) stored.push_back(&spike);
                             }).has_value();
    if (!committed) stored.clear();  // the manager keeps why (last_failure)
    // Only alarms the committed unit accepted are logged, so a rolled-back write reports nothing.
    for (const NewAlarm* spike : stored)
        logger_->warn("{}", fmt::format("告警已触发：{}", spike->alarm_content));
}

}  // namespace ergovant
