// How the program behaves after N days of collection at the live rate: 40 devices (or a register of
// --devices D), one reading each every 30 seconds (115,200 readings a day for the demo's 40, about
// 42 million a year; 2.88 million a day for 1,000 devices).
//
// Builds (or reuses) a database holding the demo register, tariff, settings, strategies, PUE
// records and alarms of the demo data set, with the demo's half-hourly readings replaced by N
// days of 30-second readings that end at the as-of moment, and one carbon record per filled day
// (what the dashboard leaves behind when it is open every day). Then it times, each R times after
// one untimed warm-up, the refresh of the eleven pages offscreen (including the repaint that follows),
// the analytics operations those pages and the headless report use, one alarm patrol and one
// collection cycle, and prints their medians: the wall time and the CPU time of the window thread
// (on a shared machine the wall time also holds the waits for a processor), and at the end the
// peak resident memory of the process.
//
// Usage: bench_ui_live_volume [--days N] [--devices D] [--runs R] [--as-of "YYYY-MM-DD HH:MM:SS"]
//                             [--db PATH] [--keep]
//   --days   days of readings (default 30)
//   --devices  a register of D devices laid out as the demo's (its types, rooms and cabinets in the
//            same proportions, names such as SRV-0001) in place of the demo's 40 (default)
//   --runs   timed runs per operation (default 5)
//   --as-of  the clock of every operation and the last reading (default 2026-12-31 23:59:30, so
//            that "this month" and, at 365 days, "this year" are full); rounded down to :00/:30
//   --db     the database file (default a file in a temporary folder)
//   --keep   leave the file in place at the end (a file that existed before the run is always
//            left). A file at PATH built by this command with the same days, register, as-of and
//            schema is reused, one with others is rebuilt; a file not built by this command is refused.
//
// The collection cycle and the patrol write; the readings and alarms they add are deleted at the
// end, so a kept file stays as built.

#include <fmt/format.h>
#include <spdlog/sinks/null_sink.h>
#include <sqlite3.h>

#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/datetime.h"
#include "base/logger.h"
#include "base/random_source.h"
#include "bench_support.h"
#include "bench_ui_support.h"
#include "core/alarm_engine.h"
#include "core/carbon_manager.h"
#include "core/cost_calculator.h"
#include "core/device_manager.h"
#include "core/energy_collector.h"
#include "core/energy_overview.h"
#include "core/energy_statistics.h"
#include "core/predictor.h"
#include "core/pue_calculator.h"
#include "core/strategy_engine.h"
#include "core/system_log.h"
#include "store/db_manager.h"
#include "store/init_data.h"
#include "store/init_db.h"
#include "ui/dialogs.h"
#include "ui/log_page.h"
#include "ui/main_window.h"
#include "ui/page.h"
#include "ui/stats_page.h"

// Checkouts from before the hourly roll-ups have no such header: the database is then built and
// measured without them, which gives the figures to compare against.
#if __has_include("store/energy_rollup.h")
#include "store/energy_rollup.h"
#define ERGOVANT_BENCH_ROLLUPS 1
#else
#define ERGOVANT_BENCH_ROLLUPS 0
#endif

namespace {

using namespace ergovant;
using bench::QuietStdout;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

constexpr int kCycleSeconds = 30;
constexpr int kCyclesPerDay = 86400 / kCycleSeconds;
constexpr const char* kMarkerTable = "bench_live_volume";
constexpr const char* kSchemaVariant = ERGOVANT_BENCH_ROLLUPS ? "rollups" : "plain";

double seconds_since(Steady::time_point t0) {
    return std::chrono::duration<double>(Steady::now() - t0).count();
}

struct Options {
    int days = 30;
    int devices = 0;  // 0: the demo register
    int runs = 5;
    DateTime as_of{2026, 12, 31, 23, 59, 30, 0};
    std::optional<std::string> db;
    bool keep = false;
};

[[noreturn]] void usage(const std::string& problem) {
    std::fprintf(stderr,
                 "%s\nusage: bench_ui_live_volume [--days N] [--devices D] [--runs R] [--as-of \"YYYY-MM-DD "
                 "HH:MM:SS\"] "
                 "[--db PATH] [--keep]\n",
                 problem.c_str());
    std::exit(2);
}

Options parse_options(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage(arg + " needs a value");
            return argv[++i];
        };
        const auto count = [&](int low, int high) {
            const std::string text = value();
            char* end = nullptr;
            const long n = std::strtol(text.c_str(), &end, 10);
            if (end == text.c_str() || *end != '\0' || n < low || n > high)
                usage(fmt::format("{} must be a whole number from {} to {}", arg, low, high));
            return static_cast<int>(n);
        };
        if (arg == "--days") {
            o.days = count(1, 3660);
        } else if (arg == "--devices") {
            o.devices = count(1, 100000);
        } else if (arg == "--runs") {
            o.runs = count(1, 1000);
        } else if (arg == "--as-of") {
            const auto at = DateTime::parse_timestamp(value());
            if (!at) usage("--as-of must read \"YYYY-MM-DD HH:MM:SS\"");
            o.as_of = *at;
        } else if (arg == "--db") {
            o.db = value();
        } else if (arg == "--keep") {
            o.keep = true;
        } else {
            usage("unknown argument " + arg);
        }
    }
    // The collector's grid: every reading falls on :00 or :30.
    o.as_of.second = o.as_of.second < 30 ? 0 : 30;
    o.as_of.microsecond = 0;
    return o;
}

