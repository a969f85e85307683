#include "database/energy_rollup.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/logger.h"
#include "database/db_manager.h"
#include "database/row.h"
#include "utils/console.h"
#include "utils/datetime.h"

namespace ergovant {

namespace {

// A reading without a device or a timestamp still counts: under device 0 (ids start at 1) and the
// empty hour (before every range), so no range query ever sees it and no insert ever fails for it.
constexpr const char* kCreateHourly =
    "CREATE TABLE IF NOT EXISTS energy_hourly ("
    "hour TEXT NOT NULL, device_id INTEGER NOT NULL, readings INTEGER NOT NULL, "
    "power_sum REAL NOT NULL, energy_sum REAL NOT NULL, PRIMARY KEY (hour, device_id)) WITHOUT ROWID";
constexpr const char* kCreateLatest =
    "CREATE TABLE IF NOT EXISTS energy_latest (device_id INTEGER PRIMARY KEY, reading_id INTEGER NOT NULL)";

// Trigger bodies; {r} stands for NEW or OLD.
constexpr const char* kAddReading =
    "INSERT INTO energy_hourly (hour, device_id, readings, power_sum, energy_sum) "
    "VALUES (COALESCE(substr({r}.timestamp, 1, 13), ''), COALESCE({r}.device_id, 0), 1, "
    "COALESCE({r}.active_power, 0.0), COALESCE({r}.energy_kwh, 0.0)) "
    "ON CONFLICT (hour, device_id) DO UPDATE SET readings = readings + 1, "
    "power_sum = power_sum + excluded.power_sum, energy_sum = energy_sum + excluded.energy_sum; "
    "INSERT INTO energy_latest (device_id, reading_id) VALUES (COALESCE({r}.device_id, 0), {r}.id) "
    "ON CONFLICT (device_id) DO UPDATE SET reading_id = excluded.reading_id "
    "WHERE excluded.reading_id > reading_id; ";

// The newest reading of a device is looked for again (through the device's index) only when that
// very reading goes; deleting a device's readings in time order does so once, at the last one.
constexpr const char* kRemoveReading =
    "UPDATE energy_hourly SET readings = readings - 1, "
    "power_sum = power_sum - COALESCE({r}.active_power, 0.0), "
    "energy_sum = energy_sum - COALESCE({r}.energy_kwh, 0.0) "
    "WHERE hour = COALESCE(substr({r}.timestamp, 1, 13), '') AND device_id = COALESCE({r}.device_id, 0); "
    "DELETE FROM energy_hourly WHERE hour = COALESCE(substr({r}.timestamp, 1, 13), '') "
    "AND device_id = COALESCE({r}.device_id, 0) AND readings <= 0; "
    "UPDATE energy_latest SET reading_id = "
    "COALESCE((SELECT MAX(id) FROM energy_data WHERE device_id IS {r}.device_id), 0) "
    "WHERE device_id = COALESCE({r}.device_id, 0) AND reading_id = {r}.id; "
    "DELETE FROM energy_latest WHERE device_id = COALESCE({r}.device_id, 0) AND reading_id = 0; ";

struct Trigger {
    const char* name;
    const char* event;
    bool removes_old;
    bool adds_new;
};

constexpr Trigger kTriggers[] = {
    {"energy_rollup_insert", "AFTER INSERT", false, true},
    {"energy_rollup_delete", "AFTER DELETE", true, false},
    {"energy_rollup_update", "AFTER UPDATE OF id, device_id, active_power, energy_kwh, timestamp", true,
     true},
};

std::string trigger_sql(const Trigger& t) {
    const auto body = [](const char* text, const char* row) {
        return fmt::format(fmt::runtime(text), fmt::arg("r", row));
    };
    return fmt::format("CREATE TRIGGER {} {} ON energy_data BEGIN {}{}END", t.name, t.event,
                       t.removes_old ? body(kRemoveReading, "OLD") : "",
                       t.adds_new ? body(kAddReading, "NEW") : "");
}

// A prepared statement, finalized with the object.
class Prepared {
public:
    Prepared(sqlite3* db, const char* sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db));
    }
    ~Prepared() { sqlite3_finalize(stmt_); }
    Prepared(const Prepared&) = delete;
    Prepared& operator=(const Prepared&) = delete;

protected:
    [[noreturn]] void fail() const { throw std::runtime_error(sqlite3_errmsg(db_)); }

    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

// Steps through the rows of a query.
class Reader : Prepared {
public:
    using Prepared::Prepared;
    // The statement positioned on the next row, or null after the last.
    sqlite3_stmt* next() {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return stmt_;
        if (rc != SQLITE_DONE) fail();
        return nullptr;
    }
};

class Sql {
public:
    explicit Sql(sqlite3* db) : db_(db) {}
    void exec(const char* sql) const {
        char* err = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
            std::string msg = err ? err : sqlite3_errmsg(db_);
            sqlite3_free(err);
            throw std::runtime_error(msg);
        }
    }
    // First column of the first row as an integer (0 for none or NULL).
    std::int64_t integer(const char* sql) const {
        return first(sql, [](sqlite3_stmt* stmt) { return std::int64_t{sqlite3_column_int64(stmt, 0)}; })
            .value_or(0);
    }
    // First column of the first row as a text, none for no row or NULL.
    std::optional<std::string> text(const char* sql) const {
        return first(sql, [](sqlite3_stmt* stmt) {
            return std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
        });
    }

private:
    template <class Read>
    auto first(const char* sql, Read read) const -> std::optional<decltype(read(nullptr))> {
        Reader rows(db_, sql);
        sqlite3_stmt* row = rows.next();
        if (!row || sqlite3_column_type(row, 0) == SQLITE_NULL) return std::nullopt;
        return read(row);
    }

