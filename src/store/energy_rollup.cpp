#include "store/energy_rollup.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/datetime.h"
#include "base/row.h"
#include "store/db_manager.h"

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

// The hour totals over all devices, kept from energy_hourly by its own triggers: each change of a
// device's hour sums that hour again with the very aggregate a GROUP BY hour over energy_hourly
// uses (same rows, same key order), so a total read from here is bit for bit the figure summed on
// the fly. A year of them is 8,760 rows where energy_hourly holds 40 times as many.
constexpr const char* kCreateHourTotal =
    "CREATE TABLE IF NOT EXISTS energy_hour_total ("
    "hour TEXT NOT NULL PRIMARY KEY, readings INTEGER NOT NULL, power_sum REAL NOT NULL, "
    "energy_sum REAL NOT NULL) WITHOUT ROWID";
constexpr const char* kResumHour =
    "DELETE FROM energy_hour_total WHERE hour = {r}.hour{cond}; "
    "INSERT INTO energy_hour_total (hour, readings, power_sum, energy_sum) "
    "SELECT hour, SUM(readings), SUM(power_sum), SUM(energy_sum) FROM energy_hourly "
    "WHERE hour = {r}.hour{cond} GROUP BY hour; ";

// Summing an hour again costs a read of all its devices' rows; a batch of a thousand readings of one
// hour (a collection cycle of a large centre, a chunk of a rebuild) would sum it a thousand times.
// While this table holds its opening row (hour NULL) inside a writer's transaction, the triggers
// only note the hours changed, and the writer sums each of them once when its batch is done (see
// with_deferred_hour_totals); no other connection ever sees the table filled.
constexpr const char* kDeferredTable = "energy_total_deferred";
constexpr const char* kCreateDeferred = "CREATE TABLE IF NOT EXISTS energy_total_deferred (hour TEXT UNIQUE)";
// Not INSERT OR IGNORE: the upsert that fires the trigger imposes its own conflict handling on it.
constexpr const char* kNoteHour =
    "INSERT INTO energy_total_deferred (hour) SELECT {r}.hour "
    "WHERE NOT EXISTS (SELECT 1 FROM energy_total_deferred WHERE hour = {r}.hour); ";

struct TotalTrigger {
    const char* name;
    const char* event;
    const char* row;
    bool old_hour_too;  // an update that moves a row to another hour changes both hours
    bool deferred;      // the twin that only notes the hours during a batch
};

constexpr TotalTrigger kTotalTriggers[] = {
    {"energy_total_insert", "AFTER INSERT", "NEW", false, false},
    {"energy_total_delete", "AFTER DELETE", "OLD", false, false},
    {"energy_total_update", "AFTER UPDATE", "NEW", true, false},
    {"energy_total_insert_deferred", "AFTER INSERT", "NEW", false, true},
    {"energy_total_delete_deferred", "AFTER DELETE", "OLD", false, true},
    {"energy_total_update_deferred", "AFTER UPDATE", "NEW", true, true},
};

std::string total_trigger_sql(const TotalTrigger& t) {
    if (t.deferred) {
        const auto note = [](const char* row) {
            return fmt::format(fmt::runtime(kNoteHour), fmt::arg("r", row));
        };
        return fmt::format(
            "CREATE TRIGGER {} {} ON energy_hourly WHEN EXISTS (SELECT 1 FROM energy_total_deferred) BEGIN "
            "{}{}END",
            t.name, t.event, note(t.row), t.old_hour_too ? note("OLD") : "");
    }
    const auto body = [](const char* row, const char* cond) {
        return fmt::format(fmt::runtime(kResumHour), fmt::arg("r", row), fmt::arg("cond", cond));
    };
    return fmt::format(
        "CREATE TRIGGER {} {} ON energy_hourly WHEN NOT EXISTS (SELECT 1 FROM energy_total_deferred) BEGIN "
        "{}{}END",
        t.name, t.event, body(t.row, ""), t.old_hour_too ? body("OLD", " AND OLD.hour <> NEW.hour") : "");
}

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

