#pragma once
// The register of energy-saving strategies (energy_strategy) and the evaluation of the three fixed
// strategies: air-conditioning set-point by load rate, server sleep in the night window (22-6) and
// task scheduling by time-of-use price period; plus today's estimated saving and a daily saving
// history from the stored PUE records. Evaluations send nothing to any device and store nothing;
// they do not consult the energy_strategy rows.
//
// The engine holds nothing but the database manager and its clock: every call reads the database
// afresh, and every "today" and hour of day comes from the clock. It catches nothing and logs
// nothing; a failed query reads like an empty table. Bad arguments (a load rate or a temperature
// that is not a number) raise std::invalid_argument. Any thread may call it.

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/datetime.h"
#include "base/row.h"
#include "core/data_presence.h"

namespace ergovant {

class DatabaseManager;

// One energy_strategy row, values as stored; a NULL column is no value (not an empty text or 0).
struct StrategyRecord {
    std::int64_t id = 0;
    std::optional<std::string> strategy_name;
    std::optional<std::string> strategy_type;
    std::optional<std::int64_t> is_enabled;
    std::optional<std::string> config_json;
    std::optional<std::string> created_at;
};

// The configuration given to save_strategy: a JSON object is written as the program's JSON text, a
// text (std::string, or a JSON string) is stored unchanged, anything else (no value, a JSON list,
// number, ...) is stored as "{}".
using StrategyConfig = std::variant<std::monostate, std::string, nlohmann::ordered_json>;

struct AcStrategyResult {
    int suggested_temperature = 26;             // °C: 26, 25 or 24
    double energy_saving_pct = 0.0;             // per cent, 2 decimals: 8.0, 4.0 or 0.0
    std::string action;                         // advice text
    double load_rate = 0.0;                     // the load rate after clamping to 0-1, 4 decimals
    std::optional<double> current_temperature;  // as passed in
};

struct SleepStrategyResult {
    std::int64_t can_sleep_count = 0;
    double estimated_saving_kwh = 0.0;  // kWh per hour, 4 decimals
    std::string period;                 // "夜间" or "白天"
    std::int64_t running_servers = 0;
    double avg_server_power_kw = 3.5;  // kW, 3 decimals
    std::string suggestion;
};

struct ValleyPriceResult {
    std::string period;  // "peak", "valley" or "flat"
    std::string suggestion;
    // The stored price of that period (yuan/kWh); none when the stored value is NULL or not a number.
    std::optional<double> price_rate;
};

struct TodaySaving {
    double total_saving_kwh = 0.0;   // 2 decimals
    double ac_saving_kwh = 0.0;      // 2 decimals
    double server_saving_kwh = 0.0;  // 2 decimals
    double valley_saving_kwh = 0.0;  // 15.0 or 0.0
    // "空调调温", "服务器休眠", "峰谷调度" in this order -> share of the total in per cent
    // (a fraction, 1 decimal); all three the integer 0 when the total is 0, which readers of the
    // JSON record tell apart from a computed 0.0 share.
    std::vector<std::pair<std::string, Value>> breakdown;
};

struct SavingHistoryEntry {
    std::string date;         // date text
    double saving_kwh = 0.0;  // 2 decimals
};

// Everything the strategy page shows, read in one snapshot.
struct StrategyFigures {
    std::vector<StrategyRecord> enabled_strategies;
    TodaySaving today_saving;
    std::vector<SavingHistoryEntry> savings_history;  // the last seven days, oldest first
    double history_saving_kwh = 0.0;                  // their sum (2 decimals)
    double load_ratio = 0.6;                          // the ratio the air-conditioning was evaluated at
    bool load_ratio_given = false;                    // false: DEFAULT_LOAD_RATIO stood in
    AcStrategyResult ac;
    SleepStrategyResult sleep;
    int hour = 0;  // the clock's hour the price period was taken for
    ValleyPriceResult valley;
    // The period's price / DEFAULT_FLAT_PRICE (1.0 when that is not above zero); none without a price.
    std::optional<double> price_multiplier;
    // Without readings the savings and the air-conditioning figures would come from defaults alone.
    DataPresence presence;
};

class StrategyEngine {
public:
    // The servers' load ratio assumed when nobody can tell it (no collector, a report without --load).
    static constexpr double DEFAULT_LOAD_RATIO = 0.6;

    // Throws std::invalid_argument("StrategyEngine 初始化失败：db_manager 不能为空！") without a
    // manager. A null clock means the system clock.
    explicit StrategyEngine(std::shared_ptr<DatabaseManager> db_manager, std::shared_ptr<Clock> clock);

    // Every row / the rows with is_enabled = 1, by id ascending; empty when the query fails.
    std::vector<StrategyRecord> get_all_strategies() const;
    std::vector<StrategyRecord> get_enabled_strategies() const;

    // Inserts a row stamped with the clock's time; false when the database reports failure.
    bool save_strategy(const std::string& name, const std::string& strategy_type,
                       const StrategyConfig& config_json, bool enabled = true) const;
    // A text literal is a text (without this overload it would be ambiguous in StrategyConfig).
    bool save_strategy(const std::string& name, const std::string& strategy_type, const char* config_json,
                       bool enabled = true) const;
    // True only when a row was changed / deleted (an absent id gives false).
    bool update_strategy_status(std::int64_t strategy_id, bool enabled) const;
    bool delete_strategy(std::int64_t strategy_id) const;

    // current_load_rate: a fraction 0-1 as a number or numeric text; NULL counts as 0; clamped to
    // 0-1. current_temperature: NULL for none, else a number (an integer prints as 26, a fraction as
    // 25.6). Throws std::invalid_argument for a load rate or temperature that is not a number.
    AcStrategyResult execute_ac_temperature_strategy(const Value& current_load_rate,
                                                     const Value& current_temperature = Value{}) const;
    // Night (22:00-05:59 by the clock) with running servers: keep max(floor(60 %), 1), the rest may sleep.
    SleepStrategyResult execute_server_sleep_strategy() const;
    // Period and price of current_hour under the default stored price plan (configuration defaults
    // when none is stored).
    ValleyPriceResult execute_valley_price_strategy(int current_hour) const;

    TodaySaving get_strategy_energy_saving_today() const;
    // One entry per date from today - (days - 1) to today, oldest first; empty for days <= 0.
    std::vector<SavingHistoryEntry> get_savings_history(int days = 7) const;

    // The strategy page's figures in one read unit, the air-conditioning evaluated at load_ratio
    // (DEFAULT_LOAD_RATIO when none is given) and the price period at the clock's hour. No value
    // when the database failed (the manager keeps why).
    std::optional<StrategyFigures> page_figures(std::optional<double> load_ratio) const;

private:
    std::vector<StrategyRecord> read_strategies(bool enabled_only) const;
    std::optional<std::string> latest_timestamp() const;

    std::shared_ptr<DatabaseManager> db_;
    std::shared_ptr<Clock> clock_;
};

}  // namespace ergovant