    sqlite3* db_;
};

// Runs a statement again and again with new values.
class Writer : Prepared {
public:
    using Prepared::Prepared;
    template <class... Values>
    void run(const Values&... values) {
        int i = 0;
        (bind(++i, values), ...);
        const int rc = sqlite3_step(stmt_);
        sqlite3_reset(stmt_);
        if (rc != SQLITE_DONE) fail();
    }

private:
    void bind(int i, std::int64_t v) { sqlite3_bind_int64(stmt_, i, v); }
    void bind(int i, double v) { sqlite3_bind_double(stmt_, i, v); }
    void bind(int i, const std::string& v) {
        sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    }
};

struct HourKey {
    std::string hour;
    std::int64_t device = 0;
    bool operator==(const HourKey&) const = default;
    auto operator<=>(const HourKey&) const = default;
};

struct HourKeyHash {
    std::size_t operator()(const HourKey& k) const {
        return std::hash<std::string>{}(k.hour) * 1'000'003u ^ std::hash<std::int64_t>{}(k.device);
    }
};

struct HourSums {
    std::int64_t readings = 0;
    double power = 0.0;
    double energy = 0.0;
};

// COALESCE(substr(column, 1, 13), '') of the row, as SQLite counts characters in UTF-8 text: a lead
// byte and the continuation bytes after it.
std::string hour_key(sqlite3_stmt* row, int column) {
    const auto* text = sqlite3_column_text(row, column);
    if (!text) return {};
    const int bytes = sqlite3_column_bytes(row, column);
    int end = 0;
    for (int chars = 0; chars < 13 && end < bytes; ++chars) {
        if (text[end++] >= 0xc0)
            while (end < bytes && (text[end] & 0xc0) == 0x80) ++end;
    }
    return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(end));
}

bool exists(const Sql& sql, const char* type, const char* name) {
    return sql.integer(
               fmt::format("SELECT COUNT(*) FROM sqlite_master WHERE type = '{}' AND name = '{}'", type, name)
                   .c_str()) > 0;
}

// Why the roll-ups cannot be trusted, or empty when they can.
std::string out_of_step_reason(const Sql& sql) {
    if (!exists(sql, "table", "energy_hourly") || !exists(sql, "table", "energy_latest"))
        return "汇总表不存在";
    for (const auto& t : kTriggers) {
        const auto stored = sql.text(
            fmt::format("SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = '{}'", t.name)
                .c_str());
        if (!stored) return fmt::format("触发器 {} 缺失", t.name);
        // A trigger of another version of the program may keep the roll-ups differently.
        if (*stored != trigger_sql(t)) return fmt::format("触发器 {} 与本程序不符", t.name);
    }
    // While the triggers stand every change of energy_data changes the roll-ups in the same
    // statement, and only a rebuild puts them back once gone. Two cheap figures besides catch
    // readings written or lost behind their back where writing happens: the newest reading id, and
    // the number of readings of the newest day. (Counting a year of readings would take seconds of
    // every start.)
    if (sql.integer("SELECT COALESCE(MAX(id), 0) FROM energy_data") !=
        sql.integer("SELECT COALESCE(MAX(reading_id), 0) FROM energy_latest"))
        return "最新读数编号不一致";
    if (sql.integer(
            "SELECT COUNT(*) FROM energy_data WHERE timestamp >= (SELECT substr(MAX(timestamp), 1, 10) || "
            "' 00:00:00' FROM energy_data)") !=
        sql.integer("SELECT COALESCE(SUM(readings), 0) FROM energy_hourly WHERE hour >= (SELECT "
                    "substr(MAX(timestamp), 1, 10) || ' 00' FROM energy_data)"))
        return "读数条数不一致";
    return {};
}