// ---- the database ----------------------------------------------------------------------------------

struct Marker {
    int days = 0;
    int devices = 0;  // 0: the demo register
    std::string as_of;
    std::string variant;
    bool complete = false;
    std::int64_t readings = 0;
    double fill_s = 0, rollup_s = -1, carbon_s = 0;
};

// The build record this command leaves in its files; none for a file it did not make (or no
// database at all).
std::optional<Marker> read_marker(const std::string& path) {
    sqlite3* c = nullptr;
    std::optional<Marker> marker;
    if (sqlite3_open_v2(path.c_str(), &c, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        // Files from before --devices have no such column: they hold the demo register.
        const auto select = [&](const char* devices) {
            const std::string sql = fmt::format(
                "SELECT days, as_of, variant, complete, readings, fill_s, rollup_s, carbon_s, {} FROM {}",
                devices, kMarkerTable);
            return sqlite3_prepare_v2(c, sql.c_str(), -1, &st, nullptr) == SQLITE_OK;
        };
        if ((select("devices") || select("0")) && sqlite3_step(st) == SQLITE_ROW) {
            Marker m;
            m.days = sqlite3_column_int(st, 0);
            m.as_of = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
            m.variant = reinterpret_cast<const char*>(sqlite3_column_text(st, 2));
            m.complete = sqlite3_column_int(st, 3) != 0;
            m.readings = sqlite3_column_int64(st, 4);
            m.fill_s = sqlite3_column_double(st, 5);
            m.rollup_s = sqlite3_column_double(st, 6);
            m.carbon_s = sqlite3_column_double(st, 7);
            m.devices = sqlite3_column_int(st, 8);
            marker = m;
        }
        sqlite3_finalize(st);
    }
    sqlite3_close_v2(c);
    return marker;
}

void remove_database_files(const std::string& path) {
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(path + suffix, ec);
}

void exec_or_throw(sqlite3* c, const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(c, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        const std::string message = err ? err : "unknown error";
        sqlite3_free(err);
        throw std::runtime_error(sql + ": " + message);
    }
}

struct FleetDevice {
    std::int64_t id;
    std::string type;
    double rated;
    double bias;  // a device's own lasting deviation from its kind's load
};

// Load of a device (a fraction of its rated power) at a second of the day: the ranges of the
// collector's model, but following the day smoothly (lowest about 03:00, highest about 15:00)
// instead of jumping at fixed hours, so that hourly figures look like a real room's.
double load_of(const FleetDevice& d, double second_of_day, std::mt19937_64& rng) {
    static constexpr double kPi = 3.14159265358979323846;
    const double hour = second_of_day / 3600.0;
    const double day = 0.5 - 0.5 * std::cos(2 * kPi * (hour - 3.0) / 24.0);  // 0 at 03:00, 1 at 15:00
    std::uniform_real_distribution<double> noise(-0.03, 0.03);
    double load;
    if (d.type == "服务器") {
        load = 0.40 + 0.30 * day + d.bias;
    } else if (d.type == "精密空调") {
        load = 0.50 + 0.32 * day + d.bias;
    } else if (d.type == "UPS主机") {
        load = 0.08 + 0.04 * day;
    } else if (d.type == "配电柜") {
        load = 0.05 + 0.02 * day;
    } else if (d.type == "冷却塔") {
        load = 0.35 + 0.25 * day + d.bias;
    } else if (d.type == "新风系统") {
        load = 0.27 + 0.23 * day;
    } else if (d.type == "照明系统") {
        load = hour >= 8 && hour < 20 ? 0.88 : 0.10;
    } else if (d.type == "安防系统") {
        load = 0.60;
    } else {
        load = 0.45 + 0.30 * day;
    }
    return std::clamp(load * (1.0 + noise(rng)), 0.02, 1.05);
}

double round_places(double v, double scale) { return std::round(v * scale) / scale; }

// N days of readings ending at as_of on a connection of its own, with durability switched off: a
// crash during the build only costs a rebuild.
void fill_readings(const std::string& path, const std::vector<FleetDevice>& devices, const DateTime& as_of,
                   int days) {
    sqlite3* c = nullptr;
    if (sqlite3_open_v2(path.c_str(), &c, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        throw std::runtime_error("cannot open " + path);
    try {
        exec_or_throw(c, "PRAGMA journal_mode=MEMORY");
        exec_or_throw(c, "PRAGMA synchronous=OFF");
        exec_or_throw(c, "PRAGMA cache_size=-262144");
        exec_or_throw(c, "PRAGMA temp_store=MEMORY");
        // The demo's half-hourly readings would sit on the same stamps as the live ones.
        exec_or_throw(c, "DELETE FROM energy_data");

        sqlite3_stmt* insert = nullptr;
        const char* sql =
            "INSERT INTO energy_data (device_id, active_power, reactive_power, voltage, current, "
            "power_factor, "
            "energy_kwh, timestamp) VALUES (?, ?, ?, ?, ?, ?, ?, ?)";
        if (sqlite3_prepare_v3(c, sql, -1, SQLITE_PREPARE_PERSISTENT, &insert, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(c));

        std::mt19937_64 rng(20260101);
        std::uniform_real_distribution<double> pf_of(EnergyCollector::_PF_MIN, EnergyCollector::_PF_MAX);
        std::uniform_real_distribution<double> volt_of(215.0, 225.0);
        constexpr double kHoursPerReading = kCycleSeconds / 3600.0;

        const std::int64_t last = as_of.to_epoch_seconds();
        const std::int64_t first = last - std::int64_t{days} * 86400 + kCycleSeconds;
        const int report_every = std::max(1, days / 10);
        std::int64_t cycle = 0;
        exec_or_throw(c, "BEGIN");
        for (std::int64_t at = first; at <= last; at += kCycleSeconds, ++cycle) {
            const std::string stamp = DateTime::from_epoch_seconds(at).timestamp_text();
            const double second_of_day = static_cast<double>(((at % 86400) + 86400) % 86400);
            for (const FleetDevice& d : devices) {
                const double p = d.rated > 0 ? d.rated * load_of(d, second_of_day, rng) : 0.0;
                const double pf = pf_of(rng);
                const double v = volt_of(rng);
                const double s = p / pf;
                const double q = s > p ? std::sqrt(s * s - p * p) : 0.0;
                const double i = s * 1000.0 / v;
                sqlite3_bind_int64(insert, 1, d.id);
                sqlite3_bind_double(insert, 2, round_places(p, 1e4));
                sqlite3_bind_double(insert, 3, round_places(q, 1e4));
                sqlite3_bind_double(insert, 4, round_places(v, 1e2));
                sqlite3_bind_double(insert, 5, round_places(i, 1e4));
                sqlite3_bind_double(insert, 6, round_places(pf, 1e4));
                sqlite3_bind_double(insert, 7, round_places(p * kHoursPerReading, 1e6));
                sqlite3_bind_text(insert, 8, stamp.c_str(), static_cast<int>(stamp.size()), SQLITE_STATIC);
                if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(c));
                sqlite3_reset(insert);
            }
            if ((cycle + 1) % kCyclesPerDay == 0) {
                exec_or_throw(c, "COMMIT");
                const std::int64_t day = (cycle + 1) / kCyclesPerDay;
                if (day % report_every == 0 || day == days) {
                    std::printf("  filled %lld of %d days\n", static_cast<long long>(day), days);
                    std::fflush(stdout);
                }
                exec_or_throw(c, "BEGIN");
            }
        }
        exec_or_throw(c, "COMMIT");
        sqlite3_finalize(insert);
    } catch (...) {
        sqlite3_close_v2(c);
        throw;
    }
    sqlite3_close_v2(c);
}

// Puts a register of `count` devices laid out as the demo's in place of the demo's 40, on a database
// that holds the demo set. The demo's alarms keep a device of the type they were about.
void replace_register(DatabaseManager& db, int count, const DateTime& as_of) {
    const auto fleet = bench::fleet_register(count, 11);
    const bool written =
        db.write_unit([&](Unit& u) {
              const Rows alarms = u.query(
                  "SELECT a.id, d.device_type FROM alarm_records a JOIN devices d ON d.id = a.device_id "
                  "ORDER BY a.id");
              // The demo's readings go first (they reference the devices); the fill replaces them anyway.
              u.execute("DELETE FROM energy_data");
              u.execute("DELETE FROM devices");
              u.execute("DELETE FROM sqlite_sequence WHERE name = 'devices'");
              Statement insert = u.statement(
                  "INSERT INTO devices (name, device_type, location, cabinet_id, rated_power, status, "
                  "created_at) "
                  "VALUES (?, ?, ?, ?, ?, '运行中', ?)");
              const std::string created_at = as_of.add_days(-100).timestamp_text();
              for (const auto& d : fleet)
                  insert.run({d.name, d.device_type, d.location, d.cabinet_id, d.rated_power, created_at});
              for (std::size_t k = 0; k < alarms.size(); ++k)
                  u.execute(
                      "UPDATE alarm_records SET device_id = (SELECT id FROM devices WHERE device_type = ? "
                      "ORDER BY id "
                      "LIMIT 1 OFFSET ?) WHERE id = ?",
                      {alarms[k]["device_type"], static_cast<std::int64_t>(k), alarms[k]["id"]});
          }).has_value();
    if (!written) throw std::runtime_error("the register could not be replaced");
}

// Builds the whole file; the marker is written first (incomplete) and completed last, so that an
// interrupted build is recognised as this command's and rebuilt.
Marker build_database(const std::string& path, const Options& o) {
    Marker m;
    m.days = o.days;
    m.devices = o.devices;
    m.as_of = o.as_of.timestamp_text();
    m.variant = kSchemaVariant;
    auto clock = std::make_shared<FixedClock>(o.as_of);
    std::vector<FleetDevice> devices;
    {
        auto db = DatabaseManager::open_independent(path);
        {
            QuietStdout quiet;
            init_database(db);
            MersenneRandomSource random(42);
            insert_demo_data(db, *clock, random);
        }
        sql_execute_ddl(*db, fmt::format("CREATE TABLE {} (days INTEGER, as_of TEXT, variant TEXT, complete "
                                         "INTEGER, readings INTEGER, "
                                         "fill_s REAL, rollup_s REAL, carbon_s REAL, devices INTEGER)",
                                         kMarkerTable));
        sql_execute(*db, fmt::format("INSERT INTO {} VALUES (?, ?, ?, 0, 0, 0, -1, 0, ?)", kMarkerTable),
                    {m.days, m.as_of, m.variant, m.devices});
        if (o.devices > 0) replace_register(*db, o.devices, o.as_of);
#if ERGOVANT_BENCH_ROLLUPS
        db->write_unit([](Unit& u) { drop_energy_rollup_triggers(u); });
#endif
        std::mt19937_64 rng(7);
        std::uniform_real_distribution<double> bias(-0.05, 0.05);
        for (const Row& row : sql_query(*db, "SELECT id, device_type, rated_power FROM devices ORDER BY id"))
            devices.push_back({row.get_int("id").value_or(0), row.get_text("device_type").value_or(""),
                               row.get_double("rated_power").value_or(0.0), bias(rng)});
        db->close();
    }
    if (devices.empty()) throw std::runtime_error("the demo register is empty");

    std::printf("building %d days x %zu devices x %d readings a day ...\n", o.days, devices.size(),
                kCyclesPerDay);
    std::fflush(stdout);
    auto t0 = Steady::now();
    fill_readings(path, devices, o.as_of, o.days);
    m.fill_s = seconds_since(t0);

    auto db = DatabaseManager::open_independent(path);  // as the program opens it (WAL, NORMAL)
#if ERGOVANT_BENCH_ROLLUPS
    t0 = Steady::now();
    ensure_energy_rollups(*db);
    m.rollup_s = seconds_since(t0);
#endif
    t0 = Steady::now();
    CarbonManager carbon(db, clock);
    const DateTime last_day = o.as_of.date_only();
    for (int back = o.days - 1; back >= 0; --back)
        carbon.calculate_daily_carbon(last_day.add_days(-back).date_text());
    m.carbon_s = seconds_since(t0);

    m.readings = db->get_table_count("energy_data");
    sql_execute(
        *db,
        fmt::format("UPDATE {} SET complete = 1, readings = ?, fill_s = ?, rollup_s = ?, carbon_s = ?",
                    kMarkerTable),
        {m.readings, m.fill_s, m.rollup_s, m.carbon_s});
    m.complete = true;
    db->close();
    return m;
}

// ---- timing -------------------------------------------------------------------------------------------

// The CPU-time median of the last median_ms() call: on a machine shared with other work the wall
// time also holds the waiting for a processor, the CPU time of the window thread only the work.
double last_cpu_median_ms = 0.0;

struct Line {
    std::string operation;
    double median_ms;
    std::int64_t rows;
    double cpu_ms = last_cpu_median_ms;  // initialised after median_ms, so from the same call
};

// One untimed warm-up (statement cache, page cache), then the median of `runs` timed calls. `after`
// runs outside the timing after each call.
double median_ms(int runs, const std::function<void()>& op, const std::function<void()>& after = {}) {
    op();
    if (after) after();
    std::vector<double> ms;
    std::vector<double> cpu;
    for (int i = 0; i < runs; ++i) {
        const double c0 = bench::thread_cpu_ms();
        const auto t0 = Steady::now();
        op();
        ms.push_back(std::chrono::duration<double, std::milli>(Steady::now() - t0).count());
        cpu.push_back(bench::thread_cpu_ms() - c0);
        if (after) after();
    }
    last_cpu_median_ms = bench::median_of(cpu);
    return bench::median_of(ms);
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse_options(argc, argv);
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    std::random_device rd;
    const fs::path work = fs::temp_directory_path() / fmt::format("ergovant-bench-live-volume-{}", rd());
    fs::create_directories(work);
    // Outside the work folder, which always goes: --keep may leave the database behind.
    const std::string path =
        o.db ? *o.db
             : (fs::temp_directory_path() / fmt::format("ergovant-bench-live-volume-{}.db", rd())).string();
    const auto cleanup_work = [&] {
        std::error_code ec;
        fs::remove_all(work, ec);
    };

    // ---- the database: reuse, refuse or build
    const bool existed = fs::exists(path);
    std::optional<Marker> marker = existed ? read_marker(path) : std::nullopt;
    if (existed && !marker) {
        std::fprintf(stderr, "%s exists and was not built by bench_ui_live_volume: refusing to touch it\n",
                     path.c_str());
        cleanup_work();
        return 2;
    }
    const bool reuse = marker && marker->complete && marker->days == o.days && marker->devices == o.devices &&
                       marker->as_of == o.as_of.timestamp_text() && marker->variant == kSchemaVariant;
    // Warnings and errors only: the window's information lines would sit among the figures.
    setup_logger((work / "system.log").string(), "WARNING");

    const std::string register_text = o.devices > 0 ? fmt::format("{} devices", o.devices) : "demo register";
    std::printf("bench_ui_live_volume: %d days up to %s, %s, %d runs, %s schema, database %s\n", o.days,
                o.as_of.timestamp_text().c_str(), register_text.c_str(), o.runs, kSchemaVariant,
                path.c_str());
    Marker built;
    try {
        if (reuse) {
            built = *marker;
            std::printf("reusing the database built earlier (its build took %.1f s)\n", built.fill_s);
        } else {
            if (existed) std::printf("rebuilding: the file holds another build\n");
            remove_database_files(path);
            if (const auto parent = fs::path(path).parent_path(); !parent.empty())
                fs::create_directories(parent);
            built = build_database(path, o);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "building the database failed: %s\n", e.what());
        if (!existed) remove_database_files(path);
        cleanup_work();
        return 1;
    }

    auto db = DatabaseManager::open_independent(path);
#if ERGOVANT_BENCH_ROLLUPS
    if (reuse) {
        // On every start the program checks the roll-ups; on a file built by this command that
        // check must find them in step.
        const auto t0 = Steady::now();
        const RollupCheck check = ensure_energy_rollups(*db);
        const std::string rebuilt = check.rebuilt ? " (rebuilt: " + check.reason + ")" : "";
        std::printf("roll-up check at start: %.3f s%s\n", seconds_since(t0), rebuilt.c_str());
    }
#endif
    // Readings after the as-of moment can only be left over from an interrupted measurement.
    sql_execute(*db, "DELETE FROM energy_data WHERE timestamp > ?", {o.as_of.timestamp_text()});
    db->set_pragma("PRAGMA wal_checkpoint(TRUNCATE)");
    std::error_code ec;
    const double size_bytes = static_cast<double>(fs::file_size(path, ec));
    const std::int64_t readings = db->get_table_count("energy_data");

    const char* when = reuse ? " (earlier build)" : "";
    std::printf("readings: %lld\n", static_cast<long long>(readings));
    std::printf("readings filled in: %.1f s, %.0f readings/s%s\n", built.fill_s,
                built.fill_s > 0 ? static_cast<double>(built.readings) / built.fill_s : 0.0, when);
    if (built.rollup_s >= 0) std::printf("roll-up rebuild: %.1f s%s\n", built.rollup_s, when);
    std::printf("carbon records of the %d days: %.1f s%s\n", built.days, built.carbon_s, when);
    std::printf("build in all: %.1f s%s\n", built.fill_s + std::max(0.0, built.rollup_s) + built.carbon_s,
                when);
    std::printf("file: %.1f MB, %.1f MB per million readings (indexes and the other tables included)\n",
                size_bytes / 1e6,
                readings > 0 ? size_bytes / 1e6 / (static_cast<double>(readings) / 1e6) : 0.0);
    std::fflush(stdout);

    const auto alarm_row = sql_query_one(*db, "SELECT COALESCE(MAX(id), 0) FROM alarm_records");
    const std::int64_t alarms_before = alarm_row ? value_as_int((*alarm_row)[0]).value_or(0) : 0;

    auto clock = std::make_shared<FixedClock>(o.as_of);
    const DateTime now = o.as_of;
    const std::string today = now.date_text();
    std::vector<Line> lines;
    int code = 0;
    {
        // ---- pages
        QWidget root;
        root.resize(1280, 800);
        MainWindowOptions options = bench::window_options(db, clock);
        const auto t_window = Steady::now();
        const double cpu_window = bench::thread_cpu_ms();
        MainWindow window(&root, get_logger("root"), options);
        const double window_ms = seconds_since(t_window) * 1e3;
        last_cpu_median_ms = bench::thread_cpu_ms() - cpu_window;
        window.refresh_timer()->stop();  // no periodic refresh inside a timed run
        // A collector that does not run: the pages read its power cache and its stored history.
        auto null_logger =
            std::make_shared<spdlog::logger>("bench", std::make_shared<spdlog::sinks::null_sink_mt>());
        window.set_energy_collector(std::make_shared<EnergyCollector>(
            db, null_logger, clock, std::make_unique<MersenneRandomSource>(3)));
        root.show();
        QApplication::processEvents();
        lines.push_back({"window built with the dashboard (once, not a median)", window_ms, readings});

        const auto repaint = [] {
            QApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        };
        const std::pair<const char*, const char*> pages[] = {
            {"dashboard", "page: dashboard refresh + repaint"},
            {"device", "page: device list refresh + repaint"},
            {"pue", "page: PUE refresh + repaint"},
            {"strategy", "page: strategy refresh + repaint"},
            {"cost", "page: cost refresh + repaint"},
            {"alarm", "page: alarm refresh + repaint"},
            {"predict", "page: forecast refresh + repaint"},
            {"carbon", "page: carbon refresh + repaint"},
            {"stats", "page: statistics (this month so far) refresh + repaint"},
            {"settings", "page: settings refresh + repaint"},
            {"log", "page: log (journal tab) refresh + repaint"},
        };
        for (const auto& [id, name] : pages) {
            window.show_page(id);
            repaint();
            Page* page = window.cached_page(id);
            if (!page) {
                std::fprintf(stderr, "page %s not created\n", id);
                code = 1;
                continue;
            }
            lines.push_back({name,
                             median_ms(
                                 o.runs,
                                 [&] {
                                     page->refresh();
                                     QApplication::processEvents();
                                 },
                                 [] { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }),
                             readings});
        }

        // The statistics page over the longest range it takes.
        if (auto* stats = dynamic_cast<StatsPage*>(window.cached_page("stats"))) {
            window.show_page("stats");
            stats->findChild<QLineEdit*>("fromEntry")
                ->setText(QString::fromStdString(now.add_days(-364).date_text()));
            stats->findChild<QLineEdit*>("toEntry")->setText(QString::fromStdString(today));
            stats->_on_query();
            lines.push_back({"page: statistics, a year's range, refresh + repaint",
                             median_ms(
                                 o.runs,
                                 [&] {
                                     stats->refresh();
                                     QApplication::processEvents();
                                 },
                                 [] { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }),
                             readings});
        }

        // The log page over a full 30 MB of log (five rotated files and the live one): the read on
        // its worker thread, and what the window thread does with the result.
        if (auto* log_page = dynamic_cast<LogPage*>(window.cached_page("log"))) {
            const std::string log_file = (work / "bench-system.log").string();
            const std::string record =
                "2026-12-16 10:00:00 [INFO] root - 采集周期完成：40 台设备，写入 40 条读数\n";
            const std::string trace =
                "2026-12-16 10:00:01 [ERROR] root - 读数超时\nTraceback (most recent call last):\n  File x\n";
            std::string chunk;
            while (chunk.size() < 5u * 1024 * 1024)
                chunk += (chunk.size() / record.size()) % 50 == 0 ? trace : record;
            for (int i = 0; i <= 5; ++i) {
                std::FILE* f =
                    std::fopen((i == 0 ? log_file : log_file + "." + std::to_string(i)).c_str(), "wb");
                if (f) {
                    std::fwrite(chunk.data(), 1, chunk.size(), f);
                    std::fclose(f);
                }
            }
            lines.push_back({"log: the live file read first, newest records shown (worker thread)",
                             median_ms(o.runs, [&] { SystemLogReader::read_all(log_file, 0); }), readings});
            lines.push_back({"log: 30 MB read and split (worker thread)",
                             median_ms(o.runs, [&] { SystemLogReader::read_all(log_file); }), readings});
            window.show_page("log");
            log_page->set_log_file(log_file);
            log_page->wait_for_load(60000);
            lines.push_back({"log: 30 MB filtered and shown (window thread)",
                             median_ms(o.runs,
                                       [&] {
                                           log_page->_on_filter();
                                           QApplication::processEvents();
                                       }),
                             readings});
        }

        // ---- analytics
        CostCalculator cost(db, clock);
        CarbonManager carbon(db, clock);
        EnergyPredictor predictor(db, clock);
        AlarmEngine alarms(db, clock);
        DeviceManager devices(db, clock);
        PUECalculator pue(db, clock);
        StrategyEngine strategy(db, clock);
        EnergyOverview overview(db, clock);

        std::vector<std::pair<int, int>> twelve_months;
        for (int k = 11; k >= 0; --k) {
            const int index = now.year * 12 + (now.month - 1) - k;
            twelve_months.emplace_back(index / 12, index % 12 + 1);
        }

        volatile double sink = 0;
        const auto add = [&](const std::string& name, const std::function<double()>& op) {
            lines.push_back({name, median_ms(o.runs, [&] { sink = sink + op(); }), readings});
        };
        add("overview: today's energy", [&] { return overview.get_today_energy(); });
        add("overview: this month's energy", [&] { return overview.get_month_energy(); });
        add("overview: power by room (latest cycle)",
            [&] { return double(overview.get_power_by_location().size()); });
        add("cost: today's cost", [&] { return cost.get_today_cost(); });
        add("cost: monthly cost (this month)",
            [&] { return cost.calculate_monthly_cost(now.year, now.month).total_cost; });
        add("cost: twelve months' cost (calculate_months_cost)",
            [&] { return double(cost.calculate_months_cost(twelve_months).size()); });
        add("cost: 30-day cost history", [&] { return double(cost.get_cost_history(30).size()); });
        add("cost: hourly breakdown of today",
            [&] { return double(cost.get_hourly_cost_breakdown(today).size()); });
        add("cost: comparison (newest reading of each IT device)",
            [&] { return cost.get_cost_comparison().cost_per_it_kw; });
        add("carbon: today's carbon", [&] { return carbon.get_today_carbon(); });
        add("carbon: this month's carbon", [&] { return carbon.get_this_month_carbon(); });
        add("carbon: this year's carbon", [&] { return carbon.get_this_year_carbon(); });
        add("carbon: daily carbon of today (computes, writes)",
            [&] { return carbon.calculate_daily_carbon(today).carbon_kg; });
        add("carbon: monthly carbon this year",
            [&] { return double(carbon.get_monthly_carbon_this_year().size()); });
        add("predict: 24-hour forecast", [&] { return predictor.predict_next_24h_moving_average()[0]; });
        add("predict: last 24 hours' history", [&] { return predictor.get_24h_history()[23]; });
        add("predict: daily growth rate", [&] { return predictor.calculate_daily_growth_rate(); });
        add("predict: monthly trend (12)", [&] { return double(predictor.predict_monthly_trend().size()); });
        add("predict: forecast vs actual (24 h)",
            [&] { return predictor.compare_prediction_vs_actual().mae; });
        add("alarm: patrol (newest reading per device, writes)",
            [&] { return double(alarms.run_all_checks().size()); });
        add("device: today's energy of every device",
            [&] { return double(devices.calculate_devices_energy_today().size()); });
        const EnergyStatistics statistics(db);
        const std::string month_start = DateTime{now.year, now.month, 1, 0, 0, 0, 0}.date_text();
        add("statistics: figures of this month so far (the page's call)",
            [&] { return double(statistics.page_figures(month_start, today)->devices.size()); });
        add("statistics: figures of a year's range (the page's call)", [&] {
            return double(statistics.page_figures(now.add_days(-364).date_text(), today)->devices.size());
        });
        add("pue: current PUE (latest cycle)", [&] { return pue.calculate_current_pue().it_power; });
        add("pue: daily average PUE (7 days)", [&] { return double(pue.get_daily_avg_pue(7).size()); });
        add("pue: breakdown by device type",
            [&] { return double(pue.get_pue_breakdown_by_device_type().breakdown.size()); });
        add("pue: optimisation suggestions",
            [&] { return double(pue.get_pue_optimization_suggestions(1.45).size()); });
        add("strategy: enabled strategies", [&] { return double(strategy.get_enabled_strategies().size()); });
        add("strategy: today's saving",
            [&] { return strategy.get_strategy_energy_saving_today().total_saving_kwh; });
        add("strategy: savings history (7 days)",
            [&] { return double(strategy.get_savings_history(7).size()); });
        add("strategy: air-conditioning set-point", [&] {
            return double(strategy.execute_ac_temperature_strategy(Value(0.6)).suggested_temperature);
        });
        add("strategy: server sleep",
            [&] { return double(strategy.execute_server_sleep_strategy().can_sleep_count); });
        add("strategy: valley price",
            [&] { return double(strategy.execute_valley_price_strategy(now.hour).suggestion.size()); });

        // ---- one collection cycle, each on the next 30-second stamp after the last reading
        auto collector_clock = std::make_shared<FixedClock>(now);
        EnergyCollector collector(db, null_logger, collector_clock,
                                  std::make_unique<MersenneRandomSource>(5));
        int cycles = 0;
        const double cycle_ms = median_ms(o.runs, [&] {
            collector_clock->advance_seconds(kCycleSeconds);
            collector.collect_once();
            collector.check_alarms();
            ++cycles;
        });
        lines.push_back(
            {fmt::format("collector: one cycle ({} inserts + spike check)", collector.devices().size()),
             cycle_ms,
             readings + std::int64_t{cycles} * static_cast<std::int64_t>(collector.devices().size())});
    }

    // ---- the table
    std::printf("\n%-56s %12s %12s %22s\n", "operation", "ms (median)", "cpu ms", "rows in energy_data");
    for (const Line& line : lines)
        std::printf("%-56s %12.2f %12.2f %22lld\n", line.operation.c_str(), line.median_ms, line.cpu_ms,
                    static_cast<long long>(line.rows));
    std::fflush(stdout);

    std::printf("peak resident memory (VmHWM): %.1f MB\n", bench::peak_resident_mb());
    // What the measurement added goes, so that a kept file stays as built.
    sql_execute(*db, "DELETE FROM energy_data WHERE timestamp > ?", {now.timestamp_text()});
    sql_execute(*db, "DELETE FROM alarm_records WHERE id > ?", {alarms_before});
    db->set_pragma("PRAGMA wal_checkpoint(TRUNCATE)");
    db->close();

    if (!o.keep && !existed)
        remove_database_files(path);
    else
        std::printf("database kept: %s\n", path.c_str());
    cleanup_work();
    return code;
}
