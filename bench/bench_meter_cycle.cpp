// Time of one collection cycle in which every device is metered over Modbus TCP on the loopback
// simulator: N devices (default 1,000), each with its meter on an in-process simulator (247 meters
// to a port, as `ergovant meter-sim` serves them), read in parallel by the collector, stored in one
// transaction. With --fail-rate some requests go unanswered, as from dead meters, to show what their
// timeouts cost the cycle.
//
//   bench_meter_cycle [--devices N] [--cycles C] [--fail-rate X] [--timeout-ms T]

#include <spdlog/sinks/null_sink.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "core/device_meter.h"
#include "core/energy_collector.h"
#include "core/simulated_meter_fleet.h"
#include "meter/meter_simulator.h"
#include "store/unit.h"

using namespace ergovant;

// Times full collection cycles in which every device is read over Modbus TCP from loopback meter
// simulators. One device is registered per simulated meter in a temporary database, and the
// median, minimum and maximum cycle times are printed with the stored and failed counts. The
// simulators start before any device row is written, because each row needs the port its simulator
// was bound to. Every simulator's callback reads the one shared fleet under fleet_mutex, since the
// collector reads meters in parallel.
int main(int argc, char** argv) {
    int devices = 1000, cycles = 5, timeout_ms = 2000;
    double fail_rate = 0.0;
    // Options come in flag/value pairs: a last argument without a value is ignored, and an unknown
    // flag prints the usage and exits with 2.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--devices")
            devices = std::max(1, std::atoi(argv[i + 1]));
        else if (arg == "--cycles")
            cycles = std::max(1, std::atoi(argv[i + 1]));
        else if (arg == "--fail-rate")
            fail_rate = std::atof(argv[i + 1]);
        else if (arg == "--timeout-ms")
            timeout_ms = std::max(100, std::atoi(argv[i + 1]));
        else {
            std::fprintf(
                stderr,
                "usage: bench_meter_cycle [--devices N] [--cycles C] [--fail-rate X] [--timeout-ms T]\n");
            return 2;
        }
    }
    namespace fs = std::filesystem;
    // The random suffix keeps concurrent runs out of each other's folder.
    const fs::path dir =
        fs::temp_directory_path() / ("ergovant-bench-meters-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);

    constexpr int kPerPort = 247;
    SimulatedMeterFleet fleet(system_clock());
    std::mutex fleet_mutex;
    std::vector<std::unique_ptr<MeterSimulator>> sims;
    std::vector<int> ports;
    // With 1,000 devices the blocks start at 0, 247, 494, 741 and 988, giving five ports; the last
    // one serves only 12 meters.
    for (int first = 0; first < devices; first += kPerPort) {
        // `first` is captured by value, so unit 1 on the second port maps to fleet device 248.
        auto sim =
            std::make_unique<MeterSimulator>(std::min(kPerPort, devices - first), [&, first](int unit) {
                std::lock_guard lock(fleet_mutex);
                return fleet.values(first + unit);
            });
        if (fail_rate > 0) sim->set_fail_rate(fail_rate, 7);
        std::string error;
        // Asking for port 0 lets the system choose a free port, and the port actually bound is the
        // one the devices are pointed at.
        const auto port = sim->start(0, &error);
        if (!port) {
            std::fprintf(stderr, "simulator: %s\n", error.c_str());
            return 1;
        }
        ports.push_back(*port);
        sims.push_back(std::move(sim));
    }

    auto db = DatabaseManager::open_independent((dir / "meters.db").string());
    {
        bench::QuietStdout quiet;
        init_database(db);
    }
    db->write_unit([&](Unit& u) {
        for (int n = 1; n <= devices; ++n) {
            const auto d = SimulatedMeterFleet::device(n);
            u.execute(
                "INSERT INTO devices (name, device_type, location, rated_power, status, created_at) "
                "VALUES (?, ?, '机房A', ?, '运行中', '2026-09-01 00:00:00')",
                {"M-" + std::to_string(n), d.device_type, d.rated_power});
            DeviceMeter m;
            m.device_id = u.integer("SELECT last_insert_rowid()");
            m.host = "127.0.0.1";
            // This must stay in step with the split above. For example, device 247 goes to port
            // index 0, unit 247, and device 248 to port index 1, unit 1.
            m.port = ports[(n - 1) / kPerPort];
            m.unit_id = (n - 1) % kPerPort + 1;
            m.timeout_ms = timeout_ms;
            save_device_meter(u, m, "2026-09-01 00:00:00");
        }
    });

    auto logger = std::make_shared<spdlog::logger>("bench", std::make_shared<spdlog::sinks::null_sink_mt>());
    // The fixed clock moves 30 seconds before each cycle, so every cycle stores its readings under
    // a new timestamp.
    auto clock = std::make_shared<FixedClock>(DateTime{2026, 9, 5, 10, 0, 0});
    EnergyCollector collector(db, logger, clock, std::make_unique<MersenneRandomSource>(1));
    std::vector<double> ms;
    int stored = 0, failed = 0;
    for (int c = 0; c < cycles; ++c) {
        clock->advance_seconds(30);
        // Only collect_once is timed; advancing the clock and adding up the counts are left out.
        const auto t0 = std::chrono::steady_clock::now();
        const CollectReport r = collector.collect_once();
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        stored += r.success;
        failed += r.failed;
    }
    for (auto& sim : sims) sim->stop();
    std::sort(ms.begin(), ms.end());
    std::printf(
        "metered collection cycle: %d devices on %zu simulator ports, %d parallel reads, timeout %d ms, "
        "fail rate %.3f\n",
        devices, ports.size(), MeterCollection::DEFAULT_PARALLEL_READS, timeout_ms, fail_rate);
    // After sorting, ms[size/2] is the upper middle value for an even count. The list is never
    // empty, because cycles is at least 1.
    std::printf("  cycles %d: median %.1f ms, min %.1f ms, max %.1f ms; rows stored %d, failed reads %d\n",
                cycles, ms[ms.size() / 2], ms.front(), ms.back(), stored, failed);
    fs::remove_all(dir);
    return 0;
}