void rebuild_locked(sqlite3* db, const std::function<void(int)>& progress) {
    const Sql sql(db);
    sql.exec("SAVEPOINT energy_rollup_rebuild");
    try {
        for (const auto& t : kTriggers) sql.exec(fmt::format("DROP TRIGGER IF EXISTS {}", t.name).c_str());
        sql.exec("DROP TABLE IF EXISTS energy_hourly");
        sql.exec("DROP TABLE IF EXISTS energy_latest");
        sql.exec(kCreateHourly);
        sql.exec(kCreateLatest);

        // One pass over the table in row order, summing in memory: every reading counts whatever its
        // timestamp looks like, and nothing is sorted but the few hundred thousand sums at the end.
        const std::int64_t first = sql.integer("SELECT COALESCE(MIN(id), 0) FROM energy_data");
        const std::int64_t last = sql.integer("SELECT COALESCE(MAX(id), 0) FROM energy_data");
        std::unordered_map<HourKey, HourSums, HourKeyHash> sums;
        std::map<std::int64_t, std::int64_t> newest;  // device -> greatest reading id
        {
            Reader rows(db, "SELECT id, device_id, timestamp, active_power, energy_kwh FROM energy_data");
            int reported = -1;
            std::int64_t count = 0;
            while (sqlite3_stmt* row = rows.next()) {
                const std::int64_t id = sqlite3_column_int64(row, 0);
                const std::int64_t device = sqlite3_column_int64(row, 1);  // 0 for NULL
                HourSums& sum = sums[HourKey{hour_key(row, 2), device}];
                ++sum.readings;
                sum.power += sqlite3_column_double(row, 3);  // NULL adds 0.0, as TOTAL() does
                sum.energy += sqlite3_column_double(row, 4);
                auto [it, fresh] = newest.try_emplace(device, id);
                if (!fresh && id > it->second) it->second = id;
                if (progress && (++count & 0xFFFF) == 0) {
                    const int percent = static_cast<int>((id - first) * 100 / (last - first + 1));
                    if (percent != reported) progress(reported = percent);
                }
            }
        }
        std::vector<const std::pair<const HourKey, HourSums>*> ordered;
        ordered.reserve(sums.size());
        for (const auto& entry : sums) ordered.push_back(&entry);
        std::sort(ordered.begin(), ordered.end(),
                  [](const auto* a, const auto* b) { return a->first < b->first; });
        Writer hourly(db,
                      "INSERT INTO energy_hourly (hour, device_id, readings, power_sum, energy_sum) "
                      "VALUES (?, ?, ?, ?, ?)");
        for (const auto* entry : ordered) {
            const auto& [key, sum] = *entry;
            hourly.run(key.hour, key.device, sum.readings, sum.power, sum.energy);
        }
        Writer latest(db, "INSERT INTO energy_latest (device_id, reading_id) VALUES (?, ?)");
        for (const auto& [device, id] : newest) latest.run(device, id);
        if (progress) progress(100);
        for (const auto& t : kTriggers) sql.exec(trigger_sql(t).c_str());
        sql.exec("RELEASE energy_rollup_rebuild");
    } catch (...) {
        sqlite3_exec(db, "ROLLBACK TO energy_rollup_rebuild", nullptr, nullptr, nullptr);
        sqlite3_exec(db, "RELEASE energy_rollup_rebuild", nullptr, nullptr, nullptr);
        throw;
    }
}

bool energy_data_exists(const Sql& sql) { return exists(sql, "table", "energy_data"); }

// "YYYY-MM-DD HH:MM:SS": the only shape whose text order matches the roll-up's hour keys.
bool well_formed(const std::string& ts) {
    if (ts.size() != 19) return false;
    for (std::size_t i = 0; i < ts.size(); ++i) {
        const char c = ts[i];
        const bool digit = c >= '0' && c <= '9';
        switch (i) {
            case 4:
            case 7:
                if (c != '-') return false;
                break;
            case 10:
                if (c != ' ') return false;
                break;
            case 13:
            case 16:
                if (c != ':') return false;
                break;
            default:
                if (!digit) return false;
        }
    }
    return true;
}

bool on_the_hour(const std::string& ts) { return ts.compare(13, 6, ":00:00") == 0; }

using HourFn = std::function<void(const std::string&, std::int64_t, double, double)>;

