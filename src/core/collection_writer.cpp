/*
 * Stores a CollectionBatch in one write unit: every reading becomes an energy_data row under the
 * cycle's timestamp, and every offline alarm becomes an alarm row. Each insert runs in its own
 * savepoint, so a refused row is listed without undoing the others. Hour totals are deferred
 * across the insert loop. When the unit fails or every insert is refused, all readings count as
 * failed and the report carries a cause the user can read.
 */
#include "core/collection_writer.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/rounding.h"
#include "core/alarm_engine.h"
#include "store/energy_rollup.h"
#include "store/unit.h"

namespace ergovant {
namespace {

// The placeholder order must match the order of the values in row_of.
constexpr const char* kInsertReading =
    "INSERT INTO energy_data (device_id, active_power, reactive_power, voltage, current, power_factor, "
    "energy_kwh, timestamp) VALUES (?, ?, ?, ?, ?, ?, ?, ?)";
constexpr const char* kOfflineAlarm = "设备离线";
constexpr const char* kSevere = "严重";

Value rounded(const std::optional<double>& v, int digits) {
    // A figure the meter did not give is stored as a null Value.
    return v ? Value(round_to(*v, digits)) : Value();
}

Params row_of(const Reading& r, const std::string& timestamp) {
    // Power keeps 4 decimals, voltage 2 and energy 6, so an energy of 0.0500004 kWh is stored as
    // 0.05.
    return {r.device_id,
            round_to(r.active_power, 4),
            rounded(r.reactive_power, 4),
            rounded(r.voltage, 2),
            rounded(r.current, 4),
            rounded(r.power_factor, 4),
            round_to(r.energy_kwh, 6),
            timestamp};
}

}  // namespace

CollectionWriter::CollectionWriter(std::shared_ptr<DatabaseManager> db, std::shared_ptr<Clock> clock)
    : db_(std::move(db)), clock_(std::move(clock)) {}

CollectReport CollectionWriter::store(const CollectionBatch& batch) {
    CollectReport report;
    report.counted = true;
    report.timestamp = batch.timestamp;
    report.skipped = batch.skipped;
    report.failed = batch.failed;
    report.failed_device_ids = batch.failed_device_ids;
    report.alarms_stored = true;
    // An empty batch returns at once with success 0 and alarms_stored true.
    if (batch.readings.empty() && batch.offline.empty()) return report;

    std::vector<std::int64_t> stored;
    std::vector<std::int64_t> refused;
    AlarmEngine alarms(db_, clock_);
    const bool committed =
        db_->write_unit([&](Unit& u) {
               // Reset on entry, so the lists hold only what this run of the body stored or
               // refused.
               stored.clear();
               refused.clear();
               Statement insert = u.statement(kInsertReading);
               with_deferred_hour_totals(u, [&] {
                   for (const Reading& reading : batch.readings) {
                       bool inserted = false;
                       // A refused reading undoes only its own savepoint; the manager keeps
                       // why, and the report lists the device.
                       u.savepoint([&] { inserted = insert.run(row_of(reading, batch.timestamp)) > 0; });
                       (inserted ? stored : refused).push_back(reading.device_id);
                   }
               });
               // The alarms share the unit with the readings, so both commit or fail together.
               for (const MeterAlarm& alarm : batch.offline)
                   alarms.insert_alarm(u, {kOfflineAlarm, kSevere, alarm.device_id, alarm.content});
           })
            .has_value();
    report.alarms_stored = committed;
    // Nothing of the cycle reached the file: the unit failed, or every single insert was refused for
    // the same reason (a read-only file, a full disk, a missing column).
    if (!committed || (stored.empty() && !refused.empty())) {
        const auto cause = db_->last_failure();
        // Only these two failure codes are reported as another program's lock, which collection
        // waits out by itself.
        report.database_busy = cause && (cause->code() == 5 || cause->code() == 6);
        report.failure = report.database_busy ? std::string("数据库被其他程序占用，采集暂停")
                         : cause              ? describe_failure(*cause, db_->get_db_path())
                                              : std::string("数据库不可用");
        stored.clear();
        refused.clear();
        // Every reading counts as failed, including those whose savepoint had succeeded.
        for (const Reading& reading : batch.readings) refused.push_back(reading.device_id);
    }
    report.success = static_cast<int>(stored.size());
    report.failed += static_cast<int>(refused.size());
    report.stored_device_ids = std::move(stored);
    // With one batch failure (id 7) and refused ids 3 and 5, failed becomes 3 and the list becomes
    // [3, 5, 7].
    report.failed_device_ids.insert(report.failed_device_ids.end(), refused.begin(), refused.end());
    std::sort(report.failed_device_ids.begin(), report.failed_device_ids.end());
    return report;
}

}  // namespace ergovant
