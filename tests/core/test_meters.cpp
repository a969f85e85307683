// Metered devices: register maps, the real libmodbus client against the loopback simulator, and the
// collector's metered cycle (values, outages, offline alarms, counters, refused values).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <spdlog/sinks/ostream_sink.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/device_meter.h"
#include "core/energy_collector.h"
#include "core/meter_collection.h"
#include "exe_runner.h"
#include "meter/meter_client.h"
#include "meter/meter_simulator.h"
#include "meter/register_map.h"
#include "store/unit.h"
#include "test_support.h"

// `environ` is passed to `posix_spawn` so the spawned simulator inherits this process's
// environment.
extern char** environ;

using namespace ergovant;
using ergovant::testing::CapturedLog;
using ergovant::testing::make_test_db;
using ergovant::testing::TempDir;

namespace {

// Turns a `MeterQuantity` into the index of its slot in `MeterValues` and `MeterRead::values`.
constexpr std::size_t idx(MeterQuantity q) { return static_cast<std::size_t>(q); }

// What each simulated unit serves; tests change it between cycles.
struct ServedValues {
    // `get` and `set` take the lock because the simulator's callback may run on a different thread
    // from the test that changes the values.
    std::mutex mutex;
    std::map<int, MeterValues> by_unit;
    MeterValues get(int unit) {
        std::lock_guard lock(mutex);
        // `operator[]` inserts a value-initialised entry for a unit that was never set, so such a
        // unit serves defaults instead of failing.
        return by_unit[unit];
    }
    void set(int unit, double p, double counter) {
        std::lock_guard lock(mutex);
        // The other quantities follow from p: p = 2 gives a current of 8.5 and a reactive power of
        // 1, with a fixed 230.5 V and power factor 0.875, which the collector tests check against.
        MeterValues v{};
        v[idx(MeterQuantity::active_power)] = p;
        v[idx(MeterQuantity::voltage)] = 230.5;
        v[idx(MeterQuantity::current)] = p * 4.25;
        v[idx(MeterQuantity::power_factor)] = 0.875;
        v[idx(MeterQuantity::reactive_power)] = p / 2;
        v[idx(MeterQuantity::energy_import)] = counter;
        by_unit[unit] = v;
    }
};

// ---- register maps ------------------------------------------------------------------------------

TEST(RegisterMap, EveryTypeAndWordOrderDecodesWhatWasEncoded) {
    struct Case {
        RegisterDataType type;
        WordOrder order;
        double scale;
        double value;
    };
    const Case cases[] = {
        {RegisterDataType::int16, WordOrder::big, 0.1, -1234.5},
        {RegisterDataType::uint16, WordOrder::big, 1.0, 65535},
        {RegisterDataType::int32, WordOrder::little, 0.001, -2000000.125},
        {RegisterDataType::uint32, WordOrder::big, 0.01, 42949672.95},
        {RegisterDataType::uint32, WordOrder::little, 0.01, 123456.78},
        {RegisterDataType::float32, WordOrder::little, 1.0, 12.5},
        {RegisterDataType::float32, WordOrder::big, 2.0, -0.75},
    };
    for (const Case& c : cases) {
        // Each value is a whole number of register steps at its scale: −1234.5 at 0.1 is −12345 in
        // an int16, and 42949672.95 at 0.01 is the largest uint32.
        RegisterField f{0, RegisterType::holding, c.type, c.order, c.scale};
        std::uint16_t words[2] = {};
        encode_register(c.value, f, words);
        EXPECT_NEAR(decode_register(words, f), c.value, 1e-6) << static_cast<int>(c.type);
    }
    // The word order decides which register holds the high word.
    RegisterField big{0, RegisterType::holding, RegisterDataType::uint32, WordOrder::big, 1.0};
    std::uint16_t words[2] = {0x0001, 0x0002};
    // Big word order puts the high word first, giving 1 × 65536 + 2 = 65538; little order swaps
    // them, giving 2 × 65536 + 1 = 131073.
    EXPECT_EQ(decode_register(words, big), 65538.0);
    big.word_order = WordOrder::little;
    EXPECT_EQ(decode_register(words, big), 131073.0);
}

TEST(RegisterMap, AFileKeepsItsGoodMapsAndNamesEachBadEntry) {
    // Of six entries only the first is kept; the second PDU-A is valid on its own but rejected as
    // a duplicate, and every other bad entry adds an error naming its position or its problem.
    const auto load = parse_register_maps(R"({"maps": [
        {"name": "PDU-A", "registers": {"active_power": {"address": 100, "type": "holding", "data_type": "int32",
                                                         "word_order": "little", "scale": 0.001},
                                        "energy_import": {"address": 102, "type": "holding", "data_type": "uint32"}}},
        {"name": "缺功率", "registers": {"voltage": {"address": 0, "data_type": "uint16"}}},
        {"name": "坏类型", "registers": {"active_power": {"address": 0, "data_type": "double", "type": "coil"}}},
        {"name": "PDU-A", "registers": {"active_power": {"address": 0, "data_type": "int16"}}},
        {"registers": {"active_power": {"address": 70000, "data_type": "int16", "scale": 0}}},
        "text"
    ]})");
    ASSERT_EQ(load.maps.size(), 1u);
    const RegisterMap& pdu = load.maps[0];
    EXPECT_EQ(pdu.name, "PDU-A");
    ASSERT_TRUE(pdu.field(MeterQuantity::active_power));
    EXPECT_EQ(pdu.field(MeterQuantity::active_power)->address, 100);
    EXPECT_EQ(pdu.field(MeterQuantity::active_power)->word_order, WordOrder::little);
    EXPECT_EQ(pdu.field(MeterQuantity::energy_import)->type, RegisterType::holding);
    EXPECT_FALSE(pdu.field(MeterQuantity::voltage));

    // Errors are collected per map, not per field: the third and fifth entries each report two
    // problems inside a single message.
    ASSERT_EQ(load.errors.size(), 5u);
    EXPECT_NE(load.errors[0].find("第 2 个寄存器表（缺功率）"), std::string::npos);
    EXPECT_NE(load.errors[0].find("缺少 active_power"), std::string::npos);
    EXPECT_NE(load.errors[1].find("data_type 应为 int16"), std::string::npos);
    EXPECT_NE(load.errors[1].find("type 应为 \"holding\" 或 \"input\""), std::string::npos);
    EXPECT_NE(load.errors[2].find("名称与已有的寄存器表重复"), std::string::npos);
    EXPECT_NE(load.errors[3].find("address 应为 0–65535"), std::string::npos);
    EXPECT_NE(load.errors[3].find("scale 应为非零"), std::string::npos);
    EXPECT_NE(load.errors[4].find("第 6 个寄存器表：应为对象"), std::string::npos);

    // Unparseable text, a maps value that is a number, and a map with no registers each yield
    // exactly one error.
    EXPECT_EQ(parse_register_maps("{oops").errors.size(), 1u);
    EXPECT_EQ(parse_register_maps(R"({"maps": 77e77777})").errors.size(), 1u);
    EXPECT_EQ(parse_register_maps(R"([{"name": "通用三相电表", "registers": {}}])").errors.size(), 1u);

    TempDir dir;
    // With no file at the path, loading reports no error and falls back to the built-in map alone.
    const auto none = load_register_maps(dir.file("meter_maps.json"));
    EXPECT_TRUE(none.errors.empty());
    ASSERT_EQ(none.maps.size(), 1u);
    EXPECT_EQ(none.maps[0].name, kBuiltinMapName);
}