void emit_rows(const Rows& rows, const HourFn& fn) {
    for (const auto& row : rows) {
        const auto hour = value_as_text(row[0]).value_or("");
        fn(hour + ":00:00", value_as_int(row[1]).value_or(0), value_as_double(row[2]).value_or(0.0),
           value_as_double(row[3]).value_or(0.0));
    }
}

// " WHERE column >= ? [AND column < ?] [AND device_id = ?]", its parameters added to params.
std::string range_clause(const char* column, const std::string& from, const std::optional<std::string>& to,
                         const std::optional<std::int64_t>& device_id, Params& params) {
    std::string where = fmt::format(" WHERE {} >= ?", column);
    params.emplace_back(from);
    if (to) {
        where += fmt::format(" AND {} < ?", column);
        params.emplace_back(*to);
    }
    if (device_id) {
        where += " AND device_id = ?";
        params.emplace_back(*device_id);
    }
    return where;
}

// Part of the readings straight from energy_data, grouped by hour (bounds inside an hour, or texts
// the hour keys cannot stand for).
void direct_hours(DatabaseManager& db, const std::string& from, const std::optional<std::string>& to,
                  const std::optional<std::int64_t>& device_id, const HourFn& fn) {
    Params params;
    const std::string where = range_clause("timestamp", from, to, device_id, params);
    emit_rows(
        db.query("SELECT substr(timestamp, 1, 13) AS hour, COUNT(*), TOTAL(active_power), TOTAL(energy_kwh) "
                 "FROM energy_data" +
                     where + " GROUP BY hour ORDER BY hour",
                 params),
        fn);
}

// Whole hours from the roll-up: hour keys in [from_key, to_key).
void rolled_hours(DatabaseManager& db, const std::string& from_key, const std::optional<std::string>& to_key,
                  const std::optional<std::int64_t>& device_id, const HourFn& fn) {
    Params params;
    const std::string where = range_clause("hour", from_key, to_key, device_id, params);
    emit_rows(db.query("SELECT hour, SUM(readings), SUM(power_sum), SUM(energy_sum) FROM energy_hourly" +
                           where + " GROUP BY hour ORDER BY hour",
                       params),
              fn);
}

using DeviceEnergyFn = std::function<void(std::int64_t device_id, double energy)>;

// Readings without a device (NULL, kept as 0 in the roll-up) belong to no device's figure.
void emit_device_rows(const Rows& rows, const DeviceEnergyFn& fn) {
    for (const auto& row : rows)
        if (const auto id = value_as_int(row[0]); id && *id != 0)
            fn(*id, value_as_double(row[1]).value_or(0.0));
}

// energy_kwh per hour and device, in hour order, straight from energy_data.
void direct_device_hours(DatabaseManager& db, const std::string& from, const std::optional<std::string>& to,
                         const DeviceEnergyFn& fn) {
    Params params;
    const std::string where = range_clause("timestamp", from, to, std::nullopt, params);
    emit_device_rows(
        db.query("SELECT device_id, TOTAL(energy_kwh) FROM energy_data" + where +
                     " GROUP BY substr(timestamp, 1, 13), device_id ORDER BY substr(timestamp, 1, 13), "
                     "device_id",
                 params),
        fn);
}

// The same from the roll-up: hour keys in [from_key, to_key).
void rolled_device_hours(DatabaseManager& db, const std::string& from_key,
                         const std::optional<std::string>& to_key, const DeviceEnergyFn& fn) {
    Params params;
    const std::string where = range_clause("hour", from_key, to_key, std::nullopt, params);
    emit_device_rows(
        db.query("SELECT device_id, energy_sum FROM energy_hourly" + where + " ORDER BY hour, device_id",
                 params),
        fn);
}

std::string next_hour_start(const std::string& ts) {
    const auto dt = DateTime::parse_timestamp(ts.substr(0, 13) + ":00:00");
    return dt ? dt->add_seconds(3600).timestamp_text() : ts;
}

// Cuts [from, to) into the part inside the first hour, the whole hours and the part inside the last
// hour, in that order: `direct` gets the partial pieces as timestamp bounds, `rolled` the whole hours
// as hour keys. Bounds the hour keys cannot stand for go to `direct` whole.
void split_range(const std::string& from, const std::optional<std::string>& to,
                 const std::function<void(const std::string&, const std::optional<std::string>&)>& direct,
                 const std::function<void(const std::string&, const std::optional<std::string>&)>& rolled) {
    if (to && *to <= from) return;
    if (!well_formed(from) || (to && !well_formed(*to))) {
        direct(from, to);
        return;
    }
    std::string whole_from = from;
    if (!on_the_hour(from)) {
        whole_from = next_hour_start(from);
        if (to && *to <= whole_from) {
            direct(from, to);
            return;
        }
        direct(from, whole_from);
    }
    std::optional<std::string> whole_to = to;
    if (to && !on_the_hour(*to)) whole_to = to->substr(0, 13) + ":00:00";
    if (!whole_to || whole_from < *whole_to)
        rolled(whole_from.substr(0, 13),
               whole_to ? std::optional<std::string>(whole_to->substr(0, 13)) : std::nullopt);
    if (to && *whole_to != *to) direct(*whole_to, to);
}

}  // namespace

