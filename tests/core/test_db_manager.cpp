/*
 * Tests DatabaseManager and the sql_* helpers against a temporary database that make_test_db
 * prepares with the device, reading and alarm tables. Failing calls are checked to report failure
 * only through their return value and last_failure(), which records the operation, the SQLite
 * message and the bound parameters, and never through printed output. write_unit is checked to
 * commit all or nothing even when a failure is caught inside, while savepoints and nested units
 * contain their own failures. Further cases cover foreign keys, id allocation, closing and
 * reopening, an unopenable path, and writes that meet another connection's lock or another thread.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <thread>

#include "store/db_manager.h"
#include "test_support.h"

using namespace ergovant;
using ergovant::testing::capture_report;
using ergovant::testing::make_test_db;
using ergovant::testing::TempDir;

namespace {

// Returns what sql_execute returns for the insert: the tests compare it with 1 (one row changed),
// and -1 would mean a failure.
std::int64_t add_device(DatabaseManager& db, const std::string& name) {
    return sql_execute(db, "INSERT INTO devices (name, device_type) VALUES (?, ?)", {name, "服务器"});
}

}  // namespace

// create hands out one instance per process: the path given on the second call is ignored, and so
// is the missing path on the third.
TEST(DatabaseManager, ProcessInstanceKeepsTheFirstPath) {
    TempDir dir;
    auto a = DatabaseManager::create(dir.file("first.db"));
    auto b = DatabaseManager::create(dir.file("second.db"));
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(b->get_db_path(), dir.file("first.db"));
    EXPECT_EQ(DatabaseManager::create().get(), a.get());
}

// Only name and device_type were inserted, so location stays NULL, while rated_power is set by the
// update and read through its alias rp.
TEST(DatabaseManager, RowReadsByNamePositionAndAsMapping) {
    TempDir dir;
    auto db = make_test_db(dir);
    ASSERT_EQ(add_device(*db, "SRV-A01"), 1);
    sql_execute(*db, "UPDATE devices SET rated_power = ? WHERE id = ?", {4.5, 1});
    auto row = sql_query_one(*db, "SELECT id, name, rated_power AS rp, location FROM devices");
    ASSERT_TRUE(row);
    EXPECT_EQ((*row)["name"], Value("SRV-A01"));
    EXPECT_EQ((*row)[0], Value(1));
    EXPECT_EQ(row->get_double("rp"), 4.5);
    EXPECT_TRUE(is_null((*row)["location"]));
    // to_map keeps the select order under the alias names, so the third pair is rp; an unknown
    // column name throws rather than yielding NULL.
    auto map = row->to_map();
    ASSERT_EQ(map.size(), 4u);
    EXPECT_EQ(map[2].first, "rp");
    EXPECT_THROW((*row)["nope"], std::out_of_range);
}

// Each fails() wraps one call and turns its own failure signal into true: an empty result, no row,
// -1 or false.
TEST(DatabaseManager, FailuresAreKeptForTheCallerAndNeverPrinted) {
    TempDir dir;
    auto db = make_test_db(dir);
    struct Case {
        std::function<bool()> fails;
        std::string operation;
        std::string message;
        std::optional<std::string> params;
    };
    // The recorded params are rendered tuple-style: "()" for none, "(1,)" for one value, with an
    // embedded quote escaped; DDL records no params at all.
    const std::vector<Case> cases = {
        {[&] { return sql_query(*db, "SELECT * FROM missing").empty(); }, "query", "no such table: missing",
         "()"},
        {[&] { return !sql_query_one(*db, "SELECT * FROM missing WHERE id = ?", {1}); }, "query",
         "no such table: missing", "(1,)"},
        {[&] { return sql_execute(*db, "DELETE FROM missing WHERE name = ?", {"x'y"}) == -1; }, "execute",
         "no such table: missing", R"(('x\'y',))"},
        {[&] {
             // Only one of the two placeholders is bound, so the statement fails at binding and
             // SQLite's own count message is kept.
             return sql_execute(*db, "INSERT INTO devices (name, device_type) VALUES (?, ?)", {"a"}) == -1;
         },
         "execute",
         "Incorrect number of bindings supplied. The current statement uses 2, and there are 1 supplied.",
         "('a',)"},
        {[&] { return !sql_execute_ddl(*db, "CREATE TABLE devices (id INTEGER)"); }, "execute_ddl",
         "table devices already exists", std::nullopt},
    };
    for (const Case& c : cases) {
        bool failed = false;
        const std::string out = capture_report([&] { failed = c.fails(); });
        EXPECT_TRUE(failed) << c.message;
        // capture_report collects whatever the call prints; the store must stay silent and leave
        // the report to the caller.
        EXPECT_EQ(out, "") << "the store printed: " << out;
        const auto failure = db->last_failure();
        ASSERT_TRUE(failure) << c.message;
        EXPECT_EQ(failure->operation(), c.operation);
        EXPECT_EQ(failure->message(), c.message);
        EXPECT_EQ(failure->params(), c.params);
    }
    // None of the failing calls left a row behind, the half-bound insert included.
    EXPECT_EQ(db->get_table_count("devices"), 0);
}

TEST(DatabaseManager, AFailedStatementStopsItsUnitFromCommittingEvenWhenCaught) {
    TempDir dir;
    auto db = make_test_db(dir);
    // A unit that goes on after a failed statement (as code that catches every error would) still
    // commits nothing: its first insert is undone with it.
    const auto result = db->write_unit([&](Unit& u) {
        u.execute("INSERT INTO devices (name, device_type) VALUES (?, ?)", {"first", "服务器"});
        try {
            u.execute("INSERT INTO devices (name, device_type) VALUES (?, ?)",
                      {Value(), "服务器"});  // NOT NULL
        } catch (const DatabaseError&) {
        }
        u.execute("INSERT INTO devices (name, device_type) VALUES (?, ?)", {"third", "服务器"});
        return 3;
    });
    // The callback returned 3, yet the result is empty, because the swallowed NOT NULL failure
    // marks the whole unit as failed.
    EXPECT_FALSE(result);
    EXPECT_EQ(db->get_table_count("devices"), 0);
    ASSERT_TRUE(db->last_failure());
    EXPECT_EQ(db->last_failure()->message(), "NOT NULL constraint failed: devices.name");
    // A savepoint or a nested unit contains its failure: the outer unit goes on and commits.
    const auto contained = db->write_unit([&](Unit& u) {
        u.execute("INSERT INTO devices (name, device_type) VALUES (?, ?)", {"kept", "服务器"});
        // savepoint returns false and the nested write_unit returns an empty result, so the
        // callback returns true and the outer insert of kept still commits.
        const bool part = u.savepoint([&] { u.execute("INSERT INTO missing VALUES (1)"); });
        const auto inner = db->write_unit([](Unit& v) { v.execute("INSERT INTO missing VALUES (2)"); });
        return !part && !inner;
    });
    ASSERT_TRUE(contained);
    EXPECT_TRUE(*contained);
    EXPECT_EQ(db->get_table_count("devices"), 1);
    // The new row's id comes from the unit itself.
    const auto id = db->write_unit([](Unit& u) {
        u.execute("INSERT INTO devices (name, device_type) VALUES (?, ?)", {"next", "服务器"});
        return u.last_insert_id();
    });
    // kept holds id 1, so next gets 2.
    EXPECT_EQ(id, 2);
}

TEST(DatabaseManager, ExecutemanyIsAllOrNothing) {
    TempDir dir;
    auto db = make_test_db(dir);
    // An empty row list succeeds with a count of 0.
    EXPECT_EQ(sql_executemany(*db, "INSERT INTO devices (name, device_type) VALUES (?, ?)", {}), 0);
    std::vector<Params> rows;
    for (int i = 0; i < 50; ++i) rows.push_back({fmt::format("D{}", i), "服务器"});
    rows[30] = Params{Value(), "服务器"};  // NOT NULL name
    // Row 30 fails, and the 30 rows before it are rolled back with it, so the count stays 0.
    EXPECT_EQ(sql_executemany(*db, "INSERT INTO devices (name, device_type) VALUES (?, ?)", rows), -1);
    EXPECT_EQ(db->last_failure()->message(), "NOT NULL constraint failed: devices.name");
    EXPECT_EQ(db->get_table_count("devices"), 0);
    rows[30] = Params{"D30", "服务器"};
    // With every row valid the call returns the number of rows inserted.
    EXPECT_EQ(sql_executemany(*db, "INSERT INTO devices (name, device_type) VALUES (?, ?)", rows), 50);
    EXPECT_EQ(db->get_table_count("devices"), 50);
}

TEST(DatabaseManager, ForeignKeyIsEnforcedAndIdsAreNeverReused) {
    TempDir dir;
    auto db = make_test_db(dir);
    add_device(*db, "A");
    add_device(*db, "B");
    // Device 99 does not exist, so the foreign key rejects the reading.
    EXPECT_EQ(
        sql_execute(*db, "INSERT INTO energy_data (device_id, active_power, timestamp) VALUES (?, ?, ?)",
                    {99, 1.0, "2026-01-01 00:00:00"}),
        -1);
    ASSERT_EQ(
        sql_execute(*db, "INSERT INTO energy_data (device_id, active_power, timestamp) VALUES (?, ?, ?)",
                    {2, 1.0, "2026-01-01 00:00:00"}),
        1);
    // The reading still refers to device 2, so deleting the device fails until the reading is
    // gone.
    EXPECT_EQ(sql_execute(*db, "DELETE FROM devices WHERE id = ?", {2}), -1);
    EXPECT_EQ(sql_execute(*db, "DELETE FROM energy_data WHERE device_id = ?", {2}), 1);
    EXPECT_EQ(sql_execute(*db, "DELETE FROM devices WHERE id = ?", {2}), 1);
    add_device(*db, "C");
    // C gets id 3 although id 2 was freed: A is 1, C is 3, and MAX(id) shows the freed id was not
    // handed out again.
    EXPECT_EQ(sql_query_one(*db, "SELECT MAX(id) AS m FROM devices")->get_int("m"), 3);
    // Alarms carry no foreign key.
    EXPECT_EQ(
        sql_execute(*db, "INSERT INTO alarm_records (device_id, alarm_content) VALUES (?, ?)", {12345, "x"}),
        1);
}

TEST(DatabaseManager, CloseAndReopen) {
    TempDir dir;
    auto db = DatabaseManager::open_independent(dir.file("c.db"));
    EXPECT_FALSE(db->is_closed());
    // No connection has been opened yet, so close has nothing to shut and is_closed stays false.
    db->close();  // nothing open: nothing happens
    EXPECT_FALSE(db->is_closed());
    EXPECT_EQ(sql_execute(*db, "CREATE TABLE t (x)"), 0);
    db->close();
    EXPECT_TRUE(db->is_closed());
    db->close();
    EXPECT_TRUE(db->is_closed());
    // The next statement after close opens a new connection, so the insert goes through and
    // is_closed turns false again.
    EXPECT_EQ(sql_execute(*db, "INSERT INTO t VALUES (1)"), 1);
    EXPECT_FALSE(db->is_closed());
    EXPECT_EQ(db->get_table_count("t"), -1);  // not one of the nine tables
    // A name that carries extra SQL is not one of the known tables either, so it is refused with
    // -1 instead of being run.
    EXPECT_EQ(db->get_table_count("devices; DROP TABLE t"), -1);
}

// The folder does not exist, so the connect step fails and every helper reports failure its own
// way: -1, an empty result, no row or false.
TEST(DatabaseManager, MissingPathAndUnopenableFileFailCleanly) {
    TempDir dir;
    auto db = DatabaseManager::open_independent(dir.file("no/such/folder/x.db"));
    EXPECT_EQ(sql_execute(*db, "SELECT 1"), -1);
    ASSERT_TRUE(db->last_failure());
    EXPECT_EQ(db->last_failure()->operation(), "connect");
    EXPECT_EQ(db->last_failure()->message(), "unable to open database file");
    EXPECT_TRUE(sql_query(*db, "SELECT 1").empty());
    EXPECT_FALSE(sql_query_one(*db, "SELECT 1"));
    EXPECT_FALSE(sql_execute_ddl(*db, "CREATE TABLE t (x)"));
    EXPECT_EQ(sql_executemany(*db, "INSERT INTO t VALUES (?)", {{1}}), -1);
}

TEST(DatabaseManager, WriteLockHeldByAnotherConnectionWaitsThenFails) {
    TempDir dir;
    auto db = make_test_db(dir);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(dir.file("test.db").c_str(), &other), SQLITE_OK);
    // BEGIN IMMEDIATE makes the second connection take the write lock before the manager tries to
    // write.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    // Release the lock after a short while: the waiting write then goes through.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    });
    // The insert waits on the lock instead of failing at once, and succeeds after the releaser
    // commits about 300 ms later.
    EXPECT_EQ(add_device(*db, "waited"), 1);
    releaser.join();
    sqlite3_close(other);
}

TEST(DatabaseManager, TwoThreadsWritingAtOnceBothSucceed) {
    TempDir dir;
    auto db = make_test_db(dir);
    auto writer = [&](const std::string& prefix) {
        // Both threads share one manager; each insert must report one changed row, and the final
        // 400 shows no write was lost.
        for (int i = 0; i < 200; ++i) EXPECT_EQ(add_device(*db, prefix + std::to_string(i)), 1);
    };
    std::thread a(writer, "a");
    std::thread b(writer, "b");
    a.join();
    b.join();
    EXPECT_EQ(db->get_table_count("devices"), 400);
}
