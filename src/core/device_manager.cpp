#include "core/device_manager.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "base/common.h"
#include "base/config.h"
#include "store/energy_rollup.h"
#include "store/unit.h"

namespace ergovant {
namespace {

constexpr const char* kDeviceColumns =
    "SELECT id, name, device_type, location, cabinet_id, rated_power, status, created_at FROM devices";

// Runs one operation; any failure is logged with the operation's name and turned into its failure value.
template <class Result, class Fn>
Result guarded(const Logger& logger, const char* operation, Result failure, Fn&& fn) {
    try {
        return fn();
    } catch (const std::exception& e) {
        logger->error("{}", fmt::format("{} 发生未预期异常：{}", operation, e.what()));
    } catch (...) {
        logger->error("{}", fmt::format("{} 发生未预期异常：未知错误", operation));
    }
    return failure;
}

std::string quoted(const std::optional<std::string>& text) { return value_repr(Value(text)); }

double sum_of(const std::optional<Row>& row) {
    if (!row || row->size() == 0) return 0.0;
    return value_as_double((*row)[0]).value_or(0.0);
}

}  // namespace

const std::vector<std::string>& DeviceManager::updatable_fields() {
    static const std::vector<std::string> fields = {"name",       "device_type", "location",
                                                    "cabinet_id", "rated_power", "status"};
    return fields;
}

DeviceManager::DeviceManager(std::shared_ptr<DatabaseManager> db, std::shared_ptr<Clock> clock)
    : db_(std::move(db)),
      clock_(clock ? std::move(clock) : system_clock()),
      logger_(get_logger("core.device_manager")) {
    if (!db_) logger_->warn("{}", "DeviceManager 未获得数据库管理器，后续所有数据库操作都将失败");
}

DatabaseManager& DeviceManager::database() const {
    if (!db_) throw std::runtime_error("数据库管理器不可用");
    return *db_;
}

std::int64_t DeviceManager::add_device(const std::optional<std::string>& name,
                                       const std::optional<std::string>& device_type,
                                       const std::optional<std::string>& location,
                                       const std::optional<std::string>& cabinet_id,
                                       std::optional<double> rated_power,
                                       const std::optional<std::string>& status,
                                       const std::optional<DeviceMeter>& meter) {
    return guarded(logger_, "add_device", std::int64_t{-1}, [&]() -> std::int64_t {
        if (!name || name->empty() || !device_type || device_type->empty()) {
            logger_->error("{}",
                           fmt::format("添加设备失败：name 和 device_type 为必填项 (name={}, device_type={})",
                                       quoted(name), quoted(device_type)));
            return -1;
        }
        const std::string stored_status =
            status ? *status
                   : std::string(config::DEVICE_STATUS.empty() ? "运行中" : config::DEVICE_STATUS[0]);
        const std::string created_at = clock_->now().timestamp_text();
        auto& db = database();
        // The new id is read back as the largest id; holding the lock keeps another writer's
        // insert from landing in between.
        return db.write_unit([&](Unit& u) -> std::int64_t {
            const auto rowcount = db.execute(
                "INSERT INTO devices (name, device_type, location, cabinet_id, rated_power, status, "
                "created_at) "
                "VALUES (?, ?, ?, ?, ?, ?, ?)",
                {*name, *device_type, location, cabinet_id, rated_power, stored_status, created_at});
            if (rowcount != 1) {
                logger_->error("{}", fmt::format("添加设备失败：数据库返回 rowcount={}", rowcount));
                return -1;
            }
            const auto row = db.query_one("SELECT MAX(id) AS new_id FROM devices");
            const auto new_id = row ? row->get_int("new_id") : std::nullopt;
            if (!new_id) throw std::runtime_error("无法读取新设备的 ID");
            if (meter) {
                DeviceMeter stored = *meter;
                stored.device_id = *new_id;
                save_device_meter(u, stored, created_at);
                logger_->info("{}", fmt::format("设备 ID={} 由电表采集：Modbus TCP {}:{}/{}", *new_id, stored.host,
                                                stored.port, stored.unit_id));
            }
            logger_->info("{}",
                          fmt::format("添加设备成功：ID={}, name={}, type={}", *new_id, *name, *device_type));
            return *new_id;
        }).value_or(std::int64_t{-1});
    });
}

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
    params.emplace_back(device_id);
    return std::pair{"UPDATE devices SET " + assignments + " WHERE id = ?", std::move(params)};
}

