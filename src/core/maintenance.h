#pragma once
// The maintenance a user starts from the settings page (or the command line): a backup, the quick
// integrity check, the rebuild of the hourly roll-ups, the optimisation, and the import of meter
// history. Each runs its work on the connection it is given (the caller's worker thread opens one of
// its own, so that the window keeps the shared one), then writes one journal row with the outcome,
// also when the work failed or was cancelled. It returns the outcome in one Chinese line.
//
// Any thread may call these; each blocks until its work is done. progress (0..100) and cancel come
// from the caller and are used from the calling thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "core/reading_import.h"
#include "store/db_manager.h"

namespace ergovant {

class OperationJournal;

struct MaintenanceOutcome {
    bool ok = false;
    std::string text;  // the line shown to the user and written to the journal
};

class Maintenance {
public:
    using Progress = std::function<void(int percent)>;

    // Journal operation types, one per action.
    static constexpr const char* JOURNAL_BACKUP = "数据库备份";
    static constexpr const char* JOURNAL_CHECK = "完整性检查";
    static constexpr const char* JOURNAL_REBUILD = "重建汇总";
    static constexpr const char* JOURNAL_OPTIMIZE = "优化数据库";
    static constexpr const char* JOURNAL_IMPORT = "导入历史数据";

    // A consistent copy of source_path into a new target_path.
    static MaintenanceOutcome backup(const std::string& source_path, const std::string& target_path,
                                     OperationJournal& journal, const Progress& progress = {},
                                     const std::atomic<bool>* cancel = nullptr);
    static MaintenanceOutcome quick_check(DatabaseManager& db, OperationJournal& journal);
    // On success the shared manager's roll-ups are usable again (set by the caller that owns it).
    static MaintenanceOutcome rebuild_rollups(DatabaseManager& db, OperationJournal& journal,
                                              const Progress& progress = {},
                                              const std::atomic<bool>* cancel = nullptr);
    static MaintenanceOutcome optimize(DatabaseManager& db, OperationJournal& journal);
    // The import's report (import_report_text) comes back in report; the outcome is its summary.
    struct ImportOutcome : MaintenanceOutcome {
        ImportResult result;
        std::string report;
    };
    static ImportOutcome import_readings(DatabaseManager& db, const std::string& file_path,
                                         OperationJournal& journal, const ImportOptions& options = {});

    // A size for people: "12.3 MB".
    static std::string size_text(std::int64_t bytes);
};

}  // namespace ergovant
