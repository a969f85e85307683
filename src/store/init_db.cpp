/*
 * Creates the nine tables from fixed statements and, once any of them is made, adds the reading
 * indexes, the device_meters table and a check of the hourly energy rollups, printing a report to
 * standard output. run_init_db_entry opens the file, runs init_database and then checks the file
 * itself with missing_tables, which sets the exit status. table_columns reads column names back
 * out of the statement texts, so missing_columns compares the file against the same definitions
 * that create it. parse_tool_arguments and tool_usage serve both the init-db and the seed
 * commands.
 */
#include "store/init_db.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdio>

#include "base/config.h"
#include "base/console.h"
#include "base/logger.h"
#include "store/db_manager.h"
#include "store/energy_rollup.h"
#include "store/open_existing.h"

namespace ergovant {

// The name and CREATE statement of each table, in creation order, built once. Every statement uses
// IF NOT EXISTS, so running them again leaves existing tables and their rows as they are.
// init_database prints progress as "/9", so the report assumes exactly these nine entries.
const std::vector<std::pair<std::string, std::string>>& table_definitions() {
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
constexpr std::pair<const char*, const char*> kReadingIndexes[] = {
    {"idx_energy_data_timestamp",
     "CREATE INDEX IF NOT EXISTS idx_energy_data_timestamp ON energy_data(timestamp)"},
    {"idx_energy_data_device_timestamp",
     "CREATE INDEX IF NOT EXISTS idx_energy_data_device_timestamp ON energy_data(device_id, timestamp)"},
};

// The Modbus settings of metered devices: one row per device that has a meter; a device without one
// is simulated. Kept apart from the nine tables so that their definitions stay as they are.
constexpr const char* kDeviceMetersTable = R"(CREATE TABLE IF NOT EXISTS device_meters (
    device_id INTEGER PRIMARY KEY,
    host TEXT NOT NULL,
    port INTEGER NOT NULL DEFAULT 502,
    unit_id INTEGER NOT NULL DEFAULT 1,
    register_map TEXT NOT NULL,
    timeout_ms INTEGER NOT NULL DEFAULT 2000,
    enabled INTEGER NOT NULL DEFAULT 1,
    updated_at TEXT,
    FOREIGN KEY (device_id) REFERENCES devices(id)
))";

}  // namespace

// Runs inside the caller's unit; ensure_device_meter_table gives it a unit of its own and returns
// true only when that unit produced a value.
void create_device_meter_table(Unit& u) { u.ddl(kDeviceMetersTable); }

bool ensure_device_meter_table(DatabaseManager& db) {
    return db.write_unit([](Unit& u) { create_device_meter_table(u); }).has_value();
}

// Worked example for devices: pos starts at the '(' after the table name, and the first slice is
// the empty text before the newline that follows it, so nothing is added. The next line, "    id
// INTEGER …", loses its indent and gives "id". The FOREIGN KEY line is skipped, and the closing
// ")" line gives an empty word. Then end is npos, which ends the loop. A table name not in the
// definitions gives an empty list.
std::vector<std::string> table_columns(std::string_view table) {
    std::vector<std::string> columns;
    for (const auto& [name, sql] : table_definitions()) {
        if (name != table) continue;
        // One column per line of the definition: its first word, unless the line is a constraint.
        std::size_t pos = sql.find('(');
        while (pos != std::string::npos && pos < sql.size()) {
            const std::size_t end = sql.find('\n', pos + 1);
            std::string_view line(sql.data() + pos + 1,
                                  (end == std::string::npos ? sql.size() : end) - pos - 1);
            while (!line.empty() && (line.front() == ' ' || line.front() == '\n')) line.remove_prefix(1);
            const auto word = line.substr(0, line.find_first_of(" ,)"));
            if (!word.empty() && word != "FOREIGN" && word != "PRIMARY" && word != "UNIQUE" &&
                word != "CHECK" && word != "CONSTRAINT")
                columns.emplace_back(word);
            pos = end;
        }
    }
    return columns;
}

