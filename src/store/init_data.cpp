/*
 * Seeds an empty database with a demo data set inside one write unit: a price plan, three config
 * rows, 40 devices, 57,600 half-hourly readings, 720 hourly PUE records, 30 daily carbon records,
 * three strategies and eight alarms. The devices are read back after insertion so that later steps
 * use their real ids. The readings are built in memory into a History that records which batches
 * reached the table. The PUE and carbon steps derive their figures from that History rather than
 * querying energy_data. Each step reports its own error and the unit carries on, and a closing row
 * count throws if any table fell short, so the set either lands whole or fails.
 */
#include "store/init_data.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <vector>

#include "base/config.h"
#include "base/console.h"
#include "base/json_text.h"
#include "base/rounding.h"
#include "base/row.h"
#include "store/db_manager.h"
#include "store/energy_rollup.h"
#include "store/init_db.h"
#include "store/open_existing.h"

namespace ergovant {
namespace {

constexpr int kHistoryDays = 30;
constexpr int kReadingsPerDay = 48;
// Each device gets one reading per instant, and the readings vector is laid out device by device
// in blocks of this size. Later steps rely on that layout to find a reading's device as index /
// kInstants.
constexpr int kInstants = kHistoryDays * kReadingsPerDay;  // 1440 half-hour instants
constexpr int kHours = kHistoryDays * 24;                  // 720 full hours
constexpr double kHoursPerReading = 0.5;
constexpr double kVoltageCentre = 220.0;
constexpr double kVoltageHalfWidth = 5.0;
constexpr double kPowerFactorLow = 0.85;
constexpr double kPowerFactorHigh = 0.95;
constexpr double kCarbonFactor = 0.5703;
// The readings are written in 29 batches: 57,600 / 2000 is 28.8, rounded up. A failing batch is
// skipped on its own, and its 2000 rows are then left out of the PUE and carbon figures.
constexpr std::size_t kBatchSize = 2000;
constexpr const char* kServerType = "服务器";
constexpr const char* kAirConditionerType = "精密空调";

const std::string kRule(60, '=');

struct FleetGroup {
    const char* location;
    const char* name_prefix;
    int count;
    const char* device_type;
    // When this is nullptr the cabinet is the device name, for example AC-A03. Otherwise it is the
    // prefix plus the two-digit number, for example TA-03.
    const char* cabinet_prefix;  // nullptr: the cabinet carries the device's name
    double power_low;
    double power_high;
};

// The demo register, in insertion order: 20 devices in room A, 15 in B, 5 in C.
constexpr FleetGroup kFleet[] = {
    {"机房A", "SRV-A", 10, "服务器", "TA-", 3.0, 5.0},
    {"机房A", "AC-A", 4, "精密空调", nullptr, 15.0, 30.0},
    {"机房A", "UPS-A", 3, "UPS主机", nullptr, 50.0, 100.0},
    {"机房A", "PDU-A", 1, "配电柜", nullptr, 1.0, 3.0},
    {"机房A", "CT-A", 1, "冷却塔", nullptr, 5.0, 10.0},
    {"机房A", "FA-A", 1, "新风系统", nullptr, 1.0, 5.0},
    {"机房B", "SRV-B", 8, "服务器", "TB-", 3.0, 5.0},
    {"机房B", "AC-B", 3, "精密空调", nullptr, 15.0, 30.0},
    {"机房B", "UPS-B", 2, "UPS主机", nullptr, 50.0, 100.0},
    {"机房B", "PDU-B", 1, "配电柜", nullptr, 1.0, 3.0},
    {"机房B", "LT-B", 1, "照明系统", nullptr, 1.0, 3.0},
    {"机房C", "SRV-C", 2, "服务器", "TC-", 3.0, 5.0},
    {"机房C", "AC-C", 2, "精密空调", nullptr, 15.0, 30.0},
    {"机房C", "SEC-C", 1, "安防系统", nullptr, 1.0, 2.0},
};

enum class AlarmDevice { Server, AirConditioner, None };

struct DemoAlarm {
    const char* type;
    const char* level;
    AlarmDevice device;
    const char* content;
    const char* status;
    int created_hours_ago;
    // When this is -1, resolved_at keeps its default-constructed Value.
    int resolved_hours_ago;  // -1: still open
};

constexpr DemoAlarm kAlarms[] = {
    {"能耗突增", "严重", AlarmDevice::Server,
     "SRV-A05 能耗较上一小时增长 35%，已超过阈值 30%，请排查是否存在异常进程。", "已处理", 12, 8},
    {"能耗突增", "一般", AlarmDevice::Server, "SRV-B03 能耗较上一小时增长 32%，触发黄色预警。", "未处理", 3,
     -1},
    {"PUE超标", "紧急", AlarmDevice::None,
     "当前 PUE 值达到 1.85，已超过紧急阈值 1.80，建议立即检查空调系统运行状态！", "已处理", 30, 28},
    {"PUE超标", "一般", AlarmDevice::None, "PUE 值连续 2 小时高于 1.80，请关注。", "未处理", 1, -1},
    {"负载率", "严重", AlarmDevice::AirConditioner,
     "AC-A02 精密空调负载率达到 92%，接近紧急阈值 95%，建议考虑开启备用空调。", "已处理", 48, 47},
    {"负载率", "一般", AlarmDevice::Server, "SRV-A08 服务器 CPU 负载率持续 88%，已触发黄色预警阈值 85%。",
     "未处理", 6, -1},
    {"设备离线", "紧急", AlarmDevice::Server,
     "SRV-B06 服务器已离线超过 5 分钟，无法获取能耗数据，请立即检查设备状态！", "已处理", 84, 82},
    {"设备离线", "严重", AlarmDevice::Server, "SRV-C02 服务器通讯中断，请检查网络连通性。", "未处理", 30, -1},
};

struct DemoDevice {
    std::int64_t id;
    std::string device_type;
    std::optional<double> rated_power;
};

// One built reading; the timestamp is the index of its instant in the demo window.
struct Reading {
    std::int64_t device_id;
    double active_power;
    double reactive_power;
    double voltage;
    double current;
    double power_factor;
    double energy_kwh;
    // This is an index into History::stamps, not a time. Halving it gives the hour of the window:
    // instant 5 is 2h30 after the start, which is hour 2.
    int instant;
};

std::string two_digits(int n) { return fmt::format("{:02d}", n); }

// Reports an error raised inside a step and lets the next step run.
template <class Fn>
void run_step(const char* failure_prefix, Fn&& fn) {
    // Swallowing the error lets the remaining steps still run inside the same unit. An incomplete
    // set is caught afterwards by missing_demo_rows.
    try {
        fn();
    } catch (const std::exception& e) {
        print_line(fmt::format("{}{}", failure_prefix, e.what()));
    }
}

// The write of one step; an error raised by it is reported by the step itself.
template <class Fn>
std::int64_t guarded_write(const char* failure_prefix, Fn&& fn) {
    try {
        return fn();
    } catch (const std::exception& e) {
        print_line(fmt::format("{}{}", failure_prefix, e.what()));
        // A result of -1 tells the caller to skip its success line. executemany results are
        // otherwise taken as row counts.
        return -1;
    }
}

std::vector<DemoDevice> read_back_devices(Unit& db) {
    std::vector<DemoDevice> devices;
    // Step 0 found no devices, so this returns only the rows just inserted, in id order, with the
    // ids the database assigned.
    for (const auto& row : db.query("SELECT id, device_type, rated_power FROM devices ORDER BY id")) {
        const auto id = row.get_int("id");
        // A row without an integer id cannot be referenced by readings or alarms, so it is
        // dropped.
        if (!id) continue;
        devices.push_back({*id, row.get_text("device_type").value_or(""), row.get_double("rated_power")});
    }
    return devices;
}

void insert_devices(Unit& db, const Clock& clock, RandomSource& random, std::vector<DemoDevice>& devices) {
    print_line("  正在生成 40 台设备数据...");
    const DateTime now = clock.now();
    std::vector<Params> rows;
    for (const auto& group : kFleet) {
        for (int n = 1; n <= group.count; ++n) {
            const std::string name = group.name_prefix + two_digits(n);
            // The ternary avoids concatenating onto a nullptr prefix.
            const std::string cabinet = group.cabinet_prefix ? group.cabinet_prefix + two_digits(n) : name;
            // The rated power is drawn from the group's range and rounded to 2 decimals. For
            // servers that is 3.00 to 5.00.
            const double rated = round_to(random.uniform(group.power_low, group.power_high), 2);
            const std::string created_at = now.add_days(-random.randint(30, 100)).timestamp_text();
            rows.push_back({name, group.device_type, group.location, cabinet, rated, "运行中", created_at});
        }
    }
    const auto result = db.executemany(
        "INSERT INTO devices (name, device_type, location, cabinet_id, rated_power, status, created_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?)",
        rows);
    // On a failed insert the devices vector stays empty. Step 4 then skips readings, and alarms
    // fall back to device id 1.
    if (result < 0) {
        print_line("    ❌ 设备数据插入失败");
        return;
    }
    print_line(fmt::format("    ✅ 成功插入 {} 台设备", result));
    devices = read_back_devices(db);
}

// The readings of the demo window, and which of them reached the database.
struct History {
    DateTime start;
    std::vector<std::string> stamps;  // one per instant
    std::vector<Reading> readings;    // device by device, instant by instant
    std::vector<bool> batch_stored;