RollupCheck ensure_energy_rollups(DatabaseManager& db, bool log_rebuild) {
    return db.with_lock([&] {
        RollupCheck check;
        sqlite3* conn = db.get_connection();
        if (!conn) return check;
        const Sql sql(conn);
        try {
            if (!energy_data_exists(sql)) return check;
            check.reason = out_of_step_reason(sql);
            if (check.reason.empty()) return check;
            const auto started = std::chrono::steady_clock::now();
            // The span of the row ids stands in for the number of readings until the rebuild has
            // counted them: counting first would read a year's index once more, seconds on a cold disk.
            const std::int64_t span =
                sql.integer("SELECT COALESCE(MAX(id) - MIN(id) + 1, 0) FROM energy_data");
            if (span == 0) {
                // Nothing to roll up (a new file): just lay the tables and triggers down.
                rebuild_locked(conn, {});
                check.created = true;
                check.reason.clear();
                return check;
            }
            // Only a rebuild that takes a while is worth showing; a few thousand rows are done at once.
            const bool show = span >= 1'000'000;
            if (show) print_line("  正在重建能耗小时汇总...");
            int shown = -1;
            rebuild_locked(conn, [&](int percent) {
                if (show && percent / 10 != shown) {
                    shown = percent / 10;
                    print_line(fmt::format("  能耗小时汇总重建进度：{}%", percent / 10 * 10));
                }
            });
            check.readings = sql.integer("SELECT COALESCE(SUM(readings), 0) FROM energy_hourly");
            check.created = check.rebuilt = true;
            check.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            if (log_rebuild)
                get_logger("database.energy_rollup")
                    ->warn("{}",
                           fmt::format("能耗小时汇总与读数不一致（{}），已重建：{} 条读数，用时 {:.1f} 秒",
                                       check.reason, check.readings, check.seconds));
        } catch (const std::exception& e) {
            get_logger("database.energy_rollup")
                ->error("{}", fmt::format("能耗小时汇总检查失败：{}", e.what()));
            check.rebuilt = false;
        }
        return check;
    });
}

void rebuild_energy_rollups(DatabaseManager& db, const std::function<void(int)>& progress) {
    db.with_lock([&] {
        sqlite3* conn = db.get_connection();
        if (!conn) throw std::runtime_error("数据库连接不可用");
        rebuild_locked(conn, progress);
    });
}

void drop_energy_rollup_triggers(DatabaseManager& db) {
    db.with_lock([&] {
        sqlite3* conn = db.get_connection();
        if (!conn) return;
        const Sql sql(conn);
        for (const auto& t : kTriggers) sql.exec(fmt::format("DROP TRIGGER IF EXISTS {}", t.name).c_str());
    });
}

void for_each_hour_total(DatabaseManager& db, const std::string& from, const std::optional<std::string>& to,
                         const HourFn& fn, const std::optional<std::int64_t>& device_id) {
    split_range(
        from, to,
        [&](const std::string& f, const std::optional<std::string>& t) {
            direct_hours(db, f, t, device_id, fn);
        },
        [&](const std::string& fk, const std::optional<std::string>& tk) {
            rolled_hours(db, fk, tk, device_id, fn);
        });
}

double energy_sum(DatabaseManager& db, const std::string& from, const std::optional<std::string>& to,
                  const std::optional<std::int64_t>& device_id) {
    double total = 0.0;
    for_each_hour_total(
        db, from, to, [&](const std::string&, std::int64_t, double, double energy) { total += energy; },
        device_id);
    return total;
}

std::map<std::int64_t, double> energy_by_device(DatabaseManager& db, const std::string& from,
                                                const std::optional<std::string>& to) {
    std::map<std::int64_t, double> totals;
    const DeviceEnergyFn add = [&](std::int64_t id, double energy) { totals[id] += energy; };
    split_range(
        from, to,
        [&](const std::string& f, const std::optional<std::string>& t) {
            direct_device_hours(db, f, t, add);
        },
        [&](const std::string& fk, const std::optional<std::string>& tk) {
            rolled_device_hours(db, fk, tk, add);
        });
    return totals;
}

}  // namespace ergovant
