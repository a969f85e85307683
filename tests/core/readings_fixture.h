#pragma once
// Small builders of devices and readings for the analytics tests.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "base/datetime.h"
#include "store/db_manager.h"
#include "test_support.h"

namespace ergovant::testing {

// A test database on which each write does not wait for the disk (hundreds of single-row commits).
inline std::shared_ptr<DatabaseManager> make_fast_db(const TempDir& dir) {
    auto db = make_test_db(dir);
    sql_execute(*db, "PRAGMA synchronous = OFF");
    return db;
}

inline std::int64_t add_device(DatabaseManager& db, const std::string& type = "服务器",
                               const std::string& name = "DEV") {
    sql_execute(db,
                "INSERT INTO devices (name, device_type, location, rated_power) VALUES (?, ?, '机房A', 10)",
                {name, type});
    return sql_query_one(db, "SELECT MAX(id) AS id FROM devices")->get_int("id").value();
}

inline void add_reading(DatabaseManager& db, std::int64_t device_id, const std::string& timestamp,
                        double active_power) {
    // A collected reading: the power and the energy of its 30 seconds.
    ASSERT_EQ(
        sql_execute(
            db,
            "INSERT INTO energy_data (device_id, active_power, energy_kwh, timestamp) VALUES (?, ?, ?, ?)",
            {device_id, active_power, active_power / 120.0, timestamp}),
        1);
}

inline DateTime at(const std::string& timestamp) { return DateTime::parse_timestamp(timestamp).value(); }

}  // namespace ergovant::testing
