/*
 * Runs a caller's change and records its journal row in one write unit of the window's database. A
 * refused change throws a local marker out of the unit, which is caught here as a plain false, so
 * no journal row is recorded for it.
 */
#include "ui/recorded_change.h"

#include <QWidget>
#include <exception>

#include "base/console.h"
#include "core/operation_journal.h"
#include "store/db_manager.h"
#include "store/unit.h"
#include "ui/main_window.h"

namespace ergovant {

bool recorded_change(MainWindow& main_window, const std::function<bool()>& change,
                     const std::string& operation_type, const std::string& content) {
    const auto db = main_window.db_manager();
    if (!db) return false;
    // Lets a change that reports failure leave write_unit without recording anything.
    struct Refused {};
    OperationJournal journal(db, main_window.clock());
    try {
        // An empty result from write_unit counts as false.
        return db
            ->write_unit([&](Unit& u) {
                if (!change()) throw Refused{};
                journal.record(u, operation_type, content);
            })
            .value_or(false);
    } catch (const Refused&) {
        return false;
    } catch (const std::exception& e) {
        print_line(std::string("[CostPage] 保存修改失败: ") + e.what());
        return false;
    }
}

}  // namespace ergovant
