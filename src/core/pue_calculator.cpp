/*
 * Computes power usage effectiveness (PUE) figures. The current value and a per-category split of
 * power come from the newest collection cycle in energy_data. Hourly records are written into
 * pue_records from the hourly roll-up, and the history, the daily means and the level are read
 * back from that table. The current value and the breakdown feed the optimisation suggestions.
 * page_figures and report_figures gather everything in one read unit, and a failed unit yields
 * empty rows or no result through value_or rather than an error.
 */
#include "core/pue_calculator.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <stdexcept>

#include "base/config.h"
#include "base/rounding.h"
#include "store/db_manager.h"

namespace ergovant {

namespace {

struct Category {
    std::string_view key;
    std::array<std::string_view, 3> types;  // unused slots are empty
};

// The five cost categories in display order; a device type listed in none of them is dropped.
constexpr std::array<Category, 5> kCategories = {{
    {"IT设备", {"服务器", "", ""}},
    {"空调能耗", {"精密空调", "冷却塔", "新风系统"}},
    {"UPS损耗", {"UPS主机", "", ""}},
    {"配电损耗", {"配电柜", "", ""}},
    {"其他", {"照明系统", "安防系统", ""}},
}};

// An empty type is rejected first, because the unused slots of kCategories are empty and it would
// otherwise match the first category that has a padding slot.
const Category* category_of(std::string_view device_type) {
    if (device_type.empty()) return nullptr;
    for (const auto& c : kCategories)
        for (auto t : c.types)
            if (t == device_type) return &c;
    return nullptr;
}

double sum_or_zero(const std::optional<Row>& row) {
    // SUM over no rows gives NULL, which reads as 0.0 here, as does a missing row.
    if (!row || row->size() == 0) return 0.0;
    return value_as_double((*row)[0]).value_or(0.0);
}

}  // namespace

double PueBreakdown::percentage(std::string_view category) const {
    // Linear search by key; a category that is not present, as with an empty breakdown, gives 0.0.
    for (const auto& [key, value] : percentages)
        if (key == category) return value;
    return 0.0;
}

PUECalculator::PUECalculator(std::shared_ptr<DatabaseManager> db_manager, std::shared_ptr<Clock> clock)
    : db_(std::move(db_manager)), clock_(required_clock(std::move(clock))) {
    if (!db_) throw std::invalid_argument("PUECalculator 初始化失败：db_manager 不能为空！");
}

namespace {

// Every reading of one cycle is stored under the same timestamp text, so the calculations that use
// this only look at rows at exactly this maximum.
std::optional<std::string> latest_in(Unit& u) {
    // MAX over the timestamp index is a single index lookup.
    const auto v = u.scalar("SELECT MAX(timestamp) FROM energy_data");
    return v ? value_as_text(*v) : std::nullopt;
}

// "?, ?" for the IT device types and the types to bind to them. The types are a fixed list of the
// program, so their placeholders are too.
std::pair<std::string, Params> it_type_placeholders() {
    std::pair<std::string, Params> out;
    for (std::size_t i = 0; i < config::IT_DEVICE_TYPES.size(); ++i) {
        // With two IT types the text is "?, ?" and the params hold the two types in config order,
        // ready to be appended after other parameters.
        out.first += i ? ", ?" : "?";
        out.second.emplace_back(config::IT_DEVICE_TYPES[i]);
    }
    return out;
}

}  // namespace

std::optional<std::string> PUECalculator::latest_timestamp() const {
    return db_->read_unit([](Unit& u) { return latest_in(u); }).value_or(std::nullopt);
}

CurrentPue PUECalculator::calculate_current_pue() const {
    // Plain names, not a structured binding: the unit's function below uses them (clang 14 cannot
    // capture a binding).
    const auto placeholders = it_type_placeholders();
    const std::string& it_list = placeholders.first;
    const Params& it_types = placeholders.second;
    const std::string it_sql =
        "SELECT SUM(e.active_power) FROM energy_data e JOIN devices d ON e.device_id = d.id "
        "WHERE e.timestamp = ? AND d.device_type IN (" +
        it_list + ")";
    struct Powers {
        bool any = false;
        double it = 0.0;
        double total = 0.0;
    };
    const Powers p = db_->read_unit([&](Unit& u) {
                            Powers p;
                            const auto latest = latest_in(u);
                            if (!latest) return p;
                            p.any = true;
                            Params it_params{*latest};
                            // The timestamp goes first and the types follow, matching the order of
                            // the placeholders in it_sql.
                            it_params.insert(it_params.end(), it_types.begin(), it_types.end());
                            p.it = sum_or_zero(u.query_one(it_sql, it_params));
                            p.total = sum_or_zero(u.query_one(
                                "SELECT SUM(active_power) FROM energy_data WHERE timestamp = ?", {*latest}));
                            return p;
                        })
                         .value_or(Powers{});
    // No readings at all, or a failed read unit, give no PUE and zero powers.
    if (!p.any) return {std::nullopt, 0.0, 0.0};
    const double it_power = p.it;
    const double total_power = p.total;

    // Without IT power there is nothing to divide by, so the PUE stays empty and the powers are
    // returned unrounded.
    if (!(it_power > 0.0)) return {std::nullopt, it_power, total_power};
    // A total of 150 kW over 100 kW of IT gives a PUE of 1.5.
    return {round_to(total_power / it_power, 4), round_to(it_power, 2), round_to(total_power, 2)};
}

PueLevel PUECalculator::get_pue_level(const Value& pue_value) const {
    auto value = value_as_double(pue_value);
    if (!value) return {"未知", std::string(config::COLOR_WARNING)};
    // Each threshold is inclusive: a value equal to PUE_LEVEL_EXCELLENT falls in the first band,
    // and anything above PUE_LEVEL_AVERAGE falls into the last.
    if (*value <= config::PUE_LEVEL_EXCELLENT) return {"优秀", std::string(config::COLOR_EXCELLENT)};
    if (*value <= config::PUE_LEVEL_GOOD) return {"良好", std::string(config::COLOR_ACCENT)};
    if (*value <= config::PUE_LEVEL_AVERAGE) return {"一般", std::string(config::COLOR_WARNING)};
    return {"差", std::string(config::COLOR_ALARM)};
}

std::vector<PueHistoryRecord> PUECalculator::get_pue_history(int days) const {
    std::string start = clock_->now().date_only().add_days(-days).date_text();
    const Rows rows = db_->read_unit([&](Unit& u) {
                             return u.query(
                                 "SELECT record_date, record_hour, pue_value, it_power, total_power FROM "
                                 "pue_records WHERE record_date >= ? ORDER BY record_date, record_hour",
                                 {start});
                         })
                          .value_or(Rows{});
    std::vector<PueHistoryRecord> out;
    out.reserve(rows.size());
    for (const auto& row : rows) {
        // Columns are read by their position in the SELECT; the hour and the three numbers stay
        // optional, so NULLs pass through as empty values.
        out.push_back({value_as_text(row[0]).value_or(""), value_as_int(row[1]), value_as_double(row[2]),
                       value_as_double(row[3]), value_as_double(row[4])});
    }
    return out;
}

OrderedDoubles PUECalculator::get_daily_avg_pue(int days) const {
    std::string start = clock_->now().date_only().add_days(-days).date_text();
    const Rows rows = db_->read_unit([&](Unit& u) {
                             return u.query(
                                 "SELECT record_date, AVG(pue_value) FROM pue_records WHERE record_date >= ? "
                                 "GROUP BY record_date ORDER BY record_date",
                                 {start});
                         })
                          .value_or(Rows{});
    OrderedDoubles out;
    for (const auto& row : rows) {
        auto date = value_as_text(row[0]);
        auto mean = value_as_double(row[1]);
        // A date whose values are all NULL has no mean to show.
        if (!date || !mean) continue;
        out.emplace_back(*date, round_to(*mean, 4));
    }
    return out;
}

PueBreakdown PUECalculator::get_pue_breakdown_by_device_type() const {
    std::optional<Rows> found =
        db_->read_unit([&](Unit& u) -> std::optional<Rows> {
               const auto latest = latest_in(u);
               if (!latest) return std::nullopt;
               return u.query(
                   "SELECT d.device_type, SUM(e.active_power) FROM energy_data e JOIN devices d "
                   "ON e.device_id = d.id WHERE e.timestamp = ? GROUP BY d.device_type",
                   {*latest});
           })
            .value_or(std::nullopt);
    // With no stored reading there is no breakdown at all, so its percentages stay empty and the
    // suggestions skip the share checks.
    if (!found) return {};
    const Rows& rows = *found;
    std::array<double, kCategories.size()> power{};
    for (const auto& row : rows) {
        auto type = value_as_text(row[0]);
        const Category* category = type ? category_of(*type) : nullptr;
        if (!category) continue;
        // The category's slot is its pointer's offset in kCategories, so the types of one category
        // add into the same slot.
        power[static_cast<std::size_t>(category - kCategories.data())] +=
            value_as_double(row[1]).value_or(0.0);
    }

    double total = 0.0;
    // The total covers only categorised types, so the five percentages add up to about 100
    // whenever it is positive.
    for (double p : power) total += p;

    PueBreakdown out;
    for (std::size_t i = 0; i < kCategories.size(); ++i) {
        std::string key(kCategories[i].key);
        out.breakdown.emplace_back(key, round_to(power[i], 2));
        // Categories at 60, 30, 10, 0 and 0 kW give 60.0, 30.0, 10.0, 0.0 and 0.0 per cent; a zero
        // total gives 0.0 for every category.
        out.percentages.emplace_back(key, total > 0.0 ? round_to(power[i] / total * 100.0, 2) : 0.0);
    }
    return out;
}

std::vector<std::string> PUECalculator::get_pue_optimization_suggestions(
    std::optional<double> pue_value, const std::optional<PueBreakdown>& breakdown) const {
    PueBreakdown computed;
    const PueBreakdown* shares = &computed;
    // A breakdown that is handed in is used as given; otherwise one is read, even when the PUE
    // turns out to be missing below.
    if (breakdown)
        shares = &*breakdown;
    else
        computed = get_pue_breakdown_by_device_type();

    if (!pue_value) return {"无法计算 PUE，请检查能耗采集是否正常运行"};
    const double pue = *pue_value;

    std::vector<std::string> out;
    // The two bands exclude each other: above 2.0 adds only the first text, and above 1.8 up to
    // 2.0 adds only the second.
    if (pue > 2.0) {
        out.push_back(
            fmt::format("紧急预警：当前 PUE = {:.2f}，能效水平严重偏低（> 2.0），建议立即启动节能改造评估，"
                        "全面排查设备运行状态和制冷系统效率。",
                        pue));
    } else if (pue > 1.8) {
        out.push_back(
            fmt::format("能效偏高：当前 PUE = "
                        "{:.2f}，已超过警戒线（1.8），建议进行一次全面的能效评估，识别主要能耗增长点。",
                        pue));
    }

    // The share thresholds are 40, 15 and 5 per cent for the second, third and fourth categories
    // of kCategories, and each one adds its own text.
    if (!shares->percentages.empty()) {
        double ac_ratio = shares->percentage("空调能耗");
        double ups_ratio = shares->percentage("UPS损耗");
        double dist_ratio = shares->percentage("配电损耗");
        if (ac_ratio > 40.0) {
            out.push_back(fmt::format(
                "空调能耗占比 {:.1f}%，已超过 40% 警戒线。建议将精密空调送风温度提高 2℃（预计可降低 6-10% "
                "的空调能耗），同时检查空调运行模式是否为高效的变频模式。",
                ac_ratio));
        }
        if (ups_ratio > 15.0) {
            out.push_back(
                fmt::format("UPS 自身损耗占比 {:.1f}%，明显偏高。建议检查 UPS 负载率（理想范围 "
                            "40-60%），如果负载率长期偏低，"
                            "可以考虑将多台小负载 UPS 合并运行，或更换为更高效率的新一代 UPS 设备。",
                            ups_ratio));
        }
        if (dist_ratio > 5.0) {
            out.push_back(fmt::format(
                "配电损耗占比 {:.1f}%，高于正常水平。建议检查配电柜接线端子是否松动发热、线缆截面积是否匹配，"
                "优化配电线路走向减少不必要的损耗点。",
                dist_ratio));
        }
    }

    // Praise is added only when no other text was added and the PUE is at or below
    // PUE_LEVEL_EXCELLENT. A PUE between that level and 1.8 with normal shares gives an empty
    // list.
    if (out.empty() && pue <= config::PUE_LEVEL_EXCELLENT) {
        out.push_back(fmt::format(
            "当前 PUE = {:.2f}，处于优秀水平（<= {}），能效管理成效显著，请继续保持现有运行策略。", pue,
            python_float_repr(config::PUE_LEVEL_EXCELLENT)));
    }
    return out;
}

bool PUECalculator::save_pue_record(std::optional<double> pue_value, double it_power, double total_power,
                                    const std::string& record_date, int record_hour) const {
    // Returns true only when the write unit produced a value.
    return db_
        ->write_unit([&](Unit& u) {
            u.execute(
                "INSERT INTO pue_records (pue_value, it_power, total_power, record_date, record_hour) "
                "VALUES (?, ?, ?, ?, ?)",
                {pue_value, it_power, total_power, record_date, record_hour});
        })
        .has_value();
}

std::optional<int> PUECalculator::record_completed_hours(const DateTime& now) const {
    // Hour keys are the first 13 characters, "YYYY-MM-DD HH", and earliest reaches 30 days back
    // from now.
    const std::string this_hour = now.timestamp_text().substr(0, 13);
    const std::string earliest = now.add_days(-30).timestamp_text().substr(0, 13);
    // Plain names, not a structured binding: the lambda below captures them (clang 14 cannot).
    const auto placeholders = it_type_placeholders();
    const std::string& it_list = placeholders.first;
    const Params& types = placeholders.second;
    // The result is the number of hours written, and none when the write unit failed.
    return db_->write_unit([&](Unit& u) {
        // The newest recorded hour as an hour key ("YYYY-MM-DD HH"); nothing before it is filled in.
        const auto newest = u.scalar(
            "SELECT MAX(record_date || ' ' || substr('0' || record_hour, -2)) FROM pue_records "
            "WHERE record_hour BETWEEN 0 AND 23");
        std::string from = earliest;
        // Starts at the later of the 30-day limit and the newest record. The SQL pads record_hour
        // to two digits (7 gives "07", 13 gives "13" from "013"), so both keys have fixed width
        // and std::max picks the later hour by text.
        if (newest) from = std::max(from, value_as_text(*newest).value_or(""));
        // Parameters follow placeholder order: the IT types for the first IN list, again for the
        // second, then the lower and upper hour bounds.
        Params params = types;
        params.insert(params.end(), types.begin(), types.end());
        params.emplace_back(from);
        params.emplace_back(this_hour);
        // A device's mean power over the hour is its power sum over its readings; the hour's IT and
        // total power add those means up, and its PUE divides the energies.
        const auto hours = u.query(
            "SELECT h.hour, TOTAL(h.energy_sum) AS total_energy, "
            "TOTAL(CASE WHEN d.device_type IN (" +
                it_list +
                ") THEN h.energy_sum END) AS it_energy, "
                "TOTAL(h.power_sum / h.readings) AS total_power, "
                "TOTAL(CASE WHEN d.device_type IN (" +
                it_list +
                ") THEN h.power_sum / h.readings END) AS it_power "
                "FROM energy_hourly h LEFT JOIN devices d ON d.id = h.device_id "
                "WHERE h.hour > ? AND h.hour < ? AND h.readings > 0 GROUP BY h.hour ORDER BY h.hour",
            params);
        // Both hour bounds are exclusive, which leaves out the current, unfinished hour. The LEFT
        // JOIN keeps rows of devices not found in devices in the totals, but their NULL type never
        // counts as IT.
        int recorded = 0;
        for (const auto& hour : hours) {
            const auto key = value_as_text(hour[0]).value_or("");
            const double it_energy = value_as_double(hour[2]).value_or(0.0);
            if (key.size() != 13 || !(it_energy > 0.0)) continue;  // no IT load: no PUE for that hour
            const std::string date = key.substr(0, 10);
            const int h = std::stoi(key.substr(11, 2));
            // An hour already in pue_records is left as it is, so running this again records
            // nothing twice.
            if (u.scalar("SELECT 1 FROM pue_records WHERE record_date = ? AND record_hour = ?", {date, h}))
                continue;
            // 75 kWh in total over 50 kWh of IT gives a PUE of 1.5. A server whose hour has a
            // power_sum of 600 over 6 readings adds a mean of 100 kW to it_power.
            u.execute(
                "INSERT INTO pue_records (pue_value, it_power, total_power, record_date, record_hour) "
                "VALUES (?, ?, ?, ?, ?)",
                {round_to(value_as_double(hour[1]).value_or(0.0) / it_energy, 4),
                 round_to(value_as_double(hour[4]).value_or(0.0), 2),
                 round_to(value_as_double(hour[3]).value_or(0.0), 2), date, h});
            ++recorded;
        }
        return recorded;
    });
}

std::optional<PueFigures> PUECalculator::page_figures(int trend_days) const {
    return db_->read_unit([&](Unit&) {
        PueFigures f;
        f.current = calculate_current_pue();
        // The level comes from the PUE just computed, passed as an empty Value when there is none.
        f.level = get_pue_level(f.current.pue_value ? Value(*f.current.pue_value) : Value());
        f.trend_days = trend_days;
        f.daily_avg_pue = get_daily_avg_pue(trend_days);
        // Sorted by date text, which for fixed-width dates is calendar order.
        std::sort(f.daily_avg_pue.begin(), f.daily_avg_pue.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        f.breakdown = get_pue_breakdown_by_device_type();
        // The breakdown just read is passed in, so the suggestions do not read it a second time.
        f.suggestions = get_pue_optimization_suggestions(f.current.pue_value, f.breakdown);
        return f;
    });
}

std::optional<PUECalculator::ReportFigures> PUECalculator::report_figures(int history_days) const {
    return db_
        ->read_unit([&](Unit&) -> std::optional<ReportFigures> {
            // The page part uses a 7-day trend, and the report adds 30 days of daily means and
            // history_days of hourly records; a failed page gives no report.
            auto page = page_figures(7);
            if (!page) return std::nullopt;
            return ReportFigures{std::move(*page), get_daily_avg_pue(30), get_pue_history(history_days)};
        })
        .value_or(std::nullopt);
}

}  // namespace ergovant
