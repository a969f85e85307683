// The pieces of a collection cycle taken one by one: the power cache and its copies, and the writer's
// one unit of work.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/alarm_engine.h"
#include "core/collection_writer.h"
#include "core/power_cache.h"
#include "test_support.h"

using namespace ergovant;
using ergovant::testing::capture_report;
using ergovant::testing::make_test_db;
using ergovant::testing::TempDir;

namespace {

// Builds a device named D plus its id with the given type and rated power; other fields keep their
// defaults.
Device device(std::int64_t id, const std::string& type, std::optional<double> rated) {
    Device d;
    d.id = id;
    d.name = "D" + std::to_string(id);
    d.device_type = type;
    d.rated_power = rated;
    return d;
}

}  // namespace

// start sets each power to half its rating: 5, 10 and 15. The total is 30 and the server total 5 +
// 15 = 20, and the load ratio divides that by the servers' combined rating of 40.
TEST(PowerCache, HandsOutCopiesAndTakesAWorkedCopyOnlyWhenAssigned) {
    PowerCache cache;
    cache.start({device(1, "服务器", 10.0), device(2, "精密空调", 20.0), device(3, "服务器", 30.0)});
    EXPECT_EQ(cache.total(), 30.0);
    EXPECT_EQ(cache.it_total(), 20.0);
    EXPECT_DOUBLE_EQ(cache.load_ratio(), 0.5);

    // levels() hands out a working copy whose set answers false for an unregistered id.
    PowerLevels work = cache.levels();
    ASSERT_TRUE(work.set(1, 9.0));
    EXPECT_FALSE(work.set(4, 1.0));  // not registered: nothing is added
    EXPECT_EQ(work.size(), 3u);
    // powers() is a copy too, so writing into it leaves the cache unchanged.
    auto powers = cache.powers();
    powers[3] = 999.0;
    // Neither the worked copy nor the handed-out map reaches the cache.
    EXPECT_EQ(cache.powers(), (std::map<std::int64_t, double>{{1, 5.0}, {2, 10.0}, {3, 15.0}}));

    // After assign, server 1 at 9 gives 9 + 15 = 24 of 40, and the total is 9 + 10 + 15 = 34.
    cache.assign(std::move(work));
    EXPECT_EQ(cache.powers().at(1), 9.0);
    EXPECT_DOUBLE_EQ(cache.load_ratio(), 24.0 / 40.0);
    const PowerSnapshot snap = cache.snapshot();
    EXPECT_EQ(snap.total_power, 34.0);
    EXPECT_DOUBLE_EQ(*snap.server_load_ratio, 0.6);
    EXPECT_EQ(snap.device_powers, cache.powers());
}

// Both servers start at 5, and device 1 is raised to 12 before the register changes.
TEST(PowerCache, FollowsTheRegisterKeepingKnownPowersAndReindexingTheServers) {
    PowerCache cache;
    cache.start({device(1, "服务器", 10.0), device(2, "服务器", 10.0)});
    PowerLevels work = cache.levels();
    work.set(1, 12.0);
    cache.assign(std::move(work));
    // Device 2 leaves, device 1 stops being a server, 3 and 4 arrive; the ratio is over 3 and 4 only.
    cache.follow_register(
        {device(1, "UPS主机", 10.0), device(3, "服务器", 40.0), device(4, "服务器", std::nullopt)});
    // Known device 1 keeps its 12, new device 3 starts at half of 40, and device 4, with no
    // rating, starts at 0.
    EXPECT_EQ(cache.powers(), (std::map<std::int64_t, double>{{1, 12.0}, {3, 20.0}, {4, 0.0}}));
    EXPECT_EQ(cache.it_total(), 20.0);
    // Only device 3's rating of 40 counts, so 20 of 40 gives 0.5.
    EXPECT_DOUBLE_EQ(cache.load_ratio(), 0.5);
    work = cache.levels();
    work.set(3, 60.0);  // above its rated power: the ratio stops at 1.2
    cache.assign(std::move(work));
    // 60 of 40 would be 1.5, but the ratio is capped at 1.2.
    EXPECT_DOUBLE_EQ(cache.load_ratio(), 1.2);
    cache.follow_register({device(1, "UPS主机", 10.0)});
    EXPECT_DOUBLE_EQ(cache.load_ratio(), 0.5);  // no server left
    EXPECT_EQ(cache.it_total(), 0.0);
}

