#include <fmt/format.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <spdlog/sinks/ostream_sink.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <future>
#include <set>
#include <sstream>

#include "base/rounding.h"
#include "core/energy_collector.h"
#include "core/pue_calculator.h"
#include "test_support.h"

using namespace ergovant;
using ergovant::testing::capture_report;
using ergovant::testing::CapturedLog;
using ergovant::testing::make_test_db;
using ergovant::testing::TempDir;

namespace {

// Hands out the given draws in order, then 0.5 for ever.
class ScriptedRandom final : public RandomSource {
public:
    explicit ScriptedRandom(std::deque<double> draws) : draws_(std::move(draws)) {}
    double random() override {
        ++drawn;
        if (draws_.empty()) return 0.5;
        double d = draws_.front();
        draws_.pop_front();
        return d;
    }
    int drawn = 0;

private:
    std::deque<double> draws_;
};

DateTime at(int hour, int minute = 0, int second = 0) { return DateTime{2026, 9, 5, hour, minute, second}; }

// Statements of the tests, each in a unit of its own: the rows changed (-1 on failure), the rows, the
// first row.
std::int64_t exec(DatabaseManager& db, std::string_view sql, const Params& params = {}) {
    return db.write_unit([&](Unit& u) { return u.execute(sql, params); }).value_or(-1);
}
Rows rows_of(DatabaseManager& db, std::string_view sql, const Params& params = {}) {
    return db.read_unit([&](Unit& u) { return u.query(sql, params); }).value_or(Rows{});
}
std::optional<Row> row_of(DatabaseManager& db, std::string_view sql, const Params& params = {}) {
    return db.read_unit([&](Unit& u) { return u.query_one(sql, params); }).value_or(std::nullopt);
}

std::int64_t add_device(DatabaseManager& db, const std::string& name, const std::string& type, Value rated,
                        Value status = "运行中") {
    exec(db,
         "INSERT INTO devices (name, device_type, location, rated_power, status, created_at) "
         "VALUES (?, ?, '机房A', ?, ?, '2026-09-01 00:00:00')",
         {name, type, rated, status});
    return row_of(db, "SELECT MAX(id) AS id FROM devices")->get_int("id").value();
}

class CollectorTest : public ::testing::Test {
protected:
    TempDir dir;
    std::shared_ptr<DatabaseManager> db = make_test_db(dir);
    std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>(at(10));
    CapturedLog log{"collector-test", spdlog::level::debug};

    std::unique_ptr<EnergyCollector> make(std::deque<double> draws = {}) {
        return std::make_unique<EnergyCollector>(db, log.logger, clock,
                                                 std::make_unique<ScriptedRandom>(std::move(draws)));
    }
    std::unique_ptr<EnergyCollector> make_seeded(std::uint64_t seed, CollectorOptions options = {}) {
        return std::make_unique<EnergyCollector>(db, log.logger, clock,
                                                 std::make_unique<MersenneRandomSource>(seed), options);
    }
    Rows readings() { return rows_of(*db, "SELECT * FROM energy_data ORDER BY id"); }
};

}  // namespace

TEST_F(CollectorTest, LoadsDevicesAndStartsTheCacheAtHalfTheRatedPower) {
    const auto srv = add_device(*db, "SRV-A01", "服务器", 10.0);
    const auto off = add_device(*db, "AC-01", "精密空调", 20.0, "已离线");
    const auto none = add_device(*db, "PDU-01", "配电柜", Value());
    const auto bad = add_device(*db, "UPS-01", "UPS主机", "abc");
    auto c = make();
    EXPECT_TRUE(log.has("[info] 加载设备信息完成：共 4 台设备"));
    EXPECT_EQ(c->get_total_power(), 15.0);
    EXPECT_EQ(c->get_it_power(), 5.0);
    auto powers = c->get_realtime_powers();
    EXPECT_EQ(powers, (std::map<std::int64_t, double>{{srv, 5.0}, {off, 10.0}, {none, 0.0}, {bad, 0.0}}));
    powers[srv] = 999.0;  // a copy: the cache stays as it was
    EXPECT_EQ(c->get_total_power(), 15.0);

    // A device registered later is seen from the next cycle on.
    add_device(*db, "SRV-A02", "服务器", 10.0);
    EXPECT_EQ(c->get_collect_stats().device_count, 4);
    EXPECT_EQ(c->collect_once().stored_device_ids.size(), 4u);
    EXPECT_EQ(c->get_collect_stats().device_count, 5);
    EXPECT_TRUE(log.has("[info] 设备列表已更新：共 5 台设备"));
}

