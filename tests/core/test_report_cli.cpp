/*
 * Runs the built program's report command in a sandbox against a small SQLite fixture, and checks
 * its JSON, table and xlsx output, its exit codes and what it leaves on disk. SetUp gives each
 * TEST_F a fresh ExeSandbox and database. The report helper pins --db, --as-of and --format json,
 * so every figure is computed at 2026-03-15 10:00:00. The expected numbers follow from the fixture
 * rows: each reading stores power/120 as its energy, so the six readings of the day sum to 32/120
 * kWh. Bad command lines must exit with 2 and unusable databases with 1.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "exe_runner.h"
#include "store/db_manager.h"

using namespace ergovant;
using ergovant::testing::ExeSandbox;
using Json = nlohmann::json;

namespace {

// A small register with two collection cycles on 2026-03-15, read at 10:00 that day.
class ReportCli : public ::testing::Test {
protected:
    // Builds the fixture through the library rather than the program, so the database already
    // holds the full schema before any report opens it.
    void SetUp() override {
        db_path = box.dir().file("fixture.db");
        // The handle is local to SetUp and goes out of scope before any test runs the program, so
        // the program opens the file on its own.
        auto db = DatabaseManager::open_independent(db_path);
        ergovant::testing::capture_report([&] { init_database(db); });
        // The devices get ids 1 to 4 in this order, which the readings and the single-device alarm
        // rely on. Only SRV-B01 is offline, and it has no readings.
        sql_executemany(
            *db,
            "INSERT INTO devices (name, device_type, location, cabinet_id, rated_power, status, created_at) "
            "VALUES (?, ?, ?, ?, ?, ?, ?)",
            {{"SRV-A01", "服务器", "机房A", "TA-01", 4.0, "运行中", "2026-01-01 00:00:00"},
             {"AC-A01", "精密空调", "机房A", "AC-A01", 20.0, "运行中", "2026-01-01 00:00:00"},
             {"LT-B01", "照明系统", "机房B", "LT-B01", 2.0, "运行中", "2026-01-01 00:00:00"},
             {"SRV-B01", "服务器", "机房B", "TB-01", 5.0, "已离线", "2026-01-01 00:00:00"}});
        // Two cycles for devices 1 to 3. The later cycle (09:30) holds server 4.0, air conditioner
        // 10.0 and lighting 2.0 kW, which the location and PUE figures are taken from.
        std::vector<Params> readings;
        const double first[] = {3.0, 12.0, 1.0};
        const double second[] = {4.0, 10.0, 2.0};
        for (int d = 0; d < 3; ++d) {
            // The energy column is power/120, so each reading counts as 30 seconds at its power.
            // For example, 12.0 kW gives 0.1 kWh.
            readings.push_back(
                {d + 1, first[d], 0.0, 220.0, 1.0, 0.9, first[d] / 120, "2026-03-15 09:00:00"});
            readings.push_back(
                {d + 1, second[d], 0.0, 220.0, 1.0, 0.9, second[d] / 120, "2026-03-15 09:30:00"});
        }
        sql_executemany(*db,
                        "INSERT INTO energy_data (device_id, active_power, reactive_power, voltage, current, "
                        "power_factor, "
                        "energy_kwh, timestamp) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                        readings);
        // The only price plan, so it is the default. Both reading times fall in hour 9, which lies
        // inside the first peak range.
        sql_execute(
            *db,
            "INSERT INTO electricity_price (price_name, peak_price, valley_price, flat_price, peak_hours, "
            "valley_hours, is_default) VALUES ('测试方案', 1.2, 0.4, 0.8, '9-12,14-17,19-22', '23-7', 1)");
        sql_execute(*db,
                    "INSERT INTO system_config (config_key, config_value, description) VALUES "
                    "('carbon_factor', '0.5', 'x')");
        // One open alarm with no device, which is what alarms --unresolved must return with nulls.
        // The second alarm is resolved and dated the day before.
        sql_execute(*db,
                    "INSERT INTO alarm_records (alarm_type, alarm_level, device_id, alarm_content, status, "
                    "created_at) "
                    "VALUES ('PUE超标', '紧急', NULL, '全站 PUE 过高', '未处理', '2026-03-15 08:00:00')");
        sql_execute(
            *db,
            "INSERT INTO alarm_records (alarm_type, alarm_level, device_id, alarm_content, status, "
            "created_at, "
            "resolved_at) VALUES ('能耗突增', '严重', 1, 'SRV-A01 突增', '已处理', '2026-03-14 08:00:00', "
            "'2026-03-14 09:00:00')");
    }

    // Appends the database, the fixed moment and JSON output to the given arguments. A nonzero
    // status is reported with the arguments and stdout, and stdout must still parse as JSON,
    // otherwise the parse throws and fails the test.
    Json report(const std::string& args) {
        auto r =
            box.run("report " + args + " --db '" + db_path + "' --as-of '2026-03-15 10:00:00' --format json");
        EXPECT_EQ(r.status, 0) << args << "\n" << r.out;
        return Json::parse(r.out);
    }

    ExeSandbox box;
    std::string db_path;
};

}  // namespace

TEST_F(ReportCli, DashboardFigures) {
    const Json j = report("dashboard");
    // 3+12+1 plus 4+10+2 kW over the two cycles gives 32 kW, and 32/120 kWh.
    EXPECT_NEAR(j["get_today_energy"].get<double>(), 32.0 / 120, 1e-9);
    EXPECT_DOUBLE_EQ(j["get_rated_capacity"].get<double>(), 26.0);  // the offline server does not count
    ASSERT_EQ(j["get_power_by_location"].size(), 2u);
    EXPECT_EQ(j["get_power_by_location"][0]["location"], "机房A");
    // Room A in the latest cycle: server 4.0 + air conditioner 10.0 = 14.0 kW. Room B has only the
    // 2.0 kW lighting.
    EXPECT_DOUBLE_EQ(j["get_power_by_location"][0]["total_power"].get<double>(), 14.0);
    EXPECT_DOUBLE_EQ(j["get_power_by_location"][1]["total_power"].get<double>(), 2.0);
    // Total latest power of 16 kW over an IT power of 4 kW, the only server that has readings,
    // gives a PUE of 4.0.
    EXPECT_DOUBLE_EQ(j["calculate_current_pue"]["pue_value"].get<double>(), 4.0);
    EXPECT_DOUBLE_EQ(j["calculate_current_pue"]["it_power"].get<double>(), 4.0);
    EXPECT_EQ(j["get_pue_level"]["level_name"], "差");
    EXPECT_TRUE(j["get_today_carbon"].is_number());
    EXPECT_TRUE(j["get_this_month_cost"].is_number());
}

// A report only reads: with --db it creates nothing beside the program (no data folder, no log).
TEST_F(ReportCli, CreatesNothingBesideTheProgram) {
    namespace fs = std::filesystem;
    const auto listing = [&] {
        std::set<std::string> names;
        // Walks the whole sandbox tree, so a new file or folder at any depth changes the set.
        for (const auto& entry : fs::recursive_directory_iterator(box.dir().path())) {
            const auto name = entry.path().filename().string();
            // The database's own companions come and go with it.
            if (name.rfind(fs::path(db_path).filename().string(), 0) == 0) continue;
            names.insert(fs::relative(entry.path(), box.dir().path()).string());
        }
        return names;
    };
    const auto before = listing();
    // Runs five different reports, each of which must exit with 0 (checked inside report), before
    // the tree is compared again.
    for (const char* what : {"dashboard", "devices", "alarms", "pue", "carbon"}) report(what);
    EXPECT_EQ(listing(), before);
    EXPECT_FALSE(fs::exists(box.data_dir()));
}

// A file from before the roll-ups, in the rollback-journal mode another tool left it in: the report
// builds the roll-ups (one line on standard error), reads the same figures, and leaves the journal
// mode alone.
TEST_F(ReportCli, OlderFileGetsItsRollupsSaidInOneLineAndKeepsItsJournalMode) {
    {
        // Opened with keep_journal_mode so that this handle itself does not change the mode the
        // test is about to set.
        auto db = DatabaseManager::open_independent(db_path, /*keep_journal_mode=*/true);
        sql_execute_ddl(*db, "DROP TABLE energy_hourly");
        sql_execute_ddl(*db, "DROP TABLE energy_latest");
        // Dropping both roll-up tables and switching to DELETE mode recreates a file as an older
        // tool would have left it.
        ASSERT_EQ(db->set_pragma("PRAGMA journal_mode = DELETE"), "delete");
    }
    const std::string err = box.dir().file("err.txt");
    // Runs the program directly rather than through report, so that stderr goes to err.txt.
    auto r =
        box.run("report dashboard --db '" + db_path + "' --as-of '2026-03-15 10:00:00' --format json", err);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NEAR(Json::parse(r.out)["get_today_energy"].get<double>(), 32.0 / 120, 1e-9);
    std::ifstream in(err);
    const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The whole of stderr must be exactly this one line with its newline, with no other warnings.
    EXPECT_EQ(said, "提示：已为数据库补建能耗小时汇总表（只加快查询，不改动数据）\n");

    auto db = DatabaseManager::open_independent(db_path, /*keep_journal_mode=*/true);
    // The report must not have switched the file to another journal mode while building the
    // roll-ups.
    EXPECT_EQ(sql_query_one(*db, "PRAGMA journal_mode")->get_text("journal_mode"), "delete");
    EXPECT_TRUE(sql_query_one(*db, "SELECT 1 FROM sqlite_master WHERE name = 'energy_hourly'"));
    // A second report finds them in step and says nothing.
    EXPECT_EQ(box.run("report dashboard --db '" + db_path + "' --as-of '2026-03-15 10:00:00'", err).status,
              0);
    // The second run wrote to the same err.txt, so an empty file means nothing at all was said.
    std::ifstream again(err);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()), "");
}

