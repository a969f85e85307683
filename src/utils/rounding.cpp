#include "utils/rounding.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace ergovant {

double round_to(double value, int decimals) {
    if (!std::isfinite(value)) return value;
    if (decimals < 0) decimals = 0;
    // glibc's %f conversion is exact: it rounds the true binary value, ties to even.
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    return std::strtod(buf, nullptr);
}

}  // namespace ergovant
