// Times the device page's refresh (the device list, today's energy of every listed device and the
// table rebuild) on a seeded demo database, offscreen. Two days are measured: the demo set as seeded
// (half-hourly readings) and the same register after a whole day of live collection (one reading per
// device every 30 seconds, 2,880 a device). For comparison it also times the energy step alone, as
// one grouped reading and as one reading per device.
//
// Usage: bench_ui_pages_device [runs]   (default 50)

#include <fmt/format.h>

#include <QApplication>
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
#include <vector>

#include "base/common.h"
#include "base/datetime.h"
#include "base/logger.h"
#include "base/random_source.h"
#include "bench_support.h"
#include "bench_ui_support.h"
#include "core/device_manager.h"
#include "store/db_manager.h"
#include "store/init_data.h"
#include "store/init_db.h"
#include "ui/device_page.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"
#include "ui/theme.h"

namespace {

using namespace ergovant;
using bench::add_live_day;
namespace fs = std::filesystem;

struct Stats {
    double min = 0, median = 0, max = 0;
};

Stats time_runs(int runs, const std::function<void()>& fn) {
    std::vector<double> ms;
    fn();  // warm the statement cache and the page cache
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        fn();
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    const std::size_t n = ms.size();
    return {ms.front(), n % 2 ? ms[n / 2] : (ms[n / 2 - 1] + ms[n / 2]) / 2, ms.back()};
}

void print_row(const char* what, const Stats& s) {
    std::printf("  %-44s %9.2f %9.2f %9.2f\n", what, s.min, s.median, s.max);
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
    bench::UiBenchRun run(argc, argv, "bench-device-page");
    const fs::path& dir = run.dir();

    // The end of the day's working hours, so that today holds most of a day of readings.
    const DateTime now =
        DateTime{SystemClock().now().year, SystemClock().now().month, SystemClock().now().day, 23, 30, 0, 0};
    auto clock = std::make_shared<FixedClock>(now);
    auto db = bench::seeded_demo_db((dir / "bench.db").string(), *clock, 1);

    int code = 0;
    {
        QWidget root;
        MainWindowOptions options = bench::window_options(db, clock);
        MainWindow window(&root, get_logger("root"), options);
        root.show();
        window.show_page("device");
        auto* page = dynamic_cast<DevicePage*>(window.cached_page("device"));
        if (!page) {
            std::fprintf(stderr, "device page not created\n");
            return 1;
        }
        DeviceManager manager(db, clock);

        std::printf("device page refresh, %d runs (ms)               %9s %9s %9s\n", runs, "min", "median",
                    "max");
        for (int scenario = 0; scenario < 2; ++scenario) {
            if (scenario == 1) add_live_day(*db, now);
            const auto today_rows =
                sql_query_one(*db, "SELECT COUNT(*) FROM energy_data WHERE timestamp >= ?",
                              {now.date_only().timestamp_text()});
            std::printf("%s: %lld devices listed, %lld readings today, %lld readings in all\n",
                        scenario == 0 ? "demo set as seeded" : "after a day of live collection",
                        static_cast<long long>(page->table_rows().size()),
                        static_cast<long long>(value_as_int((*today_rows)[0]).value_or(0)),
                        static_cast<long long>(db->get_table_count("energy_data")));
            print_row("whole refresh (list, energy, table)", time_runs(runs, [&] { page->refresh(); }));
            print_row("  today's energy, one grouped reading",
                      time_runs(runs, [&] { manager.calculate_devices_energy_today(); }));
            print_row("  today's energy, one reading per device", time_runs(runs, [&] {
                          for (const QStringList& row : page->table_rows())
                              manager.calculate_device_energy_today(row[0].toLongLong());
                      }));
            // The page's figures must be those of the single-device operation.
            for (const QStringList& row : page->table_rows()) {
                const std::string single =
                    format_number(manager.calculate_device_energy_today(row[0].toLongLong()), 2);
                if (row[6].toStdString() != single) {
                    std::fprintf(stderr, "device %s: page shows %s, single reading gives %s\n",
                                 row[0].toStdString().c_str(), row[6].toStdString().c_str(), single.c_str());
                    code = 1;
                }
            }
        }
        std::printf("target: whole refresh < 50 ms\n");
    }
    db->close();
    return code;
}
