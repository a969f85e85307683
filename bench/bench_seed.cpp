// Seeds a fresh temporary database with the whole demo data set several times and prints the wall
// time and the process CPU time of each run, and their medians. The CPU figure shows the work
// itself when other processes share the machine; the difference to the wall time is waiting (for
// the processor, and for the disk on each commit). The seeding report itself is discarded.
//
// Usage: bench_seed [runs]   (default 5)

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/datetime.h"
#include "base/random_source.h"
#include "bench_support.h"
#include "store/db_manager.h"
#include "store/init_data.h"
#include "store/init_db.h"

int main(int argc, char** argv) {
    using namespace ergovant;
    using bench::median_of;
    using bench::QuietStdout;
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    namespace fs = std::filesystem;
    std::random_device rd;
    const fs::path dir = fs::temp_directory_path() / fmt::format("ergovant-bench-seed-{}", rd());
    fs::create_directories(dir);

    std::vector<double> seed_ms;
    std::vector<double> cpu_ms;
    std::vector<std::int64_t> rows;
    for (int run = 0; run < runs; ++run) {
        auto db = DatabaseManager::open_independent((dir / fmt::format("run{}.db", run)).string());
        FixedClock clock(SystemClock().now());
        MersenneRandomSource random(static_cast<std::uint64_t>(run) + 1);
        double ms = 0;
        double cpu = 0;
        {
            QuietStdout quiet;
            init_database(db);
            const auto t0 = std::chrono::steady_clock::now();
            const std::clock_t c0 = std::clock();
            insert_demo_data(db, clock, random);
            cpu = 1000.0 * static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC;
            ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        }
        seed_ms.push_back(ms);
        cpu_ms.push_back(cpu);
        rows.push_back(db->get_table_count("energy_data"));
        db->close();
    }
    std::error_code ec;
    fs::remove_all(dir, ec);

    std::printf("%-6s %12s %12s %14s\n", "run", "wall (ms)", "cpu (ms)", "energy_data");
    for (int run = 0; run < runs; ++run)
        std::printf("%-6d %12.1f %12.1f %14lld\n", run + 1, seed_ms[run], cpu_ms[run],
                    static_cast<long long>(rows[run]));
    std::printf("median %12.1f %12.1f    (target < 500 ms wall; insert_demo_data on a fresh file)\n",
                median_of(seed_ms), median_of(cpu_ms));
    return 0;
}
