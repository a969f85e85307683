#pragma once
// Stateless helpers shared by the business objects and the pages: display formatting of numbers,
// local time as text, parsing of date-time texts, hour-range texts and the peak/valley/flat rule of
// the time-of-use tariff, and three arithmetic guards.
//
// None of them throws on bad input: a missing value, a text that does not read as a number or a
// NaN turns into the documented fallback. All functions are safe to call from any thread.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/datetime.h"
#include "base/row.h"

namespace ergovant {

// A numeric argument as callers have it at hand: a number, a text that may read as a number
// ("12.5", blanks around it allowed), a stored database value, or nothing at all.
// Meant to be used as a by-value parameter type; every helper below takes its numbers this way,
// so format_number(1.5), format_number(row["power"]), format_number("12.5") and
// format_number(std::nullopt) all read the same.
class NumberArg {
public:
    enum class Kind { Missing, Number, Text };

    NumberArg() = default;
    NumberArg(std::nullopt_t) {}
    NumberArg(std::nullptr_t) {}
    template <class T>
    requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) NumberArg(T v)
        : kind_(Kind::Number), number_(static_cast<double>(v)) {}
    template <class T>
    requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) NumberArg(const std::optional<T>& v) {
        if (v) *this = NumberArg(*v);
    }
    NumberArg(std::string_view text) : kind_(Kind::Text), text_(text) {}
    NumberArg(const char* text) {
        if (text) *this = NumberArg(std::string_view(text));
    }
    NumberArg(const std::string& text) : NumberArg(std::string_view(text)) {}
    NumberArg(const std::optional<std::string>& text) {
        if (text) *this = NumberArg(std::string_view(*text));
    }
    NumberArg(const Value& v);

    Kind kind() const { return kind_; }
    bool is_missing() const { return kind_ == Kind::Missing; }
    // The text as given (only for Kind::Text).
    const std::string& text() const { return text_; }
    // The value as a number: no value when missing, when the text does not read as a number, or
    // when the number is NaN (a NaN is "not a number" to every helper). Infinities are kept.
    std::optional<double> number() const;

private:
    Kind kind_ = Kind::Missing;
    double number_ = 0.0;
    std::string text_;
};

// Reads a text the way a user's number is read: blanks (any Unicode white space) around it allowed,
// an optional sign, decimal digits with an optional point (underscores allowed between digits),
// an optional exponent, or "inf"/"infinity"/"nan" in any letter case. Hexadecimal and anything else
// gives no value. Out-of-range texts give an infinity or zero as a real would. Locale-independent.
// A text reading "nan" does give NaN here; NumberArg::number() turns that into no value.
std::optional<double> parse_number_text(std::string_view text);

// Removes white space (ASCII and Unicode) at both ends of a UTF-8 text.
std::string_view trim_blanks(std::string_view text);

// White space as users' texts may contain it: ASCII blanks, tabs and line breaks, the ASCII
// separators 0x1C-0x1F, NEL, no-break spaces, the Unicode spaces and the ideographic space.
bool is_unicode_space(char32_t c);
// The code points of a UTF-8 text; every byte that is not part of a well-formed sequence reads as
// U+FFFD, so any input can be examined and counted.
std::u32string utf8_code_points(std::string_view text);
// Decodes the code point starting at byte `pos` (< text.size()) into `out` and returns its length
// in bytes; an invalid byte gives U+FFFD and length 1.
std::size_t utf8_decode_one(std::string_view text, std::size_t pos, char32_t& out);

// ---- Formatting ----------------------------------------------------------------------------

// Fixed-point text with exactly `decimals` decimals (exact binary value rounded, ties to even) and
// a comma between groups of three digits of the whole part: 1234.5 -> "1,234.50". A negative value
// keeps its sign when it rounds to zero ("-0.00"). "0" for a missing value, one that is not a
// number, or a negative `decimals`. Infinities read "inf" / "-inf".
std::string format_number(NumberArg value, int decimals = 2);
// format_number with 2 decimals and " kW" ("0 kW" as fallback).
std::string format_power_kw(NumberArg value);
// format_number with 2 decimals and " kWh" ("0 kWh" as fallback).
std::string format_energy_kwh(NumberArg value);
// "¥" then format_number with 2 decimals: -5 -> "¥-5.00"; "¥0" as fallback.
std::string format_currency(NumberArg value);
// A magnitude of at most 1.0 is a fraction (times 100), a larger one a percentage already; then
// fixed-point with `decimals` decimals, no grouping, and "%". "0.0%" for a value that is missing
// or not a number (or a negative `decimals`), whatever `decimals` is.
std::string format_percent(NumberArg value, int decimals = 1);

