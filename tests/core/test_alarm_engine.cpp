/*
 * Tests AlarmEngine on a fresh test database with a fixed clock. Covered are the single checks and
 * the rows they store, saving and its failure value, and listing, resolving and deleting with
 * guards. Also covered is the full patrol run_all_checks, which judges each device by its last
 * stored reading and adds the PUE and load-rate alarms. Each test gets a new fixture, so ids start
 * at 1 and the clock starts at 12:00:00. Broken-store cases drop a table and run their calls
 * inside capture_report.
 */
#include <gtest/gtest.h>

#include "core/alarm_engine.h"
#include "test_support.h"

using namespace ergovant;
using ergovant::testing::capture_report;
using ergovant::testing::make_test_db;
using ergovant::testing::TempDir;

namespace {

// Members initialise in declaration order: the directory, then the database in it, then the clock,
// then the engine, which takes both.
class AlarmEngineTest : public ::testing::Test {
protected:
    TempDir dir;
    std::shared_ptr<DatabaseManager> db = make_test_db(dir);
    std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>(DateTime{2026, 9, 5, 12, 0, 0});
    AlarmEngine engine{db, clock};

    // Returns the new device's id read back as MAX(id), which is right because devices are only
    // added here, one at a time.
    std::int64_t add_device(const std::string& name, const std::string& type, Value rated,
                            const std::string& status = "运行中") {
        sql_execute(*db, "INSERT INTO devices (name, device_type, rated_power, status) VALUES (?, ?, ?, ?)",
                    {name, type, rated, status});
        return sql_query_one(*db, "SELECT MAX(id) AS id FROM devices")->get_int("id").value();
    }
    // Leaves energy_kwh unset, and a null Value power stores a NULL reading.
    void add_reading(std::int64_t device_id, const std::string& stamp, Value power) {
        ASSERT_EQ(
            sql_execute(*db, "INSERT INTO energy_data (device_id, active_power, timestamp) VALUES (?, ?, ?)",
                        {device_id, power, stamp}),
            1);
    }
    // Rows come back in insertion order, the order in which the checks or the patrol stored them.
    Rows alarm_rows() { return sql_query(*db, "SELECT * FROM alarm_records ORDER BY id"); }
};

}  // namespace

// Bounds traced: 95 and 120 are urgent, 94.99 and 85 are serious, 84.9 and below are normal, and a
// missing rate is normal with no alarm.
TEST_F(AlarmEngineTest, LoadRateLevelsHaveInclusiveBounds) {
    const struct {
        std::optional<double> rate;
        bool alarm;
        const char* level;
    } cases[] = {
        {95.0, true, "紧急"},  {120.0, true, "紧急"}, {94.99, true, "严重"}, {85.0, true, "严重"},
        {84.9, false, "正常"}, {0.0, false, "正常"},  {-1.0, false, "正常"}, {std::nullopt, false, "正常"},
    };
    for (const auto& c : cases) {
        // A missing rate is traced as -999, a value that no case uses.
        SCOPED_TRACE(c.rate.value_or(-999));
        EXPECT_EQ(engine.check_load_rate(c.rate), std::make_pair(c.alarm, std::string(c.level)));
    }
    EXPECT_EQ(db->get_table_count("alarm_records"), 0);  // the load check saves nothing
}

