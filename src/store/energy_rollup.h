#pragma once

// Hourly roll-ups of the readings.
//
// energy_data grows by 40 rows every 30 s (about 42 million a year); pages and analytics that sum a
// day, a month or a year of it directly would read millions of rows on every refresh. Two small
// tables beside it answer those questions instead:
//   energy_hourly (device_id, hour, readings, power_sum, energy_sum): per device and hour
//       ('YYYY-MM-DD HH', the first 13 characters of the timestamp) the number of readings and the
//       sums of active_power and energy_kwh (NULLs count as readings and add nothing; a reading
//       without a device is kept under device 0 and one without a timestamp under the hour '');
//   energy_latest (device_id, reading_id, timestamp): the greatest reading id of every device;
//   energy_hour_total (hour, readings, power_sum, energy_sum): energy_hourly summed over all devices
//       per hour, kept from energy_hourly by triggers of its own (a year is 8,760 rows to read).
// Triggers on energy_data keep both in step with every insert, delete and update, whoever writes,
// inside the writer's own statement, so a crash cannot leave them half done. A file from before the
// roll-ups, or one written while the triggers were absent, is caught at start and rebuilt.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace ergovant {

class DatabaseManager;
class Unit;

struct RollupCheck {
    bool created = false;               // roll-up tables or triggers were laid down (also on a new file)
    bool rebuilt = false;               // the roll-ups were built from energy_data
    bool failed = false;                // the check or the rebuild failed: the roll-ups may be stale
    std::string reason;                 // why, when rebuilt or when a needed rebuild failed
    std::int64_t readings = 0;          // readings rolled up, when rebuilt
    double seconds = 0.0;               // time of the rebuild
    double longest_hold_seconds = 0.0;  // the longest single hold of the write lock during it
};

struct RebuildResult {
    std::int64_t readings = 0;
    int chunks = 0;
    double seconds = 0.0;
    double longest_hold_seconds = 0.0;
};

// Checks the roll-ups in one read snapshot (a writer beside it cannot fool the check) and rebuilds
// them when they are out of step; lays them down on a file without them. Does nothing when
// energy_data does not exist. Logs nothing: the caller reports what happened. Safe on every start.
RollupCheck ensure_energy_rollups(DatabaseManager& db, const std::function<void(int percent)>& progress = {});

// Rebuilds both roll-up tables from energy_data in short chunks (each its own transaction of about
// a quarter of a second), so that other writers keep writing meanwhile; progress 0..100 when asked.
// No value when a step failed (the manager keeps why) or cancel was set; a rebuild cut short is
// caught by the next check and done again.
std::optional<RebuildResult> rebuild_energy_rollups(DatabaseManager& db,
                                                    const std::function<void(int percent)>& progress = {},
                                                    const std::atomic<bool>* cancel = nullptr);

// Runs fn, which writes many readings in the write unit u, with each hour total summed once for
// the hours fn changed, when it returns, instead of once per changed reading: the totals come out
// as the per-reading triggers would leave them. Summing an hour reads a row per device, so per
// reading a cycle of a thousand devices read a million rows. Inside another such call, or on a file
// whose hour totals are not laid yet, fn simply runs. A DatabaseError from fn passes through (the
// unit is then rolled back).
void with_deferred_hour_totals(Unit& u, const std::function<void()>& fn);

// Removes the triggers, for bulk loads that rebuild afterwards; ensure_energy_rollups then sees the
// roll-ups as out of step and rebuilds them.
void drop_energy_rollup_triggers(Unit& u);

// Runs insert, which must only add readings to energy_data, inside the caller's write unit with the
// roll-up triggers lifted, then adds the new readings (the ids above the greatest before) into the
// roll-ups in one pass summed in memory and lays the triggers again. A bulk load (an import of a
// million readings) so costs a fraction of keeping the roll-ups row by row. The unit holds the write
// lock throughout, so no other writer comes between: the roll-ups end as the triggers would have
// left them. Where the triggers were not all in place (roll-ups out of step, awaiting a rebuild),
// insert runs as it is and the rebuild takes the readings in.
void insert_readings_in_bulk(Unit& u, const std::function<void()>& insert);

// Deleting a device with a year of readings (about a million rows, each in two indexes) takes
// seconds of writing; the window and the collector cannot wait that long. So a device is deleted in
// two stages:
// detach_device removes the device row and its roll-ups set-wise at once, and lists the device in
// device_purge when it has readings; from then on its readings count in no figure (the roll-ups,
// their check and the direct reads leave them out). It must run in a write unit with unchecked
// references (DatabaseManager::write_unit_unchecked_references), since the readings still name the
// device. No value when there is no such device; otherwise the readings left for removal.
std::optional<std::int64_t> detach_device(Unit& u, std::int64_t device_id);

// purge_detached_readings removes up to max_rows readings of one listed device in the caller's
// write unit, and takes the device off the list when none are left.
struct PurgeStep {
    std::int64_t device_id = 0;  // 0: nothing listed
    std::int64_t removed = 0;
    bool device_done = false;
    bool more = false;  // readings of listed devices remain
};
PurgeStep purge_detached_readings(Unit& u, std::int64_t max_rows);

// Runs such steps, each a short write unit of its own, until no listed device has readings left.
// No value when a step failed (the manager keeps why) or cancel was set; the list keeps what is
// left for the next run.
struct PurgeResult {
    std::int64_t readings = 0;
    int devices = 0;
    int steps = 0;
    double seconds = 0.0;
    double longest_hold_seconds = 0.0;
};
std::optional<PurgeResult> purge_detached_devices(DatabaseManager& db,
                                                  const std::atomic<bool>* cancel = nullptr);

// The readings of [from, to) (timestamp texts; to may be open) summed per hour and over all
// devices: calls fn(hour_start "YYYY-MM-DD HH:00:00", readings, power_sum, energy_sum) in hour
// order. Whole hours come from the roll-up; a bound inside an hour is served from energy_data for
// that part of the hour, so the answer always equals the direct sums over the range.
// With a device id, only that device's readings count.
void for_each_hour_total(Unit& u, const std::string& from, const std::optional<std::string>& to,
                         const std::function<void(const std::string& hour_start, std::int64_t readings,
                                                  double power_sum, double energy_sum)>& fn,
                         const std::optional<std::int64_t>& device_id = std::nullopt);

// Sum of energy_kwh over [from, to) (to may be open), 0 when there are no readings.
double energy_sum(Unit& u, const std::string& from, const std::optional<std::string>& to,
                  const std::optional<std::int64_t>& device_id = std::nullopt);

// energy_kwh summed per device over [from, to): every device with readings in the range (readings
// without a device left out), each total added up hour by hour exactly as energy_sum does for that
// device alone (the same figures, bit for bit, when the bounds lie on whole hours).
std::map<std::int64_t, double> energy_by_device(Unit& u, const std::string& from,
                                                const std::optional<std::string>& to);

// The same three, each in a read unit of its own (0 / nothing when the database fails; the manager keeps
// why).
void for_each_hour_total(DatabaseManager& db, const std::string& from, const std::optional<std::string>& to,
                         const std::function<void(const std::string& hour_start, std::int64_t readings,
                                                  double power_sum, double energy_sum)>& fn,
                         const std::optional<std::int64_t>& device_id = std::nullopt);
double energy_sum(DatabaseManager& db, const std::string& from, const std::optional<std::string>& to,
                  const std::optional<std::int64_t>& device_id = std::nullopt);
std::map<std::int64_t, double> energy_by_device(DatabaseManager& db, const std::string& from,
                                                const std::optional<std::string>& to);

}  // namespace ergovant
