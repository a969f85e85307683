/*
 * Exercises the device register against a fresh test database, judging each operation both by its
 * return value and by the exact line it writes to the log file. Each test gets its own temporary
 * folder, database and log file, plus a fixed clock at 2026-09-05 10:17:42 that supplies both
 * creation stamps and the day counted as today. Failure cases use either a database file without
 * tables or no database manager at all, and the two give different failure values for some calls.
 * Meter settings are checked as part of the device record: written, replaced, refused and deleted
 * together with it.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/datetime.h"
#include "base/logger.h"
#include "core/device_manager.h"
#include "store/db_manager.h"
#include "store/energy_rollup.h"
#include "test_support.h"

using namespace ergovant;
using ergovant::testing::capture_report;
using ergovant::testing::make_test_db;
using ergovant::testing::TempDir;

namespace {

class DeviceManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Logging is reset before setup_logger so that this test's logger writes to the system.log
        // in its own folder, not to a file left over from an earlier test.
        detail::reset_logging_for_tests();
        ::testing::internal::CaptureStderr();  // the console copy of the log
        setup_logger(dir.file("system.log"), "DEBUG");
        db = make_test_db(dir);
        // This instant is the created_at stamp expected for new devices, and its date, 2026-09-05,
        // is the "today" of the energy tests.
        clock = std::make_shared<FixedClock>(DateTime{2026, 9, 5, 10, 17, 42});
        manager = std::make_unique<DeviceManager>(db, clock);
    }
    // Reading the captured stderr ends the capture that SetUp started; the two calls must stay
    // paired, or the next test's CaptureStderr would start while one is still open.
    void TearDown() override {
        ::testing::internal::GetCapturedStderr();
        detail::reset_logging_for_tests();
    }

    // Re-reads the whole file on each call, so any line written so far can be found; binary mode
    // keeps the UTF-8 bytes of the Chinese messages exactly as written.
    std::string log() const {
        std::ifstream in(dir.file("system.log"), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // The text must run right up to the newline, so a logged message that only begins with the
    // given text does not match; whatever precedes the level bracket, such as a time stamp, is
    // allowed.
    bool logged(const std::string& level, const std::string& text) const {
        return log().find("[" + level + "] core.device_manager - " + text + "\n") != std::string::npos;
    }
    // Active power is fixed at 1.0 because only energy_kwh and the stamp matter here; a failing
    // ASSERT_EQ inside this void helper returns from the helper only, not from the calling test.
    void add_reading(std::int64_t device_id, const std::string& stamp, double energy) {
        ASSERT_EQ(sql_execute(*db,
                              "INSERT INTO energy_data (device_id, active_power, energy_kwh, timestamp) "
                              "VALUES (?, 1.0, ?, ?)",
                              {device_id, energy, stamp}),
                  1);
    }

    // Members are destroyed in reverse order, so the manager and database go before the temporary
    // folder that holds their files.
    TempDir dir;
    std::shared_ptr<DatabaseManager> db;
    std::shared_ptr<FixedClock> clock;
    std::unique_ptr<DeviceManager> manager;
};

}  // namespace

TEST_F(DeviceManagerTest, AddStoresDefaultsAndReturnsTheNewId) {
    const auto id = manager->add_device("SRV-001", "服务器");
    ASSERT_GT(id, 0);
    const auto row = manager->get_device(id);
    ASSERT_TRUE(row);
    // The key order is checked exactly: rows come back with the columns in this order.
    EXPECT_EQ(row->keys(), (std::vector<std::string>{"id", "name", "device_type", "location", "cabinet_id",
                                                     "rated_power", "status", "created_at"}));
    EXPECT_EQ(row->get_int("id"), id);
    EXPECT_EQ(row->get_text("status"), "运行中");
    EXPECT_EQ(row->get_text("created_at"), "2026-09-05 10:17:42");
    EXPECT_TRUE(is_null((*row)["location"]));
    EXPECT_TRUE(is_null((*row)["rated_power"]));
    EXPECT_TRUE(logged("INFO", "添加设备成功：ID=1, name=SRV-001, type=服务器"));

    const auto second = manager->add_device("AC-01", "精密空调", "机房B", "AC-01", 22.5, "待机");
    EXPECT_EQ(second, id + 1);
    const auto ac = manager->get_device(second);
    EXPECT_EQ(ac->get_text("location"), "机房B");
    EXPECT_EQ(ac->get_double("rated_power"), 22.5);
    EXPECT_EQ(ac->get_text("status"), "待机");

    // Ids are never reused after the largest one is deleted.
    ASSERT_TRUE(manager->delete_device(second));
    EXPECT_EQ(manager->add_device("AC-02", "精密空调"), second + 1);
}

// Each case lacks one of the two required fields, as an empty string or as nullopt, and each must
// return -1 without inserting anything.
TEST_F(DeviceManagerTest, AddWithoutNameOrTypeStoresNothing) {
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
        {"", "服务器"}, {"SRV-001", ""}, {std::nullopt, "服务器"}, {"SRV-001", std::nullopt}};
    for (const auto& [name, type] : cases) EXPECT_EQ(manager->add_device(name, type), -1);
    EXPECT_EQ(manager->count_devices(), 0);
    // The log quotes an empty value as '' and an absent one as None, so the two kinds of missing
    // input can be told apart in the log.
    EXPECT_TRUE(
        logged("ERROR", "添加设备失败：name 和 device_type 为必填项 (name='', device_type='服务器')"));
    EXPECT_TRUE(
        logged("ERROR", "添加设备失败：name 和 device_type 为必填项 (name=None, device_type='服务器')"));
}

TEST_F(DeviceManagerTest, UpdateChangesOnlyListedFieldsInOrder) {
    const auto id = manager->add_device("SRV-001", "服务器", "机房A", "TA-01", 4.0);

    // Only unlisted names: nothing changes.
    EXPECT_EQ(manager->update_device(id, {{"id", 99}, {"created_at", "2020-01-01 00:00:00"}}), 0);
    EXPECT_TRUE(logged("WARNING", "update_device：忽略不允许更新的字段 'id'"));
    EXPECT_TRUE(logged("WARNING", "update_device：没有合法的更新字段，跳过操作"));
    // An empty map logs its own warning, distinct from the one for a map whose names are all
    // disallowed.
    EXPECT_EQ(manager->update_device(id, {}), 0);
    EXPECT_TRUE(logged("WARNING", "update_device：未传入任何更新字段，跳过操作"));
    EXPECT_EQ(manager->get_device(id)->get_int("id"), id);

    // Mixed names; a name carrying SQL is only ever compared with the fixed list. A NULL clears.
    EXPECT_EQ(manager->update_device(id, {{"name", "SRV-009"},
                                          {"id", 5},
                                          {"status = 1; DROP TABLE devices", "x"},
                                          {"location", Value()},
                                          {"rated_power", 4.5},
                                          {"name", "SRV-010"}}),
              1);
    const auto row = manager->get_device(id);
    EXPECT_EQ(row->get_text("name"), "SRV-010");  // the later value of a name given twice
    EXPECT_TRUE(is_null((*row)["location"]));
    EXPECT_EQ(row->get_double("rated_power"), 4.5);
    // Status keeps its default because the key carrying SQL matches no allowed name, so its value
    // "x" is never written.
    EXPECT_EQ(row->get_text("status"), "运行中");
    // The success line lists every key passed, in call order, including the ignored ones and the
    // repeated name.
    EXPECT_TRUE(
        logged("INFO",
               "更新设备成功：ID=1, 更新字段=['name', 'id', 'status = 1; DROP TABLE devices', 'location', "
               "'rated_power', 'name']"));

    // A device that does not exist: 0 rows, still the success line.
    EXPECT_EQ(manager->update_device(404, {{"status", "维护中"}}), 0);
    // Zero rows still log success, so a caller can tell a missing device only from the return
    // value of 0.
    EXPECT_TRUE(logged("INFO", "更新设备成功：ID=404, 更新字段=['status']"));
}

TEST_F(DeviceManagerTest, DeleteRemovesTheDeviceAndThenItsReadings) {
    const auto a = manager->add_device("SRV-001", "服务器");
    const auto b = manager->add_device("SRV-002", "服务器");
    add_reading(a, "2026-09-05 10:00:00", 1.0);
    add_reading(a, "2026-09-05 10:00:30", 1.0);
    add_reading(b, "2026-09-05 10:00:00", 1.0);
    // An alarm that refers to device a, used to show that alarms are not removed along with their
    // device.
    sql_execute(*db, "INSERT INTO alarm_records (alarm_type, device_id) VALUES ('设备离线', ?)", {a});

    EXPECT_TRUE(manager->delete_device(a));
    EXPECT_FALSE(manager->get_device(a));
    ASSERT_TRUE(purge_detached_devices(*db));
    // Three readings were stored; two belonged to a, so exactly one should be left.
    EXPECT_EQ(db->get_table_count("energy_data"), 1);    // b's reading stays
    EXPECT_EQ(db->get_table_count("alarm_records"), 1);  // alarms outlive the device
    EXPECT_TRUE(logged("INFO", "删除设备关联能耗数据：device_id=1, 影响行数=2"));
    EXPECT_TRUE(logged("INFO", "删除设备成功：ID=1"));

    EXPECT_FALSE(manager->delete_device(404));
    // For a missing id the readings delete still runs and logs 0 rows before the not-found warning
    // is written.
    EXPECT_TRUE(logged("INFO", "删除设备关联能耗数据：device_id=404, 影响行数=0"));
    EXPECT_TRUE(logged("WARNING", "删除设备：未找到 ID=404 的设备"));
    // This warning comes from the get_device(a) call made after a was deleted.
    EXPECT_TRUE(logged("WARNING", "查询设备：未找到 ID=1 的设备"));
}

TEST_F(DeviceManagerTest, ListsFiltersAndCounts) {
    manager->add_device("AC-01", "精密空调", "机房B");
    manager->add_device("SRV-01", "服务器", "机房A");
    manager->add_device("SRV-02", "服务器", "机房A");
    manager->add_device("UPS-01", "UPS主机", "机房C");
    // SRV-03 has a NULL location and AC-02 an empty one; neither appears in the locations list or
    // in the per-location counts.
    manager->add_device("SRV-03", "服务器");  // no location
    manager->add_device("AC-02", "精密空调", "");

    const auto all = manager->get_all_devices();
    ASSERT_EQ(all.size(), 6u);
    // Devices come back in id order, 1 to 6, matching the order they were added.
    for (std::size_t i = 0; i < all.size(); ++i)
        EXPECT_EQ(all[i].get_int("id"), static_cast<std::int64_t>(i + 1));
    const auto servers = manager->get_devices_by_type("服务器");
    ASSERT_EQ(servers.size(), 3u);
    EXPECT_EQ(servers[0].get_text("name"), "SRV-01");
    EXPECT_EQ(servers[2].get_text("name"), "SRV-03");
    EXPECT_TRUE(manager->get_devices_by_type("服务").empty());  // exact match only
    EXPECT_EQ(manager->get_devices_by_location("机房A").size(), 2u);
    EXPECT_TRUE(logged("DEBUG", "按类型查询设备：type='服务器', 共 3 台"));
    EXPECT_TRUE(logged("DEBUG", "按区域查询设备：location='机房A', 共 2 台"));
    EXPECT_TRUE(logged("DEBUG", "查询所有设备：共 6 台"));

    // Distinct types in the order shown: the ASCII-led name first, then 服 (U+670D) before 精
    // (U+7CBE).
    EXPECT_EQ(manager->get_all_device_types(), (std::vector<std::string>{"UPS主机", "服务器", "精密空调"}));
    EXPECT_EQ(manager->get_all_locations(), (std::vector<std::string>{"机房A", "机房B", "机房C"}));
    EXPECT_EQ(manager->count_devices(), 6);
    using Counts = std::vector<std::pair<std::string, std::int64_t>>;
    const Counts by_type = manager->count_by_type();
    ASSERT_EQ(by_type.size(), 3u);
    // Counts are checked from largest to smallest: servers 3, air conditioners 2, UPS 1.
    EXPECT_EQ(by_type[0], (std::pair<std::string, std::int64_t>{"服务器", 3}));
    EXPECT_EQ(by_type[1].second, 2);
    EXPECT_EQ(by_type[2].second, 1);
    const Counts by_location = manager->count_by_location();
    ASSERT_EQ(by_location.size(), 3u);  // no-location and empty-location rows left out
    EXPECT_EQ(by_location[0], (std::pair<std::string, std::int64_t>{"机房A", 2}));

    // Names compare exactly: another case or a part of a name is a different name.
    manager->add_device("SRV-01", "服务器", "机房B");
    // Both devices named SRV-01 are returned, ascending: the second one added (id 2) and the
    // seventh (id 7).
    EXPECT_EQ(manager->device_ids_named("SRV-01"), (std::vector<std::int64_t>{2, 7}));
    EXPECT_EQ(manager->device_ids_named("srv-01"), std::vector<std::int64_t>{});
    EXPECT_EQ(manager->device_ids_named("SRV"), std::vector<std::int64_t>{});
    EXPECT_EQ(manager->device_ids_named("UPS-01"), std::vector<std::int64_t>{4});
}

TEST_F(DeviceManagerTest, EnergyOfTodayAndOfADateRange) {
    const auto id = manager->add_device("SRV-001", "服务器");
    const auto other = manager->add_device("SRV-002", "服务器");
    add_reading(id, "2026-09-04 23:59:59", 1.0);
    add_reading(id, "2026-09-05 00:00:00", 0.25);
    add_reading(id, "2026-09-05 23:59:59", 0.5);
    add_reading(id, "2026-09-06 00:00:00", 8.0);
    add_reading(other, "2026-09-05 12:00:00", 100.0);

    // With the clock on 09-05, only 0.25 and 0.5 count; 09-04 23:59:59 and 09-06 00:00:00 fall
    // outside the day.
    EXPECT_DOUBLE_EQ(manager->calculate_device_energy_today(id), 0.75);
    // The total is logged with four decimals: 0.75 appears as 0.7500.
    EXPECT_TRUE(logged("DEBUG", "设备今日能耗：device_id=1, date=2026-09-05, total=0.7500 kWh"));
    // Moving the clock to 09-04 makes the 23:59:59 reading of that day the only one counted.
    clock->set(DateTime{2026, 9, 4, 8, 0, 0});
    EXPECT_DOUBLE_EQ(manager->calculate_device_energy_today(id), 1.0);
    clock->set(DateTime{2026, 9, 7, 8, 0, 0});
    // A day with no readings gives exactly 0.0, so EXPECT_EQ is used here rather than a near
    // comparison.
    EXPECT_EQ(manager->calculate_device_energy_today(id), 0.0);

    EXPECT_DOUBLE_EQ(manager->calculate_device_energy_range(id, "2026-09-05", "2026-09-05"), 0.75);
    // Both end dates are whole days: 1.0 + 0.25 + 0.5 + 8.0 = 9.75, including the 00:00:00 reading
    // of the last day.
    EXPECT_DOUBLE_EQ(manager->calculate_device_energy_range(id, "2026-09-04", "2026-09-06"), 9.75);
    // A start date after the end date matches nothing and gives 0.0.
    EXPECT_EQ(manager->calculate_device_energy_range(id, "2026-09-06", "2026-09-04"), 0.0);
    EXPECT_TRUE(
        logged("DEBUG", "设备时段能耗：device_id=1, range=[2026-09-04, 2026-09-06], total=9.7500 kWh"));
}

TEST_F(DeviceManagerTest, StoredValuesOfTheWrongTypeOrNullAreReadLoosely) {
    // rated_power is text that is no number, and status and created_at are explicitly NULL.
    ASSERT_EQ(sql_execute(*db,
                          "INSERT INTO devices (name, device_type, rated_power, status, created_at) "
                          "VALUES ('X-01', '服务器', 'abc', NULL, NULL)"),
              1);
    // Values of the wrong type: an integer device_type, a numeric text rated_power and an integer
    // status.
    ASSERT_EQ(
        sql_execute(
            *db,
            "INSERT INTO devices (name, device_type, rated_power, status) VALUES ('X-02', 42, '3.5', 7)"),
        1);
    add_reading(1, "2026-09-05 01:00:00", 2.0);
    sql_execute(
        *db,
        "INSERT INTO energy_data (device_id, energy_kwh, timestamp) VALUES (1, NULL, '2026-09-05 02:00:00')");
    sql_execute(*db,
                "INSERT INTO energy_data (device_id, energy_kwh, timestamp) VALUES (1, 'n/a', '2026-09-05 "
                "03:00:00')");

    const auto x1 = manager->get_device(1);
    ASSERT_TRUE(x1);
    // The text 'abc' reads as no double, and a NULL status reads as no text.
    EXPECT_FALSE(x1->get_double("rated_power"));
    EXPECT_FALSE(x1->get_text("status"));
    const auto x2 = manager->get_device(2);
    EXPECT_EQ(x2->get_double("rated_power"), 3.5);
    // The integer 7 stored in status is read back as the text "7".
    EXPECT_EQ(x2->get_text("status"), "7");
    EXPECT_EQ(manager->get_all_device_types(), (std::vector<std::string>{"42", "服务器"}));
    // Only the 2.0 reading counts: the NULL energy and the text 'n/a' add nothing to the day's
    // total.
    EXPECT_DOUBLE_EQ(manager->calculate_device_energy_today(1), 2.0);
}

TEST_F(DeviceManagerTest, StoreFailuresGiveTheFailureValues) {
    // A database without tables: the store absorbs each error and the registry returns its value.
    TempDir other;
    auto bare = DatabaseManager::open_independent(other.file("bare.db"));
    DeviceManager broken(bare, clock);
    capture_report([&] {
        EXPECT_EQ(broken.add_device("SRV-001", "服务器"), -1);
        // A failed update returns -1, unlike the 0 returned for a device that does not exist.
        EXPECT_EQ(broken.update_device(1, {{"name", "x"}}), -1);
        EXPECT_FALSE(broken.delete_device(1));
        EXPECT_FALSE(broken.get_device(1));
        EXPECT_TRUE(broken.get_all_devices().empty());
        EXPECT_EQ(broken.count_devices(), 0);
        EXPECT_TRUE(broken.count_by_type().empty());
        EXPECT_EQ(broken.calculate_device_energy_today(1), 0.0);
    });
    EXPECT_TRUE(logged("ERROR", "添加设备失败：数据库返回 rowcount=-1"));
    EXPECT_TRUE(logged("ERROR", "更新设备失败：ID=1"));
    // Even against the bare store, the readings delete is attempted and logged with -1 rows before
    // the delete is reported as failed.
    EXPECT_TRUE(logged("INFO", "删除设备关联能耗数据：device_id=1, 影响行数=-1"));
    EXPECT_TRUE(logged("ERROR", "删除设备失败：ID=1"));

    // No manager at all: constructed with a warning, every operation fails through its guard.
    DeviceManager none(nullptr, clock);
    EXPECT_TRUE(logged("WARNING", "DeviceManager 未获得数据库管理器，后续所有数据库操作都将失败"));
    EXPECT_EQ(none.add_device("SRV-001", "服务器"), -1);
    // Without a manager, count_devices returns -1, whereas the bare store above gave 0.
    EXPECT_EQ(none.count_devices(), -1);
    EXPECT_TRUE(none.get_all_locations().empty());
    EXPECT_FALSE(none.delete_device(1));
    EXPECT_EQ(none.calculate_device_energy_range(1, "2026-09-01", "2026-09-02"), 0.0);
    EXPECT_TRUE(logged("ERROR", "add_device 发生未预期异常：数据库管理器不可用"));
    EXPECT_TRUE(logged("ERROR", "count_devices 发生未预期异常：数据库管理器不可用"));
}

// A device and its meter settings are one record as far as the register goes: written in one unit
// (a refused half leaves neither), read back together, and deleted together.
TEST_F(DeviceManagerTest, MeterSettingsAreWrittenReadAndDeletedWithTheirDevice) {
    DeviceMeter meter;
    meter.device_id = 999;  // ignored: the settings belong to the device written with them
    meter.host = "10.0.0.5";
    meter.port = 1502;
    meter.unit_id = 7;
    meter.timeout_ms = 500;
    const auto plain = manager->add_device("SRV-001", "服务器");
    // The seventh argument carries the meter settings that are written together with the device.
    const auto metered =
        manager->add_device("SRV-002", "服务器", "机房A", std::nullopt, 5.0, std::nullopt, meter);
    ASSERT_GT(metered, plain);

    auto settings = manager->device_settings(metered);
    ASSERT_TRUE(settings && settings->device && settings->meter);
    EXPECT_EQ(settings->device->name, "SRV-002");
    EXPECT_EQ(settings->meter->device_id, metered);
    EXPECT_EQ(settings->meter->host, "10.0.0.5");
    EXPECT_EQ(settings->meter->port, 1502);
    EXPECT_EQ(settings->meter->unit_id, 7);
    EXPECT_EQ(settings->meter->timeout_ms, 500);
    // The settings row is stamped with the fixed clock's time.
    EXPECT_EQ(sql_query_one(*db, "SELECT updated_at FROM device_meters")->get_text("updated_at"),
              "2026-09-05 10:17:42");
    settings = manager->device_settings(plain);
    ASSERT_TRUE(settings && settings->device);
    EXPECT_FALSE(settings->meter);
    // A missing device still gives a settings result, but with no device in it, so "not found"
    // stays distinct from a failed read.
    settings = manager->device_settings(404);
    ASSERT_TRUE(settings);
    EXPECT_FALSE(settings->device);

    // The list carries each device's settings.
    const auto listed = manager->search_devices({});
    ASSERT_TRUE(listed && listed->size() == 2);
    // Devices are listed in id order, so the plain device without a meter comes first.
    EXPECT_FALSE((*listed)[0].meter);
    ASSERT_TRUE((*listed)[1].meter);
    EXPECT_EQ((*listed)[1].meter->host, "10.0.0.5");
    // So do the figures of one device.
    const auto figures = manager->device_figures(metered, std::nullopt);
    ASSERT_TRUE(figures && figures->meter);
    EXPECT_EQ(figures->meter->port, 1502);
    EXPECT_FALSE(manager->device_figures(plain, std::nullopt)->meter);

    // Replaced, then removed, with the device's own fields in the same write.
    meter.host = "meter-7.local";
    EXPECT_EQ(manager->update_device_and_meter(metered, {{"rated_power", 6.0}}, meter), 1);
    EXPECT_EQ(manager->device_settings(metered)->meter->host, "meter-7.local");
    EXPECT_EQ(manager->get_device(metered)->get_double("rated_power"), 6.0);
    // Passing nullopt removes the stored settings in the same write that changes the rated power.
    EXPECT_EQ(manager->update_device_and_meter(metered, {{"rated_power", 7.0}}, std::nullopt), 1);
    EXPECT_FALSE(manager->device_settings(metered)->meter);
    EXPECT_EQ(manager->get_device(metered)->get_double("rated_power"), 7.0);
    // No such device: nothing stored for it.
    EXPECT_EQ(manager->update_device_and_meter(404, {{"rated_power", 1.0}}, meter), 0);
    EXPECT_EQ(db->get_table_count("devices"), 2);
    EXPECT_FALSE(sql_query_one(*db, "SELECT device_id FROM device_meters WHERE device_id = 404"));

    // Settings the database refuses take the device's write with them.
    ASSERT_EQ(
        sql_execute(*db,
                    "CREATE TRIGGER refuse_meters BEFORE INSERT ON device_meters BEGIN SELECT RAISE(ABORT, "
                    "'refused'); END"),
        0);
    capture_report([&] {
        // The add is refused as a whole: the devices table still holds only the two earlier rows.
        EXPECT_EQ(manager->add_device("SRV-003", "服务器", std::nullopt, std::nullopt, std::nullopt,
                                      std::nullopt, meter),
                  -1);
        EXPECT_EQ(manager->update_device_and_meter(metered, {{"rated_power", 8.0}}, meter), -1);
    });
    EXPECT_EQ(db->get_table_count("devices"), 2);
    // The refused update also took its rated_power change with it, leaving the earlier 7.0.
    EXPECT_EQ(manager->get_device(metered)->get_double("rated_power"), 7.0);
    EXPECT_TRUE(logged("ERROR", "更新设备失败：ID=2"));
    // The trigger is dropped so that the following write, which stores a meter again, can succeed.
    ASSERT_EQ(sql_execute(*db, "DROP TRIGGER refuse_meters"), 0);

    // Deleting the device deletes its settings.
    ASSERT_EQ(manager->update_device_and_meter(metered, {{"rated_power", 7.0}}, meter), 1);
    EXPECT_TRUE(manager->delete_device(metered));
    EXPECT_EQ(sql_query_one(*db, "SELECT COUNT(*) AS n FROM device_meters")->get_int("n"), 0);
}
