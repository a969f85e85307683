/*
 * Computes and stores daily carbon figures in carbon_records, and keeps the grid factor and annual
 * target in system_config. compute_day sums a day's hourly energy totals, multiplies them by the
 * stored factor and subtracts the green electricity already recorded for that day. add_green
 * raises the day's green total first, then recomputes the day in the same unit. Readers sum net
 * carbon or green electricity over text date ranges for the month or year to date. page_figures
 * first makes sure today's record exists through a write of its own, then reads everything the
 * page shows in one read unit; the journal-taking overloads validate input and journal in the same
 * write as the change.
 */
#include "core/carbon_manager.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <stdexcept>

#include "base/common.h"
#include "base/config.h"
#include "base/console.h"
#include "base/rounding.h"
#include "base/validators.h"
#include "core/command_result.h"
#include "core/operation_journal.h"
#include "store/energy_rollup.h"
#include "store/unit.h"

namespace ergovant {
namespace {

// Throws std::invalid_argument naming the bad text. calculate_daily_carbon, add_green_electricity
// and add_green_electricity's journal-taking overload all reach it and pass the exception on.
DateTime parse_day(const std::string& date_str) {
    auto d = DateTime::parse_date(date_str);
    // A malformed date would be stored and then counted by the text-range sums of its month or year.
    if (!d) throw std::invalid_argument(fmt::format("日期格式错误，应为 YYYY-MM-DD：{}", date_str));
    return *d;
}

// The shortest decimal text that reads back as the value, never in exponent form: 0.6 -> "0.6",
// 1.0 -> "1.0", 0.00001 -> "0.00001".
std::string plain_decimal(double value) {
    // A fixed-format double near 1e308 needs over 300 digits before the point, so 400 bytes holds
    // any finite value. The fmt fallback runs only if to_chars reports an error.
    char buf[400];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    std::string text = ec == std::errc{} ? std::string(buf, end) : fmt::format("{}", value);
    // Whole values gain ".0": 2 becomes "2.0", so the stored text always shows a decimal point.
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

std::string optional_repr(const std::optional<double>& v) { return v ? python_float_repr(*v) : "None"; }

// Rejects a missing value, NaN, infinities, zero and negatives.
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

// Dates stored as YYYY-MM-DD text sort in date order, so these lower bounds with "date <= today"
// select the month or year to date.
std::string first_of_month(const DateTime& d) { return fmt::format("{:04d}-{:02d}-01", d.year, d.month); }
std::string first_of_year(const DateTime& d) { return fmt::format("{:04d}-01-01", d.year); }

// Days from 1 January through the end of `day`, over the days of its year, in per cent.
double year_elapsed_percent(const DateTime& day) {
    const DateTime first{day.year, 1, 1};
    const DateTime next_first{day.year + 1, 1, 1};
    // Adding a day after date_only counts the given day as passed. On the 31st day of a 365-day
    // year this gives 31 / 365 * 100 ≈ 8.49%.
    const double passed =
        static_cast<double>(day.date_only().add_days(1).to_epoch_seconds() - first.to_epoch_seconds());
    const double whole = static_cast<double>(next_first.to_epoch_seconds() - first.to_epoch_seconds());
    return whole > 0 ? passed / whole * 100.0 : 0.0;
}

constexpr const char* kFactorKey = "carbon_factor";
constexpr const char* kTargetKey = "annual_carbon_reduction";

// A finite stored value is returned even when it is zero or negative; only a missing row, an
// unreadable value or a non-finite one falls back to the default.
double factor_in(Unit& u) {
    const auto row = u.query_one("SELECT config_value FROM system_config WHERE config_key = ?", {kFactorKey});
    if (!row) return config::CARBON_FACTOR_DEFAULT;
    const auto v = row->get_double("config_value");
    // "nan" or "inf" would poison every figure computed with it.
    return v && std::isfinite(*v) ? *v : config::CARBON_FACTOR_DEFAULT;
}

double target_in(Unit& u) {
    // The settings page stores it as "annual_carbon_reduction"; a row that is missing, empty or not a
    // positive finite number leaves the built-in target.
    const auto row = u.query_one("SELECT config_value FROM system_config WHERE config_key = ?", {kTargetKey});
    const auto v = row ? row->get_double("config_value") : std::nullopt;
    return v && std::isfinite(*v) && *v > 0 ? *v : config::DEFAULT_ANNUAL_CARBON_REDUCTION_KG;
}

// Sets one system_config value, adding its row when there is none.
void store_config(Unit& u, const char* key, const std::string& text, const char* description) {
    // Looks the key up first so each key keeps one row. The description is written only when the
    // row is first made.
    if (u.query_one("SELECT id FROM system_config WHERE config_key = ?", {key}))
        u.execute("UPDATE system_config SET config_value = ? WHERE config_key = ?", {text, key});
    else
        u.execute("INSERT INTO system_config (config_key, config_value, description) VALUES (?, ?, ?)",
                  {key, text, description});
}

double sum_between(Unit& u, const char* column_sum_sql, const std::string& from, const std::string& to) {
    // SUM over no rows is NULL, and that, like a failed scalar, reads as 0.
    const auto v = u.scalar(column_sum_sql, {from, to});
    return v ? value_as_double(*v).value_or(0.0) : 0.0;
}

constexpr const char* kNetSum = "SELECT SUM(net_carbon_kg) FROM carbon_records WHERE date >= ? AND date <= ?";
constexpr const char* kGreenSum =
    "SELECT SUM(green_electricity_kwh) FROM carbon_records WHERE date >= ? AND date <= ?";

double green_of_day(Unit& u, const std::string& date) {
    const auto row = u.query_one("SELECT green_electricity_kwh FROM carbon_records WHERE date = ?", {date});
    return row ? stored_or_zero(*row, "green_electricity_kwh") : 0.0;
}

// Computes the day from its readings and writes its record, keeping its green electricity.
CarbonRecord compute_day(Unit& u, const DateTime& day) {
    const std::string date = day.date_text();
    const double factor = factor_in(u);
    double electricity = 0.0;
    // Adds the energy column of each hourly total between the day's start and the next day's
    // start; the other columns are ignored.
    for_each_hour_total(
        u, day.timestamp_text(), day.add_days(1).timestamp_text(),
        [&](const std::string&, std::int64_t, double, double energy) { electricity += energy; });
    CarbonRecord r;
    r.date = date;
    r.electricity_kwh = electricity;
    r.carbon_factor = factor;
    // The day's existing green electricity is kept, because only add_green raises it.
    const bool existing = u.integer("SELECT COUNT(*) FROM carbon_records WHERE date = ?", {date}) > 0;
    r.green_electricity_kwh = existing ? green_of_day(u, date) : 0.0;
    // Each figure is rounded to 4 places. For example, 100 kWh at 0.6 gives 60 kg, and 20 kWh of
    // green at 0.6 offsets 12 kg, leaving a net of 48 kg.
    r.carbon_kg = round_to(electricity * factor, 4);
    const double offset = round_to(r.green_electricity_kwh * factor, 4);
    r.net_carbon_kg = round_to(r.carbon_kg - offset, 4);
    // The parameters are in one order, date last, that both the UPDATE and the INSERT column lists
    // follow.
    const Params values = {r.electricity_kwh,       r.carbon_factor, r.carbon_kg,
                           r.green_electricity_kwh, r.net_carbon_kg, date};
    if (existing)
        u.execute(
            "UPDATE carbon_records SET electricity_kwh = ?, carbon_factor = ?, carbon_kg = ?, "
            "green_electricity_kwh = ?, net_carbon_kg = ? WHERE date = ?",
            values);
    else
        u.execute(
            "INSERT INTO carbon_records (electricity_kwh, carbon_factor, carbon_kg, "
            "green_electricity_kwh, net_carbon_kg, date) VALUES (?, ?, ?, ?, ?, ?)",
            values);
    return r;
}

// Adds green electricity to the day's record (made when missing) and recomputes the day.
CarbonRecord add_green(Unit& u, const DateTime& day, double kwh) {
    const std::string date = day.date_text();
    const bool existing = u.integer("SELECT COUNT(*) FROM carbon_records WHERE date = ?", {date}) > 0;
    // New green electricity is added to the day's total, not put in its place.
    const double total = (existing ? green_of_day(u, date) : 0.0) + kwh;
    if (existing)
        u.execute("UPDATE carbon_records SET green_electricity_kwh = ? WHERE date = ?", {total, date});
    else
        u.execute(
            "INSERT INTO carbon_records (date, electricity_kwh, carbon_factor, carbon_kg, "
            "green_electricity_kwh, net_carbon_kg) VALUES (?, 0, ?, 0, ?, 0)",
            {date, factor_in(u), total});
    // compute_day reads back the green total written above, so it must run after that write.
    return compute_day(u, day);
}

std::vector<CarbonRecord> history_in(Unit& u, const DateTime& now, int days) {
    // Zero or negative days means 30. Otherwise the span is today and the days - 1 before it, so 7
    // covers today and the six days before.
    if (days <= 0) days = 30;
    const DateTime today = now.date_only();
    const DateTime start = today.add_days(-(days - 1));
    // A span so long that its start falls before year 1 starts from the lowest four-digit date
    // text instead.
    const std::string from = start.year < 1 ? std::string("0000-01-01") : start.date_text();
    std::vector<CarbonRecord> history;
    for (const auto& row : u.query("SELECT * FROM carbon_records WHERE date >= ? AND date <= ? ORDER BY date",
                                   {from, today.date_text()}))
        history.push_back(record_from_row(row));
    return history;
}

std::vector<MonthlyCarbon> monthly_in(Unit& u, const DateTime& today) {
    std::vector<MonthlyCarbon> months;
    // Always twelve entries; months without records stay at 0.
    for (int m = 1; m <= 12; ++m) months.push_back({m, 0.0});
    // substr takes the MM part of YYYY-MM-DD, and only the year to today is summed.
    const auto rows = u.query(
        "SELECT substr(date, 6, 2) AS month, SUM(net_carbon_kg) AS total FROM carbon_records "
        "WHERE date >= ? AND date <= ? GROUP BY month",
        {first_of_year(today), today.date_text()});
    for (const auto& row : rows) {
        const auto m = row.get_int("month");
        // Month values outside 1 to 12 are ignored, which keeps the index in range.
        if (m && *m >= 1 && *m <= 12)
            months[static_cast<std::size_t>(*m - 1)].total_kg = row.get_double("total").value_or(0.0);
    }
    return months;
}

CarbonProgress progress_from(double current, double target) {
    CarbonProgress p;
    p.current_carbon = round_to(current, 2);
    p.target = target;
    // Example: 4500 kg against a 10000 kg target gives 45% and 5500 kg remaining. A zero target
    // gives 0%, and going past the target leaves 0 remaining.
    p.progress_percent = target > 0 ? round_to(current / target * 100.0, 2) : 0.0;
    p.remaining_quota = round_to(std::max(0.0, target - current), 2);
    return p;
}

}  // namespace

CarbonManager::CarbonManager(std::shared_ptr<DatabaseManager> db_manager, std::shared_ptr<Clock> clock)
    : db_(std::move(db_manager)), clock_(required_clock(std::move(clock))) {
    // Checked after the clock is taken, so a null manager throws here and not on first use.
    if (!db_) throw std::invalid_argument("CarbonManager 初始化失败：db_manager 不能为空！");
}

double CarbonManager::get_carbon_factor() const {
    return db_->read_unit([](Unit& u) { return factor_in(u); }).value_or(config::CARBON_FACTOR_DEFAULT);
}

bool CarbonManager::set_carbon_factor(std::optional<double> factor) {
    // This overload prints the refusal, stores the shortest plain decimal text and returns whether
    // the write succeeded. Unlike the journal-taking overload, it does not recompute any day.
    if (!is_acceptable_amount(factor)) {
        print_line("[CarbonManager] 无效的碳排放因子：" + optional_repr(factor));
        return false;
    }
    const std::string text = plain_decimal(*factor);
    return db_
        ->write_unit([&](Unit& u) { store_config(u, kFactorKey, text, "电网碳排放因子（kg CO₂/kWh）"); })
        .has_value();
}

CarbonRecord CarbonManager::calculate_daily_carbon(const std::optional<std::string>& date_str) {
    // With no date given, today's date is used; a given date that does not parse throws before any
    // write.
    const DateTime day = date_str ? parse_day(*date_str) : clock_->now().date_only();
    if (auto r = db_->write_unit([&](Unit& u) { return compute_day(u, day); })) return *r;
    // Not stored: the figures as they read, so that a caller still shows the day.
    CarbonRecord r;
    r.date = day.date_text();
    r.carbon_factor = get_carbon_factor();
    return r;
}

double CarbonManager::get_today_carbon() {
    const std::string today = clock_->now().date_text();
    const auto stored = db_->read_unit([&](Unit& u) -> std::optional<double> {
        const auto row = u.query_one("SELECT net_carbon_kg FROM carbon_records WHERE date = ?", {today});
        return row ? row->get_double("net_carbon_kg") : std::nullopt;
    });
    // The outer optional is read success and the inner one a row with a non-NULL net, so a stored
    // 0 is returned as is. Without a stored net, today is computed and written.
    if (stored && *stored) return **stored;
    return calculate_daily_carbon(today).net_carbon_kg;
}

double CarbonManager::get_this_month_carbon() const {
    const DateTime today = clock_->now();
    return db_
        ->read_unit(
            [&](Unit& u) { return sum_between(u, kNetSum, first_of_month(today), today.date_text()); })
        .value_or(0.0);
}

double CarbonManager::get_this_year_carbon() const {
    const DateTime today = clock_->now();
    return db_
        ->read_unit([&](Unit& u) { return sum_between(u, kNetSum, first_of_year(today), today.date_text()); })
        .value_or(0.0);
}

double CarbonManager::get_annual_reduction_target() const {
    return db_->read_unit([](Unit& u) { return target_in(u); })
        .value_or(config::DEFAULT_ANNUAL_CARBON_REDUCTION_KG);
}

CarbonProgress CarbonManager::get_carbon_progress() const {
    return progress_from(get_this_year_carbon(), get_annual_reduction_target());
}

double CarbonManager::get_green_electricity_today() const {
    const std::string today = clock_->now().date_text();
    return db_->read_unit([&](Unit& u) { return green_of_day(u, today); }).value_or(0.0);
}

double CarbonManager::get_green_electricity_month() const {
    const DateTime today = clock_->now();
    return db_
        ->read_unit(
            [&](Unit& u) { return sum_between(u, kGreenSum, first_of_month(today), today.date_text()); })
        .value_or(0.0);
}

bool CarbonManager::add_green_electricity(const std::string& date_str, std::optional<double> kwh) {
    if (!is_acceptable_amount(kwh)) {
        print_line("[CarbonManager] 无效的绿电量：" + optional_repr(kwh));
        return false;
    }
    const DateTime day = parse_day(date_str);
    return db_->write_unit([&](Unit& u) { add_green(u, day, *kwh); }).has_value();
}

std::vector<CarbonRecord> CarbonManager::get_carbon_history(int days) const {
    const DateTime now = clock_->now();
    return db_->read_unit([&](Unit& u) { return history_in(u, now, days); })
        .value_or(std::vector<CarbonRecord>{});
}

std::vector<MonthlyCarbon> CarbonManager::get_monthly_carbon_this_year() const {
    const DateTime today = clock_->now();
    if (auto months = db_->read_unit([&](Unit& u) { return monthly_in(u, today); })) return *months;
    std::vector<MonthlyCarbon> months;
    for (int m = 1; m <= 12; ++m) months.push_back({m, 0.0});
    return months;
}

std::optional<CarbonFigures> CarbonManager::page_figures(int history_days) {
    // Stored in a write of its own: a read snapshot that had to turn into a write could find the
    // collector's newer cycle in the way.
    get_today_carbon();
    const DateTime now = clock_->now();
    return db_->read_unit([&](Unit& u) {
        CarbonFigures f;
        const std::string today = now.date_text();
        f.carbon_factor = factor_in(u);
        const auto stored = u.query_one("SELECT net_carbon_kg FROM carbon_records WHERE date = ?", {today});
        f.today_carbon = stored ? stored_or_zero(*stored, "net_carbon_kg") : 0.0;
        f.month_carbon = sum_between(u, kNetSum, first_of_month(now), today);
        f.year_carbon = sum_between(u, kNetSum, first_of_year(now), today);
        f.green_today = green_of_day(u, today);
        f.green_month = sum_between(u, kGreenSum, first_of_month(now), today);
        f.progress = progress_from(f.year_carbon, target_in(u));
        f.year_elapsed_percent = year_elapsed_percent(now);
        // On track while the share of the target used does not exceed the share of the year
        // passed. For example, 40% used at 50% of the year is on track.
        f.on_track = f.progress.progress_percent <= f.year_elapsed_percent;
        f.history = history_in(u, now, history_days);
        f.monthly = monthly_in(u, now);
        return f;
    });
}

CommandResult CarbonManager::add_green_electricity(const std::string& date_str, std::optional<double> kwh,
                                                   OperationJournal& journal) {
    // Each refusal names the field it concerns, and nothing is written.
    if (const CheckResult check = validate_date_str(date_str); !check)
        return CommandResult::refuse("date", check.message);
    if (const CheckResult check = validate_green_electricity(kwh ? NumberArg(*kwh) : NumberArg()); !check)
        return CommandResult::refuse("kwh", check.message);
    const DateTime day = parse_day(date_str);
    const auto done = db_->write_unit([&](Unit& u) {
        // The journal line reports both the amount added and the day's new total from the
        // recomputed record.
        const CarbonRecord record = add_green(u, day, *kwh);
        journal.record(u, "绿电录入",
                       fmt::format("{} 录入绿电 {} kWh，当日累计 {} kWh", record.date,
                                   python_float_repr(*kwh), python_float_repr(record.green_electricity_kwh)));
    });
    return done ? CommandResult::ok() : CommandResult::failed(*db_, "绿电录入未能写入数据库");
}

CommandResult CarbonManager::set_carbon_factor(std::optional<double> factor, OperationJournal& journal) {
    if (const CheckResult check = validate_carbon_factor(factor ? NumberArg(*factor) : NumberArg()); !check)
        return CommandResult::refuse("carbon_factor", check.message);
    const DateTime today = clock_->now().date_only();
    const auto done = db_->write_unit([&](Unit& u) {
        // The old factor is read inside the same unit, so the journal shows the value it replaced.
        const double before = factor_in(u);
        store_config(u, kFactorKey, plain_decimal(*factor), "电网碳排放因子（kg CO₂/kWh）");
        // Only today's record is recomputed with the new factor; earlier days keep the factor
        // stored on their own rows.
        const CarbonRecord record = compute_day(u, today);
        journal.record(u, "修改碳排放因子",
                       fmt::format("电网碳排放因子 {} → {} kg CO₂/kWh，已按新因子重新计算 {} 的碳排放记录",
                                   python_float_repr(before), python_float_repr(*factor), record.date));
    });
    return done ? CommandResult::ok() : CommandResult::failed(*db_, "碳排放因子未能写入数据库");
}

CommandResult CarbonManager::set_annual_reduction_target(std::optional<double> target_kg,
                                                         OperationJournal& journal) {
    if (const CheckResult check = validate_carbon_target(target_kg ? NumberArg(*target_kg) : NumberArg());
        !check)
        return CommandResult::refuse("annual_target", check.message);
    const auto done = db_->write_unit([&](Unit& u) {
        // Stored through python_float_repr, unlike the factor's plain decimal; target_in reads it
        // back as a number and keeps the built-in target unless it is positive and finite.
        store_config(u, kTargetKey, python_float_repr(*target_kg), "年度碳减排目标（kg CO₂）");
        journal.record(u, "修改年度减排目标",
                       fmt::format("年度碳减排目标改为 {} kg CO₂", format_number(*target_kg, 2)));
    });
    return done ? CommandResult::ok() : CommandResult::failed(*db_, "年度减排目标未能写入数据库");
}

}  // namespace ergovant