// ---- the client against the simulator -----------------------------------------------------------

class MeterLoopback : public ::testing::Test {
protected:
    ServedValues served;
    std::unique_ptr<MeterSimulator> sim;
    int port = 0;

    // The simulator is started on port 0 and the port it reports is kept, so the tests never
    // assume a fixed port.
    void start(int units, RegisterMap map = builtin_register_map()) {
        sim = std::make_unique<MeterSimulator>(
            units, [this](int unit) { return served.get(unit); }, std::move(map));
        std::string error;
        const auto bound = sim->start(0, &error);
        ASSERT_TRUE(bound) << error;
        port = *bound;
    }
    MeterEndpoint endpoint(int unit, int timeout_ms = 2000) {
        return MeterEndpoint{"127.0.0.1", port, unit, std::chrono::milliseconds(timeout_ms)};
    }
};

TEST_F(MeterLoopback, ReadsEveryQuantityThroughAnotherMapLayout) {
    // Holding registers, 32-bit integers low word first and a 16-bit voltage: the request plan, the
    // function code and the scaling all take part.
    const auto maps = parse_register_maps(R"([{"name": "PDU", "registers": {
        "active_power": {"address": 10, "type": "holding", "data_type": "int32", "word_order": "little", "scale": 0.001},
        "voltage": {"address": 200, "type": "input", "data_type": "uint16", "scale": 0.1},
        "energy_import": {"address": 12, "type": "holding", "data_type": "uint32", "scale": 0.1}}}])");
    ASSERT_EQ(maps.maps.size(), 1u);
    // Two units are served, read through the parsed map rather than the built-in one.
    start(2, maps.maps[0]);
    served.set(2, 3.217, 8123.4);
    const MeterRead read = read_meter(endpoint(2), maps.maps[0]);
    ASSERT_TRUE(read.ok()) << read.error;
    // 3.217 at scale 0.001 is 3217 in the int32, and 8123.4 at scale 0.1 is 81234 in the uint32;
    // both come back within 1e-9.
    EXPECT_NEAR(*read.values[idx(MeterQuantity::active_power)], 3.217, 1e-9);
    EXPECT_NEAR(*read.values[idx(MeterQuantity::voltage)], 230.5, 1e-9);
    EXPECT_NEAR(*read.values[idx(MeterQuantity::energy_import)], 8123.4, 1e-9);
    // A quantity the map does not list, such as current, comes back empty rather than as zero.
    EXPECT_FALSE(read.values[idx(MeterQuantity::current)]);
}

