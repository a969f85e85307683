/*
 * Gathers the settings page's figures and runs its maintenance statements through a
 * DatabaseManager. page_figures reads every figure inside one read unit; carbon and cost are
 * optional, and a table is counted exactly only while its greatest id stays below
 * EXACT_COUNT_LIMIT. set_annual_reduction_target checks the value first, then updates or inserts
 * the system_config row in one write unit. quick_check and optimize are static, act on whichever
 * manager they are given, and time themselves with a steady clock.
 */
#include "core/system_settings.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "base/common.h"
#include "base/console.h"
#include "store/unit.h"

namespace ergovant {

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A missing file or any filesystem error gives 0 instead of throwing, so a database with no "-wal"
// file simply adds nothing to db_bytes.
std::int64_t file_size_or_zero(const std::string& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : static_cast<std::int64_t>(size);
}

}  // namespace

const std::vector<std::string>& SystemSettings::overview_tables() {
    static const std::vector<std::string> tables = {"devices",        "energy_data",       "pue_records",
                                                    "carbon_records", "electricity_price", "energy_strategy",
                                                    "alarm_records",  "system_config",     "operation_logs"};
    return tables;
}

SystemSettings::SystemSettings(std::shared_ptr<DatabaseManager> db) : db_(std::move(db)) {
    if (!db_) throw std::invalid_argument("SystemSettings 需要数据库管理器");
}

std::optional<SettingsFigures> SystemSettings::page_figures(const CarbonManager* carbon,
                                                            const CostCalculator* cost) const {
    return db_->read_unit([&](Unit& u) {
        SettingsFigures f;
        if (carbon) {
            f.carbon_factor = carbon->get_carbon_factor();
            f.annual_target_kg = carbon->get_annual_reduction_target();
            f.carbon_progress = carbon->get_carbon_progress();
        }
        if (cost) f.default_plan = cost->get_default_price();

        f.db_path = db_->get_db_path();
        // The main file and its WAL are summed: a 40 MB file with a 2 MB WAL gives 42 MB.
        f.db_bytes = file_size_or_zero(f.db_path) + file_size_or_zero(f.db_path + "-wal");

        for (const std::string& table : overview_tables()) {
            if (!u.table_exists(table)) continue;
            // Table names come from the fixed list above, never from input.
            TableRowCount count{table, u.integer("SELECT MAX(id) FROM " + table), false};
            if (count.rows < EXACT_COUNT_LIMIT)
                count.rows = u.integer("SELECT COUNT(*) FROM " + table);
            else
                count.estimated = true;
            f.tables.push_back(count);
        }

        if (u.table_exists("energy_data")) {
            // Two statements: SQLite answers a lone MIN or MAX from the index, not both at once.
            auto bound = [&](const char* sql) -> std::optional<std::string> {
                const auto v = u.scalar(sql);
                if (!v) return std::nullopt;
                auto text = value_as_text(*v);
                if (text && text->empty()) return std::nullopt;
                return text;
            };
            f.oldest_reading = bound("SELECT MIN(timestamp) FROM energy_data WHERE timestamp IS NOT NULL");
            f.newest_reading = bound("SELECT MAX(timestamp) FROM energy_data");
        }
        f.rollups_usable = u.rollups_usable();
        if (u.table_exists("energy_hour_total")) {
            f.rollup_hours = u.integer("SELECT COUNT(*) FROM energy_hour_total");
            if (const auto last = u.scalar("SELECT MAX(hour) FROM energy_hour_total"))
                f.rollup_last = value_as_text(*last);
            // The latest roll-up hour follows the same rule: an empty text counts as no value.
            if (f.rollup_last && f.rollup_last->empty()) f.rollup_last.reset();
        }
        return f;
    });
}

bool SystemSettings::set_annual_reduction_target(std::optional<double> target_kg) {
    // A missing, NaN, infinite, zero or negative target is rejected before the database is
    // touched. The log line shows the value in python_float_repr form, or "None" when it is
    // missing.
    if (!target_kg || !std::isfinite(*target_kg) || *target_kg <= 0) {
        print_line("[SystemSettings] 无效的年度减排目标：" +
                   (target_kg ? python_float_repr(*target_kg) : std::string("None")));
        return false;
    }
    const std::string text = python_float_repr(*target_kg);
    return db_
        ->write_unit([&](Unit& u) {
            // An existing key is updated; otherwise the row is inserted with its description. A
            // change of zero rows gives false, and so does a failed write unit (no value).
            if (u.query_one("SELECT id FROM system_config WHERE config_key = ?", {ANNUAL_TARGET_KEY}))
                return u.execute("UPDATE system_config SET config_value = ? WHERE config_key = ?",
                                 {text, ANNUAL_TARGET_KEY}) > 0;
            return u.execute(
                       "INSERT INTO system_config (config_key, config_value, description) VALUES (?, ?, ?)",
                       {ANNUAL_TARGET_KEY, text, "年度碳减排目标（kg CO₂）"}) > 0;
        })
        .value_or(false);
}

CheckReport SystemSettings::quick_check(DatabaseManager& db) {
    const auto start = std::chrono::steady_clock::now();
    CheckReport report;
    const auto messages = db.read_unit([&](Unit& u) {
        std::vector<std::string> out;
        for (const Row& row : u.query("PRAGMA quick_check"))
            out.push_back(value_as_text(row[std::size_t{0}]).value_or(""));
        return out;
    });
    if (messages) {
        report.messages = *messages;
        // The result is sound only when quick_check returns exactly one row reading "ok". Any
        // other rows are its findings and are passed on unchanged; NULL cells become empty
        // strings.
        report.ok = report.messages.size() == 1 && report.messages.front() == "ok";
    } else {
        // When the read unit fails, ok stays false and this single message explains that the check
        // could not run.
        report.messages = {"无法执行完整性检查（数据库不可用）"};
    }
    report.seconds = seconds_since(start);
    return report;
}

OptimizeReport SystemSettings::optimize(DatabaseManager& db) {
    const auto start = std::chrono::steady_clock::now();
    OptimizeReport report;
    // PRAGMA optimize may run ANALYZE, which writes; the checkpoint runs outside any transaction.
    if (!db.write_unit([](Unit& u) { u.query("PRAGMA optimize"); })) {
        report.error = "PRAGMA optimize 执行失败";
    } else if (const auto done = db.checkpoint()) {
        report.checkpoint_busy = done->busy;
        report.wal_frames = done->wal_frames;
        report.checkpointed_frames = done->checkpointed_frames;
        report.ok = true;
    } else {
        report.error = "WAL 检查点执行失败";
    }
    report.seconds = seconds_since(start);
    return report;
}

}  // namespace ergovant
