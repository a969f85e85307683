// A unit of work that fails part-way: what lands, what the manager keeps of the failure, and that the manager
// is usable afterwards (the lock released, the transaction ended, the cached statements reset).

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "store/db_manager.h"
#include "store/unit.h"
#include "test_support.h"

using namespace ergovant;
using ergovant::testing::capture_report;
using ergovant::testing::make_test_db;
using ergovant::testing::TempDir;

namespace {

// kInsert lets the database pick the id. kInsertWithId fixes it, so two runs with one id break the
// uniqueness of devices.id.
constexpr const char* kInsert = "INSERT INTO devices (name, device_type) VALUES (?, ?)";
constexpr const char* kInsertWithId = "INSERT INTO devices (id, name, device_type) VALUES (?, ?, ?)";

}  // namespace

TEST(UnitFailures, AFailingStepUndoesTheWholeUnitAndTheManagerGoesOn) {
    struct Case {
        const char* name;
        std::function<void(Unit&)> body;
        const char* failure;  // part of the kept message
    };
    const Case cases[] = {
        // A batch statement whose third row breaks NOT NULL, after two good rows.
        {"statement run",
         [](Unit& u) {
             // Two rows run fine before the NULL name fails, and the count check below shows those
             // two are undone with it.
             auto insert = u.statement(kInsert);
             insert.run({"D1", "服务器"});
             insert.run({"D2", "服务器"});
             insert.run({Value(), "服务器"});
         },
         "NOT NULL constraint failed: devices.name"},
        {"statement bindings",
         [](Unit& u) {
             auto insert = u.statement(kInsert);
             insert.run({"D1", "服务器"});
             // One value is bound for a statement with two placeholders, and the error text quotes
             // both counts.
             insert.run({"D2"});
         },
         "Incorrect number of bindings supplied. The current statement uses 2, and there are 1 supplied."},
        // abs() of the smallest integer fails while stepping, not while preparing.
        {"cursor step",
         [](Unit& u) {
             u.execute(kInsert, {"D1", "服务器"});
             // The SELECT prepares and binds without error, and the overflow only surfaces when
             // next() steps it.
             auto rows = u.cursor("SELECT abs(?)", {std::numeric_limits<std::int64_t>::min()});
             rows.next();
         },
         "integer overflow"},
        {"cursor bindings",
         [](Unit& u) {
             u.execute(kInsert, {"D1", "服务器"});
             // An empty binding list for one placeholder fails at once, without any call to
             // next().
             u.cursor("SELECT * FROM devices WHERE id = ?", {});
         },
         "Incorrect number of bindings supplied"},
        {"ddl",
         [](Unit& u) {
             u.execute(kInsert, {"D1", "服务器"});
             // The schema already has devices, so the ddl step fails after the insert in the same
             // unit.
             u.ddl("CREATE TABLE devices (id INTEGER)");
         },
         "table devices already exists"},
        {"cached execute",
         [](Unit& u) {
             u.execute(kInsertWithId, {7, "D1", "服务器"});
             // The second run of the same SQL text repeats id 7 and fails on uniqueness.
             u.execute(kInsertWithId, {7, "D2", "服务器"});
         },
         "UNIQUE constraint failed: devices.id"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto db = make_test_db(dir);
        std::optional<bool> result;
        // write_unit gives an empty optional on failure. The message goes to last_failure, and
        // nothing may be printed.
        const std::string out = capture_report([&] { result = db->write_unit(c.body); });
        EXPECT_FALSE(result.has_value());
        EXPECT_EQ(out, "") << "the store printed";
        ASSERT_TRUE(db->last_failure());
        EXPECT_NE(db->last_failure()->message().find(c.failure), std::string::npos)
            << db->last_failure()->message();
        // Zero rows: every step before the failure was undone as well.
        EXPECT_EQ(db->get_table_count("devices"), 0);
        // The same statements run again in a new unit and land.
        EXPECT_TRUE(db->write_unit([](Unit& u) {
                          return u.execute(kInsert, {"D1", "服务器"}) == 1;
                      }).value_or(false));
        EXPECT_EQ(db->get_table_count("devices"), 1);
    }
}

TEST(UnitFailures, ReadUnitFailureEndsItsSnapshot) {
    TempDir dir;
    auto db = make_test_db(dir);
    std::optional<std::int64_t> read;
    capture_report([&] {
        // The read fails at the overflow, and read_unit then returns an empty optional.
        read = db->read_unit([](Unit& u) {
            auto rows = u.cursor("SELECT abs(?)", {std::numeric_limits<std::int64_t>::min()});
            rows.next();
            return std::int64_t{1};
        });
    });
    EXPECT_FALSE(read.has_value());
    // A snapshot left open would hide this write from the next read, or block it.
    ASSERT_EQ(sql_execute(*db, kInsert, {"D1", "服务器"}), 1);
    // A count of 1 shows this read sees the write made after the failed read unit.
    EXPECT_EQ(db->read_unit([](Unit& u) { return u.integer("SELECT COUNT(*) FROM devices"); }), 1);
}

TEST(UnitFailures, SavepointUndoesOnlyItsOwnPart) {
    TempDir dir;
    auto db = make_test_db(dir);
    std::vector<bool> parts;
    const std::string out = capture_report([&] {
        // Id 1 lands outside any savepoint. The first savepoint adds id 2 and then repeats id 1,
        // so it returns false and takes id 2 back with it. The second savepoint adds id 3 and
        // returns true, and the unit itself still commits.
        db->write_unit([&](Unit& u) {
            u.execute(kInsertWithId, {1, "A", "服务器"});
            parts.push_back(u.savepoint([&] {
                u.execute(kInsertWithId, {2, "B", "服务器"});
                u.execute(kInsertWithId, {1, "B again", "服务器"});
            }));
            parts.push_back(u.savepoint([&] { u.execute(kInsertWithId, {3, "C", "服务器"}); }));
        });
    });
    EXPECT_EQ(parts, (std::vector<bool>{false, true}));
    EXPECT_EQ(out, "");
    // last_failure keeps the savepoint's error even though the unit as a whole committed.
    EXPECT_EQ(db->last_failure()->message(), "UNIQUE constraint failed: devices.id");
    const auto names = sql_query(*db, "SELECT name FROM devices ORDER BY name");
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0]["name"], Value("A"));
    EXPECT_EQ(names[1]["name"], Value("C"));
}
