#pragma once
// The demo data set and the seeding entry (`ergovant seed`): one tariff plan, three settings,
// 40 devices, 30 days of half-hourly readings, 720 hourly PUE records, 30 daily carbon records,
// three strategies and eight alarms, with a report on standard output. Only a database without
// devices is seeded; any other is left as it is.
//
// Runs on the calling thread; meant for a tool run, not for the running program.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/datetime.h"
#include "base/random_source.h"

namespace ergovant {

class DatabaseManager;

// Inserts the demo data set into db unless it already has devices. True when inserted or when
// devices already existed; false only when the device count itself failed. The tables must exist.
bool insert_demo_data(const std::shared_ptr<DatabaseManager>& db, const Clock& clock, RandomSource& random);

// The seeding entry on db_path (made when missing): init_database() with its report,
// insert_demo_data() with its report, an empty line and the result. Returns the process exit
// status: 0 only when the tables and the demo set (or an existing fleet) are there; 1, with the
// cause on standard error, when the file cannot be used (another program's lock after the bounded
// wait, damage, permissions). Its command line is read by parse_tool_arguments (store/init_db.h).
int run_seed_entry(const std::string& db_path, const Clock& clock, RandomSource& random);

// The instant a demo window ends at: seconds dropped and minutes set down to 0 or 30.
DateTime demo_rounded_now(const DateTime& now);
// The demo power model (kW, 3 decimals) of one device at one hour of the day.
double demo_power(std::string_view device_type, std::optional<double> rated_power, int hour,
                  RandomSource& random);
// The config_json texts of the three demo strategies, in insertion order.
const std::vector<std::string>& demo_strategy_config_texts();

namespace detail {
// The same result as round_to(value, decimals), faster on the magnitudes of the demo set.
double round_fast(double value, int decimals);
}  // namespace detail

}  // namespace ergovant
