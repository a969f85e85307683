#pragma once
// The acquisition engine: every 30 seconds one reading per registered device (simulated, or read
// from its meter), stored as one energy_data row per device and cycle; the newest power of each
// device kept in memory; its own energy-spike alarms and the hourly PUE records.
//
// The pieces of a cycle: CollectionCycle reads, CollectionWriter stores, PowerCache holds the
// powers for the window, SpikeWatch raises the spike alarms, HourlyPueRecorder records the PUE;
// PowerHistory serves the stored curves.
//
// Threads: run() (or the thread made by start_thread()) is the collector thread; it alone runs
// cycles and the spike check. The device list is read again from the register at the start of
// every cycle, on the collector thread, which is its only writer: it reads its own list without a
// lock, writes it under devices_mutex_, and any other thread gets a copy (devices()) or its size
// under that mutex. Any other thread (the window) may call the reading operations,
// _calculate_server_load_ratio and stop() at any time: the power cache and the cycle figures hand
// out copies or sums taken under their own short locks. Setters marked so are called before the
// thread starts.
//
// Lifetime: whoever starts the thread stops it (stop()) and joins it before the collector or the
// database manager goes away.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/config.h"
#include "base/datetime.h"
#include "base/logger.h"
#include "base/random_source.h"
#include "base/row.h"
#include "core/collect_report.h"
#include "core/collection_cycle.h"
#include "core/hourly_pue_recorder.h"
#include "core/meter_collection.h"
#include "core/power_cache.h"
#include "core/power_history.h"
#include "core/power_snapshot.h"
#include "core/spike_watch.h"
#include "store/db_manager.h"
#include "store/records.h"

namespace ergovant {

// Metered devices (see set_register_maps) are read from their meters in the same cycle, under the
// same timestamp; a failed read stores no row for that device.

struct CollectStats {
    bool running = false;
    std::int64_t collect_count = 0;
    std::int64_t device_count = 0;  // loaded devices, offline ones included
    std::optional<std::string> last_collect_time;
    int interval = 0;  // seconds
};

struct CollectorOptions {
    // The wait between cycles. The stored energy of a reading covers the configured interval
    // whatever this is; tests shorten it.
    std::chrono::milliseconds interval{std::chrono::seconds(config::COLLECT_INTERVAL_SECONDS)};
};

class EnergyCollector {
public:
    static constexpr double _PF_MIN = 0.85;
    static constexpr double _PF_MAX = 0.95;
    // Thread name given by start_thread().
    static constexpr const char* THREAD_NAME = "EnergyCollectorThread";

    // Loads the device list and fills the power cache with half of every rated power.
    // Without a logger the collector logs under "core.energy_collector". The clock is required.
    EnergyCollector(std::shared_ptr<DatabaseManager> db, Logger logger, std::shared_ptr<Clock> clock,
                    std::unique_ptr<RandomSource> random = make_random_source(),
                    CollectorOptions options = {});
    ~EnergyCollector();
    EnergyCollector(const EnergyCollector&) = delete;
    EnergyCollector& operator=(const EnergyCollector&) = delete;

    // The collection loop: cycle, spike check, update callback, wait; returns after stop().
    void run();
    // Sets the run flag, then starts run()'s loop on a new thread named "EnergyCollectorThread".
    // The caller owns the thread and joins it after stop().
    std::thread start_thread();
    // Asks the loop to end and wakes its wait; returns at once.
    void stop();

    // One collection cycle: read the batch, store it, update the cache, raise its alarms.
    CollectReport collect_once();
    // Active power in kW (>= 0) of one device at the clock's current hour, the air conditioners
    // following the power cache's server load.
    double simulate_power(const Device& device);
    // Load of the IT devices as a fraction in [0.0, 1.2], from the power cache.
    double _calculate_server_load_ratio() const;
    // The collector's own spike check against the cache as it stood after the first cycle.
    void check_alarms();

    // A copy of the power cache: device id -> newest active power in kW (not rounded).
    std::map<std::int64_t, double> get_realtime_powers() const;
    // Sum of the power cache in kW, rounded to 4 decimals.
    double get_total_power() const;
    // Total power, server load ratio and the power cache, as copies for the figures calls.
    PowerSnapshot power_snapshot() const;
    // Sum of the power cache over the loaded IT devices in kW, rounded to 4 decimals.
    double get_it_power() const;
    // Start of the newest completed cycle, or no value before the first.
    std::optional<DateTime> get_last_collect_time() const;
    // The stored curves of the window (see PowerHistory), on the window's connection.
    std::vector<DevicePowerPoint> get_1h_power_history(std::int64_t device_id, int minutes = 60) const;
    std::vector<SystemPowerPoint> get_system_1h_history(int minutes = 60) const;
    CollectStats get_collect_stats() const;

    // The register maps the metered devices' settings name (the built-in one is always there).
    // Devices with enabled meter settings are read from their meters instead of being simulated.
    // Set before the thread starts.
    void set_register_maps(std::vector<RegisterMap> maps);

    // Called on the collector thread after every pass's cycle and spike check, the way a window
    // would be told of new figures. Set before the thread starts. A failure of it is logged and
    // ignored.
    void set_on_collect_update(std::function<void(const CollectReport&)> callback);

    // A copy of the loaded device records, ascending id.
    std::vector<Device> devices() const;

    // Gives the collector thread a database connection of its own: its cycles then never hold the
    // lock the window thread reads under, and a lock held by another program delays only them.
    // Set before the thread starts.
    void set_writer(std::shared_ptr<DatabaseManager> writer);

private:
    void load_devices();
    // Reads the register again at the start of a cycle: a device added, edited or deleted in the
    // window is collected (or no longer collected) from the next cycle on.
    void reload_devices_if_changed();
    // The enabled meter settings by device id; none when they cannot be read.
    std::map<std::int64_t, DeviceMeter> load_meter_settings();
    // The connection of the collector thread's own reads and writes.
    const std::shared_ptr<DatabaseManager>& own_db() const { return writer_ ? writer_ : db_; }
    // Logs the first failed cycle of an outage and the first good one after it, nothing between.
    void note_outage(const CollectReport& report);
    // Marks the stored offline alarms raised and logs each.
    void raise_alarms(const CollectionBatch& batch, const CollectReport& report);
    void run_loop();

    std::shared_ptr<DatabaseManager> db_;
    std::shared_ptr<DatabaseManager> writer_;
    Logger logger_;
    std::shared_ptr<Clock> clock_;
    std::chrono::milliseconds interval_;

    CollectionCycle cycle_;              // collector thread only
    SpikeWatch spikes_;                  // collector thread only
    HourlyPueRecorder pue_;              // collector thread only
    PowerHistory history_;               // any thread
    PowerCache cache_;                   // any thread reads; the collector thread writes
    std::optional<std::string> outage_;  // collector thread only: the cause of the current outage

    mutable std::mutex
        devices_mutex_;            // taken by the collector thread to write devices_, by others to read it
    std::vector<Device> devices_;  // ascending id

    mutable std::mutex stats_mutex_;  // guards the two members below
    std::optional<DateTime> last_collect_time_;
    std::int64_t collect_count_ = 0;

    std::atomic<bool> running_{false};
    std::mutex wait_mutex_;
    std::condition_variable wait_cv_;
    std::function<void(const CollectReport&)> on_collect_update_;
};

}  // namespace ergovant
