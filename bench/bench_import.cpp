// Times `ergovant import readings` on a large file: writes a CSV of 40 devices' 30-second readings
// (1,000,000 rows by default, a year before the demo window, no energy column, so every row's energy
// comes from the interval rule) into a temporary folder, imports it into a freshly seeded demo
// database, imports it again (every row a duplicate), and checks that the hourly roll-ups are in
// step afterwards.
// With --triggers it also times the same rows inserted through the roll-up triggers, row by row in
// chunks of 20,000 (the way the import does not take), for comparison.
// Usage: bench_import [rows] [--triggers] [--keep]

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/datetime.h"
#include "bench_support.h"
#include "core/reading_import.h"
#include "store/db_manager.h"
#include "store/energy_rollup.h"

int main(int argc, char** argv) {
    using namespace ergovant;
    using Clock = std::chrono::steady_clock;
    namespace fs = std::filesystem;
    std::int64_t rows = 1'000'000;
    bool triggers = false;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--triggers") == 0)
            triggers = true;
        else if (std::strcmp(argv[i], "--keep") == 0)
            keep = true;
        else
            rows = std::max<std::int64_t>(40, std::atoll(argv[i]));
    }
    std::random_device rd;
    const fs::path dir = fs::temp_directory_path() / fmt::format("ergovant-bench-import-{}", rd());
    fs::create_directories(dir);
    const auto seconds_since = [](Clock::time_point t) {
        return std::chrono::duration<double>(Clock::now() - t).count();
    };

    const FixedClock demo_clock(DateTime{2026, 12, 1, 12, 0, 0});
    auto db = bench::seeded_demo_db((dir / "bench.db").string(), demo_clock, 7);
    const std::int64_t stored_before =
        sql_query_one(*db, "SELECT COUNT(*) AS n FROM energy_data")->get_int("n").value_or(0);

    // The file: device ids 1..40 taking turns at each 30-second instant, as a BMS exports by time.
    const fs::path csv = dir / "history.csv";
    const auto write_start = Clock::now();
    {
        std::ofstream out(csv, std::ios::binary);
        out << "\xEF\xBB\xBF"
            << "设备ID,采集时间,有功功率(kW),电压(V),电流(A),功率因数\r\n";
        std::mt19937 random(3);
        std::uniform_real_distribution<double> power(0.5, 30.0);
        std::uniform_real_distribution<double> voltage(215.0, 225.0);
        std::uniform_real_distribution<double> pf(0.85, 0.99);
        const DateTime start{2025, 11, 1, 0, 0, 0};
        std::string line;
        for (std::int64_t i = 0; i < rows; ++i) {
            const double p = power(random);
            const double v = voltage(random);
            line = fmt::format("{},{},{:.3f},{:.2f},{:.3f},{:.3f}\r\n", i % 40 + 1,
                               start.add_seconds(30 * (i / 40)).timestamp_text(), p, v, p * 1000.0 / v,
                               pf(random));
            out << line;
        }
    }
    const double write_seconds = seconds_since(write_start);
    const double megabytes = static_cast<double>(fs::file_size(csv)) / (1024.0 * 1024.0);

    ReadingImporter importer(*db);
    // CPU time beside the wall-clock time: on a machine shared with other work the two differ.
    const double cpu0 = bench::thread_cpu_ms();
    const ImportResult first = importer.import_file(csv.string());
    const double cpu1 = bench::thread_cpu_ms();
    const ImportResult again = importer.import_file(csv.string());
    const double cpu2 = bench::thread_cpu_ms();
    const auto check_start = Clock::now();
    const RollupCheck check = ensure_energy_rollups(*db);
    const double check_seconds = seconds_since(check_start);
    const std::int64_t stored_after =
        sql_query_one(*db, "SELECT COUNT(*) AS n FROM energy_data")->get_int("n").value_or(0);

    fmt::print("导入基准：{} 行（{:.1f} MB，40 台设备，30 秒一条，无电量列），演示数据库已有 {} 条读数\n",
               rows, megabytes, stored_before);
    fmt::print("  生成 CSV                 {:8.2f} 秒\n", write_seconds);
    fmt::print(
        "  首次导入                 {:8.2f} 秒（CPU {:.2f} 秒）  {:>10.0f} 行/秒  导入 {}，重复 {}，拒绝 "
        "{}\n",
        first.seconds, (cpu1 - cpu0) / 1000.0, static_cast<double>(first.rows_read) / first.seconds,
        first.imported, first.duplicates(), first.rejected);
    fmt::print(
        "  再次导入（全部重复）     {:8.2f} 秒（CPU {:.2f} 秒）  {:>10.0f} 行/秒  导入 {}，重复 {}，拒绝 "
        "{}\n",
        again.seconds, (cpu2 - cpu1) / 1000.0, static_cast<double>(again.rows_read) / again.seconds,
        again.imported, again.duplicates(), again.rejected);
    fmt::print("  之后的汇总检查           {:8.2f} 秒  {}\n", check_seconds,
               check.rebuilt || check.failed ? "不一致：" + check.reason : std::string("一致，无需重建"));
    fmt::print("  读数条数                 {} -> {}\n", stored_before, stored_after);

    if (triggers) {
        // The same rows through the triggers: one INSERT each, chunks of 20,000 in a write unit.
        auto plain = bench::seeded_demo_db((dir / "triggers.db").string(), demo_clock, 7);
        const DateTime start{2025, 11, 1, 0, 0, 0};
        std::mt19937 random(3);
        std::uniform_real_distribution<double> power(0.5, 30.0);
        const auto t0 = Clock::now();
        for (std::int64_t from = 0; from < rows; from += 20'000) {
            plain->write_unit([&](Unit& u) {
                auto insert = u.statement(
                    "INSERT INTO energy_data (device_id, active_power, energy_kwh, timestamp) VALUES (?, ?, "
                    "?, ?)");
                for (std::int64_t i = from; i < std::min(rows, from + 20'000); ++i) {
                    const double p = power(random);
                    insert.run({i % 40 + 1, p, p / 120.0, start.add_seconds(30 * (i / 40)).timestamp_text()});
                }
            });
        }
        const double took = seconds_since(t0);
        fmt::print("  对照：经触发器逐行写入   {:8.2f} 秒  {:>10.0f} 行/秒（只含写入，不含读取和检查）\n",
                   took, static_cast<double>(rows) / took);
    }

    if (keep) {
        fmt::print("  文件保留在 {}\n", dir.string());
    } else {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    return first.imported == rows && again.imported == 0 && !check.rebuilt && !check.failed ? 0 : 1;
}
