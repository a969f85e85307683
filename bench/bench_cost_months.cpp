// Times CostCalculator::calculate_months_cost over twelve months on a database whose hourly roll-ups
// are as large as a year of the data centre's readings.
//
// A year of 40 devices every 30 s is 42 million readings, but the multi-month cost reads only the
// hourly roll-ups: 8,760 hours x 40 devices = 350,400 rows. The same number of roll-up rows comes
// from 60 days x 24 hours x 243 devices with one reading per device and hour (350k readings, seeded
// in a few seconds), so that is what this command builds. It prints the median, the slowest and the
// median CPU time of `repeats` calls (default 30), for twelve months and for one month.
// Usage: bench_cost_months [repeats]

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <vector>

#include "base/console.h"
#include "base/datetime.h"
#include "bench_support.h"
#include "core/cost_calculator.h"
#include "store/db_manager.h"
#include "store/init_db.h"

int main(int argc, char** argv) {
    using namespace ergovant;
    namespace fs = std::filesystem;
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    std::random_device rd;
    const fs::path dir = fs::temp_directory_path() / fmt::format("ergovant-bench-cost-months-{}", rd());
    fs::create_directories(dir);

    constexpr int kDevices = 243;
    constexpr int kDays = 60;
    const DateTime first_day{2026, 1, 15, 0, 0, 0};
    auto db = DatabaseManager::open_independent((dir / "bench.db").string());
    {
        bench::QuietStdout quiet;
        init_database(db);
    }
    const auto seed_start = std::chrono::steady_clock::now();
    {
        std::vector<Params> devices;
        for (int d = 1; d <= kDevices; ++d)
            devices.push_back({d, fmt::format("DEV-{:03d}", d), d % 5 == 0 ? "服务器" : "精密空调", 10.0});
        sql_executemany(*db, "INSERT INTO devices (id, name, device_type, rated_power) VALUES (?, ?, ?, ?)",
                        devices);
        std::mt19937 random(7);
        std::uniform_real_distribution<double> power(1.0, 9.0);
        for (int day = 0; day < kDays; ++day) {
            std::vector<Params> rows;
            rows.reserve(24 * kDevices);
            for (int hour = 0; hour < 24; ++hour) {
                const std::string stamp =
                    first_day.add_days(day).add_seconds(hour * 3600 + 1234).timestamp_text();
                for (int d = 1; d <= kDevices; ++d) {
                    const double p = power(random);
                    rows.push_back({d, p, p / 120.0, stamp});
                }
            }
            sql_executemany(*db,
                            "INSERT INTO energy_data (device_id, active_power, energy_kwh, timestamp) VALUES "
                            "(?, ?, ?, ?)",
                            rows);
        }
    }
    const double seed_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - seed_start).count();

    CostCalculator cost(db, std::make_shared<FixedClock>(DateTime{2026, 3, 20, 12, 0, 0}));
    std::vector<std::pair<int, int>> twelve;
    for (int m = 4; m <= 12; ++m) twelve.push_back({2025, m});
    for (int m = 1; m <= 3; ++m) twelve.push_back({2026, m});

    struct Figure {
        double median, max, cpu;
        double total;
    };
    auto time_it = [&](const std::vector<std::pair<int, int>>& months) {
        std::vector<double> wall, cpu;
        double total = 0.0;
        for (int i = 0; i < repeats; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            const double c0 = bench::thread_cpu_ms();
            const auto result = cost.calculate_months_cost(months);
            cpu.push_back(bench::thread_cpu_ms() - c0);
            wall.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
            total = 0.0;
            for (const auto& [key, month] : result) total += month.total_cost;
        }
        return Figure{bench::median_of(wall), *std::max_element(wall.begin(), wall.end()),
                      bench::median_of(cpu), total};
    };
    const Figure year = time_it(twelve);
    const Figure one = time_it({{2026, 2}});

    print_line(
        fmt::format("readings: {}, hourly roll-up rows: {}, seeded in {:.1f} s, repeats: {}",
                    db->get_table_count("energy_data"),
                    value_as_int((*sql_query_one(*db, "SELECT COUNT(*) FROM energy_hourly"))[0]).value_or(0),
                    seed_s, repeats));
    print_line(fmt::format("{:<40} {:>12} {:>10} {:>16} {:>14}", "operation", "median (ms)", "max (ms)",
                           "median CPU (ms)", "total (yuan)"));
    print_line(fmt::format("{:<40} {:>12.2f} {:>10.2f} {:>16.2f} {:>14.2f}",
                           "calculate_months_cost (12 months)", year.median, year.max, year.cpu, year.total));
    print_line(fmt::format("{:<40} {:>12.2f} {:>10.2f} {:>16.2f} {:>14.2f}", "calculate_months_cost (Feb)",
                           one.median, one.max, one.cpu, one.total));
    db->close();
    fs::remove_all(dir);
    return 0;
}