TEST_F(ReportCli, CostAtTheFixedMoment) {
    // The date and months are explicit; the single month figure is left to its default.
    const Json j = report("cost --date 2026-03-15 --months 2026-02,2026-03");
    EXPECT_EQ(j["get_default_price"]["price_name"], "测试方案");
    EXPECT_EQ(j["calculate_daily_cost"]["date"], "2026-03-15");
    EXPECT_DOUBLE_EQ(j["calculate_daily_cost"]["peak_kwh"].get<double>(), 0.27);  // hour 9 is a peak hour
    EXPECT_DOUBLE_EQ(j["calculate_daily_cost"]["valley_kwh"].get<double>(), 0.0);
    const Json& hours = j["get_hourly_cost_breakdown"];
    ASSERT_EQ(hours.size(), 24u);
    EXPECT_EQ(hours[9]["period"], "peak");
    // The hourly figure keeps four decimals, so 32/120 = 0.26666… shows as 0.2667, while the daily
    // peak figure above keeps two (0.27).
    EXPECT_DOUBLE_EQ(hours[9]["kwh"].get<double>(), 0.2667);
    EXPECT_EQ(j["calculate_monthly_cost"]["month"], 3);  // this month by default
    EXPECT_TRUE(j["calculate_months_cost"].contains("2026-02"));
    EXPECT_TRUE(j["calculate_months_cost"].contains("2026-03"));
    // Thirty daily entries, the last being the --as-of date.
    EXPECT_EQ(j["get_cost_history"].size(), 30u);
    EXPECT_EQ(j["get_cost_history"].back()["date"], "2026-03-15");
}

