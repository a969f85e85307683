// Today's energy of all devices in one query must give, device by device, the very figures of the
// single-device operation, which the device page shows.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "base/datetime.h"
#include "base/logger.h"
#include "core/device_manager.h"
#include "store/db_manager.h"
#include "test_support.h"

using namespace ergovant;
using ergovant::testing::make_test_db;
using ergovant::testing::TempDir;

namespace {

class DevicesEnergyTodayTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The register logs; keep its file in the test's own folder.
        detail::reset_logging_for_tests();
        ::testing::internal::CaptureStderr();
        setup_logger(dir.file("system.log"), "DEBUG");
        db = make_test_db(dir);
        clock = std::make_shared<FixedClock>(DateTime{2026, 9, 5, 10, 17, 42});
        manager = std::make_unique<DeviceManager>(db, clock);
    }
    void TearDown() override {
        ::testing::internal::GetCapturedStderr();
        detail::reset_logging_for_tests();
    }
    void add_device(std::int64_t id) {
        ASSERT_EQ(sql_execute(*db, "INSERT INTO devices (id, name, device_type) VALUES (?, ?, '服务器')",
                              {id, "SRV-" + std::to_string(id)}),
                  1);
    }
    void add_reading(std::int64_t device_id, const std::string& stamp, Value energy) {
        ASSERT_EQ(sql_execute(*db,
                              "INSERT INTO energy_data (device_id, active_power, energy_kwh, timestamp) "
                              "VALUES (?, 1.0, ?, ?)",
                              {device_id, energy, stamp}),
                  1);
    }

    TempDir dir;
    std::shared_ptr<DatabaseManager> db;
    std::shared_ptr<FixedClock> clock;
    std::unique_ptr<DeviceManager> manager;
};

}  // namespace

TEST_F(DevicesEnergyTodayTest, SameFiguresAsTheSingleDeviceSum) {
    for (std::int64_t id : {1, 2, 3, 4, 5}) add_device(id);
    // Device 1: the day's bounds (the first second counts, midnight of the next day and the last
    // second of the day before do not) and a text energy that reads as a number.
    add_reading(1, "2026-09-04 23:59:59", 100.0);
    add_reading(1, "2026-09-05 00:00:00", 1.25);
    add_reading(1, "2026-09-05 23:59:59", "2.5");
    add_reading(1, "2026-09-06 00:00:00", 1000.0);
    // Device 2: a plain double sum whose value depends on the order of the additions, stored out of
    // time order: (1e16 + 1) - 1e16 + 0.75 is 0.75 in time order and 1.75 in storage order.
    add_reading(2, "2026-09-05 08:00:00", -1e16);
    add_reading(2, "2026-09-05 06:00:00", 1e16);
    add_reading(2, "2026-09-05 07:00:00", 1.0);
    add_reading(2, "2026-09-05 09:00:00", 0.75);
    // Device 3: only a missing energy today. Device 4: readings of other days only. Device 5: none.
    add_reading(3, "2026-09-05 10:00:00", Value());
    add_reading(4, "2026-09-03 10:00:00", 7.0);

    const auto totals = manager->calculate_devices_energy_today();
    for (std::int64_t id : {1, 2, 3, 4, 5}) {
        SCOPED_TRACE(id);
        const double single = manager->calculate_device_energy_today(id);
        const auto it = totals.find(id);
        const double grouped = it == totals.end() ? 0.0 : it->second;
        EXPECT_EQ(grouped, single);
    }
    EXPECT_EQ(totals.at(1), 3.75);
    EXPECT_FALSE(totals.contains(4));
    EXPECT_FALSE(totals.contains(5));
}

TEST_F(DevicesEnergyTodayTest, EmptyStoreAndUnusableStoreGiveNoTotals) {
    EXPECT_TRUE(manager->calculate_devices_energy_today().empty());

    add_device(1);
    add_reading(1, "2026-09-05 09:00:00", 2.0);
    EXPECT_EQ(manager->calculate_devices_energy_today().size(), 1u);
    DeviceManager without_db(nullptr, clock);
    EXPECT_TRUE(without_db.calculate_devices_energy_today().empty());
}
