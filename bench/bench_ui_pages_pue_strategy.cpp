// Times the refresh of the PUE page and of the strategy page on a seeded demo database, offscreen.
// Two databases are measured: the demo set as seeded (40 devices, 30 days of half-hourly readings
// and hourly PUE records) and the same after a whole day of live collection (one reading per device
// every 30 seconds). Each page is timed by its refresh alone and by its refresh followed by a paint
// of the whole page (what the user waits for); the PUE page also by its switch to the 30-day trend.
// Each row gives the wall time and the CPU time of the event-loop thread (the latter does not count
// the waiting that other processes on a busy machine cause).
// The clock stands at 23:30, inside the night window, so that the sleep strategy does its full work.
//
// Usage: bench_ui_pages_pue_strategy [runs]   (default 50)

#include <fmt/format.h>

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/datetime.h"
#include "base/logger.h"
#include "base/random_source.h"
#include "bench_support.h"
#include "bench_ui_support.h"
#include "core/pue_calculator.h"
#include "core/strategy_engine.h"
#include "store/db_manager.h"
#include "store/init_data.h"
#include "store/init_db.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"
#include "ui/pue_page.h"
#include "ui/strategy_page.h"
#include "ui/theme.h"

namespace {

using namespace ergovant;
using bench::add_live_day;
namespace fs = std::filesystem;

struct Stats {
    double min = 0, median = 0, max = 0;
};

Stats stats_of(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    const std::size_t n = ms.size();
    return {ms.front(), n % 2 ? ms[n / 2] : (ms[n / 2 - 1] + ms[n / 2]) / 2, ms.back()};
}

// Wall time and thread CPU time of each run. Between runs the objects that the charts handed to the
// event loop for deletion go, as the event loop would let them go.
std::pair<Stats, Stats> time_runs(int runs, const std::function<void()>& fn) {
    std::vector<double> wall, cpu;
    fn();  // warm the statement cache and the page cache
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (int i = 0; i < runs; ++i) {
        const double cpu0 = bench::thread_cpu_ms();
        const auto t0 = std::chrono::steady_clock::now();
        fn();
        wall.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        cpu.push_back(bench::thread_cpu_ms() - cpu0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return {stats_of(wall), stats_of(cpu)};
}

void print_row(const char* what, const std::pair<Stats, Stats>& s) {
    std::printf("  %-46s %8.2f %8.2f %8.2f | %8.2f %8.2f\n", what, s.first.min, s.first.median, s.first.max,
                s.second.min, s.second.median);
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
    bench::UiBenchRun run(argc, argv, "bench-pue-strategy");
    const fs::path& dir = run.dir();

    const DateTime today = SystemClock().now().date_only();
    const DateTime now{today.year, today.month, today.day, 23, 30, 0, 0};
    auto clock = std::make_shared<FixedClock>(now);
    auto db = bench::seeded_demo_db((dir / "bench.db").string(), *clock, 1);

    int code = 0;
    {
        QWidget root;
        root.resize(1280, 800);
        MainWindowOptions options = bench::window_options(db, clock);
        MainWindow window(&root, get_logger("root"), options);
        root.show();
        window.show_page("pue");
        window.show_page("strategy");
        auto* pue = dynamic_cast<PuePage*>(window.cached_page("pue"));
        auto* strategy = dynamic_cast<StrategyPage*>(window.cached_page("strategy"));
        if (!pue || !strategy) {
            std::fprintf(stderr, "pages not created\n");
            return 1;
        }

        std::printf("%-48s %8s %8s %8s | %8s %8s\n",
                    fmt::format("{} runs, wall and thread CPU (ms)", runs).c_str(), "min", "median", "max",
                    "cpu min", "cpu med");
        for (int scenario = 0; scenario < 2; ++scenario) {
            if (scenario == 1) add_live_day(*db, now);
            std::printf("%s: %lld readings, %lld PUE records\n",
                        scenario == 0 ? "demo set as seeded" : "after a day of live collection",
                        static_cast<long long>(db->get_table_count("energy_data")),
                        static_cast<long long>(db->get_table_count("pue_records")));

            // The reading side alone, the same calls as one refresh of each page makes.
            const PUECalculator& calculator = *window.pue_calculator();
            print_row(
                "PUE calculator calls of one refresh", time_runs(runs, [&] {
                    calculator.calculate_current_pue();
                    calculator.get_daily_avg_pue(7);
                    calculator.get_pue_breakdown_by_device_type();
                    calculator.get_pue_optimization_suggestions(calculator.calculate_current_pue().pue_value);
                }));
            const StrategyEngine& engine = *window.strategy_engine();
            print_row("strategy engine calls of one refresh", time_runs(runs, [&] {
                          engine.get_enabled_strategies();
                          engine.get_strategy_energy_saving_today();
                          engine.get_savings_history(7);
                          engine.execute_ac_temperature_strategy(Value(0.6), Value());
                          engine.execute_server_sleep_strategy();
                          engine.execute_valley_price_strategy(now.hour);
                          engine.get_savings_history(7);
                      }));

            window.show_page("pue");
            print_row("PUE page refresh (7-day trend)", time_runs(runs, [&] { pue->refresh(); }));
            print_row("PUE page refresh and paint", time_runs(runs, [&] {
                          pue->refresh();
                          (void)pue->grab();
                      }));
            print_row("PUE page switch 30 and back (2 trend redraws)", time_runs(runs, [&] {
                          pue->_switch_trend_days(30);
                          pue->_switch_trend_days(7);
                      }));
            pue->_switch_trend_days(30);
            print_row("PUE page refresh (30-day trend)", time_runs(runs, [&] { pue->refresh(); }));
            pue->_switch_trend_days(7);

            window.show_page("strategy");
            print_row("strategy page refresh", time_runs(runs, [&] { strategy->refresh(); }));
            print_row("strategy page refresh and paint", time_runs(runs, [&] {
                          strategy->refresh();
                          (void)strategy->grab();
                      }));
        }
        std::printf("target: each refresh < 50 ms\n");
        if (pue->findChild<QLabel*>("pueBigLabel")->text() == "--" ||
            strategy->findChild<QLabel*>("enabledCountLabel")->text() == "--") {
            std::fprintf(stderr, "the pages showed no figures: the measurement is void\n");
            code = 1;
        }
    }
    db->close();
    return code;
}
