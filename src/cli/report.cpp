/*
 * Runs the headless report command. parse_options turns the arguments into Options and throws
 * UsageError (status 2) for anything malformed or not allowed for the chosen report. open_database
 * opens the file with the report policy and refuses it when a table the report reads is missing;
 * for reports that read energy data it also makes the reading indexes and hourly roll-ups. The
 * handler for the report type fills one Json object keyed by operation names, and may write an
 * XLSX file. run_report prints that object as JSON or, through render_report, as aligned Chinese
 * tables. An --as-of moment replaces the clock with a FixedClock.
 */
#include "cli/report.h"

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>

#include "base/common.h"
#include "base/config.h"
#include "base/console.h"
#include "cli/report_json.h"
#include "core/device_manager.h"
#include "export/excel_helper.h"
#include "export/report_records.h"
#include "store/db_manager.h"
#include "store/energy_rollup.h"
#include "store/init_db.h"
#include "store/open_existing.h"

namespace ergovant::cli {
namespace {

// A bad command line: one Chinese line, exit status 2, nothing opened or written.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// A database that cannot serve the report: exit status 1.
struct UnusableDatabase : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// parse_options checks a report type against this list, and what_list names the types in this
// order in error messages.
const std::vector<std::string> kWhats = {"dashboard", "pue",      "strategies", "cost",
                                         "carbon",    "forecast", "alarms",     "devices"};

// Options each report takes besides the common --db, --as-of and --format.
const std::map<std::string, std::set<std::string>> kOptionsByWhat = {
    {"dashboard", {}},
    {"pue", {"--days"}},
    {"strategies", {"--load"}},
    {"cost", {"--date", "--month", "--months", "--days", "--xlsx"}},
    {"carbon", {"--days", "--xlsx"}},
    {"forecast", {"--capacity", "--limit"}},
    {"alarms", {"--unresolved", "--xlsx"}},
    {"devices", {"--from", "--to", "--xlsx"}},
};

// Tables each report reads; a database without one of them is refused before anything runs.
const std::map<std::string, std::vector<std::string>> kTablesByWhat = {
    {"dashboard",
     {"devices", "energy_data", "pue_records", "carbon_records", "system_config", "electricity_price"}},
    {"pue", {"devices", "energy_data", "pue_records"}},
    {"strategies", {"devices", "energy_data", "pue_records", "energy_strategy", "electricity_price"}},
    {"cost", {"devices", "energy_data", "electricity_price"}},
    {"carbon", {"energy_data", "carbon_records", "system_config", "devices"}},
    {"forecast", {"energy_data", "carbon_records"}},
    {"alarms", {"alarm_records", "devices"}},
    {"devices", {"devices", "energy_data"}},
};

// These options take a value, either as the next argument or after '='. --unresolved is the only
// flag and is handled before this set is consulted.
const std::set<std::string> kValueOptions = {"--db",    "--as-of", "--format", "--xlsx", "--days",
                                             "--date",  "--month", "--months", "--load", "--capacity",
                                             "--limit", "--from",  "--to"};

// Filled by parse_options. A field keeps its default when its option is not given, and the
// handlers apply their own defaults to the empty optionals: days 7 or 30, date today, month this
// month.
struct Options {
    std::string what;
    std::optional<std::string> db;
    std::optional<DateTime> as_of;
    bool json = false;
    std::optional<std::string> xlsx;
    std::optional<int> days;
    std::optional<std::string> date;
    std::optional<std::pair<int, int>> month;
    std::vector<std::pair<int, int>> months;
    std::optional<double> load;  // none: the engine's default, as the window without a collector
    // The current occupancy for the forecast warning. A given value must lie in (0, 100], and must
    // be below limit when both are given.
    double capacity = 50.0;
    double limit = config::CAPACITY_WARNING_PERCENT;
    bool unresolved = false;
    std::optional<std::string> from;
    std::optional<std::string> to;
    // Set by --help or -h anywhere on the line. Option values are still parsed, but the
    // report-type checks after the loop are skipped.
    bool help = false;
};

// Joins the names with "、" and puts " 或 " before the last one; with a single name there is no
// separator.
std::string what_list() {
    std::string out;
    for (std::size_t i = 0; i < kWhats.size(); ++i) {
        if (i) out += i + 1 == kWhats.size() ? " 或 " : "、";
        out += kWhats[i];
    }
    return out;
}

// Dates and moments a report may be asked about: the ranges they spread over (a month, ten years of
// days back) must stay inside the calendar the program computes with.
constexpr int kFirstYear = 1900;
constexpr int kLastYear = 9998;
// Ten years of days counted at 366 each: 10 × 366 = 3660.
constexpr int kMaxDays = 3660;

// Both ends are inclusive: 1900 and 9998 pass, 1899 and 9999 are refused with the option name and
// its raw text.
void check_year(const std::string& opt, const std::string& v, int year) {
    if (year < kFirstYear || year > kLastYear)
        throw UsageError(
            fmt::format("{} 的取值超出范围：'{}'，允许的年份为 [{}, {}]", opt, v, kFirstYear, kLastYear));
}

// Returns the text exactly as given, not a reformatted date, so --from and --to are later compared
// and passed on as this text.
std::string parse_date_option(const std::string& opt, const std::string& v) {
    const auto date = DateTime::parse_date(v);
    if (!date) throw UsageError(fmt::format("{} 的日期无效：'{}'，应为 YYYY-MM-DD", opt, v));
    check_year(opt, v, date->year);
    return v;
}

// Accepts exactly seven characters with '-' at index 4. The month is checked by parsing day 01 of
// it as a date; the result is (year, month).
std::optional<std::pair<int, int>> parse_month_text(std::string_view v) {
    if (v.size() != 7 || v[4] != '-') return std::nullopt;
    auto dt = DateTime::parse_date(std::string(v) + "-01");
    if (!dt) return std::nullopt;
    return std::make_pair(dt->year, dt->month);
}

// A number in [low, high] (or (low, high] when low is excluded); anything else is refused by name.
double parse_number_option(const std::string& opt, const std::string& v, double low, double high,
                           bool low_excluded) {
    // Infinite values are refused as "not a number" before the range check, as is NaN.
    auto d = parse_number_text(v);
    if (!d || !std::isfinite(*d)) throw UsageError(fmt::format("{} 的取值无效：'{}'，应为数字", opt, v));
    // When low is excluded, 0 is refused: --capacity 0 fails and --capacity 0.5 passes, while
    // --load keeps 0 because its low end is included.
    if ((low_excluded ? *d <= low : *d < low) || *d > high)
        throw UsageError(fmt::format("{} 的取值超出范围：'{}'，允许范围为 {}{:g}, {:g}]", opt, v,
                                     low_excluded ? "(" : "[", low, high));
    return *d;
}

// Options may come before or after the report name, and a repeated option overwrites the earlier
// value. The checks that depend on the report type run after the loop, because the type may be
// given last.
Options parse_options(const std::vector<std::string>& args) {
    Options o;
    std::set<std::string> given;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        if (arg == "--help" || arg == "-h") {
            o.help = true;
            continue;
        }
        // Any word that does not start with "--" is taken as the report type, so a single-dash
        // word such as "-x" lands here and is refused as an unknown type.
        if (arg.rfind("--", 0) != 0) {
            if (!o.what.empty()) throw UsageError(fmt::format("多余的参数：'{}'，一次只能生成一种报告", arg));
            if (std::find(kWhats.begin(), kWhats.end(), arg) == kWhats.end())
                throw UsageError(fmt::format("未知的报告类型：'{}'，应为 {}", arg, what_list()));
            o.what = arg;
            continue;
        }
        std::optional<std::string> value;
        // Splits "--opt=value" at the first '='. The value may contain more '=' signs and may be
        // empty, as in "--db=", which the per-option checks refuse.
        if (auto eq = arg.find('='); eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
        }
        if (arg == "--unresolved") {
            if (value) throw UsageError("选项 --unresolved 不带取值");
            o.unresolved = true;
            given.insert(arg);
            continue;
        }
        if (!kValueOptions.count(arg))
            throw UsageError(fmt::format("未知选项：'{}'（可用选项见 ergovant report --help）", arg));
        // The next argument is taken as the value whatever it looks like, so "--db --format" uses
        // "--format" as the path.
        if (!value) {
            if (i + 1 >= args.size()) throw UsageError(fmt::format("选项 {} 缺少取值", arg));
            value = args[++i];
        }
        // Recorded once the name is known to be valid. Because this is a set, the per-report check
        // below sees each option once, however often it was given.
        given.insert(arg);
        const std::string& v = *value;
        if (arg == "--db") {
            if (v.empty()) throw UsageError("--db 的路径不能为空");
            o.db = v;
        } else if (arg == "--as-of") {
            auto dt = DateTime::parse_timestamp(v);
            // A successful parse is not enough: the value must also be exactly 19 characters, so
            // only the full form with seconds is accepted.
            if (!dt || v.size() != 19)
                throw UsageError(fmt::format("--as-of 的时间无效：'{}'，应为 \"YYYY-MM-DD HH:MM:SS\"", v));
            check_year(arg, v, dt->year);
            o.as_of = dt;
        } else if (arg == "--format") {
            if (v != "table" && v != "json")
                throw UsageError(fmt::format("--format 的取值无效：'{}'，应为 table 或 json", v));
            o.json = v == "json";
        } else if (arg == "--xlsx") {
            if (v.empty()) throw UsageError("--xlsx 的文件名不能为空");
            o.xlsx = v;
        } else if (arg == "--days") {
            int days = 0;
            // At most six digits keeps stoi within int. "0" passes the digit test and is then
            // refused by days <= 0, while "+5" and "5.0" fail the digit test.
            bool ok = !v.empty() && v.size() <= 6;
            for (char c : v) ok = ok && c >= '0' && c <= '9';
            if (ok) days = std::stoi(v);
            if (!ok || days <= 0) throw UsageError(fmt::format("--days 的取值无效：'{}'，应为正整数", v));
            if (days > kMaxDays)
                throw UsageError(fmt::format("--days 的取值超出范围：'{}'，允许范围为 [1, {}]", v, kMaxDays));
            o.days = days;
        } else if (arg == "--date") {
            o.date = parse_date_option(arg, v);
        } else if (arg == "--month") {
            o.month = parse_month_text(v);
            if (!o.month)
                throw UsageError(fmt::format("--month 的月份无效：'{}'，应为 YYYY-MM（月份 01-12）", v));
            check_year(arg, v, o.month->first);
        } else if (arg == "--months") {
            // A repeated --months replaces the earlier list instead of adding to it.
            o.months.clear();
            std::size_t start = 0;
            // Each comma-separated part is trimmed and parsed, so "2026-01, 2026-02" gives two
            // months. A trailing comma leaves an empty last part, which fails to parse and rejects
            // the whole value, as an empty value does.
            while (start <= v.size()) {
                const auto comma = v.find(',', start);
                const std::string part(trim_blanks(
                    v.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
                auto m = parse_month_text(part);
                if (!m)
                    throw UsageError(
                        fmt::format("--months 的月份无效：'{}'，应为 YYYY-MM,YYYY-MM,…（月份 01-12）", v));
                check_year(arg, v, m->first);
                o.months.push_back(*m);
                if (comma == std::string::npos) break;
                start = comma + 1;
            }
        } else if (arg == "--load") {
            o.load = parse_number_option(arg, v, 0.0, 1.0, false);
        } else if (arg == "--capacity") {
            o.capacity = parse_number_option(arg, v, 0.0, 100.0, true);
        } else if (arg == "--limit") {
            o.limit = parse_number_option(arg, v, 0.0, 100.0, true);
        } else if (arg == "--from") {
            o.from = parse_date_option(arg, v);
        } else if (arg == "--to") {
            o.to = parse_date_option(arg, v);
        }
    }
    if (o.help) return o;
    // Checked only when both options were given; equal values such as 80 and 80 are refused.
    if (given.count("--capacity") && given.count("--limit") && !(o.capacity < o.limit))
        throw UsageError(
            fmt::format("--capacity 的取值超出范围：'{:g}'，应小于 --limit（{:g}）", o.capacity, o.limit));
    if (o.what.empty())
        throw UsageError(fmt::format("缺少报告类型，应为 {}（见 ergovant report --help）", what_list()));
    // at() finds o.what here, because o.what was checked against kWhats and kOptionsByWhat has an
    // entry for each of those names.
    const auto& allowed = kOptionsByWhat.at(o.what);
    for (const auto& opt : given) {
        // The common options are allowed for every report type.
        if (opt == "--db" || opt == "--as-of" || opt == "--format") continue;
        if (!allowed.count(opt)) throw UsageError(fmt::format("选项 {} 不适用于 {} 报告", opt, o.what));
    }
    // Only devices can reach this test with --from or --to; every other type has already refused
    // them as not applicable.
    if (o.what == "devices" && (o.from.has_value() != o.to.has_value()))
        throw UsageError("--from 与 --to 须同时给出，格式为 YYYY-MM-DD");
    // Compares the option texts as strings, which follows date order for the YYYY-MM-DD form.
    if (o.from && o.to && *o.from > *o.to)
        throw UsageError(
            fmt::format("--from '{}' 晚于 --to '{}'，应为起始日期不晚于结束日期", *o.from, *o.to));
    // Without --from, the devices report lists the devices instead of a range, and that listing
    // has no XLSX export.
    if (o.what == "devices" && o.xlsx && !o.from)
        throw UsageError("devices 报告的 --xlsx 需要同时给出 --from 和 --to（YYYY-MM-DD）");
    return o;
}

// ---- the database ------------------------------------------------------------------------------

std::shared_ptr<DatabaseManager> open_database(const Options& o, const std::string& default_path) {
    // --db overrides the default path that the program root passes in through the command context.
    const std::string path = o.db.value_or(default_path);
    // A report reads: the file keeps its journal mode. A damaged, locked or unreadable file is
    // named for what it is before any table is looked for.
    OpenedDatabase opened = open_existing(path, OpenPolicy::report());
    if (!opened) throw UnusableDatabase(opened.failure);
    auto db = std::move(opened.db);
    // kTablesByWhat has an entry for every report type, so at() finds o.what once parse_options
    // has accepted it.
    if (const std::string missing = missing_schema(*db, kTablesByWhat.at(o.what)); !missing.empty())
        throw UnusableDatabase(missing);
    // The reading indexes and the hourly roll-ups are derived structures of the program that an
    // older file may lack; they are made here, said in one line.
    bool reads_energy = false;
    // Only reports that read energy_data get the indexes and roll-ups. alarms reads no energy
    // table and returns here, so nothing is made for it.
    for (const auto& t : kTablesByWhat.at(o.what)) reads_energy = reads_energy || t == "energy_data";
    if (!reads_energy) return db;
    std::vector<std::string> made;
    // Said only for what was really made: a failed attempt (a read-only file) makes nothing.
    if (ensure_reading_indexes(*db) > 0) made.emplace_back("能耗数据的时间索引");
    const auto check = ensure_energy_rollups(*db);
    if (check.created) made.emplace_back("能耗小时汇总表");
    if (check.failed) {
        // Stale roll-ups would print figures that look right and are not: read the readings instead.
        db->set_rollups_usable(false);
        std::fputs(
            fmt::format("提示：能耗小时汇总与读数不一致且无法重建{}，本次报告直接汇总原始读数（较慢）\n",
                        check.reason.empty() ? "" : "（" + check.reason + "）")
                .c_str(),
            stderr);
    }
    // Whatever was made is joined into a single line on standard error; standard output keeps only
    // the report.
    if (!made.empty())
        std::fputs(
            fmt::format("提示：已为数据库补建{}（只加快查询，不改动数据）\n", fmt::join(made, "和")).c_str(),
            stderr);
    return db;
}

// ---- table output ------------------------------------------------------------------------------

const std::map<std::string, std::string>& section_titles() {
    // Section headings for render_report, keyed by the report's top-level Json keys; a key with no
    // entry is printed as it is.
    static const std::map<std::string, std::string> titles = {
        {"get_today_energy", "今日累计用电 (kWh)"},
        {"get_month_energy", "本月累计用电 (kWh)"},
        {"get_rated_capacity", "额定容量 (kW)"},
        {"get_power_by_location", "各区域当前功率 (kW)"},
        {"saving_rate", "节能率 (%)"},
        {"savings_history_total", "近 7 天累计节能 (kWh)"},
        {"calculate_current_pue", "当前 PUE"},
        {"get_pue_level", "PUE 等级"},
        {"get_today_carbon", "今日碳排放 (kg)"},
        {"get_this_month_cost", "本月电费 (元)"},
        {"get_daily_avg_pue", "每日平均 PUE"},
        {"get_pue_breakdown_by_device_type", "能耗构成"},
        {"get_pue_optimization_suggestions", "优化建议"},
        {"get_pue_history", "逐小时 PUE 记录"},
        {"get_enabled_strategies", "已启用的节能策略"},
        {"execute_ac_temperature_strategy", "空调温度策略"},
        {"execute_server_sleep_strategy", "服务器休眠策略"},
        {"execute_valley_price_strategy", "峰谷电价策略"},
        {"get_strategy_energy_saving_today", "今日节能估算"},
        {"get_savings_history", "近 7 天节能"},
        {"get_default_price", "默认电价方案"},
        {"calculate_daily_cost", "日电费"},
        {"calculate_monthly_cost", "月电费"},
        {"calculate_months_cost", "多月电费"},
        {"get_cost_comparison", "电费对比"},
        {"get_cost_history", "电费历史"},
        {"get_hourly_cost_breakdown", "逐小时电费"},
        {"get_carbon_factor", "碳排放因子 (kg CO₂/kWh)"},
        {"get_this_month_carbon", "本月碳排放 (kg)"},
        {"get_this_year_carbon", "本年碳排放 (kg)"},
        {"get_carbon_progress", "年度减排目标进度"},
        {"get_green_electricity_today", "今日绿电 (kWh)"},
        {"get_green_electricity_month", "本月绿电 (kWh)"},
        {"get_carbon_history", "碳排放历史"},
        {"get_monthly_carbon_this_year", "本年各月碳排放"},
        {"predict_next_24h_moving_average", "未来 24 小时预测 (kWh)"},
        {"predict_monthly_trend", "月度用电趋势 (kWh)"},
        {"predict_future_3months_linear", "未来 3 个月预测"},
        {"calculate_daily_growth_rate", "日均增长率 (%)"},
        {"predict_capacity_warning", "容量预警"},
        {"get_24h_history", "过去 24 小时用电 (kWh)"},
        {"compare_prediction_vs_actual", "预测与实际对比"},
        {"get_all_alarms", "全部告警"},
        {"get_unresolved_alarms", "未处理告警"},
        {"get_all_devices", "设备清单"},
        {"calculate_device_energy_range", "设备区间用电"},
        {"export_xlsx", "XLSX 报告"},
    };
    return titles;
}

// Column and field labels keyed by Json member names. label_of falls back to the raw key for any
// name not listed.
const std::map<std::string, std::string>& key_labels() {
    static const std::map<std::string, std::string> labels = {
        {"pue_value", "PUE"},
        {"it_power", "IT 功率 (kW)"},
        {"total_power", "总功率 (kW)"},
        {"level_name", "等级"},
        {"level_color", "颜色"},
        {"location", "区域"},
        {"date", "日期"},
        {"hour", "小时"},
        {"breakdown", "功率 (kW)"},
        {"percentages", "占比 (%)"},
        {"id", "编号"},
        {"strategy_name", "策略名称"},
        {"strategy_type", "策略类型"},
        {"is_enabled", "启用"},
        {"config_json", "参数"},
        {"created_at", "创建时间"},
        {"suggested_temperature", "建议温度 (°C)"},
        {"energy_saving_pct", "节能比例 (%)"},
        {"action", "建议"},
        {"load_rate", "负载率"},
        {"current_temperature", "当前温度 (°C)"},
        {"can_sleep_count", "可休眠台数"},
        {"estimated_saving_kwh", "预计节能 (kWh/h)"},
        {"period", "时段"},
        {"running_servers", "运行服务器"},
        {"avg_server_power_kw", "服务器平均功率 (kW)"},
        {"suggestion", "建议"},
        {"price_rate", "电价 (元/kWh)"},
        {"total_saving_kwh", "合计节能 (kWh)"},
        {"ac_saving_kwh", "空调节能 (kWh)"},
        {"server_saving_kwh", "服务器节能 (kWh)"},
        {"valley_saving_kwh", "峰谷调度节能 (kWh)"},
        {"saving_kwh", "节能 (kWh)"},
        {"price_name", "方案名称"},
        {"peak_price", "峰时电价 (元/kWh)"},
        {"valley_price", "谷时电价 (元/kWh)"},
        {"flat_price", "平时电价 (元/kWh)"},
        {"peak_hours", "峰时段"},
        {"valley_hours", "谷时段"},
        {"is_default", "默认"},
        {"plan_name", "电价方案"},
        {"peak_kwh", "峰时用电 (kWh)"},
        {"valley_kwh", "谷时用电 (kWh)"},
        {"flat_kwh", "平时用电 (kWh)"},
        {"peak_cost", "峰时电费 (元)"},
        {"valley_cost", "谷时电费 (元)"},
        {"flat_cost", "平时电费 (元)"},
        {"total_cost", "合计电费 (元)"},
        {"year", "年"},
        {"month", "月"},
        {"days", "天数"},
        {"daily_details", "每日明细"},
        {"current_month", "本月"},
        {"prev_month", "上月"},
        {"last_year_same", "去年同月"},
        {"mom_percent", "环比 (%)"},
        {"yoy_percent", "同比 (%)"},
        {"it_load_kw", "IT 负载 (kW)"},
        {"cost_per_it_kw", "每 kW IT 负载电费 (元)"},
        {"kwh", "用电 (kWh)"},
        {"price", "电价 (元/kWh)"},
        {"cost", "电费 (元)"},
        {"electricity_kwh", "用电 (kWh)"},
        {"carbon_factor", "碳排放因子"},
        {"carbon_kg", "碳排放 (kg)"},
        {"green_electricity_kwh", "绿电 (kWh)"},
        {"net_carbon_kg", "净碳排放 (kg)"},
        {"current_carbon", "本年净排放 (kg)"},
        {"target", "年度目标 (kg)"},
        {"progress_percent", "完成进度 (%)"},
        {"remaining_quota", "剩余额度 (kg)"},
        {"total_kg", "碳排放 (kg)"},
        {"predicted_kwh", "预测用电 (kWh)"},
        {"days_until_limit", "距上限天数"},
        {"warning", "预警"},
        {"current_percent", "当前占用 (%)"},
        {"limit_percent", "上限 (%)"},
        {"daily_growth_percent", "日增长率 (%)"},
        {"mae", "平均绝对误差 (kWh)"},
        {"rmse", "均方根误差 (kWh)"},
        {"mape", "平均百分比误差 (%)"},
        {"sample_count", "样本数"},
        {"details", "明细"},
        {"hour_index", "小时序号"},
        {"actual", "实际 (kWh)"},
        {"predicted", "预测 (kWh)"},
        {"abs_error", "绝对误差 (kWh)"},
        {"pct_error", "百分比误差 (%)"},
        {"alarm_type", "告警类型"},
        {"alarm_level", "级别"},
        {"device_id", "设备编号"},
        {"alarm_content", "告警内容"},
        {"status", "状态"},
        {"resolved_at", "处理时间"},
        {"name", "设备名称"},
        {"device_type", "设备类型"},
        {"cabinet_id", "机柜"},
        {"rated_power", "额定功率 (kW)"},
        {"today_energy_kwh", "今日用电 (kWh)"},
        {"energy_kwh", "用电 (kWh)"},
        {"start_date", "开始日期"},
        {"end_date", "结束日期"},
        {"success", "成功"},
        {"text", "结果"},
    };
    return labels;
}

std::string label_of(const std::string& key) {
    const auto& labels = key_labels();
    auto it = labels.find(key);
    return it == labels.end() ? key : it->second;
}

// Decimals shown for a fraction in the table: as the pages show it, or as the operation rounds it.
int decimals_for(const std::string& key) {
    // Looked up by member or section key. Keys not listed get 2 decimals, so a pue_value of
    // 1.23456 prints with 4 decimals and an it_power value with 2.
    static const std::map<std::string, int> decimals = {{"get_today_energy", 1},
                                                        {"saving_rate", 1},
                                                        {"get_month_energy", 1},
                                                        {"get_rated_capacity", 1},
                                                        {"carbon_factor", 4},
                                                        {"get_carbon_factor", 4},
                                                        {"load_rate", 4},
                                                        {"daily_growth_percent", 4},
                                                        {"calculate_daily_growth_rate", 4},
                                                        {"mae", 3},
                                                        {"rmse", 3},
                                                        {"avg_server_power_kw", 3},
                                                        {"estimated_saving_kwh", 4},
                                                        {"kwh", 4},
                                                        {"cost", 4},
                                                        {"peak_cost", 4},
                                                        {"valley_cost", 4},
                                                        {"flat_cost", 4},
                                                        {"pue_value", 4},
                                                        {"carbon_kg", 4},
                                                        {"net_carbon_kg", 4}};
    auto it = decimals.find(key);
    return it == decimals.end() ? 2 : it->second;
}

// Floats are formatted by key, while integers print exactly through dump, so a count never appears
// as 3.00. Strings print without quotes, and structured values fall back to their JSON text.
std::string scalar_text(const Json& v, const std::string& key = {}) {
    if (v.is_null()) return "--";
    if (v.is_boolean()) return v.get<bool>() ? "是" : "否";
    if (v.is_number_integer() || v.is_number_unsigned()) return v.dump();
    if (v.is_number_float()) return format_number(v.get<double>(), decimals_for(key));
    if (v.is_string()) return v.get<std::string>();
    return v.dump();
}

// Columns a text takes in a terminal: two for East Asian wide characters, one otherwise.
std::size_t display_width(std::string_view text) {
    std::size_t width = 0;
    for (char32_t cp : utf8_code_points(text)) {
        // Everything outside these ranges counts as one column, so "设备ID" is 2 + 2 + 1 + 1 = 6
        // columns wide.
        const bool wide = (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) ||
                          (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
                          (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
                          (cp >= 0xFFE0 && cp <= 0xFFE6);
        width += wide ? 2 : 1;
    }
    return width;
}

// Pads with spaces up to a display width and never truncates: a text already wider than width
// comes back unchanged.
std::string pad(const std::string& text, std::size_t width) {
    const std::size_t w = display_width(text);
    return text + std::string(w < width ? width - w : 0, ' ');
}

// An object whose members are all scalars; render uses this test to decide whether an array
// becomes a table.
bool is_flat_object(const Json& v) {
    if (!v.is_object()) return false;
    for (const auto& [k, item] : v.items())
        if (item.is_structured()) return false;
    return true;
}

void render(const Json& value, const std::string& indent, std::string& out, const std::string& key = {});

// Columns come from the first row's keys only, so a member that appears only in later rows is not
// shown, and a row missing a column shows "--". Each column is as wide as its widest label or
// cell, plus two spaces. rows must not be empty; render guarantees this before calling.
void render_table(const Json& rows, const std::string& indent, std::string& out) {
    std::vector<std::string> keys;
    for (const auto& [k, item] : rows.front().items()) keys.push_back(k);
    std::vector<std::vector<std::string>> cells;
    std::vector<std::size_t> widths;
    for (const auto& k : keys) widths.push_back(display_width(label_of(k)));
    for (const auto& row : rows) {
        std::vector<std::string> line;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            line.push_back(row.contains(keys[i]) ? scalar_text(row[keys[i]], keys[i]) : "--");
            widths[i] = std::max(widths[i], display_width(line.back()));
        }
        cells.push_back(std::move(line));
    }
    std::string header = indent;
    for (std::size_t i = 0; i < keys.size(); ++i) header += pad(label_of(keys[i]), widths[i] + 2);
    out += header + "\n";
    for (const auto& line : cells) {
        std::string text = indent;
        for (std::size_t i = 0; i < line.size(); ++i) text += pad(line[i], widths[i] + 2);
        while (!text.empty() && text.back() == ' ') text.pop_back();
        out += text + "\n";
    }
}

void render(const Json& value, const std::string& indent, std::string& out, const std::string& key) {
    if (!value.is_structured()) {
        out += indent + scalar_text(value, key) + "\n";
        return;
    }
    // Empty arrays and objects print a placeholder. This check also guarantees that value.front()
    // below exists.
    if (value.empty()) {
        out += indent + "（无数据）\n";
        return;
    }
    if (value.is_array()) {
        // The first element alone decides. If it is a flat object, the whole array goes to
        // render_table, where any structured value in a later row is dumped as JSON text in its
        // cell.
        if (is_flat_object(value.front())) {
            render_table(value, indent, out);
            return;
        }
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (value[i].is_structured()) {
                out += indent + fmt::format("[{}]\n", i + 1);
                render(value[i], indent + "  ", out);
            } else {
                // A scalar in a list is numbered from 1, right-aligned in three columns, and
                // formatted with the parent's key.
                out += indent + fmt::format("{:>3}. {}\n", i + 1, scalar_text(value[i], key));
            }
        }
        return;
    }
    // Labels of scalar members are padded to the longest such label so that their values line up.
    // Structured members get a heading line and are rendered two spaces deeper.
    std::size_t width = 0;
    for (const auto& [k, item] : value.items())
        if (!item.is_structured()) width = std::max(width, display_width(label_of(k)));
    for (const auto& [k, item] : value.items()) {
        if (item.is_structured()) {
            out += indent + label_of(k) + "：\n";
            render(item, indent + "  ", out, k);
        } else {
            out += indent + pad(label_of(k), width) + "  " + scalar_text(item, k) + "\n";
        }
    }
}

// Each top-level key becomes a "■" section, with a blank line between sections; a scalar section
// fits on its heading line.
std::string render_report(const Json& report) {
    std::string out;
    bool first = true;
    for (const auto& [key, value] : report.items()) {
        if (!first) out += "\n";
        first = false;
        auto it = section_titles().find(key);
        const std::string title = it == section_titles().end() ? key : it->second;
        if (!value.is_structured()) {
            out += "■ " + title + "：" + scalar_text(value, key) + "\n";
        } else {
            out += "■ " + title + "\n";
            render(value, "  ", out, key);
        }
    }
    return out;
}

// ---- the reports -------------------------------------------------------------------------------

struct Context {
    // A reference to the caller's Options: run_report builds the Context in the same scope as the
    // Options, which outlive it.
    const Options& options;
    std::shared_ptr<DatabaseManager> db;
    std::shared_ptr<Clock> clock;
    Json report = Json::object();
    // Set by a handler that wrote an XLSX file. run_report adds it to the report as export_xlsx
    // and turns a failed export into status 1.
    std::optional<ExportResult> export_result;
};

// The figures of one snapshot, or the report fails as a whole (the database said why).
template <class Figures>
const Figures& read_or_fail(const std::optional<Figures>& figures) {
    // Throws a plain runtime_error, so run_report reports it as a failed report with status 1
    // rather than as an unusable database.
    if (!figures) throw std::runtime_error("读取数据库失败");
    return *figures;
}

// A missing figure becomes JSON null, which the table output prints as "--".
Json optional_json(const std::optional<double>& value) { return value ? Json(*value) : Json(nullptr); }

void dashboard_report(Context& c) {
    // The dashboard's own figures; the report has no collector, so no total power or load rate.
    const auto figures = EnergyOverview(c.db, c.clock).dashboard_figures(std::nullopt);
    const DashboardFigures& f = read_or_fail(figures);
    c.report["get_today_energy"] = f.today_energy;
    c.report["get_month_energy"] = f.month_energy;
    c.report["get_rated_capacity"] = f.rated_capacity;
    c.report["get_power_by_location"] = list_json(f.power_by_location);
    c.report["calculate_current_pue"] = to_json(f.current_pue);
    c.report["get_pue_level"] = to_json(f.pue_level);
    c.report["saving_rate"] = optional_json(f.saving_rate);
    c.report["get_today_carbon"] = optional_json(f.today_carbon);
    c.report["get_this_month_cost"] = optional_json(f.month_cost);
}

void pue_report(Context& c) {
    PUECalculator pue(c.db, c.clock);
    const auto figures = pue.report_figures(c.options.days.value_or(7));
    const auto& r = read_or_fail(figures);
    const PueFigures& f = r.page;
    c.report["calculate_current_pue"] = to_json(f.current);
    c.report["get_pue_level"] = to_json(f.level);
    c.report["get_daily_avg_pue"] = {{"7", pairs_json(f.daily_avg_pue)}, {"30", pairs_json(r.daily_avg_30)}};
    c.report["get_pue_breakdown_by_device_type"] = to_json(f.breakdown);
    c.report["get_pue_optimization_suggestions"] = f.suggestions;
    c.report["get_pue_history"] = list_json(r.history);
}

void strategies_report(Context& c) {
    StrategyEngine engine(c.db, c.clock);
    const auto figures = engine.page_figures(c.options.load);
    const StrategyFigures& f = read_or_fail(figures);
    c.report["get_enabled_strategies"] = list_json(f.enabled_strategies);
    c.report["execute_ac_temperature_strategy"] = to_json(f.ac);
    c.report["execute_server_sleep_strategy"] = to_json(f.sleep);
    c.report["execute_valley_price_strategy"] = to_json(f.valley);
    c.report["get_strategy_energy_saving_today"] = to_json(f.today_saving);
    c.report["get_savings_history"] = list_json(f.savings_history);
    c.report["savings_history_total"] = f.history_saving_kwh;
}

void cost_report(Context& c) {
    CostCalculator cost(c.db, c.clock);
    // With --as-of this is the fixed moment, so the default day, month and quarter follow it.
    const DateTime now = c.clock->now();
    const std::string date = c.options.date.value_or(now.date_text());
    const auto month = c.options.month.value_or(std::make_pair(now.year, now.month));
    std::vector<std::pair<int, int>> months = c.options.months;
    if (months.empty()) {
        // The quarter up to this month.
        for (int back = 2; back >= 0; --back) {
            int y = now.year, m = now.month - back;
            while (m < 1) m += 12, --y;
            months.emplace_back(y, m);
        }
    }
    // The cost page's own figures for the report's day, month and months, in one snapshot.
    CostPageRequest request;
    request.day = date;
    request.month = month;
    request.months = months;
    // Without --days, the cost history covers 30 days.
    request.history_days = c.options.days.value_or(30);
    const auto figures = cost.page_figures(request);
    const CostFigures& f = read_or_fail(figures);
    const PricePlan& plan = f.default_plan;
    const MonthlyCost& monthly = f.month;
    c.report["get_default_price"] = to_json(plan);
    c.report["calculate_daily_cost"] = to_json(f.day_cost);
    c.report["calculate_monthly_cost"] = to_json(monthly);
    Json several = Json::object();
    for (const auto& [key, value] : f.months) several[key] = to_json(value);
    c.report["calculate_months_cost"] = std::move(several);
    c.report["get_cost_comparison"] = to_json(f.comparison);
    c.report["get_cost_history"] = list_json(f.history);
    c.report["get_hourly_cost_breakdown"] = list_json(f.hourly);

    if (c.options.xlsx) {
        ExcelHelper excel(c.clock);
        // The workbook is built from the month's cost and the default plan only; the day, months
        // and history sections are printed but not exported.
        const CostReportRecords records = cost_report_records(monthly, plan);
        c.export_result =
            excel.export_cost_report(records.peak, records.valley, records.flat, *c.options.xlsx);
    }
}

void carbon_report(Context& c) {
    CarbonManager carbon(c.db, c.clock);
    // The carbon page's figures, with the history over --days.
    const auto figures = carbon.page_figures(c.options.days.value_or(30));
    const CarbonFigures& f = read_or_fail(figures);
    c.report["get_carbon_factor"] = f.carbon_factor;
    c.report["get_today_carbon"] = f.today_carbon;
    c.report["get_this_month_carbon"] = f.month_carbon;
    c.report["get_this_year_carbon"] = f.year_carbon;
    c.report["get_carbon_progress"] = to_json(f.progress);
    c.report["get_green_electricity_today"] = f.green_today;
    c.report["get_green_electricity_month"] = f.green_month;
    c.report["get_carbon_history"] = list_json(f.history);
    c.report["get_monthly_carbon_this_year"] = list_json(f.monthly);

    if (c.options.xlsx) {
        DeviceManager devices(c.db, c.clock);
        // The XLSX uses the --days history that has already been read, so it covers the same days
        // as the printed history.
        const CarbonReportRecords built =
            carbon_report_records(f.history, f.carbon_factor, f.progress, devices.count_devices());
        ExcelHelper excel(c.clock);
        c.export_result = excel.export_carbon_report(built.records, built.summary, *c.options.xlsx);
    }
}

void forecast_report(Context& c) {
    EnergyPredictor predictor(c.db, c.clock);
    // The forecast page's figures; the report has no collector, so the warning is for --capacity.
    const auto figures = predictor.page_figures(std::nullopt, c.options.capacity, c.options.limit);
    const ForecastFigures& f = read_or_fail(figures);
    c.report["predict_next_24h_moving_average"] = f.forecast_24h;
    c.report["predict_monthly_trend"] = pairs_json(f.monthly_trend);
    c.report["predict_future_3months_linear"] = list_json(f.future_3months);
    c.report["calculate_daily_growth_rate"] = f.daily_growth_rate;
    // If the capacity figures are missing, read_or_fail fails the whole report, not just this
    // section.
    c.report["predict_capacity_warning"] = to_json(read_or_fail(f.capacity));
    c.report["get_24h_history"] = f.history_24h;
    c.report["compare_prediction_vs_actual"] = to_json(f.comparison);
}

void alarms_report(Context& c) {
    AlarmEngine engine(c.db, c.clock);
    // --unresolved reads only the unresolved alarms and skips the page snapshot, so its XLSX is
    // built without the handling records.
    if (c.options.unresolved) {
        const auto alarms = engine.get_unresolved_alarms();
        c.report["get_unresolved_alarms"] = list_json(alarms);
        if (c.options.xlsx) {
            DeviceManager devices(c.db, c.clock);
            const std::vector<ExportRecord> records = alarm_report_records(alarms, devices.get_all_devices());
            ExcelHelper excel(c.clock);
            c.export_result = excel.export_alarm_report(records, *c.options.xlsx);
        }
        return;
    }
    // The alarm page's figures: every alarm, and who handled it for the report's handler columns.
    const auto figures = engine.page_figures();
    const AlarmFigures& f = read_or_fail(figures);
    c.report["get_all_alarms"] = list_json(f.alarms);
    if (c.options.xlsx) {
        DeviceManager devices(c.db, c.clock);
        const std::vector<ExportRecord> records =
            alarm_report_records(f.alarms, devices.get_all_devices(), f.handling);
        ExcelHelper excel(c.clock);
        c.export_result = excel.export_alarm_report(records, *c.options.xlsx);
    }
}

void devices_report(Context& c) {
    DeviceManager devices(c.db, c.clock);
    // parse_options requires --from and --to together for devices, so --to is set whenever --from
    // is.
    if (!c.options.from) {
        // The device page's table with no search and no filter.
        const auto listed = devices.search_devices(DeviceSearch{});
        Json list = Json::array();
        // read_or_fail makes a failed listing fail the whole report rather than print an empty
        // device list.
        for (const DeviceListEntry& entry : read_or_fail(listed)) {
            Json item = device_json(entry.device);
            item["today_energy_kwh"] = entry.today_energy_kwh;
            list.push_back(std::move(item));
        }
        c.report["get_all_devices"] = std::move(list);
        return;
    }
    Json list = Json::array();
    std::vector<DeviceEnergy> energies;
    for (const auto& row : devices.get_all_devices()) {
        // When get_int gives no value, the device is queried as id 0.
        const auto id = row.get_int("id").value_or(0);
        const double kwh = devices.calculate_device_energy_range(id, *c.options.from, *c.options.to);
        list.push_back({{"id", id},
                        {"name", value_json(row["name"])},
                        {"start_date", *c.options.from},
                        {"end_date", *c.options.to},
                        {"energy_kwh", kwh}});
        // The same kWh feeds both the printed list and the XLSX records, so the two show equal
        // figures.
        energies.push_back({row, kwh});
    }
    c.report["calculate_device_energy_range"] = std::move(list);
    if (c.options.xlsx) {
        ExcelHelper excel(c.clock);
        c.export_result = excel.export_energy_report(
            energy_report_records(energies, *c.options.from, *c.options.to), *c.options.xlsx);
    }
}

// fwrite with the exact size writes the whole text, and the flush pushes the report out before any
// later line on standard error.
void write_stdout(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

std::string report_help() {
    return R"(用法：ergovant report 报告类型 [选项]

不打开窗口，直接从数据库计算并输出各项能耗指标。

报告类型（每种一个示例）：
  dashboard    仪表盘：今日/本月用电、额定容量、各区域功率、当前 PUE 及等级、今日碳排放、本月电费
               ergovant report dashboard
  pue          PUE：当前值与等级、7 天和 30 天日均、能耗构成与占比、优化建议、逐小时记录（--days）
               ergovant report pue --days 3
  strategies   节能策略：已启用策略、空调（--load，默认 0.6）/休眠/峰谷三项评估、今日节能、近 7 天节能
               ergovant report strategies --load 0.75
  cost         电费：默认电价方案、日电费（--date）、月电费（--month）、多月电费（--months）、对比、历史（--days）、逐小时电费
               ergovant report cost --month 2026-11 --xlsx 电费报告.xlsx
  carbon       碳排放：因子、今日/本月/本年、目标进度、今日/本月绿电、历史（--days）、本年各月
               ergovant report carbon --days 7 --format json
  forecast     预测：未来 24 小时、月度趋势、未来 3 个月、日增长率、容量预警（--capacity、--limit）、过去 24 小时、预测与实际对比
               ergovant report forecast --capacity 60 --limit 85
  alarms       告警：全部告警，或只列未处理的（--unresolved）
               ergovant report alarms --unresolved
  devices      设备：设备清单及今日用电，或各设备在 --from 至 --to 之间的用电
               ergovant report devices --from 2026-11-01 --to 2026-11-30

通用选项：
  --db PATH            读取指定的数据库文件（默认：程序 data 目录下的 energy_center.db）
  --as-of "YYYY-MM-DD HH:MM:SS"
                       按指定时刻计算“今天”“本月”和当前小时（默认：本机当前时间）
  --format table|json  输出对齐的中文表格（默认）或一个 UTF-8 JSON 对象
  --help               显示本帮助

报告选项：
  --days N             历史天数，正整数（pue 默认 7，cost 和 carbon 默认 30）
  --date YYYY-MM-DD    cost 的日电费与逐小时电费的日期（默认今天）
  --month YYYY-MM      cost 的月份（默认本月）
  --months YYYY-MM,YYYY-MM,...
                       cost 的多月电费（默认截至本月的 3 个月）
  --load 数值          strategies 的服务器负载率（0-1，默认 0.6，与窗口在没有采集数据时相同）
  --capacity 数值      forecast 的当前容量占用百分比（默认 50）
  --limit 数值         forecast 的容量上限百分比（默认 80）
  --unresolved         alarms 只列未处理的告警
  --from / --to YYYY-MM-DD
                       devices 的统计区间（两者须同时给出）
  --xlsx FILE          另存为 XLSX 报告（cost、carbon、alarms、devices --from/--to）；
                       文件名会附加时间戳

写入说明：报告只读取数据库，例外是：dashboard 和 carbon 报告在当天首次查询今日碳排放时，
会像窗口一样保存当天的碳排放记录；数据库若缺少能耗数据的时间索引或能耗小时汇总表，会自动
补建（在标准错误输出一行提示）；--xlsx 写出报告文件。

退出状态：0 成功；1 数据库不存在、不是 SQLite 数据库、缺少数据表，或 XLSX 导出失败；2 命令行有误。
)";
}

// The arguments are parsed first, so a bad command line never opens the database; --help is
// answered even when no report type is given.
int run_report(const std::vector<std::string>& args, const CommandContext& context) {
    Options options;
    try {
        options = parse_options(args);
    } catch (const UsageError& e) {
        std::fputs(fmt::format("错误：{}\n", e.what()).c_str(), stderr);
        return 2;
    }
    if (options.help) {
        write_stdout(report_help());
        return 0;
    }
    // Database messages would break the JSON on standard output.
    set_report_output(stderr);
    try {
        // An --as-of moment becomes a FixedClock for every handler; otherwise the program's clock
        // from the context is used.
        Context c{options, open_database(options, context.db_path),
                  options.as_of ? std::shared_ptr<Clock>(std::make_shared<FixedClock>(*options.as_of))
                                : context.clock,
                  Json::object(), std::nullopt};
        // Every name in kWhats has a handler here, so at() finds options.what.
        static const std::map<std::string, void (*)(Context&)> handlers = {
            {"dashboard", dashboard_report}, {"pue", pue_report},        {"strategies", strategies_report},
            {"cost", cost_report},           {"carbon", carbon_report},  {"forecast", forecast_report},
            {"alarms", alarms_report},       {"devices", devices_report}};
        handlers.at(options.what)(c);
        // Added after the handler's figures as the export_xlsx section, in both output formats.
        if (c.export_result)
            c.report["export_xlsx"] = {{"success", c.export_result->success},
                                       {"text", c.export_result->text}};
        // The replace handler substitutes invalid UTF-8 in strings instead of throwing during
        // dump; the JSON is indented by two spaces and ends with a newline.
        write_stdout(options.json ? c.report.dump(2, ' ', false, Json::error_handler_t::replace) + "\n"
                                  : render_report(c.report));
        // A failed export still prints the report, but the command exits with 1.
        return c.export_result && !c.export_result->success ? 1 : 0;
    } catch (const UnusableDatabase& e) {
        std::fputs(fmt::format("错误：{}\n", e.what()).c_str(), stderr);
        return 1;
    } catch (const std::exception& e) {
        // Any other failure, such as a handler's read_or_fail or an unexpected exception from the
        // engines, is reported with the generation-failed prefix and status 1.
        std::fputs(fmt::format("错误：报告生成失败：{}\n", e.what()).c_str(), stderr);
        return 1;
    }
}

}  // namespace ergovant::cli
