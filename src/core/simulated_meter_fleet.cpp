/*
 * Turns a meter number into a simulated device and its readings. Each call to values() draws power
 * from the device model at the clock's hour, derives the other electrical figures from that power,
 * and advances that meter's energy counter by the elapsed steady-clock time.
 */
#include "core/simulated_meter_fleet.h"

#include <array>

#include "core/device_model.h"

namespace ergovant {
namespace {

// Ten meters at a time, as the demo centre's register runs: five servers, two air conditioners,
// one UPS, one distribution cabinet and one of the building's other loads.
constexpr std::array<std::pair<const char*, double>, 10> kPattern = {{{"服务器", 4.0},
                                                                      {"服务器", 4.0},
                                                                      {"服务器", 4.5},
                                                                      {"服务器", 4.5},
                                                                      {"服务器", 5.0},
                                                                      {"精密空调", 22.0},
                                                                      {"精密空调", 25.0},
                                                                      {"UPS主机", 75.0},
                                                                      {"配电柜", 2.0},
                                                                      {"", 0.0}}};
constexpr std::array<std::pair<const char*, double>, 4> kOthers = {
    {{"冷却塔", 7.5}, {"新风系统", 3.0}, {"照明系统", 2.0}, {"安防系统", 1.5}}};

}  // namespace

SimulatedMeterFleet::SimulatedMeterFleet(std::shared_ptr<Clock> clock, std::unique_ptr<RandomSource> random)
    : clock_(required_clock(std::move(clock))), random_(random ? std::move(random) : make_random_source()) {}

SimulatedMeterDevice SimulatedMeterFleet::device(int n) {
    // n below 1 counts as 1. For example, n = 1 gives slot 0 (server, 4.0 kW), and n = 10 gives
    // slot 9.
    const int k = (std::max(n, 1) - 1) % 10;
    if (k < 9) return {kPattern[k].first, kPattern[k].second};
    // Slot 9 rotates through kOthers with each group of ten meters. For example, n = 10 gives (9 /
    // 10) % 4 = 0 (冷却塔), n = 20 gives 1, and n = 50 wraps back to 0.
    const auto& other = kOthers[((std::max(n, 1) - 1) / 10) % kOthers.size()];
    return {other.first, other.second};
}

MeterValues SimulatedMeterFleet::values(int n) {
    const SimulatedMeterDevice d = device(n);
    const double p = simulate_device_power(
        d.device_type, d.rated_power, clock_->now().hour, [] { return 0.6; }, *random_);
    const ElectricalFigures e = simulate_electrical_figures(p, *random_);

    const auto now = std::chrono::steady_clock::now();
    // A meter's first reading starts its counter at 100·n kWh without adding energy, so meter 3
    // starts at 300.
    auto [it, fresh] = counters_.try_emplace(n, Counter{100.0 * n, now});
    if (!fresh) {
        // Counts the power just drawn across the whole time since the last call. For example, 4 kW
        // over 90 s adds 0.1 kWh.
        it->second.kwh += p * std::chrono::duration<double, std::ratio<3600>>(now - it->second.at).count();
        it->second.at = now;
    }

    // Value-initialised, so any quantity not set below reads 0.
    MeterValues v{};
    v[static_cast<std::size_t>(MeterQuantity::active_power)] = p;
    v[static_cast<std::size_t>(MeterQuantity::voltage)] = e.voltage;
    v[static_cast<std::size_t>(MeterQuantity::current)] = e.current;
    v[static_cast<std::size_t>(MeterQuantity::power_factor)] = e.power_factor;
    v[static_cast<std::size_t>(MeterQuantity::reactive_power)] = e.reactive_power;
    // The running total is reported here, not the energy of this interval.
    v[static_cast<std::size_t>(MeterQuantity::energy_import)] = it->second.kwh;
    return v;
}

}  // namespace ergovant
