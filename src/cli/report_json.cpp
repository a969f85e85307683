/*
 * Converts the core's result records into nlohmann ordered_json values for the report command's
 * JSON output. Each to_json overload builds an object from a braced list of key/value pairs, and
 * ordered_json keeps insertion order, so the key order written here is the output order. Empty
 * optionals become null through optional_json, and list_json in the header applies the matching
 * overload to each element of a vector. value_json, row_json and pairs_json serve generic rows and
 * key/value lists, and every function only reads its argument and returns a new value.
 */
#include "cli/report_json.h"

namespace ergovant::cli {

// The int64 alternative is tested before double, so an integer cell stays a JSON integer rather
// than turning into a float; any alternative other than these three becomes null.
Json value_json(const Value& v) {
    if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
    if (const auto* d = std::get_if<double>(&v)) return *d;
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    return nullptr;
}

Json row_json(const Row& row) {
    Json out = Json::object();
    // Since ordered_json keeps insertion order, the object's keys follow the iteration order of
    // the result of to_map().
    for (const auto& [key, value] : row.to_map()) out[key] = value_json(value);
    return out;
}

Json device_json(const Device& d) {
    // Handles the optional string columns; rated_power is not a string, so it is spelled out
    // separately with the same rule (present gives the value, absent gives null).
    const auto text = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
    Json out = Json::object();
    // The assignments run in the device table's column order, so reordering them changes the key
    // order of the output.
    out["id"] = d.id;
    out["name"] = d.name;
    out["device_type"] = d.device_type;
    out["location"] = text(d.location);
    out["cabinet_id"] = text(d.cabinet_id);
    out["rated_power"] = d.rated_power ? Json(*d.rated_power) : Json(nullptr);
    out["status"] = text(d.status);
    out["created_at"] = text(d.created_at);
    return out;
}

Json pairs_json(const std::vector<std::pair<std::string, double>>& pairs) {
    Json out = Json::object();
    // operator[] on an existing key overwrites it in place, so a repeated key keeps the position
    // of its first occurrence and the value of its last; an empty vector gives {}.
    for (const auto& [key, value] : pairs) out[key] = value;
    return out;
}

Json pairs_json(const std::vector<std::pair<std::string, Value>>& pairs) {
    Json out = Json::object();
    // Same rule as the double overload, but each cell goes through value_json, so integers, reals,
    // strings and null keep their JSON kinds.
    for (const auto& [key, value] : pairs) out[key] = value_json(value);
    return out;
}

// A braced list whose entries are string-keyed pairs becomes a JSON object; pue_value may be null
// while both power fields are always numbers.
Json to_json(const CurrentPue& r) {
    return {
        {"pue_value", optional_json(r.pue_value)}, {"it_power", r.it_power}, {"total_power", r.total_power}};
}

Json to_json(const PueLevel& r) { return {{"level_name", r.level_name}, {"level_color", r.level_color}}; }

Json to_json(const PueHistoryRecord& r) {
    return {{"date", r.date},
            {"hour", optional_json(r.hour)},
            {"pue_value", optional_json(r.pue_value)},
            {"it_power", optional_json(r.it_power)},
            {"total_power", optional_json(r.total_power)}};
}

Json to_json(const PueBreakdown& r) {
    // The overload of pairs_json used for each field is picked by that field's element type, and
    // both fields keep their list order.
    return {{"breakdown", pairs_json(r.breakdown)}, {"percentages", pairs_json(r.percentages)}};
}

Json to_json(const StrategyRecord& r) {
    return {{"id", r.id},
            {"strategy_name", optional_json(r.strategy_name)},
            {"strategy_type", optional_json(r.strategy_type)},
            {"is_enabled", optional_json(r.is_enabled)},
            {"config_json", optional_json(r.config_json)},
            {"created_at", optional_json(r.created_at)}};
}

Json to_json(const AcStrategyResult& r) {
    return {{"suggested_temperature", r.suggested_temperature},
            {"energy_saving_pct", r.energy_saving_pct},
            {"action", r.action},
            {"load_rate", r.load_rate},
            {"current_temperature", optional_json(r.current_temperature)}};
}

Json to_json(const SleepStrategyResult& r) {
    return {{"can_sleep_count", r.can_sleep_count},
            {"estimated_saving_kwh", r.estimated_saving_kwh},
            {"period", r.period},
            {"running_servers", r.running_servers},
            {"avg_server_power_kw", r.avg_server_power_kw},
            {"suggestion", r.suggestion}};
}

Json to_json(const ValleyPriceResult& r) {
    return {{"period", r.period}, {"suggestion", r.suggestion}, {"price_rate", optional_json(r.price_rate)}};
}

Json to_json(const TodaySaving& r) {
    return {{"total_saving_kwh", r.total_saving_kwh},
            {"ac_saving_kwh", r.ac_saving_kwh},
            {"server_saving_kwh", r.server_saving_kwh},
            {"valley_saving_kwh", r.valley_saving_kwh},
            {"breakdown", pairs_json(r.breakdown)}};
}

Json to_json(const SavingHistoryEntry& r) { return {{"date", r.date}, {"saving_kwh", r.saving_kwh}}; }

Json to_json(const PricePlan& r) {
    // Only id is optional here; every price and hour field is always written as present.
    return {{"id", optional_json(r.id)},      {"price_name", r.price_name}, {"peak_price", r.peak_price},
            {"valley_price", r.valley_price}, {"flat_price", r.flat_price}, {"peak_hours", r.peak_hours},
            {"valley_hours", r.valley_hours}, {"is_default", r.is_default}};
}

Json to_json(const DailyCost& r) {
    return {{"date", r.date},
            {"plan_name", r.plan_name},
            {"peak_kwh", r.peak_kwh},
            {"valley_kwh", r.valley_kwh},
            {"flat_kwh", r.flat_kwh},
            {"peak_cost", r.peak_cost},
            {"valley_cost", r.valley_cost},
            {"flat_cost", r.flat_cost},
            {"total_cost", r.total_cost}};
}

Json to_json(const MonthCost& r) {
    return {{"year", r.year},
            {"month", r.month},
            {"days", r.days},
            {"peak_kwh", r.peak_kwh},
            {"valley_kwh", r.valley_kwh},
            {"flat_kwh", r.flat_kwh},
            {"peak_cost", r.peak_cost},
            {"valley_cost", r.valley_cost},
            {"flat_cost", r.flat_cost},
            {"total_cost", r.total_cost}};
}

Json to_json(const MonthlyCost& r) {
    // The cast reuses the MonthCost form for the totals, then daily_details is appended last, so
    // it comes after them; list_json converts each daily entry with its own to_json.
    Json out = to_json(static_cast<const MonthCost&>(r));
    out["daily_details"] = list_json(r.daily_details);
    return out;
}

Json to_json(const CostComparison& r) {
    const auto& c = r.current_month;
    // current_month carries the kWh totals as well, while prev_month and last_year_same carry only
    // year, month and total_cost.
    return {{"current_month",
             {{"year", c.year},
              {"month", c.month},
              {"total_cost", c.total_cost},
              {"peak_kwh", c.peak_kwh},
              {"valley_kwh", c.valley_kwh},
              {"flat_kwh", c.flat_kwh}}},
            {"prev_month",
             {{"year", r.prev_month.year},
              {"month", r.prev_month.month},
              {"total_cost", r.prev_month.total_cost}}},
            {"last_year_same",
             {{"year", r.last_year_same.year},
              {"month", r.last_year_same.month},
              {"total_cost", r.last_year_same.total_cost}}},
            {"mom_percent", r.mom_percent},
            {"yoy_percent", r.yoy_percent},
            {"it_load_kw", r.it_load_kw},
            {"cost_per_it_kw", r.cost_per_it_kw}};
}

Json to_json(const HourlyCost& r) {
    return {{"hour", r.hour}, {"period", r.period}, {"kwh", r.kwh}, {"price", r.price}, {"cost", r.cost}};
}

Json to_json(const CarbonRecord& r) {
    return {{"date", r.date},
            {"electricity_kwh", r.electricity_kwh},
            {"carbon_factor", r.carbon_factor},
            {"carbon_kg", r.carbon_kg},
            {"green_electricity_kwh", r.green_electricity_kwh},
            {"net_carbon_kg", r.net_carbon_kg}};
}

Json to_json(const CarbonProgress& r) {
    return {{"current_carbon", r.current_carbon},
            {"target", r.target},
            {"progress_percent", r.progress_percent},
            {"remaining_quota", r.remaining_quota}};
}

Json to_json(const MonthlyCarbon& r) { return {{"month", r.month}, {"total_kg", r.total_kg}}; }

Json to_json(const MonthForecast& r) { return {{"month", r.month}, {"predicted_kwh", r.predicted_kwh}}; }

Json to_json(const CapacityWarning& r) {
    return {{"days_until_limit", r.days_until_limit},
            {"warning", r.warning},
            {"suggestion", r.suggestion},
            {"current_percent", r.current_percent},
            {"limit_percent", r.limit_percent},
            {"daily_growth_percent", r.daily_growth_percent}};
}

Json to_json(const PredictionComparison& r) {
    // Built as an explicit array so an empty details list is written as [] and never as null, with
    // one object per detail in its original order.
    Json details = Json::array();
    for (const auto& d : r.details)
        details.push_back({{"hour_index", d.hour_index},
                           {"actual", d.actual},
                           {"predicted", d.predicted},
                           {"abs_error", d.abs_error},
                           {"pct_error", d.pct_error}});
    // details is moved into the result instead of being copied.
    return {{"mae", r.mae},
            {"rmse", r.rmse},
            {"mape", r.mape},
            {"sample_count", r.sample_count},
            {"details", std::move(details)}};
}

Json to_json(const AlarmRecord& r) {
    // Only device_id and resolved_at can be null; every other field is always present.
    return {{"id", r.id},
            {"alarm_type", r.alarm_type},
            {"alarm_level", r.alarm_level},
            {"device_id", optional_json(r.device_id)},
            {"alarm_content", r.alarm_content},
            {"status", r.status},
            {"created_at", r.created_at},
            {"resolved_at", optional_json(r.resolved_at)}};
}

Json to_json(const LocationPower& r) {
    // A location without a value is written as null, not as an empty string.
    return {{"location", optional_json(r.location)}, {"total_power", r.total_power}};
}

}  // namespace ergovant::cli