// Each test gets a fresh database holding three running servers rated 10, inserted in one write
// unit that collects their ids, and a clock five seconds after the batch start.
class WriterTest : public ::testing::Test {
protected:
    TempDir dir;
    std::shared_ptr<DatabaseManager> db = make_test_db(dir);
    std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>(DateTime{2026, 9, 5, 10, 0, 5});
    std::vector<std::int64_t> ids;

    void SetUp() override {
        db->write_unit([&](Unit& u) {
            for (int n = 1; n <= 3; ++n) {
                u.execute(
                    "INSERT INTO devices (name, device_type, rated_power, status) VALUES (?, '服务器', 10, "
                    "'运行中')",
                    {"SRV-" + std::to_string(n)});
                ids.push_back(u.integer("SELECT last_insert_rowid()"));
            }
        });
    }
    // Two readings, the second with only active power and energy, plus one skipped device, one
    // failed device ids[2] and an offline alarm for it.
    CollectionBatch batch() const {
        CollectionBatch b;
        b.started = DateTime{2026, 9, 5, 10, 0, 0};
        b.timestamp = "2026-09-05 10:00:00";
        b.readings = {{ids[0], 1.234567, 0.5, 220.123, 5.55555, 0.912345, 0.0102880583},
                      {ids[1], 2.0, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0.0166666667}};
        b.skipped = 1;
        b.failed = 1;
        b.failed_device_ids = {ids[2]};
        b.offline = {{ids[2], "设备 SRV-3 连续 3 个周期无法读取电表"}};
        return b;
    }
    // Reads one count, or -1 when the read unit yields nothing.
    std::int64_t count(const std::string& sql) {
        return db->read_unit([&](Unit& u) { return u.integer(sql); }).value_or(-1);
    }
};

// A trigger refuses only device 2's reading. Device 1 is stored and the alarm is still stored. The
// failures are the refused reading followed by the batch's failed device, ordered ids[1] then
// ids[2].
TEST_F(WriterTest, StoresRoundedReadingsAndTheOfflineAlarmInOneUnitAndARefusedReadingAlone) {
    ASSERT_TRUE(db->write_unit([&](Unit& u) {
        u.ddl("CREATE TRIGGER refuse_two BEFORE INSERT ON energy_data WHEN NEW.device_id = " +
              std::to_string(ids[1]) + " BEGIN SELECT RAISE(ABORT, '读数被拒绝'); END");
    }));
    CollectReport report;
    capture_report([&] { report = CollectionWriter(db, clock).store(batch()); });
    EXPECT_TRUE(report.counted);
    EXPECT_FALSE(report.failure);
    EXPECT_TRUE(report.alarms_stored);
    EXPECT_EQ(report.success, 1);
    EXPECT_EQ(report.skipped, 1);
    EXPECT_EQ(report.failed, 2);
    EXPECT_EQ(report.stored_device_ids, std::vector<std::int64_t>{ids[0]});
    EXPECT_EQ(report.failed_device_ids, (std::vector<std::int64_t>{ids[1], ids[2]}));

    const auto row = db->read_unit([&](Unit& u) { return u.query_one("SELECT * FROM energy_data"); }).value();
    ASSERT_TRUE(row);
    // Stored values are rounded: powers, current and power factor to four decimals, voltage to two
    // and energy to six.
    EXPECT_EQ((*row)["active_power"], Value(1.2346));
    EXPECT_EQ((*row)["reactive_power"], Value(0.5));
    EXPECT_EQ((*row)["voltage"], Value(220.12));
    EXPECT_EQ((*row)["current"], Value(5.5556));
    EXPECT_EQ((*row)["power_factor"], Value(0.9123));
    EXPECT_EQ((*row)["energy_kwh"], Value(0.010288));
    EXPECT_EQ((*row)["timestamp"], Value("2026-09-05 10:00:00"));

    const auto alarm =
        db->read_unit([](Unit& u) { return u.query_one("SELECT * FROM alarm_records"); }).value();
    ASSERT_TRUE(alarm);
    EXPECT_EQ((*alarm)["alarm_type"], Value("设备离线"));
    EXPECT_EQ((*alarm)["alarm_level"], Value("严重"));
    EXPECT_EQ(alarm->get_int("device_id"), ids[2]);
    EXPECT_EQ((*alarm)["status"], Value("未处理"));
    // The alarm takes the clock's 10:00:05, not the batch's 10:00:00.
    EXPECT_EQ((*alarm)["created_at"], Value("2026-09-05 10:00:05"));
}

