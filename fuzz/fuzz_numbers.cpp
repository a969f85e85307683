// Reading and writing numbers: the number reader, the display formats, the rounding rule and the
// shortest float text.
//
// Input: the first byte chooses the decimals (-1 … 40, and now and then a number past the
// formatter's buffer); the rest is read as a number text. When the rest is exactly eight bytes it
// is also taken as the bits of a double, which reaches every NaN, subnormal and extreme.

#include <fmt/format.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/common.h"
#include "base/rounding.h"
#include "base/row.h"
#include "fuzz_check.h"

using namespace ergovant;

namespace {

std::string without_commas(std::string text) {
    std::erase(text, ',');
    return text;
}

std::string show(double v, int decimals) { return fmt::format("{} at {} decimals", v, decimals); }

void check_value(double v, int decimals) {
    const std::string text = format_number(v, decimals);
    FUZZ_CHECK(format_power_kw(v) == format_number(v, 2) + " kW");
    FUZZ_CHECK(format_currency(v) == "¥" + format_number(v, 2));
    const std::string percent = format_percent(v, decimals);
    FUZZ_CHECK(!percent.empty() && percent.back() == '%', percent);

    if (std::isnan(v) || decimals < 0) {
        FUZZ_CHECK(text == "0", text);
        FUZZ_CHECK(percent == "0.0%", percent);
        return;
    }
    const auto back = parse_number_text(without_commas(text));
    FUZZ_CHECK(back.has_value(), text);
    if (std::isinf(v)) {
        FUZZ_CHECK(*back == v, text);
        return;
    }
    // The displayed number is the value rounded by the one rounding rule, so it reads back as
    // round_to gives it, and lies within half a step of the value.
    const double rounded = round_to(v, decimals);
    if (decimals <= 30) FUZZ_CHECK(*back == rounded, show(v, decimals) + " -> " + text);
    const double step = std::pow(10.0, -decimals);
    FUZZ_CHECK(std::fabs(*back - v) <= step / 2 + std::fabs(v) * 0x1p-52, show(v, decimals) + " -> " + text);
    // Rounding twice changes nothing.
    FUZZ_CHECK(round_to(rounded, decimals) == rounded, show(v, decimals));
    // Groups of three digits: the whole part has a comma before every third digit from the right.
    const std::size_t sign = text[0] == '-' ? 1 : 0;
    const std::size_t point = std::min(text.find('.'), text.size());
    for (std::size_t k = sign; k < point; ++k) {
        const bool comma_place = (point - k) % 4 == 0;
        FUZZ_CHECK((text[k] == ',') == comma_place, text);
    }

    const std::string plain = percent.substr(0, percent.size() - 1);
    const auto p = parse_number_text(plain);
    FUZZ_CHECK(p.has_value(), percent);
    const double scaled = std::fabs(v) <= 1.0 ? v * 100 : v;
    FUZZ_CHECK(std::fabs(*p - scaled) <= step / 2 + std::fabs(scaled) * 0x1p-52,
               show(v, decimals) + " -> " + percent);

    // The shortest float text reads back as exactly the same double.
    const std::string repr = python_float_repr(v);
    const auto r = parse_number_text(repr);
    FUZZ_CHECK(r && *r == v && std::signbit(*r) == std::signbit(v), repr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const int decimals = data[0] == 0xFF ? 500 : data[0] % 42 - 1;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    const auto v = parse_number_text(text);
    // A text and the number it reads as format alike; one that reads as nothing formats as zero.
    FUZZ_CHECK(format_number(text, decimals) == (v ? format_number(*v, decimals) : "0"));
    if (v) check_value(*v, decimals);

    if (text.size() == sizeof(double)) {
        double bits;
        std::memcpy(&bits, text.data(), sizeof bits);
        check_value(bits, decimals);
    }
    return 0;
}
