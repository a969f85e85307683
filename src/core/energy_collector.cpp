/*
 * Runs the collection loop: each pass reloads the device list, reads one batch through cycle_,
 * stores it with CollectionWriter, moves the new powers into cache_, raises stored offline alarms,
 * counts the cycle and records PUE. After that come the spike check and the update callback, then
 * a wait of interval_ that stop() can cut short. devices_ is written only by the collector thread
 * under devices_mutex_; the cycle count and the last start time sit under stats_mutex_. running_
 * is changed under wait_mutex_ so the wait cannot miss a stop.
 */
#include "core/energy_collector.h"

#include <fmt/format.h>
#include <pthread.h>

#include <stdexcept>

#include "core/collection_writer.h"
#include "core/device_meter.h"
#include "store/unit.h"

namespace ergovant {
namespace {

// Used in the initializer list so every member built after clock_ gets a non-null clock, and
// construction fails before any of them exist.
std::shared_ptr<Clock> required(std::shared_ptr<Clock> clock) {
    if (!clock) throw std::invalid_argument("EnergyCollector 需要时钟");
    return clock;
}

}  // namespace

// Members start in declaration order, so logger_ and clock_ are set before cycle_, spikes_, pue_
// and history_ receive them.
EnergyCollector::EnergyCollector(std::shared_ptr<DatabaseManager> db, Logger logger,
                                 std::shared_ptr<Clock> clock, std::unique_ptr<RandomSource> random,
                                 CollectorOptions options)
    : db_(std::move(db)),
      logger_(logger ? std::move(logger) : get_logger("core.energy_collector")),
      clock_(required(std::move(clock))),
      interval_(options.interval),
      cycle_(logger_, clock_, std::move(random)),
      spikes_(logger_, clock_),
      pue_(logger_, clock_),
      history_(db_, clock_, logger_) {
    // Runs before any thread can exist, so the list and cache are ready before the first cycle.
    load_devices();
}

EnergyCollector::~EnergyCollector() = default;

void EnergyCollector::set_register_maps(std::vector<RegisterMap> maps) {
    cycle_.set_register_maps(std::move(maps));
}

void EnergyCollector::set_writer(std::shared_ptr<DatabaseManager> writer) { writer_ = std::move(writer); }

void EnergyCollector::set_on_collect_update(std::function<void(const CollectReport&)> callback) {
    on_collect_update_ = std::move(callback);
}

// ---- the device list ----------------------------------------------------------------------------

void EnergyCollector::load_devices() {
    // Reads through db_ rather than own_db(): during construction no writer has been set yet.
    try {
        if (!db_) throw std::runtime_error("未提供数据库管理器");
        // A register that cannot be read keeps why (last_failure) and starts empty.
        std::vector<Device> devices =
            db_->read_unit([](Unit& u) { return ergovant::load_devices(u); }).value_or(std::vector<Device>{});
        cache_.start(devices);
        // The count is taken before the vector is moved from.
        std::size_t count = devices.size();
        {
            std::lock_guard lock(devices_mutex_);
            devices_ = std::move(devices);
        }
        logger_->info("{}", fmt::format("加载设备信息完成：共 {} 台设备", count));
    } catch (const std::exception& e) {
        {
            std::lock_guard lock(devices_mutex_);
            devices_.clear();
        }
        // On any failure, both the list and the cache are emptied, so later cycles skip until a
        // reload finds devices.
        cache_.start({});
        logger_->error("{}", fmt::format("加载设备信息失败：{}", e.what()));
    }
}

void EnergyCollector::reload_devices_if_changed() {
    if (!db_) return;
    // A register that cannot be read now keeps the devices already known.
    auto devices = own_db()->read_unit([](Unit& u) { return ergovant::load_devices(u); });
    // A read failure, or an unchanged list, keeps the current list and cache as they are.
    if (!devices || *devices == devices_) return;  // devices_ is written on this thread only
    // The cache follows the new list before devices_ is swapped.
    cache_.follow_register(*devices);
    const std::size_t count = devices->size();
    {
        std::lock_guard lock(devices_mutex_);
        devices_ = std::move(*devices);
    }
    logger_->info("{}", fmt::format("设备列表已更新：共 {} 台设备", count));
}

std::vector<Device> EnergyCollector::devices() const {
    std::lock_guard lock(devices_mutex_);
    return devices_;
}

std::map<std::int64_t, DeviceMeter> EnergyCollector::load_meter_settings() {
    std::map<std::int64_t, DeviceMeter> settings;
    if (!db_) return settings;
    if (auto rows = own_db()->read_unit([](Unit& u) { return load_device_meters(u, /*enabled_only=*/true); }))
        for (DeviceMeter& m : *rows) settings.emplace(m.device_id, std::move(m));
    return settings;
}

// ---- the loop -----------------------------------------------------------------------------------

void EnergyCollector::run() {
    running_ = true;
    run_loop();
}

std::thread EnergyCollector::start_thread() {
    // The flag is raised before the thread exists, so a stop() that comes before the thread gets
    // going is not undone by it.
    running_ = true;
    // The thread captures this, so the collector must outlive it; the caller joins it after
    // stop().
    return std::thread([this] {
        // Linux keeps at most 15 bytes of a thread name, so tools show it as "EnergyCollector".
        const std::string name = std::string(THREAD_NAME).substr(0, 15);
        pthread_setname_np(pthread_self(), name.c_str());
        run_loop();
    });
}

void EnergyCollector::stop() {
    bool was_running = false;
    {
        // Cleared under the wait's mutex so the loop cannot miss the wake-up between its test of the
        // flag and the start of its wait.
        std::lock_guard lock(wait_mutex_);
        was_running = running_.exchange(false);
    }
    // The program stops the collector more than once on its way out (after the event loop, then
    // when main joins its services); only the stop that ends a run is worth a line.
    if (was_running) logger_->info("{}", "收到停止指令，准备安全退出采集线程...");
    // The notify comes after the lock is released; the wait's predicate rechecks running_, so a
    // notify with no waiter does no harm.
    wait_cv_.notify_all();
}

void EnergyCollector::run_loop() {
    // Shows the configured interval, not interval_, which may be shortened.
    logger_->info("{}", fmt::format("能耗采集线程启动，采集间隔={} 秒", config::COLLECT_INTERVAL_SECONDS));
    while (running_) {
        try {
            // If the cycle or spike check throws, the callback is skipped for this pass; the outer
            // catch logs it and the loop goes on.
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
        // Skips the wait when stop() arrived during the pass.
        if (!running_) break;
        // A failed pass waits too: a fault that repeats must not turn the loop into a busy spin.
        std::unique_lock lock(wait_mutex_);
        // Returns after interval_ (30 s by default) or as soon as running_ is false, whichever
        // comes first.
        wait_cv_.wait_for(lock, interval_, [this] { return !running_; });
    }
    std::int64_t count;
    {
        // Read under the lock because get_collect_stats reads it from other threads.
        std::lock_guard lock(stats_mutex_);
        count = collect_count_;
    }
    logger_->info("{}", fmt::format("能耗采集线程已停止，累计采集 {} 次", count));
}

// ---- one cycle ----------------------------------------------------------------------------------

CollectReport EnergyCollector::collect_once() {
    // Reloading first lets a device added or removed in the window count from this cycle on.
    reload_devices_if_changed();
    // devices_ is read here without a lock because this thread is its only writer. An empty list
    // returns a default report and leaves the count and last time unchanged.
    if (devices_.empty()) {
        logger_->debug("{}", "设备列表为空，跳过本次采集");
        return {};
    }
    // One start time stamps the whole batch, last_collect_time_ and the PUE record.
    const DateTime started = clock_->now();
    // The cycle is given the cache levels left by the previous cycle.
    CollectionBatch batch = cycle_.read(devices_, load_meter_settings(), started, cache_.levels());
    CollectReport report = CollectionWriter(own_db(), clock_).store(batch);
    // batch.powers is moved out here, so after this only batch.offline is used.
    cache_.assign(std::move(batch.powers));
    raise_alarms(batch, report);

    std::int64_t count;
    {
        std::lock_guard lock(stats_mutex_);
        last_collect_time_ = started;
        // Counted whether or not storing succeeded. The progress line below appears on cycles 10,
        // 20, 30 and so on.
        count = ++collect_count_;
    }
    note_outage(report);
    pue_.record(own_db(), started);
    if (count % 10 == 0) {
        logger_->info("{}", fmt::format("采集 #{}：成功 {}，跳过 {}（已离线），失败 {}", count,
                                        report.success, report.skipped, report.failed));
    }
    return report;
}

void EnergyCollector::raise_alarms(const CollectionBatch& batch, const CollectReport& report) {
    // Nothing is marked or logged unless the writer reported the alarms as stored.
    if (!report.alarms_stored || batch.offline.empty()) return;
    cycle_.alarms_stored(batch.offline);
    for (const MeterAlarm& alarm : batch.offline)
        logger_->warn("{}", fmt::format("告警已触发：{}", alarm.content));
}

void EnergyCollector::note_outage(const CollectReport& report) {
    if (report.failure) {
        // The same failure text again stays silent; a different cause is logged as a new outage.
        if (outage_ == report.failure) return;
        outage_ = report.failure;
        logger_->error("{}", fmt::format("能耗数据采集失败：{}", *report.failure));
        return;
    }
    // Recovery is logged only for a report that counted, so an empty or uncounted pass does not
    // end the outage.
    if (outage_ && report.counted) {
        outage_.reset();
        logger_->info("{}", "能耗数据采集已恢复");
    }
}

double EnergyCollector::simulate_power(const Device& device) {
    // The load ratio is read from the cache each time the air conditioning model asks for it.
    return cycle_.simulate_power(device, [this] { return _calculate_server_load_ratio(); });
}

double EnergyCollector::_calculate_server_load_ratio() const { return cache_.load_ratio(); }

void EnergyCollector::check_alarms() {
    try {
        // Checks a copy of the cache; an exception is logged here and not passed on, so the loop
        // still reaches the callback.
        spikes_.check(own_db(), get_realtime_powers(), devices_);
    } catch (const std::exception& e) {
        logger_->error("{}", fmt::format("check_alarms 发生异常：{}", e.what()));
    }
}

// ---- readings for the window --------------------------------------------------------------------

std::map<std::int64_t, double> EnergyCollector::get_realtime_powers() const { return cache_.powers(); }

PowerSnapshot EnergyCollector::power_snapshot() const { return cache_.snapshot(); }

double EnergyCollector::get_total_power() const { return cache_.total(); }

double EnergyCollector::get_it_power() const { return cache_.it_total(); }

std::optional<DateTime> EnergyCollector::get_last_collect_time() const {
    std::lock_guard lock(stats_mutex_);
    return last_collect_time_;
}

std::vector<DevicePowerPoint> EnergyCollector::get_1h_power_history(std::int64_t device_id,
                                                                    int minutes) const {
    return history_.get_1h_power_history(device_id, minutes);
}

std::vector<SystemPowerPoint> EnergyCollector::get_system_1h_history(int minutes) const {
    return history_.get_system_1h_history(minutes);
}

CollectStats EnergyCollector::get_collect_stats() const {
    CollectStats stats;
    stats.running = running_;
    // The configured interval, not interval_.
    stats.interval = config::COLLECT_INTERVAL_SECONDS;
    {
        // The two locks are taken one after the other, never together, so no lock order has to be
        // kept.
        std::lock_guard lock(devices_mutex_);
        stats.device_count = static_cast<std::int64_t>(devices_.size());
    }
    std::lock_guard lock(stats_mutex_);
    stats.collect_count = collect_count_;
    if (last_collect_time_) stats.last_collect_time = last_collect_time_->timestamp_text();
    return stats;
}

}  // namespace ergovant