namespace {

std::string field_names_of(const std::vector<std::pair<std::string, Value>>& fields) {
    std::string names;
    for (const auto& [field, value] : fields) {
        if (!names.empty()) names += ", ";
        names += value_repr(Value(field));
    }
    return names;
}

}  // namespace

std::int64_t DeviceManager::update_device(std::int64_t device_id,
                                          const std::vector<std::pair<std::string, Value>>& fields) {
    return guarded(logger_, "update_device", std::int64_t{-1}, [&]() -> std::int64_t {
        const auto statement = update_statement(device_id, fields);
        if (!statement) return 0;
        const auto rowcount = database().execute(statement->first, statement->second);
        if (rowcount >= 0) {
            logger_->info(
                "{}", fmt::format("更新设备成功：ID={}, 更新字段=[{}]", device_id, field_names_of(fields)));
        } else {
            logger_->error("{}", fmt::format("更新设备失败：ID={}", device_id));
        }
        return rowcount;
    });
}

std::int64_t DeviceManager::update_device_and_meter(std::int64_t device_id,
                                                    const std::vector<std::pair<std::string, Value>>& fields,
                                                    const std::optional<DeviceMeter>& meter) {
    return guarded(logger_, "update_device_and_meter", std::int64_t{-1}, [&]() -> std::int64_t {
        const auto statement = update_statement(device_id, fields);
        const std::string updated_at = clock_->now().timestamp_text();
        const auto rowcount = database().write_unit([&](Unit& u) -> std::int64_t {
            const bool registered = u.integer("SELECT COUNT(*) FROM devices WHERE id = ?", {device_id}) > 0;
            if (!registered) return 0;
            if (statement) u.execute(statement->first, statement->second);
            if (meter) {
                DeviceMeter stored = *meter;
                stored.device_id = device_id;
                save_device_meter(u, stored, updated_at);
            } else {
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
        const auto detached =
            db.write_unit_unchecked_references([&](Unit& u) { return detach_device(u, device_id); });
        std::optional<std::int64_t> deleted;
        if (detached) {
            deleted = detached->has_value() ? 1 : 0;
            energy_rowcount = detached->value_or(0);
        }
        logger_->info("{}", fmt::format("删除设备关联能耗数据：device_id={}, 影响行数={}", device_id, energy_rowcount));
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

std::optional<Row> DeviceManager::get_device(std::int64_t device_id) {
    return guarded(logger_, "get_device", std::optional<Row>{}, [&]() -> std::optional<Row> {
        auto row = database().query_one(std::string(kDeviceColumns) + " WHERE id = ?", {device_id});
        if (!row) logger_->warn("{}", fmt::format("查询设备：未找到 ID={} 的设备", device_id));
        return row;
    });
}

std::optional<DeviceSettings> DeviceManager::device_settings(std::int64_t device_id) {
    using Result = std::optional<DeviceSettings>;
    return guarded(logger_, "device_settings", Result{}, [&]() -> Result {
        return database().read_unit([&](Unit& u) {
            DeviceSettings settings;
            settings.device = u.query_one(std::string(kDeviceColumns) + " WHERE id = ?", {device_id});
            if (settings.device) settings.meter = load_device_meter(u, device_id);
            return settings;
        });
    });
}

std::optional<std::vector<std::int64_t>> DeviceManager::device_ids_named(std::string_view name) {
    using Ids = std::optional<std::vector<std::int64_t>>;
    return guarded(logger_, "device_ids_named", Ids{}, [&]() -> Ids {
        std::vector<std::int64_t> ids;
        for (const Row& row : database().query("SELECT id FROM devices WHERE name = ? ORDER BY id",
                                               {std::string(name)}))
            if (const auto id = row.get_int("id")) ids.push_back(*id);
        return ids;
    });
}

Rows DeviceManager::get_all_devices() {
    return guarded(logger_, "get_all_devices", Rows{}, [&]() -> Rows {
        auto rows = database().query(std::string(kDeviceColumns) + " ORDER BY id");
        logger_->debug("{}", fmt::format("查询所有设备：共 {} 台", rows.size()));
        return rows;
    });
}

Rows DeviceManager::get_devices_by_type(std::string_view device_type) {
    return guarded(logger_, "get_devices_by_type", Rows{}, [&]() -> Rows {
        auto rows = database().query(std::string(kDeviceColumns) + " WHERE device_type = ? ORDER BY id",
                                     {device_type});
        logger_->debug("{}", fmt::format("按类型查询设备：type={}, 共 {} 台", value_repr(Value(device_type)),
                                         rows.size()));
        return rows;
    });
}

Rows DeviceManager::get_devices_by_location(std::string_view location) {
    return guarded(logger_, "get_devices_by_location", Rows{}, [&]() -> Rows {
        auto rows =
            database().query(std::string(kDeviceColumns) + " WHERE location = ? ORDER BY id", {location});
        logger_->debug("{}", fmt::format("按区域查询设备：location={}, 共 {} 台", value_repr(Value(location)),
                                         rows.size()));
        return rows;
    });
}

std::vector<std::string> DeviceManager::distinct_values(const char* sql) {
    std::vector<std::string> out;
    for (const auto& row : database().query(sql)) {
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

std::int64_t DeviceManager::count_devices() {
    return guarded(logger_, "count_devices", std::int64_t{-1}, [&]() -> std::int64_t {
        const auto row = database().query_one("SELECT COUNT(*) AS cnt FROM devices");
        return row ? row->get_int("cnt").value_or(0) : 0;
    });
}

std::vector<std::pair<std::string, std::int64_t>> DeviceManager::count_by_column(const char* sql) {
    std::vector<std::pair<std::string, std::int64_t>> out;
    for (const auto& row : database().query(sql)) {
        auto text = value_as_text(row[0]);
        if (text && !text->empty()) out.emplace_back(*text, value_as_int(row[1]).value_or(0));
    }
    return out;
}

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

double DeviceManager::calculate_device_energy_today(std::int64_t device_id) {
    return guarded(logger_, "calculate_device_energy_today", 0.0, [&]() -> double {
        const DateTime today = clock_->now().date_only();
        const std::string date = today.date_text();
        const double total =
            energy_sum(database(), today.timestamp_text(), today.add_days(1).timestamp_text(), device_id);
        logger_->debug("{}", fmt::format("设备今日能耗：device_id={}, date={}, total={:.4f} kWh", device_id,
                                         date, total));
        return total;
    });
}

std::map<std::int64_t, double> DeviceManager::calculate_devices_energy_today() {
    using Totals = std::map<std::int64_t, double>;
    return guarded(logger_, "calculate_devices_energy_today", Totals{}, [&]() -> Totals {
        const DateTime today = clock_->now().date_only();
        // Each device's figure is added up hour by hour from the roll-up exactly as the single-device
        // sum does, so every total is bit for bit that figure. Readings of devices no longer in the
        // register do not count.
        Totals totals;
        const auto per_device =
            energy_by_device(database(), today.timestamp_text(), today.add_days(1).timestamp_text());
        for (const Row& row : database().query("SELECT id FROM devices ORDER BY id")) {
            const auto id = value_as_int(row[0]);
            if (!id) continue;
            if (const auto it = per_device.find(*id); it != per_device.end()) totals[*id] = it->second;
        }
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
        if (first && last) {
            total = energy_sum(database(), first->timestamp_text(), last->add_days(1).timestamp_text(), device_id);
        } else {
            total = sum_of(database().query_one(
                "SELECT SUM(energy_kwh) AS total FROM energy_data "
                "WHERE device_id = ? AND timestamp >= ? AND timestamp <= ?",
                {device_id, std::string(start_date) + " 00:00:00", std::string(end_date) + " 23:59:59"}));
        }
        logger_->debug("{}", fmt::format("设备时段能耗：device_id={}, range=[{}, {}], total={:.4f} kWh",
                                         device_id, start_date, end_date, total));
        return total;
    });
}

std::optional<std::vector<DeviceListEntry>> DeviceManager::search_devices(const DeviceSearch& search) {
    // The list is filled in place and only the outcome passes through the guard.
    std::vector<DeviceListEntry> out;
    const bool listed = guarded(logger_, "search_devices", false, [&]() -> bool {
        std::string sql = kDeviceColumns;
        std::vector<std::string> conditions;
        Params params;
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
        for (std::size_t i = 0; i < conditions.size(); ++i)
            sql += (i == 0 ? " WHERE " : " AND ") + conditions[i];
        sql += " ORDER BY id";
        return database()
            .read_unit([&](Unit& u) {
                const Rows devices = u.query(sql, params);
                // Inside the unit: the same snapshot as the list.
                const auto today = calculate_devices_energy_today();
                std::map<std::int64_t, DeviceMeter> meters;
                for (DeviceMeter& m : load_device_meters(u)) meters.emplace(m.device_id, std::move(m));
                out.reserve(devices.size());
                for (const Row& device : devices) {
                    DeviceListEntry entry{device, 0.0, std::nullopt};
                    if (const auto id = value_as_int(device["id"])) {
                        if (const auto it = today.find(*id); it != today.end())
                            entry.today_energy_kwh = it->second;
                        if (const auto it = meters.find(*id); it != meters.end()) entry.meter = it->second;
                    }
                    out.push_back(std::move(entry));
                }
            })
            .has_value();
    });
    if (!listed) return std::nullopt;
    return out;
}

std::optional<DeviceFigures> DeviceManager::device_figures(std::int64_t device_id,
                                                           std::optional<double> present_power) {
    using Result = std::optional<DeviceFigures>;
    return guarded(logger_, "device_figures", Result{}, [&]() -> Result {
        const DateTime today = clock_->now().date_only();
        return database().read_unit([&](Unit& u) {
            DeviceFigures f;
            f.device = get_device(device_id);
            if (f.device) f.meter = load_device_meter(u, device_id);
            const auto latest = u.query_one(
                "SELECT active_power, voltage, current, power_factor FROM energy_data "
                "WHERE device_id = ? ORDER BY timestamp DESC LIMIT 1",
                {device_id});
            if (latest) {
                auto number = [&](const char* column) { return value_as_double((*latest)[column]).value_or(0.0); };
                f.latest = DeviceReading{number("active_power"), number("voltage"), number("current"),
                                         number("power_factor")};
            }
            const double present = present_power.value_or(0.0);
            f.realtime_power = present == 0.0 && f.latest ? f.latest->active_power : present;
            for (const Row& row : u.query("SELECT timestamp, active_power FROM energy_data "
                                          "WHERE device_id = ? AND timestamp >= ? AND timestamp < ? "
                                          "ORDER BY timestamp",
                                          {device_id, today.timestamp_text(), today.add_days(1).timestamp_text()}))
                f.today_power.push_back({value_as_text(row["timestamp"]).value_or(""),
                                         value_as_double(row["active_power"]).value_or(0.0)});
            return f;
        });
    });
}

}  // namespace ergovant