TEST_F(MeterLoopback, FailuresAreNamedExactly) {
    start(3);
    served.set(1, 1.0, 0);
    // Unit 2 answers every request with exception code 2, and unit 3 never answers.
    sim->set_fault(2, {MeterSimulator::Fault::Kind::exception, 2});
    sim->set_fault(3, {MeterSimulator::Fault::Kind::silent, 0});

    const MeterRead exception = read_meter(endpoint(2), builtin_register_map());
    EXPECT_EQ(exception.failure, MeterFailure::exception);
    EXPECT_EQ(exception.exception_code, 2);
    EXPECT_NE(exception.error.find("Modbus 异常码 2：非法数据地址"), std::string::npos) << exception.error;

    // A 200 ms timeout keeps the silent case short.
    const MeterRead silent = read_meter(endpoint(3, 200), builtin_register_map());
    EXPECT_EQ(silent.failure, MeterFailure::timeout);
    EXPECT_NE(silent.error.find("读取超时"), std::string::npos) << silent.error;

    // A unit id the gateway does not have answers with exception 11.
    const MeterRead absent = read_meter(endpoint(9), builtin_register_map());
    EXPECT_EQ(absent.exception_code, 11);

    // The port is saved before `stop`, so the refused read targets the port that was just closed.
    const int closed = port;
    sim->stop();
    const MeterRead refused = read_meter(
        MeterEndpoint{"127.0.0.1", closed, 1, std::chrono::milliseconds(500)}, builtin_register_map());
    EXPECT_EQ(refused.failure, MeterFailure::refused);
    EXPECT_NE(refused.error.find("连接被拒绝"), std::string::npos) << refused.error;

    // The .invalid domain never resolves, so the failure is classed as a bad address, not as a
    // refused connection.
    const MeterRead unknown =
        read_meter(MeterEndpoint{"no-such-host.invalid", 502, 1}, builtin_register_map());
    EXPECT_EQ(unknown.failure, MeterFailure::bad_address);
}

// ---- the collector's metered cycle --------------------------------------------------------------

class MeteredCollector : public MeterLoopback {
protected:
    TempDir dir;
    // Members initialise in declaration order, so `dir` exists before `make_test_db` uses it.
    std::shared_ptr<DatabaseManager> db = make_test_db(dir);
    // `cycle` moves this clock forward 30 s each time, so every reading has a known timestamp and
    // interval.
    std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>(DateTime{2026, 9, 5, 10, 0, 0});
    CapturedLog log{"meter-test"};
    std::vector<std::int64_t> ids;

