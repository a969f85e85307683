/*
 * Turns business results into the key/value records that ExcelHelper's fixed report exports read,
 * each function building its output only from its arguments. The cost and energy functions map
 * each input straight to a record; the cost one shares period_record for its three periods. The
 * carbon function also sums the history and finds its date range for the summary. The alarm
 * function first indexes the devices by id, then names each alarm's device and applies any
 * handling entry over the record's resolution time.
 */
#include "export/report_records.h"

#include <fmt/format.h>

#include <map>
#include <tuple>
#include <utility>

#include "base/common.h"

namespace ergovant {

namespace {

// The flat period has no hours text in the plan, so its caller passes "其余时段" instead.
ExportRecord period_record(double kwh, double price, double cost, const std::string& hours) {
    return {{"energy_kwh", kwh}, {"price_per_kwh", price}, {"cost", cost}, {"hours_range", hours}};
}

}  // namespace

CostReportRecords cost_report_records(const MonthlyCost& monthly, const PricePlan& plan) {
    // The braces fill the struct members in their declared order, so the arguments must stay peak,
    // valley, flat.
    return {period_record(monthly.peak_kwh, plan.peak_price, monthly.peak_cost, plan.peak_hours),
            period_record(monthly.valley_kwh, plan.valley_price, monthly.valley_cost, plan.valley_hours),
            period_record(monthly.flat_kwh, plan.flat_price, monthly.flat_cost, "其余时段")};
}

CarbonReportRecords carbon_report_records(const std::vector<CarbonRecord>& history, double carbon_factor,
                                          const CarbonProgress& progress, std::int64_t device_count) {
    CarbonReportRecords out;
    double total_energy = 0.0;
    double total_carbon = 0.0;
    std::string first_date, last_date;
    for (const auto& r : history) {
        // Every entry is reported as the whole site's, with its net emission only in the remark
        // text.
        out.records.push_back({{"record_time", r.date},
                               {"device_name", "全站"},
                               {"device_type", "全部设备"},
                               {"energy_kwh", r.electricity_kwh},
                               {"remark", fmt::format("净排放 {} kg", python_float_repr(r.net_carbon_kg))}});
        total_energy += r.electricity_kwh;
        total_carbon += r.carbon_kg;
        // Dates are compared as text. first_date needs the empty test, or "" would always stay
        // smallest; last_date starts at "", which any non-empty date exceeds.
        if (first_date.empty() || r.date < first_date) first_date = r.date;
        if (r.date > last_date) last_date = r.date;
    }
    // An empty history gives an empty range and totals of 0.
    const std::string range = first_date.empty() ? "" : first_date + " ~ " + last_date;
    out.summary = {{"report_period", range},
                   {"carbon_factor", carbon_factor},
                   {"total_energy_kwh", total_energy},
                   {"total_carbon_kg", total_carbon},
                   {"reduction_target_kg", progress.target},
                   {"achievement_rate", progress.progress_percent},
                   {"device_count", device_count},
                   {"time_range", range}};
    return out;
}

std::vector<ExportRecord> alarm_report_records(const std::vector<AlarmRecord>& alarms, const Rows& devices,
                                               const std::map<std::int64_t, AlarmHandling>& handling) {
    std::map<std::int64_t, std::pair<std::string, std::string>> names;
    // A device without an id is filed under 0; of two devices with the same id, the later one
    // wins.
    for (const auto& d : devices)
        names[d.get_int("id").value_or(0)] = {d.get_text("name").value_or(""),
                                              d.get_text("cabinet_id").value_or("")};
    std::vector<ExportRecord> records;
    for (const auto& a : alarms) {
        std::string name, cabinet;
        // Known device: its name and cabinet; unknown id 7: name "设备 7", empty cabinet; no device:
        // "全站".
        if (a.device_id) {
            auto it = names.find(*a.device_id);
            if (it != names.end())
                std::tie(name, cabinet) = it->second;
            else
                name = fmt::format("设备 {}", *a.device_id);
        } else {
            name = "全站";
        }
        records.push_back({{"alarm_time", a.created_at},
                           {"alarm_type", a.alarm_type},
                           {"alarm_level", a.alarm_level},
                           {"device_name", name},
                           {"cabinet", cabinet},
                           {"message", a.alarm_content},
                           {"status", a.status},
                           {"handle_time", a.resolved_at.value_or("")},
                           {"handler", ""}});
        // A handling entry replaces the resolution time and fills the handler, which otherwise
        // stays empty.
        if (const auto found = handling.find(a.id); found != handling.end()) {
            records.back()["handle_time"] = found->second.handled_at;
            records.back()["handler"] = found->second.handler;
        }
    }
    return records;
}

std::vector<ExportRecord> energy_report_records(const std::vector<DeviceEnergy>& devices,
                                                const std::string& from, const std::string& to) {
    std::vector<ExportRecord> records;
    records.reserve(devices.size());
    // Every record carries the same range text, "A ~ B" for from A and to B.
    for (const auto& [row, kwh] : devices)
        records.push_back({{"device_name", row.get_text("name").value_or("")},
                           {"device_type", row.get_text("device_type").value_or("")},
                           {"cabinet", row.get_text("cabinet_id").value_or("")},
                           {"energy_kwh", kwh},
                           {"record_time", from + " ~ " + to},
                           {"remark", "区间累计用电"}});
    return records;
}

}  // namespace ergovant
