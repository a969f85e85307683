// kill -9 at random moments during seeding and during collection: afterwards the file is sound,
// the demo set is there whole or not at all, every cycle has all of its rows, and the roll-ups equal
// the readings.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <random>
#include <thread>

#include "core/energy_collector.h"
#include "store/energy_rollup.h"
#include "store/init_data.h"
#include "test_support.h"

using namespace ergovant;
using ergovant::testing::make_test_db;
using ergovant::testing::TempDir;

namespace {

constexpr int kRuns = 20;

// Runs child() in a forked process and kills it with SIGKILL after the given delay (or lets it end
// first; no delay waits for its end). The child opens its own connections: nothing of the parent's
// is used across the fork.
void run_and_kill(const std::function<void()>& child, std::optional<std::chrono::microseconds> delay) {
    std::fflush(stdout);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Quiet: the child's report would interleave with the test's output.
        if (!std::freopen("/dev/null", "w", stdout)) _exit(3);
        child();
        _exit(0);
    }
    if (delay) {
        std::this_thread::sleep_for(*delay);
        kill(pid, SIGKILL);
    }
    int status = 0;
    waitpid(pid, &status, 0);
}

// The roll-ups as the triggers keep them against the readings summed directly, per hour and device.
void expect_rollups_equal_readings(DatabaseManager& db, const std::string& where) {
    const auto direct =
        sql_query(db,
                  "SELECT substr(timestamp, 1, 13) AS h, device_id, COUNT(*) AS n, TOTAL(energy_kwh) AS e "
                  "FROM energy_data GROUP BY h, device_id ORDER BY h, device_id");
    const auto rolled = sql_query(
        db, "SELECT hour, device_id, readings, energy_sum FROM energy_hourly ORDER BY hour, device_id");
    ASSERT_EQ(direct.size(), rolled.size()) << where;
    for (std::size_t i = 0; i < direct.size(); ++i) {
        EXPECT_EQ(direct[i][0], rolled[i][0]) << where;
        EXPECT_EQ(direct[i][1], rolled[i][1]) << where;
        EXPECT_EQ(direct[i][2], rolled[i][2]) << where;
        EXPECT_NEAR(*value_as_double(direct[i][3]), *value_as_double(rolled[i][3]), 1e-6) << where;
    }
}

std::string integrity(DatabaseManager& db) {
    const auto row = sql_query_one(db, "PRAGMA integrity_check");
    return row ? value_as_text((*row)[0]).value_or("?") : "no answer";
}

}  // namespace

TEST(CrashTest, SeedingKilledAtRandomLeavesTheDemoSetWholeOrAbsent) {
    const auto seed_into = [](const std::string& path, int run) {
        auto db = DatabaseManager::open_independent(path);
        FixedClock clock(DateTime{2026, 9, 5, 10, 0, 0});
        MersenneRandomSource random(static_cast<std::uint64_t>(run));
        insert_demo_data(db, clock, random);
    };
    // The kill moments spread over a whole seed as long as it takes on this build (a sanitizer build
    // is many times slower), and a little past its end.
    std::chrono::microseconds full{};
    {
        const auto t0 = std::chrono::steady_clock::now();
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (!std::freopen("/dev/null", "w", stdout)) _exit(3);
            TempDir own;
            make_test_db(own)->close();
            seed_into(own.file("test.db"), 0);
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        full = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
    }
    std::mt19937 rng(20261216);
    std::uniform_int_distribution<std::int64_t> delay_us(0, full.count() * 13 / 10);
    int complete = 0;
    int absent = 0;
    for (int run = 0; run < kRuns; ++run) {
        TempDir dir;
        make_test_db(dir)->close();
        const auto path = dir.file("test.db");
        // Every fifth seed runs to its end: however slow the machine is today, both outcomes are met.
        const std::chrono::microseconds delay(delay_us(rng));
        run_and_kill([&] { seed_into(path, run); },
                     run % 5 == 4 ? std::nullopt : std::optional<std::chrono::microseconds>(delay));
        auto db = DatabaseManager::open_independent(path);
        const std::string where = "run " + std::to_string(run);
        EXPECT_EQ(integrity(*db), "ok") << where;
        const auto devices = db->get_table_count("devices");
        if (devices == 0) {
            ++absent;
            for (const char* table : {"electricity_price", "energy_data", "pue_records", "alarm_records"})
                EXPECT_EQ(db->get_table_count(table), 0) << where << " " << table;
        } else {
            ++complete;
            EXPECT_EQ(devices, 40) << where;
            EXPECT_EQ(db->get_table_count("energy_data"), 57600) << where;
            EXPECT_EQ(db->get_table_count("pue_records"), 720) << where;
            EXPECT_EQ(db->get_table_count("carbon_records"), 30) << where;
            EXPECT_EQ(db->get_table_count("alarm_records"), 8) << where;
        }
        // The roll-ups stand as the triggers left them: no rebuild is needed, and they are exact.
        RollupCheck check;
        ergovant::testing::capture_report([&] { check = ensure_energy_rollups(*db); });
        EXPECT_FALSE(check.rebuilt) << where << " " << check.reason;
        expect_rollups_equal_readings(*db, where);
    }
    // Both outcomes were met, or the kill moments did not cover the seed.
    EXPECT_GT(absent, 0);
    EXPECT_GT(complete, 0);
}

TEST(CrashTest, CollectionKilledAtRandomLeavesWholeCycles) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> delay_us(5'000, 250'000);
    constexpr int kDevices = 40;
    for (int run = 0; run < kRuns; ++run) {
        TempDir dir;
        {
            auto db = make_test_db(dir);
            for (int d = 1; d <= kDevices; ++d)
                sql_execute(*db,
                            "INSERT INTO devices (name, device_type, location, rated_power, status) VALUES "
                            "(?, ?, '机房A', "
                            "?, '运行中')",
                            {"DEV-" + std::to_string(d), d % 4 == 0 ? "精密空调" : "服务器", 2.0 + d % 5});
        }
        const auto path = dir.file("test.db");
        run_and_kill(
            [&] {
                auto db = DatabaseManager::open_independent(path);
                auto clock = std::make_shared<FixedClock>(DateTime{2026, 9, 5, 10, 0, 0});
                EnergyCollector collector(
                    db, get_logger("crash-test"), clock,
                    std::make_unique<MersenneRandomSource>(static_cast<std::uint64_t>(run)));
                for (int cycle = 0; cycle < 2000; ++cycle) {
                    collector.collect_once();
                    clock->advance_seconds(30);
                }
            },
            std::chrono::microseconds(delay_us(rng)));
        auto db = DatabaseManager::open_independent(path);
        const std::string where = "run " + std::to_string(run);
        EXPECT_EQ(integrity(*db), "ok") << where;
        const auto partial = sql_query(
            *db, "SELECT timestamp, COUNT(*) AS n FROM energy_data GROUP BY timestamp HAVING n <> ?",
            {kDevices});
        EXPECT_TRUE(partial.empty()) << where << ": " << value_as_text(partial.front()[0]).value_or("")
                                     << " has " << value_as_int(partial.front()[1]).value_or(0) << " rows";
        expect_rollups_equal_readings(*db, where);
    }
}
