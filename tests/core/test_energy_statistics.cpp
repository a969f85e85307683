/*
 * Checks the energy statistics page figures against plain SQL sums over the same readings. The
 * fixture fills a fresh database with four devices and with readings around a three-day range.
 * expect_matches_direct_sums recomputes every per-device and per-day figure over half-open
 * timestamp ranges. The main test reads the figures once with the roll-ups usable and once with
 * them turned off, so both paths must give the same sums. Other tests compare each device against
 * energy_sum bit for bit and check which date ranges are refused.
 */
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

#include "base/rounding.h"
#include "core/energy_statistics.h"
#include "readings_fixture.h"
#include "store/energy_rollup.h"

using namespace ergovant;
using namespace ergovant::testing;

namespace {

class EnergyStatisticsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets its own database in its own temporary folder, so rows inserted here never
        // carry over between tests.
        db = make_fast_db(dir);
        // Device 4 gets no readings, so it must still be listed with 0. Inside the range, device 1
        // sums to 12 + 13.5 + 11 = 36.5, device 2 to 40 + 41 = 81 and device 3 to 7.25.
        sql_execute(*db,
                    "INSERT INTO devices (id, name, device_type, location, rated_power) VALUES "
                    "(1, 'SRV-1', '服务器', '机房A', 10), (2, 'AC-1', '空调', '机房B', 20), "
                    "(3, 'UPS-1', 'UPS', '机房A', 5), (4, 'IDLE', '服务器', '机房C', 5)");
        // Readings on either side of the range and inside it, some mid-hour, some at midnight.
        for (const auto& [id, stamp, power] : std::vector<std::tuple<int, std::string, double>>{
                 {1, "2026-03-01 23:59:30", 100.0},  // the day before: left out
                 {1, "2026-03-02 00:00:00", 12.0},
                 {1, "2026-03-02 10:15:30", 13.5},
                 {2, "2026-03-02 10:45:00", 40.0},
                 {2, "2026-03-03 00:00:00", 41.0},
                 {3, "2026-03-03 23:59:59", 7.25},
                 {1, "2026-03-04 12:00:00", 11.0},
                 {2, "2026-03-05 00:00:00", 99.0}})  // the day after: left out
            add_reading(*db, id, stamp, power);
        // A reading of no device counts in the day's total only.
        sql_execute(*db,
                    "INSERT INTO energy_data (device_id, energy_kwh, timestamp) VALUES (NULL, 0.5, "
                    "'2026-03-03 08:00:00')");
    }

    double direct(const std::string& sql, const Params& params) {
        // SUM over no rows is NULL, so value_or(0.0) makes the expected figure 0 for a device
        // without readings, such as IDLE.
        return sql_query_one(*db, sql, params)->get_double("v").value_or(0.0);
    }

    void expect_matches_direct_sums(const StatsFigures& f) {
        double total = 0.0;
        for (const DeviceEnergyShare& d : f.devices) {
            const double expected = direct(
                "SELECT SUM(energy_kwh) AS v FROM energy_data WHERE device_id = ? AND timestamp >= ? AND "
                "timestamp < ?",
                {d.id, "2026-03-02 00:00:00", "2026-03-05 00:00:00"});
            EXPECT_NEAR(d.energy_kwh, expected, 1e-12) << d.name;
            total += expected;
        }
        // The total adds up the devices only, so the 0.5 kWh reading without a device is left out:
        // 36.5 + 81 + 7.25 = 124.75.
        EXPECT_NEAR(f.total_kwh, total, 1e-12);
        // 2026-03-02 to 2026-03-04 inclusive gives one entry per day, three in all.
        ASSERT_EQ(f.daily.size(), 3u);
        for (const auto& [date, kwh] : f.daily) {
            const double expected =
                direct("SELECT SUM(energy_kwh) AS v FROM energy_data WHERE timestamp >= ? AND timestamp < ?",
                       {date + " 00:00:00", DateTime::parse_date(date)->add_days(1).timestamp_text()});
            EXPECT_NEAR(kwh, expected, 1e-12) << date;
        }
    }

    TempDir dir;
    std::shared_ptr<DatabaseManager> db;
};

