// The hourly roll-ups against the readings themselves: on a random store with gaps, deletions,
// updates and odd rows, every answer served from the roll-ups equals the direct SQL over energy_data.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <random>
#include <sstream>
#include <thread>
#include <tuple>

#include "base/datetime.h"
#include "core/carbon_manager.h"
#include "core/device_manager.h"
#include "core/reading_purger.h"
#include "readings_fixture.h"
#include "store/energy_rollup.h"

namespace ergovant {
namespace {

using testing::TempDir;

// One hour's figures as both sides report them: how many readings, the sum of active power and the
// sum of energy. The map's key is the hour prefix "YYYY-MM-DD HH", so both sides line up and
// iterate in time order.
struct HourTotal {
    std::int64_t readings = 0;
    double power = 0.0;
    double energy = 0.0;
};
using Hours = std::map<std::string, HourTotal>;

// Sums may be added in another order than SQLite adds them: equal within a tiny relative error.
void expect_close(double rolled, double direct, const std::string& what) {
    // The tolerance is relative to the direct figure but never below 1e-9 absolute. For example, a
    // direct 2000.0 allows a difference of 2e-6, and a direct 0.001 still allows 1e-9, because the
    // floor of 1 applies.
    EXPECT_NEAR(rolled, direct, 1e-9 * std::max(1.0, std::fabs(direct))) << what;
}

// The sizes are compared first, and then every direct hour must be found in the rolled map.
// Together these prove the two key sets are equal without a second loop. An ASSERT failure here
// returns from this helper only; the calling test goes on.
void expect_same_hours(const Hours& rolled, const Hours& direct, const std::string& what) {
    ASSERT_EQ(rolled.size(), direct.size()) << what;
    for (const auto& [hour, d] : direct) {
        const auto it = rolled.find(hour);
        ASSERT_NE(it, rolled.end()) << what << " " << hour;
        EXPECT_EQ(it->second.readings, d.readings) << what << " " << hour;
        expect_close(it->second.power, d.power, what + " power " + hour);
        expect_close(it->second.energy, d.energy, what + " energy " + hour);
    }
}

// Collects what for_each_hour_total hands out and checks its shape on the way. Each hour must be a
// full 19-character timestamp on the hour and strictly later than the one before. `previous`
// starts empty, so any first hour passes. The map is keyed by the first 13 characters so it
// matches direct_hours' substr(timestamp, 1, 13).
Hours rolled_hours(DatabaseManager& db, const std::string& from, const std::optional<std::string>& to,
                   std::optional<std::int64_t> device = std::nullopt) {
    Hours hours;
    std::string previous;
    for_each_hour_total(
        db, from, to,
        [&](const std::string& hour, std::int64_t n, double power, double energy) {
            EXPECT_EQ(hour.size(), 19u);
            EXPECT_EQ(hour.substr(13), ":00:00");
            EXPECT_GT(hour, previous) << "hours come once each, in order";
            previous = hour;
            hours[hour.substr(0, 13)] = {n, power, energy};
        },
        device);
    return hours;
}

// Answers the same question straight from energy_data over the half-open range [from, to), using
// text comparison of timestamps. TOTAL gives 0.0 rather than NULL for a group whose values are all
// NULL, so the dereferences below hold even for an hour whose energies were all cleared. Readings
// with a NULL timestamp fail the `>=` test and never appear.
Hours direct_hours(DatabaseManager& db, const std::string& from, const std::optional<std::string>& to,
                   std::optional<std::int64_t> device = std::nullopt) {
    std::string sql =
        "SELECT substr(timestamp, 1, 13), COUNT(*), TOTAL(active_power), TOTAL(energy_kwh) FROM energy_data "
        "WHERE timestamp >= ?";
    Params params{from};
    if (to) {
        sql += " AND timestamp < ?";
        params.emplace_back(*to);
    }
    // The device filter is appended after the range, so params must be pushed in this same order
    // for the placeholders to bind correctly.
    if (device) {
        sql += " AND device_id = ?";
        params.emplace_back(*device);
    }
    Hours hours;
    for (const auto& row : sql_query(db, sql + " GROUP BY 1", params))
        hours[*value_as_text(row[0])] = {*value_as_int(row[1]), *value_as_double(row[2]),
                                         *value_as_double(row[3])};
    return hours;
}

// On the direct side, readings without a device are folded under id 0 by COALESCE. Comparing the
// two maps therefore requires energy_latest to list the newest device-less reading under 0 as
// well.
std::map<std::int64_t, std::int64_t> latest_ids(DatabaseManager& db, bool rolled) {
    std::map<std::int64_t, std::int64_t> ids;
    const char* sql = rolled ? "SELECT device_id, reading_id FROM energy_latest"
                             : "SELECT COALESCE(device_id, 0), MAX(id) FROM energy_data GROUP BY 1";
    for (const auto& row : sql_query(db, sql)) ids[*value_as_int(row[0])] = *value_as_int(row[1]);
    return ids;
}

// The hour totals hold, bit for bit, what SUM over energy_hourly grouped by hour gives: the figures
// read from them are the figures the roll-up gave before they existed.
void expect_totals_are_the_grouped_sums(DatabaseManager& db, const std::string& when) {
    // The FULL JOIN keeps hours present on only one side. IS NOT treats NULL as an ordinary value,
    // so a missing side counts as a difference. IS NOT also compares doubles exactly, so the test
    // passes only when the stored totals are the grouped sums bit for bit.
    const auto differing =
        sql_query_one(db,
                      "SELECT COUNT(*) AS n FROM (SELECT hour, SUM(readings) AS r, SUM(power_sum) AS p, "
                      "SUM(energy_sum) AS e "
                      "FROM energy_hourly GROUP BY hour) g FULL JOIN energy_hour_total t USING (hour) "
                      "WHERE t.readings IS NOT g.r OR t.power_sum IS NOT g.p OR t.energy_sum IS NOT g.e");
    ASSERT_TRUE(differing) << when;
    EXPECT_EQ(differing->get_int("n"), 0) << when;
}

// Per device and hour, the roll-up against the readings themselves, and the newest reading ids.
// Energies here are multiples of 1/8, so every order of adding gives the same sums.
void expect_rollups_equal_direct_sums(DatabaseManager& db, const std::string& when) {
    // Roll-up rows with an empty hour are left out. Both queries sort by device and hour, so rows
    // can be matched by position once the counts agree.
    const auto rolled = sql_query(
        db, "SELECT device_id, hour, readings, energy_sum FROM energy_hourly WHERE hour <> '' ORDER BY 1, 2");
    const auto direct =
        sql_query(db,
                  "SELECT device_id, substr(timestamp, 1, 13), COUNT(*), TOTAL(energy_kwh) FROM energy_data "
                  "GROUP BY device_id, substr(timestamp, 1, 13) ORDER BY 1, 2");
    ASSERT_EQ(rolled.size(), direct.size()) << when;
    // All four columns go through value_as_double and are compared with exact equality. This
    // relies on the energies being multiples of 1/8, as the comment above states.
    for (std::size_t i = 0; i < rolled.size(); ++i)
        for (int c = 0; c < 4; ++c)
            ASSERT_EQ(value_as_double(rolled[i][c]), value_as_double(direct[i][c])) << when << " row " << i;
    EXPECT_EQ(latest_ids(db, true), latest_ids(db, false)) << when;
    expect_totals_are_the_grouped_sums(db, when);
}

// Each test gets a fresh temporary database with five devices. The generator has a fixed seed, so
// the random store is the same on every run and a failure can be reproduced.
class EnergyRollupTest : public ::testing::Test {
protected:
    TempDir dir;
    // Members initialise in declaration order, so `dir` exists before the database is created
    // inside it. Swapping the two declarations would hand make_fast_db a directory that is not yet
    // constructed.
    std::shared_ptr<DatabaseManager> db = testing::make_fast_db(dir);
    std::mt19937 rng{20261216};
    std::vector<std::int64_t> devices;