// COALESCE(substr(text, 1, 13), '') as SQLite counts characters in UTF-8 text: a lead byte and the
// continuation bytes after it.
std::string hour_key(std::string_view text) {
    std::size_t end = 0;
    for (int chars = 0; chars < 13 && end < text.size(); ++chars) {
        if (static_cast<unsigned char>(text[end++]) >= 0xc0)
            while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) ++end;
    }
    return std::string(text.substr(0, end));
}

// Present only while a rebuild is under way: a rebuild cut short (the program killed) leaves it,
// and the next check rebuilds again.
constexpr const char* kRebuildMarker = "energy_rollup_rebuild";

// Devices deleted whose readings are still being removed in steps: their readings belong to no
// figure and are left out of the roll-ups (see detach_device).
constexpr const char* kPurgeTable = "device_purge";

// " AND device_id NOT IN (...)" while some device's readings await removal, else nothing.
std::string pending_purge_filter(Unit& u) {
    if (!u.table_exists(kPurgeTable) || !u.scalar("SELECT 1 FROM device_purge LIMIT 1")) return {};
    return " AND device_id NOT IN (SELECT device_id FROM device_purge)";
}

bool trigger_is(Unit& u, const char* name, const std::string& sql) {
    const auto stored = u.scalar("SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = ?", {name});
    return stored && value_as_text(*stored) == sql;
}

bool trigger_matches(Unit& u, const Trigger& t) { return trigger_is(u, t.name, trigger_sql(t)); }

// The hour totals are whole when their table and all their triggers stand as this program makes
// them; energy_hourly itself is checked by out_of_step_reason.
bool totals_in_place(Unit& u) {
    if (!u.table_exists("energy_hour_total") || !u.table_exists(kDeferredTable)) return false;
    for (const auto& t : kTotalTriggers)
        if (!trigger_is(u, t.name, total_trigger_sql(t))) return false;
    return true;
}

// Lays the hour totals (again) beside an energy_hourly that is in step, summed from it.
void lay_totals(Unit& u) {
    for (const auto& t : kTotalTriggers) u.ddl(fmt::format("DROP TRIGGER IF EXISTS {}", t.name));
    u.ddl("DROP TABLE IF EXISTS energy_hour_total");
    u.ddl(kCreateHourTotal);
    u.ddl(kCreateDeferred);
    u.execute("DELETE FROM energy_total_deferred");
    u.execute(
        "INSERT INTO energy_hour_total (hour, readings, power_sum, energy_sum) "
        "SELECT hour, SUM(readings), SUM(power_sum), SUM(energy_sum) FROM energy_hourly GROUP BY hour");
    for (const auto& t : kTotalTriggers) u.ddl(total_trigger_sql(t));
}

// Why the roll-ups cannot be trusted, or empty when they can. Runs in one read snapshot, so a
// writer busy beside it cannot make the figures disagree.
std::string out_of_step_reason(Unit& u) {
    if (!u.table_exists("energy_hourly") || !u.table_exists("energy_latest")) return "汇总表不存在";
    if (u.table_exists(kRebuildMarker)) return "上次重建未完成";
    for (const auto& t : kTriggers) {
        if (!u.scalar("SELECT 1 FROM sqlite_master WHERE type = 'trigger' AND name = ?", {t.name}))
            return fmt::format("触发器 {} 缺失", t.name);
        // A trigger of another version of the program may keep the roll-ups differently.
        if (!trigger_matches(u, t)) return fmt::format("触发器 {} 与本程序不符", t.name);
    }
    // While the triggers stand every change of energy_data changes the roll-ups in the same
    // statement, and only a rebuild puts them back once gone. Two cheap figures besides catch
    // readings written or lost behind their back where writing happens: the newest reading id, and
    // the number of readings of the newest day. (Counting a year of readings would take seconds of
    // every start.)
    // Readings of a deleted device that are still being removed are in neither roll-up.
    const std::string pending = pending_purge_filter(u);
    if (u.integer("SELECT COALESCE(MAX(id), 0) FROM energy_data WHERE 1" + pending) !=
        u.integer("SELECT COALESCE(MAX(reading_id), 0) FROM energy_latest"))
        return "最新读数编号不一致";
    if (u.integer(
            "SELECT COUNT(*) FROM energy_data WHERE timestamp >= (SELECT substr(MAX(timestamp), 1, 10) || "
            "' 00:00:00' FROM energy_data)" +
            pending) !=
        u.integer("SELECT COALESCE(SUM(readings), 0) FROM energy_hourly WHERE hour >= (SELECT "
                  "substr(MAX(timestamp), 1, 10) || ' 00' FROM energy_data)"))
        return "读数条数不一致";
    return {};
}

