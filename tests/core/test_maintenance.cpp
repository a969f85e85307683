// The maintenance a user starts from the settings page: each writes one journal row with its outcome,
// also when the work fails, and says the outcome in one line.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/maintenance.h"
#include "core/operation_journal.h"
#include "test_support.h"

using namespace ergovant;
using ergovant::testing::make_test_db;
using ergovant::testing::TempDir;

namespace {

// One row of the case table: the action to run, the journal type and success flag it must produce,
// and the text its outcome must start with.
struct MaintenanceCase {
    const char* name;
    const char* journal_type;
    bool ok;
    const char* text_starts;
    // `run` receives the database, the journal and the case's `TempDir`, so an action can create
    // its files inside that folder.
    std::function<MaintenanceOutcome(DatabaseManager&, OperationJournal&, const TempDir&)> run;
};

}  // namespace

TEST(Maintenance, EachActionWritesOneJournalRowWithItsOutcome) {
    const std::vector<MaintenanceCase> cases = {
        {"backup", Maintenance::JOURNAL_BACKUP, true, "备份完成：",
         [](DatabaseManager& db, OperationJournal& j, const TempDir& dir) {
             return Maintenance::backup(db.get_db_path(), dir.file("copy.db"), j);
         }},
        {"backup over an existing file", Maintenance::JOURNAL_BACKUP, false, "备份未完成：",
         [](DatabaseManager& db, OperationJournal& j, const TempDir&) {
             // The backup target is the live database file itself, which already exists, so the
             // backup must fail and still leave a journal row.
             return Maintenance::backup(db.get_db_path(), db.get_db_path(), j);
         }},
        {"quick check", Maintenance::JOURNAL_CHECK, true, "完整性检查通过",
         [](DatabaseManager& db, OperationJournal& j, const TempDir&) {
             return Maintenance::quick_check(db, j);
         }},
        {"rebuild", Maintenance::JOURNAL_REBUILD, true, "小时汇总已重建：",
         [](DatabaseManager& db, OperationJournal& j, const TempDir&) {
             return Maintenance::rebuild_rollups(db, j);
         }},
        {"optimize", Maintenance::JOURNAL_OPTIMIZE, true, "优化完成：",
         [](DatabaseManager& db, OperationJournal& j, const TempDir&) {
             return Maintenance::optimize(db, j);
         }},
        {"import", Maintenance::JOURNAL_IMPORT, true, "导入完成：已导入 1 行",
         [](DatabaseManager& db, OperationJournal& j, const TempDir& dir) {
             std::ofstream(dir.file("in.csv"))
                 << "device,timestamp,active_power\nSRV-1,2026-11-20 09:00:00,2.5\n";
             // The import result is turned into a `MaintenanceOutcome`, so every case is checked
             // through the same `ok` and `text` fields.
             return MaintenanceOutcome(Maintenance::import_readings(db, dir.file("in.csv"), j));
         }},
        {"import of a missing file", Maintenance::JOURNAL_IMPORT, false, "导入失败：",
         [](DatabaseManager& db, OperationJournal& j, const TempDir& dir) {
             return MaintenanceOutcome(Maintenance::import_readings(db, dir.file("missing.csv"), j));
         }},
    };
    for (const MaintenanceCase& c : cases) {
        // Each case gets a fresh folder and database, so the journal holds only that case's row.
        TempDir dir;
        auto db = make_test_db(dir);
        // The import case's CSV names SRV-1, so that device must exist before any action runs.
        ASSERT_EQ(
            sql_execute(*db,
                        "INSERT INTO devices (name, device_type, rated_power) VALUES ('SRV-1', '服务器', 5)"),
            1);
        // A fixed clock keeps the journal timestamps the same on every run.
        OperationJournal journal(db, std::make_shared<FixedClock>(DateTime{2026, 11, 20, 10, 0, 0}),
                                 "值班员");
        const MaintenanceOutcome outcome = c.run(*db, journal, dir);
        EXPECT_EQ(outcome.ok, c.ok) << c.name << ": " << outcome.text;
        // `rfind` with position 0 equals 0 only when the text starts with `text_starts`.
        EXPECT_EQ(outcome.text.rfind(c.text_starts, 0), 0u) << c.name << ": " << outcome.text;
        const auto entries = journal.entries();
        // Exactly one row per action, including those that failed.
        ASSERT_EQ(entries.size(), 1u) << c.name;
        EXPECT_EQ(entries[0].operation_type, c.journal_type) << c.name;
        // The journal content begins with the outcome text and may carry more after it.
        EXPECT_EQ(entries[0].content.rfind(outcome.text, 0), 0u) << c.name;
    }
}