// A refused alarm rolls back the readings and hourly rows of the same unit. All three devices
// count as failed, the trigger's message is kept in failure, and nothing is printed.
TEST_F(WriterTest, AnAlarmThatCannotBeStoredTakesTheWholeCycleWithIt) {
    ASSERT_TRUE(db->write_unit([&](Unit& u) {
        u.ddl(
            "CREATE TRIGGER refuse_alarm BEFORE INSERT ON alarm_records BEGIN SELECT RAISE(ABORT, "
            "'告警表已锁定'); END");
    }));
    CollectReport report;
    const std::string out = capture_report([&] { report = CollectionWriter(db, clock).store(batch()); });
    EXPECT_EQ(out, "") << "the store printed";
    EXPECT_FALSE(report.alarms_stored);
    ASSERT_TRUE(report.failure);
    EXPECT_NE(report.failure->find("告警表已锁定"), std::string::npos) << *report.failure;
    EXPECT_FALSE(report.database_busy);
    EXPECT_EQ(report.success, 0);
    EXPECT_EQ(report.failed, 3);
    EXPECT_EQ(report.failed_device_ids, (std::vector<std::int64_t>{ids[0], ids[1], ids[2]}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM energy_data"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM energy_hourly"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM alarm_records"), 0);
}

// An empty batch still counts, with its 3 skipped and no failure.
TEST_F(WriterTest, ABatchWithNothingToStoreTouchesNoTable) {
    CollectionBatch empty;
    empty.timestamp = "2026-09-05 10:00:00";
    empty.skipped = 3;
    const CollectReport report = CollectionWriter(db, clock).store(empty);
    EXPECT_TRUE(report.counted);
    EXPECT_EQ(report.skipped, 3);
    EXPECT_EQ(report.success + report.failed, 0);
    EXPECT_FALSE(report.failure);
}

// Two alarms inserted in one write unit get distinct, increasing ids, each bound to its own
// content.
TEST(AlarmEngineInsert, GivesEachAlarmOfAUnitItsOwnNewId) {
    TempDir dir;
    auto db = make_test_db(dir);
    auto clock = std::make_shared<FixedClock>(DateTime{2026, 9, 5, 10, 0, 0});
    AlarmEngine engine(db, clock);
    const auto ids =
        db->write_unit([&](Unit& u) {
              const auto first = engine.insert_alarm(u, {"PUE超标", "严重", std::nullopt, "甲"});
              const auto second = engine.insert_alarm(u, {"PUE超标", "严重", std::nullopt, "乙"});
              return std::make_pair(first, second);
          }).value();
    EXPECT_GT(ids.first, 0);
    EXPECT_GT(ids.second, ids.first);
    const auto content_of = [&](std::int64_t id) {
        return db
            ->read_unit([&](Unit& u) {
                return u.query_one("SELECT alarm_content FROM alarm_records WHERE id = ?", {id});
            })
            .value()
            ->get_text("alarm_content");
    };
    EXPECT_EQ(content_of(ids.first), "甲");
    EXPECT_EQ(content_of(ids.second), "乙");
    // save_alarm takes the same path and answers the id it stored.
    const auto third = engine.save_alarm("PUE超标", "严重", std::nullopt, "丙");
    EXPECT_EQ(content_of(third), "丙");
}
