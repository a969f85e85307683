/*
 * Runs ReadingImporter end to end against a fixture database that holds three devices and two
 * stored readings. Each test writes a CSV file into a temporary directory, calls import_file, and
 * then checks three things: the ImportResult counters, the rejected rows with their line numbers
 * and reasons, and what actually landed in energy_data. Results are also passed to
 * import_report_text, and its text is searched for the totals. Several tests compare runs that
 * differ only in dry_run, chunk_rows or a progress callback, to show these options change nothing
 * in the counts. The last test checks CsvReader and is_valid_utf8 directly.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "base/csv_reader.h"
#include "core/reading_import.h"
#include "store/db_manager.h"
#include "store/energy_rollup.h"
#include "test_support.h"

using namespace ergovant;
using ergovant::testing::TempDir;

namespace {

// Three devices, one of them with two stored readings on 2026-03-01.
class ReadingImport : public ::testing::Test {
protected:
    // Device 3's name has embedded quotes and a space, so a test can reach it only through CSV
    // quote doubling. Devices 1 and 2 are matched by name or by id. Device 1's readings at
    // 10:00:00 and 10:00:30 are the ones later rows collide with as stored duplicates, and the
    // ones the energy test uses as earlier readings.
    void SetUp() override {
        db = ergovant::testing::make_test_db(dir);
        sql_executemany(*db, "INSERT INTO devices (id, name, device_type, rated_power) VALUES (?, ?, ?, ?)",
                        {{1, "SRV-01", "服务器", 10.0},
                         {2, "AC-01", "精密空调", 40.0},
                         {3, "机柜 \"B\"", "服务器", 8.0}});
        sql_executemany(
            *db,
            "INSERT INTO energy_data (device_id, active_power, energy_kwh, timestamp) VALUES (?, ?, ?, ?)",
            {{1, 6.0, 0.05, "2026-03-01 10:00:00"}, {1, 6.0, 0.05, "2026-03-01 10:00:30"}});
    }

    std::string write(const std::string& name, const std::string& text) {
        const std::string path = dir.file(name);
        // Binary mode writes the BOM and \r\n bytes exactly as given, so the tests of line endings
        // see them unchanged.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // A chunk_rows of 0 leaves chunking to the importer. dry_run defaults to false, so every test
    // writes unless it asks otherwise.
    ImportResult import(const std::string& path, bool dry_run = false, std::size_t chunk_rows = 0) {
        ImportOptions options;
        options.dry_run = dry_run;
        options.chunk_rows = chunk_rows;
        return ReadingImporter(*db).import_file(path, options);
    }

    std::int64_t readings() {
        // value_or(-1) turns a missing count into a plain mismatch instead of an exception.
        return sql_query_one(*db, "SELECT COUNT(*) AS n FROM energy_data")->get_int("n").value_or(-1);
    }

    // The lookup matches the exact stored timestamp text. A row whose time was written with
    // slashes, a T or no seconds is only found if the importer stored it in the full HH:MM:SS
    // form.
    std::optional<Row> reading(std::int64_t device, const std::string& at) {
        return sql_query_one(*db, "SELECT * FROM energy_data WHERE device_id = ? AND timestamp = ?",
                             {device, at});
    }

    TempDir dir;
    std::shared_ptr<DatabaseManager> db;
};

TEST_F(ReadingImport, GoodBadAndDuplicateRowsAndASecondImportAddsNothing) {
    const std::string path = write("mixed.csv",
                                   "device,timestamp,active_power,voltage,energy_kwh\n"
                                   "SRV-01,2026-03-01 10:01:00,8.5,220.5,0.07\n"  // 2 imported
                                   "1,2026-03-01 10:00:30,6,,\n"                  // 3 stored already
                                   "AC-01,2026-03-01 10:00:00,30,,0.25\n"         // 4 imported
                                   "NOPE,2026-03-01 10:00:00,3,,\n"               // 5 unknown device
                                   "AC-01,2026-03-01 10:00:00,31,,0.3\n"          // 6 repeat in the file
                                   "\n"                                           // blank: not a row
                                   "2,2026-03-01 10:01:00,-1,,\n"                 // 8 negative power
                                   "2,2026-03-01 10:01:30,29,,0.24\n");           // 9 imported
    const ImportResult first = import(path);
    EXPECT_EQ(first.failure, ImportResult::Failure::None) << first.error;
    EXPECT_EQ(first.rows_read, 7);
    EXPECT_EQ(first.imported, 3);
    EXPECT_EQ(first.duplicates_stored, 1);
    EXPECT_EQ(first.duplicates_in_file, 1);
    EXPECT_EQ(first.rejected, 2);
    ASSERT_EQ(first.rejected_rows.size(), 2u);
    EXPECT_EQ(first.rejected_rows[0].line, 5);
    EXPECT_EQ(first.rejected_rows[0].reason, "未知设备：NOPE");
    EXPECT_EQ(first.rejected_rows[1].line, 8);
    EXPECT_EQ(first.rejected_rows[1].reason, "有功功率为负数：-1");
    // Exit status 1 means the file was read but some rows were rejected. A failure to read the
    // file at all gives 2, as a later test checks.
    EXPECT_EQ(first.exit_status(), 1);
    // 2 readings from SetUp plus 3 imported gives 5.
    EXPECT_EQ(readings(), 5);
    // The first of the repeated rows is the one stored, with its values; an empty cell is NULL.
    const auto ac = reading(2, "2026-03-01 10:00:00");
    ASSERT_TRUE(ac);
    EXPECT_EQ(ac->get_double("active_power"), 30.0);
    EXPECT_EQ(ac->get_double("energy_kwh"), 0.25);
    EXPECT_FALSE(ac->get_double("voltage"));
    EXPECT_EQ(reading(1, "2026-03-01 10:01:00")->get_double("voltage"), 220.5);

    // On the second run, the three rows imported by the first run join the row already stored, so
    // there are 4 stored duplicates. The in-file repeat and the two rejects are counted exactly as
    // before, and nothing is written.
    const ImportResult second = import(path);
    EXPECT_EQ(second.imported, 0);
    EXPECT_EQ(second.duplicates_stored, 4);
    EXPECT_EQ(second.duplicates_in_file, 1);
    EXPECT_EQ(second.rejected, 2);
    EXPECT_EQ(readings(), 5);

    const std::string report = import_report_text(second, "mixed.csv");
    EXPECT_NE(report.find("已导入：0"), std::string::npos) << report;
    // The report adds both kinds of duplicate: 4 stored plus 1 in-file gives 5.
    EXPECT_NE(report.find("跳过重复：5（数据库中已有 4，文件内重复 1）"), std::string::npos) << report;
    EXPECT_NE(report.find("第 5 行：未知设备：NOPE"), std::string::npos) << report;
}

// The header has six columns, so the first case's four fields are rejected for their count. Case i
// sits on file line i + 2.
TEST_F(ReadingImport, EachFaultOfARowIsRejectedWithItsLineAndReason) {
    struct Case {
        const char* row;
        const char* reason;
    };
    // Every other row is valid apart from one bad field. A time without seconds is accepted, so
    // the 0.9x row is rejected for its power factor. 1e999 parses to infinity and is reported as
    // not finite. The last case opens a quote that never closes before end of file.
    const Case cases[] = {
        {"SRV-01,2026-03-02 10:00:00,5,220", "字段数为 4，应为 6（与表头相同）"},
        {",2026-03-02 10:00:00,5,220,1,0.9", "缺少设备"},
        {"99,2026-03-02 10:00:00,5,220,1,0.9", "未知设备：99"},
        {"SRV-01,,5,220,1,0.9", "缺少时间"},
        {"SRV-01,02.03.2026 10:00,5,220,1,0.9", "时间格式无效：02.03.2026 10:00（应为 YYYY-MM-DD HH:MM:SS）"},
        {"SRV-01,2026-03-02 10:00:00.5,5,220,1,0.9",
         "时间格式无效：2026-03-02 10:00:00.5（应为 YYYY-MM-DD HH:MM:SS）"},
        {"SRV-01,2026-03-02 10:00,5,220,1,0.9x", "功率因数不是数字：0.9x"},
        {"SRV-01,2026-02-29 10:00:00,5,220,1,0.9", "日期或时间不存在：2026-02-29 10:00:00"},
        {"SRV-01,2026-03-02 24:00:00,5,220,1,0.9", "日期或时间不存在：2026-03-02 24:00:00"},
        {"SRV-01,2026-03-02 10:00:00,,220,1,0.9", "缺少有功功率"},
        {"SRV-01,2026-03-02 10:00:00,abc,220,1,0.9", "有功功率不是数字：abc"},
        {"SRV-01,2026-03-02 10:00:00,inf,220,1,0.9", "有功功率不是有限数值：inf"},
        {"SRV-01,2026-03-02 10:00:00,nan,220,1,0.9", "有功功率不是有限数值：nan"},
        {"SRV-01,2026-03-02 10:00:00,1e999,220,1,0.9", "有功功率不是有限数值：1e999"},
        {"SRV-01,2026-03-02 10:00:00,-0.5,220,1,0.9", "有功功率为负数：-0.5"},
        {"SRV-01,2026-03-02 10:00:00,5,-220,1,0.9", "电压为负数：-220"},
        {"SRV-01,2026-03-02 10:00:00,5,220,1,1.5", "功率因数超出 [-1, 1]：1.5"},
        {"SRV-01,2026-03-02 10:00:00,5,220,1,-1.01", "功率因数超出 [-1, 1]：-1.01"},
        {"SRV-01,\"2026-03-02 10:00:00,5,220,1,0.9", "引号未闭合"},
    };
    std::string text = "device,time,power,voltage,current,pf\n";
    for (const Case& c : cases) text += std::string(c.row) + "\n";
    const ImportResult r = import(write("bad.csv", text));
    EXPECT_EQ(r.imported, 0);
    EXPECT_EQ(readings(), 2);
    ASSERT_EQ(r.rejected, static_cast<std::int64_t>(std::size(cases)));
    // rejected counts every reject, while rejected_rows stops at MAX_LISTED.
    ASSERT_EQ(r.rejected_rows.size(), std::min<std::size_t>(std::size(cases), ImportResult::MAX_LISTED));
    for (std::size_t i = 0; i < r.rejected_rows.size(); ++i) {
        EXPECT_EQ(r.rejected_rows[i].line, static_cast<std::int64_t>(i + 2));
        EXPECT_EQ(r.rejected_rows[i].reason, cases[i].reason) << cases[i].row;
    }

    // Past twenty the rest are counted, not listed.
    std::string many = "device,time,power\n";
    for (int i = 0; i < 25; ++i) many += "NOPE,2026-03-02 10:00:00,1\n";
    many += "SRV-01,2026-03-02 10:00:00,1\n";
    const ImportResult counted = import(write("many.csv", many));
    EXPECT_EQ(counted.rejected, 25);
    EXPECT_EQ(counted.rejected_rows.size(), 20u);
    EXPECT_EQ(counted.rejected_rows.back().line, 21);
    EXPECT_EQ(counted.imported, 1);
    EXPECT_NE(import_report_text(counted, "many.csv").find("……另有 5 行被拒绝"), std::string::npos);
}

// The file tests several formats at once: a BOM, a ';' separator, CRLF line ends, Chinese header
// names with units in both kinds of parenthesis, and an extra remark column. None of these stops a
// row from importing. Times with slashes, a T separator, unpadded fields or no seconds are all
// accepted.
TEST_F(ReadingImport, SemicolonsBomCrlfQuotesAndAChineseHeaderWithUnits) {
    const std::string path = write("bms.csv",
                                   "\xEF\xBB\xBF"
                                   "设备名称;采集时间;有功功率(kW);功率因数;电量（kWh）;备注\r\n"
                                   "\"机柜 \"\"B\"\"\";2026/03/02 08:05;4,5;0.95;0.1;\"a; b\"\r\n"
                                   "AC-01;2026-03-02T08:05:30;12.5;;0.1;\"two\r\nlines\"\r\n"
                                   " 1 ;2026/3/2 8:06:00;3;-0.5;0.2;\r\n");
    const ImportResult r = import(path);
    EXPECT_EQ(r.failure, ImportResult::Failure::None) << r.error;
    EXPECT_EQ(r.imported, 2);
    ASSERT_EQ(r.rejected_rows.size(), 1u);
    // A comma is no decimal point here.
    EXPECT_EQ(r.rejected_rows[0].line, 2);
    EXPECT_EQ(r.rejected_rows[0].reason, "有功功率不是数字：4,5");
    EXPECT_EQ(reading(2, "2026-03-02 08:05:30")->get_double("active_power"), 12.5);
    // A quoted line break belongs to its field: the next record is line 5.
    const auto one = reading(1, "2026-03-02 08:06:00");
    ASSERT_TRUE(one);
    // The cell " 1 " is trimmed and matched to device id 1. A power factor of -0.5 lies inside
    // [-1, 1].
    EXPECT_EQ(one->get_double("power_factor"), -0.5);

    // This is an English header with a bracketed unit. The doubled quotes inside the quoted name
    // resolve to device 3's name, and the time without seconds is stored with :00.
    const std::string quoted = write("quoted.csv",
                                     "Device Name,Time,Active Power [kW]\n"
                                     "\"机柜 \"\"B\"\"\",2026-03-02 09:00,4.5\n");
    const ImportResult q = import(quoted);
    EXPECT_EQ(q.imported, 1) << (q.rejected_rows.empty() ? q.error : q.rejected_rows[0].reason);
    EXPECT_TRUE(reading(3, "2026-03-02 09:00:00"));
}

TEST_F(ReadingImport, AFileThatCannotBeReadWritesNothingAndSaysWhy) {
    struct Case {
        const char* name;
        std::string text;
        const char* error;
    };
    // In twice.csv, two header names map to the same column, and that is a file error. In
    // no-columns.csv all three required columns are named, in device, time, power order.
    const Case cases[] = {
        {"empty.csv", "", "文件为空，没有表头行"},
        {"no-power.csv", "设备,时间,电压\nSRV-01,2026-03-02 10:00:00,220\n",
         "表头缺少必需的列：有功功率（active_power）"},
        {"no-columns.csv", "a;b\n1;2\n",
         "表头缺少必需的列：设备（device）、时间（timestamp）、有功功率（active_power）"},
        {"twice.csv", "device,device_id,time,power\n", "表头中“device”与“device_id”是同一列（设备）"},
        // 设备,时间,功率 in GBK.
        {"gbk.csv", "\xc9\xe8\xb1\xb8,\xca\xb1\xbc\xe4,\xb9\xa6\xc2\xca\n", "文件不是 UTF-8 编码（第 1 行）"},
        {"gbk-row.csv", "device,time,power\nSRV-01,2026-03-02 10:00:00,1\n\xc9\xe8,2026-03-02 10:00:00,1\n",
         "文件不是 UTF-8 编码（第 3 行）"},
    };
    for (const Case& c : cases) {
        const ImportResult r = import(write(c.name, c.text));
        EXPECT_EQ(r.failure, ImportResult::Failure::File) << c.name;
        EXPECT_NE(r.error.find(c.error), std::string::npos) << c.name << ": " << r.error;
        EXPECT_EQ(r.exit_status(), 2) << c.name;
    }
    EXPECT_EQ(readings(), 2);
    // A path that does not exist also exits with 2 and gets a message of its own.
    const ImportResult missing = import(dir.file("absent.csv"));
    EXPECT_EQ(missing.exit_status(), 2);
    EXPECT_NE(missing.error.find("文件不存在"), std::string::npos) << missing.error;
}

// Worked example: the 10:01:30 row follows the stored 10:00:30 reading, so its energy is 36 kW ×
// 60 s / 3600 = 0.6 kWh. A reading with nothing earlier for its device gets a 30-second interval.
// A given energy is kept as given and still serves as the next reading's previous reading.
TEST_F(ReadingImport, EnergyWithoutAFigureIsPowerTimesTheIntervalToTheDevicesPreviousReading) {
    // Unsorted on purpose: the previous reading is the previous in time, not in the file.
    const std::string path = write("energy.csv",
                                   "device,time,power,energy\n"
                                   "SRV-01,2026-03-01 10:05:30,12,\n"    // 4 min after 10:01:30 (in the file)
                                   "SRV-01,2026-03-01 10:01:30,36,\n"    // 60 s after 10:00:30 (stored)
                                   "SRV-01,2026-03-01 13:00:00,12,\n"    // hours after 10:05:30: one hour
                                   "SRV-01,2026-03-01 09:59:00,6,\n"     // nothing before it: 30 s
                                   "AC-01,2026-03-01 08:00:20,20,\n"     // 20 s after 08:00:00
                                   "AC-01,2026-03-01 08:00:00,24,\n"     // the device's first: 30 s
                                   "AC-01,2026-03-01 08:01:00,24,0.5\n"  // given: kept
                                   "AC-01,2026-03-01 08:02:00,24,\n");   // 60 s after the given one
    const ImportResult r = import(path);
    ASSERT_EQ(r.imported, 8) << (r.rejected_rows.empty() ? r.error : r.rejected_rows[0].reason);
    // Of the eight rows only the 08:01:00 row carries its own figure, so 7 energies are computed.
    EXPECT_EQ(r.energy_computed, 7);
    const auto energy = [&](std::int64_t device, const char* at) {
        const auto row = reading(device, at);
        return row ? row->get_double("energy_kwh").value_or(-1) : -1.0;
    };
    EXPECT_DOUBLE_EQ(energy(1, "2026-03-01 10:01:30"), 36 * 60 / 3600.0);
    EXPECT_DOUBLE_EQ(energy(1, "2026-03-01 10:05:30"), 12 * 240 / 3600.0);
    // The gap from 10:05:30 to 13:00:00 is almost three hours, but the result is 12 kW × 1 h. The
    // interval is therefore capped at one hour.
    EXPECT_DOUBLE_EQ(energy(1, "2026-03-01 13:00:00"), 12.0);
    // 09:59:00 comes before every reading of device 1, so it gets the 30-second default: 6 × 30 /
    // 3600 = 0.05.
    EXPECT_DOUBLE_EQ(energy(1, "2026-03-01 09:59:00"), 6 * 30 / 3600.0);
    EXPECT_DOUBLE_EQ(energy(2, "2026-03-01 08:00:00"), 24 * 30 / 3600.0);
    EXPECT_DOUBLE_EQ(energy(2, "2026-03-01 08:00:20"), 20 * 20 / 3600.0);
    EXPECT_DOUBLE_EQ(energy(2, "2026-03-01 08:01:00"), 0.5);
    EXPECT_DOUBLE_EQ(energy(2, "2026-03-01 08:02:00"), 24 * 60 / 3600.0);
    // The stored readings keep their own energy.
    EXPECT_DOUBLE_EQ(energy(1, "2026-03-01 10:00:30"), 0.05);
}

// The 10:00:00 row collides with a stored reading, the second 10:01:00 repeats the first, and
// "bad" is rejected. That leaves 2 rows to import, 2 duplicates and 1 reject.
TEST_F(ReadingImport, ADryRunReportsWhatARealRunDoesAndWritesNothing) {
    const std::string path = write("dry.csv",
                                   "device,time,power\n"
                                   "SRV-01,2026-03-01 10:00:00,5\n"
                                   "SRV-01,2026-03-01 10:01:00,5\n"
                                   "SRV-01,2026-03-01 10:01:00,7\n"
                                   "AC-01,2026-03-01 10:01:00,20\n"
                                   "AC-01,bad,20\n");
    // Serialises every row of energy_hourly, so any change a dry run made to the roll-ups would
    // show up as different text.
    const auto hourly = [&] {
        std::string text;
        for (const Row& row : sql_query(*db, "SELECT * FROM energy_hourly ORDER BY hour, device_id"))
            for (std::size_t i = 0; i < row.size(); ++i)
                text += value_repr(row[i]) + (i + 1 < row.size() ? "," : "\n");
        return text;
    };
    const auto hourly_before = hourly();
    const ImportResult dry = import(path, /*dry_run=*/true);
    EXPECT_TRUE(dry.dry_run);
    EXPECT_EQ(readings(), 2);
    EXPECT_EQ(hourly(), hourly_before);
    EXPECT_NE(import_report_text(dry, "dry.csv").find("可导入：2"), std::string::npos);

    const ImportResult real = import(path);
    EXPECT_EQ(readings(), 4);
    // Each counter from the dry run must equal the real run's counter.
    for (const auto& [d, r] : {std::pair{dry.imported, real.imported},
                               {dry.duplicates_stored, real.duplicates_stored},
                               {dry.duplicates_in_file, real.duplicates_in_file},
                               {dry.rejected, real.rejected},
                               {dry.energy_computed, real.energy_computed}})
        EXPECT_EQ(d, r);
    EXPECT_EQ(real.imported, 2);
    EXPECT_EQ(real.duplicates(), 2);
}

