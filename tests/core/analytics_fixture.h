#pragma once
// Small database fixture for the analytics tests: devices with chosen ids and readings of one or
// more collection cycles, on a fresh database file.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "store/db_manager.h"
#include "test_support.h"

namespace ergovant::testing {

class AnalyticsDb {
public:
    // Every insert commits on its own; without waiting for the disk a table of cases stays quick.
    AnalyticsDb() : db(make_test_db(dir)) { sql_execute(*db, "PRAGMA synchronous = OFF"); }

    void device(int id, const std::string& type, std::optional<double> rated_power = std::nullopt,
                const std::string& status = "运行中") {
        ASSERT_EQ(
            sql_execute(
                *db,
                "INSERT INTO devices (id, name, device_type, rated_power, status) VALUES (?, ?, ?, ?, ?)",
                {id, "DEV-" + std::to_string(id), type, rated_power, status}),
            1);
    }
    void reading(int device_id, double active_power, const std::string& timestamp) {
        // A collected reading: the power and the energy of its 30 seconds.
        ASSERT_EQ(
            sql_execute(*db,
                        "INSERT INTO energy_data (device_id, active_power, energy_kwh, timestamp) VALUES "
                        "(?, ?, ?, ?)",
                        {device_id, active_power, active_power / 120.0, timestamp}),
            1);
    }
    void pue_record(const std::string& date, int hour, std::optional<double> pue, double it_power = 100.0) {
        ASSERT_EQ(sql_execute(
                      *db,
                      "INSERT INTO pue_records (pue_value, it_power, total_power, record_date, record_hour) "
                      "VALUES (?, ?, ?, ?, ?)",
                      {pue, it_power, pue ? *pue * it_power : 0.0, date, hour}),
                  1);
    }
    // Makes every later query on `table` fail, as a damaged database would.
    void drop(const std::string& table) { ASSERT_TRUE(sql_execute_ddl(*db, "DROP TABLE " + table)); }

    TempDir dir;
    std::shared_ptr<DatabaseManager> db;
};

}  // namespace ergovant::testing
