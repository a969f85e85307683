#pragma once
// The JSON text of the program's stored configuration objects (energy_strategy.config_json): members
// in their order, ", " between members and items, ": " after names, non-ASCII written as itself,
// whole numbers as integers and fractions in their shortest form (0.7, 25.0). Existing files hold
// texts of exactly this form, so the writer keeps to it.

#include <nlohmann/json.hpp>
#include <string>

namespace ergovant {

std::string dump_json_text(const nlohmann::ordered_json& value);

}  // namespace ergovant
