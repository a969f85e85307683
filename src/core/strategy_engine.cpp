/*
 * Keeps the energy_strategy register and evaluates the fixed saving strategies from the database
 * and the clock. Each statement runs through the rows_in, row_in and write_in helpers, so a
 * failing store degrades to empty results or false instead of an exception. The air-conditioning,
 * server-sleep and price-period evaluations turn readings and stored prices into figures and
 * advice texts. The daily and historical estimates reuse the first two evaluations, and
 * page_figures gathers all of them for one page.
 */
#include "core/strategy_engine.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>
#include <unordered_map>

#include "base/common.h"
#include "base/config.h"
#include "base/json_text.h"
#include "base/rounding.h"
#include "store/db_manager.h"
#include "store/unit.h"

namespace ergovant {

namespace {

constexpr std::string_view kNightHours = "22-6";
// Share of running servers kept awake at night, applied with floor and a minimum of one.
constexpr double kKeepShare = 0.6;
constexpr double kFallbackServerPowerKw = 3.5;
// Fraction of a sleeping server's average power counted as saved per hour.
constexpr double kSleepSavingFactor = 0.1;
constexpr int kBaseSetPoint = 24;
// Saving counted per degree of set-point above kBaseSetPoint.
constexpr double kSavingPerDegreePct = 4.0;
constexpr double kTodayLoadRate = 0.6;
constexpr double kAcHoursPerDay = 16.0;
constexpr double kFallbackCoolingKw = 200.0;
constexpr double kSleepHoursPerDay = 12.0;
constexpr double kValleySavingKwh = 15.0;
constexpr double kDailyConsumptionKwh = 3000.0;
constexpr double kReferencePue = 1.3;
constexpr double kRealisationFactor = 0.5;
constexpr double kFallbackDailyPue = 1.5;

constexpr std::string_view kServerType = "服务器";
constexpr std::string_view kRunningStatus = "运行中";

// A number as the advice texts print it: integers without a point, fractions in their shortest form.
std::string plain_number(const Value& v) {
    // A NULL prints as "None" in the advice texts; a value that has no text form prints as
    // nothing.
    if (is_null(v)) return "None";
    return value_as_text(v).value_or("");
}

StrategyRecord to_record(const Row& row) {
    return {value_as_int(row["id"]).value_or(0), value_as_text(row["strategy_name"]),
            value_as_text(row["strategy_type"]), value_as_int(row["is_enabled"]),
            value_as_text(row["config_json"]),   value_as_text(row["created_at"])};
}

std::string config_text(const StrategyConfig& config) {
    // A monostate, a JSON array or number, or any other non-object, non-string JSON falls through
    // to "{}".
    if (const auto* text = std::get_if<std::string>(&config)) return *text;
    if (const auto* json = std::get_if<nlohmann::ordered_json>(&config)) {
        if (json->is_object()) return dump_json_text(*json);
        if (json->is_string()) return json->get<std::string>();
    }
    return "{}";
}

// The load rate as a number: NULL counts as 0, a text must read as a number.
double load_rate_of(const Value& v) {
    if (is_null(v)) return 0.0;
    auto number = value_as_double(v);
    // NaN is rejected here along with texts that do not read as a number, so the clamp in the
    // caller never sees NaN.
    if (!number || std::isnan(*number)) {
        throw std::invalid_argument("current_load_rate 不是数字：" + value_repr(v));
    }
    return *number;
}

}  // namespace

namespace {

// Each statement of the engine is a unit of its own: a failed read reads like an empty table, a
// failed write counts -1, as the engine's callers expect of a store that cannot answer.
Rows rows_in(DatabaseManager& db, std::string_view sql, const Params& params = {}) {
    // A failed read unit gives no value, and value_or turns it into an empty result, so callers
    // cannot tell a failure from an empty table.
    return db.read_unit([&](Unit& u) { return u.query(sql, params); }).value_or(Rows{});
}

std::optional<Row> row_in(DatabaseManager& db, std::string_view sql, const Params& params = {}) {
    return db.read_unit([&](Unit& u) { return u.query_one(sql, params); }).value_or(std::nullopt);
}

std::int64_t write_in(DatabaseManager& db, std::string_view sql, const Params& params = {}) {
    // write_in returns the statement's result inside the unit, or -1 when the unit fails; callers
    // compare it with 0.
    return db.write_unit([&](Unit& u) { return u.execute(sql, params); }).value_or(std::int64_t{-1});
}

}  // namespace

StrategyEngine::StrategyEngine(std::shared_ptr<DatabaseManager> db_manager, std::shared_ptr<Clock> clock)
    : db_(std::move(db_manager)), clock_(required_clock(std::move(clock))) {
    if (!db_) throw std::invalid_argument("StrategyEngine 初始化失败：db_manager 不能为空！");
}

// ---- register ----------------------------------------------------------------------------------

std::vector<StrategyRecord> StrategyEngine::read_strategies(bool enabled_only) const {
    auto rows = enabled_only
                    ? rows_in(*db_,
                              "SELECT id, strategy_name, strategy_type, is_enabled, config_json, created_at "
                              "FROM energy_strategy WHERE is_enabled = 1 ORDER BY id")
                    : rows_in(*db_,
                              "SELECT id, strategy_name, strategy_type, is_enabled, config_json, created_at "
                              "FROM energy_strategy ORDER BY id");
    std::vector<StrategyRecord> out;
    out.reserve(rows.size());
    for (const auto& row : rows) out.push_back(to_record(row));
    return out;
}

std::vector<StrategyRecord> StrategyEngine::get_all_strategies() const { return read_strategies(false); }

std::vector<StrategyRecord> StrategyEngine::get_enabled_strategies() const { return read_strategies(true); }

bool StrategyEngine::save_strategy(const std::string& name, const std::string& strategy_type,
                                   const StrategyConfig& config_json, bool enabled) const {
    auto changed = write_in(
        *db_,
        "INSERT INTO energy_strategy (strategy_name, strategy_type, is_enabled, config_json, created_at) "
        "VALUES (?, ?, ?, ?, ?)",
        {name, strategy_type, enabled ? 1 : 0, config_text(config_json), clock_->now().timestamp_text()});
    // Any non-failing result counts as saved; the inserted row count is not checked.
    return changed >= 0;
}

bool StrategyEngine::save_strategy(const std::string& name, const std::string& strategy_type,
                                   const char* config_json, bool enabled) const {
    return save_strategy(name, strategy_type,
                         config_json ? StrategyConfig{std::string(config_json)} : StrategyConfig{}, enabled);
}

bool StrategyEngine::update_strategy_status(std::int64_t strategy_id, bool enabled) const {
    return write_in(*db_, "UPDATE energy_strategy SET is_enabled = ? WHERE id = ?",
                    {enabled ? 1 : 0, strategy_id}) > 0;
}

bool StrategyEngine::delete_strategy(std::int64_t strategy_id) const {
    return write_in(*db_, "DELETE FROM energy_strategy WHERE id = ?", {strategy_id}) > 0;
}

// ---- evaluations -------------------------------------------------------------------------------

std::optional<std::string> StrategyEngine::latest_timestamp() const {
    auto row = row_in(*db_, "SELECT MAX(timestamp) FROM energy_data");
    if (!row || row->size() == 0) return std::nullopt;
    return value_as_text((*row)[0]);
}

AcStrategyResult StrategyEngine::execute_ac_temperature_strategy(const Value& current_load_rate,
                                                                 const Value& current_temperature) const {
    // The rate is clamped after parsing, so 1.7 evaluates as 1.0 and -0.2 as 0.0.
    const double load = std::clamp(load_rate_of(current_load_rate), 0.0, 1.0);

    std::optional<double> current;
    if (!is_null(current_temperature)) {
        // Unlike the load rate, a temperature given as text is rejected even when it reads as a
        // number.
        if (std::holds_alternative<std::string>(current_temperature)) {
            throw std::invalid_argument("current_temperature 不是数字：" + value_repr(current_temperature));
        }
        // Other kinds of value that do not convert leave current empty, giving the advice without
        // a comparison.
        current = value_as_double(current_temperature);
    }

    AcStrategyResult out;
    // Below 0.5 gives 26, 0.5 to 0.8 inclusive gives 25, and above that 24. Example: load 0.3
    // gives 26 and (26 - 24) × 4 = 8 %, while load 0.9 gives 24 and 0 %.
    out.suggested_temperature = load < 0.5 ? 26 : (load <= 0.8 ? 25 : 24);
    out.energy_saving_pct = round_to((out.suggested_temperature - kBaseSetPoint) * kSavingPerDegreePct, 2);
    out.load_rate = round_to(load, 4);
    out.current_temperature = current;

    const int suggested = out.suggested_temperature;
    if (!current) {
        out.action = fmt::format("建议空调设定温度设为 {}℃", suggested);
    } else {
        const std::string shown = plain_number(current_temperature);
        const double diff = suggested - *current;
        // Example: a suggestion of 26 against a current 25.6 gives a difference of 0.4, so no
        // change is advised; against 23 it gives 3, so the advice is to raise the set-point.
        if (std::abs(diff) < 0.5) {
            out.action = fmt::format("当前温度 {}℃ 已接近建议值 {}℃，无需调整", shown, suggested);
        } else if (diff > 0) {
            out.action = fmt::format("建议将空调设定温度从 {}℃ 提高到 {}℃", shown, suggested);
        } else {
            out.action = fmt::format("建议将空调设定温度从 {}℃ 降低到 {}℃（降温散热）", shown, suggested);
        }
    }
    return out;
}

SleepStrategyResult StrategyEngine::execute_server_sleep_strategy() const {
    const int hour = clock_->now().hour;
    const bool night = is_in_hours_range(hour, hours_to_ranges(kNightHours));

    SleepStrategyResult out;
    out.period = night ? "夜间" : "白天";

    auto servers =
        rows_in(*db_, "SELECT id, rated_power FROM devices WHERE device_type = ? AND status = ? ORDER BY id",
                {kServerType, kRunningStatus});
    // The reading of each device in the latest cycle (the first one, should a device have several).
    std::unordered_map<std::int64_t, double> readings;
    // The energy_data readings are fetched only when there are running servers to match them
    // against.
    if (!servers.empty()) {
        if (auto latest = latest_timestamp()) {
            for (const auto& row :
                 rows_in(*db_, "SELECT device_id, active_power FROM energy_data WHERE timestamp = ?",
                         {*latest})) {
                auto id = value_as_int(row[0]);
                // emplace keeps the first reading seen for an id; a NULL power counts as 0, which
                // then falls back below.
                if (id) readings.emplace(*id, value_as_double(row[1]).value_or(0.0));
            }
        }
    }

    double power_sum = 0.0;
    for (const auto& row : servers) {
        auto id = value_as_int(row[0]);
        auto it = id ? readings.find(*id) : readings.end();
        double reading = it != readings.end() ? it->second : 0.0;
        double rated = value_as_double(row[1]).value_or(0.0);
        // Each server counts its latest reading if positive, else half its rated power, else 3.5
        // kW. Example: no reading and 8 kW rated counts as 4 kW.
        if (reading > 0.0)
            power_sum += reading;
        else if (rated / 2.0 > 0.0)
            power_sum += rated / 2.0;
        else
            power_sum += kFallbackServerPowerKw;
    }
    const auto running = static_cast<std::int64_t>(servers.size());
    out.running_servers = running;
    out.avg_server_power_kw =
        running > 0 ? round_to(power_sum / static_cast<double>(running), 3) : kFallbackServerPowerKw;

    // In the daytime, or with no servers, can_sleep_count and estimated_saving_kwh keep their zero
    // defaults.
    if (night && running > 0) {
        auto keep = std::max<std::int64_t>(static_cast<std::int64_t>(std::floor(running * kKeepShare)), 1);
        // Example: 5 servers averaging 4 kW keep floor(3.0) = 3, so 2 may sleep and save 2 × 4 ×
        // 0.1 = 0.8 kWh. With 1 server, floor(0.6) = 0 is raised to 1, so none may sleep.
        out.can_sleep_count = std::max<std::int64_t>(running - keep, 0);
        out.estimated_saving_kwh = round_to(
            static_cast<double>(out.can_sleep_count) * out.avg_server_power_kw * kSleepSavingFactor, 4);
    }

    if (!night) {
        out.suggestion = fmt::format(
            "当前为白天业务时段（{}:00），不建议执行服务器休眠。休眠可能导致业务响应延迟或中断风险。", hour);
    } else if (out.can_sleep_count <= 0) {
        out.suggestion =
            fmt::format("当前运行服务器 {} 台，建议保留至少 60% 运行冗余，无可安全休眠的服务器。", running);
    } else {
        out.suggestion = fmt::format(
            "当前为夜间时段（{}:00），运行服务器 {} 台，可休眠 {} 台，预计每小时节省约 {} kWh。"
            "建议优先休眠低优先级业务服务器，同时监控总负载率变化。",
            hour, running, out.can_sleep_count, python_float_repr(out.estimated_saving_kwh));
    }
    return out;
}

ValleyPriceResult StrategyEngine::execute_valley_price_strategy(int current_hour) const {
    Value peak_price = config::DEFAULT_PEAK_PRICE;
    Value valley_price = config::DEFAULT_VALLEY_PRICE;
    Value flat_price = config::DEFAULT_FLAT_PRICE;
    std::string peak_hours(config::DEFAULT_PEAK_HOURS);
    std::string valley_hours(config::DEFAULT_VALLEY_HOURS);

    auto plan =
        row_in(*db_,
               "SELECT peak_price, valley_price, flat_price, peak_hours, valley_hours FROM electricity_price "
               "WHERE is_default = 1 ORDER BY id LIMIT 1");
    // Without a default plan row, or when the read fails, the configured default prices and hours
    // stay.
    if (plan) {
        // Prices exactly as stored, even empty or zero; only missing hour texts fall back.
        peak_price = (*plan)["peak_price"];
        valley_price = (*plan)["valley_price"];
        flat_price = (*plan)["flat_price"];
        auto stored_peak = value_as_text((*plan)["peak_hours"]);
        auto stored_valley = value_as_text((*plan)["valley_hours"]);
        if (stored_peak && !stored_peak->empty()) peak_hours = *stored_peak;
        if (stored_valley && !stored_valley->empty()) valley_hours = *stored_valley;
    }

    ValleyPriceResult out;
    // Any period other than "peak" or "valley" is treated as flat.
    out.period = get_time_period(current_hour, hours_to_ranges(peak_hours), hours_to_ranges(valley_hours));
    if (out.period == "peak") {
        // price_rate stays empty when the stored price is NULL or not a number, while the text
        // still prints it through plain_number.
        out.price_rate = value_as_double(peak_price);
        out.suggestion = fmt::format(
            "当前 {}:00 处于峰时段（电价 {} "
            "元/kWh），建议推迟数据备份、批量计算、日志归档等非紧急任务到谷时段执行，"
            "利用 3 倍左右的电价价差降低电费支出。",
            current_hour, plain_number(peak_price));
    } else if (out.period == "valley") {
        out.price_rate = value_as_double(valley_price);
        out.suggestion = fmt::format(
            "当前 {}:00 处于谷时段（电价 {} "
            "元/kWh），建议立即调度所有可延迟任务执行——包括数据备份、批量计算、"
            "日志归档、安全扫描等，最大化利用低价电力。",
            current_hour, plain_number(valley_price));
    } else {
        out.price_rate = value_as_double(flat_price);
        out.suggestion = fmt::format(
            "当前 {}:00 处于平时段（电价 {} 元/kWh），可正常执行常规任务。长期运行的计算任务建议等待谷时段。",
            current_hour, plain_number(flat_price));
    }
    return out;
}

// ---- estimates -----------------------------------------------------------------------------------

TodaySaving StrategyEngine::get_strategy_energy_saving_today() const {
    TodaySaving out;

    // A load rate of 0.6 always selects 25 °C, so the percentage used here is 4 %.
    const double saving_pct = execute_ac_temperature_strategy(kTodayLoadRate).energy_saving_pct;
    double cooling_kw = 0.0;
    if (auto latest = latest_timestamp()) {
        auto row =
            row_in(*db_,
                   "SELECT SUM(e.active_power) FROM energy_data e JOIN devices d ON e.device_id = d.id "
                   "WHERE e.timestamp = ? AND d.device_type IN (?, ?, ?)",
                   {*latest, "精密空调", "冷却塔", "新风系统"});
        // A NULL sum, when no cooling device reported in the latest cycle, reads as 0 and falls
        // back to the constant.
        if (row && row->size() > 0) cooling_kw = value_as_double((*row)[0]).value_or(0.0);
    }
    const double basis_kw = cooling_kw > 0.0 ? cooling_kw : kFallbackCoolingKw;
    // Example: with the 200 kW fallback, 200 × 4 / 100 × 16 = 128 kWh.
    out.ac_saving_kwh = round_to(basis_kw * saving_pct / 100.0 * kAcHoursPerDay, 2);

    // The per-hour sleep estimate is scaled to the night's hours; a saving of 0.8 kWh per hour
    // gives 9.6 kWh.
    out.server_saving_kwh =
        round_to(execute_server_sleep_strategy().estimated_saving_kwh * kSleepHoursPerDay, 2);

    auto today_row = row_in(*db_, "SELECT COUNT(*), SUM(it_power) FROM pue_records WHERE record_date = ?",
                            {clock_->now().date_text()});
    bool today_has_it_power = false;
    if (today_row && today_row->size() >= 2) {
        auto count = value_as_int((*today_row)[0]).value_or(0);
        auto it_sum = value_as_double((*today_row)[1]);
        // Today's price-scheduling saving is counted only when at least one PUE record exists for
        // today with a non-zero IT power sum; rows of only NULL or zero IT power give 0.
        today_has_it_power = count > 0 && it_sum && *it_sum != 0.0;
    }
    out.valley_saving_kwh = today_has_it_power ? kValleySavingKwh : 0.0;

    const double total = out.ac_saving_kwh + out.server_saving_kwh + out.valley_saving_kwh;
    out.total_saving_kwh = round_to(total, 2);
    auto share = [&](double part) {
        // Example: 128, 9.6 and 15 make a total of 152.6, so the air-conditioning share is 128 /
        // 152.6 × 100 ≈ 83.9 %.
        return total > 0.0 ? Value(round_to(part / total * 100.0, 1)) : Value(std::int64_t{0});
    };
    out.breakdown = {{"空调调温", share(out.ac_saving_kwh)},
                     {"服务器休眠", share(out.server_saving_kwh)},
                     {"峰谷调度", share(out.valley_saving_kwh)}};
    return out;
}

std::vector<SavingHistoryEntry> StrategyEngine::get_savings_history(int days) const {
    std::vector<SavingHistoryEntry> out;
    if (days <= 0) return out;

    const DateTime today = clock_->now().date_only();
    // For days = 7 the window runs from six days before today through today, and both ends are
    // inclusive in the query.
    const std::string first = today.add_days(-(days - 1)).date_text();
    const std::string last = today.date_text();

    // One grouped query for the whole window: date -> mean PUE (none when every value is NULL).
    std::map<std::string, std::optional<double>> means;
    for (const auto& row : rows_in(*db_,
                                   "SELECT record_date, AVG(pue_value) FROM pue_records WHERE record_date "
                                   ">= ? AND record_date <= ? "
                                   "GROUP BY record_date",
                                   {first, last})) {
        // A date whose pue_value entries are all NULL is still recorded, with an empty mean, so it
        // takes the fallback PUE instead of a zero saving.
        if (auto date = value_as_text(row[0])) means[*date] = value_as_double(row[1]);
    }

    out.reserve(static_cast<std::size_t>(days));
    for (int offset = days - 1; offset >= 0; --offset) {
        std::string date = today.add_days(-offset).date_text();
        double saving = 0.0;
        // A date with no PUE records at all saves 0 rather than taking the fallback.
        if (auto it = means.find(date); it != means.end()) {
            // A missing, zero or negative mean is no PUE at all: take the typical one instead.
            double mean = it->second.value_or(0.0);
            if (!(mean > 0.0)) mean = kFallbackDailyPue;
            // Example: a mean of 1.5 gives 3000 × (0.2 / 1.5) × 0.5 = 200 kWh; any mean at or
            // below 1.3 gives 0.
            saving = round_to(
                kDailyConsumptionKwh * std::max(0.0, (mean - kReferencePue) / mean) * kRealisationFactor, 2);
        }
        out.push_back({std::move(date), saving});
    }
    return out;
}

std::optional<StrategyFigures> StrategyEngine::page_figures(std::optional<double> load_ratio) const {
    return db_->read_unit([&](Unit& u) {
        StrategyFigures f;
        // Only the data presence is read through this unit's handle; the other figures run their
        // own statements through the engine's helpers.
        f.presence = data_presence(u);
        f.enabled_strategies = get_enabled_strategies();
        f.today_saving = get_strategy_energy_saving_today();
        f.savings_history = get_savings_history(7);
        double total = 0.0;
        for (const SavingHistoryEntry& entry : f.savings_history) total += entry.saving_kwh;
        f.history_saving_kwh = round_to(total, 2);
        f.load_ratio_given = load_ratio.has_value();
        f.load_ratio = load_ratio.value_or(DEFAULT_LOAD_RATIO);
        // An empty temperature makes the advice a plain set-point suggestion with no comparison.
        f.ac = execute_ac_temperature_strategy(Value(f.load_ratio), Value());
        f.sleep = execute_server_sleep_strategy();
        f.hour = clock_->now().hour;
        f.valley = execute_valley_price_strategy(f.hour);
        // The multiplier is taken against the configured default flat price, not a stored plan's
        // flat price. Example: a period price half that default gives 0.5.
        if (f.valley.price_rate)
            f.price_multiplier =
                config::DEFAULT_FLAT_PRICE > 0 ? *f.valley.price_rate / config::DEFAULT_FLAT_PRICE : 1.0;
        return f;
    });
}

}  // namespace ergovant
