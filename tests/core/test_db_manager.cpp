#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <thread>

#include "store/db_manager.h"
#include "test_support.h"

using namespace ergovant;
using ergovant::testing::capture_stdout;
using ergovant::testing::make_test_db;
using ergovant::testing::TempDir;

namespace {

std::int64_t add_device(DatabaseManager& db, const std::string& name) {
    return db.execute("INSERT INTO devices (name, device_type) VALUES (?, ?)", {name, "服务器"});
}

}  // namespace

TEST(DatabaseManager, ProcessInstanceKeepsTheFirstPath) {
    TempDir dir;
    auto a = DatabaseManager::create(dir.file("first.db"));
    auto b = DatabaseManager::create(dir.file("second.db"));
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(b->get_db_path(), dir.file("first.db"));
    EXPECT_EQ(DatabaseManager::create().get(), a.get());
}

TEST(DatabaseManager, RowReadsByNamePositionAndAsMapping) {
    TempDir dir;
    auto db = make_test_db(dir);
    ASSERT_EQ(add_device(*db, "SRV-A01"), 1);
    db->execute("UPDATE devices SET rated_power = ? WHERE id = ?", {4.5, 1});
    auto row = db->query_one("SELECT id, name, rated_power AS rp, location FROM devices");
    ASSERT_TRUE(row);
    EXPECT_EQ((*row)["name"], Value("SRV-A01"));
    EXPECT_EQ((*row)[0], Value(1));
    EXPECT_EQ(row->get_double("rp"), 4.5);
    EXPECT_TRUE(is_null((*row)["location"]));
    auto map = row->to_map();
    ASSERT_EQ(map.size(), 4u);
    EXPECT_EQ(map[2].first, "rp");
    EXPECT_THROW((*row)["nope"], std::out_of_range);
}

TEST(DatabaseManager, FailuresPrintTheirMessageAndReturnTheFixedValue) {
    TempDir dir;
    auto db = make_test_db(dir);
    std::string out = capture_stdout([&] { EXPECT_TRUE(db->query("SELECT * FROM missing").empty()); });
    EXPECT_EQ(out,
              "[DatabaseManager] query 失败：no such table: missing\n  SQL: SELECT * FROM missing\n  Params: None\n");
    out = capture_stdout([&] { EXPECT_FALSE(db->query_one("SELECT * FROM missing WHERE id = ?", {1})); });
    EXPECT_NE(out.find("[DatabaseManager] query_one 失败：no such table: missing"), std::string::npos);
    EXPECT_NE(out.find("  Params: (1,)\n"), std::string::npos);
    out = capture_stdout([&] { EXPECT_EQ(db->execute("DELETE FROM missing WHERE name = ?", {"x'y"}), -1); });
    EXPECT_NE(out.find("[DatabaseManager] execute 失败："), std::string::npos);
    EXPECT_NE(out.find(R"(  Params: ('x\'y',))"), std::string::npos);
    out = capture_stdout([&] { EXPECT_EQ(db->execute("INSERT INTO devices (name, device_type) VALUES (?, ?)", {"a"}), -1); });
    EXPECT_NE(out.find("Incorrect number of bindings supplied. The current statement uses 2, and there are 1 supplied."),
              std::string::npos);
    out = capture_stdout([&] { EXPECT_FALSE(db->execute_ddl("CREATE TABLE devices (id INTEGER)")); });
    EXPECT_NE(out.find("[DatabaseManager] execute_ddl 失败：table devices already exists"), std::string::npos);
    EXPECT_EQ(db->get_table_count("devices"), 0);
}

TEST(DatabaseManager, ExecutemanyIsAllOrNothing) {
    TempDir dir;
    auto db = make_test_db(dir);
    EXPECT_EQ(db->executemany("INSERT INTO devices (name, device_type) VALUES (?, ?)", {}), 0);
    std::vector<Params> rows;
    for (int i = 0; i < 50; ++i) rows.push_back({fmt::format("D{}", i), "服务器"});
    rows[30] = Params{Value(), "服务器"};  // NOT NULL name
    std::string out;
    out = capture_stdout(
        [&] { EXPECT_EQ(db->executemany("INSERT INTO devices (name, device_type) VALUES (?, ?)", rows), -1); });
    EXPECT_NE(out.find("[DatabaseManager] executemany 失败：NOT NULL constraint failed: devices.name"),
              std::string::npos);
    EXPECT_NE(out.find("  批次大小: 50\n"), std::string::npos);
    EXPECT_EQ(db->get_table_count("devices"), 0);
    rows[30] = Params{"D30", "服务器"};
    EXPECT_EQ(db->executemany("INSERT INTO devices (name, device_type) VALUES (?, ?)", rows), 50);
    EXPECT_EQ(db->get_table_count("devices"), 50);
}

