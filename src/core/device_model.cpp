/*
 * Gives a simulated active power for a device from its type, rated power and hour, and derives
 * voltage, power factor, reactive power and current from an active power. simulate_device_power
 * draws a load fraction from type-specific day and night ranges, clamps it and scales it by the
 * rated power. simulate_electrical_figures turns that power into the rest of a reading.
 */
#include "core/device_model.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace ergovant {

double simulate_device_power(std::string_view type, double rated, int hour,
                             const std::function<double()>& server_load, RandomSource& rnd) {
    // Written as a negated comparison so a zero, negative or NaN rated power all return 0.0
    // without drawing any random values.
    if (!(rated > 0)) return 0.0;
    // Day is hours 8 through 19; hour 20 already uses the night range.
    const bool day = hour >= 8 && hour < 20;
    double r;
    if (type == "服务器") {
        const double base = day ? rnd.uniform(0.6, 0.8) : rnd.uniform(0.3, 0.5);
        const double noise = rnd.uniform(-0.1, 0.1);
        r = base + noise;
    } else if (type == "精密空调") {
        const double load = server_load ? server_load() : 0.5;
        const double base = day ? rnd.uniform(0.7, 0.9) : rnd.uniform(0.4, 0.6);
        const double noise = rnd.uniform(-0.05, 0.05);
        // The IT load raises the draw. For example, by day with load 1.2, base 0.9 and noise 0.05,
        // r = 0.9 + 0.18 + 0.05 = 1.13, which the clamp below cuts to 1.05.
        r = base + (day ? 0.15 : 0.1) * load + noise;
    } else if (type == "UPS主机") {
        r = rnd.uniform(0.05, 0.15);
    } else if (type == "配电柜") {
        r = rnd.uniform(0.03, 0.08);
    } else if (type == "冷却塔") {
        r = day ? rnd.uniform(0.5, 0.7) : rnd.uniform(0.25, 0.45);
    } else if (type == "新风系统") {
        r = day ? rnd.uniform(0.4, 0.6) : rnd.uniform(0.2, 0.35);
    } else if (type == "照明系统") {
        r = day ? rnd.uniform(0.8, 0.95) : rnd.uniform(0.05, 0.15);
    } else if (type == "安防系统") {
        r = rnd.uniform(0.5, 0.7);
    } else {
        r = rnd.uniform(0.4, 0.9);
    }
    // Keeps every type's fraction within [0.02, 1.05], so a device never reports zero and never
    // more than 5% over its rating.
    r = std::clamp(r, 0.02, 1.05);
    return rated * r;
}

ElectricalFigures simulate_electrical_figures(double p, RandomSource& random) {
    constexpr double kPfMin = 0.85;
    constexpr double kPfMax = 0.95;
    ElectricalFigures f;
    // Voltage is drawn before the power factor, so swapping these lines changes which draw each
    // figure gets.
    f.voltage = 220.0 + random.uniform(-5.0, 5.0);
    f.power_factor = random.uniform(kPfMin, kPfMax);
    // s is the apparent power in kVA. For example, p = 10 kW at power factor 0.9 gives s ≈ 11.11,
    // reactive ≈ 4.84 kvar, and at 220 V a current of about 50.5 A.
    const double s = p / f.power_factor;
    // For zero or negative power, s is not above p, so the reactive power stays 0.0 instead of
    // taking a square root of a negative number.
    f.reactive_power = s > p ? std::sqrt(s * s - p * p) : 0.0;
    f.current = s * 1000.0 / f.voltage;
    return f;
}

}  // namespace ergovant