TEST_F(AlarmEngineTest, ChecksSaveTheirExactTextsAndEqualValuesDoNotFire) {
    // 50 against 30 is +66.7 %, above the 30 % threshold. A zero or missing previous average
    // raises nothing.
    EXPECT_TRUE(engine.check_energy_spike(1, 50.0, 30.0));
    EXPECT_FALSE(engine.check_energy_spike(2, 50.0, 0.0));
    EXPECT_FALSE(engine.check_energy_spike(2, 50.0, std::nullopt));
    // 39 against 30 is +30 %, so the threshold must be exceeded, not merely met.
    EXPECT_FALSE(engine.check_energy_spike(2, 39.0, 30.0));  // exactly 30 %
    // PUE 2.0 fires against the 1.8 threshold; 1.8 itself, 0 and a missing value do not.
    EXPECT_TRUE(engine.check_pue_alarm(2.0));
    EXPECT_FALSE(engine.check_pue_alarm(1.8));
    EXPECT_FALSE(engine.check_pue_alarm(0.0));
    EXPECT_FALSE(engine.check_pue_alarm(std::nullopt));
    // Offline means more than 120 seconds since the last reading. 120 does not fire, and with
    // neither an age nor a state nothing fires.
    EXPECT_TRUE(engine.check_device_offline(3, 300.0, "运行中"));
    EXPECT_FALSE(engine.check_device_offline(3, 120.0, "运行中"));
    EXPECT_FALSE(engine.check_device_offline(3, std::nullopt, std::nullopt));
    // A device marked offline fires on its state alone, even at age 0, and its saved text names
    // the state.
    EXPECT_TRUE(engine.check_device_offline(4, 0.0, "已离线"));
    // Its saved text reports 120 seconds, so the age is printed without decimals.
    EXPECT_TRUE(engine.check_device_offline(5, 120.5, "已离线"));  // time wins over state

    const Rows rows = alarm_rows();
    // Five rows, one for each check that returned true, in call order.
    ASSERT_EQ(rows.size(), 5u);
    const struct {
        const char* type;
        std::optional<std::int64_t> device;
        const char* content;
    } expected[] = {
        {"能耗突增", 1,
         "设备 ID=1 能耗突增告警：当前功率 50.00 kW，上一小时平均 30.00 kW，增长 66.7%（阈值 30.0%）"},
        {"PUE超标", std::nullopt,
         "数据中心 PUE 超标告警：当前 PUE = 2.000，阈值 = 1.8，建议检查空调运行状态、IT 设备散热情况"},
        {"设备离线", 3, "设备 ID=3 离线告警：距离上次采集已 300 秒（阈值 120 秒）"},
        {"设备离线", 4, "设备 ID=4 已被标记为离线状态"},
        {"设备离线", 5, "设备 ID=5 离线告警：距离上次采集已 120 秒（阈值 120 秒）"},
    };
    for (std::size_t k = 0; k < rows.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(rows[k]["alarm_type"], Value(expected[k].type));
        // Each of these checks stores the level 严重, whatever the size of the excess.
        EXPECT_EQ(rows[k]["alarm_level"], Value("严重"));
        EXPECT_EQ(rows[k].get_int("device_id"), expected[k].device);
        EXPECT_EQ(rows[k]["alarm_content"], Value(expected[k].content));
        EXPECT_EQ(rows[k]["status"], Value("未处理"));
        // The creation stamp comes from the fixed clock.
        EXPECT_EQ(rows[k]["created_at"], Value("2026-09-05 12:00:00"));
        EXPECT_TRUE(is_null(rows[k]["resolved_at"]));
    }
}

TEST_F(AlarmEngineTest, SaveAlarmReturnsTheNewIdOrMinusOne) {
    // Ids count up from 1 on the empty table.
    EXPECT_EQ(engine.save_alarm("PUE超标", "严重", std::nullopt, "a"), 1);
    EXPECT_EQ(engine.save_alarm("PUE超标", "严重", 7, "b"), 2);
    EXPECT_EQ(engine.save_alarm("PUE超标", "严重", std::nullopt, "c"), 3);  // same moment and type
    sql_execute_ddl(*db, "DROP TABLE alarm_records");
    // With the table gone every call below fails; capture_report runs them with their report
    // output captured.
    capture_report([&] {
        // -1 marks an insert that failed.
        EXPECT_EQ(engine.save_alarm("PUE超标", "严重", std::nullopt, "d"), -1);
        // A check that fires still says so when its row could not be stored.
        EXPECT_TRUE(engine.check_pue_alarm(3.0));
        // Lists come back empty, and resolve and delete return false.
        EXPECT_TRUE(engine.get_all_alarms().empty());
        EXPECT_FALSE(engine.resolve_alarm(1));
        EXPECT_FALSE(engine.delete_alarm(1));
    });
}