TEST_F(ReportCli, EveryOtherReportHasItsOperations) {
    const Json pue = report("pue --days 2");
    // The keys 7 and 30 must both be present even though --days is 2.
    EXPECT_TRUE(pue["get_daily_avg_pue"].contains("7"));
    EXPECT_TRUE(pue["get_daily_avg_pue"].contains("30"));
    EXPECT_EQ(pue["get_pue_breakdown_by_device_type"]["breakdown"].size(), 5u);
    EXPECT_TRUE(pue["get_pue_optimization_suggestions"].is_array());

    // At 10:00 the fixture plan puts the valley strategy in a peak period. No temperature is
    // passed, so current_temperature must be null.
    const Json strategies = report("strategies --load 0.6");
    EXPECT_DOUBLE_EQ(strategies["execute_ac_temperature_strategy"]["load_rate"].get<double>(), 0.6);
    EXPECT_TRUE(strategies["execute_ac_temperature_strategy"]["current_temperature"].is_null());
    EXPECT_EQ(strategies["execute_valley_price_strategy"]["period"], "peak");  // 10:00
    EXPECT_EQ(strategies["get_savings_history"].size(), 7u);

    const Json carbon = report("carbon --days 3");
    // 0.5 is the carbon_factor row from system_config.
    EXPECT_DOUBLE_EQ(carbon["get_carbon_factor"].get<double>(), 0.5);
    // Only today's record exists, stored by this very report on the day's first request.
    ASSERT_EQ(carbon["get_carbon_history"].size(), 1u);
    EXPECT_EQ(carbon["get_carbon_history"][0]["date"], "2026-03-15");
    EXPECT_EQ(carbon["get_monthly_carbon_this_year"].size(), 12u);

    // The capacity must stay below the limit, as one of the bad command lines checks.
    const Json forecast = report("forecast --capacity 60 --limit 85");
    EXPECT_EQ(forecast["get_24h_history"].size(), 24u);
    EXPECT_DOUBLE_EQ(forecast["predict_capacity_warning"]["limit_percent"].get<double>(), 85.0);

    const Json open = report("alarms --unresolved");
    ASSERT_EQ(open["get_unresolved_alarms"].size(), 1u);
    EXPECT_TRUE(open["get_unresolved_alarms"][0]["device_id"].is_null());
    EXPECT_TRUE(open["get_unresolved_alarms"][0]["resolved_at"].is_null());
    // Without --unresolved both fixture alarms are listed.
    EXPECT_EQ(report("alarms")["get_all_alarms"].size(), 2u);

    const Json devices = report("devices");
    ASSERT_EQ(devices["get_all_devices"].size(), 4u);
    EXPECT_EQ(devices["get_all_devices"][0]["name"], "SRV-A01");
    // Devices are in insertion order: SRV-A01 consumed 3+4 kW over the two cycles, which is 7/120
    // kWh.
    EXPECT_NEAR(devices["get_all_devices"][0]["today_energy_kwh"].get<double>(), 7.0 / 120, 1e-9);
    const Json range = report("devices --from 2026-03-01 --to 2026-03-15");
    // Index 1 is the air conditioner: (12+10)/120 kWh over the range.
    EXPECT_NEAR(range["calculate_device_energy_range"][1]["energy_kwh"].get<double>(), 22.0 / 120, 1e-9);
}