    // Three metered servers of 10 kW on units 1..3 and one simulated device.
    void SetUp() override {
        // The simulator must be running first, because `port` is copied into every saved meter
        // below.
        start(3);
        for (int unit = 1; unit <= 3; ++unit) {
            db->write_unit([&](Unit& u) {
                u.execute(
                    "INSERT INTO devices (name, device_type, rated_power, status) VALUES (?, '服务器', 10, "
                    "'运行中')",
                    {"SRV-" + std::to_string(unit)});
            });
            // Reads back the id of the device just inserted, so its meter can be linked to it.
            ids.push_back(count("SELECT MAX(id) AS n FROM devices"));
            db->write_unit([&](Unit& u) {
                DeviceMeter m;
                m.device_id = ids.back();
                m.host = "127.0.0.1";
                m.port = port;
                m.unit_id = unit;
                // A 300 ms timeout bounds how long a silent meter can hold up a cycle.
                m.timeout_ms = 300;
                save_device_meter(u, m, "2026-09-05 09:00:00");
            });
            // Unit n serves 2n kW with a counter at 1000n kWh; for example, unit 3 serves 6 kW at
            // 3000 kWh.
            served.set(unit, 2.0 * unit, 1000.0 * unit);
        }
        // LIGHT has no meter, so the collector simulates it and it counts as a success in every
        // cycle.
        db->write_unit([](Unit& u) {
            u.execute(
                "INSERT INTO devices (name, device_type, rated_power, status) VALUES ('LIGHT', '照明系统', "
                "2, '运行中')");
        });
    }
    std::int64_t count(const std::string& sql, const Params& params = {}) {
        // -1 marks a failed read, which keeps it apart from a real count of 0.
        return db->read_unit([&](Unit& u) { return u.integer(sql, params); }).value_or(-1);
    }
    std::unique_ptr<EnergyCollector> collector() {
        return std::make_unique<EnergyCollector>(db, log.logger, clock,
                                                 std::make_unique<MersenneRandomSource>(1));
    }
    // The cycle's reading of a device, or none.
    std::optional<Row> reading(std::int64_t id, const CollectReport& report) {
        // The lookup matches the cycle's own timestamp, so a row left by an earlier cycle does not
        // count.
        return db
            ->read_unit([&](Unit& u) {
                return u.query_one("SELECT * FROM energy_data WHERE device_id = ? AND timestamp = ?",
                                   {id, report.timestamp});
            })
            .value_or(std::nullopt);
    }
    CollectReport cycle(EnergyCollector& c) {
        // Advancing before collecting gives each cycle a timestamp 30 s after the previous one.
        clock->advance_seconds(30);
        return c.collect_once();
    }
};

TEST_F(MeteredCollector, StoresTheServedValuesAndEnergyFromTheCounter) {
    auto c = collector();
    const CollectReport first = cycle(*c);
    // Four successes: the three metered servers plus LIGHT.
    EXPECT_EQ(first.success, 4);
    for (int unit = 1; unit <= 3; ++unit) {
        const auto row = reading(ids[unit - 1], first);
        ASSERT_TRUE(row) << unit;
        EXPECT_DOUBLE_EQ(*row->get_double("active_power"), 2.0 * unit);
        EXPECT_DOUBLE_EQ(*row->get_double("voltage"), 230.5);
        EXPECT_DOUBLE_EQ(*row->get_double("current"), 8.5 * unit);
        EXPECT_DOUBLE_EQ(*row->get_double("power_factor"), 0.875);
        EXPECT_DOUBLE_EQ(*row->get_double("reactive_power"), 1.0 * unit);
        // No earlier counter value: power × the 30-second interval.
        EXPECT_NEAR(*row->get_double("energy_kwh"), 2.0 * unit / 120, 1e-6);
    }
    EXPECT_DOUBLE_EQ(c->get_realtime_powers().at(ids[2]), 6.0);

    // The counter rose 0.05 kWh since the last cycle, so energy is the counter difference, not
    // power × time, which would give 2/120 ≈ 0.0167.
    served.set(1, 2.0, 1000.05);
    const CollectReport second = cycle(*c);
    EXPECT_NEAR(*reading(ids[0], second)->get_double("energy_kwh"), 0.05, 1e-9);
}