TEST_F(AlarmEngineTest, ListsNewestFirstAndResolvesAndDeletesWithGuards) {
    const struct {
        const char* created_at;
        const char* status;
    } rows[] = {
        {"2026-09-05 10:00:00", "未处理"}, {"2026-09-05 11:00:00", "未处理"},
        {"2026-09-05 10:00:00", "未处理"}, {"2026-09-05 11:30:00", "处理中"},
        {"2026-09-05 09:00:00", "已处理"},
    };
    // Inserted directly, these rows get ids 1 to 5 in list order, and none of them has a device.
    for (const auto& r : rows)
        sql_execute(*db,
                    "INSERT INTO alarm_records (alarm_type, alarm_level, alarm_content, status, created_at) "
                    "VALUES ('PUE超标', '严重', 'x', ?, ?)",
                    {r.status, r.created_at});
    auto ids = [](const std::vector<AlarmRecord>& alarms) {
        std::vector<std::int64_t> out;
        for (const auto& a : alarms) out.push_back(a.id);
        return out;
    };
    // Newest created_at comes first. Rows 1 and 3 share 10:00:00 and come out 3 before 1, so ties
    // go to the higher id.
    EXPECT_EQ(ids(engine.get_all_alarms()), (std::vector<std::int64_t>{4, 2, 3, 1, 5}));
    // Unresolved means status 未处理 only, so row 4 (处理中) and row 5 (已处理) are left out.
    EXPECT_EQ(ids(engine.get_unresolved_alarms()), (std::vector<std::int64_t>{2, 3, 1}));
    const AlarmRecord first = engine.get_all_alarms().front();
    EXPECT_EQ(first.status, "处理中");
    EXPECT_EQ(first.created_at, "2026-09-05 11:30:00");
    // A NULL device_id and a NULL resolved_at read back as empty optionals.
    EXPECT_FALSE(first.device_id);
    EXPECT_FALSE(first.resolved_at);

    // Zero, negative and missing ids are all refused.
    for (std::optional<std::int64_t> bad :
         {std::optional<std::int64_t>{0}, std::optional<std::int64_t>{-3}, std::optional<std::int64_t>{}}) {
        EXPECT_FALSE(engine.resolve_alarm(bad));
        EXPECT_FALSE(engine.delete_alarm(bad));
    }
    // A positive id with no row is also refused and changes nothing, as the count of three shows.
    EXPECT_FALSE(engine.resolve_alarm(99));
    EXPECT_FALSE(engine.delete_alarm(99));
    EXPECT_EQ(engine.get_unresolved_alarms().size(), 3u);

    EXPECT_TRUE(engine.resolve_alarm(2));
    clock->advance_seconds(60);
    EXPECT_TRUE(engine.resolve_alarm(2));  // resolved again, with a new stamp
    const auto resolved = sql_query_one(*db, "SELECT status, resolved_at FROM alarm_records WHERE id = 2");
    EXPECT_EQ((*resolved)["status"], Value("已处理"));
    // The stamp comes from the clock after the 60-second advance.
    EXPECT_EQ((*resolved)["resolved_at"], Value("2026-09-05 12:01:00"));
    EXPECT_EQ(ids(engine.get_unresolved_alarms()), (std::vector<std::int64_t>{3, 1}));

    EXPECT_TRUE(engine.delete_alarm(3));
    // A second delete finds no row and returns false.
    EXPECT_FALSE(engine.delete_alarm(3));
    EXPECT_EQ(ids(engine.get_all_alarms()), (std::vector<std::int64_t>{4, 2, 1, 5}));
}

