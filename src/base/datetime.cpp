/*
 * Converts between local wall-clock DateTime values and a count of days from 1970-01-01 using the
 * civil-calendar routines below. Arithmetic, weekday, text formatting and strict parsing are all
 * built on that count. Clocks supply the current moment: SystemClock reads local time, FixedClock
 * returns a mutex-guarded set value, and system_clock hands out one shared instance.
 */
#include "base/datetime.h"

#include <fmt/format.h>

#include <charconv>
#include <ctime>
#include <stdexcept>

namespace ergovant {
namespace {

// Howard Hinnant's days-from-civil, valid for the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Counts years from March so the leap day ends the year. Traced for 1970-01-01: y becomes
    // 1969, era 4, yoe 369, doy 306, doe 135080, and 4*146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    // Subtracting 399 first makes the division round down for negative years, because C++ division
    // truncates toward zero.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civil_from_days(std::int64_t z, int& y, int& m, int& d) {
    // Moves the count back onto the March-based epoch, undoing the 719468 offset above; day 0
    // gives back 1970-01-01.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t yy = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // Months 1 and 2 belong to the next calendar year in the March-based count.
    y = static_cast<int>(yy + (m <= 2));
}

// Accepts exactly count ASCII digits, with no sign or spaces; out keeps its old value on failure.
bool read_fixed_digits(std::string_view text, std::size_t pos, std::size_t count, int& out) {
    if (pos + count > text.size()) return false;
    int value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    out = value;
    return true;
}

}  // namespace

std::int64_t DateTime::to_epoch_seconds() const {
    // Microseconds play no part in the result.
    return days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
           hour * 3600 + minute * 60 + second;
}

DateTime DateTime::from_epoch_seconds(std::int64_t seconds) {
    std::int64_t days = seconds / 86400;
    std::int64_t rest = seconds % 86400;
    // Division truncates toward zero, so a negative remainder moves down a day: -1 gives day -1
    // and rest 86399, which is 1969-12-31 23:59:59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    DateTime dt;
    civil_from_days(days, dt.year, dt.month, dt.day);
    dt.hour = static_cast<int>(rest / 3600);
    dt.minute = static_cast<int>(rest % 3600 / 60);
    dt.second = static_cast<int>(rest % 60);
    return dt;
}

DateTime DateTime::add_seconds(std::int64_t seconds) const {
    DateTime dt = from_epoch_seconds(to_epoch_seconds() + seconds);
    // The round trip through whole seconds drops microseconds, so they are put back here.
    dt.microsecond = microsecond;
    return dt;
}

// days % 7 is negative before 1970, and adding 7 keeps it non-negative. For 1970-01-05, days is 4
// and (4+7+3)%7 = 0, a Monday.
int DateTime::weekday() const {
    const std::int64_t days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    // 1970-01-01 was a Thursday (3 when Monday is 0).
    return static_cast<int>(((days % 7) + 7 + 3) % 7);
}

std::string DateTime::timestamp_text() const {
    return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", year, month, day, hour, minute, second);
}

std::string DateTime::date_text() const { return fmt::format("{:04d}-{:02d}-{:02d}", year, month, day); }

std::string DateTime::format(std::string_view pattern) const {
    std::string out;
    out.reserve(pattern.size() + 16);
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // A lone % at the very end of the pattern is copied as is.
        if (pattern[i] != '%' || i + 1 == pattern.size()) {
            out += pattern[i];
            continue;
        }
        const char spec = pattern[++i];
        switch (spec) {
            case 'Y':
                out += fmt::format("{:04d}", year);
                break;
            case 'm':
                out += fmt::format("{:02d}", month);
                break;
            case 'd':
                out += fmt::format("{:02d}", day);
                break;
            case 'H':
                out += fmt::format("{:02d}", hour);
                break;
            case 'M':
                out += fmt::format("{:02d}", minute);
                break;
            case 'S':
                out += fmt::format("{:02d}", second);
                break;
            case 'f':
                out += fmt::format("{:06d}", microsecond);
                break;
            case '%':
                out += '%';
                break;
            default:
                // An unknown spec is copied with its %, so "%q" stays "%q".
                out += '%';
                out += spec;
        }
    }
    return out;
}

int DateTime::days_in_month(int y, int m) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m < 1 || m > 12) return 0;
    // Gregorian leap rule: February of 2000 has 29 days, February of 1900 has 28. An out-of-range
    // month gives 0.
    if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
    return kDays[m - 1];
}

bool DateTime::is_valid_date(int y, int m, int d) {
    // Years outside 1 to 9999 are refused, so "0000-01-01" does not parse.
    return y >= 1 && y <= 9999 && m >= 1 && m <= 12 && d >= 1 && d <= days_in_month(y, m);
}

std::optional<DateTime> DateTime::parse_date(std::string_view text) {
    DateTime dt;
    // Only the exact ten-character form with dashes in place passes; "2024-1-05" fails on its
    // length.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    if (!read_fixed_digits(text, 0, 4, dt.year) || !read_fixed_digits(text, 5, 2, dt.month) ||
        !read_fixed_digits(text, 8, 2, dt.day))
        return std::nullopt;
    if (!is_valid_date(dt.year, dt.month, dt.day)) return std::nullopt;
    return dt;
}

std::optional<DateTime> DateTime::parse_timestamp(std::string_view text) {
    // A bare date parses to midnight because the time fields default to zero.
    if (text.size() == 10) return parse_date(text);
    if (text.size() != 19 || text[10] != ' ' || text[13] != ':' || text[16] != ':') return std::nullopt;
    auto dt = parse_date(text.substr(0, 10));
    if (!dt) return std::nullopt;
    if (!read_fixed_digits(text, 11, 2, dt->hour) || !read_fixed_digits(text, 14, 2, dt->minute) ||
        !read_fixed_digits(text, 17, 2, dt->second))
        return std::nullopt;
    // Second 60 is refused.
    if (dt->hour > 23 || dt->minute > 59 || dt->second > 59) return std::nullopt;
    return dt;
}

DateTime SystemClock::now() const {
    const auto tp = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(tp);
    std::tm tm{};
    localtime_r(&t, &tm);
    // Taken from the same time point as the calendar fields. Before 1970 the remainder would be
    // negative; the guard below turns it into 0.
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(tp.time_since_epoch()).count() % 1000000;
    return DateTime{tm.tm_year + 1900,
                    tm.tm_mon + 1,
                    tm.tm_mday,
                    tm.tm_hour,
                    tm.tm_min,
                    tm.tm_sec,
                    static_cast<int>(micros < 0 ? 0 : micros)};
}

DateTime FixedClock::now() const {
    // The lock lets readers on other threads see a whole DateTime while set or advance_seconds
    // writes it.
    std::lock_guard lock(mutex_);
    return at_;
}

void FixedClock::set(DateTime at) {
    std::lock_guard lock(mutex_);
    at_ = at;
}

void FixedClock::advance_seconds(std::int64_t seconds) {
    std::lock_guard lock(mutex_);
    at_ = at_.add_seconds(seconds);
}

std::shared_ptr<Clock> required_clock(std::shared_ptr<Clock> clock) {
    // Throws rather than falling back to the system clock.
    if (!clock) throw std::invalid_argument("未提供时钟");
    return clock;
}

std::shared_ptr<Clock> system_clock() {
    // Created once on first call (function-local statics are initialised thread-safely); every
    // caller shares this one instance.
    static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
    return clock;
}

}  // namespace ergovant
