// Measures the window on the demo data set: the time from the start of the start-up sequence to the
// first painted window, and the time of one dashboard refresh while the collector thread runs.
//
// The program's own start sequence runs (tables, window, collector thread, event loop) on a fresh
// temporary database seeded with the demo set; the log goes nowhere. Without QT_QPA_PLATFORM the
// window is drawn offscreen; run with QT_QPA_PLATFORM=xcb and a DISPLAY to measure a real screen.
//
// With --db PATH the start runs on that existing database instead (a year of readings, say); the
// readings and alarms the run adds are deleted again at the end.
//
// Usage: bench_ui_dashboard [refreshes] [--db PATH]   (default 50 refreshes)

#include <fmt/format.h>
#include <spdlog/sinks/null_sink.h>

#include <QApplication>
#include <QChartView>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

#include "base/datetime.h"
#include "base/random_source.h"
#include "bench_support.h"
#include "core/energy_collector.h"
#include "store/db_manager.h"
#include "store/init_data.h"
#include "store/init_db.h"
#include "ui/app.h"
#include "ui/background_services.h"
#include "ui/dashboard_page.h"
#include "ui/main_window.h"

namespace {

using Steady = std::chrono::steady_clock;

double ms_since(Steady::time_point start) {
    return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

// Notes the moment a widget is first painted.
class PaintProbe final : public QObject {
public:
    explicit PaintProbe(Steady::time_point start) : start_(start) {}
    double first_paint_ms = -1;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && first_paint_ms < 0) first_paint_ms = ms_since(start_);
        return false;
    }

private:
    Steady::time_point start_;
};

struct Stats {
    double min, median, mean, max;
};

Stats stats_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const double mean = std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
    return {v.front(), v[v.size() / 2], mean, v.back()};
}

}  // namespace

int main(int argc, char** argv) {
    using namespace ergovant;
    using bench::QuietStdout;
    int refreshes = 50;
    std::string existing_db;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--db" && i + 1 < argc)
            existing_db = argv[++i];
        else
            refreshes = std::max(1, std::atoi(argv[i]));
    }
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");

    namespace fs = std::filesystem;
    std::random_device rd;
    const fs::path dir = fs::temp_directory_path() / fmt::format("ergovant-bench-ui-{}", rd());
    fs::create_directories(dir);
    std::shared_ptr<DatabaseManager> db;
    std::int64_t last_reading = 0, last_alarm = 0;
    const auto max_id = [&](const char* table) {
        const auto row = sql_query_one(*db, fmt::format("SELECT COALESCE(MAX(id), 0) AS id FROM {}", table));
        return row ? row->get_int("id").value_or(0) : 0;
    };
    if (!existing_db.empty()) {
        db = DatabaseManager::open_independent(existing_db);
        last_reading = max_id("energy_data");
        last_alarm = max_id("alarm_records");
    } else {
        db = bench::seeded_demo_db((dir / "energy_center.db").string(), SystemClock(), 12345);
    }
    const auto readings = db->get_table_count("energy_data");

    auto logger = std::make_shared<spdlog::logger>("root", std::make_shared<spdlog::sinks::null_sink_mt>());

    double construct_ms = 0, first_paint_ms = -1, charts_painted_ms = -1, first_cycle_wait_ms = 0;
    std::vector<double> refresh_ms, refresh_cpu_ms, refresh_paint_ms, paint_cpu_ms;
    std::int64_t history_points = 0;
    PaintProbe* root_probe = nullptr;
    PaintProbe* chart_probe = nullptr;

    const auto start = Steady::now();
    const auto clock = system_clock();
    BackgroundServices services(db, logger, clock, make_random_source(), {});
    StartupOptions options;
    options.logger = logger;
    options.db = db;
    options.clock = clock;
    options.services = &services;
    options.before_event_loop = [&](MainWindow& window) {
        construct_ms = ms_since(start);
        root_probe = new PaintProbe(start);
        chart_probe = new PaintProbe(start);
        window.root()->installEventFilter(root_probe);
        auto* page = dynamic_cast<DashboardPage*>(window.cached_page("dashboard"));
        page->region_chart->get_canvas()->viewport()->installEventFilter(chart_probe);

        QTimer::singleShot(0, [&, page, w = &window] {
            // First paint of the window and of its last chart.
            while (root_probe->first_paint_ms < 0 || chart_probe->first_paint_ms < 0) {
                QApplication::processEvents(QEventLoop::AllEvents, 10);
                if (ms_since(start) > 20000) break;
            }
            first_paint_ms = root_probe->first_paint_ms;
            charts_painted_ms = chart_probe->first_paint_ms;

            // The collector's first cycle, so that the power curve has this run's points too.
            const auto wait_start = Steady::now();
            while (w->energy_collector()->get_collect_stats().collect_count < 1 &&
                   ms_since(wait_start) < 20000)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            first_cycle_wait_ms = ms_since(wait_start);
            history_points =
                static_cast<std::int64_t>(w->energy_collector()->get_system_1h_history(60).size());

            for (int i = 0; i < refreshes; ++i) {
                const double cpu0 = bench::thread_cpu_ms();
                const auto t0 = Steady::now();
                page->refresh();
                refresh_ms.push_back(ms_since(t0));
                refresh_cpu_ms.push_back(bench::thread_cpu_ms() - cpu0);
                // The repaint that follows a refresh, as the event loop performs it; the charts'
                // replaced items are deleted when a timer's handler returns to the loop, which
                // processEvents() alone does not do.
                const double cpu1 = bench::thread_cpu_ms();
                QApplication::processEvents();
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                paint_cpu_ms.push_back(bench::thread_cpu_ms() - cpu1);
                refresh_paint_ms.push_back(ms_since(t0));
            }
            QApplication::closeAllWindows();
        });
    };

    int status = 0;
    {
        QuietStdout quiet;
        status = run_startup(argc, argv, options);
    }
    delete root_probe;
    delete chart_probe;

    std::printf("bench_ui_dashboard  platform=%s  readings=%lld  power-curve points=%lld\n",
                qgetenv("QT_QPA_PLATFORM").constData(), static_cast<long long>(readings),
                static_cast<long long>(history_points));
    std::printf("  start-up to window built (tables, window, first refresh, collector thread): %8.1f ms\n",
                construct_ms);
    std::printf("  start-up to first paint of the window:                                        %8.1f ms\n",
                first_paint_ms);
    std::printf("  start-up to first paint of the last chart:                                    %8.1f ms\n",
                charts_painted_ms);
    std::printf("  wait for the collector's first cycle after that:                              %8.1f ms\n",
                first_cycle_wait_ms);
    if (!refresh_ms.empty()) {
        const auto row = [](const char* what, const Stats& st) {
            std::printf("  %-34s min %7.2f  median %7.2f  mean %7.2f  max %7.2f ms\n", what, st.min,
                        st.median, st.mean, st.max);
        };
        std::printf("  %d dashboard refreshes:\n", refreshes);
        row("refresh, wall", stats_of(refresh_ms));
        row("refresh, event-loop thread CPU", stats_of(refresh_cpu_ms));
        row("repaint after it, thread CPU", stats_of(paint_cpu_ms));
        row("refresh + repaint, wall", stats_of(refresh_paint_ms));
    }
    if (!existing_db.empty()) {
        sql_execute(*db, "DELETE FROM energy_data WHERE id > ?", {last_reading});
        sql_execute(*db, "DELETE FROM alarm_records WHERE id > ?", {last_alarm});
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return status;
}