TEST_F(ReportCli, StrategiesKeepNullColumnsAndAZeroBreakdownIsInteger) {
    {
        // Each insert must report one changed row; the second row has NULL in every text column.
        auto db = DatabaseManager::open_independent(db_path);
        ASSERT_EQ(sql_execute(
                      *db,
                      "INSERT INTO energy_strategy (strategy_name, strategy_type, is_enabled, config_json, "
                      "created_at) VALUES ('空调温度动态调节', '空调调节', 1, '{}', '2026-03-01 00:00:00')"),
                  1);
        ASSERT_EQ(
            sql_execute(*db,
                        "INSERT INTO energy_strategy (strategy_name, strategy_type, is_enabled, config_json, "
                        "created_at) VALUES (NULL, NULL, 1, NULL, NULL)"),
            1);
    }
    const Json j = report("strategies");
    const Json& listed = j["get_enabled_strategies"];
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["strategy_name"], "空调温度动态调节");
    EXPECT_EQ(listed[0]["config_json"], "{}");
    // Every NULL text column must come out as JSON null, not as an empty string.
    for (const char* key : {"strategy_name", "strategy_type", "config_json", "created_at"})
        EXPECT_TRUE(listed[1][key].is_null()) << key << " " << listed[1][key];
    // is_enabled must stay an integer 1, not a boolean.
    EXPECT_EQ(listed[1]["is_enabled"], 1);

    // By day with the air conditioner's 10 kW in the latest cycle the shares are computed fractions.
    const Json& shares = j["get_strategy_energy_saving_today"]["breakdown"];
    // At 10:00 only the air-conditioning share is nonzero. Even so, every share is a float, 100.0
    // and 0.0.
    EXPECT_TRUE(shares["空调调温"].is_number_float()) << shares;
    EXPECT_DOUBLE_EQ(shares["空调调温"].get<double>(), 100.0);
    EXPECT_TRUE(shares["服务器休眠"].is_number_float()) << shares;

    // 1 W of cooling saves less than 0.005 kWh a day: the total rounds to 0 and the shares are integer 0.
    sql_execute(*DatabaseManager::open_independent(db_path),
                "UPDATE energy_data SET active_power = 0.001 WHERE device_id = 2 AND timestamp = '2026-03-15 "
                "09:30:00'");
    const Json zero = report("strategies")["get_strategy_energy_saving_today"];
    // All three shares must then be integer 0, not 0.0, since there is no total to divide.
    EXPECT_EQ(zero["total_saving_kwh"].get<double>(), 0.0);
    ASSERT_EQ(zero["breakdown"].size(), 3u);
    for (const auto& [name, share] : zero["breakdown"].items()) {
        EXPECT_TRUE(share.is_number_integer()) << name << " " << share;
        EXPECT_EQ(share, 0) << name;
    }
}