TEST_F(AlarmEngineTest, PatrolRaisesOfflineSpikeAndPueAlarmsInOrder) {
    // Now is 12:00:00; the previous hour's window is [10:00:00, 11:00:00).
    const auto spiking = add_device("SRV-A01", "服务器", 10.0);
    add_reading(spiking, "2026-09-05 09:59:59", 100.0);  // before the window
    // Only the readings at 10:00:00 and 10:59:59 fall in the window, and their average is 5.
    add_reading(spiking, "2026-09-05 10:00:00", 4.0);
    add_reading(spiking, "2026-09-05 10:59:59", 6.0);
    add_reading(spiking, "2026-09-05 11:00:00", 100.0);  // after the window
    add_reading(spiking, "2026-09-05 11:59:30", 8.0);    // newest: 8 against 5, +60 %
    const auto stale = add_device("SRV-A02", "服务器", 10.0);
    add_reading(stale, "2026-09-05 10:30:00", 0.5);
    add_reading(stale, "2026-09-05 11:55:00", 1.0);  // 300 s old: offline, no spike check
    // This device has no readings at all, so it is reported by its offline state.
    const auto never = add_device("AC-01", "精密空调", 20.0, "已离线");
    const auto lights = add_device("LT-01", "照明系统", 5.0);
    add_reading(lights, "2026-09-05 12:00:00", 10.0);  // no previous hour: no spike
    const auto garbled = add_device("UPS-01", "UPS主机", Value());
    // An unparseable stamp counts as 99999 seconds old, so the device is offline.
    add_reading(garbled, "not a time", 0.0);

    // PUE divides the sum of every device's newest power by that of the servers. The air
    // conditioner has no reading, the lights and the UPS count only in the total, and the stale
    // server still counts, so 19 / 9 = 2.111.
    const std::vector<NewAlarm> expected = {
        {"能耗突增", "严重", spiking,
         "设备 ID=1 能耗突增告警：当前功率 8.00 kW，上一小时平均 5.00 kW，增长 60.0%（阈值 30.0%）"},
        {"设备离线", "严重", stale, "设备 ID=2 离线告警：距离上次采集已 300 秒（阈值 120 秒）"},
        {"设备离线", "严重", never, "设备 ID=3 已被标记为离线状态"},
        // Total 8 + 1 + 10 + 0 over IT 8 + 1.
        {"PUE超标", "严重", std::nullopt,
         "数据中心 PUE 超标告警：当前 PUE = 2.111，阈值 = 1.8，建议检查空调运行状态、IT 设备散热情况"},
    };
    // The garbled device's alarm goes after device 3's and before the PUE alarm, so device alarms
    // follow device id order and the PUE alarm comes last.
    std::vector<NewAlarm> with_garbled = expected;
    with_garbled.insert(
        with_garbled.begin() + 3,
        NewAlarm{"设备离线", "严重", garbled, "设备 ID=5 离线告警：距离上次采集已 99999 秒（阈值 120 秒）"});
    // run_all_checks returns the alarms in the order in which it stored them.
    EXPECT_EQ(engine.run_all_checks(), with_garbled);
    // Load rate 9 of 20 rated: 45 %, no alarm. Every alarm of the patrol is stored as returned.
    const Rows rows = alarm_rows();
    ASSERT_EQ(rows.size(), with_garbled.size());
    for (std::size_t k = 0; k < rows.size(); ++k) {
        EXPECT_EQ(rows[k]["alarm_content"], Value(with_garbled[k].alarm_content));
        EXPECT_EQ(rows[k].get_int("device_id"), with_garbled[k].device_id);
    }
    // No memory between patrols: the same data raise the same alarms again.
    EXPECT_EQ(engine.run_all_checks(), with_garbled);
    // Two patrols store two full sets of rows.
    EXPECT_EQ(db->get_table_count("alarm_records"), static_cast<std::int64_t>(2 * with_garbled.size()));
}

