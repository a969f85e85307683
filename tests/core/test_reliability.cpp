// Faults an operator meets: another program's lock, a file that cannot be written, a damaged file, a
// table without a column the program needs, roll-ups that cannot be rebuilt. Each must be named for
// what it is, and none may turn into figures that look right and are not.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <fstream>
#include <sstream>

#include "core/energy_collector.h"
#include "exe_runner.h"
#include "store/energy_rollup.h"
#include "store/init_db.h"
#include "test_support.h"

using namespace ergovant;
using ergovant::testing::capture_report;
using ergovant::testing::CapturedLog;
using ergovant::testing::ExeSandbox;
using ergovant::testing::make_test_db;
using ergovant::testing::TempDir;

namespace {

// Inserts with a fixed type, location, status and creation time, and returns MAX(id). That is the
// new row's id only if no larger id was inserted in between. value() throws if the table is empty.
std::int64_t add_device(DatabaseManager& db, const std::string& name, double rated) {
    sql_execute(db,
                "INSERT INTO devices (name, device_type, location, rated_power, status, created_at) "
                "VALUES (?, '服务器', '机房A', ?, '运行中', '2026-09-01 00:00:00')",
                {name, rated});
    return sql_query_one(db, "SELECT MAX(id) AS id FROM devices")->get_int("id").value();
}

}  // namespace