TEST_F(CollectorTest, StoresEveryColumnFromTheUnroundedDraws) {
    const auto srv = add_device(*db, "SRV-A01", "服务器", 12.345);
    const auto ac = add_device(*db, "AC-01", "精密空调", 20.0);
    const auto none = add_device(*db, "PDU-01", "配电柜", Value());
    const auto off = add_device(*db, "CT-01", "冷却塔", 30.0, "已离线");
    // server: base, noise, voltage, pf; air conditioner: base, noise, voltage, pf; no rated power:
    // voltage, pf only.
    auto c = make({0.13, 0.83, 0.123457, 0.4321, 0.55, 0.3, 0.9, 0.1, 0.5, 0.5});
    clock->set(DateTime{2026, 9, 5, 10, 0, 0, 250000});
    const CollectReport report = c->collect_once();

    EXPECT_TRUE(report.counted);
    EXPECT_EQ(report.timestamp, "2026-09-05 10:00:00");
    EXPECT_EQ(report.success, 3);
    EXPECT_EQ(report.skipped, 1);
    EXPECT_EQ(report.failed, 0);
    EXPECT_EQ(report.stored_device_ids, (std::vector<std::int64_t>{srv, ac, none}));

    const Rows rows = readings();
    ASSERT_EQ(rows.size(), 3u);
    struct Expected {
        std::int64_t device_id;
        double p, q, v, i, pf, e;
    };
    // Rounding P, V and pf before deriving would give Q 4.3006, I 44.2314 and energy 0.071189.
    const Expected expected[] = {
        {srv, 8.5427, 4.3004, 216.23, 44.2302, 0.8932, 0.07119},
        {ac, 17.876, 10.607, 224.0, 92.7949, 0.86, 0.148967},
        {none, 0.0, 0.0, 220.0, 0.0, 0.9, 0.0},
    };
    for (std::size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const Row& r = rows[k];
        EXPECT_EQ(r.get_int("device_id"), expected[k].device_id);
        EXPECT_EQ(r["active_power"], Value(expected[k].p));
        EXPECT_EQ(r["reactive_power"], Value(expected[k].q));
        EXPECT_EQ(r["voltage"], Value(expected[k].v));
        EXPECT_EQ(r["current"], Value(expected[k].i));
        EXPECT_EQ(r["power_factor"], Value(expected[k].pf));
        EXPECT_EQ(r["energy_kwh"], Value(expected[k].e));
        EXPECT_EQ(r["timestamp"], Value("2026-09-05 10:00:00"));
    }
    // The cache keeps the unrounded powers; the offline device drops to 0.
    const auto powers = c->get_realtime_powers();
    EXPECT_DOUBLE_EQ(powers.at(srv), 8.54274);
    EXPECT_DOUBLE_EQ(powers.at(ac), 17.876);
    EXPECT_EQ(powers.at(off), 0.0);
    EXPECT_EQ(c->get_total_power(), 26.4187);
    EXPECT_EQ(c->get_it_power(), 8.5427);
    EXPECT_DOUBLE_EQ(c->_calculate_server_load_ratio(), 0.692);
    EXPECT_EQ(c->get_last_collect_time(), (DateTime{2026, 9, 5, 10, 0, 0, 250000}));
    const CollectStats stats = c->get_collect_stats();
    EXPECT_EQ(stats.collect_count, 1);
    EXPECT_EQ(stats.device_count, 4);
    EXPECT_EQ(stats.last_collect_time, "2026-09-05 10:00:00");
    EXPECT_EQ(stats.interval, 30);
    EXPECT_FALSE(stats.running);
}

TEST_F(CollectorTest, AirConditionerFollowsTheServerLoadAtNight) {
    add_device(*db, "SRV-A01", "服务器", 12.345);
    const auto ac = add_device(*db, "AC-01", "精密空调", 20.0);
    auto c = make({0.13, 0.83, 0.5, 0.5, 0.55, 0.3});
    clock->set(at(22));
    c->collect_once();
    EXPECT_DOUBLE_EQ(c->get_realtime_powers().at(ac), 10.584);
}

