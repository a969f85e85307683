/*
 * Builds the dashboard figures from the database on each call: energy sums over today and the
 * month, the capacity of devices in service, per-location power of the newest cycle, and PUE,
 * saving rate, carbon and cost. dashboard_figures runs every getter and indicator inside one
 * read_unit call, so their results come from that unit.
 */
#include "core/energy_overview.h"

#include <algorithm>
#include <exception>

#include "base/config.h"
#include "core/carbon_manager.h"
#include "core/cost_calculator.h"
#include "store/db_manager.h"
#include "store/energy_rollup.h"

namespace ergovant {

EnergyOverview::EnergyOverview(std::shared_ptr<DatabaseManager> db, std::shared_ptr<Clock> clock)
    : db_(std::move(db)), clock_(required_clock(std::move(clock))) {}

double EnergyOverview::get_today_energy() const {
    const DateTime today = clock_->now().date_only();
    // The range runs from today's midnight up to, but not including, the next midnight.
    return energy_sum(*db_, today.timestamp_text(), today.add_days(1).timestamp_text());
}

double EnergyOverview::get_month_energy() const {
    const DateTime now = clock_->now();
    // From the first midnight of the month on: every reading of "YYYY-MM-01" or later.
    return energy_sum(*db_, DateTime{now.year, now.month, 1}.timestamp_text(), std::nullopt);
}

double EnergyOverview::get_rated_capacity() const {
    return db_
        ->read_unit([](Unit& u) {
            // COALESCE turns an empty match into 0. Devices with a NULL status are left out, like
            // offline ones.
            const auto row = u.query_one(
                "SELECT COALESCE(SUM(rated_power), 0) AS total FROM devices WHERE status IS NOT NULL AND "
                "status != '已离线'");
            return row ? row->get_double("total").value_or(0.0) : 0.0;
        })
        .value_or(0.0);
}

std::vector<LocationPower> EnergyOverview::get_power_by_location() const {
    // A missing and an empty location are one group, the devices without a room.
    const Rows rows =
        db_->read_unit([](Unit& u) {
               return u.query(
                   "SELECT COALESCE(d.location, '') AS location, COALESCE(SUM(e.active_power), 0) "
                   "AS total_power FROM energy_data e JOIN devices d ON e.device_id = d.id "
                   "WHERE e.timestamp = (SELECT MAX(timestamp) FROM energy_data) "
                   "GROUP BY COALESCE(d.location, '') ORDER BY COALESCE(d.location, '')");
           })
            .value_or(Rows{});
    std::vector<LocationPower> out;
    out.reserve(rows.size());
    for (const auto& r : rows) {
        auto location = r.get_text("location");
        // The empty group maps back to "no location", matching the field's meaning.
        if (location && location->empty()) location.reset();
        out.push_back({std::move(location), r.get_double("total_power").value_or(0.0)});
    }
    return out;
}

std::optional<DashboardFigures> EnergyOverview::dashboard_figures(
    const std::optional<PowerSnapshot>& collector_power) const {
    return db_->read_unit([&](Unit&) {
        DashboardFigures f;
        f.today_energy = get_today_energy();
        f.month_energy = get_month_energy();
        f.rated_capacity = get_rated_capacity();
        if (collector_power) {
            f.total_power = collector_power->total_power;
            // For example, 50 kW against 200 kW of capacity gives a load rate of 25.0; with zero
            // capacity it stays 0.0.
            if (f.rated_capacity > 0) f.load_rate = collector_power->total_power / f.rated_capacity * 100.0;
        }
        f.power_by_location = get_power_by_location();

        const PUECalculator pue(db_, clock_);
        f.current_pue = pue.calculate_current_pue();
        const Value pue_value = f.current_pue.pue_value ? Value(*f.current_pue.pue_value) : Value();
        f.pue_level = pue.get_pue_level(pue_value);
        if (f.current_pue.pue_value && *f.current_pue.pue_value > 0) {
            const double baseline = config::PUE_LEVEL_EXCELLENT;
            // For example, a PUE of 1.2 gives (1.3 − 1.2) / 1.3 × 100 ≈ 7.69; a PUE above the
            // baseline gives 0.
            f.saving_rate = std::max(0.0, (baseline - *f.current_pue.pue_value) / baseline * 100.0);
        }

        // One failing indicator leaves only its own value out.
        try {
            // On an exception, the optional stays empty and the other figures are still returned.
            f.today_carbon = CarbonManager(db_, clock_).get_today_carbon();
        } catch (const std::exception&) {
        }
        try {
            const DateTime now = clock_->now();
            f.month_cost = CostCalculator(db_, clock_).calculate_monthly_cost(now.year, now.month).total_cost;
        } catch (const std::exception&) {
        }
        return f;
    });
}

}  // namespace ergovant
