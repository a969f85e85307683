/*
 * Runs the built program's command-line entries in a sandbox folder and checks their exit status,
 * output and files. init-db must be repeatable without losing rows, and seed --db must write only
 * the file it names. Malformed arguments must exit with 2, name the offending word and create
 * nothing. The last test has the sqlite3 shell hold a write lock on a database. It expects both
 * tools to exit with 1 within a bounded time and to print a message that names the file.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "exe_runner.h"
#include "store/db_manager.h"

using namespace ergovant;
using ergovant::testing::ExeSandbox;
using ergovant::testing::run_command;

namespace {

// Reads a whole file as text. A file that was never written reads as an empty string, so the find
// checks below then fail and print the text.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

TEST(InitDbEntry, EmptyFolderThenAgainKeepsRows) {
    ExeSandbox box;
    auto first = box.run("init-db");
    EXPECT_EQ(first.status, 0);
    EXPECT_TRUE(std::filesystem::exists(box.data_dir() / "energy_center.db"));
    // The ninth of nine table lines and the summary line must appear exactly, including the
    // two-space indent.
    EXPECT_NE(first.out.find("  [9/9] ✅ 表 operation_logs 创建成功\n"), std::string::npos) << first.out;
    EXPECT_NE(first.out.find("  建表完成：成功 9 张，失败 0 张\n"), std::string::npos);
    const std::string tail = "\ninit_database() 返回值：ok\n";
    // Guards the substr below: for shorter output, the size difference would wrap around.
    ASSERT_GE(first.out.size(), tail.size());
    EXPECT_EQ(first.out.substr(first.out.size() - tail.size()), tail);
    {
        // The scope closes this connection before the second run opens the same file.
        auto db = DatabaseManager::open_independent((box.data_dir() / "energy_center.db").string());
        ASSERT_EQ(sql_execute(*db, "INSERT INTO devices (name, device_type) VALUES ('SRV-A01', '服务器')"),
                  1);
    }
    auto second = box.run("init-db");
    EXPECT_EQ(second.status, 0);
    // A second run on the existing file prints exactly the same report. The row inserted between
    // the runs survives, so the count stays at 1.
    EXPECT_EQ(second.out, first.out);
    auto db = DatabaseManager::open_independent((box.data_dir() / "energy_center.db").string());
    EXPECT_EQ(db->get_table_count("devices"), 1);
}

TEST(CommandLine, UnknownCommandExitsTwo) {
    ExeSandbox box;
    // Exit status 2 marks a command line that could not be understood, which the later tests rely
    // on.
    EXPECT_EQ(box.run("no-such-command").status, 2);
    EXPECT_EQ(box.run("--version").out, "Ergovant 1.0.0\n");
}

TEST(SeedEntry, DbOptionFillsThatFileAndNothingElse) {
    ExeSandbox box;
    const std::string other = box.dir().file("other.db");
    const auto r = box.run("seed --db '" + other + "'");
    EXPECT_EQ(r.status, 0) << r.out;
    auto db = DatabaseManager::open_independent(other);
    EXPECT_EQ(db->get_table_count("devices"), 40);
    // 57600 readings over 40 devices is 1440 per device.
    EXPECT_EQ(db->get_table_count("energy_data"), 57600);
    // Neither the program's own file nor its data folder (log included) was touched.
    EXPECT_FALSE(std::filesystem::exists(box.data_dir())) << "seed --db wrote beside the program";
}

TEST(ToolEntries, ABadCommandLineExitsTwoNamingTheWordAndMakesNothing) {
    struct Case {
        std::string args;
        std::string named;
    };
    const Case cases[] = {
        {"init-db --bogus --days -5", "--bogus"},
        {"seed --bogus", "--bogus"},
        {"init-db stray.db", "stray.db"},
        {"seed --db", "--db"},
    };
    for (const auto& c : cases) {
        ExeSandbox box;
        const std::filesystem::path err = box.dir().path() / "err.txt";
        // The second argument names the file that collects the tool's error text, which is read
        // back below.
        const auto r = box.run(c.args, err.string());
        EXPECT_EQ(r.status, 2) << c.args;
        const std::string text = read_text(err);
        EXPECT_NE(text.find(c.named), std::string::npos) << c.args << ": " << text;
        // The folder beside the program must not exist, so argument checking has to finish before
        // any log or database is opened.
        EXPECT_FALSE(std::filesystem::exists(box.data_dir())) << c.args;
    }
    ExeSandbox box;
    const auto help = box.run("seed --help");
    EXPECT_EQ(help.status, 0);
    // --help counts as success and must list the --db option.
    EXPECT_NE(help.out.find("--db"), std::string::npos) << help.out;
}

// Another program (the sqlite3 shell) holds the write lock and keeps it: both tools give up after
// the bounded wait, name the cause and the file, and claim nothing.
TEST(ToolEntries, UnderAnotherProgramsWriteLockTheyGiveUpNamingTheCause) {
    if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "the sqlite3 shell is missing";
    ExeSandbox box;
    const std::string path = box.dir().file("held.db");
    // The database is created first, so the shell below has a system_config table to delete from.
    ASSERT_EQ(box.run("init-db --db '" + path + "' >/dev/null").status, 0);
    // BEGIN IMMEDIATE takes the write lock, the DELETE writes inside that transaction, and .shell
    // sleep 120 keeps the transaction open for two minutes. The trailing & runs the shell in the
    // background, and echo $! prints its process id.
    const auto started = run_command("sqlite3 '" + path +
                                     "' 'BEGIN IMMEDIATE;' 'DELETE FROM system_config;' '.shell sleep 120' "
                                     ">/dev/null 2>&1 & echo $!");
    const pid_t holder = std::atoi(started.out.c_str());
    ASSERT_GT(holder, 0);
    // The destructor kills the holder on every exit from the test, a failed ASSERT included, so
    // the lock never outlives the test.
    struct Release {
        pid_t pid;
        ~Release() { ::kill(pid, SIGKILL); }
    } release{holder};
    auto probe = DatabaseManager::open_independent(path, /*keep_journal_mode=*/true);
    // The shell may start slowly on a busy machine: give it up to 15 s to take the lock.
    for (int i = 0; i < 1500 && !probe->probe(/*write=*/true, 0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(probe->probe(/*write=*/true, 0)) << "the other program did not take the lock";

    for (const std::string command : {"init-db", "seed"}) {
        const std::filesystem::path err = box.dir().path() / (command + ".err");
        const auto t0 = std::chrono::steady_clock::now();
        const auto r = box.run(command + " --db '" + path + "'", err.string());
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_EQ(r.status, 1) << command << ": " << r.out;
        // This limit is well under the two minutes the lock is held, so each tool must stop
        // waiting on its own.
        EXPECT_LT(seconds, 30.0) << command;
        EXPECT_NE(read_text(err).find("数据库被其他程序占用：" + path), std::string::npos)
            << command << ": " << read_text(err);
        // The success wording must not appear after a failed run.
        EXPECT_EQ(r.out.find("全部成功"), std::string::npos) << command << ": " << r.out;
    }
}
