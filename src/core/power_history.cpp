/*
 * Reads stored readings for the power curves. Each method takes the clock's now and builds a
 * window reaching the given minutes back from it. It then runs one query in a read unit of the
 * database manager and maps the rows to points. A failed read unit turns into an empty list
 * through value_or. A missing manager, or any exception thrown on the way, is logged as a warning
 * and also gives an empty list.
 */
#include "core/power_history.h"

#include <fmt/format.h>

#include <exception>
#include <stdexcept>

#include "store/unit.h"

namespace ergovant {

PowerHistory::PowerHistory(std::shared_ptr<DatabaseManager> db, std::shared_ptr<Clock> clock, Logger logger)
    : db_(std::move(db)),
      clock_(required_clock(std::move(clock))),
      logger_(logger ? std::move(logger) : get_logger("core.energy_collector")) {}

std::vector<DevicePowerPoint> PowerHistory::get_1h_power_history(std::int64_t device_id, int minutes) const {
    try {
        if (!db_) throw std::runtime_error("未提供数据库管理器");
        const DateTime now = clock_->now();
        // The minutes are widened to 64 bits before the multiplication, so a large count cannot
        // overflow int; 60 minutes gives now minus 3600 seconds.
        const std::string start = now.add_seconds(-std::int64_t{minutes} * 60).timestamp_text();
        // A store that cannot answer keeps why (last_failure) and reads as no readings.
        return db_
            ->read_unit([&](Unit& u) {
                std::vector<DevicePowerPoint> points;
                // Both bounds are inclusive, and readings that share a timestamp come back in id
                // order.
                const Rows rows = u.query(
                    "SELECT timestamp, active_power FROM energy_data "
                    "WHERE device_id = ? AND timestamp >= ? AND timestamp <= ? ORDER BY timestamp ASC, id "
                    "ASC",
                    {device_id, start, now.timestamp_text()});
                points.reserve(rows.size());
                // A NULL timestamp or power becomes an empty text or 0.0, so the row is kept
                // rather than dropped.
                for (const Row& row : rows)
                    points.push_back({row.get_text("timestamp").value_or(""),
                                      row.get_double("active_power").value_or(0.0)});
                return points;
            })
            .value_or(std::vector<DevicePowerPoint>{});
    } catch (const std::exception& e) {
        logger_->warn(
            "{}", fmt::format("get_1h_power_history 查询失败：device_id={}, error={}", device_id, e.what()));
        return {};
    }
}

std::vector<SystemPowerPoint> PowerHistory::get_system_1h_history(int minutes) const {
    try {
        if (!db_) throw std::runtime_error("未提供数据库管理器");
        const DateTime now = clock_->now();
        const std::string start = now.add_seconds(-std::int64_t{minutes} * 60).timestamp_text();
        return db_
            ->read_unit([&](Unit& u) {
                std::vector<SystemPowerPoint> points;
                // Grouping by the timestamp text sums every device stored under that text:
                // readings of 2.0, 3.5 and 4.5 kW under one timestamp give a single point of 10.0.
                const Rows rows = u.query(
                    "SELECT timestamp, SUM(active_power) AS total_power FROM energy_data "
                    "WHERE timestamp >= ? AND timestamp <= ? GROUP BY timestamp ORDER BY timestamp ASC",
                    {start, now.timestamp_text()});
                points.reserve(rows.size());
                for (const Row& row : rows)
                    points.push_back({row.get_text("timestamp").value_or(""),
                                      row.get_double("total_power").value_or(0.0)});
                return points;
            })
            .value_or(std::vector<SystemPowerPoint>{});
    } catch (const std::exception& e) {
        logger_->warn("{}", fmt::format("get_system_1h_history 查询失败：error={}", e.what()));
        return {};
    }
}

}  // namespace ergovant
