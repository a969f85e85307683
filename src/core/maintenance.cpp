/*
 * Wraps each maintenance action in the same pattern: run the store or settings routine, build one
 * Chinese summary line from its report, and pass it through journaled, which writes the journal
 * row and returns the outcome. import_readings also keeps the importer's full result and report
 * text, and fills its MaintenanceOutcome base by assigning through a base reference.
 */
#include "core/maintenance.h"

#include <fmt/format.h>

#include "base/common.h"
#include "core/operation_journal.h"
#include "core/system_settings.h"
#include "store/backup.h"
#include "store/energy_rollup.h"

namespace ergovant {

namespace {

// The suffix goes only into the journal row, not into the returned line; a failed backup shows the
// error to the user, while the journal also gets the target path in brackets.
MaintenanceOutcome journaled(OperationJournal& journal, const char* type, bool ok, std::string text,
                             const std::string& suffix = {}) {
    // The work is done (or not) whatever the journal says; a journal that cannot be written is
    // said in the outcome rather than hidden.
    if (!journal.record(type, text + suffix)) text += "（操作日志未能写入）";
    return {ok, std::move(text)};
}

}  // namespace

std::string Maintenance::size_text(std::int64_t bytes) {
    const double b = static_cast<double>(bytes);
    // Thresholds are powers of 1024; e.g. 1536 bytes falls in the KB branch as 1536 / 1024 = 1.5,
    // and 1023 bytes stays in bytes. GB is given with two decimals, MB and KB with one.
    if (b >= 1024.0 * 1024 * 1024) return format_number(b / (1024.0 * 1024 * 1024), 2) + " GB";
    if (b >= 1024.0 * 1024) return format_number(b / (1024.0 * 1024), 1) + " MB";
    if (b >= 1024.0) return format_number(b / 1024.0, 1) + " KB";
    return fmt::format("{} 字节", bytes);
}

MaintenanceOutcome Maintenance::backup(const std::string& source_path, const std::string& target_path,
                                       OperationJournal& journal, const Progress& progress,
                                       const std::atomic<bool>* cancel) {
    const BackupResult r = backup_database(source_path, target_path, progress, cancel);
    if (r.ok)
        return journaled(journal, JOURNAL_BACKUP, true,
                         fmt::format("备份完成：{}（{}，{:.1f} 秒，完整性检查：{}）", target_path,
                                     size_text(r.bytes), r.seconds, r.integrity));
    return journaled(journal, JOURNAL_BACKUP, false, "备份未完成：" + r.error, "（" + target_path + "）");
}

MaintenanceOutcome Maintenance::quick_check(DatabaseManager& db, OperationJournal& journal) {
    const CheckReport r = SystemSettings::quick_check(db);
    std::string lines;
    // Only the first five check messages are joined with "；"; with seven messages the line then
    // ends with a note giving the full count of 7.
    for (std::size_t i = 0; i < r.messages.size() && i < 5; ++i) lines += (i ? "；" : "") + r.messages[i];
    if (r.messages.size() > 5) lines += fmt::format("；…（共 {} 条）", r.messages.size());
    return journaled(journal, JOURNAL_CHECK, r.ok,
                     r.ok ? fmt::format("完整性检查通过（quick_check: ok，{:.1f} 秒）", r.seconds)
                          : "完整性检查发现问题：" + lines);
}

MaintenanceOutcome Maintenance::rebuild_rollups(DatabaseManager& db, OperationJournal& journal,
                                                const Progress& progress, const std::atomic<bool>* cancel) {
    const auto r = rebuild_energy_rollups(db, progress, cancel);
    if (r)
        return journaled(journal, JOURNAL_REBUILD, true,
                         fmt::format("小时汇总已重建：{} 条读数，{:.1f} 秒",
                                     format_number(static_cast<double>(r->readings), 0), r->seconds));
    // A missing result is sorted by the cancel flag first: a cancellation is journaled as such;
    // otherwise the manager's last failure is described, or a generic no-response text is used
    // when it has none.
    if (cancel && cancel->load())
        return journaled(journal, JOURNAL_REBUILD, false, "重建汇总已取消，下次启动时将自动补做");
    const auto failure = db.last_failure();
    return journaled(journal, JOURNAL_REBUILD, false,
                     "重建汇总失败：" + (failure ? describe_failure(*failure, db.get_db_path())
                                                 : std::string("数据库无响应")));
}

MaintenanceOutcome Maintenance::optimize(DatabaseManager& db, OperationJournal& journal) {
    const OptimizeReport r = SystemSettings::optimize(db);
    if (!r.ok) return journaled(journal, JOURNAL_OPTIMIZE, false, "优化失败：" + r.error);
    return journaled(
        journal, JOURNAL_OPTIMIZE, true,
        fmt::format("优化完成：WAL {} 页中已写回 {} 页{}，{:.1f} 秒", r.wal_frames, r.checkpointed_frames,
                    r.checkpoint_busy ? "（有读取进行中，其余稍后写回）" : "", r.seconds));
}

Maintenance::ImportOutcome Maintenance::import_readings(DatabaseManager& db, const std::string& file_path,
                                                        OperationJournal& journal,
                                                        const ImportOptions& options) {
    ImportOutcome outcome;
    outcome.result = ReadingImporter(db).import_file(file_path, options);
    const ImportResult& r = outcome.result;
    outcome.report = import_report_text(r, file_path);
    std::string summary;
    // Only a file failure gets the bare error; a database failure or a cancellation still reports
    // the counts reached, labelled as interrupted or cancelled.
    if (r.failure == ImportResult::Failure::File)
        summary = "导入失败：" + r.error;
    else
        summary = fmt::format("{}：已导入 {} 行，跳过重复 {} 行，拒绝 {} 行，{:.1f} 秒",
                              r.failure == ImportResult::Failure::Database ? "导入中断"
                              : r.cancelled                                ? "导入已取消"
                                                                           : "导入完成",
                              format_number(static_cast<double>(r.imported), 0),
                              format_number(static_cast<double>(r.duplicates()), 0),
                              format_number(static_cast<double>(r.rejected), 0), r.seconds);
    // Success needs exit_status 0 and no cancellation; assigning through the base reference
    // overwrites ok and text, while result and report stay as set above.
    static_cast<MaintenanceOutcome&>(outcome) = journaled(
        journal, JOURNAL_IMPORT, r.exit_status() == 0 && !r.cancelled, summary, "（" + file_path + "）");
    return outcome;
}

}  // namespace ergovant