TEST_F(MeteredCollector, CounterResetAndWrapAroundGiveNoNegativeOrHugeEnergy) {
    auto c = collector();
    cycle(*c);
    served.set(1, 6.0, 3.0);  // reset from 1000 to 3
    const CollectReport reset = cycle(*c);
    // A counter going backwards falls back to power × interval, 6 kW × 30 s = 6/120 = 0.05 kWh,
    // and the reset is logged once.
    EXPECT_DOUBLE_EQ(*reading(ids[0], reset)->get_double("energy_kwh"), 6.0 / 120);
    EXPECT_EQ(log.count("电能计数器由 1000.00 变为 3.00 kWh"), 1);

    // The built-in counter is a uint32 in 0.01 kWh: it wraps after 42,949,672.95 kWh.
    served.set(2, 2.0, 42949672.90);
    // Across the wrap the difference is counted modulo 2^32 steps of 0.01 kWh: 0.02 +
    // 42,949,672.96 − 42,949,672.90 = 0.08 kWh.
    cycle(*c);
    served.set(2, 2.0, 0.02);
    const CollectReport wrapped = cycle(*c);
    EXPECT_NEAR(*reading(ids[1], wrapped)->get_double("energy_kwh"), 0.08, 1e-6);

    // A jump no 10 kW device could make in a minute counts as a reset too.
    served.set(3, 6.0, 3000.0 + 50.0);
    const CollectReport jump = cycle(*c);
    EXPECT_DOUBLE_EQ(*reading(ids[2], jump)->get_double("energy_kwh"), 6.0 / 120);
}

TEST_F(MeteredCollector, ConcurrentReadsADeadMeterDelaysNobodyWarnsOnceAndGoesOfflineAfterThreeCycles) {
    auto c = collector();
    // Unit 2's meter never answers, but the other devices must still be stored in every cycle.
    sim->set_fault(2, {MeterSimulator::Fault::Kind::silent, 0});
    for (int n = 1; n <= 4; ++n) {
        const auto started = std::chrono::steady_clock::now();
        const CollectReport r = cycle(*c);
        // The others are read in parallel with the dead one, within its timeout.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
        EXPECT_EQ(r.success, 3) << n;
        EXPECT_EQ(r.failed_device_ids, std::vector<std::int64_t>{ids[1]});
        EXPECT_FALSE(reading(ids[1], r));
        EXPECT_TRUE(reading(ids[0], r));
        // The offline alarm appears at the third failing cycle and is still a single row after the
        // fourth, so it is not raised twice.
        EXPECT_EQ(
            count("SELECT COUNT(*) AS n FROM alarm_records WHERE alarm_type = '设备离线' AND device_id = ?",
                  {ids[1]}),
            n >= 3 ? 1 : 0)
            << n;
    }
    // The read failure is logged once across four failing cycles, not once per cycle.
    EXPECT_EQ(log.count("设备 SRV-2 的电表读取失败"), 1);
    const auto alarm = db->read_unit([](Unit& u) {
                             return u.query_one("SELECT * FROM alarm_records WHERE alarm_type = '设备离线'");
                         }).value_or(std::nullopt);
    EXPECT_EQ(alarm->get_text("alarm_level"), "严重");
    EXPECT_EQ(alarm->get_text("status"), "未处理");
    EXPECT_NE(alarm->get_text("alarm_content")->find("SRV-2"), std::string::npos);
    // An unreadable meter shows 0 kW in the realtime powers.
    EXPECT_DOUBLE_EQ(c->get_realtime_powers().at(ids[1]), 0.0);

    // Clearing the fault lets the next cycle store a reading and log the recovery once.
    sim->set_fault(2, {});
    const CollectReport back = cycle(*c);
    EXPECT_TRUE(reading(ids[1], back));
    EXPECT_EQ(log.count("设备 SRV-2 的电表恢复正常"), 1);
}