// Tables absent from the file are skipped here, because missing_tables reports those. The entries
// read "table.column". A read unit that fails yields an empty list, which reports nothing as
// missing.
std::vector<std::string> missing_columns(DatabaseManager& db, const std::vector<std::string>& tables) {
    return db
        .read_unit([&](Unit& u) {
            std::vector<std::string> missing;
            for (const auto& table : tables) {
                if (!u.table_exists(table)) continue;
                for (const auto& column : table_columns(table))
                    if (!u.column_exists(table, column)) missing.push_back(table + "." + column);
            }
            return missing;
        })
        .value_or(std::vector<std::string>{});
}

// Returns how many indexes this call created. An index that already exists, an absent energy_data
// table and a failed unit all count as not made, because value_or(false) treats a failure like a
// skip.
int ensure_reading_indexes(DatabaseManager& db) {
    // Quietly: the indexes are an optimisation, and a failure to make them is no failure of the
    // schema. Each one is its own unit, so one that cannot be made does not undo the other.
    int made = 0;
    // Plain names, not a structured binding: clang before 16 cannot capture one in a lambda.
    for (const auto& index : kReadingIndexes) {
        const char* name = index.first;
        const char* sql = index.second;
        const auto created = db.write_unit([&](Unit& u) {
            if (!u.table_exists("energy_data")) return false;
            if (u.scalar("SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = ?", {name}))
                return false;
            u.ddl(sql);
            return true;
        });
        if (created.value_or(false)) ++made;
    }
    return made;
}

// Both drops share one unit, and IF EXISTS keeps an absent index from being an error. The outcome
// is not reported.
void drop_reading_indexes(DatabaseManager& db) {
    db.write_unit([](Unit& u) {
        for (const auto& [name, sql] : kReadingIndexes) u.ddl(fmt::format("DROP INDEX IF EXISTS {}", name));
    });
}

