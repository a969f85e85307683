#include "core/carbon_manager.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <stdexcept>

#include "base/config.h"
#include "base/console.h"
#include "base/rounding.h"
#include "core/operation_journal.h"
#include "store/energy_rollup.h"

namespace ergovant {
namespace {

DateTime parse_day(const std::string& date_str) {
    auto d = DateTime::parse_date(date_str);
    // A malformed date would be stored and then counted by the text-range sums of its month or year.
    if (!d) throw std::invalid_argument(fmt::format("日期格式错误，应为 YYYY-MM-DD：{}", date_str));
    return *d;
}

// The shortest decimal text that reads back as the value, never in exponent form: 0.6 -> "0.6",
// 1.0 -> "1.0", 0.00001 -> "0.00001".
std::string plain_decimal(double value) {
    char buf[400];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    std::string text = ec == std::errc{} ? std::string(buf, end) : fmt::format("{}", value);
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

std::string optional_repr(const std::optional<double>& v) { return v ? python_float_repr(*v) : "None"; }

bool is_acceptable_amount(const std::optional<double>& v) { return v && std::isfinite(*v) && *v > 0; }

double stored_or_zero(const Row& row, const char* column) { return row.get_double(column).value_or(0.0); }

CarbonRecord record_from_row(const Row& row) {
    CarbonRecord r;
    r.date = row.get_text("date").value_or("");
    r.electricity_kwh = stored_or_zero(row, "electricity_kwh");
    r.carbon_factor = stored_or_zero(row, "carbon_factor");
    r.carbon_kg = stored_or_zero(row, "carbon_kg");
    r.green_electricity_kwh = stored_or_zero(row, "green_electricity_kwh");
    r.net_carbon_kg = stored_or_zero(row, "net_carbon_kg");
    return r;
}

std::string first_of_month(const DateTime& d) { return fmt::format("{:04d}-{:02d}-01", d.year, d.month); }
std::string first_of_year(const DateTime& d) { return fmt::format("{:04d}-01-01", d.year); }

// Days from 1 January through the end of `day`, over the days of its year, in per cent.
double year_elapsed_percent(const DateTime& day) {
    const DateTime first{day.year, 1, 1};
    const DateTime next_first{day.year + 1, 1, 1};
    const double passed =
        static_cast<double>(day.date_only().add_days(1).to_epoch_seconds() - first.to_epoch_seconds());
    const double whole = static_cast<double>(next_first.to_epoch_seconds() - first.to_epoch_seconds());
    return whole > 0 ? passed / whole * 100.0 : 0.0;
}

}  // namespace

CarbonManager::CarbonManager(std::shared_ptr<DatabaseManager> db_manager, std::shared_ptr<Clock> clock)
    : db_(std::move(db_manager)), clock_(clock ? std::move(clock) : system_clock()) {
    if (!db_) throw std::invalid_argument("CarbonManager 初始化失败：db_manager 不能为空！");
}

double CarbonManager::get_carbon_factor() const {
    const auto row =
        db_->query_one("SELECT config_value FROM system_config WHERE config_key = ?", {"carbon_factor"});
    if (!row) return config::CARBON_FACTOR_DEFAULT;
    const auto v = row->get_double("config_value");
    // "nan" or "inf" would poison every figure computed with it.
    return v && std::isfinite(*v) ? *v : config::CARBON_FACTOR_DEFAULT;
}

bool CarbonManager::set_carbon_factor(std::optional<double> factor) {
    if (!is_acceptable_amount(factor)) {
        print_line("[CarbonManager] 无效的碳排放因子：" + optional_repr(factor));
        return false;
    }
    const std::string text = plain_decimal(*factor);
    return db_->write_unit([&](Unit&) {
        if (db_->query_one("SELECT id FROM system_config WHERE config_key = ?", {"carbon_factor"}))
            return db_->execute("UPDATE system_config SET config_value = ? WHERE config_key = ?",
                                {text, "carbon_factor"}) > 0;
        return db_->execute(
                   "INSERT INTO system_config (config_key, config_value, description) VALUES (?, ?, ?)",
                   {"carbon_factor", text, "电网碳排放因子（kg CO₂/kWh）"}) > 0;
    }).value_or(false);
}

CarbonRecord CarbonManager::calculate_daily_carbon(const std::optional<std::string>& date_str) {
    const DateTime day = date_str ? parse_day(*date_str) : clock_->now().date_only();
    const std::string date = day.date_text();
    const double factor = get_carbon_factor();

    double electricity = 0.0;
    for_each_hour_total(*db_, day.timestamp_text(), day.add_days(1).timestamp_text(),
                        [&](const std::string&, std::int64_t, double, double energy) { electricity += energy; });

    CarbonRecord r;
    r.date = date;
    r.electricity_kwh = electricity;
    r.carbon_factor = factor;
    r.carbon_kg = round_to(electricity * factor, 4);
    r.net_carbon_kg = r.carbon_kg;
    db_->write_unit([&](Unit&) {
        const auto existing =
            db_->query_one("SELECT green_electricity_kwh FROM carbon_records WHERE date = ?", {date});
        r.green_electricity_kwh = existing ? stored_or_zero(*existing, "green_electricity_kwh") : 0.0;
        r.carbon_kg = round_to(electricity * factor, 4);
        const double offset = round_to(r.green_electricity_kwh * factor, 4);
        r.net_carbon_kg = round_to(r.carbon_kg - offset, 4);
        const Params values = {r.electricity_kwh,       r.carbon_factor, r.carbon_kg,
                               r.green_electricity_kwh, r.net_carbon_kg, date};
        if (existing)
            db_->execute(
                "UPDATE carbon_records SET electricity_kwh = ?, carbon_factor = ?, carbon_kg = ?, "
                "green_electricity_kwh = ?, net_carbon_kg = ? WHERE date = ?",
                values);
        else
            db_->execute(
                "INSERT INTO carbon_records (electricity_kwh, carbon_factor, carbon_kg, "
                "green_electricity_kwh, net_carbon_kg, date) VALUES (?, ?, ?, ?, ?, ?)",
                values);
    });
    return r;
}

double CarbonManager::get_today_carbon() {
    const std::string today = clock_->now().date_text();
    const auto row = db_->query_one("SELECT net_carbon_kg FROM carbon_records WHERE date = ?", {today});
    if (row) {
        if (const auto stored = row->get_double("net_carbon_kg")) return *stored;
    }
    return calculate_daily_carbon(today).net_carbon_kg;
}

double CarbonManager::get_this_month_carbon() const {
    const DateTime today = clock_->now();
    const auto row =
        db_->query_one("SELECT SUM(net_carbon_kg) AS total FROM carbon_records WHERE date >= ? AND date <= ?",
                       {first_of_month(today), today.date_text()});
    return row ? row->get_double("total").value_or(0.0) : 0.0;
}

double CarbonManager::get_this_year_carbon() const {
    const DateTime today = clock_->now();
    const auto row =
        db_->query_one("SELECT SUM(net_carbon_kg) AS total FROM carbon_records WHERE date >= ? AND date <= ?",
                       {first_of_year(today), today.date_text()});
    return row ? row->get_double("total").value_or(0.0) : 0.0;
}

double CarbonManager::get_annual_reduction_target() const {
    // The settings page stores it as "annual_carbon_reduction"; a row that is missing, empty or not a
    // positive finite number leaves the built-in target.
    const auto row = db_->query_one("SELECT config_value FROM system_config WHERE config_key = ?",
                                    {"annual_carbon_reduction"});
    const auto v = row ? row->get_double("config_value") : std::nullopt;
    return v && std::isfinite(*v) && *v > 0 ? *v : config::DEFAULT_ANNUAL_CARBON_REDUCTION_KG;
}

CarbonProgress CarbonManager::get_carbon_progress() const {
    const double current = get_this_year_carbon();
    const double target = get_annual_reduction_target();
    CarbonProgress p;
    p.current_carbon = round_to(current, 2);
    p.target = target;
    p.progress_percent = target > 0 ? round_to(current / target * 100.0, 2) : 0.0;
    p.remaining_quota = round_to(std::max(0.0, target - current), 2);
    return p;
}

double CarbonManager::get_green_electricity_today() const {
    const auto row = db_->query_one("SELECT green_electricity_kwh FROM carbon_records WHERE date = ?",
                                    {clock_->now().date_text()});
    return row ? stored_or_zero(*row, "green_electricity_kwh") : 0.0;
}

double CarbonManager::get_green_electricity_month() const {
    const DateTime today = clock_->now();
    const auto row = db_->query_one(
        "SELECT SUM(green_electricity_kwh) AS total FROM carbon_records WHERE date >= ? AND date <= ?",
        {first_of_month(today), today.date_text()});
    return row ? row->get_double("total").value_or(0.0) : 0.0;
}

bool CarbonManager::add_green_electricity(const std::string& date_str, std::optional<double> kwh) {
    if (!is_acceptable_amount(kwh)) {
        print_line("[CarbonManager] 无效的绿电量：" + optional_repr(kwh));
        return false;
    }
    const std::string date = parse_day(date_str).date_text();
    db_->write_unit([&](Unit&) {
        const auto existing =
            db_->query_one("SELECT green_electricity_kwh FROM carbon_records WHERE date = ?", {date});
        const double total = (existing ? stored_or_zero(*existing, "green_electricity_kwh") : 0.0) + *kwh;
        if (existing)
            db_->execute("UPDATE carbon_records SET green_electricity_kwh = ? WHERE date = ?", {total, date});
        else
            db_->execute(
                "INSERT INTO carbon_records (date, electricity_kwh, carbon_factor, carbon_kg, "
                "green_electricity_kwh, net_carbon_kg) VALUES (?, 0, ?, 0, ?, 0)",
                {date, get_carbon_factor(), total});
    });
    calculate_daily_carbon(date);
    return true;
}

std::vector<CarbonRecord> CarbonManager::get_carbon_history(int days) const {
    if (days <= 0) days = 30;
    const DateTime today = clock_->now().date_only();
    const DateTime start = today.add_days(-(days - 1));
    const std::string from = start.year < 1 ? std::string("0000-01-01") : start.date_text();
    std::vector<CarbonRecord> history;
    for (const auto& row :
         db_->query("SELECT * FROM carbon_records WHERE date >= ? AND date <= ? ORDER BY date",
                    {from, today.date_text()}))
        history.push_back(record_from_row(row));
    return history;
}

std::vector<MonthlyCarbon> CarbonManager::get_monthly_carbon_this_year() const {
    const DateTime today = clock_->now();
    std::vector<MonthlyCarbon> months;
    for (int m = 1; m <= 12; ++m) months.push_back({m, 0.0});
    const auto rows = db_->query(
        "SELECT substr(date, 6, 2) AS month, SUM(net_carbon_kg) AS total FROM carbon_records "
        "WHERE date >= ? AND date <= ? GROUP BY month",
        {first_of_year(today), today.date_text()});
    for (const auto& row : rows) {
        const auto m = row.get_int("month");
        if (m && *m >= 1 && *m <= 12)
            months[static_cast<std::size_t>(*m - 1)].total_kg = row.get_double("total").value_or(0.0);
    }
    return months;
}

std::optional<CarbonFigures> CarbonManager::page_figures(int history_days) {
    // Stored in a write of its own: a read snapshot that had to turn into a write could find the
    // collector's newer cycle in the way.
    get_today_carbon();
    return db_->read_unit([&](Unit&) {
        CarbonFigures f;
        f.carbon_factor = get_carbon_factor();
        f.today_carbon = get_today_carbon();
        f.month_carbon = get_this_month_carbon();
        f.year_carbon = get_this_year_carbon();
        f.green_today = get_green_electricity_today();
        f.green_month = get_green_electricity_month();
        f.progress = get_carbon_progress();
        f.year_elapsed_percent = year_elapsed_percent(clock_->now());
        f.on_track = f.progress.progress_percent <= f.year_elapsed_percent;
        f.history = get_carbon_history(history_days);
        f.monthly = get_monthly_carbon_this_year();
        return f;
    });
}

bool CarbonManager::add_green_electricity(const std::string& date_str, std::optional<double> kwh,
                                          OperationJournal& journal) {
    if (!is_acceptable_amount(kwh)) return add_green_electricity(date_str, kwh);
    const std::string date = parse_day(date_str).date_text();
    return db_
        ->write_unit([&](Unit& u) {
            add_green_electricity(date, kwh);
            const auto total =
                db_->query_one("SELECT green_electricity_kwh FROM carbon_records WHERE date = ?", {date});
            journal.record(u, "绿电录入",
                           fmt::format("{} 录入绿电 {} kWh，当日累计 {} kWh", date, python_float_repr(*kwh),
                                       python_float_repr(
                                           total ? stored_or_zero(*total, "green_electricity_kwh") : *kwh)));
        })
        .has_value();
}

bool CarbonManager::set_carbon_factor(std::optional<double> factor, OperationJournal& journal) {
    if (!is_acceptable_amount(factor)) return set_carbon_factor(factor);
    return db_
        ->write_unit([&](Unit& u) {
            const double before = get_carbon_factor();
            // A write that changed nothing is a failure: the unit is undone, no journal row stays.
            if (!set_carbon_factor(factor)) throw DatabaseError("execute", "碳排放因子未能保存", 0);
            const CarbonRecord today = calculate_daily_carbon();
            journal.record(u, "碳排放因子修改",
                           fmt::format("碳排放因子 {} → {} kg CO₂/kWh，已按新因子重新计算 {} 的碳排放记录",
                                       python_float_repr(before), python_float_repr(*factor), today.date));
        })
        .has_value();
}

}  // namespace ergovant
