// Another program holds the database file locked (here the sqlite3 shell inside BEGIN EXCLUSIVE, on
// a rollback-journal file, where even reading must wait). The window must stay responsive: its
// thread waits briefly, fails the statement and shows what it can, and once the lock goes the
// figures come back by themselves.

#include <gtest/gtest.h>

#include <QApplication>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "exe_runner.h"
#include "store/energy_rollup.h"
#include "ui/main_window.h"
#include "ui_test_support.h"

using namespace ergovant;
using namespace ergovant::testing;

namespace {

using Steady = std::chrono::steady_clock;

double seconds_since(Steady::time_point t0) {
    return std::chrono::duration<double>(Steady::now() - t0).count();
}

}  // namespace

class LockedDatabase : public WindowFixture {};

TEST_F(LockedDatabase, TheWindowThreadNeverWaitsLongWhileAnotherProgramHoldsTheLock) {
    if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "the sqlite3 shell is missing";
    sql_execute(*db,
                "INSERT INTO devices (name, device_type, rated_power, status) VALUES ('SRV-01', '服务器', 5, "
                "'运行中')");
    sql_execute(*db,
                "INSERT INTO energy_data (device_id, active_power, energy_kwh, timestamp) VALUES (1, 3, "
                "0.025, '2026-03-15 "
                "09:59:30')");
    db->set_pragma("PRAGMA journal_mode = DELETE");
    db->close();
    const std::string path = dir.file("test.db");
    // The window's own manager, as start-up sets it: a short wait with back-off, the journal as it is.
    db = DatabaseManager::open_independent(path, /*keep_journal_mode=*/true);
    db->set_busy_timeout(100, /*back_off=*/true);

    // Another program takes the file for four seconds.
    const std::string hold =
        "sqlite3 '" + path +
        "' 'BEGIN EXCLUSIVE;' 'INSERT INTO devices (name, device_type) SELECT name || 2, "
        "device_type FROM devices;' '.shell sleep 4' 'COMMIT;' >/dev/null 2>&1 &";
    ASSERT_EQ(std::system(hold.c_str()), 0);
    auto probe = DatabaseManager::open_independent(path, true);
    const auto waiting = Steady::now();
    while (!probe->probe(false, 0) && seconds_since(waiting) < 3.0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(probe->probe(false, 0)) << "the other program did not take the lock";

    // Opening the window and refreshing it, page by page, while the lock is held.
    double longest = 0.0;
    auto t0 = Steady::now();
    MainWindow* opened = nullptr;
    capture_report([&] { opened = &open_window(options()); });
    MainWindow& w = *opened;
    longest = std::max(longest, seconds_since(t0));
    for (const char* page : {"dashboard", "device", "pue", "strategy", "predict", "carbon"}) {
        t0 = Steady::now();
        capture_report([&] {
            w.show_page(page);
            w._periodic_refresh();
        });
        longest = std::max(longest, seconds_since(t0));
    }
    RecordProperty("longest_window_wait_ms", static_cast<int>(longest * 1000));
    // Thirty seconds a statement before; now one short wait a refresh at most.
    EXPECT_LT(longest, 1.0) << "longest wait of the window thread: " << longest << " s";

    // The lock goes; the next refresh reads again.
    while (probe->probe(false, 0) && seconds_since(waiting) < 15.0)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // past the back-off
    EXPECT_EQ(db->get_table_count("devices"), 2);
}