TEST_F(CollectorTest, SimulatedPowerStaysInTheBandOfItsTypeAndHour) {
    struct Case {
        const char* type;
        int hour, minute;
        double lo, hi;
    };
    const Case cases[] = {
        {"服务器", 10, 0, 0.5, 0.9},    {"服务器", 7, 59, 0.2, 0.6},       {"服务器", 8, 0, 0.5, 0.9},
        {"服务器", 20, 0, 0.2, 0.6},    {"精密空调", 12, 0, 0.725, 1.025}, {"精密空调", 3, 0, 0.4, 0.7},
        {"UPS主机", 3, 0, 0.05, 0.15},  {"配电柜", 12, 0, 0.03, 0.08},     {"冷却塔", 19, 59, 0.5, 0.7},
        {"冷却塔", 20, 0, 0.25, 0.45},  {"新风系统", 9, 0, 0.4, 0.6},      {"新风系统", 23, 0, 0.2, 0.35},
        {"照明系统", 12, 0, 0.8, 0.95}, {"照明系统", 23, 0, 0.05, 0.15},   {"安防系统", 2, 0, 0.5, 0.7},
        {"未知类型", 12, 0, 0.4, 0.9},
    };
    add_device(*db, "SRV", "服务器",
               8.0);  // cached at half its rated power: the air conditioners see L = 0.5
    auto c = make_seeded(7);
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.type) + " " + std::to_string(k.hour) + ":" + std::to_string(k.minute));
        clock->set(at(k.hour, k.minute));
        Device device;
        device.id = 1;
        device.name = "D";
        device.device_type = k.type;
        device.rated_power = 10.0;
        double lo = 1e9, hi = -1e9;
        for (int n = 0; n < 400; ++n) {
            const double p = c->simulate_power(device);
            lo = std::min(lo, p);
            hi = std::max(hi, p);
        }
        EXPECT_GE(lo, k.lo * 10 - 1e-9);
        EXPECT_LE(hi, k.hi * 10 + 1e-9);
        EXPECT_LE(hi, 10.5);
        // The draws really cover the band rather than sitting at one value.
        EXPECT_GT(hi - lo, (k.hi - k.lo) * 10 * 0.5);
    }
}

TEST_F(CollectorTest, PowerNeverExceedsItsLimitAndIsZeroWithoutRatedPower) {
    add_device(*db, "SRV", "服务器", 10.0);
    const double top = std::nextafter(1.0, 0.0);
    auto draws = std::make_unique<ScriptedRandom>(std::deque<double>{top, top, 0.5, 0.5, top, top});
    ScriptedRandom* random = draws.get();
    EnergyCollector c(db, log.logger, clock, std::move(draws));
    clock->set(at(12));
    c.collect_once();  // the server at 0.8 + 0.1 of its rated power
    EXPECT_NEAR(c._calculate_server_load_ratio(), 0.9, 1e-9);
    auto device = [](const char* type, std::optional<double> rated) {
        Device d;
        d.id = 1;
        d.device_type = type;
        d.rated_power = rated;
        return d;
    };
    // 0.9 + 0.15 * 0.9 + 0.05 = 1.085 of the rated power, limited to 1.05.
    EXPECT_DOUBLE_EQ(c.simulate_power(device("精密空调", 10.0)), 10.5);
    const int drawn = random->drawn;
    EXPECT_EQ(c.simulate_power(device("配电柜", std::nullopt)), 0.0);
    EXPECT_EQ(c.simulate_power(device("配电柜", -4.0)), 0.0);
    // A rated power stored as text that is no number reads as none.
    EXPECT_EQ(c.simulate_power(
                  device_from_row(Row(std::make_shared<const std::vector<std::string>>(
                                          std::vector<std::string>{"id", "device_type", "rated_power"}),
                                      {1, "配电柜", "abc"}))),
              0.0);
    EXPECT_EQ(random->drawn, drawn);  // nothing is drawn for a device without power
}

TEST_F(CollectorTest, EmptyRegisterAndOfflineDevicesStoreNothing) {
    {
        auto c = make();
        EXPECT_TRUE(log.has("[info] 加载设备信息完成：共 0 台设备"));
        const CollectReport report = c->collect_once();
        c->check_alarms();
        EXPECT_FALSE(report.counted);
        EXPECT_TRUE(log.has("[debug] 设备列表为空，跳过本次采集"));
        EXPECT_EQ(c->get_collect_stats().collect_count, 0);
        EXPECT_FALSE(c->get_last_collect_time());
        EXPECT_EQ(c->get_total_power(), 0.0);
        EXPECT_EQ(c->_calculate_server_load_ratio(), 0.5);  // no IT device
        EXPECT_TRUE(c->get_system_1h_history(60).empty());
    }
    const auto srv = add_device(*db, "SRV-A01", "服务器", 10.0, "已离线");
    add_device(*db, "SRV-A02", "服务器", 0.0);
    auto c = make();
    EXPECT_EQ(c->get_total_power(), 5.0);  // before the first cycle, offline devices count too
    for (int n = 0; n < 10; ++n) c->collect_once();
    EXPECT_EQ(c->get_realtime_powers().at(srv), 0.0);
    EXPECT_EQ(row_of(*db, "SELECT COUNT(*) AS n FROM energy_data WHERE device_id = ?", {srv})->get_int("n"),
              0);
    EXPECT_EQ(db->get_table_count("energy_data"), 10);
    EXPECT_TRUE(log.has("[info] 采集 #10：成功 1，跳过 1（已离线），失败 0"));
    EXPECT_EQ(log.text().find("采集 #9："), std::string::npos);
    EXPECT_EQ(c->_calculate_server_load_ratio(), 0.0);  // rated 10, both cached at 0
}

