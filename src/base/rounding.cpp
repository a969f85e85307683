#include "base/rounding.h"

#include <charconv>
#include <cmath>

namespace ergovant {

double round_to(double value, int decimals) {
    if (!std::isfinite(value)) return value;
    if (decimals < 0) decimals = 0;
    if (decimals > 30) return value;
    // to_chars in fixed notation is exact (it rounds the true binary value, ties to even) and,
    // unlike printf, does not depend on the locale Qt sets at start-up.
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    if (ec != std::errc()) return value;
    double out = value;
    std::from_chars(buf, end, out);
    return out;
}

}  // namespace ergovant