    void SetUp() override {
        for (int i = 0; i < 5; ++i)
            devices.push_back(testing::add_device(*db, "服务器", "D" + std::to_string(i)));
    }

    // Three days of 30-second readings with whole hours missing, some devices silent for a while,
    // NULL powers and energies, and off-grid seconds.
    void fill_random_days() {
        // The loop runs over 8640 thirty-second steps. Skipping hour 3 of each day (360 steps) and
        // three hours of the second day (360 steps) leaves 7920 stamps. Five devices give 39600
        // rows, and the silent device drops 2760 of them (its day minus that day's hour 3), so
        // 36840 rows are inserted.
        std::uniform_real_distribution<double> power(0.5, 30.0);
        std::uniform_int_distribution<int> pct(0, 99);
        std::vector<Params> rows;
        DateTime t = testing::at("2026-12-13 00:00:00");
        const DateTime end = testing::at("2026-12-16 00:00:00");
        for (; t < end; t = t.add_seconds(30)) {
            // The `t.day` and `t.hour` tests work on calendar fields, so each gap covers whole
            // hours. Those hours must come out absent from both sides rather than as zero rows.
            if (t.hour == 3 || (t.day == 14 && t.hour >= 10 && t.hour < 13)) continue;  // gaps
            for (std::size_t d = 0; d < devices.size(); ++d) {
                if (d == 4 && t.day == 15) continue;  // one device silent for a day
                const int p = pct(rng);
                const double kw = power(rng);
                // A few powers and energies are left without a value.
                Params row{devices[d], Value{}, Value{}, std::string()};
                // The draw p sets the pattern. With p of 0 or 1, power is missing and energy is
                // set. With p of 2 or 3, power is set and energy is missing. With p of 4 or more,
                // both are set. Energy is the 30-second share of kW in kWh; for example, 12 kW
                // gives 0.1.
                if (p >= 2) row[1] = kw;
                if (p < 2 || p >= 4) row[2] = kw * 30 / 3600;
                // Grid stamps fall on second 0 or 30, so adding 7 gives second 07 or 37 of the
                // same minute. The off-grid reading therefore stays in the same hour.
                DateTime stamp = p == 99 ? t.add_seconds(7) : t;
                row[3] = stamp.timestamp_text();
                rows.push_back(std::move(row));
            }
        }
        // All rows go in one sql_executemany call, and a positive result is taken as success.
        ASSERT_GT(sql_executemany(*db,
                                  "INSERT INTO energy_data (device_id, active_power, energy_kwh, timestamp) "
                                  "VALUES (?, ?, ?, ?)",
                                  rows),
                  0);
    }