void create_triggers(Unit& u) {
    for (const auto& t : kTriggers) u.ddl(trigger_sql(t));
}

void drop_triggers(Unit& u) {
    for (const auto& t : kTriggers) u.ddl(fmt::format("DROP TRIGGER IF EXISTS {}", t.name));
}

// The readings with ids in [first, last] added into the roll-ups, summed in memory in row order.
void roll_up_ids(Unit& u, std::int64_t first, std::int64_t last) {
    std::unordered_map<HourKey, HourSums, HourKeyHash> sums;
    std::map<std::int64_t, std::int64_t> newest;  // device -> greatest reading id
    auto rows = u.cursor(
        "SELECT id, device_id, timestamp, active_power, energy_kwh FROM energy_data WHERE id BETWEEN ? AND "
        "?" +
            pending_purge_filter(u),
        {first, last});
    while (rows.next()) {
        const std::int64_t id = rows.integer(0);
        const std::int64_t device = rows.integer(1);  // 0 for NULL
        HourSums& sum = sums[HourKey{hour_key(rows.text_view(2)), device}];
        ++sum.readings;
        sum.power += rows.real(3);  // NULL adds 0.0, as TOTAL() does
        sum.energy += rows.real(4);
        auto [it, fresh] = newest.try_emplace(device, id);
        if (!fresh && id > it->second) it->second = id;
    }
    std::vector<const std::pair<const HourKey, HourSums>*> ordered;
    ordered.reserve(sums.size());
    for (const auto& entry : sums) ordered.push_back(&entry);
    std::sort(ordered.begin(), ordered.end(),
              [](const auto* a, const auto* b) { return a->first < b->first; });
    auto hourly = u.statement(
        "INSERT INTO energy_hourly (hour, device_id, readings, power_sum, energy_sum) VALUES (?, ?, ?, ?, ?) "
        "ON CONFLICT (hour, device_id) DO UPDATE SET readings = readings + excluded.readings, "
        "power_sum = power_sum + excluded.power_sum, energy_sum = energy_sum + excluded.energy_sum");
    for (const auto* entry : ordered) {
        const auto& [key, sum] = *entry;
        hourly.run({key.hour, key.device, sum.readings, sum.power, sum.energy});
    }
    auto latest = u.statement(
        "INSERT INTO energy_latest (device_id, reading_id) VALUES (?, ?) ON CONFLICT (device_id) "
        "DO UPDATE SET reading_id = excluded.reading_id WHERE excluded.reading_id > reading_id");
    for (const auto& [device, id] : newest) latest.run({device, id});
}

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
void direct_hours(Unit& db, const std::string& from, const std::optional<std::string>& to,
                  const std::optional<std::int64_t>& device_id, const HourFn& fn) {
    Params params;
    const std::string where =
        range_clause("timestamp", from, to, device_id, params) + pending_purge_filter(db);
    emit_rows(
        db.query("SELECT substr(timestamp, 1, 13) AS hour, COUNT(*), TOTAL(active_power), TOTAL(energy_kwh) "
                 "FROM energy_data" +
                     where + " GROUP BY hour ORDER BY hour",
                 params),
        fn);
}