TEST_F(ReportCli, TableIsTheDefaultAndXlsxIsWritten) {
    // No --format is given, so the table output is expected. The xlsx target lies in a subfolder,
    // out, that does not exist yet.
    auto r = box.run("report cost --db '" + db_path + "' --as-of '2026-03-15 10:00:00' --xlsx '" +
                     box.dir().file("out/电费") + "'");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("■ 日电费"), std::string::npos);
    // The stamp in the file name comes from --as-of (2026-03-15 10:00:00 becomes 20260315_100000),
    // and the folder is created for it.
    EXPECT_TRUE(std::filesystem::exists(box.dir().path() / "out" / "电费_20260315_100000.xlsx")) << r.out;
}

// Each report that offers --xlsx writes its own layout, named with the stamp of the moment.
TEST_F(ReportCli, EveryXlsxReportWritesItsLayout) {
    // Each case pairs arguments with the base file name and the sheet names, comma-joined in
    // workbook order.
    const struct {
        std::string args, file, sheets;
    } cases[] = {
        {"carbon", "碳排放", "汇总,明细"},
        {"alarms", "告警", "告警记录"},
        {"devices --from 2026-03-14 --to 2026-03-15", "能耗", "汇总,明细"},
    };
    for (const auto& c : cases) {
        auto r = box.run("report " + c.args + " --db '" + db_path +
                         "' --as-of '2026-03-15 10:00:00' --xlsx '" + box.dir().file(c.file) + "'");
        EXPECT_EQ(r.status, 0) << c.args << "\n" << r.out;
        const auto written = box.dir().path() / (c.file + "_20260315_100000.xlsx");
        // The program must print the full path of the workbook it wrote.
        EXPECT_NE(r.out.find(written.string()), std::string::npos) << r.out;
        // Reads the workbook back with openpyxl under /usr/bin/python3 and prints its sheet names
        // comma-joined, followed by a newline.
        const std::string read_back =
            ergovant::testing::run_command(
                "/usr/bin/python3 -c 'import openpyxl, sys; "
                "print(\",\".join(openpyxl.load_workbook(sys.argv[1]).sheetnames))' '" +
                written.string() + "'")
                .out;
        EXPECT_EQ(read_back, c.sheets + "\n") << c.args;
    }
}