TEST_F(MeterLoopback, AnOfflineAlarmThatCouldNotBeStoredIsOfferedAgain) {
    start(1);
    sim->set_fault(1, {MeterSimulator::Fault::Kind::silent, 0});
    CapturedLog log{"meter-test"};
    // `MeterCollection` is driven directly, without a database, so the alarm handshake can be
    // confirmed by hand.
    MeterCollection meters(log.logger, {builtin_register_map()});
    // Device 7 is read on unit 1 through the built-in map with a 100 ms timeout.
    const std::vector<MeteredDevice> devices{
        {7, "SRV-7", 10.0, DeviceMeter{7, "127.0.0.1", port, 1, std::string(kBuiltinMapName), 100}}};
    DateTime now{2026, 9, 5, 10, 0, 0};
    std::vector<std::size_t> offered;
    for (int n = 1; n <= 5; ++n) {
        now = now.add_seconds(30);
        // `offline` lists devices due an offline alarm; they are offered again each cycle until
        // `alarms_stored` confirms them.
        const MeterCycle cycle = meters.read_cycle(devices, now, 30);
        offered.push_back(cycle.offline.size());
        // The database took the alarm only at the fourth cycle.
        if (n == 4) meters.alarms_stored(cycle.offline);
    }
    // Nothing is offered for the first two failures; cycle 3 offers the device but stores nothing,
    // so cycle 4 offers it again; after confirmation there, cycle 5 offers nothing.
    EXPECT_EQ(offered, (std::vector<std::size_t>{0, 0, 1, 1, 0}));
    EXPECT_EQ(log.count("电表读取失败"), 1);
}

TEST_F(MeteredCollector, AnExceptionOrAnImplausibleValueStoresNothing) {
    auto c = collector();
    // Unit 1 answers with exception code 4, unit 2 serves NaN power, and unit 3 serves 16 kW on a
    // 10 kW rating.
    sim->set_fault(1, {MeterSimulator::Fault::Kind::exception, 4});
    served.set(2, std::numeric_limits<double>::quiet_NaN(), 2000);
    served.set(3, 16.0, 3000);  // 1.6 × the rated 10 kW
    const CollectReport r = cycle(*c);
    EXPECT_EQ(r.success, 1);  // the simulated light only
    EXPECT_EQ(r.failed, 3);
    // None of the three metered devices gets a row: a refused value is dropped, not stored in its
    // place.
    EXPECT_EQ(
        count("SELECT COUNT(*) AS n FROM energy_data WHERE device_id IN (?, ?, ?)", {ids[0], ids[1], ids[2]}),
        0);
    EXPECT_EQ(log.count("Modbus 异常码 4：从站设备故障"), 1);
    EXPECT_EQ(log.count("设备 SRV-2 的电表读数不合理，已丢弃：有功功率不是有限数值"), 1);
    EXPECT_EQ(log.count("设备 SRV-3 的电表读数不合理，已丢弃：有功功率 16.000 kW 超出额定功率"), 1);
    // A meter that answers with bad figures is not offline.
    cycle(*c);
    // With these two cycles there are three failing ones, the count that took a silent meter
    // offline, yet no alarm appears for meters that answered.
    cycle(*c);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM alarm_records WHERE device_id IN (?, ?)", {ids[1], ids[2]}),
              0);
    // The implausible-value message for SRV-2 is logged once despite three cycles.
    EXPECT_EQ(log.count("SRV-2 的电表读数不合理"), 1);
}

TEST_F(MeteredCollector, SettingsAreCheckedAndGoWithTheirDevice) {
    const std::vector<RegisterMap> maps{builtin_register_map()};
    DeviceMeter m;
    m.device_id = ids[0];
    m.host = "127.0.0.1";
    // A meter with only device and host set passes, so the defaults of the other fields are valid;
    // the check returns a reason only when it fails.
    EXPECT_FALSE(validate_device_meter(m, maps));
    // Each entry changes one field of the valid meter and gives text the reason must contain.
    const std::pair<void (*)(DeviceMeter&), const char*> bad[] = {
        {[](DeviceMeter& x) { x.host = ""; }, "主机地址"},
        {[](DeviceMeter& x) { x.host = "a b"; }, "主机地址无效"},
        {[](DeviceMeter& x) { x.port = 0; }, "端口"},
        {[](DeviceMeter& x) { x.unit_id = 256; }, "单元 ID"},
        {[](DeviceMeter& x) { x.register_map = "无此表"; }, "未知的寄存器表"},
    };
    for (const auto& [change, text] : bad) {
        DeviceMeter x = m;
        change(x);
        const auto why = validate_device_meter(x, maps);
        ASSERT_TRUE(why) << text;
        EXPECT_NE(why->find(text), std::string::npos) << *why;
    }
    // The test reads unit 2, which serves 2 × 2 = 4 kW; the settings tested do not have to match
    // the meter saved for the device.
    const MeterTest test = test_meter_connection(DeviceMeter{ids[0], "127.0.0.1", port, 2}, maps);
    EXPECT_TRUE(test.ok) << test.message;
    EXPECT_DOUBLE_EQ(*test.values[idx(MeterQuantity::active_power)], 4.0);

    // `SetUp` saved three meters; after one is removed, its device has no meter to load.
    EXPECT_EQ(db->read_unit([](Unit& u) { return load_device_meters(u).size(); }), 3u);
    db->write_unit([&](Unit& u) { remove_device_meter(u, ids[0]); });
    EXPECT_EQ(db->read_unit([&](Unit& u) { return load_device_meter(u, ids[0]).has_value(); }), false);
}

}  // namespace