TEST_F(CollectorTest, DeviceDeletedAfterStartIsNoLongerCollected) {
    // The register is read again at every cycle: a device deleted in the window is neither
    // collected nor counted as a failure, and leaves the power cache.
    const auto a = add_device(*db, "SRV-A01", "服务器", 10.0);
    const auto b = add_device(*db, "SRV-A02", "服务器", 10.0);
    auto c = make();
    ASSERT_EQ(exec(*db, "DELETE FROM devices WHERE id = ?", {a}), 1);
    CollectReport report;
    const std::string out = capture_report([&] { report = c->collect_once(); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(report.success, 1);
    EXPECT_EQ(report.failed, 0);
    EXPECT_EQ(db->get_table_count("energy_data"), 1);
    EXPECT_FALSE(c->get_realtime_powers().count(a));
    EXPECT_EQ(c->get_collect_stats().collect_count, 1);
    EXPECT_EQ(row_of(*db, "SELECT device_id FROM energy_data")->get_int("device_id"), b);
}

TEST_F(CollectorTest, LoadRatioAndItPowerFollowTheRegisterWhenItChanges) {
    // The IT devices' cache entries and rated sum are indexed once per register, not found again for
    // each air conditioner: after a change they must be those of the new register.
    const auto a = add_device(*db, "SRV-A01", "服务器", 10.0);
    const auto b = add_device(*db, "SRV-A02", "服务器", 10.0);
    add_device(*db, "UPS-A01", "UPS主机", 100.0);
    auto c = make_seeded(9);
    EXPECT_DOUBLE_EQ(c->_calculate_server_load_ratio(), 0.5);  // both at half their rated power
    EXPECT_EQ(c->get_it_power(), 10.0);

    ASSERT_EQ(exec(*db, "DELETE FROM devices WHERE id = ?", {a}), 1);
    ASSERT_EQ(exec(*db, "UPDATE devices SET device_type = 'UPS主机' WHERE id = ?", {b}), 1);
    const auto d = add_device(*db, "SRV-A03", "服务器", 30.0);
    const auto e = add_device(*db, "SRV-A04", "服务器", 20.0);
    add_device(*db, "AC-A01", "精密空调", 25.0);  // reads the ratio in the middle of the cycle
    c->collect_once();
    const auto powers = c->get_realtime_powers();
    const double it = powers.at(d) + powers.at(e);
    EXPECT_DOUBLE_EQ(c->_calculate_server_load_ratio(), std::clamp(it / 50.0, 0.0, 1.2));
    EXPECT_EQ(c->get_it_power(), round_to(it, 4));

    ASSERT_EQ(exec(*db, "UPDATE devices SET device_type = '配电柜' WHERE device_type = '服务器'"), 2);
    c->collect_once();
    EXPECT_EQ(c->_calculate_server_load_ratio(), 0.5);  // no IT device left
    EXPECT_EQ(c->get_it_power(), 0.0);
}

TEST_F(CollectorTest, RefusedInsertKeepsTheOtherDevicesRowsOfItsCycle) {
    const auto a = add_device(*db, "SRV-A01", "服务器", 10.0);
    const auto b = add_device(*db, "AC-A01", "精密空调", 20.0);
    const auto c_id = add_device(*db, "LT-A01", "照明系统", 5.0);
    ASSERT_TRUE(
        sql_execute_ddl(*db, "CREATE TRIGGER refuse_ac BEFORE INSERT ON energy_data WHEN NEW.device_id = " +
                                 std::to_string(b) + " BEGIN SELECT RAISE(ABORT, '空调读数被拒绝'); END"));
    auto c = make();
    for (int cycle = 1; cycle <= 2; ++cycle) {
        SCOPED_TRACE(cycle);
        clock->advance_seconds(30);
        CollectReport report;
        const std::string out = capture_report([&] { report = c->collect_once(); });
        // The refusal is kept for whoever asks, with its statement and values; the store prints nothing.
        EXPECT_EQ(out.find("[DatabaseManager]"), std::string::npos) << out;
        const auto failure = db->last_failure();
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->message(), "空调读数被拒绝");
        EXPECT_NE(failure->sql().find("INSERT INTO energy_data"), std::string::npos);
        EXPECT_EQ(failure->params().value_or("").rfind("(" + std::to_string(b) + ", ", 0), 0u);
        EXPECT_EQ(report.success, 2);
        EXPECT_EQ(report.failed, 1);
        EXPECT_EQ(report.stored_device_ids, (std::vector<std::int64_t>{a, c_id}));
        EXPECT_EQ(report.failed_device_ids, std::vector<std::int64_t>{b});
        const Rows stored =
            rows_of(*db, "SELECT device_id FROM energy_data WHERE timestamp = ? ORDER BY device_id",
                    {report.timestamp});
        ASSERT_EQ(stored.size(), 2u);
        EXPECT_EQ(stored[0].get_int("device_id"), a);
        EXPECT_EQ(stored[1].get_int("device_id"), c_id);
        EXPECT_GT(c->get_realtime_powers().at(b), 0.0);  // the cache takes the refused power too
    }
    // The refused rows left nothing in the roll-ups either.
    EXPECT_EQ(row_of(*db, "SELECT COUNT(*) AS n FROM energy_latest WHERE device_id = ?", {b})->get_int("n"),
              0);
    EXPECT_EQ(row_of(*db, "SELECT TOTAL(readings) AS n FROM energy_hourly")->get_double("n"), 4.0);
    EXPECT_EQ(c->get_collect_stats().collect_count, 2);
}

TEST_F(CollectorTest, SpikeCheckComparesWithTheCacheAfterTheFirstCycle) {
    // Other type: one draw r = 0.4 + 0.5 x, so x = 0.2, 0.6, 0.5 give 5, 7 and 6.5 kW of 10 rated.
    const auto dev = add_device(*db, "MISC-01", "其他", 10.0);
    const auto off = add_device(*db, "SRV-A01", "服务器", 10.0, "已离线");
    auto c = make({0.2, 0.5, 0.5, 0.6, 0.5, 0.5, 0.6, 0.5, 0.5, 0.5, 0.5, 0.5});
    c->collect_once();
    c->check_alarms();  // takes the reference: 5 kW and 0
    EXPECT_EQ(db->get_table_count("alarm_records"), 0);

    clock->set(at(10, 0, 30));
    c->collect_once();
    c->check_alarms();  // 7 kW: 40 %
    clock->set(at(10, 1, 0));
    c->collect_once();
    c->check_alarms();  // still 7 kW: raised again
    clock->set(at(10, 1, 30));
    c->collect_once();
    c->check_alarms();  // 6.5 kW: exactly 30 %, nothing

    const Rows alarms = rows_of(*db, "SELECT * FROM alarm_records ORDER BY id");
    ASSERT_EQ(alarms.size(), 2u);
    const std::string content =
        "设备 MISC-01（其他）能耗突增：当前功率 7.00 kW，上一小时 5.00 kW，增长 40.0%";
    for (const Row& alarm : alarms) {
        EXPECT_EQ(alarm["alarm_type"], Value("能耗突增"));
        EXPECT_EQ(alarm["alarm_level"], Value("严重"));
        EXPECT_EQ(alarm.get_int("device_id"), dev);
        EXPECT_EQ(alarm["alarm_content"], Value(content));
        EXPECT_EQ(alarm["status"], Value("未处理"));
        EXPECT_TRUE(is_null(alarm["resolved_at"]));
    }
    EXPECT_EQ(alarms[0]["created_at"], Value("2026-09-05 10:00:30"));
    EXPECT_EQ(alarms[1]["created_at"], Value("2026-09-05 10:01:00"));
    EXPECT_TRUE(log.has("[warning] 告警已触发：" + content));
    EXPECT_EQ(c->get_realtime_powers().at(off), 0.0);
}

TEST_F(CollectorTest, SpikesOfSeveralDevicesInOneCheckEachNameTheirOwnDevice) {
    // Other type: r = 0.4 + 0.5 x; each device draws x, then voltage and power factor.
    const std::vector<std::string> names = {"MISC-01", "MISC-02", "MISC-03"};
    std::vector<std::int64_t> ids;
    for (const auto& name : names) ids.push_back(add_device(*db, name, "其他", 10.0));
    auto c = make({0.2, 0.5, 0.5, 0.2, 0.5, 0.5, 0.2, 0.5, 0.5, 0.6, 0.5, 0.5, 0.6, 0.5, 0.5, 0.2, 0.5, 0.5});
    c->collect_once();
    c->check_alarms();  // reference: 5 kW each
    clock->set(at(10, 0, 30));
    c->collect_once();  // 7, 7 and 5 kW
    c->check_alarms();
    const Rows alarms = rows_of(*db, "SELECT device_id, alarm_content FROM alarm_records ORDER BY id");
    ASSERT_EQ(alarms.size(), 2u);
    for (std::size_t k = 0; k < alarms.size(); ++k) {
        const std::string content =
            "设备 " + names[k] + "（其他）能耗突增：当前功率 7.00 kW，上一小时 5.00 kW，增长 40.0%";
        EXPECT_EQ(alarms[k].get_int("device_id"), ids[k]);
        EXPECT_EQ(alarms[k]["alarm_content"], Value(content));
        EXPECT_TRUE(log.has("[warning] 告警已触发：" + content));
    }
}

TEST_F(CollectorTest, AllOfflineInTheFirstCycleMeansNoSpikeAlarmThatRun) {
    add_device(*db, "MISC-01", "其他", 10.0, "已离线");
    auto c = make();
    c->collect_once();
    c->check_alarms();  // reference: {id: 0}
    // Even if the cache grows later, a zero reference never fires.
    for (int n = 0; n < 3; ++n) {
        c->collect_once();
        c->check_alarms();
    }
    EXPECT_EQ(db->get_table_count("alarm_records"), 0);
}

TEST_F(CollectorTest, HistoriesCoverTheWindowInclusiveOldestFirst) {
    const auto a = add_device(*db, "SRV-A01", "服务器", 10.0);
    const auto b = add_device(*db, "SRV-A02", "服务器", 10.0);
    auto c = make();
    EXPECT_TRUE(c->get_system_1h_history(60).empty());
    EXPECT_TRUE(c->get_1h_power_history(a).empty());
    const struct {
        std::int64_t device;
        const char* stamp;
        double power;
    } rows[] = {
        {a, "2026-09-05 09:00:00", 1.0},  // exactly an hour ago: included
        {b, "2026-09-05 09:00:00", 2.5},  //
        {a, "2026-09-05 08:59:59", 9.0},  // too old
        {a, "2026-09-05 10:00:00", 3.0},  // now: included
        {b, "2026-09-05 10:00:01", 9.0},  // in the future
        {b, "2026-09-05 09:30:00", 4.25}, {a, "2026-09-05 09:30:00", 0.125},
    };
    for (const auto& r : rows)
        exec(*db, "INSERT INTO energy_data (device_id, active_power, timestamp) VALUES (?, ?, ?)",
             {r.device, r.power, r.stamp});

    const auto device = c->get_1h_power_history(a, 60);
    ASSERT_EQ(device.size(), 3u);
    EXPECT_EQ(device[0].timestamp, "2026-09-05 09:00:00");
    EXPECT_EQ(device[0].active_power, 1.0);
    EXPECT_EQ(device[1].timestamp, "2026-09-05 09:30:00");
    EXPECT_EQ(device[1].active_power, 0.125);
    EXPECT_EQ(device[2].timestamp, "2026-09-05 10:00:00");

    const auto system = c->get_system_1h_history(60);
    ASSERT_EQ(system.size(), 3u);
    EXPECT_EQ(system[0].timestamp, "2026-09-05 09:00:00");
    EXPECT_EQ(system[0].total_power, 3.5);
    EXPECT_EQ(system[1].total_power, 4.375);
    EXPECT_EQ(system[2].total_power, 3.0);
    EXPECT_EQ(c->get_system_1h_history(30).size(), 2u);

    // A query the store cannot answer reads as an empty list.
    capture_report([&] { sql_execute_ddl(*db, "ALTER TABLE energy_data RENAME TO gone"); });
    capture_report([&] { EXPECT_TRUE(c->get_system_1h_history(60).empty()); });
}

TEST_F(CollectorTest, RunLoopNamesItsThreadAndStopWakesTheWait) {
    add_device(*db, "SRV-A01", "服务器", 10.0);
    auto c = make_seeded(1);  // the full 30-second interval
    std::promise<std::string> name;
    std::atomic<bool> named = false;
    c->set_on_collect_update([&](const CollectReport&) {
        if (named.exchange(true)) return;
        char buf[32] = {};
        pthread_getname_np(pthread_self(), buf, sizeof buf);
        name.set_value(buf);
    });
    std::thread t = c->start_thread();
    EXPECT_EQ(name.get_future().get(), "EnergyCollector");
    EXPECT_TRUE(c->get_collect_stats().running);
    c->stop();
    // Only the wake-up can end the join before the 30-second wait would have run out.
    auto joined = std::async(std::launch::async, [&] { t.join(); });
    EXPECT_EQ(joined.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    joined.get();
    EXPECT_FALSE(c->get_collect_stats().running);
    EXPECT_EQ(c->get_collect_stats().collect_count, 1);
    EXPECT_TRUE(log.has("[info] 能耗采集线程启动，采集间隔=30 秒"));
    EXPECT_TRUE(log.has("[info] 收到停止指令，准备安全退出采集线程..."));
    EXPECT_TRUE(log.has("[info] 能耗采集线程已停止，累计采集 1 次"));
}

TEST_F(CollectorTest, StopBeforeTheThreadRunsAndFailingCallbacksDoNotHang) {
    add_device(*db, "SRV-A01", "服务器", 10.0);
    auto c = make_seeded(2, CollectorOptions{std::chrono::milliseconds(1)});
    std::atomic<int> calls = 0;
    c->set_on_collect_update([&](const CollectReport&) {
        ++calls;
        throw std::runtime_error("窗口已关闭");
    });
    std::thread t = c->start_thread();
    c->stop();
    t.join();  // a stop that came first is not undone by the thread starting

    t = c->start_thread();
    while (calls < 3) std::this_thread::yield();
    c->stop();
    t.join();
    EXPECT_TRUE(log.has("[debug] UI 回调执行失败（非致命）：窗口已关闭"));
    EXPECT_GE(c->get_collect_stats().collect_count, 3);
}

// The collector thread writes readings while the main thread registers, deletes and reads through
// the same manager, as the window does.
TEST(EnergyCollectorConcurrency, ConcurrentCollectorKeepsEveryStoredRowWhileTheRegisterChanges) {
    TempDir dir;
    auto db = make_test_db(dir);
    auto clock = std::make_shared<FixedClock>(DateTime{2026, 9, 5, 10, 0, 0});
    CapturedLog log{"collector-test", spdlog::level::debug};
    std::vector<std::int64_t> loaded;
    const char* types[] = {"服务器", "服务器", "精密空调", "UPS主机", "照明系统", "冷却塔"};
    for (int n = 0; n < 6; ++n)
        loaded.push_back(add_device(*db, "DEV-" + std::to_string(n), types[n], 10.0 + n));
    loaded.push_back(add_device(*db, "OFF-1", "服务器", 10.0, "已离线"));

    EnergyCollector collector(db, log.logger, clock, std::make_unique<MersenneRandomSource>(42),
                              CollectorOptions{std::chrono::milliseconds(1)});
    std::mutex reports_mutex;
    std::vector<CollectReport> reports;
    collector.set_on_collect_update([&](const CollectReport& report) {
        clock->advance_seconds(30);  // one stamp per cycle
        std::lock_guard lock(reports_mutex);
        reports.push_back(report);
    });
    auto report_count = [&] {
        std::lock_guard lock(reports_mutex);
        return reports.size();
    };

    // Deleting a device with its readings is two statements; one write unit keeps the collector
    // from storing a reading between them.
    auto delete_with_readings = [&](std::int64_t id) {
        return db
            ->write_unit([&](Unit& u) {
                u.execute("DELETE FROM energy_data WHERE device_id = ?", {id});
                return u.execute("DELETE FROM devices WHERE id = ?", {id}) == 1;
            })
            .value_or(false);
    };

    const std::set<std::int64_t> deleted = {loaded[1], loaded[4]};
    std::size_t reports_before_delete = 0;
    int main_failures = 0;
    std::string printed = capture_report([&] {
        std::thread thread = collector.start_thread();
        for (int round = 0; round < 60 || report_count() < 40; ++round) {
            if (exec(*db, "INSERT INTO devices (name, device_type, rated_power) VALUES (?, ?, ?)",
                     {"NEW-" + std::to_string(round), "服务器", 5.0}) != 1)
                ++main_failures;
            const auto added = row_of(*db, "SELECT MAX(id) AS id FROM devices");
            if (!added) ++main_failures;
            (void)collector.get_system_1h_history(60);
            (void)collector.get_1h_power_history(loaded[0], 60);
            (void)collector.get_total_power();
            (void)collector.get_it_power();
            (void)collector.get_realtime_powers();
            const double ratio = collector._calculate_server_load_ratio();
            if (ratio < 0.0 || ratio > 1.2) ++main_failures;
            if (!added || !delete_with_readings(added->get_int("id").value())) ++main_failures;
            if (round == 20) {
                for (auto id : deleted)
                    if (!delete_with_readings(id)) ++main_failures;
                reports_before_delete = report_count();
            }
        }
        collector.stop();
        thread.join();
    });
    EXPECT_EQ(main_failures, 0);
    EXPECT_FALSE(collector.get_collect_stats().running);

    std::lock_guard lock(reports_mutex);
    ASSERT_GE(reports.size(), 40u);
    ASSERT_GT(reports.size(), reports_before_delete + 2);
    std::set<std::int64_t> remaining;
    for (const auto& row : rows_of(*db, "SELECT id FROM devices")) remaining.insert(*row.get_int("id"));
    std::size_t stored = 0;
    for (std::size_t k = 0; k < reports.size(); ++k) {
        const CollectReport& r = reports[k];
        EXPECT_EQ(r.skipped, 1);
        // A refusal only ever hits a device deleted between the register read and the insert.
        for (auto id : r.failed_device_ids) EXPECT_FALSE(remaining.count(id)) << id;
        // The register is read at every cycle: once the deletion has landed, the deleted devices
        // are not collected at all, neither stored nor refused.
        if (k > reports_before_delete) {
            for (auto id : deleted) {
                EXPECT_EQ(std::count(r.stored_device_ids.begin(), r.stored_device_ids.end(), id), 0);
                EXPECT_EQ(std::count(r.failed_device_ids.begin(), r.failed_device_ids.end(), id), 0);
            }
        }
        for (auto id : r.stored_device_ids) {
            if (!remaining.count(id)) continue;  // removed with their device
            ++stored;
            const auto row =
                row_of(*db, "SELECT COUNT(*) AS n FROM energy_data WHERE device_id = ? AND timestamp = ?",
                       {id, r.timestamp});
            EXPECT_EQ(row->get_int("n"), 1) << id << " " << r.timestamp;
        }
    }
    // Nothing else was stored: no rows beyond the reported ones, none for deleted devices.
    EXPECT_EQ(db->get_table_count("energy_data"), static_cast<std::int64_t>(stored));
    EXPECT_EQ(collector.get_collect_stats().collect_count, static_cast<std::int64_t>(reports.size()));
    // The refused readings of deleted devices are reported by the cycles, never printed by the store.
    EXPECT_EQ(printed.find("[DatabaseManager]"), std::string::npos) << printed;
}

// An hour of collection gives exactly one PUE record for that hour, written at the first cycle of the
// next hour: total energy over IT energy from the readings, so the trend and the current figure
// tell one story.
TEST_F(CollectorTest, AnHourOfCollectionRecordsItsPueOnceAtTheNextHour) {
    add_device(*db, "SRV-A01", "服务器", 10.0);
    add_device(*db, "AC-A01", "精密空调", 20.0);
    auto c = make_seeded(3);
    for (int cycle = 0; cycle < 120; ++cycle) {  // 10:00:00 … 10:59:30
        c->collect_once();
        clock->advance_seconds(30);
    }
    EXPECT_EQ(db->get_table_count("pue_records"), 0);  // 10 o'clock is not complete until 11:00
    c->collect_once();                                 // 11:00:00
    const auto rows =
        rows_of(*db, "SELECT record_date, record_hour, pue_value, it_power, total_power FROM pue_records");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].get_text("record_date"), "2026-09-05");
    EXPECT_EQ(rows[0].get_int("record_hour"), 10);
    const auto sums = row_of(
        *db,
        "SELECT TOTAL(e.energy_kwh) AS total, TOTAL(CASE WHEN d.device_type = '服务器' THEN e.energy_kwh "
        "END) AS it, "
        "TOTAL(CASE WHEN d.device_type = '服务器' THEN e.active_power END) / 120.0 AS it_power "
        "FROM energy_data e JOIN devices d ON d.id = e.device_id WHERE e.timestamp < '2026-09-05 11:00:00'");
    EXPECT_NEAR(*rows[0].get_double("pue_value"), *sums->get_double("total") / *sums->get_double("it"),
                0.00006);
    EXPECT_NEAR(*rows[0].get_double("it_power"), *sums->get_double("it_power"), 0.006);
    // The rest of the hour adds nothing, and neither does a second run for the same hours.
    for (int cycle = 0; cycle < 10; ++cycle) {
        clock->advance_seconds(30);
        c->collect_once();
    }
    EXPECT_EQ(PUECalculator(db, clock).record_completed_hours(clock->now()), 0);
    EXPECT_EQ(db->get_table_count("pue_records"), 1);
}

