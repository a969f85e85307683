/*
 * Reads, writes, checks and tests the meter settings of one device in `device_meters`. Both loads
 * treat a missing table as no settings. Saving creates the table first, then upserts by device_id,
 * so a device keeps at most one row. meter_of turns NULL or missing columns into the same defaults
 * a fresh DeviceMeter has. test_meter_connection validates before any network read, which is what
 * lets it dereference the register map lookup.
 */
#include "core/device_meter.h"

#include <fmt/format.h>

#include <chrono>

#include "store/init_db.h"
#include "store/unit.h"

namespace ergovant {
namespace {

// Both loads select this one list, so meter_of finds every column by name.
constexpr const char* kColumns = "device_id, host, port, unit_id, register_map, timeout_ms, enabled";

// Missing values fall back as follows: port 502, unit 1, the built-in map, 2000 ms, and enabled
// unless the stored value is 0.
DeviceMeter meter_of(const Row& row) {
    DeviceMeter m;
    m.device_id = row.get_int("device_id").value_or(0);
    m.host = row.get_text("host").value_or("");
    m.port = static_cast<int>(row.get_int("port").value_or(502));
    m.unit_id = static_cast<int>(row.get_int("unit_id").value_or(1));
    m.register_map = row.get_text("register_map").value_or(std::string(kBuiltinMapName));
    m.timeout_ms = static_cast<int>(row.get_int("timeout_ms").value_or(2000));
    m.enabled = row.get_int("enabled").value_or(1) != 0;
    return m;
}

}  // namespace

MeterEndpoint DeviceMeter::endpoint() const {
    return MeterEndpoint{host, port, unit_id, std::chrono::milliseconds(timeout_ms)};
}

std::optional<std::string> validate_device_meter(const DeviceMeter& meter,
                                                 const std::vector<RegisterMap>& maps) {
    // The checks run in this order, and the first failure is the only reason returned. For
    // example, an empty host hides a bad port.
    if (meter.host.empty()) return "请填写电表的主机地址";
    if (meter.host.size() > 253 || meter.host.find_first_of(" \t\r\n/\\") != std::string::npos)
        return fmt::format("主机地址无效：{}", meter.host);
    if (meter.port < 1 || meter.port > 65535)
        return fmt::format("端口应在 1–65535 之间（当前 {}）", meter.port);
    if (meter.unit_id < 0 || meter.unit_id > 255)
        return fmt::format("单元 ID 应在 0–255 之间（当前 {}）", meter.unit_id);
    if (meter.timeout_ms < 100 || meter.timeout_ms > 60000)
        return fmt::format("超时应在 100–60000 毫秒之间（当前 {}）", meter.timeout_ms);
    if (!find_register_map(maps, meter.register_map))
        return fmt::format("未知的寄存器表：{}", meter.register_map);
    return std::nullopt;
}

std::vector<DeviceMeter> load_device_meters(Unit& u, bool enabled_only) {
    std::vector<DeviceMeter> meters;
    if (!u.table_exists("device_meters")) return meters;
    // With enabled_only, a row stored with enabled 0 is left out, so that device reads as
    // simulated.
    const std::string sql = fmt::format("SELECT {} FROM device_meters{} ORDER BY device_id", kColumns,
                                        enabled_only ? " WHERE enabled = 1" : "");
    for (const Row& row : u.query(sql)) meters.push_back(meter_of(row));
    return meters;
}

std::optional<DeviceMeter> load_device_meter(Unit& u, std::int64_t device_id) {
    if (!u.table_exists("device_meters")) return std::nullopt;
    const auto row =
        u.query_one(fmt::format("SELECT {} FROM device_meters WHERE device_id = ?", kColumns), {device_id});
    if (!row) return std::nullopt;
    return meter_of(*row);
}

void save_device_meter(Unit& u, const DeviceMeter& m, const std::string& updated_at) {
    // Creating the table first lets the very first save succeed. A second save for the same
    // device_id overwrites that row's fields instead of adding a row.
    create_device_meter_table(u);
    u.execute(
        "INSERT INTO device_meters (device_id, host, port, unit_id, register_map, timeout_ms, enabled, "
        "updated_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(device_id) DO UPDATE SET host = excluded.host, "
        "port = excluded.port, unit_id = excluded.unit_id, register_map = excluded.register_map, "
        "timeout_ms = excluded.timeout_ms, enabled = excluded.enabled, updated_at = excluded.updated_at",
        {m.device_id, m.host, std::int64_t{m.port}, std::int64_t{m.unit_id}, m.register_map,
         std::int64_t{m.timeout_ms}, std::int64_t{m.enabled ? 1 : 0}, updated_at});
}

void remove_device_meter(Unit& u, std::int64_t device_id) {
    // With no table there is nothing to delete, and no error.
    if (!u.table_exists("device_meters")) return;
    u.execute("DELETE FROM device_meters WHERE device_id = ?", {device_id});
}

MeterTest test_meter_connection(const DeviceMeter& meter, const std::vector<RegisterMap>& maps) {
    MeterTest test;
    // A refused setting returns here with ok false and seconds 0, so find_register_map below is
    // known to find the map.
    if (const auto invalid = validate_device_meter(meter, maps)) {
        test.message = *invalid;
        return test;
    }
    // The steady clock times only the read, unaffected by wall-clock changes.
    const auto started = std::chrono::steady_clock::now();
    const MeterRead read = read_meter(meter.endpoint(), *find_register_map(maps, meter.register_map));
    test.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    test.ok = read.ok();
    test.values = read.values;
    test.message = read.error;
    return test;
}

}  // namespace ergovant
