// The checks of single typed values and the text cleaner.
//
// Input: the whole input is one text, given to every validator both as text and, for the numeric
// ones, as the number it reads as.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/common.h"
#include "base/validators.h"
#include "fuzz_check.h"

using namespace ergovant;

namespace {

// A result is either passed with no message or failed with one; a message built from valid UTF-8
// input is valid UTF-8 (a cut inside a character would show as garbage in the message box).
void check_result(const CheckResult& r, bool valid_input) {
    FUZZ_CHECK(r.passed == r.message.empty(), r.message);
    if (valid_input) FUZZ_CHECK(fuzz::is_valid_utf8(r.message), r.message);
}

struct Bounds {
    CheckResult (*check)(NumberArg);
    double low;
    bool low_inclusive;
    double high;
};

void check_number(const Bounds& b, std::string_view text, bool valid_input) {
    const CheckResult as_text = b.check(text);
    check_result(as_text, valid_input);
    const auto v = parse_number_text(text);
    if (as_text) {
        // Whatever passes is a finite number inside the range (a NaN or an infinity never does).
        FUZZ_CHECK(v && std::isfinite(*v), std::string(text));
        FUZZ_CHECK(b.low_inclusive ? *v >= b.low : *v > b.low, std::string(text));
        FUZZ_CHECK(*v <= b.high, std::string(text));
    }
    // The text and the number it reads as are judged alike (an empty text is "empty" as text only).
    if (v && !text.empty()) FUZZ_CHECK(b.check(*v) == as_text, std::string(text));
}

std::size_t count_of(std::string_view text, char c) {
    std::size_t n = 0;
    for (char x : text) n += x == c;
    return n;
}

void check_sanitize(std::string_view text, bool valid_input) {
    const std::string out = sanitize_string(text);
    // Quotes are doubled and never removed: every run of them has even length.
    FUZZ_CHECK(count_of(out, '\'') == 2 * count_of(text, '\''), out);
    for (std::size_t i = 0; i < out.size();) {
        std::size_t j = i;
        while (j < out.size() && out[j] == '\'') ++j;
        FUZZ_CHECK((j - i) % 2 == 0, out);
        i = j + 1;
    }
    // The last two removals leave none of their own.
    FUZZ_CHECK(out.find(';') == std::string::npos && out.find('\\') == std::string::npos, out);
    if (valid_input) FUZZ_CHECK(fuzz::is_valid_utf8(out), out);
    FUZZ_CHECK(out.size() <= 2 * text.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const bool valid = fuzz::is_valid_utf8(text);

    const CheckResult name = validate_device_name(text);
    check_result(name, valid);
    if (name) {
        const std::string_view trimmed = trim_blanks(text);
        const std::size_t length = utf8_code_points(trimmed).size();
        FUZZ_CHECK(length >= 1 && length <= 50);
        for (std::string_view bad : {"--", ";", "/*", "*/"})
            FUZZ_CHECK(trimmed.find(bad) == std::string_view::npos);
    }
    check_result(validate_cabinet_id(text), valid);
    const CheckResult date = validate_date_str(text);
    check_result(date, valid);
    if (date) {
        const auto dt = parse_datetime_str(text);
        FUZZ_CHECK(dt && dt->year >= 1970 && dt->year <= 2099 && dt->hour == 0 && dt->minute == 0);
    }
    check_result(validate_hours_str(text), valid);
    for (const auto missing :
         {validate_device_name, validate_cabinet_id, validate_date_str, validate_hours_str})
        FUZZ_CHECK(!missing(std::nullopt));

    static const Bounds kBounds[] = {
        {validate_power, 0, false, 10000},         {validate_voltage, 0, true, 380},
        {validate_current, 0, true, 5000},         {validate_price, 0, true, 10},
        {validate_carbon_factor, 0.01, true, 2.0},
    };
    for (const auto& b : kBounds) check_number(b, text, valid);

    check_sanitize(text, valid);
    return 0;
}