    // A reading counts as stored only when its batch, index / kBatchSize, was written. For
    // example, reading 4001 belongs to batch 2. The bounds checks make an empty or short History
    // return false.
    bool stored(std::size_t index) const {
        return index < readings.size() && index / kBatchSize < batch_stored.size() &&
               batch_stored[index / kBatchSize];
    }
};

void insert_readings(DatabaseManager& manager, Unit& db, const Clock& clock, RandomSource& random,
                     const std::vector<DemoDevice>& devices, History& history) {
    if (devices.empty()) {
        print_line("  ⚠️  无设备数据，跳过能耗采集数据生成");
        return;
    }
    print_line("  正在生成 57600 条能耗采集数据（这是最耗时的部分）...");
    // The window ends on the last half hour, so 14:47 gives 14:30:00, and it starts exactly 30
    // days earlier. Instant i lies i × 1800 s after the start.
    const DateTime end = demo_rounded_now(clock.now());
    history.start = end.add_days(-kHistoryDays);
    print_line(fmt::format("    时间范围：{} ~ {}", history.start.timestamp_text(), end.timestamp_text()));
    print_line(fmt::format("    每设备 {} 天 × {} 条 = {} 条", kHistoryDays, kReadingsPerDay, kInstants));

    // Hours and stamps are computed once per instant and shared by all 40 devices, instead of
    // being recomputed per reading.
    std::vector<int> hours(kInstants);
    history.stamps.resize(kInstants);
    for (int i = 0; i < kInstants; ++i) {
        const DateTime at = history.start.add_seconds(std::int64_t{i} * 1800);
        hours[i] = at.hour;
        history.stamps[i] = at.timestamp_text();
    }

    auto& readings = history.readings;
    readings.reserve(devices.size() * kInstants);
    for (std::size_t d = 0; d < devices.size(); ++d) {
        const auto& device = devices[d];
        for (int i = 0; i < kInstants; ++i) {
            const double power = demo_power(device.device_type, device.rated_power, hours[i], random);
            const double voltage = detail::round_fast(
                random.uniform(kVoltageCentre - kVoltageHalfWidth, kVoltageCentre + kVoltageHalfWidth), 2);
            const double power_factor =
                detail::round_fast(random.uniform(kPowerFactorLow, kPowerFactorHigh), 3);
            // Reactive power is P·tan(acos(pf)). With pf 0.9 and P 3 kW, tan is about 0.484,
            // giving 1.453.
            const double reactive = detail::round_fast(power * std::tan(std::acos(power_factor)), 3);
            // Current is P in watts over the voltage: 3 kW at 220 V gives 13.636 A.
            const double current = detail::round_fast(power * 1000.0 / voltage, 3);
            // Each reading carries the energy of its own half hour, as a collected reading does: every
            // sum over readings is then kWh, the same energy the cost and carbon figures are made of.
            readings.push_back({device.id, power, reactive, voltage, current, power_factor,
                                detail::round_fast(power * kHoursPerReading, 4), i});
        }
        const std::size_t done = d + 1;
        // Progress is printed every fifth device and on the last one, which gives eight lines for
        // 40 devices.
        if (done % 5 == 0 || done == devices.size()) {
            print_line(fmt::format("    进度：{}/{} 台设备，已生成 {} 条记录...", done, devices.size(),
                                   readings.size()));
        }
    }

    print_line("    数据生成完成，开始分批写入数据库...");
    // The readings are written device by device, so each batch would land all over the timestamp
    // index and the hourly roll-ups. Building the two indexes and rolling the readings up once
    // afterwards costs a fraction of keeping them row by row; whatever the batches leave, both read
    // it all back.
    // All of it inside the seed's transaction: a seed cut short leaves indexes and triggers as they were.
    drop_reading_indexes(manager);
    drop_energy_rollup_triggers(db);
    // The destructor runs however the function is left, including through an exception from a
    // batch loop. The indexes and roll-ups are therefore restored after the batches whatever
    // happened.
    struct RebuildAfter {
        DatabaseManager& db;
        ~RebuildAfter() {
            ensure_reading_indexes(db);
            rebuild_energy_rollups(db);
        }
    } rebuild_after{manager};
    // This is ceiling division, so the final partial batch is still written.
    const std::size_t batches = (readings.size() + kBatchSize - 1) / kBatchSize;
    history.batch_stored.assign(batches, false);
    std::int64_t inserted = 0;
    std::vector<Params> batch;
    batch.reserve(kBatchSize);
    for (std::size_t b = 0; b < batches; ++b) {
        const std::size_t k = b + 1;
        try {
            batch.clear();
            const std::size_t first = b * kBatchSize;
            // The last batch is clipped to the end of readings: batch 28 covers 56,000 to 57,599.
            const std::size_t last = std::min(first + kBatchSize, readings.size());
            for (std::size_t r = first; r < last; ++r) {
                const auto& x = readings[r];
                batch.push_back({x.device_id, x.active_power, x.reactive_power, x.voltage, x.current,
                                 x.power_factor, x.energy_kwh, history.stamps[x.instant]});
            }
            const auto result = db.executemany(
                "INSERT INTO energy_data (device_id, active_power, reactive_power, voltage, current, "
                "power_factor, "
                "energy_kwh, timestamp) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                batch);
            // This is set only after executemany returns without throwing, so a batch marked
            // stored here is one that wrote its rows.
            history.batch_stored[b] = true;
            inserted += result;
            if (k % 5 == 0 || k == batches)
                print_line(fmt::format("    批次 {}/{}，累计插入 {} 条", k, batches, inserted));
        } catch (const std::exception& e) {
            print_line(fmt::format("    ⚠️  批次 {} 异常：{}，跳过", k, e.what()));
        }
    }
    print_line(fmt::format("    ✅ 能耗数据写入完成，共插入 {} 条记录", inserted));
}

// Per-hour server figures are taken from the readings built above that reached the database, added
// in the order of their row ids as a scan of energy_data adds them: the same mean an hourly
// aggregate query gives, without 720 queries. (Means of 3-decimal figures often land on a tie at
// the second decimal, so the order of the additions decides some roundings.)
void insert_pue_records(Unit& db, const Clock& clock, RandomSource& random,
                        const std::vector<DemoDevice>& devices, const History& history) {
    print_line("  正在生成 720 条 PUE 记录...");
    // Servers are matched on the exact device-type text. Any other type is left out of the IT
    // load.
    const auto servers = std::count_if(devices.begin(), devices.end(),
                                       [](const DemoDevice& d) { return d.device_type == kServerType; });
    if (servers == 0) {
        print_line("    ⚠️  未找到服务器设备，跳过 PUE 记录生成");
        return;
    }
    const double server_count = static_cast<double>(servers);
    // Without readings (step 4 skipped) the hours follow the same window.
    const DateTime start =
        history.readings.empty() ? demo_rounded_now(clock.now()).add_days(-kHistoryDays) : history.start;

    std::vector<std::pair<double, std::int64_t>> per_hour(kHours);
    for (std::size_t r = 0; r < history.readings.size(); ++r) {
        // Reading r belongs to device r / kInstants because of the device-by-device layout. Each
        // hour gathers the two half-hour readings of every stored server.
        if (!history.stored(r) || devices[r / kInstants].device_type != kServerType) continue;
        auto& [sum, count] = per_hour[history.readings[r].instant / 2];
        sum += history.readings[r].active_power;
        ++count;
    }

    std::vector<Params> rows;
    rows.reserve(kHours);
    for (int h = 0; h < kHours; ++h) {
        const DateTime hour_start = start.add_seconds(std::int64_t{h} * 3600);
        const bool daytime = hour_start.hour >= 9 && hour_start.hour < 21;
        // Daytime is 09:00 up to but not including 21:00, and it is given a higher base PUE than
        // night.
        const double base = daytime ? random.uniform(1.55, 1.8) : random.uniform(1.4, 1.6);
        // The noise of ±0.1 can push night values as low as 1.3. The clamp to [1.25, 2.0]
        // therefore bounds only extreme draws, after rounding to 3 decimals.
        const double pue = std::clamp(round_to(base + random.uniform(-0.1, 0.1), 3), 1.25, 2.0);

        const auto [sum, count] = per_hour[h];
        // IT power is the mean server reading scaled to the whole server count. With 20 servers
        // averaging 3.2 kW that is 64.00. An hour without stored readings falls back to 3.5 kW per
        // server.
        const double it_power = count > 0 ? round_to(sum / static_cast<double>(count) * server_count, 2)
                                          : round_to(3.5 * server_count, 2);
        // Total facility power follows from the PUE definition: 64.00 × 1.6 gives 102.40.
        const double total_power = round_to(it_power * pue, 2);
        rows.push_back({pue, it_power, total_power, hour_start.date_text(), hour_start.hour});
    }
    const auto result = guarded_write("    ❌ PUE 记录插入异常：", [&] {
        return db.executemany(
            "INSERT INTO pue_records (pue_value, it_power, total_power, record_date, record_hour) "
            "VALUES (?, ?, ?, ?, ?)",
            rows);
    });
    if (result >= 0) print_line(fmt::format("    ✅ 成功插入 {} 条 PUE 记录", result));
}

void insert_carbon_records(Unit& db, const Clock& clock, RandomSource& random, const History& history) {
    print_line("  正在生成 30 条碳排放记录...");
    // Count and sum of the stored readings per date, added in the order of their row ids.
    std::map<std::string, std::pair<double, std::int64_t>> per_date;
    // std::map never moves its nodes, so these pointers stay valid while later dates are inserted.
    // Each instant maps straight to its date's slot without a lookup per reading.
    std::vector<std::pair<double, std::int64_t>*> slot_of_instant;
    // The slots are keyed by the first ten characters of each stamp and later found by
    // date_text(), so both texts must share that date form.
    for (const auto& stamp : history.stamps) slot_of_instant.push_back(&per_date[stamp.substr(0, 10)]);
    for (std::size_t r = 0; r < history.readings.size(); ++r) {
        if (!history.stored(r)) continue;
        auto& [sum, count] = *slot_of_instant[history.readings[r].instant];
        sum += history.readings[r].active_power;
        ++count;
    }

    const DateTime now = clock.now();
    std::vector<Params> rows;
    for (int back = 0; back < kHistoryDays; ++back) {
        const std::string date = now.add_days(-back).date_text();
        double electricity = 3600.0;
        // Dates counted back from the current time can fall outside the reading window, or have no
        // stored readings. Those dates keep the 3600 kWh default.
        if (auto it = per_date.find(date); it != per_date.end() && it->second.second > 0) {
            const auto [sum, count] = it->second;
            const double mean = sum / static_cast<double>(count);
            // The mean times the count returns roughly the sum of active power. Halving it gives
            // kWh because each reading covers half an hour. A mean of exactly zero also keeps the
            // default.
            if (mean != 0.0) electricity = round_to(mean * static_cast<double>(count) * kHoursPerReading, 2);
        }
        // The carbon factor is kg per kWh: 1000 kWh gives 570.30 kg. Net carbon subtracts the
        // green share at the same factor, so 100 green kWh leaves 513.27.
        const double carbon_kg = round_to(electricity * kCarbonFactor, 2);
        const double green = round_to(random.uniform(50.0, 200.0), 2);
        const double net = round_to(carbon_kg - green * kCarbonFactor, 2);
        rows.push_back({date, electricity, kCarbonFactor, carbon_kg, green, net});
    }
    const auto result = guarded_write("    ❌ 碳排放记录插入异常：", [&] {
        return db.executemany(
            "INSERT INTO carbon_records (date, electricity_kwh, carbon_factor, carbon_kg, "
            "green_electricity_kwh, "
            "net_carbon_kg) VALUES (?, ?, ?, ?, ?, ?)",
            rows);
    });
    if (result >= 0) print_line(fmt::format("    ✅ 成功插入 {} 条碳排放记录", result));
}

void insert_strategies(Unit& db, const Clock& clock) {
    print_line("  正在生成 3 条节能策略配置...");
    const std::string created_at = clock.now().timestamp_text();
    // The three config texts are taken by position, in the order demo_strategy_config_texts builds
    // them.
    const auto& configs = demo_strategy_config_texts();
    const std::vector<Params> rows = {
        {"空调温度动态调节", "空调调节", 1, configs[0], created_at},
        {"服务器休眠调度", "服务器休眠", 1, configs[1], created_at},
        {"峰谷任务调度", "峰谷调度", 1, configs[2], created_at},
    };
    const auto result = guarded_write("    ❌ 节能策略插入异常：", [&] {
        return db.executemany(
            "INSERT INTO energy_strategy (strategy_name, strategy_type, is_enabled, config_json, created_at) "
            "VALUES (?, ?, ?, ?, ?)",
            rows);
    });
    if (result >= 0) print_line(fmt::format("    ✅ 成功插入 {} 条节能策略", result));
}

void insert_alarms(Unit& db, const Clock& clock, RandomSource& random,
                   const std::vector<DemoDevice>& devices) {
    print_line("  正在生成 8 条告警记录...");
    const DateTime now = clock.now();
    std::vector<std::int64_t> servers;
    std::vector<std::int64_t> air_conditioners;
    for (const auto& device : devices) {
        if (device.device_type == kServerType) servers.push_back(device.id);
        if (device.device_type == kAirConditionerType) air_conditioners.push_back(device.id);
    }
    auto pick = [&](const std::vector<std::int64_t>& ids) -> std::int64_t {
        // With no device of the wanted type, the alarm names id 1 rather than leaving the
        // reference empty.
        return ids.empty() ? 1 : ids[random.index(ids.size())];
    };
    std::vector<Params> rows;
    for (const auto& alarm : kAlarms) {
        // Alarms of kind None keep a default-constructed device_id.
        Value device_id;
        if (alarm.device == AlarmDevice::Server) device_id = pick(servers);
        if (alarm.device == AlarmDevice::AirConditioner) device_id = pick(air_conditioners);
        Value resolved_at;
        if (alarm.resolved_hours_ago >= 0)
            resolved_at = now.add_seconds(-std::int64_t{alarm.resolved_hours_ago} * 3600).timestamp_text();
        rows.push_back({alarm.type, alarm.level, device_id, alarm.content, alarm.status,
                        now.add_seconds(-std::int64_t{alarm.created_hours_ago} * 3600).timestamp_text(),
                        resolved_at});
    }
    const auto result = guarded_write("    ❌ 告警记录插入异常：", [&] {
        return db.executemany(
            "INSERT INTO alarm_records (alarm_type, alarm_level, device_id, alarm_content, status, "
            "created_at, "
            "resolved_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
            rows);
    });
    if (result >= 0) print_line(fmt::format("    ✅ 成功插入 {} 条告警记录", result));
}

// The tables of the demo set with fewer rows than it writes, as "table (rows of expected)".
std::string missing_demo_rows(Unit& u) {
    // energy_data expects 40 devices × 1440 instants, which is 57,600. Fewer rows in any table,
    // for example from a skipped batch, makes the seed fail as a whole.
    static const std::pair<const char*, std::int64_t> kExpected[] = {
        {"electricity_price", 1}, {"system_config", 3},   {"devices", 40},        {"energy_data", 57600},
        {"pue_records", 720},     {"carbon_records", 30}, {"energy_strategy", 3}, {"alarm_records", 8},
    };
    std::string missing;
    for (const auto& [table, expected] : kExpected) {
        // Fixed table names; nothing from outside reaches the statement text.
        const auto rows = u.integer(fmt::format("SELECT COUNT(*) FROM {}", table));
        // The shortfalls are joined with a full-width comma, for example "energy_data
        // (55600/57600)".
        if (rows < expected)
            missing += fmt::format("{}{} ({}/{})", missing.empty() ? "" : "，", table, rows, expected);
    }
    return missing;
}

void print_summary(Unit& db) {
    // Fixed table names; nothing from outside reaches the statement text.
    static const std::pair<const char*, const char*> kTables[] = {
        {"electricity_price", "电价方案"}, {"system_config", "系统配置"}, {"devices", "设备数据"},
        {"energy_data", "能耗采集数据"},   {"pue_records", "PUE 记录"},   {"carbon_records", "碳排放记录"},
        {"energy_strategy", "节能策略"},   {"alarm_records", "告警记录"},
    };
    print_line();
    print_line(kRule);
    print_line("  ✨ 演示数据生成完成！汇总：");
    for (const auto& [table, label] : kTables) {
        try {
            const auto row = db.query_one(fmt::format("SELECT COUNT(*) AS cnt FROM {}", table));
            // A row or column that cannot be read as text prints "?" instead of failing the
            // summary.
            const auto count = row ? value_as_text((*row)[0]) : std::nullopt;
            print_line(fmt::format("    {}: {} 条", label, count.value_or("?")));
        } catch (const std::exception&) {
            print_line(fmt::format("    {}: 查询失败", label));
        }
    }
    print_line(kRule);
}

}  // namespace

// round_to on the values of the demo set, without a text round trip for each of its ~350,000
// figures. Away from a tie the scaled value decides alone: it lies within 1e-7 of the exact product,
// and k / 10^n is the double nearest to the decimal k / 10^n, which is what round_to returns.
// Near a tie, or for large magnitudes, the exact rule of round_to decides.
double detail::round_fast(double value, int decimals) {
    static constexpr double kScale[] = {1.0, 10.0, 100.0, 1000.0, 10000.0};
    // Only 0 to 4 decimals have a scale here. Any other count goes through round_to.
    if (decimals < 0 || decimals > 4) return round_to(value, decimals);
    const double scaled = value * kScale[decimals];
    // The negated test also sends NaN to round_to, together with magnitudes where the 1e-7
    // closeness no longer holds.
    if (!(std::fabs(scaled) < 1e9)) return round_to(value, decimals);
    const double lower = std::floor(scaled);
    const double fraction = scaled - lower;
    // Within 1e-6 of a half, for example 2.345 at 2 decimals where the scaled value is 234.4999…,
    // the direction is left to round_to's exact rule.
    if (std::fabs(fraction - 0.5) < 1e-6) return round_to(value, decimals);
    // Away from a tie this picks the nearer integer. 1.2345678 at 3 decimals scales to 1234.5678,
    // and k is 1235, which gives 1.235. For negatives, floor of -12.3 is -13 with fraction 0.7, so
    // k is -12.
    const double k = fraction < 0.5 ? lower : lower + 1.0;
    // A zero result carries the sign of value, so -0.0001 at 2 decimals gives -0.0 rather than
    // +0.0.
    if (k == 0.0) return std::copysign(0.0, value);
    return k / kScale[decimals];
}

DateTime demo_rounded_now(const DateTime& now) {
    DateTime rounded = now;
    // Truncates to the half hour below: 14:47:12.5 becomes 14:30:00.0.
    rounded.minute = now.minute >= 30 ? 30 : 0;
    rounded.second = 0;
    rounded.microsecond = 0;
    return rounded;
}

double demo_power(std::string_view device_type, std::optional<double> rated_power, int hour,
                  RandomSource& random) {
    // A missing, zero, negative or NaN rating gets a flat 0.5 to 2.0 kW, whatever the type.
    if (!rated_power || !(*rated_power > 0.0)) return detail::round_fast(random.uniform(0.5, 2.0), 3);
    const double rated = *rated_power;
    const bool daytime = hour >= 9 && hour < 21;
    double ratio;
    if (device_type == kServerType) {
        const double base = daytime ? random.uniform(0.6, 0.8) : random.uniform(0.3, 0.5);
        // A server's load follows the daytime window of 09 to 21. The day base is 0.6 to 0.8 and
        // the night base 0.3 to 0.5, plus ±0.1 of noise clamped to [0.2, 0.9].
        ratio = std::clamp(base + random.uniform(-0.1, 0.1), 0.2, 0.9);
    } else if (device_type == kAirConditionerType) {
        ratio = daytime ? random.uniform(0.7, 0.9) : random.uniform(0.4, 0.6);
    } else if (device_type == "UPS主机") {
        ratio = random.uniform(0.05, 0.15);
    } else {
        ratio = random.uniform(0.3, 0.7);
    }
    // A ±3% jitter is applied, then the power is capped at 95% of rating. A 4.0 kW server at ratio
    // 0.75 and jitter 1.02 draws 3.06 kW, under the 3.8 cap.
    const double power = std::min(rated * ratio * random.uniform(0.97, 1.03), rated * 0.95);
    return detail::round_fast(power, 3);
}

const std::vector<std::string>& demo_strategy_config_texts() {
    // The texts are built once, on first use, by a function-local static whose initialisation C++
    // makes thread-safe. ordered_json keeps keys in insertion order, so every call yields the same
    // texts.
    static const std::vector<std::string> texts = [] {
        using nlohmann::ordered_json;
        ordered_json air;
        air["target_temperature_range"] = ordered_json::array({24, 28});
        air["adjust_step"] = 1;
        air["outdoor_temp_threshold"] = 30;
        air["room_load_threshold"] = 0.7;
        air["check_interval_minutes"] = 15;
        air["description"] =
            "根据室外温度和机房实时负载动态调整精密空调设定温度，在保证设备安全的前提下最大化节能。";

        ordered_json sleep;
        sleep["servers_to_sleep"] = ordered_json::array();
        sleep["load_threshold"] = 0.3;
        sleep["grace_period_minutes"] = 60;
        sleep["wake_up_trigger"] = "总负载 > 70%";
        sleep["peak_hours_protection"] = ordered_json::array({"9-12", "14-17", "19-22"});
        sleep["description"] =
            "在夜间业务低谷期，将低优先级且持续低负载的服务器转入休眠模式（CPU/内存降频），降低待机能耗。";

        ordered_json shift;
        shift["peak_hours"] = "9-12,14-17,19-22";
        shift["valley_hours"] = "23-7";
        shift["task_types_to_shift"] = ordered_json::array({"数据备份", "批量计算", "日志归档", "测试任务"});
        shift["max_delay_hours"] = 12;
        shift["estimated_savings_per_kwh"] = 0.8;
        shift["description"] =
            "将可延迟的非紧急计算任务自动调度到电价较低的谷时执行，利用峰谷价差节省电费支出。";

        return std::vector<std::string>{dump_json_text(air), dump_json_text(sleep), dump_json_text(shift)};
    }();
    return texts;
}

bool insert_demo_data(const std::shared_ptr<DatabaseManager>& db_ptr, const Clock& clock,
                      RandomSource& random) {
    DatabaseManager& db = *db_ptr;
    print_line(kRule);
    print_line("  开始生成演示数据...");
    print_line(fmt::format("  数据库路径：{}", db.get_db_path()));
    print_line(kRule);

    print_line("\n[Step 0/8] 检查数据是否已存在...");
    std::int64_t device_count = 0;
    try {
        // COUNT(*) always yields a row, so a missing row means the query itself failed (for example
        // no devices table); seeding blindly then could add a second fleet once the database answers.
        const auto count = db.read_unit([](Unit& u) { return u.integer("SELECT COUNT(*) FROM devices"); });
        if (!count) {
            const auto failure = db.last_failure();
            throw std::runtime_error(failure ? describe_failure(*failure, db.get_db_path())
                                             : "设备数量查询失败（数据库未返回结果）");
        }
        device_count = *count;
    } catch (const std::exception& e) {
        print_line(fmt::format("  ⚠️  查询失败：{}", e.what()));
        print_line("  请确认已先执行 init_database() 完成建表！");
        return false;
    }
    // An existing fleet counts as success without writing anything, so reruns are harmless but
    // never top up a partial set.
    if (device_count > 0) {
        print_line(fmt::format("  检测到数据库中已有 {} 台设备数据，跳过演示数据插入。", device_count));
        print_line("  （如需重新生成，请先清空相关表后再运行本函数）");
        print_line(kRule);
        return true;
    }
    print_line("  数据库为空，开始插入演示数据。");

    // The whole demo set is one transaction: a seed that is killed, or whose writes fail (a lock, a
    // full disk), leaves the database as it was, and the next seed starts again from nothing.
    // Every step's own report is printed as it goes; what did not land is checked at the end.
    const auto complete = db.write_unit([&](Unit& u) {
        print_line("\n[Step 1/8] 插入电价方案...");
        run_step("  ❌ 电价方案插入异常：", [&] {
            u.execute(
                "INSERT INTO electricity_price (price_name, peak_price, valley_price, flat_price, "
                "peak_hours, "
                "valley_hours, is_default) VALUES (?, ?, ?, ?, ?, ?, ?)",
                {"默认分时电价方案", 1.2, 0.4, 0.8, "9-12,14-17,19-22", "23-7", 1});
        });

        print_line("\n[Step 2/8] 插入系统配置...");
        run_step("  ❌ 系统配置插入异常：", [&] {
            u.executemany(
                "INSERT INTO system_config (config_key, config_value, description) VALUES (?, ?, ?)",
                {{"carbon_factor", "0.5703", "电网碳排放因子（kg CO2/kWh）"},
                 {"collect_interval", "30", "能耗数据采集间隔（秒）"},
                 {"annual_carbon_reduction", "50000", "年度碳减排目标（kg）"}});
        });

        std::vector<DemoDevice> devices;
        print_line("\n[Step 3/8] 插入 40 台设备数据...");
        // insert_devices fills devices, which steps 4, 5 and 8 read. Steps 5 and 6 read the
        // History that step 4 fills.
        run_step("  ❌ 设备数据插入异常：", [&] { insert_devices(u, clock, random, devices); });

        History history;
        print_line("\n[Step 4/8] 插入能耗采集数据（57600 条）...");
        run_step("  ❌ 能耗数据插入异常：", [&] { insert_readings(db, u, clock, random, devices, history); });

        print_line("\n[Step 5/8] 插入 PUE 记录（720 条）...");
        run_step("  ❌ PUE 记录插入异常：", [&] { insert_pue_records(u, clock, random, devices, history); });

        print_line("\n[Step 6/8] 插入碳排放记录（30 条）...");
        run_step("  ❌ 碳排放记录插入异常：", [&] { insert_carbon_records(u, clock, random, history); });

        print_line("\n[Step 7/8] 插入节能策略配置（3 条）...");
        run_step("  ❌ 节能策略插入异常：", [&] { insert_strategies(u, clock); });

        print_line("\n[Step 8/8] 插入告警记录（8 条）...");
        run_step("  ❌ 告警记录插入异常：", [&] { insert_alarms(u, clock, random, devices); });

        const auto missing = missing_demo_rows(u);
        // Code 0 marks this as the seed's own failure. The report below then prints its message as
        // it stands rather than through describe_failure.
        if (!missing.empty())
            throw DatabaseError("insert_demo_data", fmt::format("演示数据不完整：{}", missing), 0);
    });
    // A falsy result covers both a thrown DatabaseError from the count check and any failure of
    // the unit itself.
    if (!complete) {
        print_line();
        print_line(kRule);
        print_line("  🔴 演示数据生成失败，数据库已恢复原状（未写入任何演示数据）");
        if (const auto failure = db.last_failure())
            print_line("  原因：" + (failure->code() == 0 ? failure->message()
                                                          : describe_failure(*failure, db.get_db_path())));
        print_line(kRule);
        return false;
    }
    // The summary counts are read in a separate unit after the commit, so they show what was
    // actually stored.
    db.read_unit([](Unit& u) { print_summary(u); });
    return true;
}

int run_seed_entry(const std::string& db_path, const Clock& clock, RandomSource& random) {
    const OpenedDatabase opened = open_existing(db_path, OpenPolicy::tool());
    if (!opened) {
        std::fputs((opened.failure + "\n").c_str(), stderr);
        return 1;
    }
    const auto& db = opened.db;
    // init_database runs first so that seeding a file without tables still has them. Its result is
    // kept apart from the seed's own.
    const bool tables = init_database(db) == "ok" && missing_tables(*db).empty();
    // The seed runs even when table setup reported a problem. Its Step 0 query then decides
    // whether it can proceed.
    const bool result = insert_demo_data(db, clock, random);
    print_line();
    print_line(fmt::format("insert_demo_data() 返回值：{}", result ? "True" : "False"));
    // A seed that did not complete is a failure to whoever runs it from a script.
    return tables && result ? 0 : 1;
}

}  // namespace ergovant