// ---- Local time as text ----------------------------------------------------------------------

inline constexpr std::string_view kTimestampPattern = "%Y-%m-%d %H:%M:%S";

// The current local time in `fmt` (directives of DateTime::format: %Y %m %d %H %M %S %f %%).
// The forms without a clock read the system clock; the program passes its own.
std::string get_now_str(std::string_view fmt = kTimestampPattern);
std::string get_now_str(std::string_view fmt, const Clock& clock);
std::string get_now_str(const Clock& clock, std::string_view fmt = kTimestampPattern);
// A null pointer means the system clock.
std::string get_now_str(const std::shared_ptr<Clock>& clock, std::string_view fmt = kTimestampPattern);

// Today's date text "YYYY-MM-DD".
std::string get_today_str();
std::string get_today_str(const Clock& clock);
std::string get_today_str(const std::shared_ptr<Clock>& clock);

// Date text of `dt`, or of the current moment when none is given.
std::string get_date_str(std::optional<DateTime> dt = std::nullopt);
std::string get_date_str(std::optional<DateTime> dt, const Clock& clock);
std::string get_date_str(std::optional<DateTime> dt, const std::shared_ptr<Clock>& clock);

// The current hour as two digits, "00" to "23".
std::string get_hour_str();
std::string get_hour_str(const Clock& clock);
std::string get_hour_str(const std::shared_ptr<Clock>& clock);

// Trims the text, then tries in order "%Y-%m-%d %H:%M:%S", "%Y-%m-%d %H:%M:%S.%f",
// "%Y-%m-%dT%H:%M:%S", "%Y-%m-%d", "%Y/%m/%d %H:%M:%S", "%Y/%m/%d" against the whole text.
// Four-digit year; one- or two-digit month, day, hour, minute, second; one to six digits of
// fraction. Dates and times that do not exist match nothing. No value when nothing matches.
std::optional<DateTime> parse_datetime_str(std::optional<std::string_view> s);

// Matches the whole (untrimmed) text against one such pattern (%Y %m %d %H %M %S %f and literal
// characters); no value when it does not match or the date or time does not exist.
std::optional<DateTime> match_datetime_pattern(std::string_view text, std::string_view pattern);

// ---- Hour ranges and tariff periods ---------------------------------------------------------

// (start, end) of whole hours; end exclusive; start > end wraps past midnight.
using HourRange = std::pair<int, int>;

// Parses hour-range text such as "9-12,14-17,19-22" or "23-7". Parts that break the rules are
// dropped silently; order and duplicates are kept. Missing or blank text gives an empty list.
std::vector<HourRange> hours_to_ranges(std::optional<std::string_view> hours_str);

// True when the hour (fraction cut toward zero) lies in at least one range. False for a missing
// hour, one that is not a number, or an empty list.
bool is_in_hours_range(NumberArg hour, const std::vector<HourRange>& ranges);

// "peak" when the hour lies in a peak range, else "valley" when in a valley range, else "flat".
std::string get_time_period(NumberArg hour, const std::vector<HourRange>& peak_ranges,
                            const std::vector<HourRange>& valley_ranges);

// ---- Arithmetic guards ------------------------------------------------------------------------

// (new - old) / old * 100; 0.0 when a value is missing or not a number, or old is 0.
double calculate_diff_percent(NumberArg old_value, NumberArg new_value);
// max_val when value > max_val (tested first), min_val when value < min_val or not a number,
// else the value.
double clamp(NumberArg value, double min_val, double max_val);
// a / b; `default_value` when a value is missing or not a number, or b is 0.
double safe_divide(NumberArg a, NumberArg b, double default_value = 0.0);

}  // namespace ergovant
