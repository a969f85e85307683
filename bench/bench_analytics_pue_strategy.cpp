// Times every operation of the PUE calculator and the strategy engine on a database the size of the
// demo data set: 40 devices, 30 days of half-hourly readings (57,600 rows), 720 hourly PUE records,
// one default tariff and three strategies. The clock stands at 23:10 on the last day, so the night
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

#include "core/pue_calculator.h"
#include "core/strategy_engine.h"
#include "database/db_manager.h"
#include "database/init_db.h"
#include "utils/console.h"
#include "utils/datetime.h"
#include "utils/random_source.h"

namespace {

using namespace ergovant;

struct DeviceSpec {
    const char* type;
    int count;
    double rated_kw;
};

// 40 devices, in the proportions of a small data centre (a PUE of about 1.5).
const std::vector<DeviceSpec> kDevices = {
    {"服务器", 24, 6.0}, {"精密空调", 6, 8.0}, {"UPS主机", 2, 6.0},  {"配电柜", 3, 2.0},
    {"冷却塔", 1, 4.0},  {"新风系统", 1, 2.0}, {"照明系统", 2, 1.0}, {"安防系统", 1, 0.5},
};

void seed(DatabaseManager& db, const DateTime& end, RandomSource& random) {
    std::vector<Params> devices;
    std::vector<std::pair<int, DeviceSpec>> ids;
    int id = 0;
    for (const auto& kind : kDevices) {
        for (int i = 0; i < kind.count; ++i) {
            ++id;
            devices.push_back({id, fmt::format("DEV-{:02d}", id), kind.type,
                               fmt::format("机房{}", "ABC"[id % 3]), kind.rated_kw, "运行中",
                               end.add_days(-30).timestamp_text()});
            ids.emplace_back(id, kind);
        }
    }
    db.executemany(
        "INSERT INTO devices (id, name, device_type, location, rated_power, status, created_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?)",
        devices);

    std::vector<Params> readings;
    readings.reserve(1440 * ids.size());
    std::vector<double> running_kwh(ids.size() + 1, 0.0);
    const DateTime start = end.add_days(-30);
    for (int slot = 1; slot <= 1440; ++slot) {
        const DateTime at = start.add_seconds(std::int64_t{slot} * 1800);
        const double day_factor = (at.hour >= 9 && at.hour < 22) ? 0.75 : 0.5;
        for (const auto& [device_id, kind] : ids) {
            const double kw = kind.rated_kw * day_factor * random.uniform(0.85, 1.15);
            running_kwh[device_id] += kw * 0.5;
            readings.push_back({device_id, kw, kw * 0.3, 380.0, kw / 0.38, 0.95, running_kwh[device_id],
                                at.timestamp_text()});
        }
    }
    db.executemany(
        "INSERT INTO energy_data (device_id, active_power, reactive_power, voltage, current, power_factor, "
        "energy_kwh, timestamp) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        readings);

    std::vector<Params> pue;
    for (int h = 1; h <= 720; ++h) {
        const DateTime at = end.add_seconds(-std::int64_t{720 - h} * 3600);
        const double it_kw = 100.0 * random.uniform(0.9, 1.1);
        const double value = random.uniform(1.35, 1.65);
        pue.push_back({value, it_kw, it_kw * value, at.date_text(), at.hour});
    }
    db.executemany(
        "INSERT INTO pue_records (pue_value, it_power, total_power, record_date, record_hour) VALUES (?, ?, "
        "?, ?, ?)",
        pue);

    db.execute(
        "INSERT INTO electricity_price (price_name, peak_price, valley_price, flat_price, peak_hours, "
        "valley_hours, "
        "is_default) VALUES (?, ?, ?, ?, ?, ?, ?)",
        {"默认峰谷电价", 1.2, 0.4, 0.8, "9-12,14-17,19-22", "23-7", 1});
    for (const char* type : {"空调调节", "服务器休眠", "峰谷调度"})
        db.execute(
            "INSERT INTO energy_strategy (strategy_name, strategy_type, is_enabled, config_json, created_at) "
            "VALUES (?, ?, 1, '{}', ?)",
            {std::string(type) + "策略", type, end.timestamp_text()});
}

struct Timing {
    std::string name;
    double median_ms;
    double max_ms;
};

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
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    namespace fs = std::filesystem;
    std::random_device rd;
    const fs::path dir = fs::temp_directory_path() / fmt::format("ergovant-bench-analytics-{}", rd());
    fs::create_directories(dir);

    const DateTime end{2026, 3, 15, 23, 0, 0};
    auto db = DatabaseManager::open_independent((dir / "bench.db").string());
    {
        std::fflush(stdout);
        init_database(db);  // its report goes to standard output; the figures follow it
        MersenneRandomSource random(42);
        seed(*db, end, random);
    }
    auto clock = std::make_shared<FixedClock>(end.add_seconds(600));
    PUECalculator pue(db, clock);
    StrategyEngine engine(db, clock);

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

    const auto current = pue.calculate_current_pue();
    const auto today = engine.get_strategy_energy_saving_today();
    const auto sleep = engine.execute_server_sleep_strategy();
    print_line("");
    print_line(fmt::format("energy_data rows: {}, pue_records rows: {}, repeats: {}",
                           db->get_table_count("energy_data"), db->get_table_count("pue_records"), repeats));
    print_line(fmt::format("sanity: PUE {}, IT {} kW, total {} kW; can sleep {} of {}; today's saving {} kWh",
                           current.pue_value.value_or(0.0), current.it_power, current.total_power,
                           sleep.can_sleep_count, sleep.running_servers, today.total_saving_kwh));
    print_line(fmt::format("{:<36} {:>12} {:>12}", "operation", "median (ms)", "max (ms)"));
    for (const auto& r : rows)
        print_line(fmt::format("{:<36} {:>12.3f} {:>12.3f}", r.name, r.median_ms, r.max_ms));

    db->close();
    std::error_code ec;
    fs::remove_all(dir, ec);
    return sink == static_cast<std::size_t>(-1) ? 1 : 0;
}
