// Time of one collection cycle on a temporary database file: the simulation, one insert per device
// in the cycle's transaction, and the spike check that follows every cycle.
//
//   bench_collector [cycles] [--devices N]
//     cycles     timed cycles per setting (default 100)
//     --devices  a register of N devices laid out as the demo's (its types, rooms and cabinets in
//                the same proportions) in place of the 40 below

#include <spdlog/sinks/null_sink.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "core/energy_collector.h"
#include "store/db_manager.h"
#include "store/init_db.h"

using namespace ergovant;

namespace {

struct DemoDevice {
    const char* prefix;
    const char* type;
    int count;
    double rated;
};

// A register of the demo's size: 40 devices over the eight types, with round rated powers.
constexpr DemoDevice kRegister[] = {
    {"SRV", "服务器", 24, 8.0},  {"AC", "精密空调", 6, 25.0}, {"UPS", "UPS主机", 2, 100.0},
    {"PDU", "配电柜", 3, 50.0},  {"CT", "冷却塔", 2, 30.0},   {"FA", "新风系统", 1, 15.0},
    {"LT", "照明系统", 1, 10.0}, {"SEC", "安防系统", 1, 5.0},
};

double percentile(std::vector<double> sorted, double p) {
    const auto k = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(k, sorted.size() - 1)];
}

struct Figures {
    double cycle_median, cycle_p90, cycle_min, cycle_max;
    double check_median;
    double cpu_median;
    long long rows, expected;
};

// Runs `cycles` cycles on a fresh database in dir; pragmas are applied to the connection first.
// fleet_size 0 takes the register above.
Figures measure(const std::filesystem::path& file, int cycles, const std::vector<const char*>& pragmas,
                int fleet_size) {
    auto db = DatabaseManager::open_independent(file.string());
    // Connection settings, outside any transaction (a journal mode cannot change inside one).
    for (const char* pragma : pragmas) db->set_pragma(pragma);
    init_database(db);
    std::vector<Params> rows;
    if (fleet_size > 0) {
        for (const auto& d : bench::fleet_register(fleet_size, 11))
            rows.push_back({d.name, d.device_type, d.location, d.cabinet_id, d.rated_power});
    } else {
        for (const auto& d : kRegister)
            for (int n = 1; n <= d.count; ++n)
                rows.push_back(
                    {std::string(d.prefix) + "-" + std::to_string(n), d.type, "机房A", Value(), d.rated});
    }
    db->write_unit([&](Unit& u) {
        Statement insert = u.statement(
            "INSERT INTO devices (name, device_type, location, cabinet_id, rated_power, status, created_at) "
            "VALUES (?, ?, ?, ?, ?, '运行中', '2026-09-01 00:00:00')");
        for (const Params& row : rows) insert.run(row);
    });
    const auto devices = static_cast<long long>(rows.size());

    auto logger = std::make_shared<spdlog::logger>("bench", std::make_shared<spdlog::sinks::null_sink_mt>());
    auto clock = std::make_shared<FixedClock>(DateTime{2026, 9, 5, 10, 0, 0});
    EnergyCollector collector(db, logger, clock, std::make_unique<MersenneRandomSource>(1));

    std::vector<double> cycle_ms;
    std::vector<double> check_ms;
    std::vector<double> cpu_ms;
    for (int n = 0; n < cycles; ++n) {
        clock->advance_seconds(30);
        const double c0 = bench::thread_cpu_ms();
        const auto t0 = std::chrono::steady_clock::now();
        collector.collect_once();
        const auto t1 = std::chrono::steady_clock::now();
        cpu_ms.push_back(bench::thread_cpu_ms() - c0);
        collector.check_alarms();
        const auto t2 = std::chrono::steady_clock::now();
        cycle_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        check_ms.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
    std::sort(cycle_ms.begin(), cycle_ms.end());
    std::sort(check_ms.begin(), check_ms.end());
    std::sort(cpu_ms.begin(), cpu_ms.end());
    Figures f;
    f.cycle_median = percentile(cycle_ms, 0.5);
    f.cycle_p90 = percentile(cycle_ms, 0.9);
    f.cycle_min = cycle_ms.front();
    f.cycle_max = cycle_ms.back();
    f.check_median = percentile(check_ms, 0.5);
    f.cpu_median = percentile(cpu_ms, 0.5);
    f.rows = db->get_table_count("energy_data");
    f.expected = devices * cycles;
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    int cycles = 100;
    int fleet_size = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--devices" && i + 1 < argc) {
            fleet_size = std::atoi(argv[++i]);
            if (fleet_size < 1) {
                std::fprintf(stderr, "--devices must be a whole number from 1\n");
                return 2;
            }
        } else if (!arg.empty() && arg[0] != '-') {
            cycles = std::max(1, std::atoi(arg.c_str()));
        } else {
            std::fprintf(stderr, "usage: bench_collector [cycles] [--devices N]\n");
            return 2;
        }
    }
    namespace fs = std::filesystem;
    const fs::path dir =
        fs::temp_directory_path() / ("ergovant-bench-collector-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);

    struct Setting {
        const char* name;
        std::vector<const char*> pragmas;
    };
    // The first is the connection exactly as the program opens it (write-ahead log, normal
    // syncing); the second shows what the cycle would cost with a rollback journal and every commit
    // synced to disk.
    const Setting settings[] = {
        {"as opened (WAL, NORMAL)", {}},
        {"rollback journal, FULL", {"PRAGMA journal_mode=DELETE", "PRAGMA synchronous=FULL"}},
    };
    std::vector<Figures> figures;
    int k = 0;
    for (const auto& setting : settings) {
        std::fflush(stdout);
        figures.push_back(
            measure(dir / ("bench" + std::to_string(k++) + ".db"), cycles, setting.pragmas, fleet_size));
    }

    std::printf("\nOne collection cycle of %lld devices (collect_once), %d cycles per setting\n",
                figures.front().expected / cycles, cycles);
    std::printf("%-28s %10s %10s %10s %10s %12s %14s %12s\n", "connection", "median ms", "p90 ms", "min ms",
                "max ms", "cpu med. ms", "check med. ms", "rows stored");
    for (std::size_t i = 0; i < figures.size(); ++i) {
        const Figures& f = figures[i];
        std::printf("%-28s %10.3f %10.3f %10.3f %10.3f %12.3f %14.3f %5lld/%-6lld\n", settings[i].name,
                    f.cycle_median, f.cycle_p90, f.cycle_min, f.cycle_max, f.cpu_median, f.check_median,
                    f.rows, f.expected);
    }
    std::printf("peak resident memory (VmHWM): %.1f MB\n", bench::peak_resident_mb());
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
