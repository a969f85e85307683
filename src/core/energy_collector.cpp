#include "core/energy_collector.h"
#include "core/pue_calculator.h"

#include <fmt/format.h>
#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "base/config.h"
#include "base/rounding.h"
#include "core/device_meter.h"
#include "core/device_model.h"
#include "store/unit.h"
#include "store/energy_rollup.h"

namespace ergovant {
namespace {

constexpr std::string_view kOffline = "已离线";
// The collector's own spike limit; it matches the alarm engine's configured threshold but is fixed
// here so that the two checks can be tuned apart.
constexpr double kSpikeThresholdPercent = 30.0;

constexpr const char* kInsertReading =
    "INSERT INTO energy_data (device_id, active_power, reactive_power, voltage, current, power_factor, "
    "energy_kwh, timestamp) VALUES (?, ?, ?, ?, ?, ?, ?, ?)";
constexpr std::string_view kOfflineAlarm = "设备离线";
constexpr const char* kInsertAlarm =
    "INSERT INTO alarm_records (alarm_type, alarm_level, device_id, alarm_content, status, created_at, "
    "resolved_at) VALUES (?, ?, ?, ?, ?, ?, NULL)";

// A column of a device record read with the loose fallbacks: a missing column, NULL or a value of
// the wrong kind gives no value.
std::optional<double> field_double(const Row& row, std::string_view name) {
    return row.has(name) ? value_as_double(row[name]) : std::nullopt;
}
std::optional<std::string> field_text(const Row& row, std::string_view name) {
    return row.has(name) ? value_as_text(row[name]) : std::nullopt;
}
std::int64_t device_id_of(const Row& device) {
    auto id = device.has("id") ? value_as_int(device["id"]) : std::nullopt;
    if (!id) throw std::runtime_error("设备记录缺少 id");
    return *id;
}
double rated_power_of(const Row& device) { return field_double(device, "rated_power").value_or(0.0); }

}  // namespace

EnergyCollector::EnergyCollector(std::shared_ptr<DatabaseManager> db, Logger logger,
                                 std::shared_ptr<Clock> clock, std::unique_ptr<RandomSource> random)
    : db_(std::move(db)),
      logger_(logger ? std::move(logger) : get_logger("core.energy_collector")),
      clock_(clock ? std::move(clock) : system_clock()),
      random_(random ? std::move(random) : make_random_source()),
      interval_(std::chrono::seconds(config::COLLECT_INTERVAL_SECONDS)) {
    meters_ = std::make_unique<MeterCollection>(logger_, std::vector<RegisterMap>{builtin_register_map()});
    load_devices();
}

void EnergyCollector::set_register_maps(std::vector<RegisterMap> maps) {
    meters_ = std::make_unique<MeterCollection>(logger_, std::move(maps));
}

EnergyCollector::~EnergyCollector() = default;

void EnergyCollector::load_devices() {
    try {
        if (!db_) throw std::runtime_error("未提供数据库管理器");
        std::vector<Row> rows = db_->read_unit([](Unit& u) { return u.query("SELECT * FROM devices ORDER BY id ASC"); })
                                    .value_or(Rows{});
        std::map<std::int64_t, double> powers;
        for (const Row& device : rows) powers[device_id_of(device)] = rated_power_of(device) * 0.5;
        {
            std::lock_guard lock(state_mutex_);
            _devices = std::move(rows);
            _device_powers = std::move(powers);
            index_it_devices();
        }
        logger_->info("{}", fmt::format("加载设备信息完成：共 {} 台设备", _devices.size()));
    } catch (const std::exception& e) {
        std::lock_guard lock(state_mutex_);
        _devices.clear();
        index_it_devices();
        logger_->error("{}", fmt::format("加载设备信息失败：{}", e.what()));
    }
}

void EnergyCollector::reload_devices_if_changed() {
    if (!db_) return;
    // A register that cannot be read now keeps the devices already known.
    const auto rows = own_db().read_unit([](Unit& u) { return u.query("SELECT * FROM devices ORDER BY id ASC"); });
    if (!rows) return;
    const auto same = [](const std::vector<Row>& a, const std::vector<Row>& b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (a[i].values() != b[i].values()) return false;
        return true;
    };
    if (same(*rows, _devices)) return;
    std::size_t count;
    {
        std::lock_guard lock(state_mutex_);
        std::map<std::int64_t, double> powers;
        for (const Row& device : *rows) {
            const auto id = device_id_of(device);
            // A known device keeps its last power; a new one starts at half its rated power.
            const auto known = _device_powers.find(id);
            powers[id] = known != _device_powers.end() ? known->second : rated_power_of(device) * 0.5;
        }
        _devices = *rows;
        _device_powers = std::move(powers);
        index_it_devices();
        count = _devices.size();
    }
    logger_->info("{}", fmt::format("设备列表已更新：共 {} 台设备", count));
}

void EnergyCollector::record_hourly_pue(const DateTime& now) {
    // Once per clock hour, at its first cycle (and at the first cycle after start, for the hours
    // missed while the program was closed): the hours now complete get their PUE record.
    const std::string hour = now.timestamp_text().substr(0, 13);
    if (hour == pue_recorded_for_hour_) return;
    try {
        auto db = writer_ ? writer_ : db_;
        if (!db) return;
        const auto recorded = PUECalculator(db, clock_).record_completed_hours(now);
        if (!recorded) return;  // tried again at the next cycle
        pue_recorded_for_hour_ = hour;
        if (*recorded > 0) logger_->info("{}", fmt::format("已记录 {} 个整点小时的 PUE", *recorded));
    } catch (const std::exception& e) {
        logger_->warn("{}", fmt::format("记录整点 PUE 失败：{}", e.what()));
    }
}

std::vector<Row> EnergyCollector::devices() const {
    std::lock_guard lock(state_mutex_);
    return _devices;
}

void EnergyCollector::set_writer(std::shared_ptr<DatabaseManager> writer) { writer_ = std::move(writer); }

void EnergyCollector::note_outage(const CollectReport& report) {
    if (report.failure) {
        if (outage_ == report.failure) return;
        outage_ = report.failure;
        logger_->error("{}", fmt::format("能耗数据采集失败：{}", *report.failure));
        return;
    }
    if (outage_ && report.counted) {
        outage_.reset();
        logger_->info("{}", "能耗数据采集已恢复");
    }
}

bool EnergyCollector::is_it_device(const Row& device) const {
    auto type = field_text(device, "device_type");
    return type && config::is_it_device_type(*type);
}

void EnergyCollector::index_it_devices() {
    it_power_slots_.clear();
    it_rated_sum_ = 0.0;
    for (const Row& device : _devices) {
        if (!is_it_device(device)) continue;
        it_rated_sum_ += rated_power_of(device);
        // Every loaded device has its entry: the cache is built from the same rows.
        if (auto it = _device_powers.find(device_id_of(device)); it != _device_powers.end())
            it_power_slots_.push_back(&it->second);
    }
}

// ---- the loop -----------------------------------------------------------------------------------

void EnergyCollector::run() {
    _running = true;
    run_loop();
}

std::thread EnergyCollector::start_thread() {
    // The flag is raised before the thread exists, so a stop() that comes before the thread gets
    // going is not undone by it.
    _running = true;
    return std::thread([this] {
        // Linux keeps at most 15 bytes of a thread name, so tools show it as "EnergyCollector".
        const std::string name = std::string(THREAD_NAME).substr(0, 15);
        pthread_setname_np(pthread_self(), name.c_str());
        run_loop();
    });
}

void EnergyCollector::stop() {
    logger_->info("{}", "收到停止指令，准备安全退出采集线程...");
    {
        // Cleared under the wait's mutex so the loop cannot miss the wake-up between its test of the
        // flag and the start of its wait.
        std::lock_guard lock(wait_mutex_);
        _running = false;
    }
    wait_cv_.notify_all();
}

void EnergyCollector::run_loop() {
    logger_->info("{}", fmt::format("能耗采集线程启动，采集间隔={} 秒", config::COLLECT_INTERVAL_SECONDS));
    while (_running) {
        try {
            CollectReport report = collect_once();
            check_alarms();
            if (on_collect_update_) {
                try {
                    on_collect_update_(report);
                } catch (const std::exception& ui_err) {
                    logger_->debug("{}", fmt::format("UI 回调执行失败（非致命）：{}", ui_err.what()));
                }
            }
        } catch (const std::exception& e) {
            logger_->error("{}", fmt::format("采集循环发生异常，已捕获并继续运行：{}", e.what()));
        }
        if (!_running) break;
        // A failed pass waits too: a fault that repeats must not turn the loop into a busy spin.
        std::unique_lock lock(wait_mutex_);
        wait_cv_.wait_for(lock, interval_, [this] { return !_running; });
    }
    std::int64_t count;
    {
        std::lock_guard lock(state_mutex_);
        count = _collect_count;
    }
    logger_->info("{}", fmt::format("能耗采集线程已停止，累计采集 {} 次", count));
}

void EnergyCollector::set_on_collect_update(std::function<void(const CollectReport&)> callback) {
    on_collect_update_ = std::move(callback);
}

void EnergyCollector::set_interval_for_tests(std::chrono::milliseconds interval) { interval_ = interval; }

// ---- one cycle ----------------------------------------------------------------------------------

CollectReport EnergyCollector::collect_once() {
    CollectReport report;
    reload_devices_if_changed();
    if (_devices.empty()) {
        logger_->debug("{}", "设备列表为空，跳过本次采集");
        return report;
    }
    const DateTime started = clock_->now();
    report.timestamp = started.timestamp_text();
    constexpr double interval_hours = config::COLLECT_INTERVAL_SECONDS / 3600.0;

    // The cycle is simulated first and stored afterwards in one write unit: the database lock is
    // held only for the inserts, and a crash leaves the whole cycle or none of it. Each device's
    // insert has a savepoint of its own, so one refused row never takes the others with it.
    struct Pending {
        std::int64_t device_id;
        Params row;
    };
    std::vector<Pending> pending;
    pending.reserve(_devices.size());

    // The metered devices first: their meters are read all at once, before anything is simulated,
    // so the air conditioners' simulation below sees the servers' measured powers.
    std::map<std::int64_t, DeviceMeter> meter_settings;
    if (db_) {
        if (auto rows = own_db().read_unit([](Unit& u) { return load_device_meters(u, /*enabled_only=*/true); }))
            for (DeviceMeter& m : *rows) meter_settings.emplace(m.device_id, std::move(m));
    }
    std::vector<MeteredDevice> metered;
    for (const Row& device : _devices) {
        const auto id = device.has("id") ? value_as_int(device["id"]) : std::nullopt;
        if (!id || field_text(device, "status") == kOffline) continue;
        if (const auto it = meter_settings.find(*id); it != meter_settings.end())
            metered.push_back({*id, field_text(device, "name").value_or("未知设备"), rated_power_of(device), it->second});
    }
    MeterCycle measured;
    std::map<std::int64_t, const MeterReading*> measured_by_id;
    if (!metered.empty()) {
        measured = meters_->read_cycle(metered, started, config::COLLECT_INTERVAL_SECONDS);
        for (const MeterReading& r : measured.readings) measured_by_id[r.device_id] = &r;
    }
    const auto optional_value = [](const std::optional<double>& v, int digits) -> Value {
        return v ? Value(round_to(*v, digits)) : Value();
    };

    for (const Row& device : _devices) {
        std::optional<std::int64_t> device_id;
        try {
            device_id = device_id_of(device);
            if (field_text(device, "status") == kOffline) {
                {
                    std::lock_guard lock(state_mutex_);
                    _device_powers[*device_id] = 0.0;
                }
                ++report.skipped;
                continue;
            }
            if (meter_settings.count(*device_id)) {
                const auto it = measured_by_id.find(*device_id);
                if (it == measured_by_id.end()) {
                    // No row; the cache keeps the last measured power until the meter counts as
                    // offline, then shows none.
                    ++report.failed;
                    report.failed_device_ids.push_back(*device_id);
                    if (std::binary_search(measured.silent.begin(), measured.silent.end(), *device_id)) {
                        std::lock_guard lock(state_mutex_);
                        _device_powers[*device_id] = 0.0;
                    }
                    continue;
                }
                const MeterReading& r = *it->second;
                pending.push_back({*device_id,
                                   {*device_id, round_to(r.active_power, 4), optional_value(r.reactive_power, 4),
                                    optional_value(r.voltage, 2), optional_value(r.current, 4),
                                    optional_value(r.power_factor, 4), round_to(r.energy_kwh, 6), report.timestamp}});
                std::lock_guard lock(state_mutex_);
                _device_powers[*device_id] = r.active_power;
                continue;
            }
            const double p = simulate_power(device);
            const ElectricalFigures e = simulate_electrical_figures(p, *random_);
            const double v = e.voltage, pf = e.power_factor, q = e.reactive_power, i = e.current;
            const double energy = p * interval_hours;

            if (!db_) throw std::runtime_error("未提供数据库管理器");
            pending.push_back({*device_id,
                               {*device_id, round_to(p, 4), round_to(q, 4), round_to(v, 2), round_to(i, 4),
                                round_to(pf, 4), round_to(energy, 6), report.timestamp}});
            // The cache takes the simulated power whether or not the row is stored; the air
            // conditioners later in this cycle follow the servers already handled.
            std::lock_guard lock(state_mutex_);
            _device_powers[*device_id] = p;
        } catch (const std::exception& dev_err) {
            const std::string name = field_text(device, "name").value_or("未知设备");
            logger_->warn("{}", fmt::format("设备 {} 采集失败：{}", name, dev_err.what()));
            ++report.failed;
            if (device_id) report.failed_device_ids.push_back(*device_id);
        }
    }

    if (!pending.empty() || !measured.offline.empty()) {
        std::vector<std::int64_t> stored;
        std::vector<std::int64_t> refused;
        const std::string alarm_time = clock_->now().timestamp_text();
        const bool committed = own_db().write_unit([&](Unit& u) {
                                      stored.clear();
                                      refused.clear();
                                      Statement insert = u.statement(kInsertReading);
                                      // The cycle's hour is summed once, not once per device.
                                      with_deferred_hour_totals(u, [&] {
                                          for (const Pending& row : pending) {
                                              bool inserted = false;
                                              // A refusal is printed by the savepoint, as a single
                                              // failed insert always was.
                                              u.savepoint([&] { inserted = insert.run(row.row) > 0; });
                                              (inserted ? stored : refused).push_back(row.device_id);
                                          }
                                      });
                                      for (const MeterAlarm& alarm : measured.offline)
                                          u.execute(kInsertAlarm, {std::string(kOfflineAlarm), "严重", alarm.device_id,
                                                                   alarm.content, "未处理", alarm_time});
                                  })
                                   .has_value();
        if (committed) {
            meters_->alarms_stored(measured.offline);
            for (const MeterAlarm& alarm : measured.offline)
                logger_->warn("{}", fmt::format("告警已触发：{}", alarm.content));
        }
        // Nothing of the cycle reached the file: the unit failed, or every single insert was
        // refused for the same reason (a read-only file, a full disk, a missing column).
        if (!committed || (stored.empty() && !refused.empty())) {
            const auto cause = own_db().last_failure();
            report.database_busy = cause && (cause->code() == 5 || cause->code() == 6);
            report.failure = report.database_busy
                                 ? std::string("数据库被其他程序占用，采集暂停")
                                 : cause ? describe_failure(*cause, own_db().get_db_path())
                                         : std::string("数据库不可用");
            stored.clear();
            refused.clear();
            for (const Pending& row : pending) refused.push_back(row.device_id);
        }
        report.success += static_cast<int>(stored.size());
        report.failed += static_cast<int>(refused.size());
        report.stored_device_ids = std::move(stored);
        report.failed_device_ids.insert(report.failed_device_ids.end(), refused.begin(), refused.end());
        std::sort(report.failed_device_ids.begin(), report.failed_device_ids.end());
    }

    std::int64_t count;
    {
        std::lock_guard lock(state_mutex_);
        _last_collect_time = started;
        count = ++_collect_count;
    }
    report.counted = true;
    note_outage(report);
    record_hourly_pue(started);
    if (count % 10 == 0) {
        logger_->info("{}", fmt::format("采集 #{}：成功 {}，跳过 {}（已离线），失败 {}", count,
                                        report.success, report.skipped, report.failed));
    }
    return report;
}

double EnergyCollector::simulate_power(const Row& device) {
    return simulate_device_power(field_text(device, "device_type").value_or(""), rated_power_of(device),
                                 clock_->now().hour, [this] { return _calculate_server_load_ratio(); }, *random_);
}

double EnergyCollector::_calculate_server_load_ratio() const {
    double rated_sum = 0.0;
    double cached_sum = 0.0;
    {
        std::lock_guard lock(state_mutex_);
        rated_sum = it_rated_sum_;
        for (const double* power : it_power_slots_) cached_sum += *power;
    }
    if (!(rated_sum > 0)) return 0.5;
    return std::clamp(cached_sum / rated_sum, 0.0, 1.2);
}

void EnergyCollector::check_alarms() {
    try {
        const std::map<std::int64_t, double> current_powers = get_realtime_powers();
        if (_last_hour_powers.empty()) {
            _last_hour_powers = current_powers;
            return;
        }
        struct Spike {
            std::int64_t device_id;
            std::string content;
        };
        std::vector<Spike> spikes;
        for (const auto& [device_id, current_power] : current_powers) {
            const auto ref_it = _last_hour_powers.find(device_id);
            const double last_power = ref_it == _last_hour_powers.end() ? 0.0 : ref_it->second;
            if (!(last_power > 0) || !(current_power > 0)) continue;
            const double growth_percent = (current_power - last_power) / last_power * 100;
            if (!(growth_percent > kSpikeThresholdPercent)) continue;
            if (!db_) throw std::runtime_error("未提供数据库管理器");

            std::string device_name = "未知设备";
            std::string device_type = "未知类型";
            // The register is held in ascending id order.
            const auto device = std::lower_bound(_devices.begin(), _devices.end(), device_id,
                                                 [](const Row& row, std::int64_t id) { return device_id_of(row) < id; });
            if (device != _devices.end() && device_id_of(*device) == device_id) {
                device_name = field_text(*device, "name").value_or(device_name);
                device_type = field_text(*device, "device_type").value_or(device_type);
            }
            spikes.push_back({device_id, fmt::format("设备 {}（{}）能耗突增：当前功率 {:.2f} kW，上一小时 {:.2f} kW，增长 {:.1f}%",
                                                     device_name, device_type, current_power, last_power,
                                                     growth_percent)});
        }
        if (spikes.empty()) return;
        // One transaction for all of them: a large centre can raise hundreds in one check, and a
        // commit each cost more than the cycle itself.
        const std::string now = clock_->now().timestamp_text();
        std::vector<const Spike*> stored;
        const bool committed = own_db()
                                   .write_unit([&](Unit& u) {
                                       stored.clear();
                                       Statement insert = u.statement(kInsertAlarm);
                                       for (const Spike& spike : spikes)
                                           if (insert.run({"能耗突增", "严重", spike.device_id, spike.content,
                                                           "未处理", now}) > 0)
                                               stored.push_back(&spike);
                                   })
                                   .has_value();
        if (!committed) stored.clear();  // the failure has been printed by the manager
        for (const Spike* spike : stored) logger_->warn("{}", fmt::format("告警已触发：{}", spike->content));
    } catch (const std::exception& e) {
        logger_->error("{}", fmt::format("check_alarms 发生异常：{}", e.what()));
    }
}

// ---- readings for the window --------------------------------------------------------------------

std::map<std::int64_t, double> EnergyCollector::get_realtime_powers() const {
    std::lock_guard lock(state_mutex_);
    return _device_powers;
}

PowerSnapshot EnergyCollector::power_snapshot() const {
    PowerSnapshot snapshot;
    snapshot.total_power = get_total_power();
    try {
        snapshot.server_load_ratio = _calculate_server_load_ratio();
    } catch (const std::exception&) {
        // The figures calls then fall back on their default load ratio.
    }
    snapshot.device_powers = get_realtime_powers();
    return snapshot;
}

double EnergyCollector::get_total_power() const {
    try {
        double total = 0.0;
        {
            std::lock_guard lock(state_mutex_);
            for (const auto& [id, power] : _device_powers) total += power;
        }
        return round_to(total, 4);
    } catch (const std::exception& e) {
        logger_->warn("{}", fmt::format("get_total_power 计算失败：{}", e.what()));
        return 0.0;
    }
}

double EnergyCollector::get_it_power() const {
    try {
        double total = 0.0;
        {
            std::lock_guard lock(state_mutex_);
            for (const double* power : it_power_slots_) total += *power;
        }
        return round_to(total, 4);
    } catch (const std::exception& e) {
        logger_->warn("{}", fmt::format("get_it_power 计算失败：{}", e.what()));
        return 0.0;
    }
}

std::optional<DateTime> EnergyCollector::get_last_collect_time() const {
    std::lock_guard lock(state_mutex_);
    return _last_collect_time;
}

std::vector<DevicePowerPoint> EnergyCollector::get_1h_power_history(std::int64_t device_id,
                                                                    int minutes) const {
    try {
        if (!db_) throw std::runtime_error("未提供数据库管理器");
        const DateTime now = clock_->now();
        const std::string start = now.add_seconds(-std::int64_t{minutes} * 60).timestamp_text();
        const Rows rows = db_->read_unit([&](Unit& u) {
                                  return u.query(
                                      "SELECT timestamp, active_power FROM energy_data WHERE device_id = ? AND "
                                      "timestamp >= ? AND timestamp <= ? ORDER BY timestamp ASC, id ASC",
                                      {device_id, start, now.timestamp_text()});
                              })
                              .value_or(Rows{});
        std::vector<DevicePowerPoint> points;
        points.reserve(rows.size());
        for (const Row& row : rows)
            points.push_back(
                {row.get_text("timestamp").value_or(""), row.get_double("active_power").value_or(0.0)});
        return points;
    } catch (const std::exception& e) {
        logger_->warn(
            "{}", fmt::format("get_1h_power_history 查询失败：device_id={}, error={}", device_id, e.what()));
        return {};
    }
}

std::vector<SystemPowerPoint> EnergyCollector::get_system_1h_history(int minutes) const {
    try {
        if (!db_) throw std::runtime_error("未提供数据库管理器");
        const DateTime now = clock_->now();
        const std::string start = now.add_seconds(-std::int64_t{minutes} * 60).timestamp_text();
        const Rows rows = db_->read_unit([&](Unit& u) {
                                  return u.query(
                                      "SELECT timestamp, SUM(active_power) AS total_power FROM energy_data "
                                      "WHERE timestamp >= ? AND timestamp <= ? GROUP BY timestamp ORDER BY timestamp ASC",
                                      {start, now.timestamp_text()});
                              })
                              .value_or(Rows{});
        std::vector<SystemPowerPoint> points;
        points.reserve(rows.size());
        for (const Row& row : rows)
            points.push_back(
                {row.get_text("timestamp").value_or(""), row.get_double("total_power").value_or(0.0)});
        return points;
    } catch (const std::exception& e) {
        logger_->warn("{}", fmt::format("get_system_1h_history 查询失败：error={}", e.what()));
        return {};
    }
}

CollectStats EnergyCollector::get_collect_stats() const {
    CollectStats stats;
    stats.running = _running;
    stats.interval = config::COLLECT_INTERVAL_SECONDS;
    std::lock_guard lock(state_mutex_);
    stats.device_count = static_cast<std::int64_t>(_devices.size());
    stats.collect_count = _collect_count;
    if (_last_collect_time) stats.last_collect_time = _last_collect_time->timestamp_text();
    return stats;
}

}  // namespace ergovant
