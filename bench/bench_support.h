#pragma once
// Small pieces the benchmark commands share.

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../tests/support/fixture_sql.h"
#include "base/datetime.h"
#include "base/random_source.h"
#include "base/rounding.h"
#include "store/db_manager.h"
#include "store/init_data.h"
#include "store/init_db.h"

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

// The peak resident memory of this process so far (VmHWM) in MB; 0 where /proc cannot tell.
inline double peak_resident_mb() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0.0;
    char line[256];
    double kb = 0.0;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmHWM: %lf kB", &kb) == 1) break;
    std::fclose(f);
    return kb / 1024.0;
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
    const Rows devices = sql_query(db, "SELECT id FROM devices ORDER BY id");
    sql_execute(db, "DELETE FROM energy_data WHERE timestamp >= ?", {now.date_only().timestamp_text()});
    std::vector<Params> rows;
    const DateTime start = now.date_only();
    for (std::int64_t s = 0; start.add_seconds(s) <= now; s += 30) {
        const std::string stamp = start.add_seconds(s).timestamp_text();
        for (const Row& device : devices)
            rows.push_back({device[0], 3.5, 0.3, 220.0, 16.0, 0.9, 3.5 / 120.0, stamp});
    }
    sql_executemany(
        db,
        "INSERT INTO energy_data (device_id, active_power, reactive_power, voltage, current, power_factor, "
        "energy_kwh, timestamp) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        rows);
}

// One device of a register built for a benchmark.
struct FleetDeviceRow {
    std::string name;
    std::string device_type;
    std::string location;
    std::string cabinet_id;
    double rated_power;
};

// A register of `count` devices laid out as the demo's 40: its eight types in its three rooms in the
// same proportions (half of the register servers, the only IT type), servers in cabinets of their
// own and every other device in a cabinet named after it, rated powers drawn from the demo's ranges.
// Names number each type through all rooms ("SRV-0001", "AC-0001"), so they stay unique.
inline std::vector<FleetDeviceRow> fleet_register(int count, std::uint32_t seed) {
    struct Group {
        const char* room;
        char room_letter;
        const char* prefix;
        int demo_count;
        const char* type;
        bool own_cabinet;
        double power_low, power_high;
    };
    // The demo register's groups (src/store/init_data.cpp), 40 devices in all.
    static constexpr Group kGroups[] = {
        {"机房A", 'A', "SRV", 10, "服务器", true, 3.0, 5.0},
        {"机房A", 'A', "AC", 4, "精密空调", false, 15.0, 30.0},
        {"机房A", 'A', "UPS", 3, "UPS主机", false, 50.0, 100.0},
        {"机房A", 'A', "PDU", 1, "配电柜", false, 1.0, 3.0},
        {"机房A", 'A', "CT", 1, "冷却塔", false, 5.0, 10.0},
        {"机房A", 'A', "FA", 1, "新风系统", false, 1.0, 5.0},
        {"机房B", 'B', "SRV", 8, "服务器", true, 3.0, 5.0},
        {"机房B", 'B', "AC", 3, "精密空调", false, 15.0, 30.0},
        {"机房B", 'B', "UPS", 2, "UPS主机", false, 50.0, 100.0},
        {"机房B", 'B', "PDU", 1, "配电柜", false, 1.0, 3.0},
        {"机房B", 'B', "LT", 1, "照明系统", false, 1.0, 3.0},
        {"机房C", 'C', "SRV", 2, "服务器", true, 3.0, 5.0},
        {"机房C", 'C', "AC", 2, "精密空调", false, 15.0, 30.0},
        {"机房C", 'C', "SEC", 1, "安防系统", false, 1.0, 2.0},
    };
    constexpr int kDemoTotal = 40;
    constexpr std::size_t kGroupCount = std::size(kGroups);
    // Largest remainders: every group gets its share of `count` rounded down, and the groups with the
    // largest fractions one more until the total is `count`; ties go to the earlier group.
    std::vector<int> counts(kGroupCount);
    std::vector<std::pair<long, std::size_t>> remainders;
    int given = 0;
    for (std::size_t g = 0; g < kGroupCount; ++g) {
        const long share = static_cast<long>(count) * kGroups[g].demo_count;
        counts[g] = static_cast<int>(share / kDemoTotal);
        given += counts[g];
        remainders.emplace_back(-(share % kDemoTotal), g);
    }
    std::sort(remainders.begin(), remainders.end());
    for (std::size_t k = 0; given < count; ++k, ++given) ++counts[remainders[k % kGroupCount].second];

    std::mt19937_64 rng(seed);
    std::vector<FleetDeviceRow> rows;
    rows.reserve(static_cast<std::size_t>(std::max(count, 0)));
    std::vector<std::pair<std::string, int>> numbered;  // prefix -> devices named so far
    const auto next_number = [&](const std::string& prefix) {
        for (auto& [p, n] : numbered)
            if (p == prefix) return ++n;
        numbered.emplace_back(prefix, 1);
        return 1;
    };
    for (std::size_t g = 0; g < kGroupCount; ++g) {
        const Group& group = kGroups[g];
        std::uniform_real_distribution<double> rated(group.power_low, group.power_high);
        for (int n = 0; n < counts[g]; ++n) {
            const std::string name = fmt::format("{}-{:04d}", group.prefix, next_number(group.prefix));
            const std::string cabinet = group.own_cabinet
                                            ? fmt::format("T{}-{:04d}", group.room_letter,
                                                          next_number(std::string("T") + group.room_letter))
                                            : name;
            rows.push_back({name, group.type, group.room, cabinet, round_to(rated(rng), 2)});
        }
    }
    return rows;
}

}  // namespace ergovant::bench
