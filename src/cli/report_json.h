#pragma once
// JSON forms of the core's result records: an object per record whose keys are exactly the
// record's result keys, "no value" as null, numbers as numbers with the operation's rounding.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/row.h"
#include "core/alarm_engine.h"
#include "core/carbon_manager.h"
#include "core/cost_calculator.h"
#include "core/energy_overview.h"
#include "core/predictor.h"
#include "core/pue_calculator.h"
#include "core/strategy_engine.h"
#include "store/records.h"

namespace ergovant::cli {

using Json = nlohmann::ordered_json;

template <class T>
Json optional_json(const std::optional<T>& v) {
    return v ? Json(*v) : Json(nullptr);
}

Json value_json(const Value& v);
Json row_json(const Row& row);
// A device with the columns of its table as keys, in table order; a missing value as null.
Json device_json(const Device& device);
Json pairs_json(const std::vector<std::pair<std::string, double>>& pairs);
Json pairs_json(const std::vector<std::pair<std::string, Value>>& pairs);

Json to_json(const CurrentPue& r);
Json to_json(const PueLevel& r);
Json to_json(const PueHistoryRecord& r);
Json to_json(const PueBreakdown& r);
Json to_json(const StrategyRecord& r);
Json to_json(const AcStrategyResult& r);
Json to_json(const SleepStrategyResult& r);
Json to_json(const ValleyPriceResult& r);
Json to_json(const TodaySaving& r);
Json to_json(const SavingHistoryEntry& r);
Json to_json(const PricePlan& r);
Json to_json(const DailyCost& r);
Json to_json(const MonthCost& r);
Json to_json(const MonthlyCost& r);
Json to_json(const CostComparison& r);
Json to_json(const HourlyCost& r);
Json to_json(const CarbonRecord& r);
Json to_json(const CarbonProgress& r);
Json to_json(const MonthlyCarbon& r);
Json to_json(const MonthForecast& r);
Json to_json(const CapacityWarning& r);
Json to_json(const PredictionComparison& r);
Json to_json(const AlarmRecord& r);
Json to_json(const LocationPower& r);

template <class T>
Json list_json(const std::vector<T>& items) {
    Json out = Json::array();
    for (const auto& item : items) out.push_back(to_json(item));
    return out;
}

}  // namespace ergovant::cli
