#pragma once
// Small pieces the benchmark commands share.

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ctime>
#include <string>
#include <vector>

#include "store/db_manager.h"
#include "store/init_data.h"
#include "store/init_db.h"
#include "base/random_source.h"
#include "base/datetime.h"

namespace ergovant::bench {

// Sends standard output to /dev/null while alive, so that the table and seeding reports neither
// clutter the figures nor time the terminal.
class QuietStdout {
public:
    QuietStdout() {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    }
    ~QuietStdout() {
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

private:
    int saved_;
};

// A database of its own at path with the tables and the demo set seeded at the clock's moment from
// the given random seed; the reports go nowhere.
inline std::shared_ptr<DatabaseManager> seeded_demo_db(const std::string& path, const Clock& clock,
                                                       std::uint32_t seed) {
    auto db = DatabaseManager::open_independent(path);
    QuietStdout quiet;
    init_database(db);
    MersenneRandomSource random(seed);
    insert_demo_data(db, clock, random);
    return db;
}

// CPU time of the calling thread in ms: the work itself, without the waiting that other processes
// on a shared machine cause.
inline double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// The median (the mean of the middle two for an even count); 0 for no values.
inline double median_of(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Replaces today's readings by a day of live collection up to `now`: one reading per device every
// 30 seconds from midnight, all alike.
inline void add_live_day(DatabaseManager& db, const DateTime& now) {
    const Rows devices = db.query("SELECT id FROM devices ORDER BY id");
    db.execute("DELETE FROM energy_data WHERE timestamp >= ?", {now.date_only().timestamp_text()});
    std::vector<Params> rows;
    const DateTime start = now.date_only();
    for (std::int64_t s = 0; start.add_seconds(s) <= now; s += 30) {
        const std::string stamp = start.add_seconds(s).timestamp_text();
        for (const Row& device : devices)
            rows.push_back({device[0], 3.5, 0.3, 220.0, 16.0, 0.9, 3.5 / 120.0, stamp});
    }
    db.executemany(
        "INSERT INTO energy_data (device_id, active_power, reactive_power, voltage, current, power_factor, "
        "energy_kwh, timestamp) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        rows);
}

}  // namespace ergovant::bench
