/*
 * Tests backup_database and the program's backup command. One test copies a large database while a
 * second connection keeps inserting, then checks the copy's integrity, progress reported in steps
 * up to 100, the byte count and the range of rows. Another checks that refusals and cancellation
 * leave neither a target nor a temporary behind. The last runs the built program in a sandbox.
 * count_of reads every result back through its own connection.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "exe_runner.h"
#include "readings_fixture.h"
#include "store/backup.h"
#include "store/db_manager.h"
#include "test_support.h"

namespace ergovant {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// Opens its own connection on the file, keeping the journal mode, and closes it before returning.
// -1 means there was no row or the first column was not an integer.
std::int64_t count_of(const std::string& path, const std::string& sql) {
    auto db = DatabaseManager::open_independent(path, /*keep_journal_mode=*/true);
    const auto row = sql_query_one(*db, sql);
    db->close();
    return row ? value_as_int((*row)[0]).value_or(-1) : -1;
}

// A backup taken while another connection keeps inserting readings: it finishes, passes the
// integrity check and holds every row committed before it began.
TEST(Backup, ACopyTakenWhileAWriterInsertsHoldsEveryRowCommittedBeforeIt) {
    TempDir dir;
    auto db = testing::make_fast_db(dir);
    const auto device = testing::add_device(*db, "服务器", "SRV");
    std::vector<Params> rows;
    // 150 000 readings, 30 seconds apart, make the copy large enough to run in several steps.
    for (int i = 0; i < 150'000; ++i)
        rows.push_back({device, 1.0 + i % 7, 0.01,
                        testing::at("2026-01-01 00:00:00").add_seconds(30 * i).timestamp_text()});
    ASSERT_GT(
        sql_executemany(
            *db,
            "INSERT INTO energy_data (device_id, active_power, energy_kwh, timestamp) VALUES (?, ?, ?, ?)",
            rows),
        0);

    std::atomic<bool> stop{false};
    std::atomic<int> written{0};
    // A separate connection, so its inserts run concurrently with the backup instead of going
    // through db.
    auto writer = DatabaseManager::open_independent(db->get_db_path());
    std::thread thread([&] {
        // Counts only inserts that report one changed row. The 1 ms pause between them spreads
        // them over the copy.
        for (int i = 0; !stop; ++i) {
            if (sql_execute(
                    *writer,
                    "INSERT INTO energy_data (device_id, active_power, energy_kwh, timestamp) VALUES (?, 2, "
                    "0.02, '2027-01-01 00:00:00')",
                    {device}) == 1)
                ++written;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    while (written < 20) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Rows committed before the backup. Ids here are dense, so this count is also the last id.
    const std::int64_t committed_before = db->get_table_count("energy_data");
    const std::string target = (dir.path() / "backup.db").string();
    std::vector<int> progress;
    const BackupResult result =
        backup_database(db->get_db_path(), target, [&](int p) { progress.push_back(p); });
    // Read before stopping, this is an upper bound on the writer rows the copy could contain.
    const int written_during = written;
    stop = true;
    thread.join();
    writer->close();

    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.integrity, "ok");
    EXPECT_GT(written, 20) << "the writer kept writing";
    EXPECT_GT(progress.size(), 2u) << "copied in steps";
    EXPECT_EQ(progress.back(), 100);
    // result.bytes equals the size of the finished file.
    EXPECT_EQ(result.bytes, static_cast<std::int64_t>(fs::file_size(target)));
    const auto copied = count_of(target, "SELECT COUNT(*) FROM energy_data");
    EXPECT_GE(copied, committed_before);
    // The copy holds at most the seeded rows plus those the writer committed before the backup
    // returned.
    EXPECT_LE(copied, 150'000 + written_during);
    // Every id up to the last committed before the copy, none missing.
    EXPECT_EQ(
        count_of(target, fmt::format("SELECT COUNT(*) FROM energy_data WHERE id <= {}", committed_before)),
        committed_before);
    EXPECT_GT(count_of(target, "SELECT COUNT(*) FROM energy_hourly"), 0) << "the roll-ups come along";
    // No file with .part- in its name may remain in the folder after the backup.
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find(".part-"), std::string::npos)
            << "temporary left behind";
}

TEST(Backup, RefusesWhatItMustNotDoAndLeavesNothingBehind) {
    TempDir dir;
    auto db = testing::make_fast_db(dir);
    const std::string source = db->get_db_path();
    const fs::path existing = dir.path() / "existing.db";
    std::ofstream(existing) << "keep me";

    struct Case {
        std::string source, target, error_start;
    };
    // Each refusal is identified by the start of its error text; rfind at position 0 returns 0
    // only for a prefix.
    const std::vector<Case> cases = {
        {source, existing.string(), "目标文件已存在"},
        {(dir.path() / "missing.db").string(), (dir.path() / "a.db").string(), "数据库文件不存在"},
        {source, (dir.path() / "no" / "such" / "b.db").string(), "目标文件夹不存在"},
    };
    for (const auto& c : cases) {
        const BackupResult result = backup_database(c.source, c.target);
        EXPECT_FALSE(result.ok) << c.target;
        EXPECT_EQ(result.error.rfind(c.error_start, 0), 0u) << result.error;
    }
    // The existing target keeps its content.
    std::ifstream in(existing);
    std::string kept;
    std::getline(in, kept);
    EXPECT_EQ(kept, "keep me");

    // With the cancel flag set before the call, the backup stops and leaves neither c.db nor a
    // temporary.
    std::atomic<bool> cancel{true};
    const BackupResult cancelled = backup_database(source, (dir.path() / "c.db").string(), {}, &cancel);
    EXPECT_FALSE(cancelled.ok);
    EXPECT_EQ(cancelled.error, "备份已取消");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    for (const auto& name : names) {
        EXPECT_NE(name, "c.db");
        EXPECT_EQ(name.find(".part-"), std::string::npos) << name;
    }
}

TEST(BackupEntry, CopiesTheProgramsDatabaseOnceAndRefusesToOverwrite) {
    testing::ExeSandbox box;
    // Seeds the sandboxed program's database first, and the copy must then hold its 40 devices.
    ASSERT_EQ(box.run("seed >/dev/null").status, 0);
    const fs::path target = box.dir().path() / "copy.db";
    const auto first = box.run("backup '" + target.string() + "'");
    EXPECT_EQ(first.status, 0) << first.out;
    EXPECT_NE(first.out.find("备份完成："), std::string::npos) << first.out;
    EXPECT_NE(first.out.find("完整性检查：ok"), std::string::npos) << first.out;
    EXPECT_EQ(count_of(target.string(), "SELECT COUNT(*) FROM devices"), 40);

    const fs::path err = box.dir().path() / "err.txt";
    // A second backup into the same target fails with status 1, and its error text is read from
    // err.txt.
    const auto again = box.run("backup '" + target.string() + "'", err.string());
    EXPECT_EQ(again.status, 1);
    std::ifstream in(err);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("备份失败：目标文件已存在"), std::string::npos) << text;
    // No target, or two targets, is a usage error with status 2.
    EXPECT_EQ(box.run("backup").status, 2);
    EXPECT_EQ(box.run("backup a.db b.db").status, 2);
}

}  // namespace
}  // namespace ergovant