TEST_F(ReportCli, BadCommandLinesExitTwoAndWriteNothing) {
    // Most cases include a valid --db. The case with empty arguments has none, and its error must
    // name dashboard.
    const std::string db = " --db '" + db_path + "'";
    struct Case {
        std::string args;
        std::string must_name;
    };
    // Each case pairs a bad command line with a piece of text that its single stderr line must
    // contain.
    const Case cases[] = {
        {"cost --date 2026-02-30" + db, "2026-02-30"},
        {"cost --month 2026-13" + db, "2026-13"},
        {"cost --months 2026-01,2026-1x" + db, "2026-1x"},
        {"pue --days 0" + db, "'0'"},
        {"pue --days abc" + db, "abc"},
        {"weather" + db, "weather"},
        {"pue --colour red" + db, "--colour"},
        {"alarms --days 3" + db, "--days"},
        {"dashboard --as-of 2026-03-15" + db, "2026-03-15"},
        {"devices --from 2026-03-01" + db, "--to"},
        {"", "dashboard"},
        // Out of range: refused by name, value and allowed range, never bent into range.
        {"strategies --load 1.5" + db, "--load 的取值超出范围：'1.5'，允许范围为 [0, 1]"},
        {"strategies --load -0.1" + db, "'-0.1'"},
        {"forecast --limit 0" + db, "--limit 的取值超出范围：'0'，允许范围为 (0, 100]"},
        {"forecast --capacity -10" + db, "--capacity 的取值超出范围：'-10'"},
        {"forecast --capacity 1e308" + db, "'1e308'"},
        {"forecast --capacity 90 --limit 85" + db, "应小于 --limit"},
        {"cost --days 999999" + db, "--days 的取值超出范围：'999999'，允许范围为 [1, 3660]"},
        {"dashboard --as-of '9999-12-31 23:59:59'" + db, "--as-of 的取值超出范围"},
        {"cost --month 0001-01" + db, "--month 的取值超出范围"},
    };
    // The modification time is taken before any case runs, so that no case may touch the file.
    const auto before = std::filesystem::last_write_time(db_path);
    for (const auto& c : cases) {
        const std::string err = box.dir().file("err.txt");
        auto r = box.run("report " + c.args, err);
        // Exit code 2 with empty stdout for every case; the err.txt from the previous case is
        // replaced each time.
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_TRUE(r.out.empty()) << c.args;
        std::ifstream in(err);
        std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(line.find(c.must_name), std::string::npos) << c.args << " -> " << line;
        // Exactly one newline, so the error is one line and nothing else.
        EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
    }
    EXPECT_EQ(std::filesystem::last_write_time(db_path), before);
    // Not even the program's data folder may be created by a rejected run.
    EXPECT_FALSE(std::filesystem::exists(box.data_dir())) << "not even the data folder";
}

TEST_F(ReportCli, UnusableDatabasesExitOneWithoutCreatingAFile) {
    const std::string missing = box.dir().file("nope.db");
    // A path that does not exist must not be created as an empty database.
    EXPECT_EQ(box.run("report dashboard --db '" + missing + "'").status, 1);
    EXPECT_FALSE(std::filesystem::exists(missing));

    const std::string text = box.dir().file("notes.db");
    // More than sixteen bytes of text, so the file is at least the length of an SQLite header but
    // is not one.
    std::ofstream(text) << "this is not a database, only some text of more than sixteen bytes";
    EXPECT_EQ(box.run("report dashboard --db '" + text + "'").status, 1);

    const std::string partial = box.dir().file("partial.db");
    {
        // A real database that has only a devices table; the alarms report must then name the
        // table it needs.
        auto db = DatabaseManager::open_independent(partial);
        sql_execute(*db, "CREATE TABLE devices (id INTEGER PRIMARY KEY, name TEXT)");
    }
    const std::string err = box.dir().file("err.txt");
    EXPECT_EQ(box.run("report alarms --db '" + partial + "'", err).status, 1);
    std::ifstream in(err);
    std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(line.find("alarm_records"), std::string::npos) << line;
}

TEST(ReportCliHelp, ListsEveryReportWithAnExample) {
    ExeSandbox box;
    // Runs without a database. Every report name must appear in an example that starts with
    // ergovant report.
    auto r = box.run("report --help");
    EXPECT_EQ(r.status, 0);
    for (const char* what :
         {"dashboard", "pue", "strategies", "cost", "carbon", "forecast", "alarms", "devices"})
        EXPECT_NE(r.out.find(std::string("ergovant report ") + what), std::string::npos) << what;
}
