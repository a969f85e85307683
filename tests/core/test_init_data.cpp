/*
 * Tests the demo-data seeding function insert_demo_data and its helpers demo_rounded_now,
 * demo_power and detail::round_fast against temporary databases. Most checks share one seeding
 * made in SeededDatabase at the fixed clock kNow with random seed 42. Those checks read the tables
 * back and recompute each derived figure (IT power, PUE totals, carbon, per-reading energy) from
 * the stored readings, using the same order and rounding so exact equality holds. Standalone tests
 * cover a reseed after the devices are deleted and a rollback after one insert is refused. Others
 * cover a database without tables, the executable's seed command, and whether the dashboard, cost
 * and carbon figures agree on today's kWh.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/datetime.h"
#include "base/random_source.h"
#include "base/rounding.h"
#include "core/carbon_manager.h"
#include "core/cost_calculator.h"
#include "core/energy_overview.h"
#include "exe_runner.h"
#include "store/db_manager.h"
#include "store/init_data.h"
#include "test_support.h"

using namespace ergovant;
using ergovant::testing::capture_report;
using ergovant::testing::make_test_db;
using ergovant::testing::TempDir;

namespace {

// Separator of 60 '=' characters that frames both the report's header and its summary block.
const std::string kRule(60, '=');
// Fixed clock time of the shared seeding. The readings end at the half-hour slot before rounded
// now (09:30 on this day), 30 days × 48 slots after a first slot at 10:00. Its unrounded seconds
// reappear in the strategies' created_at.
const DateTime kNow{2026, 9, 5, 10, 17, 42};  // rounded now 10:00

// Random source whose every draw returns the same value, so demo_power can be checked at fixed
// points of each range.
class ConstantRandom final : public RandomSource {
public:
    explicit ConstantRandom(double value) : value_(value) {}
    double random() override { return value_; }

private:
    double value_;
};

std::int64_t count_rows(DatabaseManager& db, const std::string& table) { return db.get_table_count(table); }

// Row counts of all eight seeded tables, keyed by table name, so two snapshots compare with a
// single EXPECT_EQ.
std::map<std::string, std::int64_t> table_counts(DatabaseManager& db) {
    std::map<std::string, std::int64_t> out;
    for (const char* t : {"electricity_price", "system_config", "devices", "energy_data", "pue_records",
                          "carbon_records", "energy_strategy", "alarm_records"})
        out[t] = count_rows(db, t);
    return out;
}

// Sum and count of active_power per timestamp prefix (13 characters: the hour, 10: the date), added
// in row id order as a scan of the table adds them.
std::map<std::string, std::pair<double, std::int64_t>> sums_in_id_order(DatabaseManager& db,
                                                                        std::size_t prefix,
                                                                        bool servers_only) {
    // Keys are fixed-width timestamp prefixes, so the map iterates in chronological order. The PUE
    // and carbon checks rely on that to pair map entries with rows read in id order.
    std::map<std::string, std::pair<double, std::int64_t>> out;
    for (const auto& r : sql_query(db,
                                   "SELECT e.active_power, e.timestamp, d.device_type FROM energy_data e "
                                   "JOIN devices d ON d.id = e.device_id ORDER BY e.id")) {
        // With servers_only set, readings of any other device type are skipped, leaving only what
        // counts as IT power.
        if (servers_only && r.get_text("device_type") != "服务器") continue;
        auto& [sum, count] = out[r.get_text("timestamp")->substr(0, prefix)];
        sum += *r.get_double("active_power");
        ++count;
    }
    return out;
}

// IT power of each stored hour, as the server readings of that hour give it.
std::vector<double> expected_it_power(DatabaseManager& db) {
    std::vector<double> out;
    // Mean server power of the hour times the 20 servers, rounded to 2 places; e.g. 40 readings
    // summing to 120.0 give 3.0 × 20 = 60.0. Recomputed in this order so the stored it_power must
    // match exactly, not just nearly.
    for (const auto& [hour, sc] : sums_in_id_order(db, 13, true))
        out.push_back(round_to(sc.first / static_cast<double>(sc.second) * 20, 2));
    return out;
}

// The report of a full seeding at kNow on an empty database.
std::string expected_full_report(const std::string& db_path) {
    // Builds the exact stdout of a first seeding, one entry per line, each ending in a newline.
    // The counts follow from 40 devices × 1440 readings = 57600.
    std::vector<std::string> lines = {kRule,
                                      "  开始生成演示数据...",
                                      "  数据库路径：" + db_path,
                                      kRule,
                                      "",
                                      "[Step 0/8] 检查数据是否已存在...",
                                      "  数据库为空，开始插入演示数据。",
                                      "",
                                      "[Step 1/8] 插入电价方案...",
                                      "",
                                      "[Step 2/8] 插入系统配置...",
                                      "",
                                      "[Step 3/8] 插入 40 台设备数据...",
                                      "  正在生成 40 台设备数据...",
                                      "    ✅ 成功插入 40 台设备",
                                      "",
                                      "[Step 4/8] 插入能耗采集数据（57600 条）...",
                                      "  正在生成 57600 条能耗采集数据（这是最耗时的部分）...",
                                      "    时间范围：2026-08-06 10:00:00 ~ 2026-09-05 10:00:00",
                                      "    每设备 30 天 × 48 条 = 1440 条"};
    // Progress is reported every 5 devices with n × 1440 readings so far, e.g. 25 devices → 36000.
    for (int n = 5; n <= 40; n += 5)
        lines.push_back(fmt::format("    进度：{}/40 台设备，已生成 {} 条记录...", n, n * 1440));
    lines.push_back("    数据生成完成，开始分批写入数据库...");
    // Batches hold 2000 rows, so 57600 readings need 29 batches (28 full plus one of 1600). The
    // report shows every fifth batch and then the last.
    for (int k : {5, 10, 15, 20, 25})
        lines.push_back(fmt::format("    批次 {}/29，累计插入 {} 条", k, k * 2000));
    lines.push_back("    批次 29/29，累计插入 57600 条");
    lines.push_back("    ✅ 能耗数据写入完成，共插入 57600 条记录");
    for (const char* l : {"", "[Step 5/8] 插入 PUE 记录（720 条）...", "  正在生成 720 条 PUE 记录...",
                          "    ✅ 成功插入 720 条 PUE 记录", "", "[Step 6/8] 插入碳排放记录（30 条）...",
                          "  正在生成 30 条碳排放记录...", "    ✅ 成功插入 30 条碳排放记录", "",
                          "[Step 7/8] 插入节能策略配置（3 条）...", "  正在生成 3 条节能策略配置...",
                          "    ✅ 成功插入 3 条节能策略", "", "[Step 8/8] 插入告警记录（8 条）...",
                          "  正在生成 8 条告警记录...", "    ✅ 成功插入 8 条告警记录", ""})
        lines.push_back(l);
    lines.push_back(kRule);
    lines.push_back("  ✨ 演示数据生成完成！汇总：");
    for (const char* l :
         {"    电价方案: 1 条", "    系统配置: 3 条", "    设备数据: 40 条", "    能耗采集数据: 57600 条",
          "    PUE 记录: 720 条", "    碳排放记录: 30 条", "    节能策略: 3 条", "    告警记录: 8 条"})
        lines.push_back(l);
    lines.push_back(kRule);
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

// One full seeding shared by the read-only checks below.
class SeededDatabase : public ::testing::Test {
protected:
    // Runs once for the whole suite: makes a database with tables in a temp dir, seeds it at kNow
    // with seed 42, and keeps the captured report and the return value. The objects sit behind
    // static pointers so their lifetime spans exactly from this hook to TearDownTestSuite.
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        db_ = new std::shared_ptr<DatabaseManager>(make_test_db(*dir_));
        FixedClock clock(kNow);
        MersenneRandomSource random(42);
        report_ = new std::string(capture_report([&] { result_ = insert_demo_data(*db_, clock, random); }));
    }
    // Order matters here: the database is closed while dir_ still exists, and only then are the
    // pointer and the directory freed.
    static void TearDownTestSuite() {
        delete report_;
        (*db_)->close();
        delete db_;
        delete dir_;
    }
    // Tests reach the shared database through this. Only the second-run test writes to it, and
    // that run must leave every count unchanged, so test order does not affect the other checks.
    DatabaseManager& db() { return **db_; }

    static TempDir* dir_;
    static std::shared_ptr<DatabaseManager>* db_;
    static std::string* report_;
    static bool result_;
};
TempDir* SeededDatabase::dir_ = nullptr;
std::shared_ptr<DatabaseManager>* SeededDatabase::db_ = nullptr;
std::string* SeededDatabase::report_ = nullptr;
bool SeededDatabase::result_ = false;

}  // namespace

// Checks the return value, the row counts of all eight tables, and the full report text character
// for character.
TEST_F(SeededDatabase, EmptyDatabaseGetsTheWholeSetAndTheFullReport) {
    EXPECT_TRUE(result_);
    const std::map<std::string, std::int64_t> expected = {
        {"electricity_price", 1}, {"system_config", 3},   {"devices", 40},        {"energy_data", 57600},
        {"pue_records", 720},     {"carbon_records", 30}, {"energy_strategy", 3}, {"alarm_records", 8}};
    EXPECT_EQ(table_counts(db()), expected);
    EXPECT_EQ(*report_, expected_full_report(db().get_db_path()));
}

// Reseeds one day later with another seed. The 40 devices already present make insert_demo_data
// stop after step 0 and still return true, and no table count moves.
TEST_F(SeededDatabase, SecondRunPrintsTheSkipLinesAndChangesNothing) {
    const auto before = table_counts(db());
    FixedClock clock(kNow.add_days(1));
    MersenneRandomSource random(7);
    bool result = false;
    const std::string out = capture_report([&] { result = insert_demo_data(*db_, clock, random); });
    EXPECT_TRUE(result);
    EXPECT_EQ(out, kRule + "\n  开始生成演示数据...\n  数据库路径：" + db().get_db_path() + "\n" + kRule +
                       "\n\n[Step 0/8] 检查数据是否已存在...\n"
                       "  检测到数据库中已有 40 台设备数据，跳过演示数据插入。\n"
                       "  （如需重新生成，请先清空相关表后再运行本函数）\n" +
                       kRule + "\n");
    EXPECT_EQ(table_counts(db()), before);
}

// Devices come in fixed groups in id order: 14 groups summing to 40, each named with its prefix
// plus a two-digit index that restarts per group. For example, SRV-B03 is id 23, after the 20
// devices of room A.
TEST_F(SeededDatabase, FleetNamesRoomsCabinetsAndRatedPower) {
    const auto rows = sql_query(
        db(),
        "SELECT id, name, device_type, location, cabinet_id, rated_power, status, created_at FROM devices "
        "ORDER BY id");
    ASSERT_EQ(rows.size(), 40u);
    struct Group {
        std::string prefix;
        int count;
        std::string type;
        std::string room;
        std::string cabinet_prefix;
        double low, high;
    };
    const std::vector<Group> groups = {
        {"SRV-A", 10, "服务器", "机房A", "TA-", 3, 5}, {"AC-A", 4, "精密空调", "机房A", "", 15, 30},
        {"UPS-A", 3, "UPS主机", "机房A", "", 50, 100}, {"PDU-A", 1, "配电柜", "机房A", "", 1, 3},
        {"CT-A", 1, "冷却塔", "机房A", "", 5, 10},     {"FA-A", 1, "新风系统", "机房A", "", 1, 5},
        {"SRV-B", 8, "服务器", "机房B", "TB-", 3, 5},  {"AC-B", 3, "精密空调", "机房B", "", 15, 30},
        {"UPS-B", 2, "UPS主机", "机房B", "", 50, 100}, {"PDU-B", 1, "配电柜", "机房B", "", 1, 3},
        {"LT-B", 1, "照明系统", "机房B", "", 1, 3},    {"SRV-C", 2, "服务器", "机房C", "TC-", 3, 5},
        {"AC-C", 2, "精密空调", "机房C", "", 15, 30},  {"SEC-C", 1, "安防系统", "机房C", "", 1, 2},
    };
    // i runs across all groups, so row i must carry id i + 1.
    std::size_t i = 0;
    for (const auto& g : groups) {
        for (int n = 1; n <= g.count; ++n, ++i) {
            const auto& row = rows[i];
            const std::string name = fmt::format("{}{:02d}", g.prefix, n);
            SCOPED_TRACE(name);
            EXPECT_EQ(row.get_int("id"), static_cast<std::int64_t>(i + 1));
            EXPECT_EQ(row.get_text("name"), name);
            EXPECT_EQ(row.get_text("device_type"), g.type);
            EXPECT_EQ(row.get_text("location"), g.room);
            // Servers get a cabinet id built from the room's cabinet prefix and their index; every
            // other device uses its own name as its cabinet id.
            EXPECT_EQ(row.get_text("cabinet_id"),
                      g.cabinet_prefix.empty() ? name : fmt::format("{}{:02d}", g.cabinet_prefix, n));
            // A missing rated_power reads as -1 and so fails the lower bound. Rated power must lie
            // in the group's range and already be rounded to 2 places.
            const double rated = row.get_double("rated_power").value_or(-1);
            EXPECT_GE(rated, g.low);
            EXPECT_LE(rated, g.high);
            EXPECT_EQ(round_to(rated, 2), rated);
            EXPECT_EQ(row.get_text("status"), "运行中");
            const auto created = DateTime::parse_timestamp(row.get_text("created_at").value_or(""));
            ASSERT_TRUE(created);
            // created_at must lie a whole number of days before kNow, between 30 and 100 days.
            const auto age = kNow.to_epoch_seconds() - created->to_epoch_seconds();
            EXPECT_EQ(age % 86400, 0);
            EXPECT_GE(age / 86400, 30);
            EXPECT_LE(age / 86400, 100);
        }
    }
}

// Each device gets one reading per half hour of the window: 1440 distinct stamps, from the start
// slot up to the slot before rounded now. SQLite's substr from position 15 takes the minutes and
// seconds, which must be 00:00 or 30:00.
TEST_F(SeededDatabase, ReadingsLieOnTheHalfHourGridOfTheWindow) {
    const auto per_device =
        sql_query(db(),
                  "SELECT device_id, COUNT(*) AS n, MIN(timestamp) AS first, MAX(timestamp) AS last, "
                  "COUNT(DISTINCT timestamp) AS distinct_stamps FROM energy_data GROUP BY device_id ORDER BY "
                  "device_id");
    ASSERT_EQ(per_device.size(), 40u);
    for (const auto& row : per_device) {
        EXPECT_EQ(row.get_int("n"), 1440);
        EXPECT_EQ(row.get_int("distinct_stamps"), 1440);
        EXPECT_EQ(row.get_text("first"), "2026-08-06 10:00:00");
        EXPECT_EQ(row.get_text("last"), "2026-09-05 09:30:00");
    }
    const auto off_grid = sql_query_one(
        db(), "SELECT COUNT(*) FROM energy_data WHERE substr(timestamp, 15) NOT IN ('00:00', '30:00')");
    EXPECT_EQ(value_as_int((*off_grid)[0]), 0);
}

// Walks every reading ordered by device, then time, and checks its derived columns and ranges.
TEST_F(SeededDatabase, ReadingFiguresAndTheEnergyOfEachHalfHour) {
    const auto rows = sql_query(
        db(),
        "SELECT e.device_id, d.device_type, d.rated_power, e.active_power, e.reactive_power, e.voltage, "
        "e.current, "
        "e.power_factor, e.energy_kwh, e.timestamp FROM energy_data e JOIN devices d ON d.id = e.device_id "
        "ORDER BY e.device_id, e.timestamp");
    ASSERT_EQ(rows.size(), 57600u);
    std::int64_t device = -1;
    int failures = 0;
    for (const auto& r : rows) {
        // Each reading must satisfy these rules: energy is p × 0.5 at 4 places, reactive power p ×
        // tan(acos(pf)) at 3, and current p × 1000 / v at 3. Voltage must be 215..225 at 2 places
        // and power factor 0.85..0.95 at 3. p must be at 3 places and at most 95 % of rated, plus
        // half a unit of the third place for rounding.
        const double p = *r.get_double("active_power");
        const double pf = *r.get_double("power_factor");
        const double v = *r.get_double("voltage");
        const double rated = *r.get_double("rated_power");
        device = *r.get_int("device_id");
        // The energy of the reading's own half hour, never a running total.
        bool ok = *r.get_double("energy_kwh") == round_to(p * 0.5, 4) &&
                  *r.get_double("reactive_power") == round_to(p * std::tan(std::acos(pf)), 3) &&
                  *r.get_double("current") == round_to(p * 1000 / v, 3) && v >= 215 && v <= 225 &&
                  round_to(v, 2) == v && pf >= 0.85 && pf <= 0.95 && round_to(pf, 3) == pf &&
                  round_to(p, 3) == p && p <= rated * 0.95 + 0.0005;
        // Load ratio bounds of the model, with the ±3 % factor.
        const double ratio = p / rated;
        // The hour comes from characters 11–12 of the timestamp; day means from 9:00 up to, but
        // not including, 21:00.
        const int hour = std::stoi(r.get_text("timestamp")->substr(11, 2));
        const bool day = hour >= 9 && hour < 21;
        const std::string type = *r.get_text("device_type");
        // Bands are servers 0.2..0.9, air conditioners 0.7..0.9 by day and 0.4..0.6 at night, and
        // UPS 0.05..0.15. Each is widened by the ±3 % factor and by 1e-3 for rounding; e.g. a
        // server ratio must lie in 0.193..0.928. Other device types get no band check.
        if (type == "服务器") ok = ok && ratio >= 0.2 * 0.97 - 1e-3 && ratio <= 0.9 * 1.03 + 1e-3;
        if (type == "精密空调")
            ok = ok && (day ? ratio >= 0.7 * 0.97 - 1e-3 && ratio <= 0.9 * 1.03 + 1e-3
                            : ratio >= 0.4 * 0.97 - 1e-3 && ratio <= 0.6 * 1.03 + 1e-3);
        if (type == "UPS主机") ok = ok && ratio >= 0.05 * 0.97 - 1e-3 && ratio <= 0.15 * 1.03 + 1e-3;
        // Only the first five failing rows are reported, to keep the output short, while the final
        // count still covers every row.
        if (!ok && ++failures <= 5)
            ADD_FAILURE() << "device " << device << " at " << *r.get_text("timestamp");
    }
    EXPECT_EQ(failures, 0);
}

// One PUE row per hour of the window: 30 days × 24 = 720, from the 10:00 hour of the first day to
// the 09:00 hour of the last.
TEST_F(SeededDatabase, PueRecordsMatchTheHourlyServerMeans) {
    const auto pue = sql_query(
        db(),
        "SELECT pue_value, it_power, total_power, record_date, record_hour FROM pue_records ORDER BY id");
    ASSERT_EQ(pue.size(), 720u);
    EXPECT_EQ(pue.front().get_text("record_date"), "2026-08-06");
    EXPECT_EQ(pue.front().get_int("record_hour"), 10);
    EXPECT_EQ(pue.back().get_text("record_date"), "2026-09-05");
    EXPECT_EQ(pue.back().get_int("record_hour"), 9);
    // The figures an hourly aggregate over the stored readings gives.
    const auto hours = sums_in_id_order(db(), 13, true);
    const auto it_expected = expected_it_power(db());
    ASSERT_EQ(hours.size(), 720u);
    auto hour = hours.begin();
    // The hour map and the PUE rows are walked in step, so the map's chronological order must
    // match PUE ids one to one.
    for (std::size_t i = 0; i < 720; ++i, ++hour) {
        const auto& r = pue[i];
        SCOPED_TRACE(hour->first);
        EXPECT_EQ(fmt::format("{} {:02d}", *r.get_text("record_date"), *r.get_int("record_hour")),
                  hour->first);
        EXPECT_EQ(hour->second.second, 40);  // 20 servers, 2 readings each
        const double value = *r.get_double("pue_value");
        const double it = *r.get_double("it_power");
        EXPECT_EQ(it, it_expected[i]);
        // total_power is it_power × PUE rounded to 2 places, e.g. 60.00 × 1.5 = 90.00.
        EXPECT_EQ(*r.get_double("total_power"), round_to(it * value, 2));
        EXPECT_GE(value, 1.25);
        EXPECT_LE(value, 2.0);
        // Within the overall 1.25..2.0 range, PUE must lie in 1.45..1.9 for hours 9–20 and in
        // 1.3..1.7 otherwise.
        const bool day = *r.get_int("record_hour") >= 9 && *r.get_int("record_hour") < 21;
        EXPECT_LE(value, day ? 1.9 : 1.7);
        EXPECT_GE(value, day ? 1.45 : 1.3);
    }
}

// One carbon row per day, newest first, so row k is k days before kNow. Today's row covers only
// the 20 half-hour slots before 10:00, drawing on 20 × 40 = 800 readings; earlier days have 48 ×
// 40 = 1920.
TEST_F(SeededDatabase, CarbonRecordsOfTodayAndTheDaysBefore) {
    const auto rows = sql_query(
        db(),
        "SELECT date, electricity_kwh, carbon_factor, carbon_kg, green_electricity_kwh, net_carbon_kg "
        "FROM carbon_records ORDER BY id");
    ASSERT_EQ(rows.size(), 30u);
    const auto days = sums_in_id_order(db(), 10, false);
    for (int back = 0; back < 30; ++back) {
        const auto& r = rows[back];
        const std::string date = kNow.add_days(-back).date_text();
        SCOPED_TRACE(date);
        EXPECT_EQ(r.get_text("date"), date);
        const auto [sum, n] = days.at(date);
        EXPECT_EQ(n, back == 0 ? 20 * 40 : 48 * 40);
        // kWh is recomputed as mean × count × 0.5 h, not sum × 0.5, so its floating-point path
        // gives the stored figure exactly. Carbon is kWh × 0.5703 at 2 places, and net carbon
        // subtracts the green kWh at the same factor.
        const double electricity = round_to(sum / static_cast<double>(n) * static_cast<double>(n) * 0.5, 2);
        EXPECT_EQ(*r.get_double("electricity_kwh"), electricity);
        EXPECT_EQ(*r.get_double("carbon_factor"), 0.5703);
        const double carbon = round_to(electricity * 0.5703, 2);
        EXPECT_EQ(*r.get_double("carbon_kg"), carbon);
        const double green = *r.get_double("green_electricity_kwh");
        EXPECT_GE(green, 50);
        EXPECT_LE(green, 200);
        EXPECT_EQ(*r.get_double("net_carbon_kg"), round_to(carbon - green * 0.5703, 2));
    }
}

// Checks the fixed tariff, the three config rows and the three strategies exactly as stored. The
// strategies' created_at is kNow unrounded, and demo_strategy_config_texts must return the same
// JSON texts in id order.
TEST_F(SeededDatabase, TariffSettingsAndStrategiesAsWritten) {
    const auto plan = sql_query_one(db(), "SELECT * FROM electricity_price");
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->get_text("price_name"), "默认分时电价方案");
    EXPECT_EQ(plan->get_double("peak_price"), 1.2);
    EXPECT_EQ(plan->get_double("valley_price"), 0.4);
    EXPECT_EQ(plan->get_double("flat_price"), 0.8);
    EXPECT_EQ(plan->get_text("peak_hours"), "9-12,14-17,19-22");
    EXPECT_EQ(plan->get_text("valley_hours"), "23-7");
    // is_default must be stored as the integer 1, not as text.
    EXPECT_EQ((*plan)["is_default"], Value(1));

    const auto settings =
        sql_query(db(), "SELECT config_key, config_value, description FROM system_config ORDER BY id");
    ASSERT_EQ(settings.size(), 3u);
    const std::vector<std::vector<std::string>> expected_settings = {
        {"carbon_factor", "0.5703", "电网碳排放因子（kg CO2/kWh）"},
        {"collect_interval", "30", "能耗数据采集间隔（秒）"},
        {"annual_carbon_reduction", "50000", "年度碳减排目标（kg）"}};
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t c = 0; c < 3; ++c) EXPECT_EQ(settings[i][c], Value(expected_settings[i][c]));

    const auto strategies = sql_query(
        db(),
        "SELECT strategy_name, strategy_type, is_enabled, config_json, created_at FROM energy_strategy ORDER "
        "BY id");
    ASSERT_EQ(strategies.size(), 3u);
    const std::vector<std::vector<std::string>> expected = {
        {"空调温度动态调节", "空调调节",
         R"({"target_temperature_range": [24, 28], "adjust_step": 1, "outdoor_temp_threshold": 30, )"
         R"("room_load_threshold": 0.7, "check_interval_minutes": 15, "description": )"
         R"("根据室外温度和机房实时负载动态调整精密空调设定温度，在保证设备安全的前提下最大化节能。"})"},
        {"服务器休眠调度", "服务器休眠",
         R"({"servers_to_sleep": [], "load_threshold": 0.3, "grace_period_minutes": 60, )"
         R"("wake_up_trigger": "总负载 > 70%", "peak_hours_protection": ["9-12", "14-17", "19-22"], )"
         R"("description": "在夜间业务低谷期，将低优先级且持续低负载的服务器转入休眠模式（CPU/内存降频），降低待机能耗。"})"},
        {"峰谷任务调度", "峰谷调度",
         R"({"peak_hours": "9-12,14-17,19-22", "valley_hours": "23-7", )"
         R"("task_types_to_shift": ["数据备份", "批量计算", "日志归档", "测试任务"], "max_delay_hours": 12, )"
         R"("estimated_savings_per_kwh": 0.8, "description": )"
         R"("将可延迟的非紧急计算任务自动调度到电价较低的谷时执行，利用峰谷价差节省电费支出。"})"},
    };
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(strategies[i].get_text("strategy_name"), expected[i][0]);
        EXPECT_EQ(strategies[i].get_text("strategy_type"), expected[i][1]);
        EXPECT_EQ(strategies[i]["is_enabled"], Value(1));
        EXPECT_EQ(strategies[i].get_text("config_json"), expected[i][2]);
        EXPECT_EQ(strategies[i].get_text("created_at"), "2026-09-05 10:17:42");
        EXPECT_EQ(demo_strategy_config_texts()[i], expected[i][2]);
    }
}

// Eight alarms with fixed texts. Times are given as whole hours before kNow, and a resolved_ago of
// -1 marks an alarm with no resolved_at.
TEST_F(SeededDatabase, EightAlarmsWithFixedTextsAndOffsets) {
    const auto rows = sql_query(
        db(),
        "SELECT a.alarm_type, a.alarm_level, a.device_id, d.device_type, a.alarm_content, a.status, "
        "a.created_at, "
        "a.resolved_at FROM alarm_records a LEFT JOIN devices d ON d.id = a.device_id ORDER BY a.id");
    ASSERT_EQ(rows.size(), 8u);
    struct Expected {
        const char* type;
        const char* level;
        const char* device_type;  // nullptr: no device
        const char* content;
        const char* status;
        int created_ago;
        int resolved_ago;
    };
    const Expected expected[] = {
        {"能耗突增", "严重", "服务器",
         "SRV-A05 能耗较上一小时增长 35%，已超过阈值 30%，请排查是否存在异常进程。", "已处理", 12, 8},
        {"能耗突增", "一般", "服务器", "SRV-B03 能耗较上一小时增长 32%，触发黄色预警。", "未处理", 3, -1},
        {"PUE超标", "紧急", nullptr,
         "当前 PUE 值达到 1.85，已超过紧急阈值 1.80，建议立即检查空调系统运行状态！", "已处理", 30, 28},
        {"PUE超标", "一般", nullptr, "PUE 值连续 2 小时高于 1.80，请关注。", "未处理", 1, -1},
        {"负载率", "严重", "精密空调",
         "AC-A02 精密空调负载率达到 92%，接近紧急阈值 95%，建议考虑开启备用空调。", "已处理", 48, 47},
        {"负载率", "一般", "服务器", "SRV-A08 服务器 CPU 负载率持续 88%，已触发黄色预警阈值 85%。", "未处理",
         6, -1},
        {"设备离线", "紧急", "服务器",
         "SRV-B06 服务器已离线超过 5 分钟，无法获取能耗数据，请立即检查设备状态！", "已处理", 84, 82},
        {"设备离线", "严重", "服务器", "SRV-C02 服务器通讯中断，请检查网络连通性。", "未处理", 30, -1},
    };
    for (std::size_t i = 0; i < 8; ++i) {
        const auto& r = rows[i];
        const auto& e = expected[i];
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(r.get_text("alarm_type"), e.type);
        EXPECT_EQ(r.get_text("alarm_level"), e.level);
        // An alarm without a device keeps a NULL device_id; the LEFT JOIN still returns it, just
        // without a device type.
        if (e.device_type) {
            EXPECT_EQ(r.get_text("device_type"), e.device_type);
        } else {
            EXPECT_TRUE(is_null(r["device_id"]));
        }
        EXPECT_EQ(r.get_text("alarm_content"), e.content);
        EXPECT_EQ(r.get_text("status"), e.status);
        // e.g. a created_ago of 12 gives kNow minus 43200 s, which is 22:17:42 on the previous
        // day.
        EXPECT_EQ(r.get_text("created_at"), kNow.add_seconds(-3600LL * e.created_ago).timestamp_text());
        if (e.resolved_ago < 0) {
            EXPECT_TRUE(is_null(r["resolved_at"]));
        } else {
            EXPECT_EQ(r.get_text("resolved_at"), kNow.add_seconds(-3600LL * e.resolved_ago).timestamp_text());
        }
    }
}

// Seeds at 00:20:05, which rounds to 00:00. The window then ends with the 23:30 slot of the
// previous day, and the last PUE hour is hour 23 of that day.
TEST(DemoData, ReseedAfterDevicesDeletedAndAWindowEndingAtMidnight) {
    TempDir dir;
    auto db = make_test_db(dir);
    // 00:20 rounds down to midnight: today has no readings yet, so its carbon record takes 3600 kWh.
    FixedClock clock(DateTime{2026, 9, 5, 0, 20, 5});
    MersenneRandomSource random(3);
    capture_report([&] { EXPECT_TRUE(insert_demo_data(db, clock, random)); });
    const auto last =
        sql_query_one(*db, "SELECT MIN(timestamp) AS first, MAX(timestamp) AS last FROM energy_data");
    EXPECT_EQ(last->get_text("first"), "2026-08-06 00:00:00");
    EXPECT_EQ(last->get_text("last"), "2026-09-04 23:30:00");
    const auto pue =
        sql_query_one(*db, "SELECT record_date, record_hour FROM pue_records ORDER BY id DESC LIMIT 1");
    EXPECT_EQ(pue->get_text("record_date"), "2026-09-04");
    EXPECT_EQ(pue->get_int("record_hour"), 23);
    const auto today =
        sql_query_one(*db, "SELECT electricity_kwh FROM carbon_records WHERE date = '2026-09-05'");
    EXPECT_EQ(today->get_double("electricity_kwh"), 3600.0);

    // With every device gone (readings first), the other tables' rows do not stop a new seeding.
    ASSERT_EQ(sql_execute(*db, "DELETE FROM energy_data"), 57600);
    ASSERT_EQ(sql_execute(*db, "DELETE FROM devices"), 40);
    std::string out = capture_report([&] { EXPECT_TRUE(insert_demo_data(db, clock, random)); });
    EXPECT_NE(out.find("    ✅ 成功插入 40 台设备\n"), std::string::npos) << out;
    EXPECT_EQ(db->get_table_count("electricity_price"), 2);
    EXPECT_EQ(db->get_table_count("pue_records"), 1440);
    EXPECT_EQ(db->get_table_count("energy_data"), 57600);
    // New device ids continue at 41..80 instead of reusing 1..40. That is why the second seed's
    // alarms (ids above 8) must point at ids of 41 or more.
    const auto ids = sql_query_one(*db, "SELECT MIN(id) AS lo, MAX(id) AS hi FROM devices");
    EXPECT_EQ(ids->get_int("lo"), 41);
    EXPECT_EQ(ids->get_int("hi"), 80);
    // Alarms point at devices of the new register.
    const auto stale = sql_query_one(
        *db, "SELECT COUNT(*) FROM alarm_records WHERE id > 8 AND device_id IS NOT NULL AND device_id < 41");
    EXPECT_EQ(value_as_int((*stale)[0]), 0);
}

// A trigger aborts exactly one insert: device 2's reading in the window's first slot.
TEST(DemoData, ARefusedBatchLeavesTheDatabaseAsItWas) {
    // A seed that cannot write all of its set (here one refused batch; a lock or a full disk alike)
    // must not leave part of it behind, which every later seed would skip as "already seeded".
    TempDir dir;
    auto db = make_test_db(dir);
    ASSERT_TRUE(sql_execute_ddl(
        *db,
        "CREATE TRIGGER refuse_one BEFORE INSERT ON energy_data WHEN NEW.device_id = 2 AND "
        "NEW.timestamp = '2026-08-06 10:00:00' BEGIN SELECT RAISE(ABORT, 'refused for the test'); END"));
    FixedClock clock(kNow);
    MersenneRandomSource random(11);
    bool result = true;
    const std::string out = capture_report([&] { result = insert_demo_data(db, clock, random); });
    EXPECT_FALSE(result);
    // If device 1's 1440 readings fill batch 1 ahead of device 2's first reading, the refusal
    // costs the batch's other 560 rows. That leaves the 57600 − 560 = 57040 readings the reason
    // line reports.
    EXPECT_NE(out.find("批次 1 异常：refused for the test，跳过\n"), std::string::npos) << out;
    // The batch stops at the refused reading; the unit then lands none of the set.
    EXPECT_NE(out.find("原因：演示数据不完整：energy_data (57040/57600)"), std::string::npos) << out;
    // After the failure the database must be as before: every table empty, and no completion line
    // in the report.
    EXPECT_NE(out.find("演示数据生成失败，数据库已恢复原状"), std::string::npos) << out;
    EXPECT_EQ(out.find("演示数据生成完成"), std::string::npos) << out;
    for (const char* table : {"electricity_price", "system_config", "devices", "energy_data", "pue_records",
                              "carbon_records", "energy_strategy", "alarm_records"})
        EXPECT_EQ(db->get_table_count(table), 0) << table;
    // The derived structures stand as before the seed: the indexes and the roll-up triggers.
    EXPECT_EQ(sql_query_one(*db, "SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'idx_energy_data_%'")
                  ->get_int("COUNT(*)"),
              2);
    // Counted in sqlite_master: the two energy_data indexes and the three energy_rollup triggers
    // must still exist after the rollback.
    EXPECT_EQ(sql_query_one(*db,
                            "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name LIKE "
                            "'energy_rollup_%'")
                  ->get_int("COUNT(*)"),
              3);

    // Once the cause is gone, the next seed writes the whole set.
    ASSERT_TRUE(sql_execute_ddl(*db, "DROP TRIGGER refuse_one"));
    // The same clock and random source, the latter now advanced, must then write the full set and
    // return true.
    capture_report([&] { EXPECT_TRUE(insert_demo_data(db, clock, random)); });
    EXPECT_EQ(db->get_table_count("energy_data"), 57600);
    EXPECT_EQ(db->get_table_count("alarm_records"), 8);
}

// Opened without any tables, so the existence check's query fails. The report must name the
// failure and the schema hint, return false, and run no step after 0.
TEST(DemoData, DatabaseWithoutTablesReportsTheFailedCountAndReturnsFalse) {
    TempDir dir;
    auto db = DatabaseManager::open_independent(dir.file("bare.db"));
    FixedClock clock(kNow);
    MersenneRandomSource random(1);
    bool result = true;
    const std::string out = capture_report([&] { result = insert_demo_data(db, clock, random); });
    EXPECT_FALSE(result);
    EXPECT_NE(out.find("  ⚠️  查询失败："), std::string::npos) << out;
    EXPECT_NE(out.find("  请确认已先执行 init_database() 完成建表！\n"), std::string::npos);
    EXPECT_EQ(out.find("[Step 1/8]"), std::string::npos);
}

// Minutes are floored to 00 or 30 and the seconds and sub-second field are cleared. So
// 10:29:59.999999 still gives 10:00, and 23:59:59 gives 23:30.
TEST(DemoData, RoundedNowSetsMinutesDownToTheHalfHour) {
    const std::vector<std::pair<DateTime, DateTime>> cases = {
        {{2026, 9, 5, 10, 17, 42, 123}, {2026, 9, 5, 10, 0, 0, 0}},
        {{2026, 9, 5, 10, 29, 59, 999999}, {2026, 9, 5, 10, 0, 0, 0}},
        {{2026, 9, 5, 10, 30, 0, 0}, {2026, 9, 5, 10, 30, 0, 0}},
        {{2026, 9, 5, 23, 59, 59, 0}, {2026, 9, 5, 23, 30, 0, 0}},
        {{2026, 9, 5, 0, 0, 0, 0}, {2026, 9, 5, 0, 0, 0, 0}},
    };
    for (const auto& [now, rounded] : cases)
        EXPECT_EQ(demo_rounded_now(now), rounded) << now.timestamp_text();
}

// Expected values are rated × ratio: servers 0.7 at hours 9 and 20 and 0.4 at hours 8 and 21, air
// conditioners 0.8 by day and 0.5 at night, UPS 0.1 at any hour. Cooling tower and security use
// 0.5. For the three types tried, a missing, zero or negative rated power yields 1.25.
TEST(DemoData, PowerModelByTypeHourAndRatedPower) {
    // Every draw at the middle of its range: the ratio is the middle of the type's band, the factor 1.
    struct Case {
        const char* type;
        std::optional<double> rated;
        int hour;
        double expected;
    };
    const Case cases[] = {
        {"服务器", 4.0, 9, 2.8},     {"服务器", 4.0, 20, 2.8},           {"服务器", 4.0, 8, 1.6},
        {"服务器", 4.0, 21, 1.6},    {"精密空调", 20.0, 12, 16.0},       {"精密空调", 20.0, 3, 10.0},
        {"UPS主机", 80.0, 12, 8.0},  {"UPS主机", 80.0, 2, 8.0},          {"冷却塔", 8.0, 12, 4.0},
        {"安防系统", 1.5, 0, 0.75},  {"服务器", std::nullopt, 12, 1.25}, {"精密空调", 0.0, 12, 1.25},
        {"UPS主机", -5.0, 12, 1.25},
    };
    for (const auto& c : cases) {
        ConstantRandom mid(0.5);
        EXPECT_DOUBLE_EQ(demo_power(c.type, c.rated, c.hour, mid), c.expected)
            << c.type << " hour " << c.hour;
    }
    // Extreme draws: a server's ratio stays within 0.2..0.9 before the ±3 % factor.
    ConstantRandom low(0.0);
    // All-zero draws give the band floor times 0.97, rounded to 3 places: 10 × 0.2 × 0.97 = 1.94.
    EXPECT_DOUBLE_EQ(demo_power("服务器", 10.0, 2, low), round_to(10.0 * 0.2 * 0.97, 3));
    // The largest double below 1 is the highest draw a source over [0, 1) can return. The result
    // must come within 0.001 of 10 × 0.9 × 1.03 = 9.27.
    ConstantRandom high(std::nextafter(1.0, 0.0));
    EXPECT_NEAR(demo_power("服务器", 10.0, 12, high), 10.0 * 0.9 * 1.03, 0.001);
}

// round_fast must equal round_to exactly, sign of zero included, over 300000 values of magnitude
// 1e-6..1e6, with both signs and 0..4 digits.
TEST(DemoData, FastRoundingAgreesWithRoundTo) {
    std::mt19937_64 engine(2024);
    std::uniform_real_distribution<double> magnitude(-6, 6);
    std::uniform_int_distribution<int> digits(0, 4);
    int mismatches = 0;
    for (int i = 0; i < 300000; ++i) {
        const double x = (i % 2 ? -1 : 1) * std::pow(10.0, magnitude(engine));
        const int n = digits(engine);
        const double fast = detail::round_fast(x, n);
        const double exact = round_to(x, n);
        if (fast != exact || std::signbit(fast) != std::signbit(exact)) {
            if (++mismatches <= 5) ADD_FAILURE() << fmt::format("{:.17g} to {}: {} vs {}", x, n, fast, exact);
        }
    }
    EXPECT_EQ(mismatches, 0);
    // Ties and near-ties decided on the exact binary value, and values a tie-prone sum produces.
    for (double x :
         {2.675, 0.125, 0.375, 1.005, 999.995, -0.0001, -2.5, 0.5, 1.5, 1e-9, 123456.78905, 3e9, -0.0})
        for (int n = 0; n <= 4; ++n) {
            EXPECT_EQ(detail::round_fast(x, n), round_to(x, n)) << x << " to " << n;
            EXPECT_EQ(std::signbit(detail::round_fast(x, n)), std::signbit(round_to(x, n)))
                << x << " to " << n;
        }
    // A running sum of multiples of 0.0005 lands on and near 4-digit ties; it is checked after
    // every addition.
    double total = 0;
    for (int i = 0; i < 20000; ++i) {
        total += 0.0005 * (i % 7 + 1);
        ASSERT_EQ(detail::round_fast(total, 4), round_to(total, 4)) << fmt::format("{:.17g}", total);
    }
}

// Runs the executable's seed command twice in a sandbox. The first run creates 9 tables before
// seeding and ends with the printed return value. The second run prints only the skip lines, and
// the database file in the data dir still holds 57600 readings.
TEST(SeedEntry, SeedsOnceThenPrintsTheSkipLines) {
    ergovant::testing::ExeSandbox box;
    const auto first = box.run("seed");
    EXPECT_EQ(first.status, 0);
    EXPECT_NE(first.out.find("  建表完成：成功 9 张，失败 0 张\n"), std::string::npos) << first.out;
    EXPECT_LT(first.out.find("  建表完成"), first.out.find("  开始生成演示数据..."));
    EXPECT_NE(first.out.find("    能耗采集数据: 57600 条\n"), std::string::npos);
    const std::string tail = "\n\ninsert_demo_data() 返回值：True\n";
    ASSERT_GE(first.out.size(), tail.size());
    EXPECT_EQ(first.out.substr(first.out.size() - tail.size()), tail);

    const auto second = box.run("seed");
    EXPECT_EQ(second.status, 0);
    EXPECT_NE(second.out.find("  检测到数据库中已有 40 台设备数据，跳过演示数据插入。\n"
                              "  （如需重新生成，请先清空相关表后再运行本函数）\n"),
              std::string::npos)
        << second.out;
    EXPECT_EQ(second.out.find("[Step 1/8]"), std::string::npos);
    EXPECT_EQ(second.out.substr(second.out.size() - tail.size()), tail);
    auto db = DatabaseManager::open_independent((box.data_dir() / "energy_center.db").string());
    EXPECT_EQ(db->get_table_count("energy_data"), 57600);
}

// After seeding, today's energy on the dashboard is the power of today's readings times the time
// each stood for, within a tenth (the last reading counts its whole half hour, the clock is part
// way into it), and the cost and the carbon account count the very same kWh.
TEST(DemoData, TodaysEnergyIsPowerTimesTimeAndCostAndCarbonCountTheSame) {
    TempDir dir;
    auto db = make_test_db(dir);
    auto clock = std::make_shared<FixedClock>(kNow);
    MersenneRandomSource random(7);
    capture_report([&] { ASSERT_TRUE(insert_demo_data(db, *clock, random)); });

    const auto figures = EnergyOverview(db, clock).dashboard_figures(std::nullopt);
    ASSERT_TRUE(figures);
    const auto rows = sql_query(
        *db,
        "SELECT device_id, active_power, timestamp FROM energy_data WHERE timestamp >= '2026-09-05 00:00:00' "
        "ORDER BY device_id, timestamp");
    ASSERT_FALSE(rows.empty());
    double power_times_time = 0.0;
    // Each reading's power counts until the next reading of the same device, or until kNow for a
    // device's last reading. For example, a 3 kW reading at 09:30 counts 2862 s up to 10:17:42,
    // about 2.385 kWh.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto start = DateTime::parse_timestamp(*rows[i].get_text("timestamp"))->to_epoch_seconds();
        const bool next_same =
            i + 1 < rows.size() && rows[i + 1].get_int("device_id") == rows[i].get_int("device_id");
        const auto end =
            next_same ? DateTime::parse_timestamp(*rows[i + 1].get_text("timestamp"))->to_epoch_seconds()
                      : kNow.to_epoch_seconds();
        power_times_time += *rows[i].get_double("active_power") * static_cast<double>(end - start) / 3600.0;
    }
    EXPECT_NEAR(figures->today_energy, power_times_time, power_times_time * 0.1);
    EXPECT_GT(figures->today_energy, 1000.0) << "a centre of a few hundred kW over ten hours";

    // The cost's peak, valley and flat kWh must add up to the dashboard total within 0.02, and the
    // carbon account's kWh must match it within 1e-6.
    const DailyCost cost = CostCalculator(db, clock).calculate_daily_cost("2026-09-05");
    EXPECT_NEAR(cost.peak_kwh + cost.valley_kwh + cost.flat_kwh, figures->today_energy, 0.02);
    const CarbonRecord carbon = CarbonManager(db, clock).calculate_daily_carbon("2026-09-05");
    EXPECT_NEAR(carbon.electricity_kwh, figures->today_energy, 1e-6);
}
