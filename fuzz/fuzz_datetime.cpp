// Date-time texts and hour-range texts: the strict and lenient date-time readers, the pattern
// matcher, and the hour-range reader with the tariff-period rule on top of it.
//
// Input: the whole input is one text; for the pattern matcher, the part before the first NUL is the
// text and the part after it the pattern.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/common.h"
#include "base/datetime.h"
#include "base/validators.h"
#include "fuzz_check.h"

using namespace ergovant;

namespace {

bool fields_exist(const DateTime& dt) {
    return DateTime::is_valid_date(dt.year, dt.month, dt.day) && dt.hour >= 0 && dt.hour <= 23 &&
           dt.minute >= 0 && dt.minute <= 59 && dt.second >= 0 && dt.second <= 59 && dt.microsecond >= 0 &&
           dt.microsecond <= 999999;
}

std::string show(const DateTime& dt) { return dt.format("%Y-%m-%d %H:%M:%S.%f"); }

void check_calendar(const DateTime& dt) {
    DateTime whole = dt;
    whole.microsecond = 0;
    FUZZ_CHECK(DateTime::from_epoch_seconds(dt.to_epoch_seconds()) == whole, show(dt));
    const int w = dt.weekday();
    FUZZ_CHECK(w >= 0 && w <= 6, show(dt));
    FUZZ_CHECK(dt.add_days(1).weekday() == (w + 1) % 7, show(dt));
    FUZZ_CHECK(dt.add_seconds(86400).add_seconds(-86400) == dt, show(dt));
}

void check_lenient(std::string_view text) {
    const auto dt = parse_datetime_str(text);
    if (!dt) return;
    FUZZ_CHECK(fields_exist(*dt), show(*dt));
    // What the reader accepted, written in one of its own patterns, reads back the same.
    FUZZ_CHECK(parse_datetime_str(dt->format("%Y-%m-%d %H:%M:%S.%f")) == dt, show(*dt));
    if (dt->microsecond == 0) FUZZ_CHECK(parse_datetime_str(dt->timestamp_text()) == dt, show(*dt));
    check_calendar(*dt);
}

void check_strict(std::string_view text) {
    const auto stamp = DateTime::parse_timestamp(text);
    const auto date = DateTime::parse_date(text);
    FUZZ_CHECK(!date || stamp == date);
    if (!stamp) return;
    FUZZ_CHECK(fields_exist(*stamp), show(*stamp));
    // Only the canonical text is accepted, so writing it out gives back the input.
    FUZZ_CHECK((text.size() == 10 ? stamp->date_text() : stamp->timestamp_text()) == text);
    // The lenient reader agrees on everything the strict one accepts.
    FUZZ_CHECK(parse_datetime_str(text) == stamp, show(*stamp));
}

void check_pattern(std::string_view text, std::string_view pattern) {
    const auto dt = match_datetime_pattern(text, pattern);
    if (!dt) return;
    FUZZ_CHECK(fields_exist(*dt), show(*dt));
    // Written with the same pattern, every field has its full width, so it matches back the same.
    FUZZ_CHECK(match_datetime_pattern(dt->format(pattern), pattern) == dt, show(*dt));
}

void check_hours(std::string_view text) {
    const auto ranges = hours_to_ranges(text);
    for (const auto& [start, end] : ranges) FUZZ_CHECK(start >= 0 && start <= 24 && end >= 0 && end <= 24);
    // A text the validator accepts loses no part in the reader.
    if (validate_hours_str(text))
        FUZZ_CHECK(ranges.size() == static_cast<std::size_t>(std::count(text.begin(), text.end(), ',')) + 1);
    for (int h = 0; h < 24; ++h) {
        const bool in = is_in_hours_range(h, ranges);
        FUZZ_CHECK(is_in_hours_range(h + 0.5, ranges) == in);
        FUZZ_CHECK(is_in_hours_range(std::to_string(h), ranges) == in);
        FUZZ_CHECK(get_time_period(h, ranges, {}) == (in ? "peak" : "flat"));
        FUZZ_CHECK(get_time_period(h, {}, ranges) == (in ? "valley" : "flat"));
        FUZZ_CHECK(get_time_period(h, ranges, ranges) == (in ? "peak" : "flat"));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check_lenient(input);
    check_strict(input);
    check_hours(input);
    const std::size_t nul = input.find('\0');
    if (nul != std::string_view::npos) check_pattern(input.substr(0, nul), input.substr(nul + 1));
    return 0;
}