    // Each range is checked several ways: per hour for all devices and for one device, then
    // through energy_sum and energy_by_device against sums built from direct_hours. Last,
    // ensure_energy_rollups must not rebuild. A rebuild would mean the triggers had drifted, and
    // it would also hide that drift from any later comparison.
    void expect_everything_matches(const std::string& when) {
        const std::vector<std::pair<std::string, std::optional<std::string>>> ranges = {
            {"2026-12-13 00:00:00", "2026-12-16 00:00:00"},  // whole days
            {"2026-12-14 00:00:00", "2026-12-15 00:00:00"},
            {"2026-12-13 05:17:31", "2026-12-15 22:00:07"},  // bounds inside hours
            {"2026-12-14 08:10:00", "2026-12-14 08:40:00"},  // inside one hour
            {"2026-12-14 08:59:59", "2026-12-14 09:00:01"},
            {"2026-12-15 18:00:00", std::nullopt},           // open end
            {"2026-12-14 10:30:00", "2026-12-14 13:30:00"},  // across a gap
            {"2026-12-15 03:20:00", "2026-12-15 06:45:00"},  // from inside an hour without readings
            {"2026-12-15 21:10:00", "2026-12-15 23:59:31"},  // up to "now": nothing after the bound
            {"2026-12-15 22:00:00", "2026-12-16 00:30:00"},  // to inside an hour after the readings
            {"2026-12-15", "2026-12-16"},                    // date texts: served directly
            {"2026-12-15 00:00:00", "2026-12-14 00:00:00"},  // empty
        };
        // The hour-by-hour checks cover every case below, including the open end, hours with no
        // readings, the reversed range that must come out empty, and the date-only texts.
        for (const auto& [from, to] : ranges) {
            const std::string what = when + " [" + from + ", " + to.value_or("open") + ")";
            expect_same_hours(rolled_hours(*db, from, to), direct_hours(*db, from, to), what);
            expect_same_hours(rolled_hours(*db, from, to, devices[1]),
                              direct_hours(*db, from, to, devices[1]), what + " device");

            std::map<std::int64_t, double> direct_by_device;
            double direct_total = 0.0;
            // Only devices with at least one hour in range get an entry in direct_by_device.
            // energy_by_device must likewise leave out a device with nothing in range, such as one
            // whose readings were purged.
            for (const auto& [hour, sums] : direct_hours(*db, from, to)) direct_total += sums.energy;
            for (const auto id : devices)
                for (const auto& [hour, sums] : direct_hours(*db, from, to, id))
                    direct_by_device[id] += sums.energy;
            expect_close(energy_sum(*db, from, to), direct_total, what + " energy_sum");
            const auto by_device = energy_by_device(*db, from, to);
            EXPECT_EQ(by_device.size(), direct_by_device.size()) << what;
            // The single-device comparison below uses exact equality, not expect_close. The
            // grouped and single-device paths must therefore add the same values in the same
            // order.
            for (const auto& [id, energy] : direct_by_device) {
                ASSERT_TRUE(by_device.count(id)) << what << " device " << id;
                expect_close(by_device.at(id), energy, what + " by device");
                // The grouped figure is the single-device figure itself.
                EXPECT_EQ(by_device.at(id), energy_sum(*db, from, to, id)) << what << " device " << id;
            }
        }
        EXPECT_EQ(latest_ids(*db, true), latest_ids(*db, false)) << when;
        expect_totals_are_the_grouped_sums(*db, when);
        // streaming a message into EXPECT_FALSE attaches it to the failure output only.
        EXPECT_FALSE(ensure_energy_rollups(*db).rebuilt)
            << when << ": the triggers kept the roll-ups in step";
    }
};

// The checks after inserts are repeated after each kind of write, on the same store. Each phase
// thus starts from roll-ups the triggers alone have maintained since the first insert.
TEST_F(EnergyRollupTest, TriggersKeepTheRollupsEqualToTheReadingsThroughEveryKindOfWrite) {
    fill_random_days();
    expect_everything_matches("after inserts");

    // Deletions: scattered readings, a whole hour, every reading of a device (the newest first), and
    // the device's newest reading alone.
    ASSERT_GT(sql_execute(*db, "DELETE FROM energy_data WHERE id % 7 = 3"), 0);
    // Removes one whole hour, so the roll-ups must drop that hour's rows rather than keep them
    // with zero readings.
    ASSERT_GT(sql_execute(*db,
                          "DELETE FROM energy_data WHERE timestamp >= '2026-12-15 07:00:00' AND timestamp < "
                          "'2026-12-15 08:00:00'"),
              0);
    // Removing a device's newest reading makes its energy_latest entry fall back to an earlier id,
    // which latest_ids then compares against MAX(id).
    ASSERT_GT(
        sql_execute(
            *db, "DELETE FROM energy_data WHERE id = (SELECT MAX(id) FROM energy_data WHERE device_id = ?)",
            {devices[2]}),
        0);
    // Deleting the device does not remove its readings. purge_detached_devices removes them in a
    // separate pass, and the roll-ups must follow both steps.
    DeviceManager manager(db, system_clock());
    ASSERT_TRUE(manager.delete_device(devices[3]));
    ASSERT_TRUE(purge_detached_devices(*db));
    expect_everything_matches("after deletions");

    // Updates of power, energy, device and timestamp, and readings without device or timestamp.
    ASSERT_GT(sql_execute(*db, "UPDATE energy_data SET active_power = active_power * 2 WHERE id % 11 = 0"),
              0);
    // Clearing energy changes the energy sums but not the reading counts, which still include
    // these rows.
    ASSERT_GT(sql_execute(*db, "UPDATE energy_data SET energy_kwh = NULL WHERE id % 13 = 0"), 0);
    // Moving readings to devices[0] shifts them between device rows of the same hours and may
    // change both devices' newest ids.
    ASSERT_GT(sql_execute(*db, "UPDATE energy_data SET device_id = ? WHERE id % 17 = 0", {devices[0]}), 0);
    // All these readings land in the last hour of the store, leaving their old hours and possibly
    // changing which reading is newest.
    ASSERT_GT(sql_execute(*db, "UPDATE energy_data SET timestamp = '2026-12-15 23:59:59' WHERE id % 19 = 0"),
              0);
    // One reading has no device and one has no timestamp. The statement must report its own 2
    // rows.
    ASSERT_EQ(sql_execute(*db,
                          "INSERT INTO energy_data (device_id, active_power, energy_kwh, timestamp) VALUES "
                          "(NULL, 5, 0.1, '2026-12-14 09:00:00'), (?, 7, 0.2, NULL)",
                          {devices[0]}),
              2);
    expect_everything_matches("after updates");
}

// The clock is fixed at noon of the third day, so "today" for DeviceManager is that day. Every
// figure read through CarbonManager and DeviceManager is compared with a direct TOTAL over
// energy_data.
TEST_F(EnergyRollupTest, OperationsReadTheSameFiguresAsTheReadings) {
    fill_random_days();
    auto clock = std::make_shared<FixedClock>(testing::at("2026-12-15 12:00:00"));
    CarbonManager carbon(db, clock);
    const auto record = carbon.calculate_daily_carbon("2026-12-14");
    const auto direct_energy = sql_query_one(
        *db,
        "SELECT TOTAL(energy_kwh) FROM energy_data WHERE timestamp >= '2026-12-14 00:00:00' AND "
        "timestamp < '2026-12-15 00:00:00'");
    expect_close(record.electricity_kwh, *value_as_double((*direct_energy)[0]), "daily carbon");

    DeviceManager manager(db, clock);
    const auto today = manager.calculate_devices_energy_today();
    // The fifth device has no readings on the third day, so it is absent from the result rather
    // than listed with zero.
    ASSERT_EQ(today.size(), devices.size() - 1) << "the silent device has no readings today";
    for (const auto& [id, energy] : today) {
        const auto direct = sql_query_one(
            *db,
            "SELECT TOTAL(energy_kwh) FROM energy_data WHERE device_id = ? AND timestamp >= '2026-12-15 "
            "00:00:00' "
            "AND timestamp < '2026-12-16 00:00:00'",
            {id});
        expect_close(energy, *value_as_double((*direct)[0]), "today's energy of a device");
        // The per-device and all-devices paths must give the identical double, not merely a close
        // one.
        EXPECT_EQ(energy, manager.calculate_device_energy_today(id));
    }
    // Two date texts are passed, and the direct query's bounds are the start of the first date and
    // 23:59:59 of the second. The range therefore counts both whole days inclusive.
    const auto range = manager.calculate_device_energy_range(devices[0], "2026-12-13", "2026-12-14");
    const auto direct_range = sql_query_one(
        *db,
        "SELECT TOTAL(energy_kwh) FROM energy_data WHERE device_id = ? AND timestamp >= '2026-12-13 "
        "00:00:00' AND "
        "timestamp <= '2026-12-14 23:59:59'",
        {devices[0]});
    expect_close(range, *value_as_double((*direct_range)[0]), "device energy over a range");
}

// Ways a file can be out of step, each caught at the next start and rebuilt to the readings.
TEST_F(EnergyRollupTest, OutOfStepRollupsAreRebuiltAtStart) {
    // The cases below run in sequence on one store. Each spoils the roll-ups left by the previous
    // case's rebuild, and each must trigger a rebuild with exactly the reason text listed.
    fill_random_days();
    // A reading without a device: the rebuild must find its newest id too.
    ASSERT_EQ(sql_execute(*db,
                          "INSERT INTO energy_data (device_id, active_power, energy_kwh, timestamp) VALUES "
                          "(NULL, 1, 0.1, '2026-12-15 23:00:00')"),
              1);
    using Spoil = std::function<void(DatabaseManager&)>;
    // Each case has a label for failure messages, a function that puts the roll-ups out of step,
    // and the reason ensure_energy_rollups is expected to report.
    const std::vector<std::tuple<std::string, Spoil, std::string>> cases = {
        {"file from before the roll-ups",
         [](DatabaseManager& d) {
             sql_execute_ddl(d, "DROP TABLE energy_hourly");
             sql_execute_ddl(d, "DROP TABLE energy_latest");
         },
         "汇总表不存在"},
        {"readings written while the triggers were absent",
         [](DatabaseManager& d) {
             // With the triggers dropped, the insert below reaches energy_data but no roll-up
             // table.
             d.write_unit([](Unit& u) { drop_energy_rollup_triggers(u); });
             sql_execute(d,
                         "INSERT INTO energy_data (device_id, active_power, energy_kwh, timestamp) "
                         "VALUES (1, 3, 0.05, '2026-12-15 10:00:00')");
         },
         "触发器 energy_rollup_insert 缺失"},
        {"a roll-up row of the newest day lost behind the triggers' back",
         [](DatabaseManager& d) { sql_execute(d, "DELETE FROM energy_hourly WHERE hour = '2026-12-15 20'"); },
         "读数条数不一致"},
        {"a trigger of another version of the program",
         [](DatabaseManager& d) {
             sql_execute_ddl(d, "DROP TRIGGER energy_rollup_delete");
             sql_execute_ddl(d,
                             "CREATE TRIGGER energy_rollup_delete AFTER DELETE ON energy_data BEGIN "
                             "DELETE FROM energy_hourly WHERE hour = substr(OLD.timestamp, 1, 13); END");
         },
         "触发器 energy_rollup_delete 与本程序不符"},
        {"a newest-reading entry gone stale",
         [](DatabaseManager& d) {
             // Only the entry holding the largest reading id is lowered by one, so just one
             // device's newest id no longer matches MAX(id).
             sql_execute(d,
                         "UPDATE energy_latest SET reading_id = reading_id - 1 WHERE reading_id = "
                         "(SELECT MAX(reading_id) FROM energy_latest)");
         },
         "最新读数编号不一致"},
    };
    for (const auto& [name, spoil, reason] : cases) {
        spoil(*db);
        const auto check = ensure_energy_rollups(*db);
        EXPECT_TRUE(check.rebuilt) << name;
        EXPECT_EQ(check.reason, reason) << name;
        // A rebuild reports how many readings it went through, which must be the full row count of
        // energy_data.
        EXPECT_EQ(check.readings, *sql_query_one(*db, "SELECT COUNT(*) AS n FROM energy_data")->get_int("n"))
            << name;
        expect_everything_matches(name);
    }
}

TEST_F(EnergyRollupTest, DeferredHourTotalsComeOutAsThePerReadingTriggersLeaveThem) {
    fill_random_days();
    // Reads the power total one hour table holds for a given hour, without going through the
    // roll-up readers.
    const auto total_of = [&](const char* hour) {
        return sql_query_one(*db, "SELECT power_sum FROM energy_hour_total WHERE hour = ?", {hour})
            ->get_double("power_sum");
    };
    // Taken before the batch so that the value read inside it can be compared exactly.
    const auto before = total_of("2026-12-14 08");
    std::optional<double> inside;
    // Inserts, an update that moves readings to another hour and deletes, over several hours, with a
    // nested batch inside; powers that are not multiples of a power of two, so the order of adding
    // shows in the last bits.
    ASSERT_TRUE(db->write_unit([&](Unit& u) {
        with_deferred_hour_totals(u, [&] {
            // The inserts put 50 readings across hours 8, 9 and 10 of the second day (i % 3), at
            // minute i from 0 to 49.
            for (int i = 0; i < 50; ++i)
                u.execute(
                    "INSERT INTO energy_data (device_id, active_power, energy_kwh, timestamp) VALUES (?, ?, "
                    "?, ?)",
                    {devices[static_cast<std::size_t>(i) % devices.size()], 1.1 + i * 0.37, 0.013 * i,
                     fmt::format("2026-12-14 {:02d}:{:02d}:00", 8 + i % 3, i)});
            // The nested call runs inside the outer batch. The totals are then checked only after
            // the outermost batch ends.
            with_deferred_hour_totals(u, [&] {
                u.execute("UPDATE energy_data SET timestamp = '2026-12-15 23:10:00' WHERE id % 23 = 0");
            });
            u.execute("DELETE FROM energy_data WHERE id % 29 = 0");
            inside = value_as_double(
                *u.scalar("SELECT power_sum FROM energy_hour_total WHERE hour = '2026-12-14 08'"));
        });
    }));
    // `inside` is an optional holding the value read mid-batch. Equality means neither the inserts
    // nor the nested update touched energy_hour_total before the batch ended.
    EXPECT_EQ(inside, before) << "inside the batch the totals wait for its end";
    EXPECT_NE(total_of("2026-12-14 08"), before);
    // An empty energy_total_deferred after the batch shows that it consumed everything it queued.
    EXPECT_EQ(sql_query_one(*db, "SELECT COUNT(*) AS n FROM energy_total_deferred")->get_int("n"), 0);
    expect_totals_are_the_grouped_sums(*db, "after a deferred batch");
    EXPECT_FALSE(ensure_energy_rollups(*db).rebuilt);

    // A batch that fails is undone whole, and the writes after it sum their hours at once again.
    EXPECT_FALSE(db->write_unit([&](Unit& u) {
        with_deferred_hour_totals(u, [&] {
            u.execute("DELETE FROM energy_data WHERE timestamp < '2026-12-14 00:00:00'");
            u.execute("INSERT INTO no_such_table VALUES (1)");
        });
    }));
    EXPECT_EQ(sql_query_one(*db, "SELECT COUNT(*) AS n FROM energy_total_deferred")->get_int("n"), 0);
    // This plain delete runs outside any batch, so it must update the hour totals at once, as
    // expect_everything_matches then checks.
    ASSERT_GT(sql_execute(*db,
                          "DELETE FROM energy_data WHERE timestamp >= '2026-12-14 08:00:00' AND timestamp < "
                          "'2026-12-14 08:10:00'"),
              0);
    expect_everything_matches("after a failed batch and a plain delete");
}

// make_test_db is used here rather than make_fast_db. The check on an empty store must not report
// a rebuild.
TEST(EnergyRollup, NewFileGetsEmptyRollupsWithoutARebuildAndExecuteCountsOnlyItsOwnRows) {
    TempDir dir;
    auto db = testing::make_test_db(dir);
    EXPECT_FALSE(ensure_energy_rollups(*db).rebuilt);
    const auto device = testing::add_device(*db);
    // The triggers write two more rows; the statement itself inserted one.
    EXPECT_EQ(
        sql_execute(*db,
                    "INSERT INTO energy_data (device_id, active_power, energy_kwh, timestamp) VALUES (?, 2, "
                    "0.5, '2026-12-16 08:00:00')",
                    {device}),
        1);
    // After the only reading is deleted, both roll-up tables are empty. An hour with no readings
    // left has no row, and neither does a device with no readings.
    EXPECT_EQ(sql_execute(*db, "DELETE FROM energy_data WHERE device_id = ?", {device}), 1);
    EXPECT_EQ(sql_query_one(*db, "SELECT COUNT(*) AS n FROM energy_hourly")->get_int("n"), 0);
    EXPECT_EQ(sql_query_one(*db, "SELECT COUNT(*) AS n FROM energy_latest")->get_int("n"), 0);
}

// A second connection keeps writing readings while the main one checks the roll-ups again and
// again: every check reads one snapshot, so a write landing between its figures never looks like
// roll-ups out of step.
TEST(EnergyRollupConcurrency, ConcurrentInsertsNeverMakeTheCheckRebuild) {
    TempDir dir;
    auto db = testing::make_fast_db(dir);
    std::vector<std::int64_t> devices;
    for (int i = 0; i < 3; ++i)
        devices.push_back(testing::add_device(*db, "服务器", "D" + std::to_string(i)));
    auto writer = DatabaseManager::open_independent(db->get_db_path());
    writer->set_pragma("PRAGMA synchronous = OFF");

    std::atomic<bool> stop{false};
    std::atomic<int> cycles{0};
    std::atomic<int> failed_writes{0};
    std::thread thread([&] {
        // Cycles 3.5 minutes apart, so the stamps cross hours and days; a cycle is one write unit.
        DateTime t = testing::at("2026-12-15 22:00:00");
        // The loop stops only once `stop` is set and at least 50 cycles have run. It therefore
        // writes at least 150 readings even if the 300 checks finish first.
        while (!stop || cycles < 50) {
            const std::string stamp = t.timestamp_text();
            const auto ok = writer->write_unit([&](Unit& u) {
                auto insert = u.statement(
                    "INSERT INTO energy_data (device_id, active_power, energy_kwh, timestamp) VALUES (?, ?, "
                    "?, ?)");
                // The three readings of a cycle share one stamp and carry energies 0.125, 0.25 and
                // 0.375. These are multiples of 1/8, so the exact comparison at the end holds
                // whatever the order of adding.
                for (std::size_t d = 0; d < devices.size(); ++d)
                    insert.run({devices[d], 2.0 + static_cast<double>(d), 0.125 * static_cast<double>(d + 1),
                                stamp});
            });
            if (!ok) ++failed_writes;
            ++cycles;
            // Starting at 22:00, 210-second steps reach midnight after about 35 cycles (7200 / 210
            // ≈ 34.3). Later readings therefore fall in new hours and a new day.
            t = t.add_seconds(210);
        }
    });
    int rebuilt = 0;
    int failed = 0;
    for (int k = 0; k < 300; ++k) {
        const RollupCheck check = ensure_energy_rollups(*db);
        // Each check's flags are counted. Any rebuild or failure across the 300 calls fails the
        // test.
        rebuilt += check.rebuilt;
        failed += check.failed;
    }
    stop = true;
    thread.join();
    EXPECT_EQ(rebuilt, 0);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(failed_writes, 0);
    // The count holds only if every cycle stored all three readings, which is why failed_writes
    // must be 0 as well.
    EXPECT_EQ(db->get_table_count("energy_data"), static_cast<std::int64_t>(cycles * devices.size()));
    expect_rollups_equal_direct_sums(*db, "after the concurrent writes");
}

// A device with a long history goes set-wise: its roll-ups with it, the others' untouched.
TEST(EnergyRollup, DeletingADeviceWithManyReadingsLeavesTheRollupsEqualToTheReadings) {
    TempDir dir;
    auto db = testing::make_fast_db(dir);
    const auto big = testing::add_device(*db, "服务器", "BIG");
    const auto other = testing::add_device(*db, "精密空调", "OTHER");
    // The big device gets 200,000 readings at 30-second steps, or 6,000,000 seconds. The other
    // device gets every 100th stamp, so 2000 readings.
    constexpr int kBigReadings = 200'000;  // about 69 days of 30-second readings
    std::vector<Params> rows;
    rows.reserve(kBigReadings + 3000);
    const DateTime start = testing::at("2026-09-01 00:00:00");
    for (int i = 0; i < kBigReadings; ++i) {
        const std::string stamp = start.add_seconds(30 * i).timestamp_text();
        rows.push_back({big, 4.0, 0.125, stamp});
        if (i % 100 == 0) rows.push_back({other, 8.0, 0.25, stamp});
    }
    ASSERT_GT(
        sql_executemany(
            *db,
            "INSERT INTO energy_data (device_id, active_power, energy_kwh, timestamp) VALUES (?, ?, ?, ?)",
            rows),
        0);
    const auto other_hours = [&] {
        std::vector<std::vector<Value>> out;
        for (const Row& row : sql_query(*db,
                                        "SELECT hour, readings, power_sum, energy_sum FROM energy_hourly "
                                        "WHERE device_id = ? ORDER BY hour",
                                        {other}))
            out.push_back({row[0], row[1], row[2], row[3]});
        return out;
    };
    const auto other_hours_before = other_hours();
    // The other device's readings are 50 minutes apart, less than an hour, so every hour in its
    // span has one. They cover minutes 0 to 99,950, which is floor(99950 / 60) + 1 = 1666 hours.
    ASSERT_EQ(other_hours_before.size(), 1666u);  // one reading every 50 minutes
    // Kept to show later that removing the big device leaves the other device's newest reading id
    // unchanged.
    const auto other_latest =
        sql_query_one(*db, "SELECT reading_id FROM energy_latest WHERE device_id = ?", {other});
    ASSERT_TRUE(other_latest);

    const auto reading_count = [&](std::int64_t device) {
        return sql_query_one(*db, "SELECT COUNT(*) AS n FROM energy_data WHERE device_id = ?", {device})
            ->get_int("n");
    };
    const std::string from = "2026-09-01 00:00:00", to = "2026-11-10 00:00:00";
    // Taken before the deletion. The range covers all readings, and every figure after the
    // deletion must equal this one.
    const double other_energy = energy_sum(*db, from, to, other);

    DeviceManager manager(db, system_clock());
    ASSERT_TRUE(manager.delete_device(big));
    EXPECT_FALSE(manager.get_device(big));

    // Between the deletion and the removal of its readings the device counts in no figure, whether
    // read from the roll-ups or, off the hour, from the readings; and the start-up check trusts the
    // roll-ups.
    EXPECT_EQ(reading_count(big), kBigReadings) << "the readings go in the background";
    EXPECT_EQ(sql_query_one(*db, "SELECT COUNT(*) AS n FROM energy_hourly WHERE device_id = ?", {big})
                  ->get_int("n"),
              0);
    EXPECT_EQ(energy_sum(*db, from, to), other_energy);
    // This bound is off the hour, so the figure is read from the readings. Only the other device's
    // first reading (0.25 at the start) counts, not the big device's 81 readings in the same 40
    // minutes.
    EXPECT_EQ(energy_sum(*db, "2026-09-01 00:00:00", "2026-09-01 00:40:10"), 0.25);
    // Starting ten seconds in excludes that first reading, so the other device's figure is its
    // total minus 0.25, and the big device has no entry.
    EXPECT_EQ(energy_by_device(*db, "2026-09-01 00:00:10", to),
              (std::map<std::int64_t, double>{{other, other_energy - 0.25}}));
    const RollupCheck between = ensure_energy_rollups(*db);
    EXPECT_FALSE(between.rebuilt) << between.reason;
    // A rebuild meanwhile leaves the device out as well.
    ASSERT_TRUE(rebuild_energy_rollups(*db));
    EXPECT_EQ(energy_sum(*db, from, to), other_energy);
    // A reading of the deleted device cannot be stored any more.
    EXPECT_EQ(
        sql_execute(
            *db,
            "INSERT INTO energy_data (device_id, active_power, energy_kwh, timestamp) VALUES (?, 1, 1, ?)",
            {big, "2026-11-10 00:00:00"}),
        -1);

    const auto purged = purge_detached_devices(*db);
    ASSERT_TRUE(purged);
    EXPECT_EQ(purged->readings, kBigReadings);
    EXPECT_EQ(purged->devices, 1);
    // More than one step means the 200,000 readings were removed over several write units.
    EXPECT_GT(purged->steps, 1) << "removed in steps, not in one long write";
    EXPECT_EQ(reading_count(big), 0);
    EXPECT_EQ(reading_count(other), kBigReadings / 100);
    EXPECT_EQ(other_hours(), other_hours_before);
    EXPECT_EQ(sql_query_one(*db, "SELECT reading_id FROM energy_latest WHERE device_id = ?", {other})
                  ->get_int("reading_id"),
              other_latest->get_int("reading_id"));
    expect_rollups_equal_direct_sums(*db, "after deleting the device");
    EXPECT_FALSE(ensure_energy_rollups(*db).rebuilt);
    // A second pass finds nothing, and reports 0 readings rather than failing.
    EXPECT_EQ(purge_detached_devices(*db)->readings, 0) << "nothing left to do";
}

// A removal cut short (the program closed, or a step failed) is finished by the next pass, and the
// device's reference cannot be switched off inside another transaction.
TEST(EnergyRollup, ARemovalCutShortIsFinishedLater) {
    TempDir dir;
    auto db = testing::make_fast_db(dir);
    const auto gone = testing::add_device(*db, "服务器", "GONE");
    std::vector<Params> rows;
    for (int i = 0; i < 5000; ++i)
        rows.push_back(
            {gone, 1.0, 0.5, testing::at("2026-09-01 00:00:00").add_seconds(30 * i).timestamp_text()});
    ASSERT_GT(
        sql_executemany(
            *db,
            "INSERT INTO energy_data (device_id, active_power, energy_kwh, timestamp) VALUES (?, ?, ?, ?)",
            rows),
        0);
    // The inner write_unit_unchecked_references is refused inside another unit.
    // value_or(std::nullopt) folds the outer unit's optional result into one optional, which must
    // be empty. The device row is still present afterwards.
    EXPECT_FALSE(db->write_unit([&](Unit&) {
                       return db->write_unit_unchecked_references(
                           [&](Unit& u) { return detach_device(u, gone); });
                   }).value_or(std::nullopt))
        << "refused inside another unit";
    EXPECT_TRUE(sql_query_one(*db, "SELECT id FROM devices WHERE id = ?", {gone}));

    // The result is an optional inside an optional: the outer one says the unit succeeded, and the
    // inner one holds the count of readings left to remove, 5000 here.
    const auto left = db->write_unit_unchecked_references([&](Unit& u) { return detach_device(u, gone); });
    ASSERT_TRUE(left && *left);
    EXPECT_EQ(**left, 5000);
    std::atomic<bool> cancel{true};
    // The cancel flag is already set when the call starts, so purge_detached_devices returns
    // without a result.
    EXPECT_FALSE(purge_detached_devices(*db, &cancel));
    // One step of at most 1200 readings removes exactly 1200. It reports more because 3800 are
    // still left.
    const auto step = db->write_unit([](Unit& u) { return purge_detached_readings(u, 1200); });
    ASSERT_TRUE(step);
    EXPECT_EQ(step->removed, 1200);
    EXPECT_TRUE(step->more);
    // Another connection, as after a restart: the rest goes.
    auto again = DatabaseManager::open_independent(db->get_db_path());
    // The pass on a fresh connection finds the device detached and removes the remaining 5000 -
    // 1200 = 3800 readings.
    const auto rest = purge_detached_devices(*again);
    ASSERT_TRUE(rest);
    EXPECT_EQ(rest->readings, 3800);
    EXPECT_EQ(again->get_table_count("energy_data"), 0);
    // References are checked again on the connection that switched them off.
    EXPECT_EQ(
        sql_execute(*db, "INSERT INTO energy_data (device_id, timestamp) VALUES (?, '2026-09-02 00:00:00')",
                    {gone}),
        -1);
}

}  // namespace
}  // namespace ergovant

