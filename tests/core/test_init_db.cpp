/*
 * Checks `init_database` against four kinds of database file: a fresh one, one initialised twice,
 * one in a read-only folder and a path that cannot be opened. Each case compares the report it
 * prints, taken through `capture_report`, and the "ok" or "fail" string it returns. `kTables`
 * gives the order in which the nine tables are reported, so the expected report is built by
 * looping over it. Every test works inside its own `TempDir`, and the schema test relies on
 * `make_test_db` returning a database whose tables already exist.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "store/db_manager.h"
#include "store/init_db.h"
#include "test_support.h"

using namespace ergovant;
using ergovant::testing::capture_report;
using ergovant::testing::TempDir;

namespace {

// Order matters: the expected report numbers the tables [1/9] to [9/9] in exactly this sequence,
// so the list must follow the order in which the initialiser creates them.
const char* kTables[] = {"devices",        "energy_data",       "pue_records",
                         "carbon_records", "electricity_price", "energy_strategy",
                         "alarm_records",  "system_config",     "operation_logs"};

}

TEST(InitDatabase, NewFileGetsNineTablesTwiceWithoutLosingRows) {
    TempDir dir;
    auto db = DatabaseManager::open_independent(dir.file("e.db"));
    std::string result;
    // `capture_report` returns what the call printed, and the lambda stores the return value
    // through the reference capture, so both can be checked.
    std::string out = capture_report([&] { result = init_database(db); });
    EXPECT_EQ(result, "ok");
    // The banner is 60 '=' characters above and below the start lines, and the path is printed
    // exactly as it was passed to `open_independent`.
    std::string expected = std::string(60, '=') + "\n  开始初始化数据库...\n  数据库路径：" +
                           dir.file("e.db") + "\n" + std::string(60, '=') + "\n";
    // One progress line per table: i = 0 gives "  [1/9] ✅ 表 devices …" and i = 8 gives the [9/9]
    // line for operation_logs.
    for (int i = 0; i < 9; ++i)
        expected += "  [" + std::to_string(i + 1) + "/9] ✅ 表 " + kTables[i] + " 创建成功\n";
    expected += std::string(60, '-') + "\n  建表完成：成功 9 张，失败 0 张\n  ✨ 数据库初始化全部成功！\n" +
                std::string(60, '=') + "\n";
    EXPECT_EQ(out, expected);

    // The row inserted between runs shows whether a second `init_database` keeps existing tables;
    // a drop-and-recreate would leave the count at 0.
    sql_execute(*db, "INSERT INTO devices (name, device_type) VALUES ('a', 'b')");
    std::string again = capture_report([&] { result = init_database(db); });
    // The second run prints the identical report, so a table that already exists is still reported
    // as created rather than skipped.
    EXPECT_EQ(again, expected);
    EXPECT_EQ(db->get_table_count("devices"), 1);

    // Only indexes named with the idx_ prefix are counted, which leaves out indexes SQLite makes
    // by itself for constraints; energy_data must have exactly two.
    auto indexes = sql_query(*db,
                             "SELECT name FROM sqlite_master WHERE type='index' AND tbl_name='energy_data' "
                             "AND name LIKE 'idx_%' ORDER BY name");
    ASSERT_EQ(indexes.size(), 2u);
}

TEST(InitDatabase, DefaultsAndColumns) {
    TempDir dir;
    // `make_test_db` returns a database with the tables already created, so inserts can run at
    // once.
    auto db = ergovant::testing::make_test_db(dir);
    // Only name and device_type are supplied, so the status read back comes from the column
    // default.
    sql_execute(*db, "INSERT INTO devices (name, device_type) VALUES ('a', 'b')");
    EXPECT_EQ(sql_query_one(*db, "SELECT status FROM devices")->get_text("status"), "运行中");
    sql_execute(*db, "INSERT INTO alarm_records (alarm_type) VALUES ('x')");
    EXPECT_EQ(sql_query_one(*db, "SELECT status FROM alarm_records")->get_text("status"), "未处理");
    sql_execute(*db, "INSERT INTO electricity_price (price_name) VALUES ('x')");
    // electricity_price defaults is_default to 0, while energy_strategy defaults is_enabled to 1.
    EXPECT_EQ(sql_query_one(*db, "SELECT is_default FROM electricity_price")->get_int("is_default"), 0);
    sql_execute(*db, "INSERT INTO energy_strategy (strategy_name) VALUES ('x')");
    EXPECT_EQ(sql_query_one(*db, "SELECT is_enabled FROM energy_strategy")->get_int("is_enabled"), 1);
    auto cols = sql_query(*db, "PRAGMA table_info(energy_data)");
    std::vector<std::string> names;
    for (auto& c : cols) names.push_back(*c.get_text("name"));
    EXPECT_EQ(names, (std::vector<std::string>{"id", "device_id", "active_power", "reactive_power", "voltage",
                                               "current", "power_factor", "energy_kwh", "timestamp"}));
}

TEST(InitDatabase, ReadOnlyFolderFailsEveryTable) {
    TempDir dir;
    // Owner and others lose write permission on the folder, so no database file can be created
    // inside it.
    std::filesystem::permissions(
        dir.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                        std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
    // Root writes anywhere, so the check runs in a child that has given up root for "nobody".
    const pid_t pid = fork();
    // -1 means no child was created; asserting here keeps the parent from waiting on a process
    // that does not exist.
    ASSERT_NE(pid, -1);
    if (pid == 0) {
        // The group is dropped before the user, because once the user is no longer root the group
        // can no longer be changed; exit code 3 marks a failed drop.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        auto db = DatabaseManager::open_independent(dir.file("e.db"));
        std::string result;
        std::string out = capture_report([&] { result = init_database(db); });
        // The child cannot report through gtest to the parent, so all its checks fold into one
        // bool that leaves as the exit status.
        const bool ok =
            result == "fail" &&
            out.find("  [9/9] ❌ 表 operation_logs 创建失败（数据库层返回 False）") != std::string::npos &&
            out.find("  建表完成：成功 0 张，失败 9 张\n  🔴 数据库初始化完全失败！") != std::string::npos;
        // `_exit` skips atexit handlers and stdio flushing in the forked copy, so the parent's
        // buffered test output is not written twice.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // `WIFEXITED` is false if the child died from a signal; status 0 means every check in the
    // child held, 1 a mismatch and 3 a failed privilege drop.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(InitDatabase, UnopenableFileFailsEveryTable) {
    TempDir dir;
    // A folder where the file should be cannot be opened as a database, even by root.
    std::filesystem::create_directories(dir.path() / "e.db");
    auto db = DatabaseManager::open_independent(dir.file("e.db"));
    std::string result;
    std::string out = capture_report([&] { result = init_database(db); });
    EXPECT_EQ(result, "fail");
    // Even the first table reports its own failure, so a failure does not stop the loop and the
    // summary still counts all nine.
    EXPECT_NE(out.find("  [1/9] ❌ 表 devices 创建失败（数据库层返回 False）"), std::string::npos);
    EXPECT_NE(out.find("  建表完成：成功 0 张，失败 9 张"), std::string::npos);
}
