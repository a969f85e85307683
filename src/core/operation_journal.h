#pragma once
// The operation journal (operation_logs): one row for every change a user makes from the window
// (a tariff saved, an alarm resolved, a backup taken ...), with the login name of the user who
// made it and the time. Pages record through it; the log page reads it back.
//
// Called from the window's thread; the database manager serialises the statements. A failed write
// is reported by its return value (the manager keeps why), never thrown.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/datetime.h"
#include "store/db_manager.h"

namespace ergovant {

class Unit;

struct JournalEntry {
    std::int64_t id = 0;
    std::string created_at;  // "YYYY-MM-DD HH:MM:SS"
    std::string operator_name;
    std::string operation_type;
    std::string content;
};

struct JournalFilter {
    std::optional<std::string> from;  // created_at >= from
    std::optional<std::string> to;    // created_at < to
    std::optional<std::string> operation_type;
    std::optional<std::string> text;  // found in the operator, type or content
    int limit = 5000;                 // newest first
};

class OperationJournal {
public:
    explicit OperationJournal(std::shared_ptr<DatabaseManager> db, std::shared_ptr<Clock> clock,
                              std::optional<std::string> operator_name = std::nullopt);

    // The login name of the user running the program ("未知用户" when none can be found).
    static std::string login_name();
    const std::string& operator_name() const { return operator_; }

    // One journal row; false when it could not be written.
    bool record(const std::string& operation_type, const std::string& content);
    // The same inside the caller's write unit, so that the change and its journal row commit together.
    void record(Unit& u, const std::string& operation_type, const std::string& content);

    std::vector<JournalEntry> entries(const JournalFilter& filter = {});
    // The operation types present, for a filter list.
    std::vector<std::string> operation_types();

private:
    std::shared_ptr<DatabaseManager> db_;
    std::shared_ptr<Clock> clock_;
    std::string operator_;
};

}  // namespace ergovant
