/*
 * These tests pin down the shared helpers that turn numbers into display text, read numbers, dates
 * and hour lists from loose input, place an hour in a tariff period, and guard simple arithmetic.
 * Most helpers take a NumberArg, so one call accepts a double, text, a stored Value or an empty
 * optional. Bad input gets a fixed fallback instead of an exception. The time helpers read a
 * FixedClock handed to them, and the test moves that clock forward to watch the date and hour roll
 * over.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/common.h"
#include "base/datetime.h"
#include "base/row.h"

using namespace ergovant;

namespace {
// These are bad inputs for the number helpers, and they must reach the same fallbacks as
// unreadable text.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
}  // namespace

// A tie goes to the even digit only when the stored double is an exact tie: 0.125 gives 0.12 and
// 0.375 gives 0.38, but 2.675 is stored just below its tie and gives 2.67. A negative value that
// rounds to zero keeps its minus sign, and the carry in 999.995 adds a digit and a group
// separator.
TEST(CommonFormat, FormatNumberRoundsTiesToEvenAndGroups) {
    struct Case {
        double value;
        int decimals;
        const char* expected;
    };
    const Case cases[] = {
        {1234.5, 2, "1,234.50"},
        {0, 0, "0"},
        {-12345.678, 1, "-12,345.7"},
        {1234567.891, 2, "1,234,567.89"},
        {999.995, 2, "1,000.00"},
        {2.675, 2, "2.67"},
        {0.125, 2, "0.12"},
        {0.375, 2, "0.38"},
        {-0.001, 2, "-0.00"},
        {-0.0, 2, "-0.00"},
        {999, 0, "999"},
        {-999999.5, 0, "-1,000,000"},
        {123456, 3, "123,456.000"},
        {1e21, 0, "1,000,000,000,000,000,000,000"},
        {kInf, 2, "inf"},
        {-kInf, 2, "-inf"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_number(c.value, c.decimals), c.expected) << c.value;
}

// Text is trimmed and may carry an exponent or single underscores between digits, but not grouping
// commas, hex, or doubled or leading underscores. The fallback is "0" with no decimals, for NaN
// and for a negative decimal count as well.
TEST(CommonFormat, ArgumentsAsTextStoredValueOrNothing) {
    EXPECT_EQ(format_number("12.5"), "12.50");
    EXPECT_EQ(format_number("  -1e3\t"), "-1,000.00");
    EXPECT_EQ(format_number(std::string("1_000")), "1,000.00");
    EXPECT_EQ(format_number(Value(std::int64_t{1234567})), "1,234,567.00");
    EXPECT_EQ(format_number(Value("7.25")), "7.25");
    EXPECT_EQ(format_number(std::optional<double>(3.0), 1), "3.0");
    // Missing, unreadable and NaN values all fall back to "0", not "0.00".
    for (const NumberArg& bad : {NumberArg(std::nullopt), NumberArg(Value()), NumberArg("abc"), NumberArg(""),
                                 NumberArg("0x10"), NumberArg("1,000"), NumberArg("nan"), NumberArg(kNaN),
                                 NumberArg("1e"), NumberArg("."), NumberArg("1__0"), NumberArg("_1")})
        EXPECT_EQ(format_number(bad), "0");
    EXPECT_EQ(format_number(5, -1), "0");
}

// The wrappers put a unit or the currency sign around format_number's text, so a fallback shows as
// "0 kW" or "¥0", and a negative amount keeps its minus after the sign.
TEST(CommonFormat, UnitAndCurrencyWrappers) {
    EXPECT_EQ(format_power_kw(12.345), "12.35 kW");  // 12.345 is stored just above the tie
    EXPECT_EQ(format_power_kw(std::nullopt), "0 kW");
    EXPECT_EQ(format_energy_kwh(1234.5), "1,234.50 kWh");
    EXPECT_EQ(format_energy_kwh("x"), "0 kWh");
    EXPECT_EQ(format_currency(-5), "¥-5.00");
    EXPECT_EQ(format_currency(1234567.891), "¥1,234,567.89");
    EXPECT_EQ(format_currency(std::nullopt), "¥0");
}

// A magnitude up to 1 is read as a fraction and multiplied by 100, and a larger one as a
// percentage already: 1.0 gives 100.0% but 1.5 gives 1.5%. The fallback is "0.0%" whatever number
// of decimals is asked for.
TEST(CommonFormat, FormatPercentFractionOrPercentage) {
    EXPECT_EQ(format_percent(0.856), "85.6%");
    EXPECT_EQ(format_percent(85.6), "85.6%");
    EXPECT_EQ(format_percent(1.0), "100.0%");
    EXPECT_EQ(format_percent(1.5), "1.5%");
    EXPECT_EQ(format_percent(-0.2), "-20.0%");
    EXPECT_EQ(format_percent(-1.0), "-100.0%");
    EXPECT_EQ(format_percent(1234.5), "1234.5%");
    EXPECT_EQ(format_percent(0.12345, 2), "12.35%");
    EXPECT_EQ(format_percent("0.5", 0), "50%");
    EXPECT_EQ(format_percent(std::nullopt, 3), "0.0%");
    EXPECT_EQ(format_percent("n/a", 0), "0.0%");
}

// The result is an empty optional for any text that is not one plain decimal number. Infinity and
// NaN words are accepted, overflow gives infinity and underflow gives zero.
TEST(CommonNumberText, ReadsPlainDecimalNumbersOnly) {
    EXPECT_EQ(parse_number_text(" +12.5 "), 12.5);
    EXPECT_EQ(parse_number_text("\xE3\x80\x80"
                                "5."),
              5.0);  // ideographic space around it
    EXPECT_EQ(parse_number_text(".5e1"), 5.0);
    EXPECT_EQ(parse_number_text("-Infinity"), -kInf);
    EXPECT_EQ(parse_number_text("1e999"), kInf);
    EXPECT_EQ(parse_number_text("1e-999"), 0.0);
    EXPECT_TRUE(std::isnan(*parse_number_text("NaN")));
    for (const char* bad : {"", "  ", "1 2", "++1", "0x1p3", "nan(1)", "1e+", "e5", "12abc", "1.2.3", "inff"})
        EXPECT_FALSE(parse_number_text(bad).has_value()) << bad;
}

TEST(CommonNumberText, TrimsUnicodeBlanksOnly) {
    EXPECT_EQ(trim_blanks(" \t\xC2\xA0"
                          "ab c\n"),
              "ab c");
    EXPECT_EQ(trim_blanks("  "), "");
    EXPECT_EQ(trim_blanks("设备"), "设备");
    EXPECT_EQ(utf8_code_points("a设\xFF").size(), 3u);  // an invalid byte counts as one character
}

// Seventeen hours after 07:04:03 is 00:04:03 on the next day, so the date and the hour both roll
// over. The seventh DateTime field never appears in the text. An empty shared_ptr still yields a
// full 19-character date and time.
TEST(CommonTime, ReadsTheInjectedClock) {
    auto clock = std::make_shared<FixedClock>(DateTime{2026, 9, 5, 7, 4, 3, 12});
    EXPECT_EQ(get_now_str(*clock), "2026-09-05 07:04:03");
    EXPECT_EQ(get_now_str("%Y%m%d_%H%M%S", *clock), "20260905_070403");
    EXPECT_EQ(get_today_str(*clock), "2026-09-05");
    EXPECT_EQ(get_hour_str(clock), "07");
    EXPECT_EQ(get_date_str(std::nullopt, *clock), "2026-09-05");
    EXPECT_EQ(get_date_str(DateTime{2025, 12, 31, 23, 59, 59}, *clock), "2025-12-31");
    clock->advance_seconds(17 * 3600);
    EXPECT_EQ(get_today_str(clock), "2026-09-06");
    EXPECT_EQ(get_hour_str(*clock), "00");
    // Without a clock, the machine's: a real timestamp text.
    EXPECT_TRUE(DateTime::parse_timestamp(get_now_str()).has_value());
    EXPECT_EQ(get_now_str(std::shared_ptr<Clock>{}).size(), 19u);
}

// A fraction of up to six digits becomes microseconds, so ".5" is 500000 and ".000123" is 123. The
// parser refuses impossible days, hour 24, minute or second 60, year 0000, years without four
// digits, a time without seconds, seven fraction digits, a trailing dot, a T after slashes, and
// trailing text.
TEST(CommonTime, ParseDatetimeStrPatterns) {
    struct Case {
        const char* text;
        DateTime expected;
    };
    const Case cases[] = {
        {"2026-09-05T14:30:00", {2026, 9, 5, 14, 30, 0}},
        {"2026/9/5", {2026, 9, 5}},
        {"  2026-09-05 14:30:00 ", {2026, 9, 5, 14, 30, 0}},
        {"2026-9-5 1:2:3", {2026, 9, 5, 1, 2, 3}},
        {"2026-09-05 14:30:00.5", {2026, 9, 5, 14, 30, 0, 500000}},
        {"2026-09-05 14:30:00.000123", {2026, 9, 5, 14, 30, 0, 123}},
        {"2026-09-05", {2026, 9, 5}},
        {"2024-02-29", {2024, 2, 29}},
        {"2026/12/31 23:59:59", {2026, 12, 31, 23, 59, 59}},
    };
    for (const auto& c : cases) {
        const auto dt = parse_datetime_str(c.text);
        ASSERT_TRUE(dt.has_value()) << c.text;
        EXPECT_EQ(*dt, c.expected) << c.text;
    }
    for (const char* bad : {"05-09-2026", "2026-02-30", "2026-09-05 25:00:00", "2026-09-05 12:60:00",
                            "2026-09-05 12:00:60", "2026-13-01", "2026-00-10", "26-09-05", "20260-09-05",
                            "2026-09-05T14:30", "2026-09-05 14:30:00.1234567", "2026-09-05 14:30:00.",
                            "2026/09/05T14:30:00", "2026-09-05x", "2025-02-29", "0000-01-01", "", "   "})
        EXPECT_FALSE(parse_datetime_str(bad).has_value()) << bad;
    EXPECT_FALSE(parse_datetime_str(std::nullopt).has_value());
}

// Each comma entry is "a-b" or a single hour h, read as h to h+1. Blank entries are skipped, and
// each bad entry is dropped on its own, so one bad entry never voids the list. Ends up to 24 are
// kept as written, even empty or repeated ranges. Negative numbers, hours past 24, a lone 24 and
// numbers too large to read are dropped without an error.
TEST(CommonHours, HoursToRangesParsing) {
    using R = std::vector<HourRange>;
    EXPECT_EQ(hours_to_ranges("9-12,14-17"), (R{{9, 12}, {14, 17}}));
    EXPECT_EQ(hours_to_ranges("23-7"), (R{{23, 7}}));
    EXPECT_EQ(hours_to_ranges(" 9 - 12 , ,8"), (R{{9, 12}, {8, 9}}));
    EXPECT_EQ(hours_to_ranges("25-3,abc,7-x,24"), R{});
    EXPECT_EQ(hours_to_ranges("9-12-15"), R{});
    EXPECT_EQ(hours_to_ranges("0-24,22-24,5-5,5-5,0,23"),
              (R{{0, 24}, {22, 24}, {5, 5}, {5, 5}, {0, 1}, {23, 24}}));
    EXPECT_EQ(hours_to_ranges("-5,3--1,-1,99999999999999999999-3,4"), (R{{4, 5}}));
    EXPECT_EQ(hours_to_ranges("14-17,9-12"), (R{{14, 17}, {9, 12}}));  // order as written
    EXPECT_EQ(hours_to_ranges(""), R{});
    EXPECT_EQ(hours_to_ranges("  "), R{});
    EXPECT_EQ(hours_to_ranges(std::nullopt), R{});
}

// The end hour is excluded, and a start above the end wraps past midnight, so 23-7 covers 23 and 0
// to 6. A fraction is cut toward zero: 11.9 counts as 11 and -0.5 as 0. NaN, infinity and
// unreadable hours are never in any range.
TEST(CommonHours, MembershipWithExclusiveEndAndWrap) {
    const std::vector<HourRange> day{{9, 12}};
    const std::vector<HourRange> night{{23, 7}};
    EXPECT_TRUE(is_in_hours_range(9, day));
    EXPECT_TRUE(is_in_hours_range(11, day));
    EXPECT_FALSE(is_in_hours_range(12, day));
    EXPECT_TRUE(is_in_hours_range(0, night));
    EXPECT_TRUE(is_in_hours_range(23, night));
    EXPECT_FALSE(is_in_hours_range(7, night));
    EXPECT_FALSE(is_in_hours_range(10, {}));
    EXPECT_FALSE(is_in_hours_range(5, {{5, 5}}));
    EXPECT_TRUE(is_in_hours_range(23, {{22, 24}}));
    EXPECT_TRUE(is_in_hours_range(11.9, day));  // cut toward zero
    EXPECT_FALSE(is_in_hours_range(8.9, day));
    EXPECT_TRUE(is_in_hours_range(-0.5, {{0, 1}}));
    EXPECT_TRUE(is_in_hours_range("10", day));
    for (const NumberArg& bad : {NumberArg(std::nullopt), NumberArg("x"), NumberArg(kNaN), NumberArg(kInf)})
        EXPECT_FALSE(is_in_hours_range(bad, {{0, 24}}));
}

// Peak is tested before valley, so an hour in both is peak. An hour in neither, or no hour at all,
// is flat.
TEST(CommonHours, TimePeriodWithDefaultTariffHours) {
    const auto peak = hours_to_ranges("9-12,14-17,19-22");
    const auto valley = hours_to_ranges("23-7");
    std::string got;
    for (int h = 0; h < 24; ++h) got += get_time_period(h, peak, valley)[0];
    // p = peak, v = valley, f = flat, hours 0..23
    EXPECT_EQ(got, "vvvvvvvffpppffpppffpppfv");
    EXPECT_EQ(get_time_period(10, peak, peak), "peak");  // peak wins over valley
    EXPECT_EQ(get_time_period(std::nullopt, peak, valley), "flat");
    EXPECT_EQ(get_time_period(3, {}, {}), "flat");
}

// The change is (new - old) / old x 100, so 100 to 80 gives -20; a zero, missing or unreadable
// base, or inf against inf, gives 0. safe_divide returns its third argument, 0 when left out, for
// a zero divisor or a missing or NaN operand. clamp sends unreadable input to the minimum and
// tests the maximum first, so with min 10 and max 5, 6 gives 5 while 3 gives 10.
TEST(CommonArithmetic, GuardsAndFallbacks) {
    EXPECT_DOUBLE_EQ(calculate_diff_percent(100, 80), -20.0);
    EXPECT_DOUBLE_EQ(calculate_diff_percent(50, 75), 50.0);
    EXPECT_DOUBLE_EQ(calculate_diff_percent("100", " 110 "), 10.0);
    EXPECT_EQ(calculate_diff_percent(0, 50), 0.0);
    EXPECT_EQ(calculate_diff_percent(std::nullopt, 50), 0.0);
    EXPECT_EQ(calculate_diff_percent(10, "x"), 0.0);
    EXPECT_EQ(calculate_diff_percent(kInf, kInf), 0.0);

    EXPECT_EQ(safe_divide(10, 0, -1), -1.0);
    EXPECT_EQ(safe_divide(10, 4), 2.5);
    EXPECT_EQ(safe_divide(10, "0.0"), 0.0);
    EXPECT_EQ(safe_divide(std::nullopt, 4, 7), 7.0);
    EXPECT_EQ(safe_divide("9", "3"), 3.0);
    EXPECT_EQ(safe_divide(kNaN, 3, 1.5), 1.5);

    EXPECT_EQ(clamp(5, 0, 10), 5.0);
    EXPECT_EQ(clamp(-1, 0, 10), 0.0);
    EXPECT_EQ(clamp(11, 0, 10), 10.0);
    EXPECT_EQ(clamp("abc", 2, 10), 2.0);
    EXPECT_EQ(clamp(kNaN, 2, 10), 2.0);
    EXPECT_EQ(clamp(std::nullopt, 2, 10), 2.0);
    EXPECT_EQ(clamp(" 7.5", 0, 10), 7.5);
    // min above max: anything above max gives max, the max test comes first.
    EXPECT_EQ(clamp(6, 10, 5), 5.0);
    EXPECT_EQ(clamp(3, 10, 5), 10.0);
}