// Whole hours from the roll-up: hour keys in [from_key, to_key).
void rolled_hours(Unit& db, const std::string& from_key, const std::optional<std::string>& to_key,
                  const std::optional<std::int64_t>& device_id, const HourFn& fn) {
    Params params;
    const std::string where = range_clause("hour", from_key, to_key, device_id, params);
    if (!device_id) {
        emit_rows(db.query("SELECT hour, readings, power_sum, energy_sum FROM energy_hour_total" + where +
                               " ORDER BY hour",
                           params),
                  fn);
        return;
    }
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
void direct_device_hours(Unit& db, const std::string& from, const std::optional<std::string>& to,
                         const DeviceEnergyFn& fn) {
    Params params;
    const std::string where =
        range_clause("timestamp", from, to, std::nullopt, params) + pending_purge_filter(db);
    emit_device_rows(
        db.query("SELECT device_id, TOTAL(energy_kwh) FROM energy_data" + where +
                     " GROUP BY substr(timestamp, 1, 13), device_id ORDER BY substr(timestamp, 1, 13), "
                     "device_id",
                 params),
        fn);
}

// The same from the roll-up: hour keys in [from_key, to_key).
void rolled_device_hours(Unit& db, const std::string& from_key, const std::optional<std::string>& to_key,
                         const DeviceEnergyFn& fn) {
    Params params;
    const std::string where = range_clause("hour", from_key, to_key, std::nullopt, params);
    // A row per device and hour (a week of a thousand devices is 168,000): read without building rows.
    for (auto rows = db.cursor(
             "SELECT device_id, energy_sum FROM energy_hourly" + where + " ORDER BY hour, device_id", params);
         rows.next();)
        if (const std::int64_t id = rows.integer(0); id != 0) fn(id, rows.real(1));
}

std::string next_hour_start(const std::string& ts) {
    const auto dt = DateTime::parse_timestamp(ts.substr(0, 13) + ":00:00");
    return dt ? dt->add_seconds(3600).timestamp_text() : ts;
}

// True when energy_data holds no reading stamped in [from, to), any device's.
bool no_reading_between(Unit& db, const std::string& from, const std::string& to) {
    return !db.scalar("SELECT 1 FROM energy_data WHERE timestamp >= ? AND timestamp < ? LIMIT 1", {from, to});
}

// Cuts [from, to) into the part inside the first hour, the whole hours and the part inside the last
// hour, in that order: `direct` gets the partial pieces as timestamp bounds, `rolled` the whole hours
// as hour keys. Bounds the hour keys cannot stand for go to `direct` whole.
//
// A bound inside an hour whose other side holds no reading of that hour (the usual "up to now": no
// reading comes after now) cuts nothing off the hour's roll-up, which then serves the piece: read
// from the readings, the current hour of a thousand devices is up to 120,000 rows on every refresh.
// Any device's reading counts, so a figure of one device and the same figure over all devices
// take their hours from the same place.
void split_range(Unit& db, const std::string& from_bound, const std::optional<std::string>& to_bound,
                 const std::function<void(const std::string&, const std::optional<std::string>&)>& direct,
                 const std::function<void(const std::string&, const std::optional<std::string>&)>& rolled) {
    if (to_bound && *to_bound <= from_bound) return;
    // Roll-ups known to be stale are never read: the readings themselves answer, slower but right.
    if (!db.rollups_usable() || !well_formed(from_bound) || (to_bound && !well_formed(*to_bound))) {
        direct(from_bound, to_bound);
        return;
    }
    std::string from = from_bound;
    if (!on_the_hour(from) && no_reading_between(db, from.substr(0, 13), from))
        from = from.substr(0, 13) + ":00:00";
    std::optional<std::string> to = to_bound;
    if (to && !on_the_hour(*to)) {
        const std::string next = next_hour_start(*to);
        if (no_reading_between(db, *to, next)) to = next;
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

void with_deferred_hour_totals(Unit& u, const std::function<void()>& fn) {
    if (!u.table_exists(kDeferredTable) || u.scalar("SELECT 1 FROM energy_total_deferred LIMIT 1")) {
        fn();
        return;
    }
    u.execute("INSERT INTO energy_total_deferred (hour) VALUES (NULL)");
    const auto finish = [&] {
        // The opening row goes first: the sums below then run with the triggers as usual.
        u.execute("DELETE FROM energy_total_deferred WHERE hour IS NULL");
        std::vector<std::string> hours;
        for (auto rows = u.cursor("SELECT hour FROM energy_total_deferred ORDER BY hour"); rows.next();)
            hours.push_back(rows.text(0));
        u.execute("DELETE FROM energy_total_deferred");
        for (const std::string& hour : hours) {
            u.execute("DELETE FROM energy_hour_total WHERE hour = ?", {hour});
            u.execute(
                "INSERT INTO energy_hour_total (hour, readings, power_sum, energy_sum) "
                "SELECT hour, SUM(readings), SUM(power_sum), SUM(energy_sum) FROM energy_hourly "
                "WHERE hour = ? GROUP BY hour",
                {hour});
        }
    };
    try {
        fn();
    } catch (...) {
        // Whoever catches this may still commit the unit: the totals must not stay deferred.
        finish();
        throw;
    }
    finish();
}

RollupCheck ensure_energy_rollups(DatabaseManager& db, const std::function<void(int)>& progress) {
    RollupCheck check;
    bool totals_whole = true;
    const auto reason = db.read_unit([&](Unit& u) -> std::optional<std::string> {
        if (!u.table_exists("energy_data")) return std::nullopt;
        totals_whole = totals_in_place(u);
        return out_of_step_reason(u);
    });
    if (!reason) {
        check.failed = true;  // the check itself failed (the manager keeps why)
        return check;
    }
    if (!*reason) return check;
    if ((*reason)->empty()) {
        // A file from before the hour totals: they are summed from energy_hourly in one short
        // write, without rebuilding the roll-ups from the readings.
        if (!totals_whole) {
            if (!db.write_unit([](Unit& u) { lay_totals(u); }))
                check.failed = true;
            else
                check.created = true;
        }
        return check;
    }
    check.reason = **reason;
    const auto rebuilt = rebuild_energy_rollups(db, progress);
    if (!rebuilt) {
        check.failed = true;
        return check;
    }
    check.created = true;
    check.rebuilt = rebuilt->readings > 0 || rebuilt->chunks > 0;
    if (!check.rebuilt) check.reason.clear();  // a new file: only the tables and triggers were laid
    check.readings = rebuilt->readings;
    check.seconds = rebuilt->seconds;
    check.longest_hold_seconds = rebuilt->longest_hold_seconds;
    return check;
}

std::optional<RebuildResult> rebuild_energy_rollups(DatabaseManager& db,
                                                    const std::function<void(int)>& progress,
                                                    const std::atomic<bool>* cancel) {
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    RebuildResult result;
    // The tables laid anew with the triggers standing: from here on every new, changed or deleted
    // reading keeps the roll-ups itself, and the chunks below add in the readings that were there
    // before, up to the newest id of this moment.
    const auto span = db.write_unit([&](Unit& u) {
        u.ddl(fmt::format("CREATE TABLE IF NOT EXISTS {} (upto INTEGER NOT NULL)", kRebuildMarker));
        drop_triggers(u);
        u.ddl("DROP TABLE IF EXISTS energy_hourly");  // its triggers go with it
        u.ddl("DROP TABLE IF EXISTS energy_latest");
        u.ddl(kCreateHourly);
        u.ddl(kCreateLatest);
        lay_totals(u);
        create_triggers(u);
        const auto first = u.integer("SELECT COALESCE(MIN(id), 0) FROM energy_data");
        const auto last = u.integer("SELECT COALESCE(MAX(id), 0) FROM energy_data");
        u.execute(fmt::format("DELETE FROM {}", kRebuildMarker));
        u.execute(fmt::format("INSERT INTO {} (upto) VALUES (?)", kRebuildMarker), {last});
        return std::pair{first, last};
    });
    if (!span) return std::nullopt;
    const auto [first, last] = *span;
    result.longest_hold_seconds = std::chrono::duration<double>(Clock::now() - started).count();

    // Chunks of consecutive ids, each its own short write: the collector's inserts land between
    // them. The chunk size follows the measured time so that no hold of the lock lasts much over a
    // quarter of a second, whatever the disk and cache.
    constexpr double kTargetSeconds = 0.25;
    std::int64_t chunk = 100'000;
    int reported = -1;
    for (std::int64_t from = first; first > 0 && from <= last;) {
        if (cancel && cancel->load()) return std::nullopt;
        const std::int64_t to = std::min(last, from + chunk - 1);
        const auto t0 = Clock::now();
        if (!db.write_unit([&](Unit& u) { with_deferred_hour_totals(u, [&] { roll_up_ids(u, from, to); }); }))
            return std::nullopt;
        const double took = std::chrono::duration<double>(Clock::now() - t0).count();
        result.longest_hold_seconds = std::max(result.longest_hold_seconds, took);
        ++result.chunks;
        from = to + 1;
        const double scale = took > 0 ? kTargetSeconds / took : 4.0;
        chunk = std::clamp<std::int64_t>(
            static_cast<std::int64_t>(static_cast<double>(chunk) * std::min(scale, 4.0)), 5'000, 4'000'000);
        const int percent = static_cast<int>((to - first + 1) * 100 / (last - first + 1));
        if (progress && percent != reported) progress(reported = percent);
    }
    const auto finished = db.write_unit([&](Unit& u) {
        u.ddl(fmt::format("DROP TABLE IF EXISTS {}", kRebuildMarker));
        return u.integer("SELECT COALESCE(SUM(readings), 0) FROM energy_hourly");
    });
    if (!finished) return std::nullopt;
    result.readings = *finished;
    result.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    return result;
}

void drop_energy_rollup_triggers(Unit& u) { drop_triggers(u); }

void insert_readings_in_bulk(Unit& u, const std::function<void()>& insert) {
    bool triggers_in_place = u.table_exists("energy_hourly") && u.table_exists("energy_latest");
    for (const auto& t : kTriggers) triggers_in_place = triggers_in_place && trigger_matches(u, t);
    if (!triggers_in_place) {
        insert();
        return;
    }
    const std::int64_t before = u.integer("SELECT COALESCE(MAX(id), 0) FROM energy_data");
    drop_triggers(u);
    insert();
    const std::int64_t last = u.integer("SELECT COALESCE(MAX(id), 0) FROM energy_data");
    if (last > before) with_deferred_hour_totals(u, [&] { roll_up_ids(u, before + 1, last); });
    create_triggers(u);
}

std::optional<std::int64_t> detach_device(Unit& u, std::int64_t device_id) {
    const auto readings = u.integer("SELECT COUNT(*) FROM energy_data WHERE device_id = ?", {device_id});
    if (u.execute("DELETE FROM devices WHERE id = ?", {device_id}) == 0) return std::nullopt;
    // The roll-ups forget the device now, set-wise; its readings follow in steps (the delete
    // trigger, finding nothing of the device left to subtract, then changes nothing).
    if (u.table_exists("device_meters"))
        u.execute("DELETE FROM device_meters WHERE device_id = ?", {device_id});
    u.execute("DELETE FROM energy_hourly WHERE device_id = ?", {device_id});
    u.execute("DELETE FROM energy_latest WHERE device_id = ?", {device_id});
    if (readings > 0) {
        u.ddl(fmt::format(
            "CREATE TABLE IF NOT EXISTS {} (device_id INTEGER PRIMARY KEY, readings INTEGER NOT NULL)",
            kPurgeTable));
        u.execute("INSERT OR REPLACE INTO device_purge (device_id, readings) VALUES (?, ?)",
                  {device_id, readings});
    }
    return readings;
}

PurgeStep purge_detached_readings(Unit& u, std::int64_t max_rows) {
    PurgeStep step;
    if (!u.table_exists(kPurgeTable)) return step;
    const auto device = u.scalar("SELECT device_id FROM device_purge ORDER BY device_id LIMIT 1");
    if (!device) return step;
    step.device_id = value_as_int(*device).value_or(0);
    step.removed = u.execute(
        "DELETE FROM energy_data WHERE id IN (SELECT id FROM energy_data WHERE device_id = ? LIMIT ?)",
        {step.device_id, max_rows});
    if (step.removed < max_rows) {
        u.execute("DELETE FROM device_purge WHERE device_id = ?", {step.device_id});
        step.device_done = true;
    }
    step.more = !step.device_done || u.scalar("SELECT 1 FROM device_purge LIMIT 1").has_value();
    return step;
}

std::optional<PurgeResult> purge_detached_devices(DatabaseManager& db, const std::atomic<bool>* cancel) {
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    PurgeResult result;
    // Steps of about a tenth of a second each, their size following the measured time as in the
    // rebuild, so that the collector and the window's writes land between them.
    constexpr double kTargetSeconds = 0.1;
    std::int64_t chunk = 10'000;
    for (;;) {
        if (cancel && cancel->load()) return std::nullopt;
        const auto t0 = Clock::now();
        const auto step = db.write_unit([&](Unit& u) { return purge_detached_readings(u, chunk); });
        if (!step) return std::nullopt;
        const double took = std::chrono::duration<double>(Clock::now() - t0).count();
        result.longest_hold_seconds = std::max(result.longest_hold_seconds, took);
        result.readings += step->removed;
        if (step->device_done) ++result.devices;
        if (step->device_id != 0) ++result.steps;
        if (!step->more) break;
        const double scale = took > 0 ? kTargetSeconds / took : 4.0;
        chunk = std::clamp<std::int64_t>(
            static_cast<std::int64_t>(static_cast<double>(chunk) * std::min(scale, 4.0)), 1'000, 1'000'000);
    }
    result.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    return result;
}

void for_each_hour_total(Unit& db, const std::string& from, const std::optional<std::string>& to,
                         const HourFn& fn, const std::optional<std::int64_t>& device_id) {
    split_range(
        db, from, to,
        [&](const std::string& f, const std::optional<std::string>& t) {
            direct_hours(db, f, t, device_id, fn);
        },
        [&](const std::string& fk, const std::optional<std::string>& tk) {
            rolled_hours(db, fk, tk, device_id, fn);
        });
}

double energy_sum(Unit& db, const std::string& from, const std::optional<std::string>& to,
                  const std::optional<std::int64_t>& device_id) {
    double total = 0.0;
    for_each_hour_total(
        db, from, to, [&](const std::string&, std::int64_t, double, double energy) { total += energy; },
        device_id);
    return total;
}

std::map<std::int64_t, double> energy_by_device(Unit& db, const std::string& from,
                                                const std::optional<std::string>& to) {
    // Summed in a hash map (a row per device and hour comes in), ordered once at the end.
    std::unordered_map<std::int64_t, double> totals;
    const DeviceEnergyFn add = [&](std::int64_t id, double energy) { totals[id] += energy; };
    split_range(
        db, from, to,
        [&](const std::string& f, const std::optional<std::string>& t) {
            direct_device_hours(db, f, t, add);
        },
        [&](const std::string& fk, const std::optional<std::string>& tk) {
            rolled_device_hours(db, fk, tk, add);
        });
    return {totals.begin(), totals.end()};
}

void for_each_hour_total(DatabaseManager& db, const std::string& from, const std::optional<std::string>& to,
                         const HourFn& fn, const std::optional<std::int64_t>& device_id) {
    db.read_unit([&](Unit& u) { for_each_hour_total(u, from, to, fn, device_id); });
}

double energy_sum(DatabaseManager& db, const std::string& from, const std::optional<std::string>& to,
                  const std::optional<std::int64_t>& device_id) {
    return db.read_unit([&](Unit& u) { return energy_sum(u, from, to, device_id); }).value_or(0.0);
}

std::map<std::int64_t, double> energy_by_device(DatabaseManager& db, const std::string& from,
                                                const std::optional<std::string>& to) {
    return db.read_unit([&](Unit& u) { return energy_by_device(u, from, to); })
        .value_or(std::map<std::int64_t, double>{});
}

}  // namespace ergovant
