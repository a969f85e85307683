#pragma once
// The meter settings of one device (table device_meters): where its Modbus TCP meter answers and
// which register map it uses. A device without settings, or with disabled ones, is simulated.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "meter/meter_client.h"
#include "meter/register_map.h"

namespace ergovant {

class Unit;

struct DeviceMeter {
    std::int64_t device_id = 0;
    std::string host;
    int port = 502;
    int unit_id = 1;
    std::string register_map{kBuiltinMapName};
    int timeout_ms = 2000;
    bool enabled = true;

    MeterEndpoint endpoint() const;
};

// Why the settings cannot be used (in Chinese), or none: host empty, too long or with spaces, port
// outside 1–65535, unit id outside 0–255, timeout outside 100–60000 ms, a map not among maps.
std::optional<std::string> validate_device_meter(const DeviceMeter& meter,
                                                 const std::vector<RegisterMap>& maps);

// The stored settings (none where the table does not exist yet), ascending device id.
std::vector<DeviceMeter> load_device_meters(Unit& u, bool enabled_only = false);
std::optional<DeviceMeter> load_device_meter(Unit& u, std::int64_t device_id);
// Stores (or replaces) the settings of meter.device_id; makes the table when it is missing.
void save_device_meter(Unit& u, const DeviceMeter& meter, const std::string& updated_at);
// Removes them: the device is simulated again.
void remove_device_meter(Unit& u, std::int64_t device_id);

// One read of the meter as the collector would do it, for the "测试连接" button: the values got
// (scaled) or the exact failure.
struct MeterTest {
    bool ok = false;
    MeterValues values{};
    std::string message;  // the failure in Chinese, empty on success
    double seconds = 0.0;
};
MeterTest test_meter_connection(const DeviceMeter& meter, const std::vector<RegisterMap>& maps);

}  // namespace ergovant