namespace ergovant {
namespace {

// The window's background thread, on a connection of its own, removes a deleted device's readings
// soon after the deletion and says so in the log.
TEST(ReadingPurgerThread, RemovesTheReadingsOfADeletedDevice) {
    TempDir dir;
    auto db = testing::make_fast_db(dir);
    const auto gone = testing::add_device(*db, "服务器", "GONE");
    const auto kept = testing::add_device(*db, "服务器", "KEPT");
    std::vector<Params> rows;
    for (int i = 0; i < 3000; ++i)
        for (const auto device : {gone, kept})
            rows.push_back(
                {device, 1.0, 0.5, testing::at("2026-09-01 00:00:00").add_seconds(30 * i).timestamp_text()});
    ASSERT_GT(
        sql_executemany(
            *db,
            "INSERT INTO energy_data (device_id, active_power, energy_kwh, timestamp) VALUES (?, ?, ?, ?)",
            rows),
        0);
    // The log goes to an in-memory stream with the pattern "[%l] %v", so the level appears in
    // brackets and the message can be searched for below.
    auto out = std::make_shared<std::ostringstream>();
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(*out);
    sink->set_pattern("[%l] %v");
    // The purger gets its own connection and logger. start_thread returns a thread that must be
    // joined after stop().
    ReadingPurger purger(DatabaseManager::open_independent(db->get_db_path()),
                         std::make_shared<spdlog::logger>("purger-test", sink));
    std::thread thread = purger.start_thread();
    ASSERT_TRUE(DeviceManager(db, system_clock()).delete_device(gone));
    // wake() asks the thread to start a pass now, so the removal does not wait for its own
    // schedule.
    purger.wake();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The loop polls every 20 ms for up to 20 seconds until only the kept device's 3000 readings
    // remain. The checks below then fail cleanly if the deadline passed first.
    while (db->get_table_count("energy_data") != 3000 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    purger.stop();
    thread.join();
    EXPECT_EQ(db->get_table_count("energy_data"), 3000);
    EXPECT_EQ(
        sql_query_one(*db, "SELECT COUNT(*) AS n FROM energy_data WHERE device_id = ?", {kept})->get_int("n"),
        3000);
    // The expected info line carries the counts for one device and 3000 readings.
    EXPECT_NE(out->str().find("[info] 已清除已删除设备的能耗数据：1 台设备，3000 条读数"), std::string::npos)
        << out->str();
}

}  // namespace
}  // namespace ergovant
