#pragma once
// The register of data-centre devices: adding, changing, deleting, reading, filtering and counting
// rows of the `devices` table, and the stored energy of one device over today or a date range.
//
// Holds nothing but the shared database manager and a clock, so any thread may call it; it is meant
// for the window thread while the collector thread writes readings. A device and its meter settings
// (device_meters) are written together in one unit of work, and deleting a device removes both. No
// failure escapes: every operation logs it under "core.device_manager" and returns its fixed
// failure value.
//
// A device record is a Row of all eight columns of `devices` in table order (id, name, device_type,
// location, cabinet_id, rated_power, status, created_at), readable by name, by position and as an
// ordered mapping. Values come back as stored: nullable columns may be NULL, and a column may hold
// a value of another type; read them with Row::get_double / get_text, which give no value then.
// Returned rows are copies owned by the caller.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/datetime.h"
#include "base/logger.h"
#include "base/row.h"
#include "core/command_result.h"
#include "core/device_meter.h"
#include "store/db_manager.h"
#include "store/records.h"

namespace ergovant {

class OperationJournal;

// What the device table filters by: a text matched inside name, type and location (surrounding
// blanks ignored; empty matches every device), and an exact type and location (none: any).
struct DeviceSearch {
    std::string text;
    std::optional<std::string> device_type;
    std::optional<std::string> location;
};

// One row of the device table: the device record, its energy of today in kWh and where its
// readings come from (its stored meter settings; none: simulated).
struct DeviceListEntry {
    Device device;
    double today_energy_kwh = 0.0;
    std::optional<DeviceMeter> meter;
};

// What the device form submits, as typed: the command trims and checks every text. Empty location,
// cabinet, power and status are stored as none; the fields are named as here.
struct DeviceMeterForm {
    std::string host;
    std::string port;     // a whole number 1–65535
    std::string unit_id;  // a whole number 0–255
    std::string register_map;
    int timeout_ms = 2000;
};
struct DeviceForm {
    std::string name;
    std::string device_type;
    std::string location;
    std::string cabinet_id;
    std::string rated_power;  // kW
    std::string status;
    std::optional<DeviceMeterForm> meter;  // none: simulated
};

// The texts the form shows for a registered device (its meter settings not included): the power in
// its shortest form ("3.5", "10.0"), a missing value as empty text.
DeviceForm device_form_of(const Device& device);
// One of those texts by the form's field name ("name", "device_type", ...); empty for another name.
std::string device_form_text(const DeviceForm& form, std::string_view field);

// The meter settings a form asks for, each input checked on its own so that every refused input
// gets its own reason (fields "host", "port", "unit_id", "register_map", and "source" for a reason
// of the whole); none with the refusals when any was refused.
std::optional<DeviceMeter> device_meter_from_form(const DeviceMeterForm& form,
                                                  const std::vector<RegisterMap>& maps,
                                                  std::vector<FieldRefusal>& refused);

// What the device form edits: the device record and its meter settings (none: simulated).
struct DeviceSettings {
    std::optional<Device> device;  // none when the id is not registered
    std::optional<DeviceMeter> meter;
};

// The newest stored reading of a device; a NULL value reads as 0.
struct DeviceReading {
    double active_power = 0.0;  // kW
    double voltage = 0.0;       // V
    double current = 0.0;       // A
    double power_factor = 0.0;
};

struct DayPowerPoint {
    std::string timestamp;
    double active_power = 0.0;  // kW, 0 for NULL
};

// Everything the device page shows of one device.
struct DeviceFigures {
    std::optional<Device> device;         // none when the id is not registered
    std::optional<DeviceReading> latest;  // none before its first reading
    // The present power given in, or the latest reading's when that is zero (or none given).
    double realtime_power = 0.0;
    std::vector<DayPowerPoint> today_power;  // today's readings, oldest first
    std::optional<DeviceMeter> meter;        // its meter settings; none: simulated
};

class DeviceManager {
public:
    // The fields update_device may change, in table order.
    static const std::vector<std::string>& updatable_fields();

    // Given no manager it still constructs (and logs a warning); every operation then fails.
    explicit DeviceManager(std::shared_ptr<DatabaseManager> db, std::shared_ptr<Clock> clock);

    // Id of the new device (> 0), or -1. name and device_type must be present and non-empty;
    // a missing status becomes "运行中"; created_at is the clock's now. With meter settings (their
    // device_id is ignored), they are stored for the new id in the same unit: both or neither. The
    // caller has checked them (validate_device_meter: only it knows the register maps).
    std::int64_t add_device(const std::optional<std::string>& name,
                            const std::optional<std::string>& device_type,
                            const std::optional<std::string>& location = std::nullopt,
                            const std::optional<std::string>& cabinet_id = std::nullopt,
                            std::optional<double> rated_power = std::nullopt,
                            const std::optional<std::string>& status = std::nullopt,
                            const std::optional<DeviceMeter>& meter = std::nullopt);

