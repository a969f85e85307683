/*
 * Creates the program's nine SQLite tables from a fixed list of statements, one at a time, and
 * prints a report of each outcome to standard output. init_database walks table_definitions in
 * order and counts successes and failures. Only when at least one table was made does it go on to
 * the energy_data indexes and the rollups. The result word is "ok" unless every table failed. The
 * index helpers run under the manager's lock and call SQLite directly, so their errors go
 * unreported.
 */
#include "database/init_db.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include "config/config.h"
#include "database/db_manager.h"
#include "database/energy_rollup.h"
#include "utils/console.h"

namespace ergovant {

const std::vector<std::pair<std::string, std::string>>& table_definitions() {
    // A function-local static is built once, on the first call, with thread-safe initialisation
    // under C++11 rules; the returned reference stays valid for the whole run.
    static const std::vector<std::pair<std::string, std::string>> defs = {
        {"devices", R"(CREATE TABLE IF NOT EXISTS devices (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    device_type TEXT NOT NULL,
    location TEXT,
    cabinet_id TEXT,
    rated_power REAL,
    status TEXT DEFAULT '运行中',
    created_at TEXT
))"},
        {"energy_data", R"(CREATE TABLE IF NOT EXISTS energy_data (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    device_id INTEGER,
    active_power REAL,
    reactive_power REAL,
    voltage REAL,
    current REAL,
    power_factor REAL,
    energy_kwh REAL,
    timestamp TEXT,
    FOREIGN KEY (device_id) REFERENCES devices(id)
))"},
        {"pue_records", R"(CREATE TABLE IF NOT EXISTS pue_records (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    pue_value REAL,
    it_power REAL,
    total_power REAL,
    record_date TEXT,
    record_hour INTEGER
))"},
        {"carbon_records", R"(CREATE TABLE IF NOT EXISTS carbon_records (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    date TEXT,
    electricity_kwh REAL,
    carbon_factor REAL,
    carbon_kg REAL,
    green_electricity_kwh REAL,
    net_carbon_kg REAL
))"},
        {"electricity_price", R"(CREATE TABLE IF NOT EXISTS electricity_price (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    price_name TEXT,
    peak_price REAL,
    valley_price REAL,
    flat_price REAL,
    peak_hours TEXT,
    valley_hours TEXT,
    is_default INTEGER DEFAULT 0
))"},
        {"energy_strategy", R"(CREATE TABLE IF NOT EXISTS energy_strategy (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    strategy_name TEXT,
    strategy_type TEXT,
    is_enabled INTEGER DEFAULT 1,
    config_json TEXT,
    created_at TEXT
))"},
        {"alarm_records", R"(CREATE TABLE IF NOT EXISTS alarm_records (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    alarm_type TEXT,
    alarm_level TEXT,
    device_id INTEGER,
    alarm_content TEXT,
    status TEXT DEFAULT '未处理',
    created_at TEXT,
    resolved_at TEXT
))"},
        {"system_config", R"(CREATE TABLE IF NOT EXISTS system_config (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    config_key TEXT,
    config_value TEXT,
    description TEXT
))"},
        {"operation_logs", R"(CREATE TABLE IF NOT EXISTS operation_logs (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    operation_type TEXT,
    operation_content TEXT,
    operator TEXT,
    created_at TEXT
))"},
    };
    return defs;
}

namespace {

// Readings are selected by time and by device and time on every page; without these every
// refresh scans the whole table. They add nothing to the nine tables' definitions.
constexpr const char* kReadingIndexes[] = {
    "CREATE INDEX IF NOT EXISTS idx_energy_data_timestamp ON energy_data(timestamp)",
    "CREATE INDEX IF NOT EXISTS idx_energy_data_device_timestamp ON energy_data(device_id, timestamp)",
};

}  // namespace

void ensure_reading_indexes(DatabaseManager& db) {
    // Quietly: the indexes are an optimisation, and a failure to make them is no failure of the
    // schema (the manager would print it otherwise).
    db.with_lock([&] {
        // Checking sqlite_master first means the index statements never run against a database
        // where energy_data was not created; with no row, nothing is attempted.
        auto exists = db.query_one("SELECT 1 FROM sqlite_master WHERE type='table' AND name='energy_data'");
        if (!exists) return;
        // The raw connection bypasses the manager's error printing; each sqlite3_exec return code
        // is dropped, and the second statement still runs if the first fails.
        sqlite3* conn = db.get_connection();
        if (!conn) return;
        for (const char* sql : kReadingIndexes) sqlite3_exec(conn, sql, nullptr, nullptr, nullptr);
    });
}

// Both drops use IF EXISTS, so a call when the indexes are already gone does nothing and prints
// nothing.
void drop_reading_indexes(DatabaseManager& db) {
    db.with_lock([&] {
        sqlite3* conn = db.get_connection();
        if (!conn) return;
        sqlite3_exec(conn, "DROP INDEX IF EXISTS idx_energy_data_timestamp", nullptr, nullptr, nullptr);
        sqlite3_exec(conn, "DROP INDEX IF EXISTS idx_energy_data_device_timestamp", nullptr, nullptr, nullptr);
    });
}

std::string init_database(const std::shared_ptr<DatabaseManager>& db) {
    const std::string rule(60, '=');
    print_line(rule);
    print_line("  开始初始化数据库...");
    print_line(fmt::format("  数据库路径：{}", db->get_db_path()));
    print_line(rule);

    const auto& defs = table_definitions();
    int success_count = 0;
    int fail_count = 0;
    int idx = 0;
    // idx counts every definition, failed or not, so the [n/9] prefix follows the list position;
    // the divisor is a fixed 9, matching the nine entries in table_definitions.
    for (const auto& [table_name, sql] : defs) {
        ++idx;
        try {
            // A false return from the DDL call and a thrown exception are reported differently,
            // but each adds one to fail_count and the loop moves on to the next table.
            if (db->execute_ddl(sql)) {
                print_line(fmt::format("  [{}/9] ✅ 表 {} 创建成功", idx, table_name));
                ++success_count;
            } else {
                print_line(fmt::format("  [{}/9] ❌ 表 {} 创建失败（数据库层返回 False）", idx, table_name));
                ++fail_count;
            }
        } catch (const std::exception& e) {
            print_line(fmt::format("  [{}/9] ❌ 表 {} 创建异常：{}", idx, table_name, e.what()));
            ++fail_count;
        }
    }
    // Indexes and rollups are attempted whenever any table was created, even if others failed;
    // with zero successes both are skipped.
    if (success_count > 0) {
        ensure_reading_indexes(*db);
        ensure_energy_rollups(*db);
    }

    print_line(std::string(60, '-'));
    print_line(fmt::format("  建表完成：成功 {} 张，失败 {} 张", success_count, fail_count));
    // For example, 7 made and 2 failed still returns "ok" with the warning line; only 0 made out
    // of 9 returns "fail".
    if (fail_count == 0) {
        print_line("  ✨ 数据库初始化全部成功！");
        print_line(rule);
        return "ok";
    }
    if (success_count > 0) {
        print_line("  ⚠️  部分表创建失败，请检查日志");
        print_line(rule);
        return "ok";
    }
    print_line("  🔴 数据库初始化完全失败！");
    print_line(rule);
    return "fail";
}

std::string init_database() { return init_database(DatabaseManager::create(config::DB_PATH())); }

// The return value is 0 whether the printed word is "ok" or "fail".
int run_init_db_entry() {
    const std::string result = init_database();
    print_line();
    print_line(fmt::format("init_database() 返回值：{}", result));
    return 0;
}

}  // namespace ergovant