// Each statement runs in its own write unit, so one table that fails does not undo the others. A
// success means the statement ran, even when the table was already there. The result is "fail"
// only when no statement succeeded. A partial failure still returns "ok" with a warning line.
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
    for (const auto& [table_name, sql] : defs) {
        ++idx;
        try {
            // A named copy: clang 14 cannot capture the structured binding itself.
            const std::string& statement = sql;
            // A result that tests false is reported in the data layer's wording. A thrown
            // exception is reported with its message. Both count as one failure.
            if (db->write_unit([&statement](Unit& u) { u.ddl(statement); })) {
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
    // The extra steps need at least one table statement to have run. Their own failures change
    // neither the counts nor the returned text.
    if (success_count > 0) {
        ensure_reading_indexes(*db);
        ensure_device_meter_table(*db);
        report_rollup_check(ensure_energy_rollups(*db, rollup_progress_printer()));
    }

    print_line(std::string(60, '-'));
    print_line(fmt::format("  建表完成：成功 {} 张，失败 {} 张", success_count, fail_count));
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

// Parsing stops at the first error, so later arguments are not read. "--help" does not stop it:
// "--help extra" still ends with an error. "--db x.db" and "--db=x.db" both give x.db. If --db
// appears more than once, the last one wins. "--db=" is rejected as an empty path.
ToolArguments parse_tool_arguments(std::string_view command, const std::vector<std::string>& args) {
    ToolArguments parsed;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            parsed.help = true;
        } else if (arg == "--db" || arg.rfind("--db=", 0) == 0) {
            if (arg == "--db" && i + 1 >= args.size()) {
                parsed.error = "--db 需要一个数据库路径";
                return parsed;
            }
            // The separate form takes the next argument whatever it is. For example, "--db --help"
            // sets the path to "--help".
            parsed.db_path = arg == "--db" ? args[++i] : arg.substr(5);
            if (parsed.db_path->empty()) {
                parsed.error = "--db 的路径不能为空";
                return parsed;
            }
        } else if (!arg.empty() && arg[0] == '-') {
            parsed.error = fmt::format("未知选项：{}（可用选项见 ergovant {} --help）", arg, command);
            return parsed;
        } else {
            parsed.error =
                fmt::format("多余的参数：{}（ergovant {} 不接受文件名，数据库用 --db 指定）", arg, command);
            return parsed;
        }
    }
    return parsed;
}

// Any command other than "seed" gets the init-db text.
std::string tool_usage(std::string_view command) {
    if (command == "seed")
        return "用法：ergovant seed [--db 数据库路径]\n"
               "  创建缺少的数据表，然后在没有设备的数据库中写入演示数据（已有设备时不改动）。\n"
               "\n"
               "  --db 路径   使用指定的数据库文件（不存在时创建），默认为程序旁的 data/energy_center.db\n"
               "\n"
               "退出状态：0 成功；1 数据库无法使用（被其他程序占用、损坏、无权限）或写入失败；2 "
               "命令行有误。\n";
    return "用法：ergovant init-db [--db 数据库路径]\n"
           "  创建缺少的数据表并打印结果，已有的表和数据不变。\n"
           "\n"
           "  --db 路径   使用指定的数据库文件（不存在时创建），默认为程序旁的 data/energy_center.db\n"
           "\n"
           "退出状态：0 成功；1 数据库无法使用（被其他程序占用、损坏、无权限）或有表未能创建；2 "
           "命令行有误。\n";
}

// Names are listed in definition order. If the read unit fails, every table is reported missing,
// so a file that cannot be read is never taken as complete.
std::vector<std::string> missing_tables(DatabaseManager& db) {
    std::vector<std::string> all;
    for (const auto& [name, sql] : table_definitions()) all.push_back(name);
    return db
        .read_unit([&](Unit& u) {
            std::vector<std::string> missing;
            for (const auto& name : all)
                if (!u.table_exists(name)) missing.push_back(name);
            return missing;
        })
        .value_or(all);
}

// The file is opened under the tool policy, and a file that cannot be used gives 1 with the cause
// on standard error.
int run_init_db_entry(const std::string& db_path) {
    const OpenedDatabase opened = open_existing(db_path, OpenPolicy::tool());
    if (!opened) {
        std::fputs((opened.failure + "\n").c_str(), stderr);
        return 1;
    }
    const std::string result = init_database(opened.db);
    print_line();
    print_line(fmt::format("init_database() 返回值：{}", result));
    // The report counts statements; what counts for whoever runs it is the tables on the file.
    if (const auto missing = missing_tables(*opened.db); !missing.empty()) {
        std::fputs(fmt::format("数据表未能创建：{}（{}）\n", fmt::join(missing, "、"), db_path).c_str(),
                   stderr);
        return 1;
    }
    return result == "ok" ? 0 : 1;
}

// shown starts at -1, meaning nothing printed yet. A first call that already reports 100 prints
// nothing. Otherwise the header prints once, followed by one line per new tens step. Example:
// calls with 3, 7, 15 and 100 print the header, then "0%", "10%" and "100%". The call with 7 stays
// in the same step as 3 and prints nothing.
std::function<void(int)> rollup_progress_printer() {
    // Only a rebuild that takes a while is worth showing: the first report comes from the first
    // chunk, and a small table is done in one.
    return [shown = -1](int percent) mutable {
        if (percent >= 100 && shown < 0) return;
        if (shown < 0) print_line("  正在重建能耗小时汇总...");
        if (percent / 10 != shown) {
            shown = percent / 10;
            print_line(fmt::format("  能耗小时汇总重建进度：{}%", percent / 10 * 10));
        }
    };
}

// rebuilt is checked first, so when both flags are set only the warning is logged. The error adds
// the reason only when it is not empty. When neither flag is set, nothing is logged.
void report_rollup_check(const RollupCheck& check) {
    const auto log = get_logger("database.energy_rollup");
    if (check.rebuilt)
        log->warn("{}", fmt::format("能耗小时汇总与读数不一致（{}），已重建：{} 条读数，用时 {:.1f} 秒",
                                    check.reason, check.readings, check.seconds));
    else if (check.failed)
        log->error("{}",
                   fmt::format("能耗小时汇总检查失败{}", check.reason.empty() ? "" : "：" + check.reason));
}

}  // namespace ergovant
