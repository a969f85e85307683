/*
 * Registers, edits, deletes and lists the devices of the devices table, each with an optional
 * Modbus meter, and sums a device's energy for today or a range of days. There are two styles of
 * operation. The loose-value operations run inside guarded, which logs any exception and returns
 * -1, 0, false or an empty value. The command operations take a DeviceForm, check it with
 * check_form inside the same write unit as the change, and record their journal row in that unit.
 * Reads go through read, which turns a failed unit into an exception for the guard to log.
 * Deleting removes the device row and its roll-ups at once and leaves its readings to a later
 * purge.
 */
#include "core/device_manager.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <exception>
#include <stdexcept>

#include "base/common.h"
#include "base/config.h"
#include "base/validators.h"
#include "core/operation_journal.h"
#include "store/energy_rollup.h"
#include "store/records.h"
#include "store/unit.h"

namespace ergovant {
namespace {

// The eight columns of a device row in a fixed order; get_device, the listings and search_devices
// append their own WHERE and ORDER BY to this text.
constexpr const char* kDeviceColumns =
    "SELECT id, name, device_type, location, cabinet_id, rated_power, status, created_at FROM devices";

// Runs one operation; any failure is logged with the operation's name and turned into its failure value.
template <class Result, class Fn>
Result guarded(const Logger& logger, const char* operation, Result failure, Fn&& fn) {
    // A value that fn returns passes through untouched. So a failure value returned on purpose,
    // like the -1 for missing names, looks the same to the caller as one produced by a thrown
    // exception.
    try {
        return fn();
    } catch (const std::exception& e) {
        logger->error("{}", fmt::format("{} 发生未预期异常：{}", operation, e.what()));
    } catch (...) {
        logger->error("{}", fmt::format("{} 发生未预期异常：未知错误", operation));
    }
    return failure;
}

// Renders an optional text the way value_repr shows a Value, for the log lines of the loose
// add_device.
std::string quoted(const std::optional<std::string>& text) { return value_repr(Value(text)); }

// The value of a read unit; a failed unit throws its cause, which the operation's guard logs.
template <class Fn>
auto read(DatabaseManager& db, Fn&& fn) {
    auto result = db.read_unit(std::forward<Fn>(fn));
    // Only a unit that gave no value throws. The message is the described last failure of the
    // database, or a fixed text when none was recorded.
    if (!result) {
        const auto failure = db.last_failure();
        throw std::runtime_error(failure ? describe_failure(*failure, db.get_db_path()) : "数据库无响应");
    }
    return std::move(*result);
}

// True when text equals one of the choices; used against the configuration's fixed lists of device
// types, locations and statuses.
bool listed(std::string_view text, const auto& choices) {
    return std::find(choices.begin(), choices.end(), text) != choices.end();
}

std::string trimmed(std::string_view text) { return std::string(trim_blanks(text)); }

// Turns empty form text into none, so an optional field left blank is stored as none rather than
// as an empty text.
std::optional<std::string> none_if_empty(const std::string& text) {
    if (text.empty()) return std::nullopt;
    return text;
}

// Today's energy of every registered device (readings of devices no longer in the register do not
// count), each added up hour by hour from the roll-up exactly as the single-device sum does.
std::map<std::int64_t, double> energy_today_in(Unit& u, const DateTime& today) {
    std::map<std::int64_t, double> totals;
    // Half-open span: from today's midnight up to, but not including, the next midnight.
    const auto per_device = energy_by_device(u, today.timestamp_text(), today.add_days(1).timestamp_text());
    // Walking the register rather than the per-device map is what drops the sums of devices no
    // longer registered. A registered device with no sum today gets no entry, and an id that does
    // not read as an integer is skipped.
    for (const Row& row : u.query("SELECT id FROM devices ORDER BY id")) {
        const auto id = value_as_int(row[0]);
        if (!id) continue;
        if (const auto it = per_device.find(*id); it != per_device.end()) totals[*id] = it->second;
    }
    return totals;
}

}  // namespace

// The only column names update_statement will write. The statement text is built from these
// strings, never from the caller's field name.
const std::vector<std::string>& DeviceManager::updatable_fields() {
    static const std::vector<std::string> fields = {"name",       "device_type", "location",
                                                    "cabinet_id", "rated_power", "status"};
    return fields;
}

// A missing database manager is only warned about here. Every later loose operation then throws
// inside database() and gets its guard's failure value, and each command refuses with the field
// "device".
DeviceManager::DeviceManager(std::shared_ptr<DatabaseManager> db, std::shared_ptr<Clock> clock)
    : db_(std::move(db)),
      clock_(required_clock(std::move(clock))),
      logger_(get_logger("core.device_manager")) {
    if (!db_) logger_->warn("{}", "DeviceManager 未获得数据库管理器，后续所有数据库操作都将失败");
}

// Throws when there is no database manager; callers reach it inside guarded, which logs the
// exception and returns its failure value.
DatabaseManager& DeviceManager::database() const {
    if (!db_) throw std::runtime_error("数据库管理器不可用");
    return *db_;
}

// Loose form of adding a device: it checks only that name and type are present and returns the new
// id or -1. The device row and its meter, if any, are written in one unit.
std::int64_t DeviceManager::add_device(const std::optional<std::string>& name,
                                       const std::optional<std::string>& device_type,
                                       const std::optional<std::string>& location,
                                       const std::optional<std::string>& cabinet_id,
                                       std::optional<double> rated_power,
                                       const std::optional<std::string>& status,
                                       const std::optional<DeviceMeter>& meter) {
    return guarded(logger_, "add_device", std::int64_t{-1}, [&]() -> std::int64_t {
        // Both required texts must be present and non-empty; otherwise nothing is written.
        if (!name || name->empty() || !device_type || device_type->empty()) {
            logger_->error("{}",
                           fmt::format("添加设备失败：name 和 device_type 为必填项 (name={}, device_type={})",
                                       quoted(name), quoted(device_type)));
            return -1;
        }
        // Without a status, the first configured status is stored, or "运行中" when the configured
        // list is empty.
        const std::string stored_status =
            status ? *status
                   : std::string(config::DEVICE_STATUS.empty() ? "运行中" : config::DEVICE_STATUS[0]);
        const std::string created_at = clock_->now().timestamp_text();
        auto& db = database();
        const auto id = db.write_unit([&](Unit& u) -> std::int64_t {
            const auto rowcount = u.execute(
                "INSERT INTO devices (name, device_type, location, cabinet_id, rated_power, status, "
                "created_at) "
                "VALUES (?, ?, ?, ?, ?, ?, ?)",
                {*name, *device_type, location, cabinet_id, rated_power, stored_status, created_at});
            // A rowcount other than 1 returns -1 from inside the unit, and the caller receives
            // that -1 as the unit's value.
            if (rowcount != 1) {
                logger_->error("{}", fmt::format("添加设备失败：数据库返回 rowcount={}", rowcount));
                return -1;
            }
            const std::optional<std::int64_t> new_id = u.last_insert_id();
            if (meter) {
                DeviceMeter stored = *meter;
                stored.device_id = *new_id;
                save_device_meter(u, stored, created_at);
                logger_->info("{}", fmt::format("设备 ID={} 由电表采集：Modbus TCP {}:{}/{}", *new_id,
                                                stored.host, stored.port, stored.unit_id));
            }
            logger_->info("{}",
                          fmt::format("添加设备成功：ID={}, name={}, type={}", *new_id, *name, *device_type));
            return *new_id;
        });
        // The unit failed: nothing of it was stored.
        if (!id) logger_->error("{}", "添加设备失败：数据库返回 rowcount=-1");
        // id has no value only when the unit itself failed; a -1 produced inside the unit passes
        // through as it is.
        return id.value_or(std::int64_t{-1});
    });
}

// Builds "UPDATE devices SET a = ?, b = ? WHERE id = ?" from the allowed fields in the caller's
// order, or gives none when nothing is left to write. Example: fields name="A", colour="red",
// status="停用" give "name = ?, status = ?" with the params ["A", "停用", id]; colour is logged and
// skipped.
std::optional<std::pair<std::string, Params>> DeviceManager::update_statement(
    std::int64_t device_id, const std::vector<std::pair<std::string, Value>>& fields) const {
    if (fields.empty()) {
        logger_->warn("{}", "update_device：未传入任何更新字段，跳过操作");
        return std::nullopt;
    }
    const auto& allowed = updatable_fields();
    std::string assignments;
    Params params;
    for (const auto& [field, value] : fields) {
        const auto it = std::find(allowed.begin(), allowed.end(), field);
        if (it == allowed.end()) {
            logger_->warn("{}",
                          fmt::format("update_device：忽略不允许更新的字段 {}", value_repr(Value(field))));
            continue;
        }
        // The column name in the statement is the fixed list's own text, never the caller's.
        if (!assignments.empty()) assignments += ", ";
        assignments += *it + " = ?";
        params.push_back(value);
    }
    if (params.empty()) {
        logger_->warn("{}", "update_device：没有合法的更新字段，跳过操作");
        return std::nullopt;
    }
    // The id goes last to match the trailing WHERE placeholder.
    params.emplace_back(device_id);
    return std::pair{"UPDATE devices SET " + assignments + " WHERE id = ?", std::move(params)};
}

namespace {

// Lists every field the caller passed, allowed or not, for the log line.
std::string field_names_of(const std::vector<std::pair<std::string, Value>>& fields) {
    std::string names;
    for (const auto& [field, value] : fields) {
        if (!names.empty()) names += ", ";
        names += value_repr(Value(field));
    }
    return names;
}

}  // namespace

// Returns the statement's rowcount, 0 when no field was allowed, and -1 when the unit failed or
// something threw.
std::int64_t DeviceManager::update_device(std::int64_t device_id,
                                          const std::vector<std::pair<std::string, Value>>& fields) {
    return guarded(logger_, "update_device", std::int64_t{-1}, [&]() -> std::int64_t {
        const auto statement = update_statement(device_id, fields);
        if (!statement) return 0;
        const auto rowcount =
            database()
                .write_unit([&](Unit& u) { return u.execute(statement->first, statement->second); })
                .value_or(-1);
        // Any rowcount of 0 or more is logged as a success, including 0.
        if (rowcount >= 0) {
            logger_->info(
                "{}", fmt::format("更新设备成功：ID={}, 更新字段=[{}]", device_id, field_names_of(fields)));
        } else {
            logger_->error("{}", fmt::format("更新设备失败：ID={}", device_id));
        }
        return rowcount;
    });
}

// Unlike update_device, the existence check, the field update and the meter change share one unit,
// and the meter is always rewritten. Passing no meter removes the stored meter. Returns 1, 0 for
// an unknown id, or -1 on failure.
std::int64_t DeviceManager::update_device_and_meter(std::int64_t device_id,
                                                    const std::vector<std::pair<std::string, Value>>& fields,
                                                    const std::optional<DeviceMeter>& meter) {
    return guarded(logger_, "update_device_and_meter", std::int64_t{-1}, [&]() -> std::int64_t {
        // Built before the unit. An empty or fully disallowed field list only skips the UPDATE, so
        // the meter change still goes through.
        const auto statement = update_statement(device_id, fields);
        const std::string updated_at = clock_->now().timestamp_text();
        const auto rowcount = database().write_unit([&](Unit& u) -> std::int64_t {
            // Checked first, so that an unknown id changes no meter row.
            const bool registered = u.integer("SELECT COUNT(*) FROM devices WHERE id = ?", {device_id}) > 0;
            if (!registered) return 0;
            if (statement) u.execute(statement->first, statement->second);
            if (meter) {
                DeviceMeter stored = *meter;
                stored.device_id = device_id;
                save_device_meter(u, stored, updated_at);
            } else {
                // With no meter given, any meter stored for the device is removed, and the
                // device's source reads as "模拟" in the log.
                remove_device_meter(u, device_id);
            }
            return 1;
        });
        if (!rowcount) {
            logger_->error("{}", fmt::format("更新设备失败：ID={}", device_id));
            return -1;
        }
        if (*rowcount == 0) {
            logger_->warn("{}", fmt::format("更新设备：未找到 ID={} 的设备", device_id));
            return 0;
        }
        logger_->info(
            "{}",
            fmt::format("更新设备成功：ID={}, 更新字段=[{}], 数据来源={}", device_id, field_names_of(fields),
                        meter ? fmt::format("Modbus TCP {}:{}/{}", meter->host, meter->port, meter->unit_id)
                              : std::string("模拟")));
        return *rowcount;
    });
}

bool DeviceManager::delete_device(std::int64_t device_id) {
    return guarded(logger_, "delete_device", false, [&]() -> bool {
        auto& db = database();
        // The device row and its roll-ups go at once, in one short write; its readings are removed
        // afterwards in short steps (purge_detached_devices) and count in no figure meanwhile. The
        // collector cannot store a reading of the device after this: the reference is checked on
        // every other write.
        std::int64_t energy_rowcount = -1;
        // The unit's value is itself optional. It holds a count when the device was detached and
        // is empty when no device had the id; an empty outer value means the unit failed.
        const auto detached =
            db.write_unit_unchecked_references([&](Unit& u) { return detach_device(u, device_id); });
        std::optional<std::int64_t> deleted;
        if (detached) {
            // Maps these two layers to 1 for removed and 0 for not found. energy_rowcount stays -1
            // only when the unit failed.
            deleted = detached->has_value() ? 1 : 0;
            energy_rowcount = detached->value_or(0);
        }
        // The logged count is the one detach_device reported for the device's readings, which the
        // command form journals as cleared later in the background.
        logger_->info(
            "{}", fmt::format("删除设备关联能耗数据：device_id={}, 影响行数={}", device_id, energy_rowcount));
        const auto rowcount = deleted.value_or(-1);
        if (rowcount > 0) {
            logger_->info("{}", fmt::format("删除设备成功：ID={}", device_id));
            return true;
        }
        if (rowcount == 0) {
            logger_->warn("{}", fmt::format("删除设备：未找到 ID={} 的设备", device_id));
        } else {
            logger_->error("{}", fmt::format("删除设备失败：ID={}", device_id));
        }
        return false;
    });
}

// Gives none both for an unknown id and for a failed read. Only the first is warned about here;
// the second is logged by the guard.
std::optional<Row> DeviceManager::get_device(std::int64_t device_id) {
    return guarded(logger_, "get_device", std::optional<Row>{}, [&]() -> std::optional<Row> {
        auto row = read(database(), [&](Unit& u) {
            return u.query_one(std::string(kDeviceColumns) + " WHERE id = ?", {device_id});
        });
        if (!row) logger_->warn("{}", fmt::format("查询设备：未找到 ID={} 的设备", device_id));
        return row;
    });
}

// Calls read_unit directly instead of read, so a failed unit gives none without a log line. A
// device that is not found gives settings with neither a device nor a meter.
std::optional<DeviceSettings> DeviceManager::device_settings(std::int64_t device_id) {
    using Result = std::optional<DeviceSettings>;
    return guarded(logger_, "device_settings", Result{}, [&]() -> Result {
        return database().read_unit([&](Unit& u) {
            DeviceSettings settings;
            settings.device = load_device(u, device_id);
            if (settings.device) settings.meter = load_device_meter(u, device_id);
            return settings;
        });
    });
}

// Gives the ids of every device with exactly this name, in ascending order. The list is empty when
// no device has the name, and the result is none when the read fails.
std::optional<std::vector<std::int64_t>> DeviceManager::device_ids_named(std::string_view name) {
    using Ids = std::optional<std::vector<std::int64_t>>;
    return guarded(logger_, "device_ids_named", Ids{}, [&]() -> Ids {
        return read(database(), [&](Unit& u) {
            std::vector<std::int64_t> ids;
            for (const Row& row :
                 u.query("SELECT id FROM devices WHERE name = ? ORDER BY id", {std::string(name)}))
                if (const auto id = row.get_int("id")) ids.push_back(*id);
            return ids;
        });
    });
}

// An empty list stands both for an empty register and for a failed read; only the latter is
// logged, by the guard.
Rows DeviceManager::get_all_devices() {
    return guarded(logger_, "get_all_devices", Rows{}, [&]() -> Rows {
        auto rows =
            read(database(), [](Unit& u) { return u.query(std::string(kDeviceColumns) + " ORDER BY id"); });
        logger_->debug("{}", fmt::format("查询所有设备：共 {} 台", rows.size()));
        return rows;
    });
}

// Matches the type exactly, in id order.
Rows DeviceManager::get_devices_by_type(std::string_view device_type) {
    return guarded(logger_, "get_devices_by_type", Rows{}, [&]() -> Rows {
        auto rows = read(database(), [&](Unit& u) {
            return u.query(std::string(kDeviceColumns) + " WHERE device_type = ? ORDER BY id", {device_type});
        });
        logger_->debug("{}", fmt::format("按类型查询设备：type={}, 共 {} 台", value_repr(Value(device_type)),
                                         rows.size()));
        return rows;
    });
}

// Matches the location exactly, in id order; devices without a location are never matched by a
// text.
Rows DeviceManager::get_devices_by_location(std::string_view location) {
    return guarded(logger_, "get_devices_by_location", Rows{}, [&]() -> Rows {
        auto rows = read(database(), [&](Unit& u) {
            return u.query(std::string(kDeviceColumns) + " WHERE location = ? ORDER BY id", {location});
        });
        logger_->debug("{}", fmt::format("按区域查询设备：location={}, 共 {} 台", value_repr(Value(location)),
                                         rows.size()));
        return rows;
    });
}

// Runs without a guard of its own, so a failed read throws to the caller's guard. First-column
// values that give no text or empty text are dropped.
std::vector<std::string> DeviceManager::distinct_values(const char* sql) {
    std::vector<std::string> out;
    for (const auto& row : read(database(), [&](Unit& u) { return u.query(sql); })) {
        if (auto text = value_as_text(row[0]); text && !text->empty()) out.push_back(*text);
    }
    return out;
}

std::vector<std::string> DeviceManager::get_all_device_types() {
    return guarded(logger_, "get_all_device_types", std::vector<std::string>{}, [&] {
        return distinct_values(
            "SELECT DISTINCT device_type FROM devices WHERE device_type IS NOT NULL AND device_type <> '' "
            "ORDER BY device_type");
    });
}

std::vector<std::string> DeviceManager::get_all_locations() {
    return guarded(logger_, "get_all_locations", std::vector<std::string>{}, [&] {
        return distinct_values(
            "SELECT DISTINCT location FROM devices WHERE location IS NOT NULL AND location <> '' ORDER BY "
            "location");
    });
}

// So -1 comes only from an exception, such as a missing database manager.
std::int64_t DeviceManager::count_devices() {
    return guarded(logger_, "count_devices", std::int64_t{-1}, [&]() -> std::int64_t {
        // A store that gives no answer counts no devices, as an empty register does.
        return database()
            .read_unit([](Unit& u) { return u.integer("SELECT COUNT(*) FROM devices"); })
            .value_or(0);
    });
}

// Expects rows of (text, count). A count that does not read as an integer becomes 0, rows with no
// text or empty text are dropped, and the statement's order is kept.
std::vector<std::pair<std::string, std::int64_t>> DeviceManager::count_by_column(const char* sql) {
    std::vector<std::pair<std::string, std::int64_t>> out;
    for (const auto& row : read(database(), [&](Unit& u) { return u.query(sql); })) {
        auto text = value_as_text(row[0]);
        if (text && !text->empty()) out.emplace_back(*text, value_as_int(row[1]).value_or(0));
    }
    return out;
}

// Most frequent type first, with ties broken by type name.
std::vector<std::pair<std::string, std::int64_t>> DeviceManager::count_by_type() {
    return guarded(logger_, "count_by_type", std::vector<std::pair<std::string, std::int64_t>>{}, [&] {
        return count_by_column(
            "SELECT device_type, COUNT(*) AS cnt FROM devices WHERE device_type IS NOT NULL AND device_type "
            "<> '' "
            "GROUP BY device_type ORDER BY cnt DESC, device_type");
    });
}

std::vector<std::pair<std::string, std::int64_t>> DeviceManager::count_by_location() {
    return guarded(logger_, "count_by_location", std::vector<std::pair<std::string, std::int64_t>>{}, [&] {
        return count_by_column(
            "SELECT location, COUNT(*) AS cnt FROM devices WHERE location IS NOT NULL AND location <> '' "
            "GROUP BY location ORDER BY cnt DESC, location");
    });
}

// Today is the clock's date at midnight, and the sum runs up to the next midnight, exclusive. A
// failure returns 0.0, the same value as a day without readings.
double DeviceManager::calculate_device_energy_today(std::int64_t device_id) {
    return guarded(logger_, "calculate_device_energy_today", 0.0, [&]() -> double {
        const DateTime today = clock_->now().date_only();
        const std::string date = today.date_text();
        const double total = read(database(), [&](Unit& u) {
            return energy_sum(u, today.timestamp_text(), today.add_days(1).timestamp_text(), device_id);
        });
        logger_->debug("{}", fmt::format("设备今日能耗：device_id={}, date={}, total={:.4f} kWh", device_id,
                                         date, total));
        return total;
    });
}

// Only devices still registered that have a sum today appear. A failure gives an empty map, the
// same as a day without readings.
std::map<std::int64_t, double> DeviceManager::calculate_devices_energy_today() {
    using Totals = std::map<std::int64_t, double>;
    return guarded(logger_, "calculate_devices_energy_today", Totals{}, [&]() -> Totals {
        const DateTime today = clock_->now().date_only();
        const Totals totals = read(database(), [&](Unit& u) { return energy_today_in(u, today); });
        logger_->debug("{}", fmt::format("设备今日能耗（批量）：date={}, 有数据设备数={}", today.date_text(),
                                         totals.size()));
        return totals;
    });
}

double DeviceManager::calculate_device_energy_range(std::int64_t device_id, std::string_view start_date,
                                                    std::string_view end_date) {
    return guarded(logger_, "calculate_device_energy_range", 0.0, [&]() -> double {
        // The whole last day counts: to 23:59:59 inclusive is before the next midnight.
        const auto first = DateTime::parse_date(start_date);
        const auto last = DateTime::parse_date(end_date);
        double total = 0.0;
        // With both dates readable, the roll-up is summed over [start midnight, midnight after
        // end). Otherwise the readings table is summed directly between the inputs as given, with
        // " 00:00:00" and " 23:59:59" appended.
        total = read(database(), [&](Unit& u) -> double {
            if (first && last)
                return energy_sum(u, first->timestamp_text(), last->add_days(1).timestamp_text(), device_id);
            const auto sum = u.scalar(
                "SELECT SUM(energy_kwh) FROM energy_data WHERE device_id = ? AND timestamp >= ? AND "
                "timestamp <= ?",
                {device_id, std::string(start_date) + " 00:00:00", std::string(end_date) + " 23:59:59"});
            // SUM over no rows is NULL, which reads as 0.0.
            return sum ? value_as_double(*sum).value_or(0.0) : 0.0;
        });
        logger_->debug("{}", fmt::format("设备时段能耗：device_id={}, range=[{}, {}], total={:.4f} kWh",
                                         device_id, start_date, end_date, total));
        return total;
    });
}

std::optional<std::vector<DeviceListEntry>> DeviceManager::search_devices(const DeviceSearch& search) {
    // The list is filled in place and only the outcome passes through the guard.
    std::vector<DeviceListEntry> out;
    // True only when the read unit produced a value; out is complete only in that case.
    const bool listed = guarded(logger_, "search_devices", false, [&]() -> bool {
        std::string sql = kDeviceColumns;
        std::vector<std::string> conditions;
        Params params;
        // Blank search text adds no condition. Otherwise the trimmed text is matched as a
        // substring of name, type or location, with one pattern bound to all three placeholders; a
        // '%' or '_' typed into it acts as a LIKE wildcard.
        const std::string text(trim_blanks(search.text));
        if (!text.empty()) {
            const std::string pattern = "%" + text + "%";
            conditions.emplace_back("(name LIKE ? OR device_type LIKE ? OR location LIKE ?)");
            params.insert(params.end(), {pattern, pattern, pattern});
        }
        if (search.device_type) {
            conditions.emplace_back("device_type = ?");
            params.emplace_back(*search.device_type);
        }
        if (search.location) {
            conditions.emplace_back("location = ?");
            params.emplace_back(*search.location);
        }
        // Conditions are joined with AND, so type and location narrow the text match. Example:
        // text "UPS" with location L gives "WHERE (name LIKE ? OR …) AND location = ?" with the
        // params %UPS% three times, then L.
        for (std::size_t i = 0; i < conditions.size(); ++i)
            sql += (i == 0 ? " WHERE " : " AND ") + conditions[i];
        sql += " ORDER BY id";
        return database()
            .read_unit([&](Unit& u) {
                const Rows devices = u.query(sql, params);
                // Inside the unit: the same snapshot as the list.
                const auto today = energy_today_in(u, clock_->now().date_only());
                std::map<std::int64_t, DeviceMeter> meters;
                for (DeviceMeter& m : load_device_meters(u)) meters.emplace(m.device_id, std::move(m));
                out.reserve(devices.size());
                for (const Row& row : devices) {
                    // A device with no energy today keeps 0.0, and one without a stored meter
                    // keeps none.
                    DeviceListEntry entry{device_from_row(row), 0.0, std::nullopt};
                    if (const auto it = today.find(entry.device.id); it != today.end())
                        entry.today_energy_kwh = it->second;
                    if (const auto it = meters.find(entry.device.id); it != meters.end())
                        entry.meter = it->second;
                    out.push_back(std::move(entry));
                }
            })
            .has_value();
    });
    if (!listed) return std::nullopt;
    return out;
}

// Reads the device, its meter, its latest reading and today's power curve in one unit, so all four
// come from the same snapshot. The readings are queried by id even when no device row is found.
std::optional<DeviceFigures> DeviceManager::device_figures(std::int64_t device_id,
                                                           std::optional<double> present_power) {
    using Result = std::optional<DeviceFigures>;
    return guarded(logger_, "device_figures", Result{}, [&]() -> Result {
        const DateTime today = clock_->now().date_only();
        return database().read_unit([&](Unit& u) {
            DeviceFigures f;
            f.device = load_device(u, device_id);
            if (f.device) f.meter = load_device_meter(u, device_id);
            const auto latest = u.query_one(
                "SELECT active_power, voltage, current, power_factor FROM energy_data "
                "WHERE device_id = ? ORDER BY timestamp DESC LIMIT 1",
                {device_id});
            if (latest) {
                // A column of the latest reading that is missing or not a number reads as 0.0.
                auto number = [&](const char* column) {
                    return value_as_double((*latest)[column]).value_or(0.0);
                };
                f.latest = DeviceReading{number("active_power"), number("voltage"), number("current"),
                                         number("power_factor")};
            }
            const double present = present_power.value_or(0.0);
            // A present_power that is none or exactly 0.0 counts as no live value, and the latest
            // stored active power is shown instead, or 0.0 with no stored reading. Example: no
            // present value and a latest reading of 3.2 give 3.2; a present value of 1.5 gives
            // 1.5.
            f.realtime_power = present == 0.0 && f.latest ? f.latest->active_power : present;
            // Today's points in time order, up to the next midnight, exclusive; an unreadable
            // timestamp becomes empty text and an unreadable power 0.0.
            for (const Row& row :
                 u.query("SELECT timestamp, active_power FROM energy_data "
                         "WHERE device_id = ? AND timestamp >= ? AND timestamp < ? "
                         "ORDER BY timestamp",
                         {device_id, today.timestamp_text(), today.add_days(1).timestamp_text()}))
                f.today_power.push_back({value_as_text(row["timestamp"]).value_or(""),
                                         value_as_double(row["active_power"]).value_or(0.0)});
            return f;
        });
    });
}

// ---- commands ------------------------------------------------------------------------------------

struct DeviceManager::CheckedForm {
    // Trimmed and non-empty once check_form accepts the form; the optional fields below hold none
    // for blank input.
    std::string name;
    std::string device_type;
    std::optional<std::string> location;
    std::optional<std::string> cabinet_id;
    std::optional<double> rated_power;
    std::optional<std::string> status;
    std::optional<DeviceMeter> meter;
};

// Turns a stored device back into form texts for editing: absent optional fields become empty
// texts and the rated power is written with python_float_repr. The meter part keeps the form's
// default.
DeviceForm device_form_of(const Device& device) {
    DeviceForm form;
    form.name = device.name;
    form.device_type = device.device_type;
    form.location = device.location.value_or("");
    form.cabinet_id = device.cabinet_id.value_or("");
    form.rated_power = device.rated_power ? python_float_repr(*device.rated_power) : std::string();
    form.status = device.status.value_or("");
    return form;
}

// Looks up one of the six text fields by its name; any other name gives empty text.
std::string device_form_text(const DeviceForm& form, std::string_view field) {
    const std::pair<std::string_view, const std::string*> texts[] = {{"name", &form.name},
                                                                     {"device_type", &form.device_type},
                                                                     {"location", &form.location},
                                                                     {"cabinet_id", &form.cabinet_id},
                                                                     {"rated_power", &form.rated_power},
                                                                     {"status", &form.status}};
    for (const auto& [name, text] : texts)
        if (name == field) return *text;
    return {};
}

// Appends this meter's refusals to refused. It gives the meter only when it added none and the
// whole meter passes validate_device_meter; a meter that fails only as a whole is refused as the
// field "source".
std::optional<DeviceMeter> device_meter_from_form(const DeviceMeterForm& form,
                                                  const std::vector<RegisterMap>& maps,
                                                  std::vector<FieldRefusal>& refused) {
    // Refusals already present belong to other fields; only the ones added after this point decide
    // the meter's result.
    const std::size_t refused_before = refused.size();
    // The whole trimmed text must be an integer: "502 " reads, while "50a", "+502" and "" do not
    // (from_chars takes no '+'). The range is left to validate_device_meter.
    auto whole_number = [](std::string_view text) -> std::optional<int> {
        const std::string digits = trimmed(text);
        int value = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
            return std::nullopt;
        return value;
    };
    DeviceMeter meter;
    meter.host = trimmed(form.host);
    meter.register_map = form.register_map;
    meter.timeout_ms = form.timeout_ms;
    const auto port = whole_number(form.port);
    const auto unit_id = whole_number(form.unit_id);
    std::vector<std::string> refused_fields;
    auto refuse = [&](const char* field, std::string reason) {
        refused.push_back({field, std::move(reason)});
        refused_fields.emplace_back(field);
    };
    if (!port) refuse("port", "端口应为 1–65535 之间的整数");
    if (!unit_id) refuse("unit_id", "单元 ID 应为 0–255 之间的整数");
    // Unreadable inputs keep the meter's default values so the whole-meter check still has
    // numbers. Their fields are already refused and are skipped by check.
    meter.port = port.value_or(meter.port);
    meter.unit_id = unit_id.value_or(meter.unit_id);

    // Each input is checked on its own against settings otherwise good, so that every refused
    // input gets its own reason in the words of validate_device_meter.
    DeviceMeter good;
    // A baseline meter taken to pass: loopback host, the first register map or the built-in one,
    // and the other members at DeviceMeter's defaults.
    good.host = "127.0.0.1";
    good.register_map = maps.empty() ? std::string(kBuiltinMapName) : maps.front().name;
    // Probes one field at a time by putting its value into the baseline, and any reason
    // validate_device_meter gives becomes that field's refusal. Fields already refused as not
    // being numbers are skipped, so each field gets one reason at most.
    auto check = [&](const char* field, auto&& set) {
        if (std::find(refused_fields.begin(), refused_fields.end(), field) != refused_fields.end()) return;
        DeviceMeter probe = good;
        set(probe);
        if (const auto reason = validate_device_meter(probe, maps)) refuse(field, *reason);
    };
    check("host", [&](DeviceMeter& m) { m.host = meter.host; });
    check("port", [&](DeviceMeter& m) { m.port = meter.port; });
    check("unit_id", [&](DeviceMeter& m) { m.unit_id = meter.unit_id; });
    check("register_map", [&](DeviceMeter& m) { m.register_map = meter.register_map; });
    if (refused.size() > refused_before) return std::nullopt;
    if (const auto reason = validate_device_meter(meter, maps)) {
        refused.push_back({"source", *reason});
        return std::nullopt;
    }
    return meter;
}

// Runs inside the caller's write unit, so the name clash check sees the same rows as the insert or
// update that follows. It collects every refusal rather than stopping at the first.
std::variant<DeviceManager::CheckedForm, std::vector<FieldRefusal>> DeviceManager::check_form(
    Unit& u, const DeviceForm& form, const std::vector<RegisterMap>& maps,
    std::optional<std::int64_t> self_id) const {
    CheckedForm checked;
    std::vector<FieldRefusal> refused;
    checked.name = trimmed(form.name);
    checked.device_type = trimmed(form.device_type);
    const std::string location = trimmed(form.location);
    const std::string status = trimmed(form.status);
    const std::string rated_text = trimmed(form.rated_power);
    checked.location = none_if_empty(location);
    checked.cabinet_id = none_if_empty(trimmed(form.cabinet_id));
    checked.status = none_if_empty(status);

    if (checked.name.empty()) {
        refused.push_back({"name", "请填写设备名称"});
    } else if (const CheckResult check = validate_device_name(checked.name); !check) {
        refused.push_back({"name", check.message});
    } else {
        // Two devices of one name cannot be told apart in the table, the alarms or the reports.
        // Keeping its own name is no clash for the device being edited.
        for (const Row& row : u.query("SELECT id FROM devices WHERE name = ?", {checked.name}))
            if (row.get_int("id") != self_id) {
                refused.push_back({"name", "已有同名设备，请使用其他名称"});
                break;
            }
    }
    // The type is required and must be one of the configured types.
    if (checked.device_type.empty())
        refused.push_back({"device_type", "请选择设备类型"});
    else if (!listed(checked.device_type, config::DEVICE_TYPES))
        refused.push_back({"device_type", "请从列表中选择设备类型"});
    // Location and status may be left blank, but a given value must be one of the configured ones.
    if (!location.empty() && !listed(location, config::DEVICE_LOCATIONS))
        refused.push_back({"location", "请从列表中选择所在区域"});
    if (!status.empty() && !listed(status, config::DEVICE_STATUS))
        refused.push_back({"status", "请从列表中选择运行状态"});
    // An empty power is stored as none. Anything else must be a finite number of at least 0:
    // negative, infinite or unreadable powers would turn into powers and energies that poison
    // every sum the collector makes. Zero is a rated power (a passive device), so the validator's
    // "must be positive" would tell the user something untrue; its other rules apply.
    if (!rated_text.empty()) {
        // Example: "0" or "-0" parse to zero and are stored as 0.0 without validate_power; "-3" is
        // refused here; text that gives no number goes on to validate_power and its message.
        checked.rated_power = parse_number_text(rated_text);
        if (checked.rated_power && *checked.rated_power < 0.0) {
            refused.push_back({"rated_power", "额定功率不能为负数"});
        } else if (checked.rated_power == 0.0) {
            checked.rated_power = 0.0;  // no "-0" in the register
        } else if (const CheckResult check = validate_power(rated_text); !check) {
            refused.push_back({"rated_power", check.message});
        }
    }
    // Meter refusals join the same list, so one answer names every bad field of the form.
    if (form.meter) checked.meter = device_meter_from_form(*form.meter, maps, refused);
    if (!refused.empty()) return refused;
    return checked;
}

namespace {

// Source text for the log and the journal: the meter's Modbus address, or "模拟" when there is no
// meter.
std::string source_text(const std::optional<DeviceMeter>& meter) {
    return meter ? fmt::format("Modbus TCP {}:{}/{}", meter->host, meter->port, meter->unit_id)
                 : std::string("模拟");
}

// One-line description of a device for the journal; a missing location reads as "未指定区域".
std::string device_summary(const std::string& name, const std::string& type,
                           const std::optional<std::string>& location,
                           const std::optional<DeviceMeter>& meter) {
    return fmt::format("{}（{}，{}，数据来源：{}）", name, type, location.value_or("未指定区域"),
                       source_text(meter));
}

}  // namespace

// Refusals are gathered inside the unit, which then returns 0 without writing anything. They are
// checked before the unit's outcome, so a refused form reports its fields and not a failure.
CommandResult DeviceManager::add_device(const DeviceForm& form, const std::vector<RegisterMap>& maps,
                                        OperationJournal& journal) {
    if (!db_) return CommandResult::refuse("device", "设备管理器未初始化");
    std::vector<FieldRefusal> refused;
    const std::string created_at = clock_->now().timestamp_text();
    const auto id = db_->write_unit([&](Unit& u) -> std::int64_t {
        auto checked = check_form(u, form, maps, std::nullopt);
        if (auto* r = std::get_if<std::vector<FieldRefusal>>(&checked)) {
            refused = std::move(*r);
            return 0;
        }
        const CheckedForm& f = std::get<CheckedForm>(checked);
        // A form without a status stores the first configured status.
        u.execute(
            "INSERT INTO devices (name, device_type, location, cabinet_id, rated_power, status, created_at) "
            "VALUES (?, ?, ?, ?, ?, ?, ?)",
            {f.name, f.device_type, f.location, f.cabinet_id, f.rated_power,
             f.status.value_or(std::string(config::DEVICE_STATUS[0])), created_at});
        const std::int64_t new_id = u.last_insert_id();
        if (f.meter) {
            DeviceMeter stored = *f.meter;
            stored.device_id = new_id;
            save_device_meter(u, stored, created_at);
        }
        // The journal row is written in the same write unit as the device row and its meter.
        journal.record(u, "新增设备",
                       fmt::format("新增设备 ID={}：{}", new_id,
                                   device_summary(f.name, f.device_type, f.location, f.meter)));
        return new_id;
    });
    if (!refused.empty()) return CommandResult::refuse(std::move(refused));
    // id is empty only when the unit failed; the failure is logged and then reported through
    // CommandResult::failed.
    if (!id) {
        logger_->error("{}", fmt::format("添加设备失败：{}", CommandResult::failed(*db_).failure));
        return CommandResult::failed(*db_, "新增设备时出错");
    }
    logger_->info("{}", fmt::format("添加设备成功：ID={}, name={}", *id, trimmed(form.name)));
    return CommandResult::ok(*id);
}

// The device is loaded first, so a missing id is refused as the field "id" before the form is
// checked. The old row and old meter are read before the change so that the journal shows before →
// after.
CommandResult DeviceManager::update_device(std::int64_t device_id, const DeviceForm& form,
                                           const std::vector<RegisterMap>& maps, OperationJournal& journal) {
    if (!db_) return CommandResult::refuse("device", "设备管理器未初始化");
    std::vector<FieldRefusal> refused;
    const std::string updated_at = clock_->now().timestamp_text();
    const auto done = db_->write_unit([&](Unit& u) {
        const auto before = load_device(u, device_id);
        if (!before) {
            refused.push_back({"id", fmt::format("未找到 ID={} 的设备，它可能已被删除", device_id)});
            return;
        }
        auto checked = check_form(u, form, maps, device_id);
        if (auto* r = std::get_if<std::vector<FieldRefusal>>(&checked)) {
            refused = std::move(*r);
            return;
        }
        const CheckedForm& f = std::get<CheckedForm>(checked);
        const auto meter_before = load_device_meter(u, device_id);
        // status is written as checked, so a blank status is stored as none, whereas adding a
        // device stores the first configured status.
        u.execute(
            "UPDATE devices SET name = ?, device_type = ?, location = ?, cabinet_id = ?, rated_power = ?, "
            "status = ? WHERE id = ?",
            {f.name, f.device_type, f.location, f.cabinet_id, f.rated_power, f.status, device_id});
        if (f.meter) {
            DeviceMeter stored = *f.meter;
            stored.device_id = device_id;
            save_device_meter(u, stored, updated_at);
        } else {
            remove_device_meter(u, device_id);
        }
        journal.record(
            u, "修改设备",
            fmt::format("修改设备 ID={}：{} → {}", device_id,
                        device_summary(before->name, before->device_type, before->location, meter_before),
                        device_summary(f.name, f.device_type, f.location, f.meter)));
    });
    if (!refused.empty()) return CommandResult::refuse(std::move(refused));
    if (!done) return CommandResult::failed(*db_, "更新设备信息时出错");
    logger_->info(
        "{}", fmt::format("更新设备成功：ID={}, 数据来源={}", device_id, form.meter ? "Modbus TCP" : "模拟"));
    return CommandResult::ok(device_id);
}

// A device missing when the unit runs, or one for which detach_device reports no count, is refused
// as "id", and the journal gets no row.
CommandResult DeviceManager::delete_device(std::int64_t device_id, OperationJournal& journal) {
    if (!db_) return CommandResult::refuse("device", "设备管理器未初始化");
    bool missing = false;
    // The device row and its roll-ups go at once, in one short write; its readings are removed
    // afterwards in short steps (purge_detached_devices) and count in no figure meanwhile.
    const auto done = db_->write_unit_unchecked_references([&](Unit& u) {
        const auto device = load_device(u, device_id);
        // detach_device runs only for a device that was found.
        const auto readings = device ? detach_device(u, device_id) : std::nullopt;
        if (!device || !readings) {
            missing = true;
            return;
        }
        // The count in the journal is the number of readings detach_device left for the background
        // purge.
        journal.record(u, "删除设备",
                       fmt::format("删除设备 ID={}：{}（{}），其 {} 条读数随后在后台清除", device_id,
                                   device->name, device->device_type, *readings));
    });
    if (missing)
        return CommandResult::refuse("id", fmt::format("未找到 ID={} 的设备，它可能已被删除", device_id));
    if (!done) {
        logger_->error("{}", fmt::format("删除设备失败：ID={}", device_id));
        return CommandResult::failed(*db_, "删除设备时出错");
    }
    logger_->info("{}", fmt::format("删除设备成功：ID={}", device_id));
    return CommandResult::ok(device_id);
}

}  // namespace ergovant
