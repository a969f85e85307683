// Times every operation of the PUE calculator and the strategy engine on a freshly seeded demo
// database: 40 devices, 30 days of half-hourly readings (57,600 rows), 720 hourly PUE records, one
// default tariff and three strategies. The clock stands at 23:10 on the last demo day, so the night
// branch of the server-sleep strategy and today's rows are exercised.
//
// Prints, per operation, the median and the slowest of `repeats` calls (default 200), in ms.
// Usage: bench_analytics_pue_strategy [repeats]

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/datetime.h"
#include "base/random_source.h"
#include "core/pue_calculator.h"
#include "core/strategy_engine.h"
#include "store/db_manager.h"
#include "store/init_data.h"
#include "store/init_db.h"

namespace {

using namespace ergovant;

// One table row with wall-clock figures only; this command records no CPU time.
struct Timing {
    std::string name;
    double median_ms;
    double max_ms;
};

// Runs op `repeats` times, sorts the wall times, and returns the upper middle sample as the median
// and the last sample as the maximum; main clamps repeats to at least 1, so the vector is never
// empty when indexed.
Timing time_it(const std::string& name, int repeats, const std::function<void()>& op) {
    std::vector<double> ms;
    ms.reserve(static_cast<std::size_t>(repeats));
    for (int i = 0; i < repeats; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        op();
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    return {name, ms[ms.size() / 2], ms.back()};
}

}  // namespace

int main(int argc, char** argv) {
    // A count that atoi cannot read becomes 0 and is lifted to 1.
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    namespace fs = std::filesystem;
    std::random_device rd;
    // The random_device suffix keeps concurrent runs out of each other's folders.
    const fs::path dir = fs::temp_directory_path() / fmt::format("ergovant-bench-analytics-{}", rd());
    fs::create_directories(dir);

    const DateTime end{2026, 3, 15, 23, 0, 0};
    auto db = DatabaseManager::open_independent((dir / "bench.db").string());
    {
        std::fflush(stdout);
        // The seed is fixed, so every run builds identical readings, PUE records and strategies.
        init_database(db);  // the reports go to standard output; the figures follow them
        MersenneRandomSource random(42);
        FixedClock seed_clock(end);
        insert_demo_data(db, seed_clock, random);
    }
    // Adding 600 seconds to 23:00 keeps the date of the last seeded day, so today's rows exist
    // when the operations run.
    auto clock = std::make_shared<FixedClock>(end.add_seconds(600));
    PUECalculator pue(db, clock);
    StrategyEngine engine(db, clock);

    // The sink is summed from sizes and booleans; being volatile, each update is performed and the
    // results cannot be optimised away.
    volatile std::size_t sink = 0;  // keeps the results alive
    std::vector<Timing> rows;
    rows.push_back(time_it("calculate_current_pue", repeats,
                           [&] { sink = sink + pue.calculate_current_pue().pue_value.has_value(); }));
    rows.push_back(
        time_it("get_pue_level", repeats, [&] { sink = sink + pue.get_pue_level(1.45).level_name.size(); }));
    rows.push_back(
        time_it("get_pue_history(7)", repeats, [&] { sink = sink + pue.get_pue_history(7).size(); }));
    rows.push_back(
        time_it("get_daily_avg_pue(7)", repeats, [&] { sink = sink + pue.get_daily_avg_pue(7).size(); }));
    rows.push_back(
        time_it("get_daily_avg_pue(30)", repeats, [&] { sink = sink + pue.get_daily_avg_pue(30).size(); }));
    rows.push_back(time_it("get_pue_breakdown_by_device_type", repeats,
                           [&] { sink = sink + pue.get_pue_breakdown_by_device_type().breakdown.size(); }));
    rows.push_back(time_it("get_pue_optimization_suggestions", repeats,
                           [&] { sink = sink + pue.get_pue_optimization_suggestions(1.45).size(); }));
    rows.push_back(
        time_it("get_all_strategies", repeats, [&] { sink = sink + engine.get_all_strategies().size(); }));
    rows.push_back(time_it("get_enabled_strategies", repeats,
                           [&] { sink = sink + engine.get_enabled_strategies().size(); }));
    rows.push_back(time_it("execute_ac_temperature_strategy", repeats,
                           [&] { sink = sink + engine.execute_ac_temperature_strategy(0.6).action.size(); }));
    rows.push_back(time_it("execute_server_sleep_strategy", repeats,
                           [&] { sink = sink + engine.execute_server_sleep_strategy().suggestion.size(); }));
    // The hour 23 matches the hour of the fixed clock.
    rows.push_back(time_it("execute_valley_price_strategy", repeats, [&] {
        sink = sink + engine.execute_valley_price_strategy(23).suggestion.size();
    }));
    rows.push_back(time_it("get_strategy_energy_saving_today", repeats, [&] {
        sink = sink + engine.get_strategy_energy_saving_today().breakdown.size();
    }));
    rows.push_back(time_it("get_savings_history(7)", repeats,
                           [&] { sink = sink + engine.get_savings_history(7).size(); }));
    rows.push_back(time_it("get_savings_history(30)", repeats,
                           [&] { sink = sink + engine.get_savings_history(30).size(); }));

    // These three results are computed once after the timed loops and feed only the sanity line.
    const auto current = pue.calculate_current_pue();
    const auto today = engine.get_strategy_energy_saving_today();
    const auto sleep = engine.execute_server_sleep_strategy();
    print_line("");
    print_line(fmt::format("energy_data rows: {}, pue_records rows: {}, repeats: {}",
                           db->get_table_count("energy_data"), db->get_table_count("pue_records"), repeats));
    // value_or prints 0 when no current PUE could be computed.
    print_line(fmt::format("sanity: PUE {}, IT {} kW, total {} kW; can sleep {} of {}; today's saving {} kWh",
                           current.pue_value.value_or(0.0), current.it_power, current.total_power,
                           sleep.can_sleep_count, sleep.running_servers, today.total_saving_kwh));
    print_line(fmt::format("{:<36} {:>12} {:>12}", "operation", "median (ms)", "max (ms)"));
    for (const auto& r : rows)
        print_line(fmt::format("{:<36} {:>12.3f} {:>12.3f}", r.name, r.median_ms, r.max_ms));

    db->close();
    std::error_code ec;
    // A failure to remove the folder is recorded in ec and does not throw.
    fs::remove_all(dir, ec);
    // Reading the volatile sink in the exit status keeps its updates; the program returns 1 only
    // if the sum equals the largest size_t.
    return sink == static_cast<std::size_t>(-1) ? 1 : 0;
}
