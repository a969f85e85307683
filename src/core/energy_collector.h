#pragma once
// The acquisition engine: simulates a power reading for every registered device every 30 seconds,
// stores one energy_data row per device and cycle, keeps the newest power of each device in memory
// and raises its own energy-spike alarms.
//
// Threads: run() (or the thread made by start_thread()) is the collector thread; it alone runs
// cycles and the spike check and writes the power cache, the last-collection time and the cycle
// count. Any other thread (the window) may call the reading operations, _calculate_server_load_ratio
// and stop() at any time: the cache and the cycle figures sit behind one mutex and are handed out as
// copies or sums taken under it. The device list is loaded by the constructor and read-only after.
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

#include "base/logger.h"
#include "store/db_manager.h"
#include "base/row.h"
#include "core/meter_collection.h"
#include "core/power_snapshot.h"
#include "base/datetime.h"
#include "base/random_source.h"

namespace ergovant {

// Metered devices (see set_register_maps) are read from their meters in the same cycle, under the
// same timestamp; a failed read stores no row for that device.

// One stored reading of one device, as the power curve of a device shows it.
struct DevicePowerPoint {
    std::string timestamp;
    double active_power = 0.0;  // kW, as stored
};

// One collection cycle of all devices: the sum of the stored powers under one timestamp text.
struct SystemPowerPoint {
    std::string timestamp;
    double total_power = 0.0;  // kW, not rounded
};

struct CollectStats {
    bool running = false;
    std::int64_t collect_count = 0;
    std::int64_t device_count = 0;  // loaded devices, offline ones included
    std::optional<std::string> last_collect_time;
    int interval = 0;  // seconds
};

// What one collection cycle did. Handed to the update callback on the collector thread.
struct CollectReport {
    bool counted = false;   // false when there was no device and nothing was done
    std::string timestamp;  // the stamp of every row of the cycle
    int success = 0;
    int skipped = 0;  // offline devices
    int failed = 0;
    std::vector<std::int64_t> stored_device_ids;  // a row of this cycle was stored for each
    std::vector<std::int64_t> failed_device_ids;
    // Why the cycle's rows could not be stored, for the user (a locked, read-only or full
    // database); none when they were, or when only single devices were refused.
    std::optional<std::string> failure;
    bool database_busy = false;  // the failure is another program's lock: collection resumes by itself
};

class EnergyCollector {
public:
    static constexpr double _PF_MIN = 0.85;
    static constexpr double _PF_MAX = 0.95;
    // Thread name given by start_thread().
    static constexpr const char* THREAD_NAME = "EnergyCollectorThread";

    // Loads the device list and fills the power cache with half of every rated power.
    // Without a logger the collector logs under "core.energy_collector".
    explicit EnergyCollector(std::shared_ptr<DatabaseManager> db, Logger logger = nullptr,
                             std::shared_ptr<Clock> clock = system_clock(),
                             std::unique_ptr<RandomSource> random = make_random_source());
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

    // One collection cycle.
    CollectReport collect_once();
    // Active power in kW (>= 0) of one device record at the clock's current hour.
    double simulate_power(const Row& device);
    // Load of the IT devices as a fraction in [0.0, 1.2], from the power cache.
    double _calculate_server_load_ratio() const;
    // The collector's own spike check against the cache as it stood after the first cycle.
    void check_alarms();

    // A copy of the power cache: device id -> newest active power in kW (not rounded).
    std::map<std::int64_t, double> get_realtime_powers() const;
    // Sum of the power cache in kW, rounded to 4 decimals.
    double get_total_power() const;
    // Total power, server load ratio (none when it cannot be computed) and the power cache, as
    // copies for the figures calls.
    PowerSnapshot power_snapshot() const;
    // Sum of the power cache over the loaded IT devices in kW, rounded to 4 decimals.
    double get_it_power() const;
    // Start of the newest completed cycle, or no value before the first.
    std::optional<DateTime> get_last_collect_time() const;
    // Stored readings of one device in [now - minutes, now], oldest first.
    std::vector<DevicePowerPoint> get_1h_power_history(std::int64_t device_id, int minutes = 60) const;
    // One record per stored cycle in [now - minutes, now], oldest first.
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
    // For tests: the wait between cycles, instead of COLLECT_INTERVAL_SECONDS. The stored energy of a
    // reading still covers the configured interval. Set before the thread starts.
    void set_interval_for_tests(std::chrono::milliseconds interval);

    // A copy of the loaded device records, ascending id.
    std::vector<Row> devices() const;

    // Gives the collector thread a database connection of its own: its cycles then never hold the
    // lock the window thread reads under, and a lock held by another program delays only them.
    // Set before the thread starts.
    void set_writer(std::shared_ptr<DatabaseManager> writer);

private:
    void load_devices();
    // Reads the register again at the start of a cycle: a device added, edited or deleted in the
    // window is collected (or no longer collected) from the next cycle on.
    void reload_devices_if_changed();
    // The connection of the collector thread's own reads and writes.
    DatabaseManager& own_db() const { return writer_ ? *writer_ : *db_; }
    // Logs the first failed cycle of an outage and the first good one after it, nothing between.
    void note_outage(const CollectReport& report);
    // Records the PUE of the completed hours at the first cycle of each clock hour.
    void record_hourly_pue(const DateTime& now);
    void run_loop();
    bool is_it_device(const Row& device) const;
    // Rebuilds it_power_slots_ and it_rated_sum_ after _devices or _device_powers changed; the
    // caller holds state_mutex_.
    void index_it_devices();

    std::shared_ptr<DatabaseManager> db_;
    std::shared_ptr<DatabaseManager> writer_;
    Logger logger_;
    std::shared_ptr<Clock> clock_;
    std::unique_ptr<RandomSource> random_;  // collector thread only

    std::vector<Row> _devices;  // written on the collector thread under state_mutex_
    std::optional<std::string> outage_;  // collector thread only: the cause of the current outage
    std::string pue_recorded_for_hour_;  // collector thread only: "YYYY-MM-DD HH" of the last recording

    mutable std::mutex state_mutex_;  // guards the three members below
    std::map<std::int64_t, double> _device_powers;
    std::optional<DateTime> _last_collect_time;
    std::int64_t _collect_count = 0;
    // The IT devices' entries of the power cache in register order, and the sum of their rated
    // powers: the load ratio is read once per air conditioner in every cycle, and walking the
    // register each time made a cycle quadratic in the number of devices. The sum over the slots
    // keeps the register's order, so the ratio is the one the walk gave. A map's entries stay where
    // they are until erased, and the cache only loses entries when it is replaced as a whole.
    std::vector<const double*> it_power_slots_;
    double it_rated_sum_ = 0.0;

    std::map<std::int64_t, double> _last_hour_powers;  // collector thread only
    std::unique_ptr<MeterCollection> meters_;          // collector thread only

    std::atomic<bool> _running{false};
    std::mutex wait_mutex_;
    std::condition_variable wait_cv_;
    std::chrono::milliseconds interval_;
    std::function<void(const CollectReport&)> on_collect_update_;
};

}  // namespace ergovant