    // Sets the named fields in the order given; a NULL Value clears the column. Names outside
    // updatable_fields() are logged and skipped. Rows changed (1, or 0 when no such device or
    // nothing to change), or -1.
    std::int64_t update_device(std::int64_t device_id,
                               const std::vector<std::pair<std::string, Value>>& fields);

    // update_device and, in the same unit, the device's meter settings replaced by meter (its
    // device_id is ignored) or removed (none: the device is simulated again). Nothing is changed
    // when any of it fails. Rows of devices changed (1, or 0 when there is no such device: then no
    // settings are stored either), or -1.
    std::int64_t update_device_and_meter(std::int64_t device_id,
                                         const std::vector<std::pair<std::string, Value>>& fields,
                                         const std::optional<DeviceMeter>& meter);

    // Deletes the device's readings, then the device. True when the device row was deleted.
    bool delete_device(std::int64_t device_id);

    // ---- commands of the device form and list: each checks the form (a name that is empty, too
    // long or taken by another device, a type, room or state not in the lists, a power that is not a
    // finite number of at least 0, meter settings that cannot be used), then writes the device with
    // its meter settings and one journal row ("新增设备", "修改设备", "删除设备") in one write unit.
    // The new device's id, in result.id.
    CommandResult add_device(const DeviceForm& form, const std::vector<RegisterMap>& maps,
                             OperationJournal& journal);
    // Refused as the field "id" when no such device is registered.
    CommandResult update_device(std::int64_t device_id, const DeviceForm& form,
                                const std::vector<RegisterMap>& maps, OperationJournal& journal);
    // The device row and its roll-ups go at once; its readings are removed afterwards in short steps.
    CommandResult delete_device(std::int64_t device_id, OperationJournal& journal);

    std::optional<Row> get_device(std::int64_t device_id);
    // The device and its meter settings, in one read unit (for the edit form). None on failure.
    std::optional<DeviceSettings> device_settings(std::int64_t device_id);
    // Ids of the devices whose name is exactly `name`, ascending; none on failure. The device form
    // uses it to refuse a second device of the same name.
    std::optional<std::vector<std::int64_t>> device_ids_named(std::string_view name);
    // Ascending id; empty on failure.
    Rows get_all_devices();
    Rows get_devices_by_type(std::string_view device_type);
    Rows get_devices_by_location(std::string_view location);
    // Distinct non-empty values, ascending by text.
    std::vector<std::string> get_all_device_types();
    std::vector<std::string> get_all_locations();

    // Number of devices (0 when the store gives no answer), -1 on failure.
    std::int64_t count_devices();
    // Value -> number of devices, largest count first; rows without a value left out.
    std::vector<std::pair<std::string, std::int64_t>> count_by_type();
    std::vector<std::pair<std::string, std::int64_t>> count_by_location();

    // Sum of energy_kwh of the device's readings of the clock's today; 0.0 on failure.
    double calculate_device_energy_today(std::int64_t device_id);
    // Today's energy of every device at once: device id -> the very figure
    // calculate_device_energy_today gives for it (same rows, summed in the same order). Devices
    // without readings today are absent (read them as 0.0); an empty map on failure.
    std::map<std::int64_t, double> calculate_devices_energy_today();
    // The device table: devices meeting every condition of search, ascending id, each with its
    // energy of today and its meter settings, in one read unit. The search text goes into a bound
    // LIKE pattern, so "%" and "_" typed in it act as wildcards and basic Latin letters match
    // regardless of case. None on failure.
    std::optional<std::vector<DeviceListEntry>> search_devices(const DeviceSearch& search);
    // The register data, the latest reading, today's power curve and the meter settings of one
    // device, in one read unit.
    // present_power is the collector's power of the device, when there is a collector. None on failure.
    std::optional<DeviceFigures> device_figures(std::int64_t device_id, std::optional<double> present_power);

    // Sum of energy_kwh from "start_date 00:00:00" to "end_date 23:59:59", both included; 0.0 on failure.
    double calculate_device_energy_range(std::int64_t device_id, std::string_view start_date,
                                         std::string_view end_date);

private:
    DatabaseManager& database() const;
    // The UPDATE of update_device with its values; none when no permitted field is given.
    std::optional<std::pair<std::string, Params>> update_statement(
        std::int64_t device_id, const std::vector<std::pair<std::string, Value>>& fields) const;
    std::vector<std::pair<std::string, std::int64_t>> count_by_column(const char* sql);
    std::vector<std::string> distinct_values(const char* sql);
    // The form checked and turned into the stored values, or its refusals; self_id is the device
    // being edited (its own name is no clash).
    struct CheckedForm;
    std::variant<CheckedForm, std::vector<FieldRefusal>> check_form(
        Unit& u, const DeviceForm& form, const std::vector<RegisterMap>& maps,
        std::optional<std::int64_t> self_id) const;

    std::shared_ptr<DatabaseManager> db_;
    std::shared_ptr<Clock> clock_;
    Logger logger_;
};

}  // namespace ergovant