TEST_F(CollectorTest, HoursMissedWhileTheProgramWasClosedAreFilledAtItsFirstCycle) {
    const auto srv = add_device(*db, "SRV-A01", "服务器", 10.0);
    const auto ac = add_device(*db, "AC-A01", "精密空调", 20.0);
    // Readings of 06:00-08:59 written by an earlier run that recorded no PUE; 07:00 has no server reading.
    for (int h = 6; h <= 8; ++h)
        for (int m = 0; m < 60; m += 30) {
            const std::string at = fmt::format("2026-09-05 {:02d}:{:02d}:00", h, m);
            if (h != 7)
                exec(*db,
                     "INSERT INTO energy_data (device_id, active_power, energy_kwh, timestamp) VALUES (?, 4, "
                     "0.25, ?)",
                     {srv, at});
            exec(*db,
                 "INSERT INTO energy_data (device_id, active_power, energy_kwh, timestamp) VALUES (?, 6, "
                 "0.5, ?)",
                 {ac, at});
        }
    auto c = make_seeded(5);  // starts at 10:00
    c->collect_once();
    const auto rows = rows_of(
        *db, "SELECT record_hour, pue_value, it_power, total_power FROM pue_records ORDER BY record_hour");
    ASSERT_EQ(rows.size(), 2u);  // 06 and 08; 07 had no IT load, 09 no readings
    EXPECT_EQ(rows[0].get_int("record_hour"), 6);
    EXPECT_EQ(rows[1].get_int("record_hour"), 8);
    EXPECT_DOUBLE_EQ(*rows[0].get_double("pue_value"), 3.0);  // (0.5 + 1.0) / 0.5
    EXPECT_DOUBLE_EQ(*rows[0].get_double("it_power"), 4.0);
    EXPECT_DOUBLE_EQ(*rows[0].get_double("total_power"), 10.0);
    EXPECT_TRUE(log.has("[info] 已记录 2 个整点小时的 PUE"));
}
