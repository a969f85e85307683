/*
 * Runs the program's import command as a separate process in a sandbox, against a SQLite database
 * created and seeded with two devices before each test. Each test writes CSV files into the
 * sandbox folder, runs the command with a given argument string, and checks the exit status, the
 * standard output report, the standard error text saved to a file, and the number of rows in
 * energy_data. Exit status 0 means every row went in or was a skipped duplicate, 1 means a row was
 * rejected or the database could not be used, and 2 means a bad command line or an unreadable
 * file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "exe_runner.h"
#include "store/db_manager.h"

using namespace ergovant;
using ergovant::testing::ExeSandbox;

namespace {

// `ergovant import readings` run as a user runs it, on a database with two devices.
class ImportCli : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test opens its own database, and only the device names given here are known to the
        // importer.
        db_path = box.dir().file("meters.db");
        auto db = DatabaseManager::open_independent(db_path);
        ergovant::testing::capture_report([&] { init_database(db); });
        sql_executemany(*db, "INSERT INTO devices (id, name, device_type) VALUES (?, ?, ?)",
                        {{1, "SRV-01", "服务器"}, {2, "AC-01", "精密空调"}});
    }

    std::string write(const std::string& name, const std::string& text) {
        const std::string path = box.dir().file(name);
        // Binary mode writes the bytes exactly as given, with no newline conversion, for the
        // encoding case.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    ergovant::testing::RunResult import(const std::string& args) {
        // Standard error goes to a file so that a test can read it back after the run.
        return box.run("import " + args, box.dir().file("stderr.txt"));
    }
    std::string stderr_text() {
        std::ifstream in(box.dir().file("stderr.txt"));
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Opens the database afresh, so the count sees what the separate process wrote; -1 means the
    // count could not be read.
    std::int64_t readings() {
        return sql_query_one(*DatabaseManager::open_independent(db_path),
                             "SELECT COUNT(*) AS n FROM energy_data")
            ->get_int("n")
            .value_or(-1);
    }

    ExeSandbox box;
    std::string db_path;
};

TEST_F(ImportCli, ExitStatusSaysWhetherEveryRowWentIn) {
    const std::string good = write("good.csv",
                                   "设备,时间,有功功率(kW)\n"
                                   "SRV-01,2026-03-01 10:00:00,5\n"
                                   "AC-01,2026-03-01 10:00:00,20\n");
    // Each run names the database explicitly.
    const std::string db = " --db '" + db_path + "'";

    // A dry run reports and writes nothing.
    auto r = import("readings '" + good + "' --dry-run" + db);
    EXPECT_EQ(r.status, 0) << stderr_text();
    EXPECT_NE(r.out.find("试运行完成（未写入数据库）"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("可导入：2"), std::string::npos) << r.out;
    EXPECT_EQ(readings(), 0);

    r = import("readings '" + good + "'" + db);
    EXPECT_EQ(r.status, 0) << stderr_text();
    EXPECT_NE(r.out.find("已导入：2"), std::string::npos) << r.out;
    EXPECT_EQ(readings(), 2);

    // Again: every row is a duplicate, which is no failure.
    r = import("readings '" + good + "'" + db);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("跳过重复：2"), std::string::npos) << r.out;
    EXPECT_EQ(readings(), 2);

    // A rejected row: status 1, the other rows imported, the row named in the report.
    const std::string mixed = write("mixed.csv",
                                    "device;time;power\n"
                                    "SRV-01;2026-03-01 10:00:30;5\n"
                                    "SRV-01;2026-03-01 10:01:00;-5\n");
    r = import("readings '" + mixed + "'" + db);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("第 3 行：有功功率为负数：-5"), std::string::npos) << r.out;
    EXPECT_EQ(readings(), 3);
}

TEST_F(ImportCli, BadCommandLinesUnreadableFilesAndUnusableDatabases) {
    const std::string good = write("good.csv", "device,time,power\nSRV-01,2026-03-01 10:00:00,5\n");
    const std::string db = " --db '" + db_path + "'";
    struct Case {
        std::string args;
        int status;
        const char* message;  // on standard error
    };
    // Usage errors and unreadable files give 2, and database problems give 1.
    const Case cases[] = {
        {"", 2, "缺少导入类型和文件"},
        {"devices '" + good + "'" + db, 2, "未知的导入类型：devices"},
        {"readings" + db, 2, "缺少要导入的 CSV 文件"},
        {"readings '" + good + "' --fast" + db, 2, "未知选项：--fast"},
        {"readings '" + good + "' --db", 2, "--db 需要一个数据库路径"},
        {"readings '" + box.dir().file("absent.csv") + "'" + db, 2, "文件不存在"},
        {"readings '" + write("header.csv", "device,power\nSRV-01,5\n") + "'" + db, 2,
         "表头缺少必需的列：时间（timestamp）"},
        {"readings '" + write("gbk.csv", "\xc9\xe8\xb1\xb8,time,power\n") + "'" + db, 2, "不是 UTF-8 编码"},
        {"readings '" + good + "' --db '" + box.dir().file("none.db") + "'", 1, "数据库文件不存在"},
        {"readings '" + good + "' --db '" + good + "'", 1, "不是 SQLite 数据库文件"},
    };
    for (const Case& c : cases) {
        const auto r = import(c.args);
        EXPECT_EQ(r.status, c.status) << c.args;
        EXPECT_NE(stderr_text().find(c.message), std::string::npos) << c.args << "\n" << stderr_text();
    }
    // A missing database is reported, not created.
    EXPECT_FALSE(std::filesystem::exists(box.dir().file("none.db")));
    // None of the failing runs wrote a reading.
    EXPECT_EQ(readings(), 0);
    // Nothing was made beside the program either: no data folder, no log.
    EXPECT_FALSE(std::filesystem::exists(box.data_dir()));

    // Help for the import command exits 0 and describes the exit statuses.
    const auto help = import("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("退出状态"), std::string::npos);
    EXPECT_NE(box.run("--help").out.find("import       导入历史读数"), std::string::npos);
}

}  // namespace
