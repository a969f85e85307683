#pragma once
// Checks of single values typed by the user, each with a Chinese message ready for a message box,
// plus one text-cleaning function. Stateless; safe to call from any thread.
//
// Texts are UTF-8; lengths count characters (Unicode code points). Texts are examined after the
// white space at both ends is removed. Numeric validators take a number, a text that reads as a
// number, a stored value, or nothing (see NumberArg): a missing value or exactly the empty text is
// "empty"; any other text that does not read as a number, and any NaN, is "not a number".

#include <optional>
#include <string>
#include <string_view>

#include "base/common.h"

namespace ergovant {

// passed with an empty message, or failed with the reason.
struct CheckResult {
    bool passed = true;
    std::string message;

    bool operator==(const CheckResult&) const = default;
    explicit operator bool() const { return passed; }
};

CheckResult validate_device_name(std::optional<std::string_view> name);
CheckResult validate_cabinet_id(std::optional<std::string_view> cabinet);
CheckResult validate_date_str(std::optional<std::string_view> s);
CheckResult validate_hours_str(std::optional<std::string_view> s);

CheckResult validate_power(NumberArg value);
CheckResult validate_voltage(NumberArg value);
CheckResult validate_current(NumberArg value);
CheckResult validate_price(NumberArg value);
CheckResult validate_carbon_factor(NumberArg value);
// Green electricity of one day, kWh: above 0 and finite.
CheckResult validate_green_electricity(NumberArg value);
// Capacity use in per cent: above 0, at most 100.
CheckResult validate_capacity_percent(NumberArg value);
// The capacity limit in per cent: above 0 and above the current use (a number that passed
// validate_capacity_percent), at most 100.
CheckResult validate_capacity_limit(NumberArg value, double current_percent);
// The annual carbon reduction target in kg: a positive, finite number.
CheckResult validate_carbon_target(NumberArg value);

// Trims, collapses white-space runs to one blank, doubles single quotes, then removes "--", "/*",
// "*/", ";" and backslashes, each step one pass over the result of the step before. Missing -> "".
// A display/log cleaner only: it is no protection for SQL, which always binds its parameters.
std::string sanitize_string(std::optional<std::string_view> s);

}  // namespace ergovant