TEST_F(AlarmEngineTest, PatrolRaisesTheLoadRateFromTheNewestReadings) {
    // The rated sum is 6 + 4 = 10 kW, and the device with no rated power adds nothing.
    const auto a = add_device("SRV-A01", "服务器", 6.0);
    const auto b = add_device("SRV-A02", "服务器", 4.0, "维护中");  // counted in the rated sum anyway
    add_device("SRV-A03", "服务器", Value());                       // no rated power, no reading
    add_reading(a, "2026-09-05 11:59:00", 1.0);
    add_reading(a, "2026-09-05 11:59:30", 5.6);  // the newest reading of a counts, not the older one
    add_reading(b, "2026-09-05 11:59:30", 4.0);
    // IT load 5.6 + 4 = 9.6 of 10 rated is 96 %, which is urgent. The total equals the IT power,
    // so PUE is 1.0 and raises nothing.
    const auto alarms = engine.run_all_checks();
    ASSERT_EQ(alarms.size(), 1u);  // PUE 1.0: no alarm
    EXPECT_EQ(alarms[0], (NewAlarm{"负载率", "紧急", std::nullopt,
                                   "数据中心 IT 设备负载率告警：当前负载率 96.0%，级别：紧急"}));
    // The load-rate alarm covers the whole data centre: it is stored with a NULL device and with
    // the urgent level rather than 严重.
    const auto row = sql_query_one(*db, "SELECT alarm_level, device_id FROM alarm_records");
    EXPECT_EQ((*row)["alarm_level"], Value("紧急"));
    EXPECT_TRUE(is_null((*row)["device_id"]));

    // Each update matches the newest row by its current power and leaves the 1.0 kW reading as it
    // was. 8.6 + 4 = 12.6 gives 126 %, still urgent, since the rate has no upper cap.
    sql_execute(*db, "UPDATE energy_data SET active_power = 8.6 WHERE device_id = ? AND active_power = 5.6",
                {a});
    const auto over = engine.run_all_checks();
    ASSERT_EQ(over.size(), 1u);
    EXPECT_EQ(over[0].alarm_content, "数据中心 IT 设备负载率告警：当前负载率 126.0%，级别：紧急");
    sql_execute(*db, "UPDATE energy_data SET active_power = 4.5 WHERE device_id = ? AND active_power = 8.6",
                {a});
    // 4.5 + 4 = 8.5 gives 85 %, the inclusive lower bound of 严重.
    EXPECT_EQ(engine.run_all_checks().at(0).alarm_content,
              "数据中心 IT 设备负载率告警：当前负载率 85.0%，级别：严重");
    sql_execute(*db, "UPDATE energy_data SET active_power = 4.4 WHERE device_id = ? AND active_power = 4.5",
                {a});
    EXPECT_TRUE(engine.run_all_checks().empty());  // 84 %
}

// An empty store raises nothing. With energy_data dropped the patrol's query fails, and it still
// returns no alarms.
TEST_F(AlarmEngineTest, PatrolOnAnEmptyOrBrokenStoreRaisesNothing) {
    EXPECT_TRUE(engine.run_all_checks().empty());
    add_device("SRV-A01", "服务器", 10.0);
    sql_execute_ddl(*db, "DROP TABLE energy_data");
    capture_report([&] { EXPECT_TRUE(engine.run_all_checks().empty()); });
}

// After the clock is set back the last stored reading carries an older stamp than earlier ones; the
// patrol must still judge the device by the reading stored last.
TEST_F(AlarmEngineTest, PatrolTakesTheLastStoredReadingWhenStampsGoBackwards) {
    // Now is 12:00:00; the previous hour's window is [10:00:00, 11:00:00).
    const auto spiking = add_device("SRV-A01", "服务器", 100.0);
    // This is the only reading in the previous-hour window, so it sets the average at 5.
    add_reading(spiking, "2026-09-05 10:30:00", 5.0);
    add_reading(spiking, "2026-09-05 13:30:00", 1.0);  // stamped while the clock ran ahead
    add_reading(spiking, "2026-09-05 11:59:30", 8.0);  // stored last: 8 against 5, +60 %
    const auto stale = add_device("SRV-A02", "服务器", 100.0);
    add_reading(stale, "2026-09-05 12:00:00", 1.0);
    add_reading(stale, "2026-09-05 11:55:00", 1.0);  // stored last and 300 s old

    const std::vector<NewAlarm> expected = {
        {"能耗突增", "严重", spiking,
         "设备 ID=1 能耗突增告警：当前功率 8.00 kW，上一小时平均 5.00 kW，增长 60.0%（阈值 30.0%）"},
        {"设备离线", "严重", stale, "设备 ID=2 离线告警：距离上次采集已 300 秒（阈值 120 秒）"},
    };
    // Stored last means highest id. Going by timestamp would pick 13:30 for SRV-A01 and 12:00 for
    // SRV-A02, and would raise neither alarm.
    EXPECT_EQ(engine.run_all_checks(), expected);

    // Deleting the last stored reading makes the one stored before it the newest again.
    sql_execute(*db, "DELETE FROM energy_data WHERE device_id = ? AND timestamp = '2026-09-05 11:55:00'",
                {stale});
    sql_execute(*db, "DELETE FROM energy_data WHERE device_id = ? AND active_power = 8.0", {spiking});
    // spiking: the 13:30 reading (1 kW, no spike, stamp in the future); stale: 12:00, fresh.
    EXPECT_TRUE(engine.run_all_checks().empty());
}
