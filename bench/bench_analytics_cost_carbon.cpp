// Times every operation of the cost calculator, the carbon manager and the energy predictor on a
// freshly seeded demo database: 40 devices, 30 days of half-hourly readings (57,600 rows), 30 daily
// carbon records and one default tariff. The clock stands at 23:10 on the last demo day.
//
// Prints, per operation, the median and the slowest of `repeats` calls (default 200) and the median
// CPU time of the calling thread, in ms. The two
// operations marked "writes" commit a row per call, so their figures include the disk sync.
// Usage: bench_analytics_cost_carbon [repeats]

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
#include "bench_support.h"
#include "core/carbon_manager.h"
#include "core/cost_calculator.h"
#include "core/predictor.h"
#include "store/db_manager.h"
#include "store/init_data.h"
#include "store/init_db.h"

namespace {

using namespace ergovant;

struct Timing {
    std::string name;
    double median_ms;
    double max_ms;
    double cpu_median_ms;
};

// Wall time and the CPU time of this thread: on a machine shared with other work the wall time
// includes waiting for a core, the CPU time does not.
Timing time_it(const std::string& name, int repeats, const std::function<void()>& op) {
    // Wall and CPU samples go into separate vectors and are sorted separately, so the reported
    // median wall time and median CPU time may come from different calls.
    std::vector<double> ms, cpu;
    ms.reserve(static_cast<std::size_t>(repeats));
    cpu.reserve(static_cast<std::size_t>(repeats));
    for (int i = 0; i < repeats; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        // The CPU reading starts just after the wall clock and is closed before the wall clock is
        // read again, so the wall figure also covers the two CPU clock reads.
        const double c0 = bench::thread_cpu_ms();
        op();
        cpu.push_back(bench::thread_cpu_ms() - c0);
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    std::sort(cpu.begin(), cpu.end());
    // Indexing needs at least one sample, which main ensures by clamping repeats to 1 or more;
    // with an even count the median is the upper middle value, e.g. index 100 of the 200 sorted
    // samples.
    return {name, ms[ms.size() / 2], ms.back(), cpu[cpu.size() / 2]};
}

}  // namespace

int main(int argc, char** argv) {
    // atoi yields 0 for text that is not a number, and max lifts 0 or a negative count to 1, so
    // "abc" times each operation once.
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    namespace fs = std::filesystem;
    std::random_device rd;
    // The random_device suffix gives each run its own folder, so two runs at once do not share a
    // database file.
    const fs::path dir = fs::temp_directory_path() / fmt::format("ergovant-bench-cost-carbon-{}", rd());
    fs::create_directories(dir);

    const DateTime end{2026, 3, 15, 23, 0, 0};
    auto db = DatabaseManager::open_independent((dir / "bench.db").string());
    {
        // Anything already buffered on standard output is printed before the seeding reports
        // start.
        std::fflush(stdout);
        init_database(db);  // the reports go to standard output; the figures follow them
        // A fixed seed makes every run insert the same readings, so figures from different runs
        // time the same data.
        MersenneRandomSource random(42);
        FixedClock seed_clock(end);
        insert_demo_data(db, seed_clock, random);
    }
    // Ten minutes past 23:00 stays on the same date, so `today` names the last seeded day and the
    // daily operations read real rows.
    auto clock = std::make_shared<FixedClock>(end.add_seconds(600));
    CostCalculator cost(db, clock);
    CarbonManager carbon(db, clock);
    EnergyPredictor predictor(db, clock);
    const std::string today = clock->now().date_text();

    volatile double sink = 0;  // keeps the results alive
    std::vector<Timing> rows;
    // Each operation returns a double that is added to the volatile sink, so its result is used;
    // op is captured by reference and stays alive for the whole time_it call.
    const auto add = [&](const std::string& name, const std::function<double()>& op) {
        rows.push_back(time_it(name, repeats, [&] { sink = sink + op(); }));
    };

    add("cost: get_default_price", [&] { return cost.get_default_price().peak_price; });
    add("cost: get_all_price_plans", [&] { return double(cost.get_all_price_plans().size()); });
    add("cost: calculate_daily_cost", [&] { return cost.calculate_daily_cost(today).total_cost; });
    add("cost: get_today_cost", [&] { return cost.get_today_cost(); });
    add("cost: calculate_monthly_cost (Feb)",
        [&] { return cost.calculate_monthly_cost(2026, 2).total_cost; });
    add("cost: get_this_month_cost", [&] { return cost.get_this_month_cost(); });
    add("cost: calculate_months_cost (Feb+Mar)", [&] {
        return double(cost.calculate_months_cost({{2026, 2}, {2026, 3}}).size());
    });
    add("cost: get_cost_comparison", [&] { return cost.get_cost_comparison().cost_per_it_kw; });
    add("cost: get_cost_history(7)", [&] { return double(cost.get_cost_history(7).size()); });
    add("cost: get_cost_history(30)", [&] { return double(cost.get_cost_history(30).size()); });
    add("cost: get_hourly_cost_breakdown",
        [&] { return double(cost.get_hourly_cost_breakdown(today).size()); });

    add("carbon: get_carbon_factor", [&] { return carbon.get_carbon_factor(); });
    // This is timed before the read-only carbon getters below, so those run against a database
    // that already holds today's written record.
    add("carbon: calculate_daily_carbon (writes)",
        [&] { return carbon.calculate_daily_carbon(today).carbon_kg; });
    add("carbon: get_today_carbon", [&] { return carbon.get_today_carbon(); });
    add("carbon: get_this_month_carbon", [&] { return carbon.get_this_month_carbon(); });
    add("carbon: get_this_year_carbon", [&] { return carbon.get_this_year_carbon(); });
    add("carbon: get_carbon_progress", [&] { return carbon.get_carbon_progress().progress_percent; });
    // Both green-electricity reads are timed before add_green_electricity, so they do not see the
    // 0.001 added on every call of that later operation.
    add("carbon: get_green_electricity_today", [&] { return carbon.get_green_electricity_today(); });
    add("carbon: get_green_electricity_month", [&] { return carbon.get_green_electricity_month(); });
    add("carbon: get_carbon_history(30)", [&] { return double(carbon.get_carbon_history(30).size()); });
    add("carbon: get_monthly_carbon_this_year",
        [&] { return double(carbon.get_monthly_carbon_this_year().size()); });
    // Each call adds 0.001 for today, so 200 repeats add 0.2 in total before the sanity line is
    // printed.
    add("carbon: add_green_electricity (writes)",
        [&] { return double(carbon.add_green_electricity(today, 0.001)); });

    // Only the first predicted value is taken, which keeps the sink update the same size whatever
    // the length of the prediction.
    add("predict: predict_next_24h_moving_average",
        [&] { return predictor.predict_next_24h_moving_average()[0]; });
    add("predict: predict_monthly_trend(12)",
        [&] { return double(predictor.predict_monthly_trend().size()); });
    add("predict: predict_future_3months_linear",
        [&] { return double(predictor.predict_future_3months_linear().size()); });
    add("predict: calculate_daily_growth_rate", [&] { return predictor.calculate_daily_growth_rate(); });
    add("predict: predict_capacity_warning",
        [&] { return predictor.predict_capacity_warning().limit_percent; });
    // Index 23 reads the last of the 24 hourly values that the history returns.
    add("predict: get_24h_history", [&] { return predictor.get_24h_history()[23]; });
    add("predict: compare_prediction_vs_actual",
        [&] { return predictor.compare_prediction_vs_actual().mae; });

    // The sanity figures are computed once, outside timing, and include everything the two writing
    // operations stored.
    const auto month = cost.calculate_monthly_cost(2026, 3);
    const auto cmp = cost.get_cost_comparison();
    const auto growth = predictor.calculate_daily_growth_rate();
    print_line("");
    print_line(fmt::format("energy_data rows: {}, carbon_records rows: {}, repeats: {}",
                           db->get_table_count("energy_data"), db->get_table_count("carbon_records"),
                           repeats));
    print_line(
        fmt::format("sanity: March cost {} yuan ({} peak / {} valley / {} flat kWh), IT load {} kW, "
                    "today's carbon {} kg, growth {} %/day",
                    month.total_cost, month.peak_kwh, month.valley_kwh, month.flat_kwh, cmp.it_load_kw,
                    carbon.get_today_carbon(), growth));
    print_line(fmt::format("{:<44} {:>12} {:>12} {:>16}", "operation", "median (ms)", "max (ms)",
                           "median CPU (ms)"));
    for (const auto& r : rows)
        print_line(fmt::format("{:<44} {:>12.3f} {:>12.3f} {:>16.3f}", r.name, r.median_ms, r.max_ms,
                               r.cpu_median_ms));

    db->close();
    // The error_code overload keeps a failed removal of the temporary folder from throwing at
    // exit.
    std::error_code ec;
    fs::remove_all(dir, ec);
    // Reading the volatile sink in the exit status stops its updates from being dropped; the
    // program exits 1 only if the sum is exactly -1.0.
    return sink == -1.0 ? 1 : 0;
}