TEST_F(EnergyStatisticsTest, FiguresEqualTheDirectSumsWithAndWithoutTheRollups) {
    const auto f = EnergyStatistics(db).page_figures("2026-03-02", "2026-03-04");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->from, "2026-03-02");
    EXPECT_EQ(f->to, "2026-03-04");
    expect_matches_direct_sums(*f);

    // Most energy first; the device without readings is listed with 0 at the end.
    ASSERT_EQ(f->devices.size(), 4u);
    EXPECT_EQ(f->devices.front().name, "AC-1");
    EXPECT_EQ(f->devices.back().name, "IDLE");
    EXPECT_EQ(f->devices.back().energy_kwh, 0.0);
    double shares = 0.0;
    for (const auto& d : f->devices) shares += d.share_percent;
    // Each share is rounded to two places, so the four shares can miss 100 by a small rounding
    // error.
    EXPECT_NEAR(shares, 100.0, 0.02);
    // AC-1 has 81 of 124.75 kWh, which rounds to 64.93 percent.
    EXPECT_NEAR(f->devices.front().share_percent, round_to(81.0 / (36.5 + 81.0 + 7.25) * 100.0, 2), 1e-9);

    // Breakdowns: 机房A holds the server and the UPS.
    const std::map<std::string, double> rooms(f->by_location.begin(), f->by_location.end());
    EXPECT_NEAR(rooms.at("机房A"), (12.0 + 13.5 + 11.0 + 7.25) / 120.0, 1e-12);
    EXPECT_NEAR(rooms.at("机房B"), 81.0 / 120.0, 1e-12);
    EXPECT_EQ(rooms.at("机房C"), 0.0);
    // Air conditioning leads the type breakdown with 81, against 36.5 for the two servers.
    EXPECT_EQ(f->by_type.front().first, "空调");

    // The same figures when the roll-ups are not to be trusted and everything is read directly.
    db->set_rollups_usable(false);
    const auto direct_read = EnergyStatistics(db).page_figures("2026-03-02", "2026-03-04");
    ASSERT_TRUE(direct_read);
    expect_matches_direct_sums(*direct_read);
}

TEST_F(EnergyStatisticsTest, AgreesWithTheDeviceManagersRangeFigure) {
    // A slash-separated start date is accepted, and it comes back written with dashes.
    const auto f = EnergyStatistics(db).page_figures("2026/03/02", "2026-03-04");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->from, "2026-03-02");
    for (const auto& d : f->devices) {
        const double expected =
            energy_sum(*db, "2026-03-02 00:00:00", std::string("2026-03-05 00:00:00"), d.id);
        // EXPECT_EQ rather than EXPECT_NEAR, so the page must add the readings up exactly as
        // energy_sum does.
        EXPECT_EQ(d.energy_kwh, expected) << d.name;  // bit for bit
    }
}

TEST_F(EnergyStatisticsTest, RefusesRangesThatAreNotRealOrTooLong) {
    const EnergyStatistics stats(db);
    // In order: a day February lacks, text that is not a date, an empty end, an end before the
    // start, and a span of 368 days counting both ends.
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"2026-02-30", "2026-03-01"}, {"abc", "2026-03-01"},        {"2026-03-01", ""},
        {"2026-03-05", "2026-03-04"}, {"2025-01-01", "2026-01-03"},
    };
    for (const auto& [from, to] : bad)
        EXPECT_THROW(stats.page_figures(from, to), std::invalid_argument) << from << " " << to;
    // A single day and a whole leap year are fine.
    EXPECT_EQ(stats.page_figures("2026-03-03", "2026-03-03")->daily.size(), 1u);
    // 366 days pass while 368 are refused, so the allowed length lies at 366 or 367 days.
    EXPECT_EQ(stats.page_figures("2028-01-01", "2028-12-31")->daily.size(), 366u);
}

}  // namespace
