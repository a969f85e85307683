// Times DeviceManager::delete_device for a device with a year of 30-second readings (1,051,200
// rows) in a file that also holds a few other devices with a week of readings each, and checks that
// the others' roll-ups are untouched and that the start-up check finds nothing to rebuild.
// Usage: bench_delete_device [days]   (default 365)

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <vector>

#include "base/console.h"
#include "base/datetime.h"
#include "bench_support.h"
#include "core/device_manager.h"
#include "store/db_manager.h"
#include "store/energy_rollup.h"
#include "store/init_db.h"

int main(int argc, char** argv) {
    using namespace ergovant;
    using Clock = std::chrono::steady_clock;
    namespace fs = std::filesystem;
    // A count that atoi cannot read becomes 0 and is raised to 1 day.
    const int days = argc > 1 ? std::max(1, std::atoi(argv[1])) : 365;
    std::random_device rd;
    const fs::path dir = fs::temp_directory_path() / fmt::format("ergovant-bench-delete-{}", rd());
    fs::create_directories(dir);

    auto db = DatabaseManager::open_independent((dir / "bench.db").string());
    {
        bench::QuietStdout quiet;
        init_database(db);
    }
    // Four other devices, ids 2 to 5, are inserted beside device 1.
    constexpr int kOthers = 4;
    sql_executemany(*db, "INSERT INTO devices (id, name, device_type, rated_power) VALUES (?, ?, ?, ?)",
                    {{1, "SRV-YEAR", "服务器", 10.0},
                     {2, "AC-01", "精密空调", 40.0},
                     {3, "UPS-01", "UPS主机", 100.0},
                     {4, "LT-01", "照明系统", 5.0},
                     {5, "SRV-02", "服务器", 10.0}});
    const char* insert =
        "INSERT INTO energy_data (device_id, active_power, energy_kwh, timestamp) VALUES (?, ?, ?, ?)";
    const DateTime start{2025, 3, 20, 0, 0, 0};
    // 2880 is the number of 30-second readings in a day (86,400 / 30), so 10 days give 28,800
    // readings for device 1.
    const std::int64_t year_readings = std::int64_t{days} * 2880;
    std::mt19937 random(11);
    std::uniform_real_distribution<double> power(2.0, 9.0);

    const auto seed_start = Clock::now();
    std::vector<Params> rows;
    for (std::int64_t i = 0; i < year_readings; ++i) {
        const double p = power(random);
        // The i-th reading of device 1 falls 30·i seconds after the start.
        rows.push_back({1, p, p / 120.0, start.add_seconds(30 * i).timestamp_text()});
        // The other devices collect only in the last week.
        if (i >= year_readings - 7 * 2880)
            for (int d = 2; d <= 1 + kOthers; ++d) rows.push_back({d, p, p / 120.0, rows.back()[3]});
        // Writing every 100,000 rows limits memory during seeding; the loop at 639 writes whatever
        // is left.
        if (rows.size() >= 100'000) {
            sql_executemany(*db, insert, rows);
            rows.clear();
        }
    }
    sql_executemany(*db, insert, rows);
    const double seed_s = std::chrono::duration<double>(Clock::now() - seed_start).count();

    // Per-device summary of the hourly roll-ups, with device 1 left out, used to show that its
    // deletion leaves the others alone.
    auto others = [&] {
        return sql_query(*db,
                         "SELECT device_id, COUNT(*), TOTAL(readings), TOTAL(power_sum) FROM energy_hourly "
                         "WHERE device_id <> 1 "
                         "GROUP BY device_id ORDER BY device_id");
    };
    // Copies the four columns into plain vectors so that results before and after can be compared
    // with ==.
    auto flat = [](const Rows& rows) {
        std::vector<std::vector<Value>> out;
        for (const Row& row : rows) out.push_back({row[0], row[1], row[2], row[3]});
        return out;
    };
    const auto others_before = flat(others());
    const std::int64_t total_before = db->get_table_count("energy_data");

    DeviceManager manager(db, system_clock());
    // The timing covers only delete_device; the readings are removed afterwards by
    // purge_detached_devices, which is timed separately.
    const auto t0 = Clock::now();
    const double c0 = bench::thread_cpu_ms();
    bool deleted;
    {
        bench::QuietStdout quiet;  // the manager logs its two lines
        deleted = manager.delete_device(1);
    }
    const double cpu_ms = bench::thread_cpu_ms() - c0;
    const double wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    // The comparison is made right after the deletion and before the readings are purged.
    const bool others_kept = flat(others()) == others_before;
    // The readings follow in the background, in short steps.
    const auto p0 = Clock::now();
    const double pc0 = bench::thread_cpu_ms();
    const auto purged = purge_detached_devices(*db);
    const double purge_cpu_ms = bench::thread_cpu_ms() - pc0;
    const double purge_wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - p0).count();
    // Run after the purge, this check should find the roll-ups in step and rebuild nothing.
    const RollupCheck check = ensure_energy_rollups(*db);

    print_line(
        fmt::format("readings before: {} ({} of the deleted device over {} days, {} of {} others), "
                    "seeded in {:.1f} s",
                    total_before, year_readings, days, total_before - year_readings, kOthers, seed_s));
    print_line(fmt::format("{:<36} {:>12} {:>12}", "operation", "wall (ms)", "CPU (ms)"));
    print_line(fmt::format("{:<36} {:>12.1f} {:>12.1f}", "delete_device (one device)", wall_ms, cpu_ms));
    print_line(fmt::format("{:<36} {:>12.1f} {:>12.1f}", "background removal of its readings", purge_wall_ms,
                           purge_cpu_ms));
    if (purged)
        print_line(fmt::format("removal: {} readings in {} steps, longest hold of the write lock {:.0f} ms",
                               purged->readings, purged->steps, purged->longest_hold_seconds * 1000));
    print_line(
        fmt::format("deleted: {}, readings left: {}, other devices' roll-ups unchanged: {}, "
                    "check afterwards rebuilt: {}",
                    deleted ? "yes" : "no", db->get_table_count("energy_data"), others_kept ? "yes" : "no",
                    check.rebuilt ? "yes" : "no"));
    db->close();
    fs::remove_all(dir);
    // The exit status is 0 only when the device was deleted, the purge returned a result, the
    // other roll-ups were unchanged and the check rebuilt nothing.
    return deleted && purged && others_kept && !check.rebuilt ? 0 : 1;
}