TEST(DatabaseManager, ForeignKeyIsEnforcedAndIdsAreNeverReused) {
    TempDir dir;
    auto db = make_test_db(dir);
    add_device(*db, "A");
    add_device(*db, "B");
    capture_stdout([&] {
        EXPECT_EQ(db->execute("INSERT INTO energy_data (device_id, active_power, timestamp) VALUES (?, ?, ?)",
                              {99, 1.0, "2026-01-01 00:00:00"}),
                  -1);
    });
    ASSERT_EQ(db->execute("INSERT INTO energy_data (device_id, active_power, timestamp) VALUES (?, ?, ?)",
                          {2, 1.0, "2026-01-01 00:00:00"}),
              1);
    capture_stdout([&] { EXPECT_EQ(db->execute("DELETE FROM devices WHERE id = ?", {2}), -1); });
    EXPECT_EQ(db->execute("DELETE FROM energy_data WHERE device_id = ?", {2}), 1);
    EXPECT_EQ(db->execute("DELETE FROM devices WHERE id = ?", {2}), 1);
    add_device(*db, "C");
    EXPECT_EQ(db->query_one("SELECT MAX(id) AS m FROM devices")->get_int("m"), 3);
    // Alarms carry no foreign key.
    EXPECT_EQ(db->execute("INSERT INTO alarm_records (device_id, alarm_content) VALUES (?, ?)", {12345, "x"}), 1);
}

TEST(DatabaseManager, CloseAndReopen) {
    TempDir dir;
    auto db = DatabaseManager::open_independent(dir.file("c.db"));
    EXPECT_FALSE(db->is_closed());
    db->close();  // nothing open: nothing happens
    EXPECT_FALSE(db->is_closed());
    EXPECT_EQ(db->execute("CREATE TABLE t (x)"), 0);
    db->close();
    EXPECT_TRUE(db->is_closed());
    db->close();
    EXPECT_TRUE(db->is_closed());
    EXPECT_EQ(db->execute("INSERT INTO t VALUES (1)"), 1);
    EXPECT_FALSE(db->is_closed());
    EXPECT_EQ(db->get_table_count("t"), -1);  // not one of the nine tables
    EXPECT_EQ(db->get_table_count("devices; DROP TABLE t"), -1);
}

TEST(DatabaseManager, MissingPathAndUnopenableFileFailCleanly) {
    TempDir dir;
    auto db = DatabaseManager::open_independent(dir.file("no/such/folder/x.db"));
    std::string out = capture_stdout([&] { EXPECT_EQ(db->execute("SELECT 1"), -1); });
    EXPECT_NE(out.find("[DatabaseManager] 获取连接失败：unable to open database file"), std::string::npos);
    capture_stdout([&] {
        EXPECT_TRUE(db->query("SELECT 1").empty());
        EXPECT_FALSE(db->query_one("SELECT 1"));
        EXPECT_FALSE(db->execute_ddl("CREATE TABLE t (x)"));
        EXPECT_EQ(db->executemany("INSERT INTO t VALUES (?)", {{1}}), -1);
    });
}

TEST(DatabaseManager, ExplicitTransactions) {
    TempDir dir;
    auto db = make_test_db(dir);
    ASSERT_TRUE(db->begin_transaction());
    std::string out = capture_stdout([&] { EXPECT_FALSE(db->begin_transaction()); });
    EXPECT_NE(out.find("[DatabaseManager] 开启事务失败："), std::string::npos);
    ASSERT_TRUE(db->rollback_transaction());
    ASSERT_TRUE(db->begin_transaction());
    EXPECT_EQ(db->executemany("INSERT INTO devices (name, device_type) VALUES (?, ?)", {{"a", "b"}}), 1);
    EXPECT_TRUE(db->commit_transaction());
    EXPECT_EQ(db->get_table_count("devices"), 1);
}

TEST(DatabaseManager, WriteLockHeldByAnotherConnectionWaitsThenFails) {
    TempDir dir;
    auto db = make_test_db(dir);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(dir.file("test.db").c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    // Release the lock after a short while: the waiting write then goes through.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    });
    EXPECT_EQ(add_device(*db, "waited"), 1);
    releaser.join();
    sqlite3_close(other);
}

TEST(DatabaseManager, TwoThreadsWritingAtOnceBothSucceed) {
    TempDir dir;
    auto db = make_test_db(dir);
    auto writer = [&](const std::string& prefix) {
        for (int i = 0; i < 200; ++i) EXPECT_EQ(add_device(*db, prefix + std::to_string(i)), 1);
    };
    std::thread a(writer, "a");
    std::thread b(writer, "b");
    a.join();
    b.join();
    EXPECT_EQ(db->get_table_count("devices"), 400);
}