TEST_F(ReadingImport, ChunksOfTwoRowsGiveWhatOneChunkGives) {
    // Repeats and intervals across chunk boundaries, in a dry run (nothing stored between chunks)
    // and in a real one.
    const std::string path = write("chunks.csv",
                                   "device,time,power\n"
                                   "AC-01,2026-03-01 08:00:00,36\n"
                                   "AC-01,2026-03-01 08:01:00,36\n"
                                   "AC-01,2026-03-01 08:01:00,99\n"
                                   "SRV-01,2026-03-01 10:00:30,6\n"
                                   "SRV-01,2026-03-01 10:00:30,6\n"
                                   "AC-01,2026-03-01 08:03:00,36\n"
                                   "AC-01,2026-03-01 08:03:00,99\n");
    const ImportResult dry = import(path, true, 2);
    const ImportResult real = import(path, false, 2);
    for (const ImportResult* r : {&dry, &real}) {
        EXPECT_EQ(r->imported, 3);
        EXPECT_EQ(r->duplicates_stored, 1);
        EXPECT_EQ(r->duplicates_in_file, 3);
    }
    // The lookups read the database as the real run left it.
    const auto energy = [&](const char* at) { return reading(2, at)->get_double("energy_kwh").value_or(-1); };
    EXPECT_DOUBLE_EQ(energy("2026-03-01 08:00:00"), 36 * 30 / 3600.0);
    EXPECT_DOUBLE_EQ(energy("2026-03-01 08:01:00"), 36 * 60 / 3600.0);
    // 08:03:00 follows 08:01:00 from an earlier chunk, not the rejected repeat: 36 × 120 / 3600 =
    // 1.2.
    EXPECT_DOUBLE_EQ(energy("2026-03-01 08:03:00"), 36 * 120 / 3600.0);
}

