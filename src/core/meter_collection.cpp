/*
 * Turns one cycle of meter reads into readings, refusals and outages. read_cycle drops the state
 * of devices no longer listed and reads all meters through a shared index on up to parallel_reads_
 * threads, the calling thread included. It then walks the results in device order, updating each
 * device's State: failure count and offline alarm, the implausibility check, and the energy
 * counter, whose difference replaces power × interval when it is credible. alarms_stored marks the
 * alarms the caller managed to store.
 */
#include "core/meter_collection.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <set>
#include <thread>

namespace ergovant {
namespace {

constexpr std::string_view kRefused = "数值异常";

std::optional<double> value(const MeterValues& v, MeterQuantity q) { return v[static_cast<std::size_t>(q)]; }

}  // namespace

std::optional<std::string> implausible_meter_values(const MeterValues& values, double rated_power) {
    for (std::size_t q = 0; q < kMeterQuantityCount; ++q)
        if (values[q] && !std::isfinite(*values[q]))
            return fmt::format("{}不是有限数值", quantity_label(static_cast<MeterQuantity>(q)));
    const auto p = value(values, MeterQuantity::active_power);
    if (!p) return "缺少有功功率";
    // A meter may read a little above the nameplate at a peak; half as much again is no real load.
    const double limit = rated_power > 0 ? rated_power * 1.5 : 1e5;
    if (*p < 0) return fmt::format("有功功率为负（{:.3f} kW）", *p);
    if (*p > limit)
        return fmt::format("有功功率 {:.3f} kW 超出额定功率 {:.2f} kW 的 1.5 倍", *p, rated_power);
    if (const auto q = value(values, MeterQuantity::reactive_power); q && std::fabs(*q) > 2 * limit)
        return fmt::format("无功功率 {:.3f} kvar 超出合理范围", *q);
    if (const auto v = value(values, MeterQuantity::voltage); v && (*v < 0 || *v > 1e5))
        return fmt::format("电压 {:.2f} V 超出合理范围", *v);
    if (const auto i = value(values, MeterQuantity::current); i && *i < 0)
        return fmt::format("电流为负（{:.3f} A）", *i);
    if (const auto pf = value(values, MeterQuantity::power_factor); pf && std::fabs(*pf) > 1.0)
        return fmt::format("功率因数 {:.4f} 超出 [-1, 1]", *pf);
    if (const auto e = value(values, MeterQuantity::energy_import); e && *e < 0)
        return fmt::format("电能计数为负（{:.2f} kWh）", *e);
    return std::nullopt;
}

MeterCollection::MeterCollection(Logger logger, std::vector<RegisterMap> maps, int parallel_reads)
    : logger_(logger ? std::move(logger) : get_logger("core.meter_collection")),
      maps_(std::move(maps)),
      parallel_reads_(std::max(1, parallel_reads)) {
    // The built-in map is put first when no given map has its name, so devices naming it still
    // resolve; a given map of that name is kept instead.
    if (!find_register_map(maps_, kBuiltinMapName)) maps_.insert(maps_.begin(), builtin_register_map());
}

void MeterCollection::alarms_stored(const std::vector<MeterAlarm>& alarms) {
    for (const MeterAlarm& alarm : alarms)
        if (const auto it = states_.find(alarm.device_id); it != states_.end())
            it->second.alarm_stored = true;
}

MeterCycle MeterCollection::read_cycle(const std::vector<MeteredDevice>& devices, const DateTime& now,
                                       double interval_seconds) {
    MeterCycle cycle;
    std::set<std::int64_t> present;
    for (const auto& d : devices) present.insert(d.id);
    // Devices not passed in this cycle lose their counter and outage state, so one that comes back
    // starts afresh without a stale counter difference.
    std::erase_if(states_, [&](const auto& entry) { return !present.count(entry.first); });
    if (devices.empty()) return cycle;

    // Every meter is read at once, as far as the bound allows: a dead one holds one worker for its
    // timeout and delays nobody else's reading.
    std::vector<MeterRead> reads(devices.size());
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        // fetch_add hands out each index once across all threads, so each reads slot is written by
        // one thread only; the joins below finish before any slot is read.
        for (std::size_t i; (i = next.fetch_add(1)) < devices.size();) {
            const RegisterMap* map = find_register_map(maps_, devices[i].meter.register_map);
            if (!map) {
                reads[i].failure = MeterFailure::other;
                reads[i].error = fmt::format("未知的寄存器表：{}", devices[i].meter.register_map);
                continue;
            }
            reads[i] = read_meter(devices[i].meter.endpoint(), *map);
        }
    };
    // The calling thread is one of the workers, hence the minus one; devices is not empty here, so
    // the count cannot wrap. E.g. 5 devices with 32 allowed reads start 4 helper threads.
    const std::size_t helpers = std::min<std::size_t>(parallel_reads_, devices.size()) - 1;
    std::vector<std::thread> workers;
    workers.reserve(helpers);
    for (std::size_t k = 0; k < helpers; ++k) workers.emplace_back(work);
    work();
    for (auto& t : workers) t.join();

