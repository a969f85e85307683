/*
 * Maps stored devices rows onto Device: the two loaders run their query inside the caller's unit
 * and turn each row into a Device through device_from_row, which fills the struct's defaults for
 * absent columns.
 */
#include "store/records.h"

#include "store/unit.h"

namespace ergovant {

Device device_from_row(const Row& row) {
    // A column the query did not select reads as no value instead of failing, so a narrower SELECT
    // still yields a Device.
    const auto text = [&](const char* name) { return row.has(name) ? row.get_text(name) : std::nullopt; };
    Device d;
    d.id = row.has("id") ? row.get_int("id").value_or(0) : 0;
    d.name = text("name").value_or("");
    d.device_type = text("device_type").value_or("");
    d.location = text("location");
    d.cabinet_id = text("cabinet_id");
    d.rated_power = row.has("rated_power") ? row.get_double("rated_power") : std::nullopt;
    d.status = text("status");
    d.created_at = text("created_at");
    return d;
}

std::vector<Device> load_devices(Unit& u) {
    std::vector<Device> devices;
    for (const Row& row : u.query("SELECT * FROM devices ORDER BY id ASC"))
        devices.push_back(device_from_row(row));
    return devices;
}

std::optional<Device> load_device(Unit& u, std::int64_t id) {
    const auto row = u.query_one("SELECT * FROM devices WHERE id = ?", {id});
    if (!row) return std::nullopt;
    return device_from_row(*row);
}

}  // namespace ergovant