// The device is deleted after rows are checked but before they are written. Its two rows become
// rejects with a "deleted" reason, and only the SRV-01 row is stored: 2 + 1 = 3.
TEST_F(ReadingImport, ADeviceDeletedWhileTheFileIsReadTakesItsRowsWithIt) {
    const std::string path = write("deleted.csv",
                                   "device,time,power\n"
                                   "AC-01,2026-03-01 08:00:00,36\n"
                                   "SRV-01,2026-03-01 08:00:00,6\n"
                                   "AC-01,2026-03-01 08:01:00,36\n");
    ImportOptions options;
    // The moment the file has been read and checked, the window deletes the device.
    options.progress = [&](int percent) {
        if (percent == 30) sql_execute(*db, "DELETE FROM devices WHERE id = 2");
    };
    const ImportResult r = ReadingImporter(*db).import_file(path, options);
    EXPECT_EQ(r.imported, 1);
    EXPECT_EQ(r.rejected, 2);
    ASSERT_EQ(r.rejected_rows.size(), 2u);
    EXPECT_EQ(r.rejected_rows[0].line, 2);
    EXPECT_EQ(r.rejected_rows[0].reason, "设备已被删除：2");
    EXPECT_EQ(sql_query_one(*db, "SELECT COUNT(*) AS n FROM energy_data WHERE device_id = 2")->get_int("n"),
              0);
    EXPECT_EQ(readings(), 3);
}

