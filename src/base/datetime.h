#pragma once
// Local civil date-time values and the injectable clock.
//
// Every "now", "today", hour of day and night window in the program comes from a Clock, so tests
// fix the moment with FixedClock. DateTime is a plain local wall-clock value with no time zone;
// arithmetic on it is calendar arithmetic (days of 86,400 s), which is what timestamp texts mean.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace ergovant {

struct DateTime {
    int year = 1970;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int microsecond = 0;

    auto operator<=>(const DateTime&) const = default;

    // Seconds since 1970-01-01 00:00:00 of this wall-clock value (no time zone involved).
    std::int64_t to_epoch_seconds() const;
    static DateTime from_epoch_seconds(std::int64_t seconds);

    DateTime add_seconds(std::int64_t seconds) const;
    DateTime add_days(int days) const { return add_seconds(std::int64_t{days} * 86400); }
    DateTime date_only() const { return DateTime{year, month, day, 0, 0, 0, 0}; }
    // 0 = Monday … 6 = Sunday.
    int weekday() const;

    // "YYYY-MM-DD HH:MM:SS"
    std::string timestamp_text() const;
    // "YYYY-MM-DD"
    std::string date_text() const;
    // strftime-like: %Y %m %d %H %M %S %f %%; other characters are copied.
    std::string format(std::string_view pattern) const;

    static bool is_valid_date(int year, int month, int day);
    static int days_in_month(int year, int month);
    // Strict "YYYY-MM-DD HH:MM:SS" (or "YYYY-MM-DD", giving midnight); no value when it does not parse.
    static std::optional<DateTime> parse_timestamp(std::string_view text);
    static std::optional<DateTime> parse_date(std::string_view text);
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual DateTime now() const = 0;
};

// Reads the local wall clock of the machine.
class SystemClock final : public Clock {
public:
    DateTime now() const override;
};

// A clock that stands still at a set moment until moved; safe to read from several threads.
class FixedClock final : public Clock {
public:
    explicit FixedClock(DateTime at) : at_(at) {}
    DateTime now() const override;
    void set(DateTime at);
    void advance_seconds(std::int64_t seconds);

private:
    mutable std::mutex mutex_;
    DateTime at_;
};

// The process-wide system clock, shared by every object not given a clock of its own.
std::shared_ptr<Clock> system_clock();
// The clock an object was given; throws std::invalid_argument for none. Every object that reads the
// time is handed its clock by whoever builds it: a missing one is a fault of the caller, not a
// reason to read the system clock behind a test's back.
std::shared_ptr<Clock> required_clock(std::shared_ptr<Clock> clock);

}  // namespace ergovant
