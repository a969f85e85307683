/*
 * Answers whether any device and any reading is stored, either inside a caller's unit or in a read
 * unit of its own.
 */
#include "core/data_presence.h"

#include "store/db_manager.h"
#include "store/unit.h"

namespace ergovant {

DataPresence data_presence(Unit& u) {
    DataPresence presence;
    presence.has_devices = u.integer("SELECT EXISTS (SELECT 1 FROM devices)") != 0;
    presence.has_readings = u.integer("SELECT EXISTS (SELECT 1 FROM energy_data)") != 0;
    return presence;
}

std::optional<DataPresence> data_presence(DatabaseManager& db) {
    return db.read_unit([](Unit& u) { return data_presence(u); });
}

}  // namespace ergovant