// Readings every 7 minutes from 09:00:15 give m = 0, 7, …, 175: 26 times for each of 2 devices, so
// 52 rows. Every m divisible by 3 carries an energy of 0.01. Power is 3 + m % 5 + d; for m = 7 and
// d = 1 that is 6. Hour 10 also holds device 1's stored readings.
TEST_F(ReadingImport, TheHourlyRollupsAreInStepAfterAnImport) {
    std::string text = "device,time,power,energy\n";
    // Two devices over three hours, crossing the stored readings' hour, some energies given.
    for (int m = 0; m < 180; m += 7)
        for (int d = 1; d <= 2; ++d)
            text += fmt::format("{},2026-03-01 {:02d}:{:02d}:15,{},{}\n", d, 9 + m / 60, m % 60,
                                3 + m % 5 + d, m % 3 == 0 ? "0.01" : "");
    const ImportResult r = import(write("hours.csv", text));
    ASSERT_EQ(r.rejected, 0);
    ASSERT_GT(r.imported, 40);

    // Nothing for the start-up check to rebuild, and each roll-up equals the sums of the readings.
    const RollupCheck check = ensure_energy_rollups(*db);
    // rebuilt being false shows the import itself left the roll-ups in step.
    EXPECT_FALSE(check.rebuilt) << check.reason;
    EXPECT_FALSE(check.failed);
    // substr(timestamp, 1, 13) keeps "YYYY-MM-DD HH", the same key that energy_hourly.hour holds.
    // TOTAL gives 0.0 where every energy in a group is NULL.
    const auto direct = sql_query(
        *db,
        "SELECT substr(timestamp, 1, 13) AS hour, device_id, COUNT(*) AS n, TOTAL(active_power) AS p, "
        "TOTAL(energy_kwh) AS e FROM energy_data GROUP BY hour, device_id ORDER BY hour, device_id");
    const auto rolled = sql_query(*db,
                                  "SELECT hour, device_id, readings AS n, power_sum AS p, energy_sum AS e "
                                  "FROM energy_hourly ORDER BY hour, "
                                  "device_id");
    ASSERT_EQ(direct.size(), rolled.size());
    for (std::size_t i = 0; i < direct.size(); ++i) {
        EXPECT_EQ(direct[i].get_text("hour"), rolled[i].get_text("hour"));
        EXPECT_EQ(direct[i].get_int("device_id"), rolled[i].get_int("device_id"));
        EXPECT_EQ(direct[i].get_int("n"), rolled[i].get_int("n"));
        EXPECT_NEAR(*direct[i].get_double("p"), *rolled[i].get_double("p"), 1e-9);
        EXPECT_NEAR(*direct[i].get_double("e"), *rolled[i].get_double("e"), 1e-9);
    }
    const auto totals =
        sql_query(*db, "SELECT hour, SUM(energy_sum) AS e FROM energy_hourly GROUP BY hour ORDER BY hour");
    // energy_hour_total must equal, hour by hour, the sum over devices in energy_hourly.
    const auto kept = sql_query(*db, "SELECT hour, energy_sum AS e FROM energy_hour_total ORDER BY hour");
    ASSERT_EQ(totals.size(), kept.size());
    for (std::size_t i = 0; i < totals.size(); ++i)
        EXPECT_EQ(totals[i].get_double("e"), kept[i].get_double("e"));
    // The window 09:00 to 12:00 covers every stored and imported reading, so the roll-up sum must
    // match the raw total.
    EXPECT_NEAR(energy_sum(*db, "2026-03-01 09:00:00", "2026-03-01 12:00:00"),
                *sql_query_one(*db, "SELECT TOTAL(energy_kwh) AS e FROM energy_data")->get_double("e"), 1e-9);
    // The triggers stand again: a reading written afterwards is rolled up as ever.
    sql_execute(*db,
                "INSERT INTO energy_data (device_id, active_power, energy_kwh, timestamp) VALUES "
                "(2, 1, 1, '2026-03-01 23:00:00')");
    // The hour key is the timestamp cut to its first thirteen characters, and the new row's energy
    // of 1 shows up under it.
    EXPECT_EQ(sql_query_one(
                  *db, "SELECT energy_sum FROM energy_hourly WHERE hour = '2026-03-01 23' AND device_id = 2")
                  ->get_double("energy_sum"),
              1.0);
}

