/*
 * Computes the statistics page's figures for an inclusive day range in one read unit. It checks
 * both dates and the range length, sums each device's energy, and ranks devices by energy with
 * their percentage share. It also totals energy by type and by location with blanks grouped as
 * unclassified, and adds hourly totals into one entry per day.
 */
#include "core/energy_statistics.h"

#include <algorithm>
#include <map>
#include <stdexcept>

#include "base/common.h"
#include "base/datetime.h"
#include "base/rounding.h"
#include "store/energy_rollup.h"
#include "store/unit.h"

namespace ergovant {

namespace {

constexpr const char* kUnclassified = "未分类";

// The day of a "YYYY-MM-DD" or "YYYY/MM/DD" text (the forms the date validator accepts).
DateTime parse_day(const std::string& text, const char* which) {
    // Blanks around the text are ignored; which names the field in the error message.
    const std::string_view trimmed = trim_blanks(text);
    auto day = match_datetime_pattern(trimmed, "%Y-%m-%d");
    if (!day) day = match_datetime_pattern(trimmed, "%Y/%m/%d");
    if (!day) throw std::invalid_argument(std::string(which) + "不是有效日期：" + text);
    return day->date_only();
}

// Stable sorting keeps equal totals in the map's ascending key order.
std::vector<std::pair<std::string, double>> most_first(const std::map<std::string, double>& totals) {
    std::vector<std::pair<std::string, double>> out(totals.begin(), totals.end());
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    return out;
}

std::string text_or_unclassified(const Row& row, const char* column) {
    std::string text = row.get_text(column).value_or("");
    // A blank or whitespace-only value groups under kUnclassified; other text is kept untrimmed,
    // so " A" and "A" are separate groups.
    return trim_blanks(text).empty() ? kUnclassified : text;
}

}  // namespace

EnergyStatistics::EnergyStatistics(std::shared_ptr<DatabaseManager> db) : db_(std::move(db)) {
    if (!db_) throw std::invalid_argument("EnergyStatistics 需要数据库管理器");
}

std::optional<StatsFigures> EnergyStatistics::page_figures(const std::string& from,
                                                           const std::string& to) const {
    const DateTime first = parse_day(from, "开始日期");
    const DateTime last = parse_day(to, "结束日期");
    // Equal dates are allowed and give a range of one day.
    if (last < first) throw std::invalid_argument("开始日期不能晚于结束日期");
    const DateTime end = last.add_days(1);
    int days = 0;
    // Counts days by stepping; the range from the 1st to the 3rd gives 3, since both ends are
    // included.
    for (DateTime d = first; d < end; d = d.add_days(1)) ++days;
    if (days > MAX_RANGE_DAYS)
        throw std::invalid_argument("统计区间不能超过 " + std::to_string(MAX_RANGE_DAYS) + " 天");

    return db_->read_unit([&](Unit& u) {
        StatsFigures f;
        f.from = first.date_text();
        f.to = last.date_text();
        const std::string from_ts = first.timestamp_text();
        const std::string end_ts = end.timestamp_text();

        // A device with no readings in the range gets 0.0 below.
        const std::map<std::int64_t, double> energy = energy_by_device(u, from_ts, end_ts);
        for (Row& row : u.query("SELECT id, name, device_type, location, cabinet_id, rated_power, status, "
                                "created_at FROM devices ORDER BY id")) {
            DeviceEnergyShare d;
            d.id = row.get_int("id").value_or(0);
            d.name = row.get_text("name").value_or("");
            d.device_type = row.get_text("device_type").value_or("");
            d.location = row.get_text("location").value_or("");
            d.cabinet_id = row.get_text("cabinet_id").value_or("");
            const auto it = energy.find(d.id);
            d.energy_kwh = it == energy.end() ? 0.0 : it->second;
            d.device = std::move(row);
            f.devices.push_back(std::move(d));
        }
        // Stable, so devices with equal energy keep their ascending id order.
        std::stable_sort(f.devices.begin(), f.devices.end(),
                         [](const auto& a, const auto& b) { return a.energy_kwh > b.energy_kwh; });

        std::map<std::string, double> by_type;
        std::map<std::string, double> by_location;
        for (const DeviceEnergyShare& d : f.devices) {
            f.total_kwh += d.energy_kwh;
            by_type[text_or_unclassified(d.device, "device_type")] += d.energy_kwh;
            by_location[text_or_unclassified(d.device, "location")] += d.energy_kwh;
        }
        for (DeviceEnergyShare& d : f.devices)
            d.share_percent = f.total_kwh > 0 ? round_to(d.energy_kwh / f.total_kwh * 100.0, 2) : 0.0;
        f.by_type = most_first(by_type);
        f.by_location = most_first(by_location);

        std::map<std::string, double> daily;
        // Every day starts at zero, so days without readings still appear in the result.
        for (DateTime d = first; d < end; d = d.add_days(1)) daily[d.date_text()] = 0.0;
        for_each_hour_total(u, from_ts, end_ts,
                            [&](const std::string& hour_start, std::int64_t, double, double energy_sum) {
                                // The first ten characters of an hour start are taken as the day
                                // key; an hour that matches no day is dropped.
                                const auto it = daily.find(hour_start.substr(0, 10));
                                if (it != daily.end()) it->second += energy_sum;
                            });
        f.daily.assign(daily.begin(), daily.end());
        return f;
    });
}

}  // namespace ergovant