    const double interval_hours = interval_seconds / 3600.0;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const MeteredDevice& device = devices[i];
        const MeterRead& read = reads[i];
        State& st = states_[device.id];
        const std::string where =
            fmt::format("{}:{} 单元 {}", device.meter.host, device.meter.port, device.meter.unit_id);

        if (!read.ok()) {
            ++st.failed_cycles;
            // Logging only when the cause text changes keeps a lasting outage to one warning.
            if (st.outage != read.error) {
                st.outage = read.error;
                logger_->warn("{}", fmt::format("设备 {} 的电表读取失败：{}", device.name, read.error));
            }
            cycle.failed.push_back(device.id);
            if (st.failed_cycles >= OFFLINE_AFTER_FAILED_CYCLES) cycle.silent.push_back(device.id);
            // From the third failed cycle on, offline is offered every cycle until alarms_stored
            // marks it, so an alarm that could not be stored is offered again.
            if (st.failed_cycles >= OFFLINE_AFTER_FAILED_CYCLES && !st.alarm_stored)
                cycle.offline.push_back(
                    {device.id, fmt::format("设备 {} 的电表（{}）连续 {} 个采集周期无法读取，设备已离线：{}",
                                            device.name, where, OFFLINE_AFTER_FAILED_CYCLES, read.error)});
            continue;
        }
        if (const auto refused = implausible_meter_values(read.values, device.rated_power)) {
            // The meter answers: this is no outage of communication, and no offline alarm.
            st.failed_cycles = 0;
            st.alarm_stored = false;
            if (st.outage != kRefused) {
                st.outage = std::string(kRefused);
                logger_->warn("{}",
                              fmt::format("设备 {} 的电表读数不合理，已丢弃：{}", device.name, *refused));
            }
            cycle.failed.push_back(device.id);
            continue;
        }
        st.alarm_stored = false;
        if (st.outage) {
            logger_->info("{}", fmt::format("设备 {} 的电表恢复正常（{}）", device.name, where));
            st.outage.reset();
        }
        st.failed_cycles = 0;

        MeterReading r;
        r.device_id = device.id;
        r.active_power = *value(read.values, MeterQuantity::active_power);
        r.reactive_power = value(read.values, MeterQuantity::reactive_power);
        r.voltage = value(read.values, MeterQuantity::voltage);
        r.current = value(read.values, MeterQuantity::current);
        r.power_factor = value(read.values, MeterQuantity::power_factor);
        // Power times interval is the default energy; e.g. 6 kW over a 300 s interval gives 6 ×
        // 300 / 3600 = 0.5 kWh.
        r.energy_kwh = r.active_power * interval_hours;

        if (const auto counter = value(read.values, MeterQuantity::energy_import)) {
            if (st.counter && st.counter_at) {
                const double elapsed_hours =
                    std::max<double>(interval_seconds,
                                     now.to_epoch_seconds() - st.counter_at->to_epoch_seconds()) /
                    3600.0;
                // The most this device could have used since the last counter value, plus one step of
                // the counter's resolution.
                const double limit =
                    std::max(device.rated_power, r.active_power) * 1.5 * elapsed_hours + 0.01;
                double delta = *counter - *st.counter;
                // A negative difference is taken as a wrap of the counter register: the data
                // type's modulus, scaled to kWh, is added; a type with no modulus leaves it
                // negative, and the check below rejects it.
                if (delta < 0) {
                    const RegisterMap* map = find_register_map(maps_, device.meter.register_map);
                    const auto& field = map->field(MeterQuantity::energy_import);
                    const auto modulus = counter_modulus(field->data_type);
                    if (modulus) delta += *modulus * std::fabs(field->scale);
                }
                if (delta >= 0 && delta <= limit) {
                    r.energy_kwh = delta;
                } else {
                    logger_->info("{}",
                                  fmt::format("设备 {} 的电能计数器由 {:.2f} 变为 {:.2f} kWh（复位或更换），"
                                              "本周期电量按功率估算",
                                              device.name, *st.counter, *counter));
                }
            }
            // The counter is kept even when its difference was rejected, so after a reset the new
            // value is the base for the next cycle.
            st.counter = *counter;
            st.counter_at = now;
        }
        cycle.readings.push_back(r);
    }
    return cycle;
}

}  // namespace ergovant