TEST(CsvReader, SplitsQuotedFieldsAcrossLinesAndCountsLines) {
    std::istringstream in("a,\"b,\"\"c\"\"\",d\r\n\"x\ny\",z\nlast");
    CsvReader reader(in);
    std::vector<std::string> f;
    ASSERT_TRUE(reader.next(f));
    EXPECT_EQ(f, (std::vector<std::string>{"a", "b,\"c\"", "d"}));
    ASSERT_TRUE(reader.next(f));
    EXPECT_EQ(f, (std::vector<std::string>{"x\ny", "z"}));
    EXPECT_EQ(reader.first_line(), 2);
    EXPECT_EQ(reader.last_line(), 3);
    ASSERT_TRUE(reader.next(f));
    EXPECT_EQ(f, (std::vector<std::string>{"last"}));
    EXPECT_FALSE(reader.next(f));
    // A comma inside quotes does not count towards the separator guess. In "a,b;c,d", commas
    // outnumber semicolons two to one.
    EXPECT_EQ(CsvReader::guess_separator("a;b;\"c,d,e\""), ';');
    EXPECT_EQ(CsvReader::guess_separator("a,b;c,d"), ',');
    EXPECT_TRUE(is_valid_utf8("有功功率 kW"));
    for (const char* bad : {"\xc0\xaf", "\xed\xa0\x80", "\xe6\x9c", "\xf4\x90\x80\x80", "\xff"})
        EXPECT_FALSE(is_valid_utf8(bad)) << bad;
}

}  // namespace