// ---- the simulator command ----------------------------------------------------------------------

namespace {

// Two consecutive ports nobody listens on, as far as one can tell.
int free_port_pair() {
    // Binding port 0 lets the system pick a free port, which `getsockname` reads back before the
    // socket is closed; another process may still take it before the simulator binds.
    for (int attempt = 0; attempt < 20; ++attempt) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        close(fd);
        const int port = ntohs(a.sin_port);
        // port + 1 must also be a valid port, so 65535 is retried; 0 after 20 attempts makes the
        // caller's `ASSERT_GT` fail.
        if (port < 65535) return port;
    }
    return 0;
}

TEST(MeterSimCommand, ServesTheFleetOnConsecutivePortsAndStopsOnSigterm) {
    ergovant::testing::ExeSandbox sandbox;
    // Exit status 2 for port 0, for a `--fail-rate` of 2 and for a missing `--port`.
    EXPECT_EQ(sandbox.run("meter-sim --port 0 --devices 3").status, 2);
    EXPECT_EQ(sandbox.run("meter-sim --port 1502 --devices 3 --fail-rate 2").status, 2);
    EXPECT_EQ(sandbox.run("meter-sim --devices 3").status, 2);

    const int port = free_port_pair();
    ASSERT_GT(port, 0);
    const std::string exe = ERGOVANT_EXE, port_text = std::to_string(port),
                      out = sandbox.dir().file("sim.out");
    // 250 meters take two ports: meters 1–247 on the first, and 248–250 as units 1–3 on the
    // second.
    std::vector<std::string> argv_text{exe, "meter-sim", "--port", port_text, "--devices", "250"};
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The simulator's standard output goes to sim.out, so its startup and shutdown lines can be
    // checked afterwards.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);

    // Meter 1 is a server on the first port; meter 248 is unit 1 of the second.
    MeterRead first, second;
    // Polls until the simulator answers, waiting up to 100 rounds of a 50 ms sleep plus each
    // read's timeout.
    for (int wait = 0; wait < 100; ++wait) {
        first = read_meter({"127.0.0.1", port, 1, std::chrono::milliseconds(500)}, builtin_register_map());
        if (first.ok()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    second = read_meter({"127.0.0.1", port + 1, 1, std::chrono::milliseconds(500)}, builtin_register_map());
    const MeterRead beyond =
        read_meter({"127.0.0.1", port + 1, 4, std::chrono::milliseconds(500)}, builtin_register_map());
    // SIGTERM must lead to an orderly stop: exit status 0 and the stop line printed.
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);

    ASSERT_TRUE(first.ok()) << first.error;
    const double p = *first.values[idx(MeterQuantity::active_power)];
    // Meter 1 must read between 2% and 105% of 4 kW and pass the plausibility check for a 4 kW
    // rating.
    EXPECT_GE(p, 4.0 * 0.02);
    EXPECT_LE(p, 4.0 * 1.05);
    EXPECT_FALSE(implausible_meter_values(first.values, 4.0));
    ASSERT_TRUE(second.ok()) << second.error;
    EXPECT_EQ(beyond.exception_code, 11);  // the second port serves meters 248–250 only
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::ifstream printed(out);
    const std::string text((std::istreambuf_iterator<char>(printed)), std::istreambuf_iterator<char>());
    // The startup line names the range of both ports, first and second.
    EXPECT_NE(text.find("端口 " + port_text + "–" + std::to_string(port + 1)), std::string::npos) << text;
    EXPECT_NE(text.find("电表模拟器已停止"), std::string::npos) << text;
}

}  // namespace