TEST(DatabaseFailureCauses, EachCauseHasItsOwnMessageNamingTheFile) {
    TempDir dir;
    // A damaged file: a database header over garbage.
    const auto damaged = dir.file("damaged.db");
    {
        auto db = make_test_db(dir, "damaged.db");
        db->close();
        std::fstream f(damaged, std::ios::in | std::ios::out | std::ios::binary);
        // Writing 4000 bytes from offset 100 keeps the file's header but overwrites the pages
        // after it.
        f.seekp(100);
        const std::string junk(4000, '\x5a');
        f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
    auto bad = DatabaseManager::open_independent(damaged, true);
    // probe returns a failure only when one exists. describe_failure then turns it into a message
    // that names the given path.
    const auto failure = bad->probe(false, 100);
    ASSERT_TRUE(failure);
    EXPECT_NE(describe_failure(*failure, damaged).find("数据库文件已损坏：" + damaged), std::string::npos)
        << failure->message();

    // A file another connection holds exclusively (rollback journal, so readers wait too).
    auto db = make_test_db(dir, "locked.db");
    db->set_pragma("PRAGMA journal_mode = DELETE");
    db->close();
    auto holder = DatabaseManager::open_independent(dir.file("locked.db"), true);
    auto reader = DatabaseManager::open_independent(dir.file("locked.db"), true);
    // While another connection holds the write lock, writing waits a little and gives up.
    holder->write_unit([&](Unit& u) {
        u.execute("INSERT INTO devices (name, device_type) VALUES ('x', '服务器')");
        const auto write_failure = reader->probe(true, 200);
        ASSERT_TRUE(write_failure);
        EXPECT_EQ(describe_failure(*write_failure, "F"),
                  "数据库被其他程序占用：F。请关闭正在使用它的程序后重试");
    });
    // Once the unit ends the lock is released, and the same probe returns no failure.
    EXPECT_FALSE(reader->probe(true, 200));

    // A connection that may not write (as a read-only file or folder is to this program).
    auto read_only = make_test_db(dir, "ro.db");
    // query_only makes every write fail, and that failure is described as a permission problem.
    read_only->set_pragma("PRAGMA query_only = 1");
    const auto ro = read_only->probe(true, 100);
    ASSERT_TRUE(ro);
    EXPECT_NE(describe_failure(*ro, "F").find("没有权限读写数据库文件或其所在目录：F"), std::string::npos);

    // The error is built directly with SQLite's full-disk code 13 and message, to check how it is
    // described.
    EXPECT_NE(describe_failure(DatabaseError("x", "database or disk is full", 13), "F").find("磁盘空间不足"),
              std::string::npos);
}

TEST(MissingColumns, NamedPerTableAndColumn) {
    TempDir dir;
    auto db = make_test_db(dir);
    // The emptiness check is on the fixture's unaltered schema.
    EXPECT_TRUE(missing_columns(*db, {"devices", "energy_data"}).empty());
    ASSERT_TRUE(sql_execute_ddl(*db, "ALTER TABLE devices DROP COLUMN rated_power"));
    ASSERT_TRUE(sql_execute_ddl(*db, "DROP TABLE alarm_records"));
    // alarm_records was dropped, yet it contributes nothing. A table that is absent altogether
    // yields no missing columns; only the dropped column of an existing table is listed.
    EXPECT_EQ(missing_columns(*db, {"devices", "energy_data", "alarm_records"}),
              (std::vector<std::string>{"devices.rated_power"}));
    EXPECT_EQ(table_columns("energy_data"),
              (std::vector<std::string>{"id", "device_id", "active_power", "reactive_power", "voltage",
                                        "current", "power_factor", "energy_kwh", "timestamp"}));
}

TEST(StaleRollups, AFailedRebuildIsReportedAndReadersThenSumTheReadings) {
    TempDir dir;
    auto db = make_test_db(dir);
    const auto id = add_device(*db, "SRV-01", 5.0);
    // This inserts twelve readings at 10:00 to 11:50, each with energy 1. The day totals 12 and
    // the hour from 10:00 totals 6.
    for (int m = 0; m < 120; m += 10)
        sql_execute(
            *db,
            "INSERT INTO energy_data (device_id, active_power, energy_kwh, timestamp) VALUES (?, 2, 1, ?)",
            {id, fmt::format("2026-09-05 1{}:{:02d}:00", m / 60, m % 60)});
    // Lost behind the triggers' back, on a connection that cannot write the rebuild.
    sql_execute(*db, "DELETE FROM energy_hourly");
    db->set_pragma("PRAGMA query_only = 1");
    RollupCheck check;
    capture_report([&] { check = ensure_energy_rollups(*db); });
    EXPECT_TRUE(check.failed);
    EXPECT_FALSE(check.rebuilt);
    EXPECT_EQ(check.reason, "读数条数不一致");
    // The roll-ups were emptied and could not be rebuilt, so reading them gives 0 until
    // set_rollups_usable(false) makes readers sum the raw readings.
    EXPECT_EQ(energy_sum(*db, "2026-09-05 00:00:00", "2026-09-06 00:00:00"), 0.0);  // the stale answer
    db->set_rollups_usable(false);
    EXPECT_EQ(energy_sum(*db, "2026-09-05 00:00:00", "2026-09-06 00:00:00"), 12.0);
    EXPECT_EQ(energy_by_device(*db, "2026-09-05 10:00:00", "2026-09-05 11:00:00").at(id), 6.0);
}

TEST(IndexNotice, OnlyIndexesReallyMadeAreCounted) {
    TempDir dir;
    auto db = make_test_db(dir);
    // The return value counts only the indexes actually created. With query_only set, creation
    // fails and counts 0; after it is cleared, both are made.
    EXPECT_EQ(ensure_reading_indexes(*db), 0);  // both stand
    drop_reading_indexes(*db);
    db->set_pragma("PRAGMA query_only = 1");
    capture_report([&] { EXPECT_EQ(ensure_reading_indexes(*db), 0); });
    db->set_pragma("PRAGMA query_only = 0");
    EXPECT_EQ(ensure_reading_indexes(*db), 2);
}

// One device, and a collector writing through a connection of its own.
class CollectorOutage : public ::testing::Test {
protected:
    TempDir dir;
    // Members initialise in declaration order, so the device, the collector and the writer can all
    // use db. The writer opens a second connection to the same file.
    std::shared_ptr<DatabaseManager> db = make_test_db(dir);
    std::int64_t device = add_device(*db, "SRV-01", 5.0);
    CapturedLog log;
    std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>(DateTime{2026, 9, 5, 10, 0, 0});
    EnergyCollector collector{db, log.logger, clock};
    std::shared_ptr<DatabaseManager> writer = DatabaseManager::open_independent(db->get_db_path());
};

TEST_F(CollectorOutage, ShownAtTheFirstFailedCycleLoggedOnceAndItsEndLogged) {
    writer->set_pragma("PRAGMA query_only = 1");
    collector.set_writer(writer);
    CollectReport first;
    capture_report([&] {
        first = collector.collect_once();
        // Three failed cycles in a row must log the failure once, not three times.
        collector.collect_once();
        collector.collect_once();
    });
    ASSERT_TRUE(first.failure);
    EXPECT_NE(first.failure->find("没有权限读写数据库文件或其所在目录"), std::string::npos) << *first.failure;
    EXPECT_FALSE(first.database_busy);
    EXPECT_EQ(log.count("能耗数据采集失败："), 1);
    writer->set_pragma("PRAGMA query_only = 0");
    const auto recovered = collector.collect_once();
    EXPECT_FALSE(recovered.failure);
    EXPECT_EQ(recovered.success, 1);
    EXPECT_EQ(log.count("能耗数据采集已恢复"), 1);
    // A further successful cycle does not log recovery again.
    collector.collect_once();
    EXPECT_EQ(log.count("能耗数据采集已恢复"), 1);
}

TEST_F(CollectorOutage, ALockHeldElsewhereReadsAsAPauseAndCollectionResumes) {
    // The short busy timeout makes collect_once give up quickly while holder keeps its write unit
    // open.
    writer->set_busy_timeout(50);
    collector.set_writer(writer);
    auto holder = DatabaseManager::open_independent(db->get_db_path());
    CollectReport paused;
    holder->write_unit([&](Unit& u) {
        u.execute("INSERT INTO devices (name, device_type) VALUES ('held', '照明系统')");
        capture_report([&] { paused = collector.collect_once(); });
        // The held device is deleted inside the same unit, so nothing remains of it afterwards.
        u.execute("DELETE FROM devices WHERE name = 'held'");
    });
    EXPECT_TRUE(paused.database_busy);
    EXPECT_EQ(paused.failure, "数据库被其他程序占用，采集暂停");
    EXPECT_EQ(collector.collect_once().success, 1);
}

TEST(CollectorRegister, DevicesAddedOrDeletedAreCollectedFromTheNextCycle) {
    TempDir dir;
    auto db = make_test_db(dir);
    const auto first = add_device(*db, "SRV-01", 5.0);
    CapturedLog log;
    auto clock = std::make_shared<FixedClock>(DateTime{2026, 9, 5, 10, 0, 0});
    EnergyCollector collector(db, log.logger, clock);
    // The collector's device list is not fixed at construction: the second device is collected
    // from the next cycle, and the detached one drops out of both the stored ids and
    // get_realtime_powers.
    EXPECT_EQ(collector.collect_once().stored_device_ids, (std::vector<std::int64_t>{first}));
    const auto second = add_device(*db, "SRV-02", 3.0);
    EXPECT_EQ(collector.collect_once().stored_device_ids, (std::vector<std::int64_t>{first, second}));
    EXPECT_TRUE(collector.get_realtime_powers().count(second));
    db->write_unit_unchecked_references([&](Unit& u) { detach_device(u, first); });
    EXPECT_EQ(collector.collect_once().stored_device_ids, (std::vector<std::int64_t>{second}));
    EXPECT_FALSE(collector.get_realtime_powers().count(first));
}

TEST(InitDbEntry, ExitsNonZeroWhenATableCannotBeMade) {
    ExeSandbox box;
    std::filesystem::create_directories(box.data_dir());
    // A folder where the database file should be: nothing can be created.
    std::filesystem::create_directories(box.data_dir() / "energy_center.db");
    const auto r = box.run("init-db");
    EXPECT_EQ(r.status, 1) << r.out;
}

TEST(ReportFaults, DamagedLockedAndColumnlessFilesExitOneWithTheirCause) {
    ExeSandbox box;
    const auto path = box.dir().file("f.db");
    {
        auto db = make_test_db(box.dir(), "f.db");
        ASSERT_TRUE(sql_execute_ddl(*db, "ALTER TABLE devices DROP COLUMN rated_power"));
    }
    const auto err = box.dir().file("err.txt");
    const auto stderr_text = [&] {
        std::ifstream in(err);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    // The captured stderr must name the missing column as table.column.
    auto r = box.run("report dashboard --db '" + path + "'", err);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(stderr_text().find("缺少数据列：devices.rated_power"), std::string::npos) << stderr_text();

    {
        // The ofstream is opened with in|out so the file is not truncated. 8000 bytes past offset
        // 100 then damage the file a second time.
        std::ofstream junk(path, std::ios::binary | std::ios::in | std::ios::out);
        junk.seekp(100);
        junk << std::string(8000, 'Z');
    }
    r = box.run("report dashboard --db '" + path + "'", err);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(stderr_text().find("数据库文件已损坏"), std::string::npos) << stderr_text();
}

namespace {

// Runs the copied program as the unprivileged user "nobody" (root ignores file permissions, so a
// read-only test run as root proves nothing); no value when this machine cannot do that.
std::optional<ergovant::testing::RunResult> run_as_nobody(const ExeSandbox& box, const std::string& args,
                                                          const std::string& stderr_to) {
    // This gives no result unless the process runs as root and setpriv is found on the PATH. The
    // uid and gid given to setpriv are the ones the comment above calls "nobody".
    if (::geteuid() != 0 || std::system("command -v setpriv >/dev/null 2>&1") != 0) return std::nullopt;
    return ergovant::testing::run_command("setpriv --reuid=65534 --regid=65534 --clear-groups '" +
                                          (box.dir().path() / "ergovant").string() + "' " + args + " 2>" +
                                          stderr_to + " </dev/null");
}

std::string read_text(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

// The database is left in write-ahead-log mode in a folder this user cannot write. The report must
// exit 1 and name a permission problem on the path.
TEST(ReadOnlyFiles, AWalFileInAFolderTheUserCannotWriteIsNamedAsAPermissionProblem) {
    ExeSandbox box;
    const auto path = box.dir().file("ro.db");
    make_test_db(box.dir(), "ro.db")->close();  // write-ahead-log mode, as the program leaves it
    const auto r = run_as_nobody(box, "report dashboard --db '" + path + "'", "/dev/stdout");
    if (!r) GTEST_SKIP() << "needs root and setpriv to run as another user";
    EXPECT_EQ(r->status, 1) << r->out;
    EXPECT_NE(r->out.find("没有权限读写数据库文件或其所在目录：" + path), std::string::npos) << r->out;
}

// Journal mode DELETE lets the report open the file without writing. It must fall back to summing
// raw readings: six readings of 1.5 give 9.0, with a notice on stderr.
TEST(ReadOnlyFiles, StaleRollupsOnAFileThatCannotBeWrittenAreBypassedNotPrinted) {
    ExeSandbox box;
    const auto path = box.dir().file("stale.db");
    {
        auto db = make_test_db(box.dir(), "stale.db");
        const auto id = add_device(*db, "SRV-01", 5.0);
        for (int m = 0; m < 60; m += 10)
            sql_execute(*db,
                        "INSERT INTO energy_data (device_id, active_power, energy_kwh, timestamp) VALUES (?, "
                        "2, 1.5, ?)",
                        {id, fmt::format("2026-03-15 09:{:02d}:00", m)});
        sql_execute(*db, "DELETE FROM energy_hourly");  // the roll-ups out of step with the readings
        db->set_pragma("PRAGMA journal_mode = DELETE");
    }
    const auto err = box.dir().file("err.txt");
    const auto r = run_as_nobody(
        box, "report dashboard --format json --as-of '2026-03-15 10:00:00' --db '" + path + "'", err);
    if (!r) GTEST_SKIP() << "needs root and setpriv to run as another user";
    EXPECT_EQ(r->status, 0) << read_text(err);
    EXPECT_NE(read_text(err).find("本次报告直接汇总原始读数"), std::string::npos) << read_text(err);
    EXPECT_NE(r->out.find("\"get_today_energy\": 9.0"), std::string::npos) << r->out;
}

TEST(FullDisk, ASeedThatRunsOutOfSpaceLeavesNothingAndExitsOne) {
    // A 1 MB tmpfs at the data directory makes seed run out of space.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs";
    ExeSandbox box;
    std::filesystem::create_directories(box.data_dir());
    if (std::system(
            ("mount -t tmpfs -o size=1m tmpfs '" + box.data_dir().string() + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "tmpfs cannot be mounted here";
    // The destructor unmounts the tmpfs when the test body ends, whether or not its expectations
    // passed. Its return code is ignored.
    struct Unmount {
        std::filesystem::path at;
        ~Unmount() { [[maybe_unused]] int rc = std::system(("umount '" + at.string() + "'").c_str()); }
    } unmount{box.data_dir()};
    const auto r = box.run("seed");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("演示数据生成失败，数据库已恢复原状"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("演示数据生成完成"), std::string::npos) << r.out;
    auto db = DatabaseManager::open_independent((box.data_dir() / "energy_center.db").string());
    // Both tables are empty, so the failed seed left nothing behind.
    EXPECT_EQ(db->get_table_count("devices"), 0);
    EXPECT_EQ(db->get_table_count("energy_data"), 0);
}
